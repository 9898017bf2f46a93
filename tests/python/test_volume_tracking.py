"""Time-based tracking through a Volume: integrators against closed forms,
crossings of its planes, the Volume inside a Lattice, and particle files."""
import gzip

import numpy as np
import pytest

import Vireloc as V

ME = 0.51099895
C = 299792458.0
ALGORITHMS = ["analytic", "leapfrog", "rk2", "rk4", "rkf45", "rkck", "rk8pd", "msadams", "implicit_midpoint",
              "yoshida4"]


def bunch_t(rows):
    """Bunch6dT from rows X Px Y Py Z Pz [t0] of electrons."""
    rows = np.atleast_2d(np.asarray(rows, dtype=float))
    M = np.zeros((len(rows), 10))
    M[:, :6] = rows[:, :6]
    M[:, 6], M[:, 7], M[:, 8] = ME, -1.0, 1.0
    M[:, 9] = rows[:, 6] if rows.shape[1] > 6 else 0.0
    return V.Bunch6dT(M)


def s_bunch(n=20, P=100.0, seed=1):
    rng = np.random.default_rng(seed)
    M = np.zeros((n, 9))
    M[:, :5] = rng.normal(0, 1, (n, 5))
    M[:, 5], M[:, 6], M[:, 7], M[:, 8] = P, ME, -1.0, 1.0
    return V.Bunch6d(M, 0.0)


def uniform_volume(E=(0, 0, 0), B=(0, 0, 0), L=1.0):
    c = V.ConstantField(L)
    c.set_static_Efield(*E)
    c.set_static_Bfield(*B)
    v = V.Volume()
    v.add(c, 0, 0, 0)
    return v


@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_uniform_Bz_gives_the_helix_in_time(algorithm):
    Bz, P, Pz, t = 0.1, 10.0, 5.0, 300.0
    v = uniform_volume(B=(0, 0, Bz))
    v.odeint_algorithm = algorithm
    v.dt_mm = 0.05 if algorithm == "leapfrog" else 1.0
    v.odeint_epsabs = 1e-8
    v.t_max_mm = t
    out = v.track(bunch_t([0, P, 0, 0, 0, Pz]))
    X, Px, Y, Py, Z, Pz_out = out.get_phase_space()[0]
    E = np.sqrt(ME**2 + P**2 + Pz**2)
    w = -C * Bz / 1e9 / E  # Q c B / E, rad per mm/c
    r = P / E / w
    expected = [r * np.sin(w * t), P * np.cos(w * t), r * (np.cos(w * t) - 1), -P * np.sin(w * t), Pz / E * t, Pz]
    # The kick-drift splittings at these steps: second order for the leapfrog, the exact
    # rotation of their kicks keeps |P|.
    tol = 2e-3 if algorithm in ("leapfrog", "yoshida4") else 2e-5
    np.testing.assert_allclose([X, Px, Y, Py, Z, Pz_out], expected, atol=tol * 100, rtol=tol)
    assert out.get_t() == t


def test_cathode_emission_in_a_uniform_field_is_hyperbolic_motion():
    Ez, t_end = -20e6, 100.0  # V/m pulls electrons along +z
    v = uniform_volume(E=(0, 0, Ez), L=10.0)
    v.odeint_algorithm = "rk4"
    v.dt_mm = 0.5
    v.odeint_epsabs = 1e-10
    v.t_max_mm = t_end
    t0 = np.array([0.0, 3.0, 7.5])
    rows = np.zeros((3, 7))
    rows[:, 6] = t0
    out = v.track(bunch_t(rows))
    Z, Pz = out.get_phase_space("%Z %Pz").T
    F = 20e6 / 1e9  # MeV/c per mm/c
    tau = t_end - t0
    np.testing.assert_allclose(Pz, F * tau, rtol=1e-10)
    np.testing.assert_allclose(Z, (np.sqrt(ME**2 + (F * tau) ** 2) - ME) / F, rtol=1e-8)


def test_drift_volume_crosses_a_tilted_exit_plane_exactly():
    v = V.Volume()
    v.add(V.Drift(2.0), 0, 0, 0)
    yaw = 0.3
    v.set_s1(0.0, 0.0, 1.5, 0.0, 0.0, yaw)
    v.odeint_algorithm = "rk4"
    v.dt_mm = 7.0
    rows = np.array([[1.0, 0.5, -2.0, 0.2, 0.0, 20.0], [-3.0, -0.1, 1.0, 0.0, 0.0, 5.0]])
    v.track(bunch_t(rows))
    hits = v.get_bunch_at_s1().get_phase_space("%x %xp %y %yp %t")
    assert hits.shape == (2, 5)
    n = np.array([np.sin(yaw), 0, np.cos(yaw)])
    o = np.array([0, 0, 1500.0])
    ex, ey = np.array([np.cos(yaw), 0, -np.sin(yaw)]), np.array([0, 1.0, 0])
    for row, hit in zip(rows, hits):
        p0, P = row[[0, 2, 4]], row[[1, 3, 5]]
        beta = P / np.sqrt(ME**2 + P @ P)
        t = (o - p0) @ n / (beta @ n)
        p = p0 + beta * t
        Pl = np.array([P @ ex, P @ ey, P @ n])
        expected = [(p - o) @ ex, 1000 * Pl[0] / Pl[2], (p - o) @ ey, 1000 * Pl[1] / Pl[2], t]
        np.testing.assert_allclose(hit, expected, rtol=1e-9, atol=1e-6)


def test_a_particle_starting_upstream_of_s0_is_found_at_s1():
    v = V.Volume()
    v.add(V.Drift(0.1), 0, 0, 0)
    v.dt_mm = 1.0
    v.t_max_mm = 400.0
    v.track(bunch_t([0, 0, 0, 0, -200.0, 10.0]))
    assert v.get_bunch_at_s0().size() == 0
    s1 = v.get_bunch_at_s1()
    assert s1.size() == 1
    assert s1.get_phase_space("%t")[0, 0] == pytest.approx(300.0 / (10 / np.hypot(10, ME)), rel=1e-9)


def test_forward_then_backward_returns_the_input():
    v = uniform_volume(B=(0.05, 0, 0.2), L=1.0)
    v.odeint_algorithm = "rk8pd"
    v.odeint_epsabs = 1e-10
    v.dt_mm = 1.0
    v.t_max_mm = 500.0
    start = bunch_t([[1.0, 0.3, 2.0, -0.2, 10.0, 8.0], [-1.0, 0.0, 0.5, 0.1, 20.0, 3.0]])
    forward = v.track(start)
    v.t_min_mm = 0.0
    back = v.btrack(forward)
    np.testing.assert_allclose(back.get_phase_space(), start.get_phase_space(), atol=1e-7)
    assert v.dt_mm == 1.0


def test_options_of_a_call_are_restored_and_btrack_leaves_dt_positive():
    v = uniform_volume()
    v.dt_mm = -0.5
    v.verbosity = 0
    o = V.TrackingOptions()
    o.dt_mm = 2.0
    o.t_max_mm = 10.0
    v.track(bunch_t([0, 0, 0, 0, 0, 10.0]), o)
    assert v.dt_mm == -0.5 and v.t_max_mm == np.inf
    v.btrack(bunch_t([0, 0, 0, 0, 500, 10.0]))
    assert v.dt_mm == 0.5


def test_dt_zero_tracks_nothing_and_says_so(capsys):
    v = uniform_volume()
    v.dt_mm = 0.0
    b = bunch_t([0, 0, 0, 0, 0, 10.0])
    out = v.track(b)
    np.testing.assert_array_equal(out.get_phase_space(), b.get_phase_space())
    assert "dt_mm should be != 0. Tracking isn't performed." in capsys.readouterr().err
    L = V.Lattice()
    L.append_ref(v)
    assert L.track(s_bunch()).size() == 20
    assert L.was_interrupted()


def test_volume_aperture_loses_particles_between_the_planes():
    v = uniform_volume(L=1.0)
    v.set_aperture(0.010, 0.005, "circular")
    v.dt_mm = 5.0
    out = v.track(bunch_t([[8.0, 0, 2.9, 0, 0, 10.0], [8.0, 0, 3.0, 0, 0, 10.0]]))
    assert out.size() == 1
    lost = v.get_lost_particles()
    assert lost.shape == (1, 11) and lost[0, 2] == 3.0


@pytest.mark.parametrize("element", [
    lambda: V.Drift(1.0),
    lambda: V.Quadrupole(0.5, 100.0, 2.0),
])
def test_volume_in_a_lattice_gives_the_s_based_result(element):
    e = element()
    B = s_bunch()
    ref = V.Lattice()
    ref.append(V.Drift(0.3))
    ref.append(e)
    expected = ref.track(B)
    vol = V.Volume()
    vol.add(e, 0, 0, 0)
    vol.odeint_algorithm = "rk4"
    vol.dt_mm = 1.0
    vol.odeint_epsabs = 1e-7
    L = V.Lattice()
    L.append(V.Drift(0.3))
    L.append_ref(vol)
    out = L.track(B)
    assert out.S == pytest.approx(expected.S)
    fmt = "%x %xp %y %yp %t %Pc"
    np.testing.assert_allclose(out.get_phase_space(fmt), expected.get_phase_space(fmt), atol=2e-4)
    assert L.get_lost_particles().shape[0] == 0


def test_weak_solenoid_with_margins_matches_the_hard_edge_lattice():
    B = s_bunch(P=10.0)
    line = V.Lattice()
    line.append(V.Drift(0.4))
    line.append(V.Solenoid(0.5, 0.02, 0.01))
    line.append(V.Drift(0.4))
    expected = line.track(B)
    vol = V.Volume()
    vol.add(line, 0, 0, 0)
    vol.odeint_algorithm = "rk4"
    vol.dt_mm = 1.0
    vol.odeint_epsabs = 1e-7
    out = vol.track(B)
    fmt = "%x %xp %y %yp"
    # The hard-edge map stands for the fringe fields only to first order.
    np.testing.assert_allclose(out.get_phase_space(fmt), expected.get_phase_space(fmt), atol=5e-3)


def test_particles_lost_in_a_volume_reach_the_lattice():
    vol = uniform_volume(L=1.0)
    vol.set_aperture(0.0015, 0.0015, "rectangular")
    vol.dt_mm = 5.0
    L = V.Lattice()
    L.append(V.Drift(0.5))
    L.append_ref(vol)
    B = s_bunch(n=50)
    out = L.track(B)
    lost = L.get_lost_particles()
    assert out.size() + lost.shape[0] == 50 and lost.shape[0] > 0
    assert np.all((lost[:, 6] >= 0.5) & (lost[:, 6] <= 1.5))  # S_lost inside the volume
    assert vol.get_lost_particles().shape[0] == 0


def test_a_finite_end_time_in_a_lattice_loses_the_particles_still_inside():
    vol = uniform_volume(L=1.0)
    vol.t_max_mm = 500.0
    L = V.Lattice()
    L.append_ref(vol)
    out = L.track(s_bunch(n=10))
    assert out.size() == 0 and L.get_lost_particles().shape[0] == 10


def test_screens_and_bpms_record_their_crossings():
    v = V.Volume()
    v.add(V.Drift(1.0), 0, 0, 0)
    s = V.Screen()
    v.add_ref(s, 0, 0, 0.4)
    bpm = V.Bpm()
    v.add_ref(bpm, 0, 0, 0.6)
    far = V.Bpm()
    v.add_ref(far, 0.5, 0, 0.6, 0, 0, np.pi / 2)  # a plane no particle crosses
    v.dt_mm = 10.0
    v.track(bunch_t([[1.0, 0.0, 2.0, 0.0, 0.0, 10.0], [3.0, 0.0, 4.0, 0.0, 0.0, 10.0]]))
    screens = v.get_bunch_at_screens()
    assert len(screens) == 1 and screens[0].size() == 2
    assert s.get_bunch().size() == 2
    assert screens[0].S == pytest.approx(0.4)
    np.testing.assert_allclose(bpm.get_reading()[:2, 0], [2.0, 3.0])
    assert np.isnan(far.get_reading()).all()


def test_transport_table_screens_of_a_volume_in_a_lattice():
    vol = V.Volume()
    vol.add(V.Drift(2.0), 0, 0, 0)
    vol.set_tt_nsteps(4)
    vol.dt_mm = 5.0
    L = V.Lattice()
    L.append_ref(vol)
    L.track(s_bunch())
    beams = vol.get_beam_at_tt_screens()
    assert len(beams) == 3
    np.testing.assert_allclose([b[0].S for b in beams], [0.5, 1.0, 1.5])
    assert all(b[0].size() == 20 for b in beams)


def test_path_length_of_a_straight_volume():
    vol = V.Volume()
    vol.add(V.Drift(2.0), 0, 0, 0)
    vol.dt_mm = 5.0
    assert vol.get_path_length(s_bunch()) == pytest.approx(2.0, rel=1e-3)
    vol.set_s1_from_s0(s_bunch(), 1.2)
    np.testing.assert_allclose(vol.get_s1().get_origin()[2, 0], 1200.0, atol=0.05)


@pytest.mark.parametrize("compressed", [False, True])
def test_particle_files_read_back_equal_the_bunch(tmp_path, compressed):
    v = uniform_volume(L=1.0)
    v.dt_mm = 10.0
    v.wp_dt_mm = 100.0
    v.wp_gzip = compressed
    v.wp_basename = str(tmp_path / "watch me; $(x)")
    start = bunch_t([[1.0, 0.1, 2.0, 0.2, 0.0, 10.0, 0.0], [3.0, 0.3, 4.0, 0.4, 0.0, 10.0, 50.0]])
    v.track(start)
    name = v.wp_basename + ".00000000.txt" + (".gz" if compressed else "")
    text = (gzip.open(name, "rt") if compressed else open(name)).read()
    lines = text.splitlines()
    assert lines[0] == "# t = 0 mm/c"
    rows = np.array([[float(x) for x in line.split()] for line in lines[1:]])
    # Only the particle that exists at t = 0 is written, with every digit.
    np.testing.assert_array_equal(rows[:, :9], [[1.0, 0.1, 2.0, 0.2, 0.0, 10.0, ME, -1.0, 1.0]])
    files = sorted(tmp_path.iterdir())
    assert len(files) >= 2 and all(f.name.startswith("watch me; $(x).") for f in files)


@pytest.mark.parametrize("algorithm", ["leapfrog", "analytic", "rk4"])
def test_constant_force_gives_the_exact_momentum_on_shortened_and_late_steps(algorithm):
    # The kicks of a leapfrog step must add up to the time each particle
    # existed: a last step cut by t_max and a particle emitted mid-step.
    Ex = 5e6
    v = uniform_volume(E=(Ex, 0, 0), L=100.0)
    v.odeint_algorithm = algorithm
    v.dt_mm = 1.0
    v.t_max_mm = 10.3
    rows = np.array([[0, 0, 0, 0, 0, 50.0, 0.0], [0, 0, 0, 0, 0, 50.0, 0.4]])
    out = v.track(bunch_t(rows))
    Px = out.get_phase_space("%Px")[:, 0]
    np.testing.assert_allclose(Px, -Ex / 1e9 * (10.3 - rows[:, 6]), rtol=1e-12)


@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_a_neutral_particle_drifts_and_ages(algorithm):
    v = uniform_volume(E=(1e7, 0, 0), B=(0, 1.0, 0), L=100.0)
    v.odeint_algorithm = algorithm
    v.dt_mm = 2.0
    v.t_max_mm = 50.0
    M = np.array([[0.0, 1.0, 0.0, 0.0, 0.0, 3.0, 1.0, 0.0, 1.0, 0.0]])
    b = V.Bunch6dT(M)
    b.set_lifetime(1e9)
    tau0 = b.get_particle(0).lifetime
    out = v.track(b)
    E = np.sqrt(1 + 1 + 9)
    np.testing.assert_allclose(out.get_phase_space()[0], [50 / E, 1.0, 0, 0, 150 / E, 3.0], rtol=1e-9, atol=1e-12)
    if algorithm != "yoshida4":  # its steps leave the clock components alone
        assert out.get_particle(0).lifetime == pytest.approx(tau0 - 50.0 / E, rel=1e-12)


def test_results_do_not_depend_on_the_thread_count():
    B = s_bunch(n=200)
    runs = []
    saved = V.cvar.number_of_threads
    try:
        for threads in (1, 3):
            V.cvar.number_of_threads = threads
            vol = uniform_volume(B=(0, 0.3, 0.1), L=0.5)
            vol.odeint_algorithm = "rkf45"
            vol.dt_mm = 3.0
            runs.append(vol.track(B).get_phase_space("%x %xp %y %yp %t"))
    finally:
        V.cvar.number_of_threads = saved
    np.testing.assert_array_equal(runs[0], runs[1])


def test_a_lattice_backtracks_through_its_volume():
    B = s_bunch(n=10, P=50.0)
    vol = V.Volume()
    vol.add(V.Quadrupole(0.5, 50.0, 1.0), 0, 0, 0)
    vol.odeint_algorithm = "rk4"
    vol.dt_mm = 1.0
    vol.odeint_epsabs = 1e-8
    L = V.Lattice()
    L.append(V.Drift(0.2))
    L.append_ref(vol)
    back = L.btrack(L.track(B))
    assert not L.was_interrupted() and back.S == pytest.approx(0.0, abs=1e-12)  # as through drifts
    fmt = "%x %xp %y %yp %t %Pc"
    np.testing.assert_allclose(back.get_phase_space(fmt), B.get_phase_space(fmt), atol=1e-5)


def test_table_samples_the_input_and_every_period(capsys):
    vol = V.Volume()
    vol.add(V.Drift(0.5), 0, 0, 0)
    vol.dt_mm = 1.0
    vol.tt_dt_mm = 100.0
    vol.set_tt_nsteps(1)
    vol.verbosity = 1
    vol.track(bunch_t([0, 0, 0, 0, 0, 50.0]))
    Z = np.ravel(vol.get_transport_table("%mean_Z"))  # one bunch: one matrix
    np.testing.assert_allclose(Z[:3], [0.0, 100.0 * 50 / np.hypot(50, ME), 200.0 * 50 / np.hypot(50, ME)])
    out = capsys.readouterr().out
    assert "info: tracking in progress, t = 0.0 mm/c" in out
    assert "info: total number of integration steps = 600" in out


def test_a_long_macro_step_still_lands_its_crossings_on_the_plane():
    # A finite end time with no period makes one macro step of the whole run.
    v = V.Volume()
    v.add(V.Drift(0.1), 0, 0, 0)
    v.dt_mm = 1.0
    v.t_max_mm = 5000.0
    v.track(bunch_t([[0.0, 1.0, 0.0, 0.0, 0.0, 10.0]]))
    x, xp, t = v.get_bunch_at_s1().get_phase_space("%x %xp %t")[0]
    E = np.sqrt(ME**2 + 101.0)
    np.testing.assert_allclose([x, xp, t], [10.0, 100.0, 100.0 / (10.0 / E)], rtol=1e-9)


def test_a_screen_without_reference_time_takes_it_before_tracking(capsys):
    v = V.Volume()
    v.add(V.Drift(1.0), 0, 0, 0)
    s = V.Screen()
    s.set_time_window(2.0)
    v.add_ref(s, 0, 0, 0.4)
    v.dt_mm = 10.0
    v.verbosity = 1
    # The reference is the average particle: it starts 0.1 mm/c after the first two.
    rows = np.array([[0, 0, 0, 0, 0, 10.0, 0.0], [0, 0, 0, 0, 0, 10.0, 0.0], [0, 0, 0, 0, 0, 10.0, 0.3]])
    v.track(bunch_t(rows))
    beta = 10.0 / np.hypot(10.0, ME)
    assert s.get_t0() == pytest.approx(400.0 / beta + 0.1, rel=1e-9)
    assert v.get_bunch_at_screens()[0].size() == 3
    out = capsys.readouterr().out
    assert "autophase() in progress..." in out and "autophase() returned a final momentum = 10 MeV/c" in out
    v.track(bunch_t(rows))
    assert "autophase()" not in capsys.readouterr().out  # its reference time stays set


def test_an_emission_phase_runs_when_start_times_spread_and_kicks_are_asked(capsys):
    v = V.Volume()
    v.add(V.Drift(0.2), 0, 0, 0)
    v.sc_dt_mm = 50.0
    v.dt_mm = 5.0
    v.verbosity = 1
    rows = np.array([[0, 0, 0, 0, 0, 10.0, 0.0], [0.1, 0, 0, 0, 0, 10.0, 1.0]])
    v.track(bunch_t(rows))
    out = capsys.readouterr().out
    assert "info: emission time = 1 mm/c (3.33564 ps)" in out
    assert "info: emission tracking completed at t = 10 mm/c" in out
    assert v.get_bunch_at_s1().size() == 2


@pytest.mark.parametrize("dt", [np.inf, 1000.0, 10.0])
@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_a_particle_is_lost_where_its_path_leaves_the_aperture(algorithm, dt):
    """5 mrad in a 1 mm aperture: the wall is met at Z = 200 mm, whatever the step."""
    v = V.Volume()
    v.add(V.Drift(1.0), 0, 0, 0)
    v.set_aperture(1e-3, 1e-3, "circular")
    v.odeint_algorithm = algorithm
    v.dt_mm = dt
    P = 100.0
    out = v.track(bunch_t([0, 5e-3 * P, 0, 0, 0, P]))
    assert out.get_ngood() == 0
    (X, Px, Y, Py, Z, Pz, t_lost, *_), = v.get_lost_particles()
    # Located to well within one step, on the inside of the wall.
    assert Z == pytest.approx(200.0, abs=1e-3) and X <= 1.0
    assert t_lost == pytest.approx(Z * np.sqrt(P**2 + Px**2 + ME**2) / P, rel=1e-9)


@pytest.mark.parametrize("dt", [np.inf, 1000.0, 10.0])
@pytest.mark.parametrize("algorithm", ["analytic", "rk2", "rk4", "rkf45", "rkck", "rk8pd", "msadams"])
def test_a_helix_inside_the_aperture_is_kept(algorithm, dt):
    """A helix of radius 0.45 mm through the axis never passes 0.9 mm: no loss in a 1 mm aperture,
    however long the first trial step."""
    v = uniform_volume(B=(0, 0, 1.0))
    v.set_aperture(1e-3, 1e-3, "circular")
    v.odeint_algorithm = algorithm
    v.odeint_epsabs = 1e-6
    v.dt_mm = dt
    Pt = 0.45e-3 * C / 1e9 * 1e3  # MeV/c for r = 0.45 mm in 1 T
    v.track(bunch_t([0, Pt, 0, 0, 0, 1.0]))
    assert v.get_lost_particles().shape[0] == 0
    assert v.get_bunch_at_s1().get_ngood() == 1


@pytest.mark.parametrize("algorithm, order", [("leapfrog", 2), ("yoshida4", 4)])
def test_split_schemes_reach_their_order_in_a_magnetic_field_and_keep_p(algorithm, order):
    Bz, P, Pz, t = 1.0, 10.0, 5.0, 3000.0
    v = V.Volume()
    v.set_static_Bfield(0, 0, Bz)  # everywhere: no field edge on the way
    v.odeint_algorithm = algorithm
    v.t_max_mm = t
    E = np.sqrt(ME**2 + P**2 + Pz**2)
    w = -C * Bz / 1e9 / E
    r = P / E / w
    exact = np.array([r * np.sin(w * t), r * (np.cos(w * t) - 1)])
    errors = []
    for dt in ([0.5, 0.25, 0.125] if order == 2 else [2.0, 1.0, 0.5]):
        v.dt_mm = dt
        X, Px, Y, Py, Z, Pz_out = v.track(bunch_t([0, P, 0, 0, 0, Pz])).get_phase_space()[0]
        errors.append(np.hypot(X - exact[0], Y - exact[1]))
        assert np.sqrt(Px**2 + Py**2 + Pz_out**2) == pytest.approx(np.hypot(P, Pz), rel=1e-12)
    np.testing.assert_allclose(np.array(errors[:-1]) / errors[1:], 2.0**order, rtol=0.05)


@pytest.mark.parametrize("setting, particle, stream, message", [
    ({"odeint_epsabs": 0.0, "odeint_epsrel": 0.0}, [0, 0, 0, 0, 0, 1.0], "err", "both 0"),
    # Refused when assigned: the run then takes the tolerance it had.
    ({"odeint_epsabs": -1e-3}, [0, 0, 0, 0, 0, 1.0], "err", "TrackingOptions.odeint_epsabs requires a finite tolerance of at least 0"),
    ({}, [0, 0, 0, 0, 500.0, 0.0], "err", "no particle moved over a whole step"),
])
def test_runs_that_could_not_end_are_refused_or_stopped(capsys, setting, particle, stream, message):
    v = V.Volume()
    v.add(V.Drift(1.0), 0, 0, 0)
    for k, x in setting.items():
        setattr(v, k, x)
    refused_when_assigned = "requires" in message
    b = bunch_t(particle)
    out = v.track(b)
    assert message in getattr(capsys.readouterr(), stream)
    if not refused_when_assigned:
        np.testing.assert_array_equal(out.get_phase_space(), b.get_phase_space())


class NaNBetweenSteps(V.UserField):
    """No field, except NaN between t = 950 and 1100 mm/c: the steps of 300 mm/c never see it, the
    parts of a step onto s1 (at t = 1001 mm/c) do."""

    def get_field(self, x, y, z, t):
        return (np.array([np.nan if 950.0 < t < 1100.0 else 0.0, 0.0, 0.0]), np.zeros(3))


def test_a_landing_that_cannot_converge_says_which_plane(capsys):
    v = V.Volume()
    v.add(NaNBetweenSteps(2.0), 0, 0, 0)
    v.set_s1(1.0)
    v.odeint_algorithm = "leapfrog"  # kicks at the ends of its steps only
    v.dt_mm = 300.0
    v.track(bunch_t([[0, 0, 0, 0, 0, 10.0], [0.1, 0, 0, 0, 0, 10.0]]))
    err = capsys.readouterr().err
    assert err.count("a crossing of the exit plane s1 could not be landed on it") == 1


# A 10 MeV/c electron with 3 MeV/c across a uniform 1 T field along z, through a 1 m drift:
# a helix of radius 10 mm, about five turns before the exit plane.
HELIX_P, HELIX_PT, HELIX_B = 10.0, 3.0, 1.0


def helix_volume(algorithm, dt):
    v = V.Volume()
    v.add(V.Drift(1.0), 0, 0, 0)
    v.set_static_Bfield(0, 0, HELIX_B)
    v.odeint_algorithm = algorithm
    v.dt_mm = dt
    v.odeint_epsabs = 1e-10
    return v


def helix_entry():
    Pz = np.sqrt(HELIX_P**2 - HELIX_PT**2)
    return V.Bunch6d(np.array([[0.0, 1000 * HELIX_PT / Pz, 0.0, 0.0, 0.0, HELIX_P, ME, -1.0, 1.0]]), 0.0)


def helix(t):
    """Position and momentum of the electron at time t (mm/c) from its entry at the origin."""
    E = np.hypot(HELIX_P, ME)
    Pz = np.sqrt(HELIX_P**2 - HELIX_PT**2)
    w = -C * HELIX_B / 1e9 / E  # Q c B / E, rad per mm/c
    r = HELIX_PT / E / w
    X = np.array([r * np.sin(w * t), r * (np.cos(w * t) - 1), Pz / E * t])
    P = np.array([HELIX_PT * np.cos(w * t), -HELIX_PT * np.sin(w * t), Pz])
    return X, P


def p_perp(hit):
    """|P| across the plane's normal from x', y' (mrad) and Pc."""
    xp, yp, Pc = hit[1] / 1000, hit[3] / 1000, hit[5]
    return Pc * np.hypot(xp, yp) / np.sqrt(1 + xp**2 + yp**2)


# Tolerances of x, x', y, y', t (mm, mrad, mm/c) relative to that of x.
HIT_SCALE = np.array([1.0, 10.0, 1.0, 10.0, 1.0])


@pytest.mark.parametrize("algorithm, dts, order, tol, keep", [
    ("analytic", [1.0, 0.5, 0.25], 0, 1e-9, 1e-12),
    ("leapfrog", [1.0, 0.5, 0.25], 2, 1e-5, 1e-12),
    # the plane lies near five whole turns, where the errors of the points on the grid almost
    # cancel: the order is cleanest at short steps
    ("leapfrog", [0.125, 0.0625, 0.03125], 2, 1e-5, 1e-12),
    # close to rounding from dt 1 on: its order shows at longer steps
    ("yoshida4", [1.0, 0.5, 0.25], 0, 1e-9, 1e-12),
    ("yoshida4", [4.0, 2.0, 1.0], 4, 1e-7, 1e-12),
    ("rk4", [1.0, 0.5, 0.25], 0, 1e-6, 1e-9),
    # a fixed-step stepper: its landing too is made of steps no longer than dt
    ("implicit_midpoint", [1.0, 0.5, 0.25], 2, 0.1, 1e-11),
])
def test_exit_plane_crossings_follow_the_helix_at_the_integrators_order(capsys, algorithm, dts, order, tol, keep):
    """The landing on s1 is made with the run's own scheme: no error of another integrator, |P| kept
    by the schemes that keep it, and the exit converging at the scheme's order."""
    Pz = np.sqrt(HELIX_P**2 - HELIX_PT**2)
    T = 1000.0 / (Pz / np.hypot(HELIX_P, ME))
    X, P = helix(T)
    exact = [X[0], 1000 * P[0] / P[2], X[1], 1000 * P[1] / P[2], T, HELIX_P]
    errors = []
    for dt in dts:
        hit = helix_volume(algorithm, dt).track(helix_entry()).get_phase_space("%x %xp %y %yp %t %Pc")[0]
        bound = tol * dt**order
        np.testing.assert_array_less(np.abs(hit[:5] - exact[:5]), bound * HIT_SCALE)
        assert hit[5] == pytest.approx(HELIX_P, rel=keep)
        assert p_perp(hit) == pytest.approx(HELIX_PT, rel=keep)
        errors.append(np.hypot(hit[0] - exact[0], hit[2] - exact[2]))
    assert "could not be landed" not in capsys.readouterr().err
    if order:
        # Where within a step the plane is met changes with dt, and with it the constant.
        assert np.all(np.log2(np.array(errors[:-1]) / errors[1:]) > order - 0.25)


@pytest.mark.parametrize("algorithm, dt, tol, keep", [
    ("analytic", 1.0, 1e-9, 1e-12),
    ("leapfrog", 0.25, 5e-5, 1e-12),  # the phase lag of its positions, (w dt)^2 / 24 of the radius
    ("yoshida4", 1.0, 1e-7, 1e-12),  # its kicks within each step: a larger constant than kicks at the ends
    ("rk4", 1.0, 1e-6, 1e-9),
])
def test_a_tilted_screen_in_the_helix_field_records_the_exact_crossing(algorithm, dt, tol, keep):
    from scipy.optimize import brentq

    v = helix_volume(algorithm, dt)
    yaw, pitch = 0.3, -0.2
    screen = V.Screen()
    v.add_ref(screen, 0.002, -0.001, 0.5, 0.0, pitch, yaw)
    v.track(helix_entry())
    hit = v.get_bunch_at_screens()[0].get_phase_space("%x %xp %y %yp %t %Pc")
    assert hit.shape == (1, 6)
    # The screen's axes: the rotation about y by yaw after the one about x by pitch.
    Rx = np.array([[1, 0, 0], [0, np.cos(pitch), -np.sin(pitch)], [0, np.sin(pitch), np.cos(pitch)]])
    Ry = np.array([[np.cos(yaw), 0, np.sin(yaw)], [0, 1, 0], [-np.sin(yaw), 0, np.cos(yaw)]])
    R = Ry @ Rx
    o = np.array([2.0, -1.0, 500.0])
    t = brentq(lambda s: (helix(s)[0] - o) @ R[:, 2], 400.0, 600.0, xtol=1e-13)
    X, P = helix(t)
    u, Pl = R.T @ (X - o), R.T @ P
    expected = [u[0], 1000 * Pl[0] / Pl[2], u[1], 1000 * Pl[1] / Pl[2], t]
    np.testing.assert_array_less(np.abs(hit[0, :5] - expected), tol * HIT_SCALE)
    assert hit[0, 5] == pytest.approx(HELIX_P, rel=keep)


@pytest.mark.parametrize("algorithm, tol", [("analytic", 1e-9), ("yoshida4", 1e-7)])
def test_a_backward_run_lands_the_helix_back_on_s0(algorithm, tol):
    v = helix_volume(algorithm, 1.0)
    Pz = np.sqrt(HELIX_P**2 - HELIX_PT**2)
    X, P = helix(1000.0)  # near s1, at t = 1000 mm/c, there since long before
    v.btrack(bunch_t([X[0], P[0], X[1], P[1], X[2], P[2], -1e9]).displaced(0, 0, 0, 1e9 + 1000.0))
    hit = v.get_bunch_at_s0().get_phase_space("%x %xp %y %yp %t")
    np.testing.assert_array_less(np.abs(hit[0] - [0.0, 1000 * HELIX_PT / Pz, 0.0, 0.0, 0.0]), tol * HIT_SCALE)


@pytest.mark.parametrize("algorithm", ["analytic", "leapfrog", "yoshida4"])
def test_where_no_field_acts_particles_keep_to_straight_lines_windows_and_lifetimes(algorithm):
    """A drift alone, the last step cut by t_max: particles emitted within a step start then; an
    unstable one is lost in the step [a, b] where its lifetime runs out, by the scheme's rule:
    leapfrog and yoshida4 at a, where it stood at b; analytic at a or b, by the half it runs out in."""
    v = V.Volume()
    v.add(V.Drift(1.0), 0, 0, 0)
    v.odeint_algorithm = algorithm
    v.dt_mm = 1.0
    t_end = 60.3
    v.t_max_mm = t_end
    rng = np.random.default_rng(7)
    n = 40
    rows = np.zeros((n, 7))
    rows[:, [1, 3]] = rng.normal(0, 0.5, (n, 2))
    rows[:, 5] = 10.0
    rows[:, 6] = rng.uniform(0, 20, n).round(1) + 0.05  # emission times within steps
    b = bunch_t(rows)
    b.set_lifetime(40.0 * ME / 10.0)  # proper time: about 40 mm/c in the laboratory
    tau = np.array([b.get_particle(i).lifetime for i in range(n)])
    t0 = rows[:, 6]
    P = rows[:, [1, 3, 5]]
    E = np.sqrt(ME**2 + np.sum(P**2, axis=1))
    t_out = t0 + tau * E / ME  # lab time at which each lifetime runs out
    out = v.track(b)
    lost = v.get_lost_particles()
    assert len(lost) + out.size() == n and 0 < len(lost) < n
    T = t0.min()  # the run's clock, on which the steps are laid
    for row in lost:
        i = int(row[10])
        k = np.floor(t_out[i] - T)
        a, b_ = max(T + k, t0[i]), min(T + k + 1, t_end)
        if algorithm == "analytic" and t_out[i] > a + 0.5 * (b_ - a):
            t_lost, at = b_, b_
        elif algorithm == "analytic":
            t_lost, at = a, a
        else:
            t_lost, at = a, b_
        assert row[6] == pytest.approx(t_lost, abs=1e-9)
        np.testing.assert_allclose(row[[0, 2, 4]], P[i] / E[i] * (at - t0[i]), rtol=1e-12, atol=1e-12)
    kept = np.array([out.get_particle(j).get_id() for j in range(out.size())])
    assert np.all(t_out[kept] > t_end)
    np.testing.assert_allclose(out.get_phase_space("%X %Y %Z"), P[kept] / E[kept, None] * (t_end - t0[kept, None]),
                               rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("algorithm", ["analytic", "leapfrog", "yoshida4", "rk4"])
def test_a_drift_with_an_aperture_in_the_volumes_static_field_still_loses_particles(algorithm):
    """The field of a drift with open apertures in a static field is the same everywhere; a drift
    with an aperture of its own still makes the points outside it losses."""
    v = V.Volume()
    d = V.Drift(1.0)
    d.set_aperture(0.002, 0.002, "circular")
    v.add(d, 0, 0, 0)
    v.set_static_Bfield(0, 0, 0.01)
    v.odeint_algorithm = algorithm
    v.dt_mm = 1.0
    v.track(bunch_t([[3.0, 0, 0, 0, 0, 10.0], [1.0, 0, 0, 0, 0, 10.0]]))
    lost = v.get_lost_particles()
    assert lost.shape[0] == 1 and lost[0, 0] == pytest.approx(3.0) and lost[0, 6] == pytest.approx(0.0, abs=1e-6)
    assert v.get_bunch_at_s1().size() == 1

"""The electron cooler: friction of a cold electron column on protons against
the Coulomb-logarithm formula of a fast ion and SciPy quadrature of the field
of an anisotropic Gaussian, its transport outside the column, the electron
current, its Plasma part, its refusals and its diagnostic file."""
import os

import numpy as np
import pytest
from scipy.integrate import quad

import Vireloc as V

MP = 938.2720813  # MeV/c^2
ME = 0.51099895  # MeV/c^2
# CODATA 2018, independent of the constants the library carries
EPS0, QE, C = 8.8541878128e-12, 1.602176634e-19, 299792458.0
KE = QE / (4 * np.pi * EPS0) * 1e-6 * 1e3  # e^2 / (4 pi eps0): MeV mm

L, RX, RY, N_E, BETA_E = 2.0, 0.01, 0.01, 1e15, 0.1  # m, m, m, m^-3, c


@pytest.fixture
def cooler(cooler_tables):
    c = V.ElectronCooler(L, RX, RY, N_E, BETA_E)
    c.set_nsteps(1)
    return c


def proton(beta, x=0.0, xp=0.0, Q=1.0):
    gamma = 1 / np.sqrt(1 - beta**2)
    return V.Bunch6d(MP, 1.0, Q, np.array([[x, xp, 0.0, 0.0, 0.0, MP * beta * gamma]]))


def gaussian_field_z(u, s):
    """z component of the mean of u / |u|^3 over electrons of spreads s (c)."""
    def f(t):
        q = 1 + 2 * s**2 * t**2
        return 2 * u[2] * t**2 / q[2] * np.prod(q**-0.5) * np.exp(-np.sum(u**2 * t**2 / q))
    return 2 / np.sqrt(np.pi) * quad(f, 0, np.inf, epsabs=0, epsrel=1e-11, limit=400)[0]


def formula_friction(cooler, bp, Bz=0.0):
    """The longitudinal friction (MeV/m) on a proton moving at bp (c) along z
    in the electrons' frame, and the proton's lab velocity: without field the
    unmagnetised drag with the screening, flight or column cut-off; with a
    field the collisions beyond the electrons' Larmor reach of the
    longitudinal motion turn magnetised, and the frozen transverse motion adds
    a drag of its own."""
    Dr, Dl = cooler.get_D_ele_r(), cooler.get_D_ele_l()
    Dmax = max(Dr, Dl)
    beta_i = (BETA_E + bp) / (1 + BETA_E * bp)
    gamma_e = 1 / np.sqrt(1 - BETA_E**2)
    n_rest = N_E / gamma_e
    mu = MP * ME / (MP + ME)
    D_tot2 = 2 * Dr**2 + Dl**2
    T = ME * 1e6 * D_tot2 / 3  # eV
    debye = np.sqrt(EPS0 * T / (n_rest * QE)) * 1e3  # mm
    b_max = min(debye * np.sqrt(1 + 3 * bp**2 / D_tot2), abs(bp) * 1e3 * L / (gamma_e * beta_i),
                np.sqrt(np.pi * RX * RY) * 1e3)
    b_min = KE / (mu * (bp**2 + D_tot2 / 3))
    if abs(bp) > 10 * Dmax:
        g = np.sign(bp) / bp**2  # the fast-ion limit
    else:
        g = gaussian_field_z(np.array([0.0, 0.0, bp]), np.array([Dr, Dr, Dl]))
    b_u, extra = b_max, 0.0
    if Bz:
        omega = QE * Bz / (gamma_e * 9.1093837015e-31 * C) * 1e-3  # electron Larmor wave number, mm^-1
        b_u = min(b_max, np.hypot(bp, Dl) / omega)
        b_L = min(b_max, Dr / omega)
        extra = 0.5 * np.log1p((b_L / b_u) ** 2) * np.sign(bp) / bp**2  # no transverse speed: the large-distance term vanishes
    Lambda = 0.5 * np.log1p((b_u / b_min) ** 2)
    # MeV/m; a longitudinal force is the same in the lab
    return -4 * np.pi * n_rest * KE**2 * 1e-6 * (Lambda * g + extra) / mu, beta_i


def momentum_change(cooler, beta_i):
    b = proton(beta_i)
    Pc0 = b.get_phase_space("%Pc")[0, 0]
    out = cooler.track(b)
    assert out.get_phase_space("%xp %yp")[0] == pytest.approx([0.0, 0.0], abs=1e-15)
    return out.get_phase_space("%Pc")[0, 0] - Pc0


@pytest.mark.parametrize("ratio, rel, Bz", [(15.0, 0.01, 0.0), (3.0, 0.02, 0.0), (15.0, 0.01, 0.1)])
def test_proton_faster_than_the_electrons_loses_the_friction_of_the_formula(cooler, ratio, rel, Bz):
    bp = ratio * max(cooler.get_D_ele_r(), cooler.get_D_ele_l())  # along z in the electrons' frame
    F, beta_i = formula_friction(cooler, bp, Bz)
    if Bz:
        cooler.set_static_Bfield(0.0, 0.0, Bz)
    assert momentum_change(cooler, beta_i) == pytest.approx(F * L / beta_i, rel=rel)


@pytest.mark.parametrize("temperatures", [None, (1.0, 1.0)])  # the flattened default; isotropic 1 eV
def test_friction_at_small_relative_velocity_opposes_it_on_both_sides(cooler, temperatures):
    """Below the electrons' longitudinal spread the friction is that of the
    Maxwellian electrons (quadrature), of the opposite sign to the relative
    velocity on either side and odd in it: a cooled beam settles on the
    electrons' velocity."""
    if temperatures:
        cooler.set_temperature(*temperatures)
    Dl = cooler.get_D_ele_l()
    for q in (0.03, 0.3, 1.0):
        forces = []
        for sign in (1, -1):
            F, beta_i = formula_friction(cooler, sign * q * Dl)
            dPc = momentum_change(cooler, beta_i)
            assert -sign * dPc > 0
            assert dPc == pytest.approx(F * L / beta_i, rel=0.05)
            forces.append(dPc * beta_i / L)
        assert abs(forces[0] + forces[1]) < 0.02 * abs(forces[0])


def test_particles_outside_the_column_or_neutral_only_drift_and_every_bunch_crosses_from_the_entrance(cooler):
    cooler.set_nsteps(4)
    X = np.array([[12.0, 0.5, 0.0, -0.2, 0.0, 100.0],   # outside the column
                  [1.0, 0.1, 0.0, 0.0, 0.0, 100.0]])   # inside, friction acts
    beam = V.Beam(3, V.Bunch6d(MP, 1.0, 1.0, X), 10.0)
    for b in range(3):
        beam[b].S = 0.5 * b
    out = cooler.track(beam)
    for b in range(3):
        assert out[b].S == pytest.approx(0.5 * b + L)
        P = out[b].get_phase_space("%x %xp %y %yp %Pc")
        np.testing.assert_allclose(P[0], [12.0 + 0.5 * L, 0.5, -0.2 * L, -0.2, 100.0], rtol=1e-12, atol=1e-12)
        assert P[1, 4] != 100.0
    neutral = V.Bunch6d(MP, 1.0, 0.0, X)
    P = cooler.track(neutral).get_phase_space("%x %Pc")
    np.testing.assert_allclose(P, [[12.0 + 0.5 * L, 100.0], [1.0 + 0.1 * L, 100.0]], rtol=1e-12)


def test_probe_outside_the_aperture_is_lost_at_the_middle_of_its_step(cooler):
    cooler.set_nsteps(2)
    cooler.set_aperture(0.005, 0.005, "circular")
    lat = V.Lattice()
    lat.append(cooler)
    X = np.array([[4.0, 1.0, 0.0, 0.0, 0.0, 100.0], [0.0, 0.0, 0.0, 0.0, 0.0, 100.0]])
    out = lat.track(V.Bunch6d(MP, 1.0, 1.0, X))
    # x = 4 + 1 mm/m * s reaches 5 mm at s = 1 m: the probe of the second
    # step (at s = 1.5 m) is outside, so the loss is at 1 + 0.5 m
    assert out.size() == 1
    lost = lat.get_lost_particles()
    assert lost.shape[0] == 1 and lost[0, 6] == pytest.approx(1.5)


def test_the_column_current_and_the_plasma_part_of_the_cooler(cooler):
    I = cooler.get_current(0.0, 0.0, 500.0)
    np.testing.assert_allclose(np.ravel(I), [0, 0, -QE * C * N_E * BETA_E * np.pi * RX * RY], rtol=1e-6, atol=1e-12)
    assert isinstance(cooler, V.Element) and isinstance(cooler, V.Plasma)
    # a method of the second base reaches the Plasma part of the object
    assert V.Plasma.get_density(cooler, 0.0, 0.0, 500.0) == pytest.approx(N_E)
    V.Plasma.set_radii(cooler, 0.02, 0.03)
    assert (cooler.get_rx(), cooler.get_ry()) == pytest.approx((0.02, 0.03))
    assert cooler.get_length() == pytest.approx(L)
    cooler.set_nsteps(7)
    assert cooler.get_nsteps() == 7 and cooler.get_density_mesh().shape[2] == 7
    cooler.set_electron_mesh(3, 3, 5, 2e14, 0.0, 0.0, 0.05)
    assert cooler.get_density_mesh().shape == (3, 3, 5)
    d = np.full((4, 5), 3e14)
    cooler.set_electron_mesh(6, d, 0 * d, 0 * d, 0 * d + 0.05)
    assert cooler.get_density_mesh().shape == (4, 5, 6)
    cooler.set_electron_mesh(*[np.full((3, 4, 5), v) for v in (1e14, 0.0, 0.0, 0.02)])
    assert cooler.get_density(0.0, 0.0, 100.0) == pytest.approx(1e14)
    with pytest.raises((TypeError, ValueError)):
        cooler.set_electron_mesh(np.zeros((3, 4, 5)), np.zeros((3, 4)), np.zeros((3, 4, 5)), np.zeros((3, 4, 5)))
    with pytest.raises(TypeError):
        cooler.set_electron_mesh(None, None, None, None)
    lat = V.Lattice()
    lat.append(cooler)
    assert type(lat[0]) is V.ElectronCooler


def test_coolers_of_the_same_temperatures_share_their_tables(cooler, capsys):
    capsys.readouterr()
    other = V.ElectronCooler(1.0, 0.01, 0.01, 1e14, 0.0)
    other.compute_cooling_force()
    other.track(proton(0.1))
    assert "pre-computing" not in "".join(capsys.readouterr())


def test_backtracking_is_refused_and_leaves_the_bunch(cooler, capsys):
    b = proton(0.1004, x=1.0, xp=0.2)
    out = cooler.btrack(b)
    assert "backtracking not implemented in ElectronCooler" in capsys.readouterr().err
    np.testing.assert_array_equal(out.get_phase_space("%x %xp %Pc"), b.get_phase_space("%x %xp %Pc"))
    assert out.S == b.S


def test_a_nan_friction_interrupts_tracking_and_changes_no_particle(cooler, capsys):
    cooler.set_nsteps(3)
    b = proton(0.1004, x=1.0, xp=0.2)
    b[0].Q = float("nan")  # the cooler refuses a NaN charge of its own electrons
    cause = "error: Nan in Electron Coooling computation (ions) @ S = 0 mm\n"
    with pytest.raises(RuntimeError) as raised:
        cooler.track(b)
    assert str(raised.value) == "tracking is interrupted\n" + cause  # the exception says why
    assert cause in capsys.readouterr().err
    lat = V.Lattice()
    lat.append(cooler)
    out = lat.track(b)
    assert lat.was_interrupted()
    assert "tracking is interrupted" in capsys.readouterr().err
    assert np.all(np.isfinite(out.get_phase_space("%x %xp %Pc")))


def test_a_zero_temperature_is_refused_by_the_cooler_but_not_by_a_plasma(cooler, capsys):
    Dr, Dl = cooler.get_D_ele_r(), cooler.get_D_ele_l()
    for T in [(0.0, 0.0), (0.0, 1.7e-4), (0.04, 0.0)]:
        with pytest.raises(RuntimeError, match="temperature of 0 eV"):
            cooler.set_temperature(*T)
        assert (cooler.get_D_ele_r(), cooler.get_D_ele_l()) == (Dr, Dl)
    assert "temperature of 0 eV" in capsys.readouterr().err
    out = cooler.track(proton(0.1004, x=1.0, xp=0.2))  # tracks as before
    assert out.get_ngood() == 1
    # a cold plasma alone is fine: its self-fields then take the Coulomb kernel
    plasma = V.Plasma(1.0, 0.01, 0.01, 1e13, 0.1, 0.0, 0.0)
    plasma.set_temperature(0.0, 0.0)
    assert plasma.get_temperature() == 0.0


@pytest.mark.parametrize("density, steps, lost", [
    (1e30, 1, True),    # the step's coordinates are no longer numbers
    (1e24, 1, True),
    (1e22, 1, False),   # the ion overshoots the electrons' velocity, and goes on
])
def test_a_friction_too_strong_for_its_steps_warns_once_and_loses_what_is_not_a_number(
        cooler_tables, capsys, density, steps, lost):
    c = V.ElectronCooler(L, RX, RY, density, BETA_E)
    c.set_nsteps(steps)
    lat = V.Lattice()
    lat.append(c)
    P = proton(0.1004).get_phase_space("%Pc")[0, 0]
    b = V.Bunch6d(MP, 1.0, 1.0, np.array([[1.0, 0.2, 0.0, 0.0, 0.0, P], [-0.5, 0.0, 0.3, -0.1, 0.0, P]]))
    capsys.readouterr()
    out = lat.track(b)
    assert capsys.readouterr().err.count("by more than that velocity") == 1
    gone = lat.get_lost_particles()
    assert out.get_ngood() + gone.shape[0] == 2  # every particle counted once
    assert gone.shape[0] == (2 if lost else 0)
    assert np.isfinite(gone).all() and np.isfinite(out.get_phase_space("%x %xp %y %yp %t %Pc")).all()
    if lost:
        # lost in the middle of a step, with the coordinates it entered that step with
        assert np.all(gone[:, 6] < L) and np.all(np.isclose(gone[:, 6] / (L / steps) % 1, 0.5))


def test_diagnostic_file_holds_each_force_and_a_planted_link_is_refused(cooler, tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("VIRELOC_DEBUG", "1")
    cooler.set_nsteps(2)
    X = np.array([[0.5, 0.0, 0.0, 0.0, 0.0, 95.0], [-1.0, 0.0, 0.5, 0.0, 0.0, 96.0], [20.0, 0.0, 0.0, 0.0, 0.0, 95.0]])
    cooler.track(V.Bunch6d(MP, 1.0, 1.0, X))
    text = (tmp_path / "cooling_force_beam.txt").read_text().splitlines()
    assert text[0] == "# units are MeV/m"
    rows = np.array([[float(v) for v in line.split()] for line in text[1:]])
    assert rows.shape == (4, 9)  # two particles in the column, two steps
    np.testing.assert_array_equal(rows[:, :3], rows[:, 3:6])  # no field: only the unmagnetised term
    assert np.all(rows[:, 6:] == 0) and np.all(rows[:, 2] < 0)
    assert "cooling_force_beam.txt" in capsys.readouterr().out + ""
    (tmp_path / "cooling_force_beam.txt").unlink()
    target = tmp_path / "precious"
    target.write_text("keep\n")
    os.symlink(target, tmp_path / "cooling_force_beam.txt")
    cooler.track(V.Bunch6d(MP, 1.0, 1.0, X))
    assert target.read_text() == "keep\n"
    assert "diagnostic file 'cooling_force_beam.txt' not written: it is a symbolic link" in capsys.readouterr().err
    # a pipe is refused without blocking, and said (before: skipped in silence)
    (tmp_path / "cooling_force_beam.txt").unlink()
    os.mkfifo(tmp_path / "cooling_force_beam.txt")
    cooler.track(V.Bunch6d(MP, 1.0, 1.0, X))
    assert "diagnostic file 'cooling_force_beam.txt' not written: it is not a regular file" in capsys.readouterr().err

"""Placing elements in a Volume, its planes, and the field it sums."""
import numpy as np
import pytest
from scipy.spatial.transform import Rotation as R

import Vireloc as V


def origin(frame):
    return frame.get_origin()[:, 0]


@pytest.mark.parametrize("reference, entrance", [("entrance", 1000.0), ("center", 750.0), ("exit", 500.0)])
def test_placement_reference_moves_the_entrance_and_grows_s1(reference, entrance):
    v = V.Volume()
    v.add(V.Drift(0.5), 0, 0, 1, reference)
    np.testing.assert_allclose(origin(v.get_s0()), [0, 0, 0])
    np.testing.assert_allclose(origin(v.get_s1()), [0, 0, entrance + 500.0])
    assert v.get_length() == pytest.approx((entrance + 500.0) / 1000.0)


def test_wrong_reference_places_as_entrance_with_an_error(capsys):
    v = V.Volume()
    v.add(V.Drift(0.5), 0, 0, 1, "Center")
    assert "argument 'reference' must be either 'entrance', 'center', or 'exit'" in capsys.readouterr().err
    np.testing.assert_allclose(origin(v.get_s1()), [0, 0, 1500.0])


def test_element_upstream_moves_s0_with_its_rotation():
    v = V.Volume()
    v.add(V.Drift(1.0), 0, 0, -2.0, 0.0, 0.0, 0.3)
    s0 = v.get_s0()
    np.testing.assert_allclose(origin(s0), [0, 0, -2000.0])
    np.testing.assert_allclose(s0.get_nz()[:, 0], [np.sin(0.3), 0, np.cos(0.3)], atol=1e-15)


def test_lattice_is_placed_along_its_path_and_bpms_are_kept_apart():
    L = V.Lattice()
    L.append(V.Drift(1.0))
    L.append(V.Bpm())
    L.append(V.Drift(2.0))
    v = V.Volume()
    v.add(L, 0, 0, 0)
    assert v.size() == 2 and len(v) == 2
    np.testing.assert_allclose(origin(v.get_s1()), [0, 0, 3000.0])
    assert [type(e).__name__ for e in v] == ["Drift", "Drift"]


def test_a_bend_in_a_lattice_turns_the_following_elements():
    theta, Lb = 0.2, 1.0
    L = V.Lattice()
    L.append(V.SBend(Lb, theta, 100.0))
    L.append(V.Drift(1.0))
    v = V.Volume()
    v.add(L, 0, 0, 0)
    rho = 1000.0 * Lb / theta
    bend_exit = np.array([-rho * (1 - np.cos(theta)), 0, rho * np.sin(theta)])
    direction = np.array([-np.sin(theta), 0, np.cos(theta)])
    np.testing.assert_allclose(origin(v.get_s1()), bend_exit + 1000.0 * direction, atol=1e-9)


def test_add_ref_shares_and_add_clones():
    d = V.Drift(1.0)
    v = V.Volume()
    v.add_ref(d, 0, 0, 0)
    v.add(d, 0, 0, 1)
    d.set_name("shared")
    assert v[0].get_name() == "shared" and v[1].get_name() != "shared"
    copy = V.Volume(v)
    copy[0].set_name("copy")
    assert d.get_name() == "shared"


def test_a_volume_cannot_hold_itself(capsys):
    v = V.Volume()
    v.add(V.Drift(1.0), 0, 0, 0)
    L = V.Lattice()
    L.append_ref(v)  # the lattice holds v as one element
    w = V.Volume()
    w.add_ref(L, 0, 0, 0)  # and so does w
    for container in (v, L, w):
        with pytest.raises(ValueError, match="a Volume cannot contain itself"):
            v.add_ref(container, 0, 0, 0)
    assert v.size() == 1


def test_a_shared_element_outlives_its_volume():
    d = V.Drift(1.0)
    v = V.Volume()
    v.add_ref(d, 0, 0, 0)
    del v
    # The element no longer points at the destroyed volume.
    assert np.isnan(d.get_S())
    d.remove()


def test_clear_keeps_length_and_options():
    v = V.Volume()
    v.add(V.Drift(1.0), 0, 0, 1)
    v.set_length(2.0)
    v.dt_mm = 3.0
    v.clear()
    assert v.size() == 0 and v.get_length() == 2.0 and v.dt_mm == 3.0
    v.set_length(float("nan"))
    assert v.get_length() == 0.0
    assert v.get_lost_particles().shape == (0, 11)


def test_tracking_options_defaults_and_copy():
    o = V.TrackingOptions()
    assert (o.odeint_algorithm, o.odeint_epsabs, o.odeint_epsrel, o.backtrack_at_entrance, o.verbosity) == (
        "rk2", 1e-6, 0.0, False, 0)
    assert o.dt_mm == np.inf and o.t_max_mm == np.inf and o.t_min_mm == -np.inf
    assert (o.tt_dt_mm, o.tt_select, o.sc_dt_mm, o.cfx_dt_mm) == (0.0, "all", 0.0, 0.0)
    assert (o.emission_nsteps, o.emission_range, o.wp_dt_mm, o.wp_basename, o.wp_gzip) == (
        10, 10.0, 0.0, "watch_beam", False)
    with pytest.raises(AttributeError):
        o.dt = 1.0


# ---- planes ----

def test_plane_setters_take_metres_and_angles():
    v = V.Volume()
    v.set_s0(2.5)
    np.testing.assert_allclose(origin(v.get_s0()), [0, 0, 2500.0])
    v.set_s0(1, 2, 3)
    np.testing.assert_allclose(origin(v.get_s0()), [1000.0, 2000.0, 3000.0])
    for args, normal in [((0, 0, 0, 0, 0, 0.4), [np.sin(0.4), 0, np.cos(0.4)]),
                         ((0, 0, 0, 0, 0.4, 0), [0, -np.sin(0.4), np.cos(0.4)]),
                         ((0, 0, 0, 0.4, 0, 0), [0, 0, 1])]:
        v.set_s1(*args)
        np.testing.assert_allclose(v.get_s1().get_nz()[:, 0], normal, atol=1e-15)


def test_plane_matrix_forms(capsys):
    v = V.Volume()
    v.set_s0(np.array([1.5, 2, 3, 1, 0, 0, 0]))  # one row: the scalar form
    np.testing.assert_allclose(origin(v.get_s0()), [0, 0, 1500.0])
    v.set_s0(np.array([[1.0, 2, 3, 2], [0, 0, 0, 9]]))  # seven values in row order, mm and quaternion
    np.testing.assert_allclose(origin(v.get_s0()), [1.0, 2.0, 3.0])
    np.testing.assert_allclose(v.get_s0().get_nz()[:, 0], [0, 0, 1], atol=1e-15)
    v.set_s0(np.array([[1.0, 2], [3, 4]]))
    assert "7 values" in capsys.readouterr().err
    np.testing.assert_allclose(origin(v.get_s0()), [1.0, 2.0, 3.0])


def test_plane_from_a_bunch_follows_its_mean_momentum():
    v = V.Volume()
    M = np.array([[1.0, 0.0, 2.0, 0.0, 3.0, 10.0, 0.511, -1.0, 1.0, 0.0]])
    v.set_s0(V.Bunch6dT(M))
    np.testing.assert_allclose(origin(v.get_s0()), [1, 2, 3])
    np.testing.assert_allclose(v.get_s0().get_nz()[:, 0], [0, 0, 1])
    M[0, 5] = -10.0  # moving along -z: the normal must turn over
    v.set_s0(V.Bunch6dT(M))
    np.testing.assert_allclose(v.get_s0().get_nz()[:, 0], [0, 0, -1], atol=1e-15)


# ---- field ----

def random_quadrupoles(rng, n):
    quads = []
    for _ in range(n):
        q = V.Quadrupole(0.4, rng.uniform(-5, 5))
        pos = rng.uniform(-0.2, 0.2, 3)
        ang = rng.uniform(-0.5, 0.5, 3)
        quads.append((q, pos, ang))
    return quads


def test_field_is_the_sum_of_the_rotated_element_fields():
    rng = np.random.default_rng(7)
    quads = random_quadrupoles(rng, 4)
    v = V.Volume()
    v.set_static_Efield(1.0, 2.0, 3.0)
    v.set_static_Bfield(0.0, 0.0, 0.01)
    for q, pos, (roll, pitch, yaw) in quads:
        v.add(q, *pos, roll, pitch, yaw)
    points = rng.uniform([-30, -30, -200], [30, 30, 600], (200, 3))
    E, B = v.get_field(points[:, 0].copy(), points[:, 1].copy(), points[:, 2].copy(), np.zeros(1))
    E_ref = np.tile([1.0, 2.0, 3.0], (len(points), 1))
    B_ref = np.tile([0.0, 0.0, 0.01], (len(points), 1))
    for q, pos, (roll, pitch, yaw) in quads:
        Rm = R.from_euler("xyz", [pitch, yaw, roll]).as_matrix()
        local = (points - 1000.0 * pos) @ Rm  # R^T (p - o), row by row
        inside = (local[:, 2] >= 0) & (local[:, 2] < 400.0)
        El, Bl = q.get_field(local[:, 0].copy(), local[:, 1].copy(), local[:, 2].copy(), np.zeros(1))
        E_ref[inside] += (El @ Rm.T)[inside]
        B_ref[inside] += (Bl @ Rm.T)[inside]
    np.testing.assert_allclose(E, E_ref, atol=1e-12)
    np.testing.assert_allclose(B, B_ref, atol=1e-12)


def test_field_window_aperture_and_boundless_elements():
    v = V.Volume()
    c = V.ConstantField(1.0)
    c.set_static_Bfield(0, 0, 1.0)
    c.set_aperture(0.01, 0.01, "circular")
    v.add(c, 0, 0, 0, 0, 0, np.pi / 2)  # local z along the volume's x
    _, B = v.get_field(0.0, 0.0, 0.0, 0.0)
    np.testing.assert_allclose(B[:, 0], [1.0, 0, 0], atol=1e-15)
    _, B = v.get_field(1000.0, 0.0, 0.0, 0.0)  # the exit plane is not inside
    np.testing.assert_allclose(B[:, 0], [0, 0, 0])
    E, B = v.get_field(500.0, 0.0, 20.0, 0.0)  # inside the window, outside the aperture
    assert np.isnan(E).all() and np.isnan(B).all()
    s = V.Solenoid(0.2, 0.5, 0.05)
    w = V.Volume()
    w.add(s, 0, 0, 0)
    _, B = w.get_field(0.0, 0.0, -30.0, 0.0)  # boundless: its fringe counts before the entrance
    assert 0 < B[2, 0] < 0.5
    w.add(V.Bpm(0.1), 0, 0, 0)
    _, B2 = w.get_field(0.0, 0.0, -30.0, 0.0)
    np.testing.assert_array_equal(B, B2)


def test_placed_elements_answer_their_container_operations():
    c = V.ConstantField(1.0)
    c.set_static_Bfield(0, 0, 1.0)
    v = V.Volume()
    v.add_ref(V.Drift(0.5), 0, 0, 0)
    v.add_ref(c, 0, 0, 0.5)
    assert c.get_S() == pytest.approx(1.5) and c.get_S("entrance") == pytest.approx(0.5)
    c.set_offsets(0.0, 0.0, 2.0)  # the misaligned field moves, the planes stay
    np.testing.assert_allclose(origin(c.get_offsets()), [0, 0, 2500.0])
    assert v.get_field(0, 0, 700.0, 0)[1][2, 0] == 0.0
    assert v.get_field(0, 0, 2700.0, 0)[1][2, 0] == 1.0
    d = V.Drift(0.3)
    c.replace_with(d)
    assert v[1].get_length() == pytest.approx(0.3) and v[1].get_name() == c.get_name()
    d.remove()
    assert v.size() == 1


@pytest.mark.parametrize("make", [V.Bunch6d, V.Bunch6dT])
def test_full_polarisation_along_minus_z_points_the_spins_along_minus_z(make):
    # The rotation from +z to -z must turn about an axis perpendicular to z.
    B = make(np.array([[0, 0, 0, 0, 0, 10.0, 0.511, -1]] * 4))
    B.set_polarization(0.001, 1.0, 0, 0, -1)
    for i in range(4):
        p = B.get_particle(i)
        np.testing.assert_allclose([p.Sx, p.Sy, p.Sz], [0, 0, -1], atol=1e-15)


def test_plane_from_a_bunch_tracked_for_a_time_and_over_a_length():
    v = V.Volume()
    v.add(V.Drift(2.0), 0, 0, 0)
    v.dt_mm = 5.0
    M = np.array([[0.0, 3.0, 0.0, 0.0, 0.0, 4.0, 0.511, -1.0, 1.0, 0.0]])
    v.set_s1(V.Bunch6dT(M), 100.0)
    beta = np.array([3.0, 0, 4.0]) / np.sqrt(25 + 0.511**2)
    np.testing.assert_allclose(origin(v.get_s1()), 100.0 * beta, rtol=1e-9)
    np.testing.assert_allclose(v.get_s1().get_nz()[:, 0], [0.6, 0, 0.8], atol=1e-12)
    assert v.dt_mm == 5.0 and v.t_max_mm == np.inf
    w = V.Volume()
    w.add(V.Drift(2.0), 0, 0, 0)
    w.dt_mm = 5.0
    frames = w.put_screen_frames if hasattr(w, "put_screen_frames") else None
    assert frames is None  # a library operation only

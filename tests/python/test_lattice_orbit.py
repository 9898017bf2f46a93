"""Orbit steering and alignment of a lattice: the response matrix against an
independent NumPy Twiss propagation, orbit correction of a misaligned line,
BPMs that saw no beam, refused shapes, misalignment by type and offsets."""
import numpy as np
import pytest

import Vireloc as V

MP = 938.2720813  # MeV/c^2
PC = 1000.0       # MeV/c
C = 299.792458    # MeV/c per T m
LQ, LD, K1 = 0.3, 1.2, 1.4  # quadrupole length (m), drift (m), gradient (1/m^2)


def fodo(ncells, corrector_every=1):
    """Cells of corrector, BPM, QF, drift, QD, drift; thin correctors and BPMs."""
    lat = V.Lattice()
    for i in range(ncells):
        if i % corrector_every == 0:
            lat.append(V.Corrector(0.0))
        lat.append(V.Bpm(0.0))
        lat.append(V.Quadrupole(LQ, PC, K1))
        lat.append(V.Drift(LD))
        lat.append(V.Quadrupole(LQ, PC, -K1))
        lat.append(V.Drift(LD))
    return lat


def one_particle(x=0.0, xp=0.0, y=0.0, yp=0.0, Pc=PC):
    return V.Bunch6d(MP, 1.0, 1.0, np.array([[x, xp, y, yp, 0.0, Pc]]))


# ---- closed forms, independent of the library ----

def quad(L, k):
    if k > 0:
        s = np.sqrt(k)
        return np.array([[np.cos(s * L), np.sin(s * L) / s], [-s * np.sin(s * L), np.cos(s * L)]])
    s = np.sqrt(-k)
    return np.array([[np.cosh(s * L), np.sinh(s * L) / s], [s * np.sinh(s * L), np.cosh(s * L)]])


def drift(L):
    return np.array([[1.0, L], [0.0, 1.0]])


def twiss_at_monitors(ncells, plane):
    """Periodic beta and phase (rad) at the start of every cell (where its
    corrector and BPM stand), propagated element by element."""
    sign = 1.0 if plane == 0 else -1.0
    cell = [quad(LQ, sign * K1), drift(LD), quad(LQ, -sign * K1), drift(LD)]
    M = np.eye(2)
    for m in cell:
        M = m @ M
    mu = np.arccos(0.5 * np.trace(M))
    if M[0, 1] < 0:
        mu = 2 * np.pi - mu
    beta = M[0, 1] / np.sin(mu)
    alpha = (M[0, 0] - M[1, 1]) / (2 * np.sin(mu))
    betas, phases = [], []
    phi = 0.0
    b, a = beta, alpha
    for _ in range(ncells):
        betas.append(b)
        phases.append(phi)
        for m in cell:
            g = (1 + a * a) / b
            b_new = m[0, 0] ** 2 * b - 2 * m[0, 0] * m[0, 1] * a + m[0, 1] ** 2 * g
            a_new = -m[0, 0] * m[1, 0] * b + (m[0, 0] * m[1, 1] + m[0, 1] * m[1, 0]) * a - m[0, 1] * m[1, 1] * g
            phi += np.arctan2(m[0, 1], m[0, 0] * b - m[0, 1] * a)
            b, a = b_new, a_new
    return np.array(betas), np.array(phases)


def test_response_matrix_against_twiss_propagation():
    n = 6
    lat = fodo(n)
    R = lat.get_response_matrix(one_particle(), 0.01)
    assert R.shape == (2 * n, 2 * n)
    expected = np.zeros((2 * n, 2 * n))
    for plane, sign in ((0, 1.0), (1, -1.0)):  # a positive vertical strength deflects downwards
        beta, phi = twiss_at_monitors(n, plane)
        for i in range(n):          # BPM i, just behind corrector i
            for k in range(i):      # only correctors upstream move it
                expected[plane * n + i, plane * n + k] = (
                    sign * C / PC * np.sqrt(beta[i] * beta[k]) * np.sin(phi[i] - phi[k]))
    np.testing.assert_allclose(R, expected, rtol=0, atol=1e-7 * np.abs(expected).max())
    # Every probe put its corrector back.
    np.testing.assert_array_equal(lat.get_correctors_strengths(), np.zeros((n, 2)))


def test_response_matrix_edges():
    lat = V.Lattice()
    for e in (V.Bpm(0.0), V.Drift(1.0), V.Bpm(0.0)):
        lat.append(e)
    assert lat.get_response_matrix(one_particle()).shape == (4, 0)
    lat = V.Lattice()
    for e in (V.Corrector(0.0), V.Drift(1.0)):
        lat.append(e)
    assert lat.get_response_matrix(one_particle()).shape == (0, 2)
    # Correctors of a nested lattice come in line order; strengths kept.
    inner = V.Lattice()
    inner.append(V.Corrector(0.0, 0.2, -0.1))
    inner.append(V.Drift(2.0))
    outer = V.Lattice()
    outer.append(V.Corrector(0.0, 0.5, 0.0))
    outer.append(inner)
    outer.append(V.Bpm(0.0))
    assert outer.get_ncorrectors() == 2 and outer.get_nbpms() == 1
    R = outer.get_response_matrix(one_particle(), 0.001)
    # Drift of 2 m: 2 m times the kick per T mm, horizontal block then vertical.
    k = 1000.0 * C / 1000.0 / PC * 2.0
    np.testing.assert_allclose(R, [[k, k, 0, 0], [0, 0, -k, -k]], atol=1e-7)  # kinematic coupling only
    np.testing.assert_allclose(outer.get_correctors_strengths(), [[0.5, 0.0], [0.2, -0.1]])


def test_correctors_and_resolutions(capsys):
    lat = fodo(3)
    S = np.array([[0.1, -0.2], [0.3, 0.0], [-0.5, 0.25]])
    lat.set_correctors_strengths(S)
    np.testing.assert_allclose(lat.get_correctors_strengths(), S)
    lat.vary_correctors_strengths(S)
    np.testing.assert_allclose(lat.get_correctors_strengths(), 2 * S)
    capsys.readouterr()
    for bad in (np.zeros((3, 3)), np.zeros((2, 2))):
        lat.set_correctors_strengths(bad)
        lat.vary_correctors_strengths(bad)
        np.testing.assert_allclose(lat.get_correctors_strengths(), 2 * S)
    assert "expected a 2-column matrix with as many rows as correctors in the lattice." in capsys.readouterr().err
    lat.reset_correctors()
    np.testing.assert_array_equal(lat.get_correctors_strengths(), 0.0)

    lat.set_bpm_resolution(0.05)
    np.testing.assert_array_equal(np.ravel(lat.get_bpm_resolution()), [0.05] * 3)
    lat.set_bpm_resolution(np.array([0.1, 0.2, 0.3, 9.0]))  # entries beyond nB ignored
    np.testing.assert_array_equal(np.ravel(lat.get_bpm_resolution()), [0.1, 0.2, 0.3])
    capsys.readouterr()
    lat.set_bpm_resolution(np.array([1.0, 2.0]))
    assert "expected a vector with at least as many resolutions as BPMs" in capsys.readouterr().err
    np.testing.assert_array_equal(np.ravel(lat.get_bpm_resolution()), [0.1, 0.2, 0.3])

    # Readings: the last bunch's centroid plus fresh noise on every call.
    lat.set_bpm_resolution(0.0)
    lat.track(one_particle(x=1.0))
    a = lat.get_bpm_readings()
    assert a.shape == (3, 2)
    np.testing.assert_array_equal(a, lat.get_bpm_readings())
    lat.set_bpm_resolution(0.1)
    assert not np.array_equal(lat.get_bpm_readings(), lat.get_bpm_readings())


def test_misaligned_line_corrected_to_the_resolution():
    V.rng_set_seed(7)
    n = 20
    lat = fodo(n)
    lat.scatter_elements("quadrupole", 0.2, 0.2, 0.0, 0.0, 0.0, 0.0)
    resolution = 0.005
    lat.set_bpm_resolution(resolution)
    beam = V.Bunch6d(MP, 1e9, 1.0, np.column_stack([
        np.random.default_rng(1).normal(0, 0.3, (500, 4)), np.zeros(500), np.full(500, PC)]))
    lat.track(beam)
    before = np.sqrt(np.mean(lat.get_bpm_readings() ** 2))
    out = lat.orbit_correction(beam)
    assert out.size() == 500
    after = np.sqrt(np.mean(lat.get_bpm_readings() ** 2))
    assert before > 50 * resolution
    assert after < 3 * resolution
    np.testing.assert_array_equal(np.ravel(lat.get_bpm_resolution()), [resolution] * n)  # restored


def test_bpms_without_beam_are_left_out(capsys):
    # The last monitors stand behind a slit, off the axis, that stops the whole beam.
    lat = fodo(4)
    stop = V.Drift(0.1)
    stop.set_aperture(1e-6, 1e-6, "rectangular")
    lat.append(stop, 0.005, 0.0, 0.0)
    lat.append(V.Bpm(0.0))
    lat.append(V.Bpm(0.0))
    probe = one_particle(x=0.5, y=-0.3)
    R = lat.get_response_matrix(probe)
    assert np.isnan(R[[4, 5, 10, 11]]).all()
    out = lat.orbit_correction(R, probe, 0.001)
    S = lat.get_correctors_strengths()
    assert np.isfinite(S).all() and np.abs(S).max() > 0
    # The monitors that saw the beam read the target, here 0, but the first,
    # which stands where the first corrector does.
    np.testing.assert_allclose(lat.get_bpm_readings()[0], [0.5, -0.3])
    np.testing.assert_allclose(lat.get_bpm_readings()[1:4], 0.0, atol=1e-6)
    assert np.isnan(lat.get_bpm_readings()[4:]).all()
    assert out.get_ngood() == 0  # the slit still stops it

    # No monitor sees the beam: an error, correctors untouched.
    blind = V.Lattice()
    blind.append(V.Corrector(0.0))
    blind.append(stop, 0.005, 0.0, 0.0)
    blind.append(V.Bpm(0.0))
    R = np.ones((2, 2))
    capsys.readouterr()
    blind.orbit_correction(R, probe)
    assert "no BPM gives a reading" in capsys.readouterr().err
    np.testing.assert_array_equal(blind.get_correctors_strengths(), 0.0)

    # A response too small for its inverse: the change is not finite and not applied.
    seen = V.Lattice()
    seen.append(V.Corrector(0.0))
    seen.append(V.Bpm(0.0))
    seen.orbit_correction(np.diag([1e-320, 1e-320]), probe)
    assert "no finite corrector change" in capsys.readouterr().err
    np.testing.assert_array_equal(seen.get_correctors_strengths(), 0.0)


@pytest.mark.parametrize("args", [
    (np.ones((3, 4)),),                     # R of the wrong shape
    (np.ones((4, 4)), np.zeros((3, 2))),    # target of the wrong shape
])
def test_orbit_correction_refuses_shapes(capsys, args):
    lat = fodo(2)
    capsys.readouterr()
    out = lat.orbit_correction(*args, one_particle(), 0.001)
    assert "error: expected" in capsys.readouterr().err
    assert out.size() == 0
    np.testing.assert_array_equal(lat.get_correctors_strengths(), 0.0)


def test_svd_cut_keeps_values_above_the_threshold():
    # Two correctors with identical effect: R has rank 1 per plane.
    lat = V.Lattice()
    lat.append(V.Corrector(0.0))
    lat.append(V.Corrector(0.0))
    lat.append(V.Drift(1.0))
    lat.append(V.Bpm(0.0))
    probe = one_particle(x=1.0, y=0.5)
    R = lat.get_response_matrix(probe)
    lat.orbit_correction(R, probe, 0.0)
    S = lat.get_correctors_strengths()
    # The pseudo-inverse splits the kick evenly between the two and centres the orbit.
    np.testing.assert_allclose(S[0], S[1], rtol=1e-9)
    np.testing.assert_allclose(lat.get_bpm_readings(), 0.0, atol=1e-5)
    # A cut above 1 drops every singular value: nothing changes.
    lat.reset_correctors()
    lat.orbit_correction(R, probe, 1.5)
    np.testing.assert_array_equal(lat.get_correctors_strengths(), 0.0)


def test_target_orbit():
    lat = fodo(4)
    probe = one_particle()
    R = lat.get_response_matrix(probe)
    target = np.array([[0.0, 0.0], [0.3, -0.2], [-0.1, 0.4], [0.2, 0.1]])
    lat.orbit_correction(R, target, probe)
    np.testing.assert_allclose(lat.get_bpm_readings(), target, atol=1e-6)


# ---- misalignment ----

def drifts(n):
    lat = V.Lattice()
    for _ in range(n):
        lat.append(V.Drift(1.0))
    return lat


def test_scatter_by_type_is_truncated_and_all_records_are_not():
    V.rng_set_seed(11)
    n = 3000
    lat = drifts(n)
    lat.scatter_elements("drift", 1.0, 2.0, 0.0, 0.0, 0.0, 0.0)
    dx, dy = lat.get_elements_offsets()[:, 0], lat.get_elements_offsets()[:, 1]
    assert np.abs(dx).max() <= 2.5 + 1e-12 and np.abs(dy).max() <= 5.0 + 1e-12
    assert 0.92 < np.std(dx) < 0.99  # a normal cut at 2.5 sigma keeps 0.955 of its sigma
    lat.scatter_elements(1.0, 2.0, 0.0, 0.0, 0.0, 0.0)
    dx = lat.get_elements_offsets()[:, 0]
    assert np.abs(dx).max() > 2.5
    assert 0.95 < np.std(dx) < 1.05


def test_scatter_and_align_by_type(capsys):
    lat = fodo(3)
    lat.scatter_elements("multipole", 0.5, 0.5, 0.0, 0.0, 0.0, 0.0)
    off = lat.get_elements_offsets()
    moved = np.any(off != [0, 0, 0, 1, 0, 0, 0], axis=1)
    kinds = [type(e).__name__ for e in lat]
    assert [k for k, m in zip(kinds, moved) if m] == ["Corrector"] * 3  # correctors are multipoles
    lat.align_elements("corrector")
    np.testing.assert_array_equal(lat.get_elements_offsets(), np.tile([0, 0, 0, 1, 0, 0, 0], (len(kinds), 1)))
    # Drifts can be realigned by type too.
    lat.scatter_elements(0.5, 0.5, 0.5, 0.1, 0.1, 0.1)
    lat.align_elements("drift")
    off = lat.get_elements_offsets()
    assert all((off[i] == [0, 0, 0, 1, 0, 0, 0]).all() for i, k in enumerate(kinds) if k == "Drift")
    lat.align_elements()
    np.testing.assert_array_equal(lat.get_elements_offsets(), np.tile([0, 0, 0, 1, 0, 0, 0], (len(kinds), 1)))
    for call in (lambda: lat.align_elements("QUADRUPOLE"), lambda: lat.align_elements("sextupole"),
                 lambda: lat.scatter_elements("nothing", 1, 1, 1, 1, 1, 1)):
        capsys.readouterr()
        call()
        assert "couldn't find elements of type '" in capsys.readouterr().err


def test_offsets_matrix_round_trip_and_nesting(capsys):
    inner = drifts(2)
    outer = V.Lattice()
    outer.append(V.Drift(1.0))
    outer.append(inner)
    outer.append(V.Bpm(0.0))
    M = outer.get_elements_offsets()
    assert M.shape == (5, 7)  # drift, lattice, its two drifts, BPM
    M2 = np.arange(35.0).reshape(5, 7)
    outer.set_elements_offsets(M2)
    np.testing.assert_array_equal(outer.get_elements_offsets(), M2)  # verbatim, not normalised
    outer.set_elements_offsets(outer.get_elements_offsets())
    np.testing.assert_array_equal(outer.get_elements_offsets(), M2)
    capsys.readouterr()
    outer.set_elements_offsets(np.zeros((4, 7)))
    outer.set_elements_offsets(np.zeros((5, 6)))
    assert "expected a 7-column matrix with as many rows as elements in the lattice." in capsys.readouterr().err
    np.testing.assert_array_equal(outer.get_elements_offsets(), M2)
    # Scattering nested lattices moves their record only.
    outer.align_elements()
    outer.scatter_elements("lattice", 1.0, 0.0, 0.0, 0.0, 0.0, 0.0)
    moved = np.any(outer.get_elements_offsets() != [0, 0, 0, 1, 0, 0, 0], axis=1)
    assert list(moved) == [False, True, False, False, False]


@pytest.mark.parametrize("name, family", [("SBend", "sbend"), ("Quadrupole", "quadrupole"), ("Drift", "drift"),
                                          ("Bpm", "bpm"), ("Corrector", "corrector")])
def test_types_are_found_by_their_class_name_too(capsys, name, family):
    lat = fodo(2)
    for _ in range(2):
        lat.append(V.SBend(1.0, 0.1, PC))
    count = sum(type(e).__name__ == name for e in lat)
    for t in (name, family):
        V.rng_set_seed(3)
        lat.scatter_elements(t, 0.5, 0.5, 0.0, 0.0, 0.0, 0.0)
        assert capsys.readouterr().err == ""
        moved = np.any(lat.get_elements_offsets() != [0, 0, 0, 1, 0, 0, 0], axis=1)
        assert moved.sum() == count
        lat.align_elements(t)
        assert capsys.readouterr().err == ""
        assert not np.any(lat.get_elements_offsets() != [0, 0, 0, 1, 0, 0, 0])

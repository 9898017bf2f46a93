"""Particle records and the particle selector at the Python boundary."""
import math

import numpy as np
import pytest

import Vireloc as V

MASSES = [V.cvar.electronmass, V.cvar.muonmass, V.cvar.protonmass]


def particle(mass, xp, yp, Pc):
    p = V.Particle(0.0, xp, 0.0, yp, 0.0, Pc)
    p.mass = mass
    return p


@pytest.mark.parametrize("mass", MASSES)
@pytest.mark.parametrize("xp, yp, Pc", [(0, 0, 1.0), (12, -30, 250.0), (-500, 800, 1e5), (1, 1, 1e-3)])
def test_kinematics_obey_the_mass_shell(mass, xp, yp, Pc):
    p = particle(mass, xp, yp, Pc)
    E, P = p.get_total_energy(), p.get_Pc()
    assert E**2 - P**2 == pytest.approx(mass**2, rel=1e-9, abs=1e-14 * E**2)
    g, b = p.get_gamma(), p.get_beta()
    assert g**2 - (b * g) ** 2 == pytest.approx(1.0, rel=1e-9, abs=1e-14 * g**2)
    assert b == pytest.approx(P / E, rel=1e-14)
    assert p.get_kinetic_energy() == pytest.approx(E - mass, rel=1e-12, abs=1e-15)

    mom = p.get_Px_Py_Pz()
    assert mom.shape == (3, 1)
    np.testing.assert_allclose(np.linalg.norm(mom), P, rtol=1e-14)
    np.testing.assert_allclose(mom[:2, 0] / mom[2, 0] * 1000, [xp, yp], rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(p.get_Vx_Vy_Vz()[:, 0], mom[:, 0] / E, rtol=1e-13)
    four = p.get_four_momentum()[:, 0]
    assert four.shape == (4,)
    assert four[0] ** 2 - four[1:] @ four[1:] == pytest.approx(mass**2, rel=1e-8, abs=1e-13 * E**2)
    u = p.get_four_velocity()[:, 0]
    assert u[0] ** 2 - u[1:] @ u[1:] == pytest.approx(1.0, rel=1e-8, abs=1e-13 * u[0] ** 2)
    assert p.get_xp_yp_zp()[2, 0] == 1000.0

    # The same particle described in the time-based record.
    q = V.ParticleT(0.0, xp, 0.0, yp, 0.0, Pc)
    q.mass = mass
    np.testing.assert_allclose(q.get_Px_Py_Pz(), mom, rtol=1e-13)
    assert q.get_total_energy() == pytest.approx(E, rel=1e-14)
    assert q.get_gamma() == pytest.approx(g, rel=1e-12)
    np.testing.assert_allclose(q.get_xp_yp_zp()[:2, 0], [xp, yp], rtol=1e-12, atol=1e-12)


def test_reference_relative_quantities():
    p = particle(V.cvar.protonmass, 0, 0, 1100.0)
    assert p.get_delta(1000.0) == pytest.approx(0.1)
    assert p.get_delta_plus_1(1000.0) == pytest.approx(1.1)
    m = V.cvar.protonmass
    assert p.get_pt(1000.0) == pytest.approx((math.hypot(m, 1100) - math.hypot(m, 1000)) * 1000 / 1000)
    np.testing.assert_allclose(p.get_px_py_pz(1000.0)[:, 0], [0, 0, 1100.0])


def test_defaults_and_good_particle_rule():
    p = V.Particle()
    assert math.isnan(p.S_lost) and p.lifetime == math.inf
    assert math.isnan(p.anomalous_magnetic_moment)
    assert (p.Sx, p.Sy, p.Sz) == (0, 0, 0)
    assert p.get_id() == 0 and p.get_pdg_id() == 0
    assert p.is_valid()
    sel = V.ParticleSelector()
    assert sel(p)
    p.lost_at(math.nan)
    assert p.is_valid()
    p.lost_at(1.5)
    assert not p.is_valid() and not sel(p) and p.S_lost == 1.5
    for lifetime in (0.0, -1.0, math.nan):
        q = V.Particle(0, 0, 0, 0, 0, 1)
        q.lifetime = lifetime
        assert not q.is_valid()

    t = V.ParticleT()
    assert t.t0 == -math.inf and t.t1 == math.inf and math.isnan(t.t_lost)
    assert sel(t)
    t.lost_at(3.0)
    assert not sel(t) and t.t_lost == 3.0


def test_ids_are_independent_32_bit_values():
    p = V.Particle()
    p.set_pdg_id(-2212)
    p.set_id(2**31 - 1)
    assert p.get_pdg_id() == -2212 and p.get_id() == 2**31 - 1
    with pytest.raises(OverflowError):
        p.set_id(2**31)
    assert not hasattr(p, "id")  # reached through get_id / set_id only


def test_time_based_constructor_lays_the_momentum_along_the_slopes():
    q = V.ParticleT(1, 0, 2, 0, 3, 7.0)
    assert (q.X, q.Y, q.Z) == (1, 2, 3)
    assert (q.Px, q.Py, q.Pz) == (0, 0, 7.0)
    r = V.ParticleT(0, 3, 0, 4, 0, -10.0)
    assert r.Px < 0 and r.Py < 0 and r.Pz < 0
    assert r.get_Pc() == pytest.approx(10.0)
    assert V.ParticleT().get_total_energy() == 0.0


def test_massless_particle():
    p = particle(0.0, 0, 0, 5.0)
    assert p.get_beta() == 1.0
    assert p.get_gamma() == math.inf

"""Collective effects in a Volume: effects of placed elements act in the
element's frame on the particles inside it, created particles join their
bunch in the Volume frame, and a Volume that carries synchrotron radiation
polarises spins at the Sokolov-Ternov rate."""
import math

import numpy as np
import pytest

import Vireloc as V

ME = 0.51099895
C = 299792458.0
P_INF = 8.0 / (5.0 * math.sqrt(3.0))


def bunch_t(rows, Q=-1.0):
    """Bunch6dT of electrons (or Q) from rows X Px Y Py Z Pz, all emitted at t = 0."""
    rows = np.atleast_2d(np.asarray(rows, dtype=float))
    M = np.zeros((len(rows), 10))
    M[:, :6] = rows
    M[:, 6], M[:, 7], M[:, 8] = ME, Q, 1.0
    return V.Bunch6dT(M)


class Push(V.UserEffect):
    """A constant force (MeV/m, in the frame of the particles it is given);
    on its first call it creates one particle at `create` (local X Y), moving
    like the first particle it sees."""

    def __init__(self, F, create=None):
        super().__init__()
        self.F = np.asarray(F, dtype=float)
        self.create = create
        self.frames = []

    def compute_force(self, bunch, *args):
        X = bunch.get_phase_space("%X %Y %Z %Px %Py %Pz")
        self.frames.append(X)
        made = V.Bunch6dT()
        if self.create is not None and len(X):
            row = np.zeros((1, 10))
            row[0, :6] = [self.create[0], 0.0, self.create[1], 0.0, X[0, 2], X[0, 5]]
            row[0, 6:9] = ME, -1.0, 1.0
            made = V.Bunch6dT(row)
            self.create = None
        return (np.tile(self.F, (bunch.size(), 1)), made)


def volume_with(effect, roll, x=0.0):
    d = V.Drift(1.0)
    d.add_collective_effect(effect)
    v = V.Volume()
    v.add(d, x, 0.0, 0.0, roll, 0.0, 0.0)
    v.cfx_dt_mm = 10.0
    v.dt_mm = 10.0
    return v


def test_a_constant_force_on_a_rotated_element_gives_the_rotated_kick():
    roll, F, P = 0.3, 1.0, 1000.0
    effect = Push((F, 0.0, 0.0))  # along the element's x
    v = volume_with(effect, roll)
    B = bunch_t([[0.0, 0.0, 0.0, 0.0, 0.0, P], [1.0, 0.0, -2.0, 0.0, 0.0, P]])
    out = v.track(B)
    dP = out.get_phase_space("%Px %Py %Pz")
    t = out.get_t()
    # The kicks add up to F over each particle's time inside the metre
    # (the push's tilt lengthens it by 1.6e-7), however they fall.
    assert t > 1000.0
    kicked = F * (1000.0 / (P / math.hypot(P, 0.51099895))) / 1000.0
    np.testing.assert_allclose(dP[:, 0], kicked * math.cos(roll), rtol=1e-6)
    np.testing.assert_allclose(dP[:, 1], kicked * math.sin(roll), rtol=1e-6)
    np.testing.assert_allclose(dP[:, 2], P, rtol=1e-12)
    assert abs(kicked - F) < 0.01  # about one metre of flight
    # The effect saw the particles in the element's frame: (1, -2) turned by -roll.
    seen = effect.frames[0]
    c, s = math.cos(roll), math.sin(roll)
    np.testing.assert_allclose(seen[1, :2], [c * 1.0 - s * 2.0, -s * 1.0 - c * 2.0], atol=1e-12)


def test_created_particles_join_their_bunch_in_the_volume_frame():
    roll, x0 = 0.3, 0.01
    v = volume_with(Push((0.0, 0.0, 0.0), create=(5.0, 0.0)), roll, x0)
    out = v.track(bunch_t([[10.0, 0.0, 0.0, 0.0, 0.0, 100.0]]))
    assert out.size() == 2
    X = out.get_phase_space("%X %Y %Px %Py %Pz")
    # Local (5, 0) mm of the element placed at x = 10 mm and rolled by 0.3:
    # in the Volume frame, moving along Z like its parent.
    np.testing.assert_allclose(X[1, :2], [10.0 + 5.0 * math.cos(roll), 5.0 * math.sin(roll)], atol=1e-9)
    np.testing.assert_allclose(X[1, 2:], [0.0, 0.0, 100.0], atol=1e-9)


def test_an_effect_outside_the_beam_path_leaves_it_alone():
    effect = Push((1.0, 1.0, 1.0))
    d = V.Drift(1.0)
    d.add_collective_effect(effect)
    v = V.Volume()
    v.add(V.Drift(1.0), 0.0, 0.0, 0.0)
    v.add(d, 0.0, 0.0, 2.0)  # beyond the exit plane: the beam never reaches it
    v.set_s1(1.0)
    v.cfx_dt_mm = 10.0
    out = v.track(bunch_t([[0.0, 0.0, 0.0, 0.0, 0.0, 100.0]]))
    np.testing.assert_array_equal(out.get_phase_space("%Px %Py %Pz"), [[0.0, 0.0, 100.0]])
    assert all(len(f) == 0 for f in effect.frames)


@pytest.mark.parametrize("Q", [-1.0, 1.0])
def test_spins_relax_along_sign_Q_B_at_the_sokolov_ternov_time(Q):
    hbar, e, m, eps0 = 1.054571817e-34, 1.602176634e-19, 9.1093837015e-31, 8.8541878128e-12
    P, B = 3000.0, 1.0
    gamma = math.hypot(P, ME) / ME
    rho = P * 1e6 / (C * B)
    tau = 8.0 / (5.0 * math.sqrt(3.0)) * 4 * math.pi * eps0 * m**2 * C**2 * rho**3 / (e**2 * hbar * gamma**5)
    tau_mm = tau * C * 1000.0  # about 400 s

    def run(radiating):
        v = V.Volume()
        v.set_static_Bfield(0.0, B, 0.0)
        v.set_s0(0.0)
        v.set_s1(1.0)
        v.cfx_dt_mm = 10.0
        v.dt_mm = 1.0
        if radiating:
            v.add_collective_effect(V.IncoherentSynchrotronRadiation())
        b = bunch_t([[0.0, 0.0, 0.0, 0.0, 0.0, P]] * 3, Q)
        b.set_polarization(0.00115965218062, 1.0, 1.0, 0.0, 0.0)
        out = v.track(b)
        return out.get_phase_space("%Sy")[:, 0], out.get_t()

    Sy, t = run(True)
    # Equilibrium along sign(Q) B-hat = sign(Q) y; Thomas-BMT precession
    # about B leaves Sy alone, so all of its change is radiative.
    expected = math.copysign(P_INF, Q) * -math.expm1(-t / tau_mm)
    assert 1e-12 < abs(expected) < 1e-10
    np.testing.assert_allclose(Sy, expected, rtol=1e-3)
    Sy0, _ = run(False)
    np.testing.assert_allclose(Sy0, 0.0, atol=1e-30)  # only the rounding of the start spin


def test_radiation_on_a_rotated_element_loses_the_classical_energy_and_emits_along_the_orbit():
    e, eps0 = 1.602176634e-19, 8.8541878128e-12
    P, B, roll, n = 10000.0, 1.0, 0.3, 4
    c = V.ConstantField(1.0)
    c.set_static_Bfield(0.0, B, 0.0)
    c.add_collective_effect(V.IncoherentSynchrotronRadiation(False, True))
    v = V.Volume()
    v.add(c, 0.0, 0.0, 0.0, roll, 0.0, 0.0)
    v.cfx_dt_mm = 10.0
    v.dt_mm = 1.0
    out = v.track(bunch_t([[0.0, 0.0, 0.0, 0.0, 0.0, P]] * n))
    M = out.get_phase_space("%Px %Py %Pz")
    mass = np.array([p.mass for p in out])
    lepton, photon = M[mass > 0], M[mass == 0]
    E0 = math.hypot(P, ME)
    gamma, beta, rho = E0 / ME, P / E0, P * 1e6 / (C * B)
    drag = 2.0 / 3.0 * e**2 / (4 * math.pi * eps0) / 1.602176634e-13 * gamma**4 * beta**3 / rho**2  # MeV/m
    # The kicks add up to the drag over the time inside the metre (the arc
    # is 1.5e-4 longer than the metre along z).
    loss = drag * beta * (1000.0 / beta) / 1000.0
    assert 0.1 < loss < 0.2
    E = np.hypot(np.linalg.norm(lepton, axis=1), ME)
    np.testing.assert_allclose(E0 - E, loss, rtol=1e-3)
    # One photon per kick and particle that spent time inside since the last
    # kick (100 kicks over the metre, one more for the last 0.15 mm/c), in the
    # Volume frame: the orbit bends in the rolled plane, and so do the photons.
    assert len(photon) % n == 0 and len(photon) // n in (100, 101)
    bent = photon[n:]
    np.testing.assert_allclose(bent[:, 1] / bent[:, 0], math.tan(roll), rtol=1e-6)
    np.testing.assert_allclose(lepton[:, 1] / lepton[:, 0], math.tan(roll), rtol=1e-6)


def test_photons_of_nothing_are_not_tracked(capsys):
    # Radiation carried by the Volume itself, on a beam in a field-free region.
    v = V.Volume()
    v.add(V.Drift(1.0), 0.0, 0.0, 0.0)
    v.add_collective_effect(V.IncoherentSynchrotronRadiation(False, True))
    v.cfx_dt_mm = 10.0
    out = v.track(bunch_t([[0.0, 0.0, 0.0, 0.0, 0.0, 100.0]]))
    assert out.size() == 1 and v.get_lost_particles().shape[0] == 0
    np.testing.assert_array_equal(out.get_phase_space("%Pz"), [[100.0]])
    assert "error" not in capsys.readouterr().err


class Spawn(V.UserEffect):
    """No force; on its first call with particles it creates one electron
    with the Volume-frame coordinates `row` (X Px Y Py Z Pz) and notes the
    time of that call."""

    def __init__(self, row):
        super().__init__()
        self.row = row
        self.t = None

    def compute_force(self, bunch, *args):
        made = V.Bunch6dT()
        if self.row is not None and bunch.size():
            M = np.zeros((1, 10))
            M[0, :6] = self.row
            M[0, 6:9] = ME, -1.0, 1.0
            made = V.Bunch6dT(M)
            self.row, self.t = None, bunch.get_t()
        return (np.zeros((bunch.size(), 3)), made)


@pytest.mark.parametrize("algorithm", ["rk2", "leapfrog"])
@pytest.mark.parametrize("plane, row", [
    ("s0", [1.0, 10.0, -2.0, 0.0, -5.0, -100.0]),     # behind s0, going away from it
    ("s1", [1.0, 10.0, -2.0, 0.0, 1005.0, 100.0]),    # beyond s1, going away from it
])
def test_a_particle_made_beyond_a_plane_is_recorded_there_where_it_was_made(plane, row, algorithm):
    effect = Spawn(row)
    v = V.Volume()
    v.add(V.Drift(1.0), 0.0, 0.0, 0.0)
    # A screen the made particle crosses in the same step as it is recorded
    # on the plane.
    screen = V.Screen()
    screen.set_t0(0.0)
    v.add_ref(screen, 0.0, 0.0, -0.009 if plane == "s0" else 1.009)
    v.set_s0(0.0)
    v.set_s1(1.0)
    v.add_collective_effect(effect)
    v.odeint_algorithm = algorithm
    v.cfx_dt_mm = 10.0
    v.dt_mm = 10.0 if algorithm == "rk2" else 1.0
    v.track(bunch_t([[0.0, 0.0, 0.0, 0.0, 500.0, 100.0]]))
    hits = (v.get_bunch_at_s0() if plane == "s0" else v.get_bunch_at_s1()).get_phase_space("%x %y %t %Pc")
    # Recorded at the state it was made in, not where the next step took it
    # (X moves by about 1 mm in a step of 10 mm/c); on s1 after the bunch's
    # own particle, which goes through the Volume.
    assert effect.t is not None and len(hits) == (1 if plane == "s0" else 2)
    np.testing.assert_array_equal(hits[-1], [1.0, -2.0, effect.t, math.hypot(10.0, 100.0)])
    # On the screen 4 mm farther on, 4 mm/c later (to the 1e-6 of a step):
    # 0.4 mm farther out in X.
    on_screen = v.get_bunch_at_screens()[0].get_phase_space("%x %y %t")
    beta_z = 100.0 / math.sqrt(100.0**2 + 10.0**2 + ME**2)
    np.testing.assert_allclose(on_screen[-1], [1.0 + 0.4, -2.0, effect.t + 4.0 / beta_z], rtol=0, atol=1e-6)

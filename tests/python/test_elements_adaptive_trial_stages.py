"""The adaptive integrators of the s-based push keep every particle whose
path stays inside the element, whatever the step count: a trial stage of a
step that leaves the aperture or turns back shortens the step, it does not
lose the particle. References: SciPy's DOP853 through the element's own
get_field (Lorentz force along z), with events for the aperture and Pz = 0."""
import numpy as np
import pytest
from scipy.integrate import solve_ivp

import Vireloc as V

ME = V.cvar.electronmass
C = 0.299792458  # MeV/c per T mm
P0 = 1.0  # MeV/c
SCHEMES = ["rk2", "rk4", "rkf45", "rkck", "rk8pd", "msadams"]
# Paths starting parallel at these offsets reach 5.9, 11.8, 23.7 and 47.9 mm.
X0 = (1.0, 2.0, 4.0, 8.0)


def coil():
    return V.Coil(0.6, 0.2, 0.05)


_references = {}


def reference(x0, aperture_mm=np.inf):
    """DOP853 from z = 0 to 600 mm: (x, xp, y, yp) at the end, or the z where
    the path first reaches the aperture or Pz = 0 (then None for the end)."""
    key = (x0, aperture_mm)
    if key in _references:
        return _references[key]
    c = coil()

    def rhs(z, u):
        x, y, px, py, pz = u
        _, B = c.get_field(x, y, z, 0.0)
        Bx, By, Bz = np.ravel(B)
        xp, yp = px / pz, py / pz
        return [xp, yp, -C * (yp * Bz - By), -C * (Bx - xp * Bz), -C * (xp * By - yp * Bx)]

    def leaves(z, u):
        return np.hypot(u[0], u[1]) - aperture_mm

    def turns(z, u):
        return u[4] - 1e-3 * P0

    leaves.terminal = turns.terminal = True
    s = solve_ivp(rhs, (0.0, 600.0), [x0, 0.0, 0.0, 0.0, P0], method="DOP853", rtol=1e-12, atol=1e-12,
                  events=[leaves, turns])
    if s.status == 1:
        ev = [e for e in s.t_events if len(e)]
        out = (None, 1e-3 * ev[0][0])
    else:
        x, y, px, py, pz = s.y[:, -1]
        out = (np.array([x, 1000 * px / pz, y, 1000 * py / pz]), None)
    _references[key] = out
    return out


def track(scheme, nsteps, rows, aperture=None):
    c = coil()
    assert c.set_odeint_algorithm(scheme)
    c.set_nsteps(nsteps)
    if aperture is not None:
        c.set_aperture(aperture, aperture, "circular")
    b = V.Bunch6d(ME, 1.0, -1.0, np.array(rows, float))
    return list(c.track(b))


@pytest.mark.parametrize("aperture", [0.0959, None])
@pytest.mark.parametrize("nsteps", [1, 10, 100])
@pytest.mark.parametrize("scheme", SCHEMES)
def test_a_path_inside_is_kept_and_follows_the_reference(scheme, nsteps, aperture):
    out = track(scheme, nsteps, [[x, 0, 0, 0, 0, P0] for x in X0], aperture)
    for x0, p in zip(X0, out):
        assert np.isnan(p.S_lost), f"{scheme} at {nsteps} steps lost x0 = {x0} mm at S = {p.S_lost} m"
        ref, _ = reference(x0)
        got = np.array([p.x, p.xp, p.y, p.yp])
        # At the default tolerances the Runge-Kutta schemes are within 2e-4 of
        # the path's size (rk2 at one step); msadams is within 0.1 (0.37 mrad
        # of 20 at x0 = 1 mm), its own accuracy at these tolerances.
        tol = 0.15 if scheme == "msadams" else 2e-3
        np.testing.assert_allclose(got, ref, rtol=0, atol=tol * (1 + np.abs(ref).max()))


@pytest.mark.parametrize("nsteps", [1, 10])
@pytest.mark.parametrize("scheme", SCHEMES)
def test_a_path_that_leaves_is_lost_where_it_leaves(scheme, nsteps):
    # x0 = 8 mm reaches 30 mm (the aperture) at the coil; x0 = 47 mm turns
    # back (Pz = 0) near the loop without reaching a 60 mm aperture.
    for x0, aperture in [(8.0, 0.03), (47.0, 0.06)]:
        _, s_ref = reference(x0, 1000 * aperture)
        assert s_ref is not None
        (p,) = track(scheme, nsteps, [[x0, 0, 0, 0, 0, P0]], aperture)
        # Lost at the end of the last accepted step before the exit: measured
        # within 2e-5 m of the reference (msadams 1.1e-3 m), where the old
        # drivers lost them at the first trial stage (S = 0) or a step's start.
        assert p.S_lost == pytest.approx(s_ref, abs=2e-3 if scheme == "msadams" else 1e-4), (scheme, nsteps, x0)


def test_a_path_creeping_along_the_wall_is_lost_not_an_integration_failure():
    # A proton of a line's beam whose path meets the 1.6 mm wall of a
    # sextupole so closely that the shortened steps spend the step budget
    # there: lost where it got to, and the tracking goes on.
    e = V.Sextupole(0.2, 1000.0, -60.0)
    e.set_aperture(0.0016, 0.0016, "circular")
    row = [-1.536989380993099, -0.3073918773732358, -0.3137843470980855, 0.20045580294801507, 2945.7355337186177,
           998.9032420134838]
    (p,) = e.track(V.Bunch6d(V.cvar.protonmass, 1.0, 1.0, np.array([row])))
    assert 0.0 < p.S_lost <= 0.2

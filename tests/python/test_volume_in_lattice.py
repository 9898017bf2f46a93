"""A Volume as an element of a Lattice: the beam and the transport table go
on from the S the beam came with, forwards and backwards."""
import numpy as np
import pytest

import Vireloc as V

ME = 0.51099895


def s_bunch(S, n=20, P=50.0, centre=(0.0, 0.0)):
    rng = np.random.default_rng(7)
    M = np.zeros((n, 9))
    M[:, :4] = rng.normal(0, 1, (n, 4))
    M[:, :2] += centre
    M[:, 5], M[:, 6], M[:, 7], M[:, 8] = P, ME, -1.0, 1.0
    return V.Bunch6d(M, S)


@pytest.mark.parametrize("S_start", [0.0, 2.0, -1.5])
def test_s_continues_through_a_volume_as_through_a_drift(S_start):
    def line(with_volume):
        L = V.Lattice()
        L.append(V.Drift(0.3))
        if with_volume:
            v = V.Volume()
            v.add(V.Drift(0.5), 0, 0, 0)
            v.odeint_algorithm = "rk4"
            v.dt_mm = 1.0
            v.verbosity = 0
            v.set_tt_nsteps(4)  # three snapshots inside
            L.append_ref(v)
        else:
            for _ in range(4):
                L.append(V.Drift(0.125))
        L.append(V.Drift(0.2))
        return L

    B = s_bunch(S_start, centre=(0.4, -0.6))  # a beam that crosses the axis inside the Volume
    reference, lattice = line(False), line(True)
    expected = reference.track(B)
    out = lattice.track(B)
    assert out.S == pytest.approx(S_start + 1.0)
    S_ref = reference.get_transport_table("%S")[:, 0]
    S_vol = lattice.get_transport_table("%S")[:, 0]
    np.testing.assert_allclose(S_vol, S_ref, atol=1e-12)
    # The rows inside the Volume are in the line's frame, as those around it.
    rows = "%mean_x %mean_xp %mean_y %sigma_x %sigma_px %emitt_x %mean_t"
    np.testing.assert_allclose(lattice.get_transport_table(rows), reference.get_transport_table(rows), atol=1e-6)
    fmt = "%x %xp %y %yp %t %Pc"
    np.testing.assert_allclose(out.get_phase_space(fmt), expected.get_phase_space(fmt), atol=1e-6)
    back = lattice.btrack(out)
    assert back.S == pytest.approx(S_start)
    np.testing.assert_allclose(back.get_phase_space(fmt), B.get_phase_space(fmt), atol=1e-6)

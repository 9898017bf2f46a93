"""Broadband dielectric structures: time slices of field maps from NumPy,
checked against SciPy's regular-grid interpolation in space and linear
interpolation in time."""
import numpy as np
import pytest
from scipy.interpolate import RegularGridInterpolator

import Vireloc as V


def test_structure_interpolates_like_scipy_and_scales_with_power(capsys):
    n = (6, 5, 7)
    s = V.BroadbandDielectricStructure(-0.003, -0.002, 0.001, 0.001, 0.002, 0.012, 0.0, 60.0, 3, 2.0, 8.0)
    rng = np.random.default_rng(1)
    maps = [[rng.normal(size=n) for _ in range(6)] for _ in range(3)]
    for k in range(3):
        s.set_field_n(k, *maps[k])
    axes = (-3 + np.arange(n[0]), -2 + np.arange(n[1]), 2.0 * np.arange(n[2]))
    times = [0.0, 30.0, 60.0]
    for x, y, z, t in [(-1.2, 0.3, 4.1, 12.0), (1.9, 1.7, 11.5, 45.0), (0.0, 0.0, 0.0, 60.0)]:
        lo = min(int(t // 30), 1)
        tau = (t - times[lo]) / 30.0
        got = np.concatenate([np.ravel(f) for f in s.get_field(x, y, z, t)])
        want = [(1 - tau) * RegularGridInterpolator(axes, maps[lo][c])((x, y, z))
                + tau * RegularGridInterpolator(axes, maps[lo + 1][c])((x, y, z)) for c in range(6)]
        np.testing.assert_allclose(got, 2.0 * np.array(want), rtol=1e-12, atol=1e-12)  # sqrt(8 / 2)
    assert np.isnan(np.ravel(s.get_field(0, 0, 1, 61.0)[0])).all()
    assert not np.ravel(s.get_field(5, 0, 1, 10.0)[1]).any()
    # Refusals: slice beyond the list, maps of different shapes.
    s.set_field_n(3, *maps[0])
    s.set_field_n(0, *(maps[0][:5] + [np.zeros((2, 2, 2))]))
    err = capsys.readouterr().err
    assert "first you need to call the method 'resize(N)', where 'N' is the\n       total number of time slices needed\n" in err
    assert "one shape" in err
    with pytest.raises((TypeError, OverflowError), match="size_t"):
        s.set_field_n(-1, *maps[0])
    assert s.get_hz() == pytest.approx(0.002)
    assert s.get_dt() == 30.0

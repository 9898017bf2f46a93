"""A uniform plasma's column as its help describes it: the fill covers the
elliptic cross-section that is_point_inside_area tests; the corners of the
mesh's box outside the ellipse read as empty."""
import numpy as np
import pytest

import Vireloc as V


@pytest.mark.parametrize("made", ["constructor", "set_plasma_mesh"])
def test_the_uniform_fill_and_the_help_agree(made):
    doc = " ".join(V.Plasma.__doc__.split())
    assert "A uniform fluid (the constructor, the uniform form of set_plasma_mesh) fills the ellipse" in doc
    rx, ry, n = 0.01, 0.005, 1e16  # m, m, per m^3
    p = V.Plasma(1.0, rx, ry, n, 0.0)
    if made == "set_plasma_mesh":
        p.set_plasma_mesh(9, 9, 5, n, 0.0, 0.0, 0.0)
    # Corners of the box (mm), outside the ellipse, and points inside it.
    for fx, fy in ((0.9, 0.9), (-0.95, 0.8), (0.0, 0.0), (0.5, -0.5)):
        x, y = 1e3 * fx * rx, 1e3 * fy * ry
        inside = fx * fx + fy * fy < 1.0
        assert p.is_point_inside_area(x, y) == inside
        assert p.get_density(x, y, 500.0) == (pytest.approx(n, rel=1e-12) if inside else 0.0)
    # the nodes keep the density given; the lookups and the charge follow the ellipse
    assert np.all(p.get_density_mesh() == pytest.approx(n, rel=1e-12))

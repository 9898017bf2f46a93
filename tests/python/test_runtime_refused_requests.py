"""Requests that used to be taken in a misleading way are refused, naming
what is wrong: a misspelt identifier of a transport-table query, a negative
aperture, a distribution name the generator does not know."""
import contextlib
import io

import numpy as np
import pytest

import Vireloc as V
from test_bunch_generator import generator  # a valid Gaussian description

MP = 938.2720813


def tracked_lattice():
    lat = V.Lattice()
    lat.append(V.Drift(1.0))
    X = np.zeros((3, 6))
    X[:, 0] = [1.0, 2.0, 3.0]
    X[:, 5] = 1000.0
    lat.track(V.Bunch6d(MP, 1.0, 1.0, X))
    return lat


@pytest.mark.parametrize("query, bad", [
    ("%S %sigmax %sigma_x", "sigmax"),
    ("%S %mean_x %emit_x", "emit_x"),
    ("%foo", "foo"),
])
def test_transport_table_query_with_an_unknown_identifier_raises(query, bad):
    lat = tracked_lattice()
    with pytest.raises(ValueError, match="unknown identifier '%" + bad + "'"):
        lat.get_transport_table(query)
    assert lat.get_transport_table("%S %sigma_x %mean_x").shape == (2, 3)


def test_time_based_transport_table_query_with_an_unknown_identifier_raises():
    vol = V.Volume()
    with pytest.raises(ValueError, match="unknown identifier '%mean_Q'"):
        vol.get_transport_table("%mean_Z %mean_Q")


@pytest.mark.parametrize("args", [(-0.005,), (0.005, -0.002), (-0.001, -1.0, "rectangular")])
def test_negative_aperture_is_refused(args):
    q = V.Drift(1.0)
    q.set_aperture(0.01, 0.02, "rectangular")
    with pytest.raises(RuntimeError, match="half axes of at least 0 m"):
        q.set_aperture(*args)
    assert (q.get_aperture_x(), q.get_aperture_y(), q.get_aperture_shape()) == (0.01, 0.02, "rectangular")


@pytest.mark.parametrize("setter", ["set_aperture_x", "set_aperture_y"])
def test_negative_half_axis_is_refused(setter):
    q = V.Drift(1.0)
    q.set_aperture(0.01)
    with pytest.raises(RuntimeError, match="half axes of at least 0 m"):
        getattr(q, setter)(-0.001)
    assert (q.get_aperture_x(), q.get_aperture_y()) == (0.01, 0.01)


@pytest.mark.parametrize("member", ["dist_x", "dist_y", "dist_z", "dist_px", "dist_py", "dist_pz"])
def test_unknown_distribution_name_is_refused_naming_it(member, capfd):
    capfd.readouterr()
    with pytest.raises(ValueError, match=r"given distribution 'gausian' \(%s\) is not known" % member):
        V.make_bunch(generator(**{member: "gausian"}), 100)
    err = capfd.readouterr().err
    assert "given distribution 'gausian' (%s) is not known" % member in err, err


@pytest.mark.parametrize("name", ["", "g", "GA", "Gaussian"])
def test_known_and_empty_names_still_make_a_gaussian(name):
    assert np.asarray(V.make_bunch(generator(dist_x=name), 50)).shape == (50, 10)


def test_tracking_in_progress_ends_its_line():
    lat = V.Lattice()
    for _ in range(3):
        lat.append(V.Drift(0.1))
    lat.set_verbosity(1) if hasattr(lat, "set_verbosity") else setattr(lat, "verbosity", 1)
    X = np.zeros((2, 6))
    X[:, 5] = 1000.0
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        lat.track(V.Bunch6d(MP, 1.0, 1.0, X))
    assert out.getvalue().startswith("info: tracking in progress...\n["), repr(out.getvalue())

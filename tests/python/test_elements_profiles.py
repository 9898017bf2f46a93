"""Elements shaped by an axial profile: the radius-profile aperture and the
adiabatic matching device (tapered solenoid field and tapered pipe)."""
import numpy as np
import pytest

import Vireloc as V


def fields(element, x, y, z):
    E, B = element.get_field(x, y, z, 0.0)
    return np.ravel(E), np.ravel(B)


def is_lost(element, x, y, z):
    E, B = fields(element, x, y, z)
    return bool(np.all(np.isnan(E)) and np.all(np.isnan(B)))


# ---- Aperture_1d ----

def test_profile_window_and_units():
    a = V.Aperture_1d(np.array([0.01, 0.02, 0.015, 0.01]), 0.1)
    assert a.get_nz() == 4.0
    assert a.get_hz() == pytest.approx(0.1)
    assert a.get_length() == pytest.approx(0.3)  # the whole profile
    assert a.get_z0() == 0.0 and a.get_z1() == pytest.approx(0.3)
    b = V.Aperture_1d(np.array([0.01, 0.02, 0.015, 0.01]), 0.1, 0.25)
    assert b.get_length() == pytest.approx(0.25)
    b.set_z0(0.05)  # moves the entrance only
    assert b.get_z1() == pytest.approx(0.25) and b.get_length() == pytest.approx(0.2)
    b.set_length(0.1)
    assert b.get_z1() == pytest.approx(0.15)
    b.set_hz(0.2)
    assert b.get_hz() == pytest.approx(0.2)


def test_particles_on_the_wall_are_outside():
    a = V.Aperture_1d(np.full(5, 0.01), 0.05)
    assert is_lost(a, 10.0, 0.0, 100.0)
    assert not is_lost(a, 9.999, 0.0, 100.0)
    assert not is_lost(a, 6.0, 7.0, 100.0) and is_lost(a, 6.0, 8.0, 100.0)
    E, B = fields(a, 1.0, 1.0, 50.0)
    assert np.all(E == 0) and np.all(B == 0)
    # Outside the element's own length nothing is lost.
    assert not is_lost(a, 50.0, 0.0, -1.0) and not is_lost(a, 50.0, 0.0, 201.0)


def test_radius_is_interpolated_and_zero_beyond_the_profile():
    a = V.Aperture_1d(np.array([0.01, 0.03]), 0.1, 0.2)  # 10 mm -> 30 mm over 100 mm
    assert not is_lost(a, 19.99, 0.0, 50.0) and is_lost(a, 20.0, 0.0, 50.0)
    assert not is_lost(a, 29.99, 0.0, 100.0)
    assert is_lost(a, 0.0, 1e-9, 100.5)  # past the last sample the radius is 0


@pytest.mark.parametrize("radius,hz", [(np.array([0.01]), 0.1), (np.array([0.01, 0.02]), 0.0), (np.array([0.01, 0.02]), -1.0)])
def test_bad_profiles_are_refused(radius, hz):
    with pytest.raises(Exception, match="Aperture_1d"):
        V.Aperture_1d(radius, hz)


def test_bad_spacing_changes_nothing(capsys):
    a = V.Aperture_1d(np.full(3, 0.01), 0.1)
    a.set_hz(0.0)
    assert "spacing" in capsys.readouterr().err
    assert a.get_hz() == pytest.approx(0.1)


# ---- AdiabaticMatchingDevice ----

L, B0, MU = 0.5, 6.0, 20.0  # m, T, 1/m


@pytest.fixture
def amd():
    return V.AdiabaticMatchingDevice(L, B0, MU)


def test_on_axis_field_falls_as_one_over_one_plus_mu_z(amd):
    amd.set_static_Bfield(0.0, 0.0, 0.1)
    assert fields(amd, 0.0, 0.0, 0.0)[1][2] == pytest.approx(B0 + 0.1, rel=1e-15)
    assert fields(amd, 0.0, 0.0, 1000 * L)[1][2] == pytest.approx(B0 / (1 + MU * L) + 0.1, rel=1e-14)
    assert fields(amd, 0.0, 0.0, 200.0)[1][2] == pytest.approx(B0 / (1 + MU * 0.2) + 0.1, rel=1e-14)
    assert np.all(fields(amd, 1.0, 0.0, -1e-9)[1] == 0)
    assert np.all(fields(amd, 1.0, 0.0, 1000 * L + 1e-9)[1] == 0)


def test_paraxial_field_is_divergence_and_curl_free(amd):
    # r alpha is about 0.2: the residual of the series is of order (alpha r)^8.
    p, d = np.array([3.0, 4.0, 50.0]), 1e-3
    J = np.empty((3, 3))
    for j in range(3):
        e = np.zeros(3)
        e[j] = d
        J[:, j] = (fields(amd, *(p + e))[1] - fields(amd, *(p - e))[1]) / (2 * d)
    scale = np.abs(J).max()
    assert abs(np.trace(J)) < 1e-6 * scale
    curl = np.array([J[2, 1] - J[1, 2], J[0, 2] - J[2, 0], J[1, 0] - J[0, 1]])
    assert np.abs(curl).max() < 1e-4 * scale


def test_tapered_pipe_keeps_particles_on_its_wall(amd):
    amd.set_entrance_aperture(0.02)
    amd.set_exit_aperture(0.06)
    assert amd.get_entrance_aperture() == pytest.approx(0.02) and amd.get_exit_aperture() == pytest.approx(0.06)
    # radius at z = 250 mm: 40 mm
    assert not is_lost(amd, 24.0, 32.0, 250.0)  # exactly on the wall
    assert is_lost(amd, 24.0, 32.001, 250.0)
    amd.set_exit_aperture(-1.0)  # either one negative: no taper
    assert not is_lost(amd, 500.0, 0.0, 250.0)


def test_zero_field_gives_the_static_fields(amd):
    amd.set_B0(0.0)
    amd.set_static_Efield(1.0, 2.0, 3.0)
    amd.set_static_Bfield(0.1, 0.2, 0.3)
    E, B = fields(amd, 5.0, 5.0, 10.0)
    assert np.allclose(E, [1, 2, 3]) and np.allclose(B, [0.1, 0.2, 0.3])
    assert amd.get_mu() == MU and amd.get_B0() == 0.0
    amd.set_mu(3.0)
    assert amd.get_mu() == 3.0


def proton_bunch(rows):
    return V.Bunch6d(V.cvar.protonmass, 1.0, 1.0, np.array(rows, float))


def test_tracking_loses_particles_where_they_meet_the_profile():
    # A pipe narrowing from 20 mm to 5 mm over 1 m, one step per 0.1 m interval.
    a = V.Aperture_1d(np.linspace(0.02, 0.005, 11), 0.1)
    a.set_odeint_algorithm("leapfrog")
    out = a.track(proton_bunch([[0.0, 0.0, 0.0, 0.0, 0.0, 500.0], [12.0, 0.0, 0.0, 0.0, 0.0, 500.0]]))
    assert out[0].is_valid()
    assert not out[1].is_valid()
    # 12 mm is the wall at 0.533 m: lost at the first step boundary beyond.
    assert out[1].S_lost == pytest.approx(0.6)


def test_tapered_device_focuses_and_keeps_its_beam():
    amd = V.AdiabaticMatchingDevice(0.3, 5.0, 10.0)
    amd.set_entrance_aperture(0.02)
    amd.set_exit_aperture(0.02)
    amd.set_nsteps(60)
    out = amd.track(proton_bunch([[0.0, 30.0, 0.0, 0.0, 0.0, 200.0], [25.0, 0.0, 0.0, 0.0, 0.0, 200.0]]))
    assert out[0].is_valid()  # a diverging particle is turned by the field
    assert out[0].yp != 0.0
    assert not out[1].is_valid()  # starts outside the pipe

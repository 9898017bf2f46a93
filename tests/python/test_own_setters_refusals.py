"""The setters a class defines itself refuse numbers that are not finite as
the inherited ones do: an error line naming the call, and every getter reads
what it read before. Where a non-finite number has a meaning of its own (an
unset P/q, a direction's sign, an infinite time window, a stable particle)
it stays accepted and help() says so. Field tables holding numbers that are
not finite are refused when the map is made, bunch files with rows no bunch
could hold are refused when loaded, and an aperture shape that is refused
changes nothing."""
import math
import struct

import numpy as np
import pytest

import Vireloc as V

nan, inf = math.nan, math.inf
P = V.cvar.protonmass


def bunch(n=3):
    X = np.array([[0.1 * k, 0.2, -0.1, 0.1, 0.01 * k, 1000.0 + k] for k in range(n)])
    return V.Bunch6d(P, 1.0, 1.0, X)


def bunch_t(n=3):
    return V.Bunch6dT(bunch(n))


def beam_loading():
    return V.BeamLoading(10, 3e9, 2 * math.pi / 3, np.full(10, 1e4), np.full(10, 5e3), np.full(10, 0.02))


def dielectric():
    return V.BroadbandDielectricStructure(0.0, 0.0, 1e-3, 1e-3, 1e-3, 0.003, 0.0, 10.0, 4)


def pillbox():
    return V.Pillbox_Cavity(np.array([[1e6]]), 3e9, 0.05, 4)


def lattice_with_rf_and_bpm():
    L = V.Lattice()
    L.append(pillbox())
    L.append(V.Bpm(0.0, 0.001))
    return L


def volume_with_rf():
    v = V.Volume()
    v.add(pillbox(), 0.0, 0.0, 0.0)
    return v


def spins(b):
    return [(p.Sx, p.Sy, p.Sz, p.lifetime, p.anomalous_magnetic_moment) for p in b]


def frames(v):
    return [np.asarray(v.get_s0().get_origin()).tolist(), repr(v.get_s0().rotation), np.asarray(v.get_s1().get_origin()).tolist(),
            repr(v.get_s1().rotation)]


M3 = np.full((4, 4, 4), inf)

# (object, the refused call, what must not change)
ROWS = {
    "AdiabaticMatchingDevice.set_B0": (V.AdiabaticMatchingDevice, lambda o: o.set_B0(nan), lambda o: o.get_B0()),
    "AdiabaticMatchingDevice.set_mu": (V.AdiabaticMatchingDevice, lambda o: o.set_mu(inf), lambda o: o.get_mu()),
    "AdiabaticMatchingDevice.set_entrance_aperture": (V.AdiabaticMatchingDevice, lambda o: o.set_entrance_aperture(nan),
                                                      lambda o: o.get_entrance_aperture()),
    "AdiabaticMatchingDevice.set_exit_aperture": (V.AdiabaticMatchingDevice, lambda o: o.set_exit_aperture(-inf),
                                                  lambda o: o.get_exit_aperture()),
    "Aperture_1d.set_z0": (V.Aperture_1d, lambda o: o.set_z0(nan), lambda o: (o.get_z0(), o.get_length())),
    "Aperture_1d.set_z1": (V.Aperture_1d, lambda o: o.set_z1(inf), lambda o: (o.get_z1(), o.get_length())),
    "BeamLoading.set_z0": (beam_loading, lambda o: o.set_z0(nan), lambda o: (o.get_z0(), o.get_z1())),
    "Bpm.set_resolution": (V.Bpm, lambda o: o.set_resolution(nan), lambda o: o.get_resolution()),
    "Bpm.set_resolution_t": (V.Bpm, lambda o: o.set_resolution_t(inf), lambda o: o.get_resolution_t()),
    "Bpm.set_scaling_factor": (V.Bpm, lambda o: o.set_scaling_factor(2.0, nan), lambda o: repr(o.get_reading())),
    "BroadbandDielectricStructure.set_x0": (dielectric, lambda o: o.set_x0(nan), lambda o: o.get_x0()),
    "BroadbandDielectricStructure.set_y0": (dielectric, lambda o: o.set_y0(inf), lambda o: o.get_y0()),
    "BroadbandDielectricStructure.set_z0": (dielectric, lambda o: o.set_z0(nan), lambda o: o.get_length()),
    "BroadbandDielectricStructure.set_z1": (dielectric, lambda o: o.set_z1(-inf), lambda o: o.get_length()),
    "BroadbandDielectricStructure.set_hx": (dielectric, lambda o: o.set_hx(nan), lambda o: o.get_hx()),
    "BroadbandDielectricStructure.set_hy": (dielectric, lambda o: o.set_hy(inf), lambda o: o.get_hy()),
    "BroadbandDielectricStructure.set_hz": (dielectric, lambda o: o.set_hz(nan), lambda o: o.get_hz()),
    "BroadbandDielectricStructure.set_t0": (dielectric, lambda o: o.set_t0(nan), lambda o: (o.get_t0(), o.get_t1())),
    "BroadbandDielectricStructure.set_dt": (dielectric, lambda o: o.set_dt(inf), lambda o: (o.get_dt(), o.get_t1())),
    "BroadbandDielectricStructure.set_P_map": (dielectric, lambda o: o.set_P_map(nan), lambda o: o.get_P_map()),
    "BroadbandDielectricStructure.set_P_actual": (dielectric, lambda o: o.set_P_actual(inf), lambda o: o.get_P_actual()),
    "BroadbandDielectricStructure.set_field_n": (
        dielectric, lambda o: o.set_field_n(0, *[np.full((4, 4, 4), nan)] * 6),
        lambda o: repr(o.get_field(0.0, 0.0, 1.0, 0.0))),
    "Bunch6d.set_S": (bunch, lambda o: o.set_S(nan), lambda o: o.get_S()),
    "Bunch6d.set_coasting": (bunch, lambda o: o.set_coasting(inf), lambda o: o.coasting()),
    "Bunch6d.set_lifetime": (bunch, lambda o: o.set_lifetime(nan), spins),
    "Bunch6d.set_lifetime(-inf)": (bunch, lambda o: o.set_lifetime(-inf), spins),
    "Bunch6d.set_polarization(a)": (bunch, lambda o: o.set_polarization(inf, 1.0), spins),
    "Bunch6d.set_polarization(direction)": (bunch, lambda o: o.set_polarization(0.001, 1.0, 0.0, nan, 1.0), spins),
    "Bunch6d.set_polarization(S)": (bunch, lambda o: o.set_polarization(0.001, np.array([[nan, 0.0, 1.0]])), spins),
    "Bunch6dT.set_coasting": (bunch_t, lambda o: o.set_coasting(nan), lambda o: o.coasting()),
    "Bunch6dT.set_lifetime": (bunch_t, lambda o: o.set_lifetime(nan), spins),
    "Bunch6dT.set_polarization": (bunch_t, lambda o: o.set_polarization(0.001, 1.0, inf, 0.0, 0.0), spins),
    "LaserBeam.set_M2": (V.LaserBeam, lambda o: o.set_M2(nan), lambda o: o.get_M2()),
    "LaserBeam.set_M2x": (V.LaserBeam, lambda o: o.set_M2x(inf), lambda o: repr(o.get_M2x())),
    "LaserBeam.set_M2y": (V.LaserBeam, lambda o: o.set_M2y(-inf), lambda o: repr(o.get_M2y())),
    "LaserBeam.set_position": (V.LaserBeam, lambda o: o.set_position(nan), lambda o: o.get_position()),
    "LaserBeam.set_direction": (V.LaserBeam, lambda o: o.set_direction(0.0, nan, 1.0), lambda o: list(o.get_direction())),
    "LaserBeam.set_zR": (V.LaserBeam, lambda o: o.set_zR(nan), lambda o: o.get_M2()),
    "Lattice.set_t0": (lattice_with_rf_and_bpm, lambda o: o.set_t0(nan), lambda o: o[0].get_t0()),
    "Lattice.set_bpm_resolution": (lattice_with_rf_and_bpm, lambda o: o.set_bpm_resolution(inf),
                                   lambda o: o.get_bpms()[0].get_resolution() if isinstance(o.get_bpms(), list)
                                   else o.get_bpms().get_resolution()),
    "Pillbox_Cavity.set_z0": (pillbox, lambda o: o.set_z0(nan), lambda o: (o.get_z0(), o.get_length())),
    "Pillbox_Cavity.set_z1": (pillbox, lambda o: o.set_z1(nan), lambda o: (o.get_z1(), o.get_length())),
    "Pillbox_Cavity.set_cell_length": (pillbox, lambda o: o.set_cell_length(inf), lambda o: (o.get_cell_length(), o.get_length())),
    "Pillbox_Cavity.set_coefficients": (pillbox, lambda o: o.set_coefficients(np.array([[nan]])),
                                        lambda o: repr(o.get_field(0.0, 0.0, 10.0, 0.0))),
    "Pillbox_Cavity.set_P_map": (pillbox, lambda o: o.set_P_map(nan), lambda o: o.get_length()),
    "TW_Structure.set_P_actual": (lambda: V.TW_Structure(1e6, 0, 3e9, 2 * math.pi / 3, 4),
                                  lambda o: o.set_P_actual(inf), lambda o: o.get_length()),
    "SW_Structure.set_cell_length": (lambda: V.SW_Structure(1e6, 3e9, 0.05, 4), lambda o: o.set_cell_length(inf),
                                     lambda o: (o.get_cell_length(), o.get_length())),
    "RF_FieldMap_1d.set_smooth": (lambda: V.RF_FieldMap_1d(np.linspace(0.0, 1e6, 16) + 0j, 0.01, 0.15, 3e9, 1),
                                  lambda o: o.set_smooth(nan), lambda o: o.get_Ez().tobytes()),
    "RF_FieldMap.set_smooth": (V.RF_FieldMap, lambda o: o.set_smooth(inf), lambda o: o.get_length()),
    "Static_Magnetic_FieldMap_1d.set_smooth": (lambda: V.Static_Magnetic_FieldMap_1d(np.linspace(0.0, 1.0, 16), 0.01),
                                               lambda o: o.set_smooth(-inf), lambda o: repr(o.get_field(0.0, 0.0, 50.0, 0.0))),
    "RF_FieldMap_2d.set_hr": (V.RF_FieldMap_2d, lambda o: o.set_hr(nan), lambda o: o.get_hr()),
    "Static_Magnetic_FieldMap_2d.set_hr": (V.Static_Magnetic_FieldMap_2d, lambda o: o.set_hr(inf), lambda o: o.get_hr()),
    "Static_Electric_FieldMap.set_Ex_Ey_Ez": (V.Static_Electric_FieldMap, lambda o: o.set_Ex_Ey_Ez(M3, M3, M3),
                                              lambda o: o.get_Phi().tobytes()),
    "Screen.set_time_window": (V.Screen, lambda o: o.set_time_window(nan), lambda o: o.get_time_window()),
    "Screen.set_time_window(-inf)": (V.Screen, lambda o: o.set_time_window(-inf), lambda o: o.get_time_window()),
    "ToroidalHarmonics.set_Mcc": (lambda: V.ToroidalHarmonics(1.0, 0.1), lambda o: o.set_Mcc(np.full((2, 2), nan)),
                                  lambda o: repr(o.get_field(1.0, 0.0, 0.02, 0.0))),
    "Undulator.set_B": (lambda: V.Undulator(0.03, 1.0, 10), lambda o: o.set_B(nan), lambda o: o.get_B()),
    "Volume.set_t0": (volume_with_rf, lambda o: o.set_t0(nan), lambda o: o[0].get_t0()),
    "Volume.set_s0(z)": (V.Volume, lambda o: o.set_s0(nan), frames),
    "Volume.set_s1(x, y, z)": (V.Volume, lambda o: o.set_s1(0.0, inf, 1.0), frames),
    "Volume.set_s0(angles)": (V.Volume, lambda o: o.set_s0(0.0, 0.0, 0.0, nan, 0.0, 0.0), frames),
    "Volume.set_s0(bunch, t)": (V.Volume, lambda o: o.set_s0(bunch_t(), nan), frames),
    "Volume.set_s1_from_s0": (V.Volume, lambda o: o.set_s1_from_s0(bunch(), inf), frames),
}


def error_text(o, call, capsys):
    """What call(o) writes on the error stream (after a run, which starts
    the filter of repeated messages afresh)."""
    V.Lattice().track(V.Bunch6d())
    capsys.readouterr()
    call(o)
    return capsys.readouterr().err


@pytest.mark.parametrize("name", sorted(ROWS))
def test_own_setters_refuse_numbers_that_are_not_finite_and_change_nothing(name, capsys):
    make, call, reading = ROWS[name]
    o = make()
    before = reading(o)
    err = error_text(o, call, capsys)
    assert "error: " in err and "requires" in err and "nothing is changed" in err, err
    assert reading(o) == before or repr(reading(o)) == repr(before)


# A non-finite number with a meaning of its own: accepted, and help() says it.
# (the call, what it reads afterwards, the expected reading, the method whose help tells)
KEPT = [
    (lambda: V.Screen(), lambda o: o.set_time_window(inf), lambda o: o.get_time_window(), inf, V.Screen.set_time_window, "+inf"),
    (lambda: V.RF_FieldMap_1d(np.ones(8) + 0j, 0.01, 0.07, 3e9, 1), lambda o: o.set_direction(nan),
     lambda o: o.get_direction(), -1.0, V.RF_FieldMap_1d.set_direction, "NaN"),
    (lambda: V.RF_FieldMap(), lambda o: o.set_direction(nan), lambda o: o.get_direction(), 0.0,
     V.RF_FieldMap.set_direction, "NaN gives 0"),
    (lambda: V.Quadrupole(0.5, 1000.0, 1.0), lambda o: o.set_P_over_Q(nan), lambda o: o.get_length(), 0.5,
     V.Quadrupole.set_P_over_Q, "NaN leaves P/q unset"),
    (lambda: V.SBend(1.0, 0.1, 1000.0), lambda o: o.set_P_over_Q(nan), lambda o: math.isnan(o.get_P_over_Q()), True,
     V.SBend.set_P_over_Q, "NaN"),
    (lambda: V.LaserBeam(), lambda o: o.set_M2x(nan), lambda o: math.isnan(o.get_M2x()), True, V.LaserBeam.set_M2x, "NaN"),
    (bunch, lambda o: o.set_lifetime(inf), lambda o: [p.lifetime for p in o], [inf] * 3, V.Bunch6d.set_lifetime, "+inf"),
    (bunch, lambda o: o.set_polarization(nan, 0.5), lambda o: all(math.isnan(p.anomalous_magnetic_moment) for p in o), True,
     V.Bunch6d.set_polarization, "NaN"),
]


@pytest.mark.parametrize("make, call, reading, expected, method, word", KEPT)
def test_non_finite_numbers_with_a_meaning_stay_accepted_and_help_says_it(make, call, reading, expected, method, word,
                                                                          capsys):
    o = make()
    assert "error" not in error_text(o, call, capsys)
    assert reading(o) == expected
    assert word in method.__doc__


# ---- field tables ----
def c3(v):
    return np.full((4, 4, 4), v + 0j)


# Tables of NaN alone, or holding an infinity. (A single NaN node marks where
# particles are lost and is kept, except in an aperture's radius profile.)
TABLES = [
    ("Static_Magnetic_FieldMap_1d", lambda v: V.Static_Magnetic_FieldMap_1d(np.full(32, v), 0.01)),
    ("Static_Magnetic_FieldMap_1d_CINT", lambda v: V.Static_Magnetic_FieldMap_1d_CINT(np.full(32, v), 0.01)),
    ("Static_Magnetic_FieldMap_2d", lambda v: V.Static_Magnetic_FieldMap_2d(np.zeros((8, 4)), np.full((8, 4), v), 0.01, 0.01)),
    ("Static_Magnetic_FieldMap", lambda v: V.Static_Magnetic_FieldMap(np.full((4, 4, 4), v))),
    ("Static_Electric_FieldMap", lambda v: V.Static_Electric_FieldMap(np.full((4, 4, 4), v))),
    ("RF_FieldMap_1d", lambda v: V.RF_FieldMap_1d(np.full(32, v + 0j), 0.01, 0.3, 3e9, 1)),
    ("RF_FieldMap_1d_CINT", lambda v: V.RF_FieldMap_1d_CINT(np.full(32, complex(0.0, v)), 0.01, 0.3, 3e9, 1)),
    ("RF_FieldMap_2d", lambda v: V.RF_FieldMap_2d(*[np.full((8, 4), v + 0j)] * 4, 0.01, 0.01, 0.07, 3e9, 1)),
    ("RF_FieldMap", lambda v: V.RF_FieldMap(c3(0), c3(0), c3(v), c3(0), c3(0), c3(0), 0, 0, 0.01, 0.01, 0.01, 0.03, 3e9, 1)),
    ("Aperture_1d", lambda v: V.Aperture_1d(np.r_[np.full(7, 0.01), v], 0.01)),  # one node is enough
]


@pytest.mark.parametrize("value", [nan, inf])
@pytest.mark.parametrize("name, make", TABLES)
def test_field_tables_that_are_not_finite_are_refused(name, make, value):
    with pytest.raises(RuntimeError, match=r"^%s\(\) requires .*finite numbers" % name.replace("_CINT", "")):
        make(value)
    make(0.01)  # the same table of finite numbers is taken


def test_a_nan_node_still_marks_where_particles_are_lost_and_an_infinite_one_is_refused():
    E = np.zeros((4, 4, 4))
    E[0, 0, 0] = nan
    V.Static_Electric_FieldMap(E, E, E, 0, 0, 0.01, 0.01, 0.01)  # a missing node
    V.Static_Magnetic_FieldMap(E, E, E, 0, 0, 0.01, 0.01, 0.01)
    Bz = np.r_[np.full(16, 0.5), np.full(16, nan)]
    m = V.Static_Magnetic_FieldMap_1d(Bz, 0.01)
    assert np.isnan(m.get_field(1.0, 0.0, 250.0, 0.0)[0]).all() and m.get_field(0.0, 0.0, 50.0, 0.0)[1][2, 0] == 0.5
    E[0, 0, 0] = inf
    for make in (V.Static_Electric_FieldMap, V.Static_Magnetic_FieldMap):
        with pytest.raises(RuntimeError, match="finite numbers or NaN"):
            make(E, E, E, 0, 0, 0.01, 0.01, 0.01)
    with pytest.raises(RuntimeError, match="finite numbers or NaN"):
        V.Static_Magnetic_FieldMap_1d(np.r_[Bz[:31], inf], 0.01)


# ---- bunch files ----
def patched(path, word, values, particle=1):
    """The bunch file at path with word `word` of a particle's entry (mass, Q,
    N, x, xp, y, yp, t, Pc, S_lost, id) set to values."""
    data = bytearray(path.read_bytes())
    L = struct.unpack_from("<Q", data, 0)[0]
    entry = 8 + L + 24 + 88 * particle
    for k, v in zip(word, values):
        struct.pack_into("<d", data, entry + 8 * k, v)
    path.write_bytes(bytes(data))


@pytest.mark.parametrize("words, values", [((8,), (nan,)), ((8,), (-5.0,)), ((8,), (0.0,)), ((3,), (inf,)), ((0,), (nan,))])
def test_a_bunch_file_with_a_row_no_bunch_could_hold_is_refused_and_the_bunch_stays(tmp_path, capsys, words, values):
    path = tmp_path / "bunch.dat"
    assert bunch().save(str(path))
    patched(path, words, values)
    b = bunch(2)
    before = b.get_phase_space().tobytes()
    capsys.readouterr()
    assert b.load(str(path)) is False
    err = capsys.readouterr().err
    assert "is refused: a bunch requires finite numbers and a momentum Pc greater than 0" in err, err
    assert "(particle 1, counted from 0, is not)" in err
    assert b.get_phase_space().tobytes() == before and len(b) == 2


def test_a_lost_particle_of_a_file_is_not_checked_and_a_time_based_file_is(tmp_path, capsys):
    path = tmp_path / "bunch.dat"
    assert bunch().save(str(path))
    patched(path, (8, 9), (0.0, 1.5))  # lost at S = 1.5 m, stopped
    b = V.Bunch6d()
    assert b.load(str(path)) is True and b.get_ngood() == 2 and len(b) == 3
    t_path = tmp_path / "bunch_t.dat"
    assert bunch_t().save(str(t_path))
    patched(t_path, (8,), (nan,), particle=2)  # Pz
    bt = V.Bunch6dT()
    capsys.readouterr()
    assert bt.load(str(t_path)) is False and len(bt) == 0
    assert "a bunch requires finite numbers in every particle not lost (particle 2" in capsys.readouterr().err


def test_a_beam_file_holding_a_bad_bunch_is_refused(tmp_path, capsys):
    path = tmp_path / "beam.dat"
    assert V.Beam(2, bunch(), 1.0).save(str(path))
    data = bytearray(path.read_bytes())
    L = struct.unpack_from("<Q", data, 0)[0]
    # the second bunch: after the train's header and the first bunch record
    first = 8 + L + 8
    second = first + 8 + L + 24 + 88 * 3
    struct.pack_into("<d", data, second + 8 + L + 24 + 8 * 8, nan)
    path.write_bytes(bytes(data))
    beam = V.Beam(bunch(1))
    capsys.readouterr()
    assert beam.load(str(path)) is False and len(beam) == 1
    assert "is refused: a bunch requires finite numbers" in capsys.readouterr().err


# ---- aperture shape, engine repr ----
def test_an_aperture_shape_that_is_refused_changes_nothing(capsys):
    d = V.Drift(1.0)
    d.set_aperture(0.01, 0.02, "rectangular")
    capsys.readouterr()
    d.set_aperture(0.005, 0.003, "hexagonal")
    assert "unknown aperture shape 'hexagonal'" in capsys.readouterr().err
    assert (d.get_aperture_x(), d.get_aperture_y(), d.get_aperture_shape()) == (0.01, 0.02, "rectangular")


def test_the_pair_sum_engine_names_its_class():
    e = V.SpaceCharge_P2P()
    e.set_Dmin(0.25)
    assert repr(e) == "<SpaceCharge_P2P: direct pair sum, Dmin 0.25 mm>"
    kept = V.cvar.SC_engine
    try:
        V.cvar.SC_engine = e
        assert repr(V.cvar.SC_engine).startswith("<SpaceCharge_P2P:")
    finally:
        V.cvar.SC_engine = kept

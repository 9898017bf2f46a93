"""What help() says is what the module does: each entry pairs a phrase of a
docstring with a check of the behaviour it states."""
import re

import numpy as np
import pytest

import Vireloc as V

MP = 938.27208816


def _help(qualified):
    obj = V
    for part in qualified.split("."):
        obj = getattr(obj, part)
    return " ".join((obj.__doc__ or "").split())


def _bunch(xs, Pc=100.0):
    rows = np.zeros((len(xs), 6))
    rows[:, 0] = xs
    rows[:, 5] = Pc
    return V.Bunch6d(MP, 1.0, 1.0, rows)


def _line(*lengths, aperture=None):
    line = V.Lattice()
    for k, length in enumerate(lengths):
        d = V.Drift(length)
        d.set_name("d%d" % k)
        if aperture:
            d.set_aperture(aperture, aperture, "rectangular")
        line.append(d)
    return line


def _scattered(make, *switches):
    V.rng_set_seed(99)
    effect = make()
    for s in switches:
        getattr(effect, s)()
    if isinstance(effect, V.Absorber):
        line = V.Lattice()
        line.append(effect)
        return line.track(_bunch(np.zeros(200), Pc=400.0)).get_phase_space("%xp %yp")
    return V.CollectiveEffect.compute_force(effect, _bunch(np.zeros(200), Pc=400.0), 0.0, 1.0)[0]


# ---- the checks ----

def tables_of_one_bunch_are_2d(capsys):
    line = _line(0.5, 0.5)
    line.track(_bunch([0.0, 1.0]))
    assert line.get_transport_table().ndim == 2
    line.track(V.Beam(2, _bunch([0.0, 1.0]), 10.0))
    table = line.get_transport_table()
    assert table.ndim == 3 and table.shape[0] == 2
    assert V.TransportTable(V.Beam(_bunch([0.0, 1.0]))).get_transport_table().ndim == 2
    volume = V.Volume()
    volume.add(V.Drift(1.0), 0.0, 0.0, 0.0)
    volume.tt_dt_mm = 100.0
    volume.track(V.Bunch6dT(_bunch([0.0, 1.0])))
    assert volume.get_transport_table().ndim == 2


def tracked_bunches_hold_only_good_particles(capsys):
    bunch = _bunch([0.0, 50.0, 1.0])
    out = _line(1.0, aperture=0.02).track(bunch)
    assert len(bunch) == 3 and len(out) == out.get_ngood() == 2
    volume = V.Volume()
    d = V.Drift(1.0)
    d.set_aperture(0.02, 0.02, "rectangular")
    volume.add(d, 0.0, 0.0, 0.0)
    out = volume.track(bunch)
    assert len(out) == out.get_ngood() == 2


def one_match_is_the_element_itself(capsys):
    line = _line(1.0, 2.0)
    assert isinstance(line["d1"], V.Drift) and line["d1"].get_length() == 2.0
    assert isinstance(line.get_elements_by_name("d0"), V.Drift)
    assert [e.get_length() for e in line["d*"]] == [1.0, 2.0]
    assert line["none"] == []


def tt_rows_follow_the_rule(capsys):
    def rows(lengths, n):
        line = _line(*lengths)
        line.set_tt_nsteps(n)
        line.track(_bunch([0.0]))
        return line.get_transport_table().shape[0]

    assert rows([0.5] * 4, 22) == 21
    for lengths, n in (([1.0], 20), ([1.0, 0.5, 0.5, 0.5], 20), ([0.3, 1.1, 0.2], 17), ([1.0] * 5, 3)):
        M, L = len(lengths), sum(lengths)
        inside = sum(int(e * (n - M) / L) for e in lengths) if n > M else 0
        # The line's own samples: at the element ends where floor(S min(n, M) / L) grows.
        own, last, S = 0, 0, 0.0
        for e in lengths:
            S += e
            if int(S * min(n, M) / L) > last:
                own, last = own + 1, int(S * min(n, M) / L)
        assert own <= min(n, M)
        assert rows(lengths, n) == 1 + own + inside <= n + 1, (lengths, n)


def assign_copies_only_the_element_settings(capsys):
    mine, other = V.Quadrupole(1.0, 0.5), V.Quadrupole(2.0, 1.5)
    other.set_name("other")
    other.set_aperture(0.03)
    other.set_nsteps(7)
    mine.__assign__(other)
    assert (mine.get_name(), mine.get_aperture_x(), mine.get_nsteps()) == ("other", 0.03, 7)
    assert (mine.get_length(), mine.get_strength()) == (1.0, 0.5)
    drift = V.Drift(3.0)
    drift.__assign__(other)
    assert drift.get_name() == "other" and drift.get_length() == 3.0


def sc_kicks_above_the_element_count_are_refused(capsys):
    line = _line(1.0)
    line.set_sc_nsteps(50)
    assert "requires N <= Lattice::size()" in capsys.readouterr().err
    assert line.get_sc_nsteps() == 0
    line.set_sc_nsteps(1)
    assert line.get_sc_nsteps() == 1 and line[0].get_sc_nsteps() == 0
    line.distribute_sc_nsteps(50)
    assert line.get_sc_nsteps() == 0 and line[0].get_sc_nsteps() == 50


def generator_momenta_are_in_kev(capsys):
    G = V.Bunch6dT_Generator()
    G.noise_reduc = False
    G.q_total, G.sig_x, G.sig_y, G.sig_z, G.ref_ekin, G.sig_ekin = 1.0, 1.0, 1.0, 2.0, 10.0, 20.0
    G.sig_px, G.sig_py = 0.0, 5.0
    with pytest.raises(ValueError, match=r"sig_px \(keV/c\)"):
        V.Bunch6dT(G, 10)
    G.sig_px = 5.0
    V.rng_set_seed(7)
    Px = V.Bunch6dT(G, 20000).get_phase_space("%Px")[:, 0]
    assert np.std(Px) == pytest.approx(5.0e-3, rel=0.03)  # MeV/c


def scattering_defaults_to_the_wentzel_width(two_threads):
    for make in (lambda: V.MultipleCoulombScattering("water"), lambda: V.Absorber(0.01, "water")):
        default = _scattered(make)
        assert np.array_equal(default, _scattered(make, "enable_wentzel_model", "enable_fruehwirth_model"))
        assert not np.array_equal(default, _scattered(make, "disable_wentzel_model"))
        assert np.any(default != 0)


def _known_names():
    text = _help("StoppingPower.__init__")
    return re.findall(r"'(\w+)'", text.split("The name is one of", 1)[1])


MATERIAL_TAKERS = [
    lambda name: V.StoppingPower(name),
    lambda name: V.EnergyStraggling(name),
    lambda name: V.MultipleCoulombScattering(name),
    lambda name: V.Absorber(0.01, name),
]


def unknown_materials_raise(capsys):
    names = _known_names()
    assert len(names) == 7
    for make in MATERIAL_TAKERS:
        for name in names + [names[0].upper()]:
            make(name)
        with pytest.raises(RuntimeError) as refused:
            make("mud")
        assert all("'%s'" % n in str(refused.value) for n in names)


def _listed_ids(qualified):
    text = _help(qualified)
    return [i.replace("deg@f", "deg@100") for i in re.findall(r"%(deg@f|\w+(?:\.9)?)", text.rsplit("%-identifiers of", 1)[1])]


def phase_space_identifiers_are_columns(capsys):
    bunch = _bunch([0.0, 1.0, 2.0])
    bunch.S = 1.5
    for qualified, target in (("Bunch6d.get_phase_space", bunch), ("Bunch6dT.get_phase_space", V.Bunch6dT(bunch))):
        ids = _listed_ids(qualified)
        assert len(ids) > 30
        for ident in ids:
            assert target.get_phase_space("%" + ident).shape == (3, 1), ident
        assert capsys.readouterr().err == ""
    assert np.allclose(bunch.get_phase_space("%S"), 1500.0)  # mm
    K = np.hypot(MP, 100.0) - MP
    assert np.allclose(bunch.get_phase_space("%K %E"), [K, K + MP])  # MeV


def info_identifiers_name_every_field(capsys):
    bunch = _bunch([0.0, 1.0, 2.0])
    for qualified, info in (("Bunch6d_info.get_bunch_info", bunch.get_info()),
                            ("Bunch6dT_info.get_bunch_info", V.Bunch6dT(bunch).get_info())):
        ids = _listed_ids(qualified)
        fields = {n for n, v in vars(type(info)).items() if isinstance(v, property) and n != "thisown"}
        named = {{"rmax99.9": "rmax99p9", "N": "transmission", "mean_Pc": "mean_P", "mean_S": "mean_Z"}.get(i, i)
                 for i in ids}
        assert named - fields <= {"mean_P"} and fields <= named
        for ident in ids:
            field = {"rmax99.9": "rmax99p9", "N": "transmission", "mean_S": "mean_Z"}.get(ident, ident)
            value = info.get_bunch_info("%" + ident)
            assert len(value) == 1, ident
            if field in fields:
                assert value[0] == getattr(info, field) or np.isnan(value[0]) and np.isnan(getattr(info, field))
        assert capsys.readouterr().err == ""
    slopes = V.Bunch6d(MP, 1.0, 1.0, np.array([[0, -1.0, 0, 0.5, 0, 100.0], [0, 1.0, 0, 1.5, 0, 100.0]])).get_info()
    n = np.hypot(np.hypot([-1.0, 1.0], [0.5, 1.5]), 1000.0)
    assert slopes.sigma_px == pytest.approx(np.std(1000.0 * np.array([-1.0, 1.0]) / n, ddof=1), rel=1e-9)  # mrad
    assert slopes.sigma_py == pytest.approx(np.std(1000.0 * np.array([0.5, 1.5]) / n, ddof=1), rel=1e-9)
    for qualified in ("Lattice.get_transport_table", "Lattice_view.get_transport_table",
                      "Volume.get_transport_table_from_screens", "TransportTable.get_transport_table",
                      "Bunch6d.get_info"):
        assert _listed_ids(qualified)[:2] == ["S", "N"], qualified
    for qualified in ("Volume.get_transport_table", "Bunch6dT.get_info"):
        assert _listed_ids(qualified)[:2] == ["t", "N"], qualified


def electrons_turned_back_are_lost_and_counted(capfd):
    # 1 MeV electrons through 500 um of titanium, scattering only: many turn back
    V.rng_set_seed(5)
    absorber = V.Absorber(500e-6, "titanium")
    absorber.disable_energy_straggling()
    absorber.disable_stopping_power()
    rows = np.zeros((400, 6))
    rows[:, 5] = np.sqrt(1.0 * (1.0 + 2 * 0.51099895))
    line = V.Lattice()
    line.append(absorber)
    capfd.readouterr()
    out = line.track(V.Bunch6d(0.51099895, 1.0, -1.0, rows))
    lost = 400 - out.get_ngood()
    assert 100 < lost < 400
    err = capfd.readouterr().err
    assert err.count("by their angle") == 1, err
    assert "Absorber: %d of 400 particles lost by their angle" % lost in err


STATEMENTS = [
    ("TransportTable.get_transport_table", "a table of one bunch gives a 2-D array", tables_of_one_bunch_are_2d),
    ("Lattice.get_transport_table", "a Bunch6d gives a 2-D array (row, column)", tables_of_one_bunch_are_2d),
    ("Volume.get_transport_table", "a 2-D array (row, column) for one bunch", tables_of_one_bunch_are_2d),
    ("Bunch6d.__len__", "so there it is the number of good particles", tracked_bunches_hold_only_good_particles),
    ("Lattice.__getitem__", "the matching element itself when exactly one name matches", one_match_is_the_element_itself),
    ("Lattice.get_elements_by_name", "exactly one match gives that element itself", one_match_is_the_element_itself),
    ("Lattice.set_tt_nsteps", "four equal elements with n = 22 give 1 + 4 + 4 x 4 = 21 rows", tt_rows_follow_the_rule),
    ("Lattice.set_tt_nsteps", "floor(L_e (n - M) / L)", tt_rows_follow_the_rule),
    ("Element.__assign__", "its own parameters (length, strengths, fields) stay", assign_copies_only_the_element_settings),
    ("Lattice.set_sc_nsteps", "a larger n is refused with one line on the error stream and nothing changes",
     sc_kicks_above_the_element_count_are_refused),
    ("Bunch6dT_Generator.sig_px", "(keV/c)", generator_momenta_are_in_kev),
    ("MultipleCoulombScattering", "By default the width is Wentzel's", scattering_defaults_to_the_wentzel_width),
    ("Absorber", "the scattering takes Wentzel's width", scattering_defaults_to_the_wentzel_width),
    ("Absorber", "in a Lattice a particle whose direction turns past 90 degrees cannot go on along s and is lost, "
     "and the absorber then writes one warning line saying how many of how many it lost by their angle",
     electrons_turned_back_are_lost_and_counted),
    ("MultipleCoulombScattering", "in s-based tracking a particle whose direction turns past 90 degrees is lost "
     "(an Absorber says how many on one warning line)", electrons_turned_back_are_lost_and_counted),
    ("StoppingPower.__init__", "any other name raises RuntimeError", unknown_materials_raise),
    ("EnergyStraggling.__init__", "any other name raises RuntimeError", unknown_materials_raise),
    ("MultipleCoulombScattering.__init__", "any other name raises RuntimeError", unknown_materials_raise),
    ("Absorber.__init__", "any other name raises RuntimeError", unknown_materials_raise),
    ("Bunch6d.get_phase_space", "%S the bunch's S (mm)", phase_space_identifiers_are_columns),
    ("Bunch6dT.get_phase_space", "%-identifiers of a time-based bunch", phase_space_identifiers_are_columns),
    ("Bunch6d_info.get_bunch_info", "%S position of the bunch (m)", info_identifiers_name_every_field),
    ("Bunch6dT_info.get_bunch_info", "%t bunch time (mm/c)", info_identifiers_name_every_field),
    ("Bunch6d_info.get_bunch_info", "%sigma_px %sigma_py (mrad; px = 1000 Px / P_ref)", info_identifiers_name_every_field),
    ("Bunch6d_info.sigma_px", "px = 1000 Px / P_ref (mrad)", info_identifiers_name_every_field),
]


@pytest.mark.parametrize("qualified, phrase, check", STATEMENTS, ids=["%s: %s" % s[:2] for s in STATEMENTS])
def test_help_states_what_the_module_does(qualified, phrase, check, request):
    assert " ".join(phrase.split()) in _help(qualified)
    check(*[request.getfixturevalue(n) for n in check.__code__.co_varnames[:check.__code__.co_argcount]])

"""Every method that reads %-identifiers takes the documented ones with their
meaning, and refuses an identifier it does not know (a misspelling, or a
known name followed by more letters, digits or underscores) with a
ValueError naming it: a column left out would shift every column after it,
and a longer name taken as its prefix would give another quantity."""
import numpy as np
import pytest

import Vireloc as V

MP = 938.2720813
RNG = np.random.default_rng(7)
X = np.column_stack([RNG.normal(0, 1.3, 400), RNG.normal(0, 0.9, 400), RNG.normal(0, 0.8, 400),
                     RNG.normal(0, 0.7, 400), RNG.normal(0, 2.0, 400), 1000 + RNG.normal(0, 1.0, 400)])

PHASE_SPACE = ["x", "xp", "y", "yp", "zp", "t", "dt", "X", "Y", "Z", "S", "Px", "Py", "Pz", "Pc", "P", "px", "py",
               "pz", "E", "K", "Kx", "Ky", "Kz", "pt", "d", "tp", "Vx", "Vy", "Vz", "V", "m", "Q", "N", "id", "a",
               "Sx", "Sy", "Sz", "lost", "lifetime", "deg@2998.5"]
PHASE_SPACE_T = ["X", "Y", "Z", "S", "Px", "Py", "Pz", "Pc", "P", "px", "py", "pz", "xp", "yp", "zp", "t", "t0",
                 "t1", "dt", "tp", "E", "K", "Kx", "Ky", "Kz", "pt", "d", "Vx", "Vy", "Vz", "V", "m", "Q", "N", "id",
                 "a", "Sx", "Sy", "Sz", "lost", "lifetime", "deg@2998.5"]
INFO = ["S", "N", "mean_x", "mean_y", "sigma_x", "sigma_y", "mean_t", "sigma_t", "mean_xp", "mean_yp", "sigma_px",
        "sigma_py", "mean_Px", "mean_Py", "mean_Pz", "mean_P", "mean_Pc", "sigma_P", "mean_K", "mean_E", "sigma_E",
        "sigma_pt", "mean_Sx", "mean_Sy", "mean_Sz", "emitt_x", "emitt_y", "emitt_4d", "emitt_z", "emitt_6d",
        "alpha_x", "alpha_y", "alpha_z", "beta_x", "beta_y", "beta_z", "disp_x", "disp_y", "disp_z", "disp_px",
        "disp_py", "rmax", "rmax90", "rmax99", "rmax99.9", "xmax", "xmax90", "xmax99", "ymax", "ymax90", "ymax99",
        "emitt_x_betatron", "emitt_y_betatron"]
INFO_T = ["t", "N", "mean_X", "mean_Y", "mean_Z", "mean_S", "sigma_X", "sigma_Y", "sigma_Z", "mean_Px", "mean_Py",
          "mean_Pz", "mean_P", "mean_Pc", "sigma_Px", "sigma_Py", "sigma_Pz", "mean_K", "mean_E", "sigma_E",
          "mean_Sx", "mean_Sy", "mean_Sz", "emitt_x", "emitt_y", "emitt_4d", "emitt_z", "emitt_6d", "alpha_x",
          "alpha_y", "alpha_z", "beta_x", "beta_y", "beta_z", "disp_x", "disp_y", "disp_z", "disp_px", "disp_py",
          "rmax", "rmax90", "rmax99", "rmax99.9", "xmax", "xmax90", "xmax99", "ymax", "ymax90", "ymax99",
          "emitt_x_betatron", "emitt_y_betatron"]
# Misspellings, and names of the other kind of record.
MISSPELT = ["sigma_xp", "emitt_xn", "beta_xx", "yy", "mean_xx", "foo", "Sigma_x", "emit_x", "rmax95", "rmax99.5"]


def bunch():
    return V.Bunch6d(MP, 1.0, 1.0, X)


def bunch_t():
    return V.Bunch6dT(bunch(), 0.0)


def tracked_lattice():
    lat = V.Lattice()
    lat.append(V.Drift(1.0))
    lat.track(bunch())
    return lat


def view(lat):
    return V.Lattice_view(lat, lat[0], lat[0])


def tracked_volume():
    v = V.Volume()
    v.add(V.Drift(0.5), 0, 0, 0)
    v.tt_dt_mm = 100.0
    v.track(bunch())
    return v


# (method, the identifiers it documents); each method is made once.
METHODS = {
    "Bunch6d.get_phase_space": (lambda: bunch().get_phase_space, PHASE_SPACE),
    "Bunch6dT.get_phase_space": (lambda: bunch_t().get_phase_space, PHASE_SPACE_T),
    "Bunch6d_info.get_bunch_info": (lambda: bunch().get_info().get_bunch_info, INFO),
    "Bunch6dT_info.get_bunch_info": (lambda: bunch_t().get_info().get_bunch_info, INFO_T),
    "Lattice.get_transport_table": (lambda: tracked_lattice().get_transport_table, INFO),
    "Lattice_view.get_transport_table": (lambda: view(tracked_lattice()).get_transport_table, INFO),
    "Volume.get_transport_table": (lambda: tracked_volume().get_transport_table, INFO_T),
}
MADE = {}


def method(name):
    if name not in MADE:
        MADE[name] = METHODS[name][0]()
    return MADE[name]


def columns(name, result):
    """The columns of a phase space or a table; the numbers of a record."""
    a = np.asarray(result)
    return a.size if name.endswith("get_bunch_info") else a.shape[-1]


def refused(call, fmt):
    with pytest.raises(ValueError) as e:
        call(fmt)
    return str(e.value)


@pytest.mark.parametrize("name", METHODS)
def test_every_documented_identifier_gives_one_column(name):
    call = method(name)
    for ident in METHODS[name][1]:
        assert columns(name, call("%" + ident)) == 1, ident
    assert columns(name, call(" ".join("%" + i for i in METHODS[name][1]))) == len(METHODS[name][1])


@pytest.mark.parametrize("name", METHODS)
def test_unknown_and_extended_identifiers_are_refused_naming_them(name):
    call = method(name)
    known = METHODS[name][1]
    # (A digit after deg@2998.5 would be part of its number.)
    bad = MISSPELT + [k + tail for k in known for tail in ("x", "_", "1") if not (k.startswith("deg@") and tail == "1")]
    for ident in bad:
        if ident in known:
            continue
        text = refused(call, "%" + known[0] + " %" + ident + " %" + known[-1])
        assert "unknown identifier '%" + ident + "'" in text, (ident, text)
    # Separators that do not go on as an identifier still end one.
    assert columns(name, call("%" + known[0] + ",%" + known[1] + " 2.5 %" + known[2] + ";")) == 4


def test_shifted_columns_are_never_returned():
    b = bunch()
    with pytest.raises(ValueError, match="unknown identifier '%foo'"):
        b.get_phase_space("%x %xp %foo %yp")
    # An empty bunch refuses the same format.
    with pytest.raises(ValueError, match="unknown identifier '%foo'"):
        V.Bunch6d().get_phase_space("%x %foo")


def test_the_documented_spreads_against_numpy():
    """sigma_x (mm) and sigma_px (mrad) of the bunch against NumPy's standard
    deviations of x and of 1000 Px / P0 (the reference particle's Pc); the
    extended '%sigma_xp' once returned sigma_x."""
    b = bunch()
    sx, spx = b.get_info().get_bunch_info("%sigma_x %sigma_px")
    n = np.sqrt(X[:, 1] ** 2 + X[:, 3] ** 2 + 1e6)
    Px = X[:, 1] * X[:, 5] / n
    assert sx == pytest.approx(np.std(X[:, 0], ddof=1), rel=1e-12)
    assert spx == pytest.approx(np.std(1000 * Px / X[0, 5], ddof=1), rel=1e-9)
    with pytest.raises(ValueError, match="unknown identifier '%sigma_xp'"):
        b.get_info().get_bunch_info("%sigma_xp")


def test_a_modifier_without_its_number_is_refused():
    for b, fmt in ((bunch(), "%x %deg@ %y"), (bunch_t(), "%X %deg@ %Y")):
        with pytest.raises(ValueError, match="modifier %deg"):
            b.get_phase_space(fmt)

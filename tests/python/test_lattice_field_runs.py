"""Lines of field-integrating elements (thick sextupoles, a constant field
placed with an offset, a standing-wave structure, a solenoid map) between
drifts and quadrupoles: the whole line gives the bits that its elements give
one lattice at a time, at several thread counts, forwards and backwards."""
import numpy as np
import pytest

import Vireloc as V

MP = 938.2720813  # MeV/c^2
PQ = 1000.0       # MeV/c per unit charge
COLUMNS = "%x %xp %y %yp %t %Pc"


def elements():
    """The line's elements with their offsets, made anew for each line."""
    narrow = V.Sextupole(0.2, PQ, -60.0)
    narrow.set_aperture(0.0016, 0.0016, "circular")
    field = V.ConstantField(0.3)
    field.set_static_Bfield(0.0, 0.01, 0.02)
    sw = V.SW_Structure(np.array([8e6, -1e6]), 1.3e9, 0.5 * 0.299792458 / 1.3, 3)
    sw.set_t0(0.0)
    sw.disable_end_fields()
    z = np.linspace(0.0, 1.0, 41)
    solenoid = V.Static_Magnetic_FieldMap_1d_CINT(0.3 * np.sin(np.pi * z), 0.01)
    solenoid.set_nsteps(3)
    return [
        (V.Drift(0.3), None),
        (V.Quadrupole(0.3, PQ, 1.8), None),
        (V.Sextupole(0.2, PQ, 40.0), None),
        (V.Drift(0.2), None),
        (field, (0.0003, -0.0001, 0.0, 0.002, 0.0, 0.0, "center")),
        (sw, None),
        (V.Drift(0.1), None),
        (solenoid, None),
        (narrow, None),
        (V.Quadrupole(0.3, PQ, -1.8), None),
        (V.Drift(0.2), None),
    ]


def lattice(items):
    lat = V.Lattice()
    for e, offset in items:
        if offset is None:
            lat.append(e)
        else:
            lat.append(e, *offset)
    lat.set_tt_nsteps(0)
    return lat


def bunch(n=3000, seed=5):
    rng = np.random.default_rng(seed)
    X = np.empty((n, 6))
    X[:, 0] = rng.normal(0.0, 0.8, n)
    X[:, 1] = rng.normal(0.0, 0.5, n)
    X[:, 2] = rng.normal(0.0, 0.8, n)
    X[:, 3] = rng.normal(0.0, 0.5, n)
    X[:, 4] = rng.normal(0.0, 3.0, n)
    X[:, 5] = PQ * (1.0 + 1e-3 * rng.normal(size=n))
    return V.Bunch6d(MP, 1e10, 1.0, X)


@pytest.mark.parametrize("threads", [1, 3])
@pytest.mark.parametrize("backwards", [False, True])
def test_a_line_of_field_elements_gives_the_bits_of_its_elements_one_by_one(threads, backwards):
    saved = V.cvar.number_of_threads
    V.cvar.number_of_threads = threads
    try:
        start = bunch()
        whole = lattice(elements())
        out = whole.btrack(start) if backwards else whole.track(start)
        items = elements()
        if backwards:
            items.reverse()
        one_by_one = start
        lost = 0
        for item in items:
            single = lattice([item])
            one_by_one = single.btrack(one_by_one) if backwards else single.track(one_by_one)
            lost += len(single.get_lost_particles_mask()) if hasattr(single, "get_lost_particles_mask") else 0
        a = out.get_phase_space(COLUMNS)
        b = one_by_one.get_phase_space(COLUMNS)
        assert 0 < a.shape[0] < start.get_phase_space(COLUMNS).shape[0]  # the narrow sextupole loses some
        assert a.shape == b.shape
        assert np.array_equal(a.view(np.uint64), b.view(np.uint64))
    finally:
        V.cvar.number_of_threads = saved

"""What a bunch holds and its native file keeps: a time-based particle's
emission time, given through the bunch's own particle in place, is finite or
-inf as its constructor asks (files: test_bunch_file_kinds.py); spins and magnetic moments are not kept, which save says in its help and in
a warning line whenever the particles it writes carry them."""
import math

import numpy as np
import pytest

import Vireloc as V

MP = 938.2720813


def time_based(t0=(0.0, 5.0)):
    M = np.zeros((len(t0), 10))
    M[:, 5] = 100.0
    M[:, 6], M[:, 7], M[:, 8], M[:, 9] = MP, 1.0, 1.0, t0
    return V.Bunch6dT(M)


def s_based(n=3):
    X = np.zeros((n, 6))
    X[:, 0], X[:, 5] = np.arange(n), 1000.0
    return V.Bunch6d(MP, 1.0, 1.0, X)


def test_an_emission_time_through_the_particle_in_place(capfd):
    b = time_based()
    p = b.get_particle(1)
    for bad in (math.nan, math.inf):
        p.t0 = bad
        b[0].t0 = bad
        err = capfd.readouterr().err
        assert err.count("ParticleT.t0 requires an emission time t0 that is finite or -inf; nothing is changed") == 2
    np.testing.assert_array_equal(b.get_phase_space("%t0", "all").ravel(), [0.0, 5.0])
    for good in (-math.inf, 7.0):
        p.t0 = good
        assert b.get_phase_space("%t0", "all")[1, 0] == good
    assert capfd.readouterr().err == ""


def polarised(kind):
    b = s_based() if kind in ("Bunch6d", "Beam") else time_based((0.0, 1.0, 2.0))
    b.set_polarization(V.cvar.proton_anomalous_magnetic_moment, 1.0, 0.0, 0.0, 1.0)
    return b if kind.startswith("Bunch") else getattr(V, kind)(b)


@pytest.mark.parametrize("kind", ["Bunch6d", "Bunch6dT", "Beam", "BeamT"])
def test_spins_are_not_kept_and_save_says_so(tmp_path, capfd, kind):
    assert "keeps no spins" in getattr(V, kind).save.__doc__
    path = str(tmp_path / "spins.dat")
    what = polarised(kind)
    assert what.save(path)
    assert capfd.readouterr().err.count(
        "warning: %s::save(): 3 particles carry a spin, which the file does not keep: loaded back, every particle "
        "has spin 0 and magnetic moment NaN\n" % kind) == 1
    back = getattr(V, kind)()
    assert back.load(path)
    bunch = back if kind.startswith("Bunch") else back[0]
    S = bunch.get_phase_space("%Sx %Sy %Sz %a", "all")
    np.testing.assert_array_equal(S[:, :3], 0.0)  # as the help says
    assert np.isnan(S[:, 3]).all()
    # What was written otherwise comes back; a bunch without spins is saved without a line.
    assert back.save(path) and capfd.readouterr().err == ""

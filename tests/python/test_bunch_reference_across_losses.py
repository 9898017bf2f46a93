"""Normalised emittances keep one reference across the loss of the particle
with id 0: the table along a line of drifts and the bunch the line returns
normalise by that particle's momentum and mass, checked against NumPy."""
import numpy as np
import pytest

import Vireloc as V

MP = 938.2720813  # MeV/c^2
P_REF = 1000.0  # MeV/c, the momentum of particle 0
N = 2000


def beam_matrix():
    """Particle 0 at x = 4 mm, 1.2 mrad on a 1 GeV/c design; the others an
    off-momentum Gaussian beam (mean 1100 MeV/c) well inside a 5 mm pipe, so
    that the centroid's momentum differs from the reference's by 10 %."""
    rng = np.random.default_rng(102)
    M = np.column_stack([rng.normal(0, 0.5, N), rng.normal(0, 0.1, N), rng.normal(0, 0.5, N),
                         rng.normal(0, 0.1, N), np.zeros(N), rng.normal(1100.0, 5.0, N)])
    M[0] = [4.0, 1.2, 0.0, 0.0, 0.0, P_REF]
    return M


def normalised_emittance(M, P0=P_REF, m0=MP):
    C = np.cov(M[:, 0], M[:, 1])  # n - 1, as the statistics use
    return P0 / m0 * np.sqrt(np.linalg.det(C))


def drift_line(pieces):
    """4 m of drifts with 5 mm pipes and a table sample every 0.5 m: eight
    0.5 m drifts, or one 4 m drift sampled inside (there the bunch still
    holds particle 0, marked lost, from its loss to the drift's exit)."""
    lat = V.Lattice()
    for _ in range(pieces):
        d = V.Drift(4.0 / pieces)
        d.set_aperture(0.005)
        if pieces == 1:
            d.set_tt_nsteps(8)
        lat.append(d)
    return lat


@pytest.mark.parametrize("pieces", [8, 1])
def test_the_table_keeps_its_reference_when_particle_0_hits_the_wall(pieces, capfd):
    M = beam_matrix()
    lat = drift_line(pieces)
    capfd.readouterr()
    out = lat.track(V.Bunch6d(MP, 1e6, 1.0, M))
    table = np.asarray(lat.get_transport_table("%S %emitt_x %N"))
    lost = np.asarray(lat.get_lost_particles())
    # Particle 0 alone, where its path meets the wall: x = 4 + 1.2 S mm = 5 mm.
    assert lost.shape[0] == 1 and lost[0, 10] == 0
    np.testing.assert_allclose(lost[0, 0], 5.0, atol=1e-6)
    before, after = table[table[:, 0] < 0.8], table[table[:, 0] > 0.85]
    assert len(before) == 2 and len(after) >= 7  # the long drift also samples its own exit
    # On drifts the rms emittance of a fixed set of particles does not move;
    # normalised by particle 0 before and after its loss (the centroid's
    # momentum would make the samples after it 10 % higher).
    np.testing.assert_allclose(before[:, 1], normalised_emittance(M), rtol=1e-9)
    np.testing.assert_allclose(after[:, 1], normalised_emittance(M[1:]), rtol=1e-9)
    # The bunch the line returns has lost particle 0 and still normalises by it.
    np.testing.assert_allclose(out.get_info().emitt_x, normalised_emittance(M[1:]), rtol=1e-9)
    assert "first particle was lost" not in capfd.readouterr().err


def test_a_bunch_holding_particle_0_lost_normalises_by_it(capfd):
    M = beam_matrix()
    b = V.Bunch6d(MP, 1e6, 1.0, M)
    b[0].lost_at(0.5)
    capfd.readouterr()
    np.testing.assert_allclose(b.get_info().emitt_x, normalised_emittance(M[1:]), rtol=1e-9)
    assert "first particle was lost" not in capfd.readouterr().err
    ref = V.Particle()
    assert b.get_reference_particle(ref) is True and ref.Pc == P_REF and ref.x == 4.0

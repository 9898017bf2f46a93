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


def drift_line():
    lat = V.Lattice()
    for _ in range(8):
        d = V.Drift(0.5)
        d.set_aperture(0.005)
        lat.append(d)
    return lat


def test_the_table_keeps_its_reference_when_particle_0_hits_the_wall():
    M = beam_matrix()
    lat = drift_line()
    out = lat.track(V.Bunch6d(MP, 1e6, 1.0, M))
    table = np.asarray(lat.get_transport_table("%S %emitt_x %N"))
    lost = np.asarray(lat.get_lost_particles())
    assert lost.shape[0] == 1 and lost[0, 10] == 0  # particle 0 alone, at S = 1.0 m
    before, after = table[table[:, 0] < 0.99], table[table[:, 0] > 1.01]
    assert len(before) == 2 and len(after) == 6
    # On drifts the rms emittance of a fixed set of particles does not move.
    np.testing.assert_allclose(before[:, 1], normalised_emittance(M), rtol=1e-9)
    np.testing.assert_allclose(after[:, 1], normalised_emittance(M[1:]), rtol=1e-9)
    # The bunch the line returns has lost particle 0 and still normalises by it.
    np.testing.assert_allclose(out.get_info().emitt_x, normalised_emittance(M[1:]), rtol=1e-9)

"""Intra-beam scattering at its default grid does not depend on a few
particles far from the bunch: the grid keeps to the core, and the core's
momentum diffusion stays what it is without them."""
import math

import numpy as np
import pytest

import Vireloc as V

MP = 938.2720813
KC = 1e-6 * 1.602176634e-19 / (4 * math.pi * 8.8541878128e-12)  # e^2 / 4 pi eps0, MeV m


def gaussian_bunch(M, seed, T=1e-6, N_real=1e23):
    """A Gaussian proton bunch at rest (temperature T MeV), sized so that a
    thermal proton's smallest deflection is small, and a time step (m of ct)."""
    r_c = KC / (T * 0.05)
    sigma = 3 * r_c * math.sqrt(math.pi)  # m
    rng = np.random.default_rng(seed)
    X = np.zeros((M, 6))
    X[:, [0, 2, 4]] = rng.normal(0, sigma * 1000, (M, 3))
    X[:, [1, 3, 5]] = rng.normal(0, math.sqrt(MP * T), (M, 3))
    dt = 100 / (N_real * r_c * r_c * math.sqrt(3 * T / MP))
    return X, N_real * (sigma * math.sqrt(2 * math.pi)) ** 3, dt, sigma * 1000


def diffusion(X, population, dt):
    V.rng_set_seed(77)
    F, _ = V.CollectiveEffect.compute_force(V.IntraBeamScattering(), V.Bunch6dT(MP, population, 1.0, X), dt * 1000)
    return F


# (axis column, offset in sigma): one particle of 20000 moved out.
@pytest.mark.parametrize("column, far", [(0, 30.0), (0, 100.0), (4, 40.0), (2, 10.0)])
def test_one_far_particle_leaves_the_core_diffusion_as_it_was(two_threads, column, far):
    X, population, dt, sigma = gaussian_bunch(20000, 5)
    clean = diffusion(X, population, dt)
    Y = X.copy()
    Y[0, column] = far * sigma
    halo = diffusion(Y, population, dt)
    core = slice(1, None)
    ratio = np.mean(np.sum(halo[core] ** 2, axis=1)) / np.mean(np.sum(clean[core] ** 2, axis=1))
    # Measured 1.015 (other draws on the same grid); before, the box
    # stretched to the far particle: 0.977, 0.488, 0.699 and 1.052.
    assert ratio == pytest.approx(1.0, abs=0.04)
    assert np.all(halo[0] == 0.0)  # alone out there

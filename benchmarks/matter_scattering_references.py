"""Multiple scattering against its independent references, with more
particles than the tests take:
1. heavy particles (muons, protons) in hydrogen, water and tungsten: the
   share beyond 2.5 Highland widths of one projected angle, the angle 99.9 %
   stay within and the fitted Gaussian core, against the small-angle
   transport solution of the screened Rutherford law with each term to its own
   largest angle (and, for comparison, with the electrons out to the nuclear
   angle as well);
2. slow electrons in thick windows, scattering only: the share lost by
   turning past 90 degrees at 1, 10, 30 and 100 kicks and the default,
   against a single-collision Monte Carlo of the same law along the true
   path; and 1 MeV electrons through 500 um of titanium with all effects.
Usage: python3 matter_scattering_references.py [particles]  (default 200000;
2 threads). Run from benchmarks/ with tests/python on PYTHONPATH."""
import math
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
import matter_laws as L  # noqa: E402
import Vireloc as V  # noqa: E402

from test_matter_scattering_limits import ME, MMU, MP, beam, highland, scattering_only  # noqa: E402


def absorber(material, length_m, kicks=None, all_effects=False):
    if not all_effects:
        return scattering_only(material, length_m, kicks)
    return V.Absorber(length_m, material)


def heavy(n):
    print("heavy particles: tracked / reference with each term's own limit (reference with electrons to the nucleus)")
    print(f"  {'case':44s} {'>2.5 H':>22s} {'99.9 % (H)':>22s} {'core':>8s}")
    cases = [("liquid_hydrogen", 0.05, MMU, 200.0, "200 MeV/c mu, 0.05 X0 LH2"),
             ("liquid_hydrogen", 0.05, MP, 1000.0, "1 GeV/c p, 0.05 X0 LH2"),
             ("water", 1.0, MP, math.sqrt(200 * (200 + 2 * MP)), "200 MeV p, 1 X0 water"),
             ("water", 0.05, MMU, 200.0, "200 MeV/c mu, 0.05 X0 water"),
             ("tungsten", 1e-3, MP, 1e4, "10 GeV/c p, 1e-3 X0 W"),
             ("tungsten", 0.1, MMU, 1e3, "1 GeV/c mu, 0.1 X0 W")]
    for material, x, m, P, name in cases:
        lcm = x * L.X0[material]
        h = highland(m, P, x)
        own = L.SmallAngleTransport(L.rutherford_terms(material, m, P), lcm, h)
        both = L.SmallAngleTransport(L.rutherford_terms(material, m, P, electron=True), lcm, h)
        out = absorber(material, lcm / 100).track(beam(m, P, n))
        t = out.get_phase_space("%xp %yp").ravel() / 1000
        tail = np.mean(np.abs(t) > 2.5 * h)
        q = np.quantile(np.abs(t), 0.999) / h
        core = L.core_width(t)
        r_tail, r_q = own.projected_share_beyond(2.5 * h), own.projected_quantile(0.999) / h
        print(f"  {name:44s} {tail:.4f}/{r_tail:.4f} ({both.projected_share_beyond(2.5 * h):.4f})"
              f" {q:6.2f}/{r_q:5.2f} ({both.projected_quantile(0.999) / h:5.2f})"
              f" {core / own.core_width():8.4f}  (own/both core {own.core_width() / both.core_width():.4f})")


def electrons(n):
    print("electrons, scattering only: share lost by turning past 90 degrees")
    cases = [("titanium", 1.0, 500e-6), ("aluminium", 1.0, 500e-6), ("titanium", 3.0, 500e-6)]
    for material, T, length in cases:
        P = math.sqrt(T * (T + 2 * ME))
        t0 = time.time()
        mc, err = L.turned_back_share(material, ME, P, 100 * length, 20000, seed=7)
        shares = []
        for kicks in (1, 10, 30, 100, None):
            out = absorber(material, length, kicks).track(beam(ME, P, n // 4, -1.0))
            shares.append(1 - out.get_ngood() / (n // 4))
        print(f"  {T:g} MeV, {length * 1e6:g} um {material:10s} kicks 1/10/30/100/default: "
              + " / ".join(f"{100 * s:.1f}" for s in shares)
              + f" %   single-collision MC {100 * mc:.1f} +- {100 * err:.1f} %  ({time.time() - t0:.0f} s)")
    P = math.sqrt(1.0 * (1.0 + 2 * ME))
    out = absorber("titanium", 500e-6, all_effects=True).track(beam(ME, P, 40000, -1.0))
    print(f"  1 MeV, 500 um titanium, all effects: {40000 - out.get_ngood()} of 40000 lost")


def thin_foils(n):
    """The fitted core over Moliere's (Bethe's form) wherever his theory holds
    (B >= 4), 1e-5 to 0.1 X0, at 1, 3, 10 and 30 kicks, per material and kind
    of particle; and over the transport solution with each term's own limit,
    which differs from Moliere's where the electrons weigh (light elements,
    heavy particles)."""
    copper = (1.436, 29.0, 63.546, 8.96, 322.0)
    kinds = [("p", MP, 1e4, 1), ("mu", MMU, 1e3, 1), ("alpha", 3727.3794066, 4e3, 2), ("e 10 MeV", ME, 10.0, -1),
             ("e 1 GeV", ME, 1e3, -1)]
    every = []
    for material in ("beryllium", "titanium", "copper", "tungsten", "water"):
        for name, m, P, Q in kinds:
            to_moliere, to_reference = [], []
            for x in (1e-5, 1e-4, 1e-3, 1e-2, 0.1):
                lcm = x * L.X0[material]
                chi_c, B = L.moliere_parameters(material, lcm, m, P, abs(Q))
                if not B >= 4.0:
                    continue
                want = L.moliere_core_width(chi_c, B)
                ref = L.SmallAngleTransport(L.rutherford_terms(material, m, P, abs(Q)), lcm, want).core_width()
                for kicks in (1, 3, 10, 30):
                    a = V.Absorber(lcm / 100, *copper) if material == "copper" else V.Absorber(lcm / 100, material)
                    a.disable_energy_straggling()
                    a.disable_stopping_power()
                    a.set_cfx_nsteps(kicks)
                    t = a.track(beam(m, P, n, Q)).get_phase_space("%xp %yp").ravel() / 1000
                    core = L.core_width(t)
                    to_moliere.append(core / want)
                    to_reference.append(core / ref)
            if to_moliere:
                every += to_moliere
                print(f"  {material:10s} {name:9s} {len(to_moliere):3d} cases: core / Moliere {min(to_moliere):.3f}"
                      f" to {max(to_moliere):.3f}, / own-limit transport {min(to_reference):.3f} to"
                      f" {max(to_reference):.3f}")
    print(f"thin foils: fitted core / Moliere {min(every):.3f} to {max(every):.3f} over {len(every)} cases")


if __name__ == "__main__":
    V.cvar.number_of_threads = 2
    V.rng_set_seed(1234)
    n = int(float(sys.argv[1])) if len(sys.argv) > 1 else 200000
    heavy(n)
    electrons(n)
    thin_foils(n // 4)

"""Every request is bounded: nesting that tracking could not walk, adaptive
integrations that would never end and sizes beyond memory are refused or
stopped with the library's own words, and a refusal leaves the object as it
was. Each case runs in its own interpreter under a time limit and a limit of
its address space, so that a crash, a hang or a runaway allocation fails
the case instead of the test run."""
import os
import subprocess
import sys

import pytest

PRELUDE = """
import resource, sys
resource.setrlimit(resource.RLIMIT_AS, (6 << 30, 6 << 30))
import numpy as np
import Vireloc as V
B = V.Bunch6d(V.cvar.protonmass, 1.0, 1.0, np.array([[1.0, 0.5, -1.0, 0.2, 0.0, 1000.0]]))
def refused(call, kind):
    try:
        call()
    except kind as e:
        print("REFUSED", type(e).__name__, str(e))
        return
    print("ACCEPTED")
"""


def run(code, timeout=120):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VIRELOC_")}
    env.update(VIRELOC_NO_UPDATE_CHECK="1", VIRELOC_NOSPLASH="1")
    script = PRELUDE + code + "\nprint('done')"
    r = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=timeout)
    assert r.returncode == 0, r.stderr[-3000:]
    assert r.stdout.rstrip().endswith("done"), r.stdout[-3000:]
    return r


# ---- crashes: nesting deeper than tracking can walk, containers inside themselves ----
NESTING = [
    # (code, exception and a word of its text, what must hold afterwards)
    ("""
L = V.Lattice(); L.append(V.Drift(0.1))
levels = 1
for i in range(10000):
    M = V.Lattice()
    try:
        M.append_ref(L)
    except ValueError as e:
        print("REFUSED ValueError", e)
        break
    L = M; levels += 1
""", "ValueError Lattice::append_ref: the element would nest lattices and volumes at least 1001 levels deep", "assert levels == 1000 and M.size() == 0; assert abs(L.track(B).S - 0.1) < 1e-15"),
    ("L = V.Lattice(); L.append(V.Drift(1.0)); refused(lambda: L.append_ref(L), ValueError)",
     "ValueError a Lattice cannot contain itself", "assert L.size() == 1 and L.get_length() == 1.0"),
    ("a = V.Lattice(); b = V.Lattice(); a.append_ref(b); refused(lambda: b.append_ref(a), ValueError)",
     "ValueError a Lattice cannot contain itself", "assert b.size() == 0 and a.size() == 1"),
    ("a = V.Lattice(); b = V.Lattice(); b.append(V.Drift(1.0)); a.append_ref(b); refused(lambda: b.insert_ref(a), ValueError)",
     "ValueError a Lattice cannot contain itself", "assert b.size() == 1"),
    # through a volume: the line holds the volume, the volume holds inner's records
    ("inner = V.Lattice(); inner.append(V.Drift(0.5)); outer = V.Lattice(); outer.append_ref(inner)\n"
     "vol = V.Volume(); vol.add_ref(outer); line = V.Lattice(); line.append_ref(vol)\n"
     "refused(lambda: inner.append_ref(line), ValueError)",
     "ValueError a Lattice cannot contain itself", "assert inner.size() == 1"),
    ("vol = V.Volume(); line = V.Lattice(); line.append_ref(vol); refused(lambda: vol.add_ref(line), ValueError)",
     "ValueError a Volume cannot contain itself", "assert vol.size() == 0"),
    ("L = V.Lattice(); L.append(V.Drift(1.0)); L.append(L)", "", "assert L.size() == 2 and L.get_length() == 2.0"),
]


@pytest.mark.parametrize("code, expected, after", NESTING)
def test_nesting_is_bounded_and_never_circular(code, expected, after):
    r = run(code + "\n" + after)
    assert expected in r.stdout, r.stdout + r.stderr


# ---- hangs: every adaptive integration has a largest number of steps and a smallest step ----
ON_AXIS = "B = V.Bunch6d(V.cvar.protonmass, 1.0, 1.0, np.array([[0.0, 0.0, 0.0, 0.0, 0.0, 1000.0]]))\n"
STEPS, SHORTEST = "more adaptive steps than allowed", "adaptive step fell below 2^-48"
BOUNDS = [
    # (the element e, the bound it reaches; None: it ends otherwise, its particle lost)
    ("e = V.Drift(0.01); e.set_static_Efield(1e15, 0, 0)", STEPS),
    ("e = V.Drift(0.01); e.set_static_Efield(1e15, 0, 0); e.set_odeint_algorithm('rkf45')", STEPS),
    ("e = V.Drift(0.01); e.set_static_Efield(1e15, 0, 0); e.set_odeint_algorithm('rk8pd')", STEPS),
    (ON_AXIS + "e = V.Absorber(0.01, 'water'); e.set_static_Bfield(1, 1, 2**63)", SHORTEST),
    (ON_AXIS + "e = V.Multipole(0.0, 1000.0, np.array([0.1, 0.2])); e.set_length(1e308)", SHORTEST),
    ("e = V.Corrector(0.0, 1000.0, 0.1, 0.1); e.set_length(1e308)", SHORTEST),
    (ON_AXIS + "e = V.Coil(0.0, 0.5, 0.1); e.set_length(1e308)", None),
    (ON_AXIS + "e = V.TimeDependent_Field(0.0); e.set_length(1e308)", None),
    (ON_AXIS + "e = V.UserField(0.0); e.set_length(1e308)", None),
]


@pytest.mark.parametrize("make, bound", BOUNDS)
def test_adaptive_integrations_end_at_their_bounds(make, bound):
    r = run(make + """
try:
    e.track(B)
    print("returned")
except RuntimeError as err:
    print("raised", err)
""", timeout=90)
    if bound:
        assert "raised tracking is interrupted" in r.stdout, r.stdout
        assert "error: an error occurred integrating the equations of motion: " in r.stderr and bound in r.stderr, r.stderr
    else:
        assert "returned" in r.stdout, r.stdout + r.stderr


@pytest.mark.parametrize("road", ["", "L.append(V.Quadrupole(0.1, 1000.0, 0.1))"])
def test_a_bound_stops_the_particle_where_it_got_to_and_the_lattice_reports_it(road):
    # With a magnet behind it the field runs on the lattice's block road.
    r = run(f"""
d = V.Drift(0.01); d.set_static_Efield(1e15, 0, 0)
L = V.Lattice(); L.append(V.Drift(0.1)); L.append(d); {road}
out = L.track(B)
X = out.get_phase_space()
print("interrupted", L.was_interrupted(), "good", out.get_ngood(), "finite", bool(np.isfinite(X).all()),
      "moved", bool(X[0, 0] != 1.0 + 0.1 * 0.5))
""")
    assert STEPS in r.stderr and "tracking is interrupted" in r.stderr, r.stderr
    assert "interrupted True good 1 finite True moved True" in r.stdout, r.stdout


# ---- refusals of requests beyond memory, and of tolerances no integrator can meet ----
REFUSALS = [
    # (object, refused call, exception, a word of its text, the getter that must not change)
    ("V.Drift(1.0)", "o.set_sc_nsteps(2**31 - 1)", "RuntimeError",
     "Element::set_sc_nsteps: 2147483647 kick steps are more than memory can hold", "o.get_sc_nsteps()"),
    ("V.Drift(1.0)", "o.set_cfx_nsteps(2**31 - 1)", "RuntimeError",
     "Element::set_cfx_nsteps: 2147483647 kick steps are more than memory can hold", "o.get_cfx_nsteps()"),
    ("V.Lattice(); o.append(V.Drift(1.0)); o.append(V.Drift(3.0)); o.distribute_sc_nsteps(8)",
     "o.distribute_sc_nsteps(2**31 - 1)", "RuntimeError", "Lattice::distribute_sc_nsteps: 2147483647 kick steps",
     "(o[0].get_sc_nsteps(), o[1].get_sc_nsteps())"),
    ("V.SpaceCharge_PIC_FreeSpace(8, 8, 8)", "o.set_velocity_slices(2**31)", "RuntimeError",
     "2147483648 velocity slices are more than it can solve", "o.get_velocity_slices()"),
    ("V.SpaceCharge_PIC_LongCylinder(8, 8, 8, 0.01)", "o.set_velocity_slices(2**40)", "RuntimeError",
     "velocity slices are more than it can solve", "o.get_velocity_slices()"),
    ("None", "o = V.SpaceCharge_Field(V.Bunch6dT(B), 1 << 20, 1 << 20, 16)", "RuntimeError",
     "frozen space-charge field: 17592186044416 mesh nodes are more than memory can hold (they need", "o"),
    ("None", "o = V.SpaceCharge_Field(V.Bunch6dT(B), 8, 8, 8, 2**40)", "RuntimeError",
     "1099511627776 velocity slices are more than memory can hold (they need", "o"),
    ("None", "o = V.IntraBeamScattering(100000, 100000, 100000)", "RuntimeError",
     "IntraBeamScattering: 1000000000000000 grid nodes are more than memory can hold (they need", "o"),
    ("V.BroadbandDielectricStructure(-0.003, -0.002, 0.001, 0.001, 0.002, 0.012, 0.0, 60.0, 3, 2.0, 8.0)",
     "o.resize(2**63)", "RuntimeError",
     "BroadbandDielectricStructure::resize: 9223372036854775808 time slices are more than memory can hold",
     "o.get_nsteps()"),
    ("V.Bunch6d()", "o.resize(2**40)", "MemoryError",
     "Bunch6d::resize(size_t): the memory 1099511627776 particles need (", "o.size()"),
]


@pytest.mark.parametrize("make, call, kind, text, getter", REFUSALS)
def test_requests_beyond_memory_are_refused_naming_what_was_asked(make, call, kind, text, getter):
    r = run(f"""
o = {make}
before = {getter}
refused(lambda: exec({call!r}, globals()), {kind})
assert {getter} == before, ({getter}, before)
""")
    assert f"REFUSED {kind} " in r.stdout and text in r.stdout, r.stdout + r.stderr[-2000:]


def test_allocations_that_fail_name_the_count_and_the_memory_it_needs():
    # Counts a container could hold but memory cannot (under the 6 GiB limit).
    r = run("""
b = V.Bunch6d()
beam = V.Beam(B)
p = V.Plasma(1.0, 0.01, 0.01, 1e15, 0.0, 0.1, 0.1)
for call in (lambda: V.Bunch6d(10**12), lambda: b.resize(3 * 10**8), lambda: V.randu(2**31),
             lambda: V.Beam(2**31, B, 1.0), lambda: beam.append(2**31, B, 1.0),
             lambda: p.set_plasma_mesh(1000, 1000, 1000, 1e15, 0.0, 0.0, 0.0)):
    refused(call, MemoryError)
print("kept", len(b), len(beam), p.get_plasma_mesh_size() if hasattr(p, "get_plasma_mesh_size") else "")
""")
    lines = [line for line in r.stdout.splitlines() if line.startswith("REFUSED")]
    assert len(lines) == 6, r.stdout + r.stderr[-2000:]
    for line, text in zip(lines, ["the memory 1000000000000 particles need (", "the memory 300000000 particles need (",
                                  "the memory 2147483648 random numbers need (16 GiB)",
                                  "the memory 2147483648 bunches need (", "the memory 2147483648 bunches need (",
                                  "the memory 1000000000 cells need ("]):
        assert text in line and "GiB) could not be allocated" in line, line
    assert "kept 0 1" in r.stdout


TOLERANCES = [
    # (element, refused settings, what stays)
    ("V.Drift(1.0)", "o.set_odeint_epsabs(0)", (0.001, 0.0)),
    ("V.Sextupole(0.2, 1000.0, 3.0)", "o.set_odeint_epsabs(-1e-3)", (0.001, 0.0)),
    ("V.Drift(1.0)", "o.set_odeint_epsrel(float('nan'))", (0.001, 0.0)),
    ("V.Drift(1.0); o.set_odeint_epsrel(1e-6); o.set_odeint_epsabs(0)", "o.set_odeint_epsrel(0)", (0.0, 1e-6)),
]


@pytest.mark.parametrize("make, call, kept", TOLERANCES)
def test_tolerances_no_integrator_can_meet_are_refused(make, call, kept):
    r = run(f"o = {make}\n{call}\nprint('kept', (o.get_odeint_epsabs(), o.get_odeint_epsrel()))")
    # A negative or non-finite value is refused as such, two zeros as a pair.
    refusal = "must not be negative nor both 0" if "(0)" in call else "requires a finite tolerance of at least 0"
    assert refusal in r.stderr and "nothing is changed" in r.stderr, r.stderr
    assert f"kept {kept!r}" in r.stdout, r.stdout

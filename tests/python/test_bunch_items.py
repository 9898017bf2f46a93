"""Items of bunches and beams after their container changed, in-place frame
operators, trains copying their own bunches, sizes beyond memory, and
selectors written in Python. Each case that used to end the interpreter runs
in a process of its own, so a crash fails its test alone."""
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import Vireloc as V


def run_alone(code):
    run = subprocess.run([sys.executable, "-c", "import Vireloc as V\n" + textwrap.dedent(code)],
                         capture_output=True, text=True, env=os.environ, timeout=300)
    assert run.returncode == 0, "exit %d\n%s" % (run.returncode, run.stderr[-3000:])
    return run.stdout.split()


CRASHES = {
    "particles listed before an append": """
        b = V.Bunch6d(100000)
        ps = list(b)
        b.append(V.Bunch6d(10))
        ps[0].x = 4.0
        ps[-1].xp = 2.0
        print(ps[0].x, b[0].x, b[99999].xp, len(b))
    """,
    "particle taken before a resize": """
        b = V.Bunch6d(3)
        p = b[2]
        q = b.get_particle(1)
        b.resize(200000)
        p.Pc = 7.0
        print(p.Pc, b[2].Pc, q.x)
        b.resize(2)
        try:
            p.x
        except V.VirelocIndexError as e:
            print("gone:", str(e).replace(" ", "_"))
        print(q.x)
    """,
    "bunch of a Beam taken before an append": """
        beam = V.Beam(2, V.Bunch6d(5), 1.0)
        it = beam[1]
        for k in range(6):
            beam.append(V.Bunch6d(7))
        print(len(it), it.get_phase_space().shape[0], len(beam))
    """,
    "bunch of a BeamT taken before an append": """
        beam = V.BeamT(2, V.Bunch6dT(5), 1.0)
        it = list(beam)[1]
        for k in range(6):
            beam.append(V.Bunch6dT(7))
        print(len(it), it.get_phase_space().shape[0], len(beam))
    """,
    "in-place frame operators inside a function": """
        def shift(f, d):
            f *= d

        def back(f, d):
            f /= d

        f = V.Frame()
        d = V.Frame(1.0, 2.0, 3.0, 0.0, 0.0, 0.0)
        for k in range(5):
            shift(f, d)
        print(*f.get_origin().ravel())
        for k in range(5):
            back(f, d)
        print(*f.get_origin().ravel(), f.thisown)
    """,
    "a Beam appending copies of its own bunch": """
        M = np.zeros((4, 8)); M[:, 4] = [0.0, 1.0, 2.0, 5.0]; M[:, 5] = 100.0; M[:, 6] = 0.511; M[:, 7] = -1
        beam = V.Beam(V.Bunch6d(M))
        beam.append(3, beam[0], 10.0)
        print(len(beam), *[b.get_phase_space("%t").mean() for b in beam])
    """,
    "a BeamT appending copies of its own bunch": """
        beam = V.BeamT(V.Bunch6dT(3))
        beam.append(4, beam[0], 2.0)
        beam.append(2, list(beam)[-1], 2.0)
        print(len(beam), len(beam[6]))
    """,
}
EXPECTED = {
    "particles listed before an append": ["4.0", "4.0", "2.0", "100010"],
    "particle taken before a resize": ["7.0", "7.0", "0.0", "gone:", "error:_index_out_of_range", "0.0"],
    "bunch of a Beam taken before an append": ["5", "5", "8"],
    "bunch of a BeamT taken before an append": ["5", "5", "8"],
    "in-place frame operators inside a function": ["5.0", "10.0", "15.0", "0.0", "0.0", "0.0", "True"],
    "a Beam appending copies of its own bunch": ["4", "2.0", "12.0", "22.0", "32.0"],
    "a BeamT appending copies of its own bunch": ["7", "3"],
}


@pytest.mark.parametrize("case", sorted(CRASHES))
def test_used_to_crash(case):
    assert run_alone("import numpy as np\n" + textwrap.dedent(CRASHES[case])) == EXPECTED[case]


def test_an_item_past_its_containers_end_raises_the_containers_error_wherever_it_is_used():
    beam = V.Beam(3, V.Bunch6d(2), 1.0)
    last, first = beam[2], beam[0]
    beam.__assign__(V.Bunch6d(4))
    for use in (len, repr, lambda b: b.get_phase_space(), lambda b: b.S, lambda b: V.Beam(b), lambda b: V.Bunch6dT(b),
                lambda b: V.Beam().append(b, 1.0), lambda b: b[0]):
        with pytest.raises(V.VirelocIndexError, match="^index out of range$"):
            use(last)
    assert len(first) == 4 and len(beam) == 1


def test_a_particle_of_a_bunch_of_a_beam_resolves_through_both():
    beam = V.Beam(V.Bunch6d(4))
    q = beam[0][3]
    for k in range(6):
        beam.append(V.Bunch6d(1))
    q.x = 9.0
    assert beam[0][3].x == 9.0
    beam.__assign__(V.Bunch6d(1))
    with pytest.raises(V.VirelocIndexError, match="^error: index out of range$"):
        q.x


def test_items_write_through_and_keep_their_container_alive():
    p = V.Bunch6d(3)[2]
    p.x = 1.5
    assert p.x == 1.5
    b = V.Bunch6d(3)
    b[1].t = 2.0
    assert b.get_phase_space("%t", "all")[1, 0] == 2.0
    assert isinstance(b[1], V.Particle) and isinstance(V.Beam(b)[0], V.Bunch6d)
    it = iter(b)
    b.resize(1)
    assert next(it).t == 0.0
    with pytest.raises(IndexError):
        next(it).t


def test_an_item_standing_for_an_argument_is_the_element_itself():
    b = V.Bunch6dT(2)
    b[0].Pz = 5.0
    holder = V.BeamT(V.Bunch6dT(1))
    assert b.get_reference_particle(holder[0][0])
    assert holder[0][0].Pz == 5.0
    copy = V.Beam(V.Beam(V.Bunch6d(4))[0])
    assert len(copy[0]) == 4


class OwnRule(V.ParticleSelector):
    def __call__(self, p):
        return p.x > 0


@pytest.mark.parametrize("call", [
    lambda s: V.Bunch6d(4).get_ngood(s),
    lambda s: V.Bunch6d(4).get_info(s),
    lambda s: V.Bunch6d(4).get_population(s),
    lambda s: V.Bunch6d(4).get_total_charge(s),
    lambda s: V.Bunch6d(4).get_average_particle(s),
    lambda s: V.Bunch6dT(4).get_info(s),
    lambda s: V.Bunch6dT(4).get_ngood(s),
    lambda s: V.Bunch6dT(4).kick(np.zeros((4, 3)), 1.0, s),
])
def test_a_selector_written_in_python_is_refused_not_ignored(call):
    with pytest.raises(TypeError, match="a Python subclass of ParticleSelector \\(here 'OwnRule'\\) is not supported"):
        call(OwnRule())
    call(V.ParticleSelector())


def test_sizes_beyond_memory_give_the_librarys_message_and_change_nothing():
    b = V.Bunch6d(3)
    for make, text in [(lambda: b.resize(2**62), "Bunch6d: 4611686018427387904 particles are more than memory can hold"),
                       (lambda: V.Beam().append(2**62, b, 0), "Beam: 4611686018427387904 more bunches are more than memory can hold"),
                       (lambda: V.BeamT(2**62, V.Bunch6dT(1), 0), "BeamT: 4611686018427387904 more bunches are more than memory can hold"),
                       (lambda: V.Bunch6dT(2**62), "Bunch6dT: 4611686018427387904 particles are more than memory can hold")]:
        with pytest.raises(RuntimeError, match="^%s$" % text):
            make()
    assert len(b) == 3


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the address sanitizer ends the process on a failed operator new")
def test_a_size_that_fits_a_vector_but_not_memory_raises_memory_error():
    b = V.Bunch6d(3)
    with pytest.raises(MemoryError):
        b.resize(2**52)
    assert len(b) == 3

"""Input that a lattice cannot use is refused with the library's own message
and leaves the objects as they were: twiss files that are not regular files,
table sample counts beyond memory. Each case runs in a fresh interpreter, so
that a hang or a crash fails the case instead of the test run."""
import os
import subprocess
import sys

import pytest

CASES = [
    # (code, expected text on stderr or in the exception, checks after it)
    # A file refused is an error, not an empty lattice.
    ("try:\n    L = V.Lattice(DIR)\nexcept ValueError as e:\n    print(e, file=sys.stderr)",
     "cannot read file '{DIR}': it is not a regular file.", "assert 'L' not in dir()"),
    ("try:\n    L = V.Lattice('/dev/zero')\nexcept ValueError as e:\n    print(e, file=sys.stderr)",
     "cannot read file '/dev/zero': it is not a regular file.", "assert 'L' not in dir()"),
    ("try:\n    T = V.TransferLine(DIR, 1000.0)\nexcept ValueError as e:\n    print(e, file=sys.stderr)",
     "cannot read file '{DIR}': it is not a regular file.", "assert 'T' not in dir()"),
    ("L = V.Lattice(); L.append(V.Drift(1.0)); L.set_tt_nsteps(3)\n"
     "try:\n    L.set_tt_nsteps(2**31 - 1)\nexcept RuntimeError as e:\n    print(e, file=sys.stderr)",
     "Lattice::set_tt_nsteps: 2147483647 table rows are more than memory can hold",
     "assert L.get_tt_nsteps() == 1 and L[0].get_tt_nsteps() == 2"),
    ("q = V.Quadrupole(1.0, 1000.0, 0.5); q.set_tt_nsteps(4)\n"
     "try:\n    q.set_tt_nsteps(2**31 - 1)\nexcept RuntimeError as e:\n    print(e, file=sys.stderr)",
     "Element::set_tt_nsteps: 2147483647 table rows are more than memory can hold",
     "assert q.get_tt_nsteps() == 4"),
]


@pytest.mark.parametrize("code, message, after", CASES)
def test_refusals(tmp_path, code, message, after):
    script = "\n".join(["import sys", "import Vireloc as V", f"DIR = {str(tmp_path)!r}", code, after, "print('done')"])
    env = {k: v for k, v in os.environ.items() if not k.startswith("VIRELOC_")}
    env.update(VIRELOC_NO_UPDATE_CHECK="1", VIRELOC_NOSPLASH="1")
    r = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip().endswith("done")
    assert message.format(DIR=str(tmp_path)) in r.stderr

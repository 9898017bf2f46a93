"""The set-up and test scripts find the tools that pip installed for the
interpreter PYTHON names (swig, cmake) even when its virtualenv is not
activated: they put that interpreter's script folder first on PATH."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

SCRIPTS = Path(__file__).resolve().parents[2] / "scripts"


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    """A virtualenv (no pip: quick) with stand-ins for pip's swig and cmake."""
    root = tmp_path_factory.mktemp("env") / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", str(root)], check=True, timeout=120)
    for tool in ("swig", "cmake"):
        p = root / "bin" / tool
        p.write_text("#!/bin/sh\necho %s of the venv\n" % tool)
        p.chmod(0o755)
    return root


def found(python, path="/usr/bin:/bin"):
    """What the scripts' own lookup finds, run as setup.sh runs it."""
    script = 'cd "%s/.." && source scripts/python_tools.sh && command -v swig; command -v cmake; echo "$PY"' % SCRIPTS
    env = {"PATH": path, "HOME": os.environ.get("HOME", "/root"), "PYTHON": python}
    r = subprocess.run(["bash", "-c", script], env=env, capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    return r.stdout.split()


def test_tools_of_a_virtualenv_that_is_not_activated_are_found(venv):
    swig, cmake, py = found(str(venv / "bin" / "python"))
    assert swig == str(venv / "bin" / "swig") and cmake == str(venv / "bin" / "cmake")
    assert py == str(venv / "bin" / "python")


def test_an_interpreter_named_by_command_is_looked_up_on_path(venv):
    swig, cmake, py = found("python", path=str(venv / "bin") + ":/usr/bin:/bin")
    assert swig == str(venv / "bin" / "swig") and py == "python"


def test_an_interpreter_that_cannot_run_is_reported(tmp_path):
    script = 'cd "%s/.." && source scripts/python_tools.sh' % SCRIPTS
    r = subprocess.run(["bash", "-c", script], env={"PATH": "/usr/bin:/bin", "PYTHON": str(tmp_path / "nope")},
                       capture_output=True, text=True, timeout=60)
    assert r.returncode != 0 and "cannot be run" in r.stderr


def test_both_scripts_use_the_lookup():
    for name in ("setup.sh", "test.sh"):
        assert "source scripts/python_tools.sh" in (SCRIPTS / name).read_text()

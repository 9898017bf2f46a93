"""The README's quick start runs as written in a fresh interpreter, and the
module carries the version as Python packages do."""
import os
import re
import subprocess
import sys
from pathlib import Path

import Vireloc as V

README = Path(__file__).resolve().parents[2] / "README.md"


def quick_start():
    text = README.read_text()
    section = text[text.index("## Quick start"):]
    blocks = re.findall(r"```python\n(.*?)```", section[:section.index("\n## ", 3)], re.S)
    assert len(blocks) == 1
    return blocks[0]


def test_the_quick_start_runs_as_written(tmp_path):
    env = dict(os.environ, VIRELOC_NOSPLASH="1", VIRELOC_NO_UPDATE_CHECK="1", MPLBACKEND="Agg")
    r = subprocess.run([sys.executable, "-c", quick_start()], cwd=tmp_path, env=env, capture_output=True,
                       text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    assert r.stderr == ""
    lines = r.stdout.splitlines()
    assert "10000 particles arrived" in lines[0]
    # One printed row per cell end; the beam stays a few mm wide through the line.
    rows = [l for l in lines if l.startswith("S = ")]
    assert len(rows) >= 4
    sizes = [float(v) for l in rows for v in re.findall(r"sigma_[xy] = ([0-9.]+) mm", l)]
    assert all(0.1 < s < 20.0 for s in sizes), rows
    png = tmp_path / "quick_start.png"
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_the_version_is_where_python_packages_keep_it():
    assert V.__version__ == V.cvar.version == V.VIRELOC_VERSION == "2.7.1"

"""Meshes at the Python boundary: three-dimensional NumPy arrays in and out,
seen through a class that takes and returns a Mesh3d (ScalarField)."""
import os
import subprocess
import sys

import numpy as np
import pytest

import Vireloc


def through_field(array):
    return Vireloc.ScalarField(array, 0.0, 0.0, 1.0, 1.0, 1.0).get_mesh()


def test_index_order_and_layouts_survive_the_round_trip():
    a = np.arange(120.0).reshape(4, 5, 6)
    back = through_field(a)
    assert back.shape == (4, 5, 6) and back.dtype == np.float64
    assert back[1, 2, 3] == a[1, 2, 3]
    for same in (np.asfortranarray(a), np.arange(240.0).reshape(4, 5, 12)[:, :, ::2] / 2, np.arange(120).reshape(4, 5, 6)):
        np.testing.assert_array_equal(through_field(same), a)
    # The result is a copy: changing it leaves the field alone.
    f = Vireloc.ScalarField(a, 0.0, 0.0, 1.0, 1.0, 1.0)
    f.get_mesh()[0, 0, 0] = 99.0
    assert f.get_mesh()[0, 0, 0] == 0.0


@pytest.mark.parametrize("value", [np.zeros((2, 2, 2)).tolist(), 1.0, None])
def test_non_arrays_are_refused(value):
    # The constructor is overloaded, so the error names the overloads.
    with pytest.raises(TypeError, match="new_ScalarField"):
        Vireloc.ScalarField(value, 0.0, 0.0, 1.0, 1.0, 1.0)


def test_numpy_reports_wrong_depth_and_unsafe_casts():
    with pytest.raises(ValueError):
        through_field(np.zeros((3, 3)))
    with pytest.raises(TypeError):
        through_field(np.zeros((2, 2, 2), dtype=complex))


def test_the_spline_of_a_linear_function_is_exact():
    i, j, k = np.meshgrid(np.arange(5.0), np.arange(6.0), np.arange(7.0), indexing="ij")
    f = Vireloc.ScalarField(1.0 + 2.0 * i - j + 0.5 * k, 0.0, 0.0, 0.5, 0.5, 0.5)
    assert f(1.1, 0.7, 2.3) == pytest.approx(1.0 + 4.0 * 1.1 - 2.0 * 0.7 + 2.3, abs=1e-12)
    assert f(-0.1, 0.0, 0.0) == 0.0


OUT_OF_MEMORY = r"""
import os, resource, sys
import numpy as np
import Vireloc
# 512 MiB of input, read into a C++ object of the same size.
a = np.ones((512, 512, 256)) if sys.argv[1] == "mesh" else np.ones((2**26 // 6, 6))
build = {"mesh": lambda: Vireloc.ScalarField(a, 0.0, 0.0, 1.0, 1.0, 1.0),
         "matrix": lambda: Vireloc.Bunch6d(Vireloc.cvar.protonmass, 1.0, 1.0, a)}[sys.argv[1]]
in_use = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
resource.setrlimit(resource.RLIMIT_AS, (in_use + 200 * 2**20, resource.getrlimit(resource.RLIMIT_AS)[1]))
try:
    build()
    print("built")
except MemoryError:
    print("MemoryError")
print(Vireloc.ScalarField(np.ones((2, 2, 2)), 0.0, 0.0, 1.0, 1.0, 1.0)(0.5, 0.5, 0.5))
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="needs /proc and RLIMIT_AS")
@pytest.mark.parametrize("kind", ["mesh", "matrix"])
def test_an_input_too_large_for_memory_raises_memory_error_and_the_process_goes_on(kind):
    env = dict(os.environ, VIRELOC_NOSPLASH="1", VIRELOC_NO_UPDATE_CHECK="1")
    run = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY, kind], capture_output=True, text=True, env=env, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == ["MemoryError", "1.0"]

"""Module start-up: banner, thread count from the environment, module variables."""
import os
import subprocess
import sys

import pytest


def run_import(code="", **env):
    """Imports the module in a fresh interpreter with the given environment."""
    full_env = {k: v for k, v in os.environ.items() if not k.startswith("VIRELOC_")}
    full_env["VIRELOC_NO_UPDATE_CHECK"] = "1"
    for k, v in env.items():
        if v is None:
            full_env.pop(k, None)
        else:
            full_env[k] = v
    script = "import Vireloc as V\n" + code
    return subprocess.run([sys.executable, "-c", script], env=full_env, capture_output=True, text=True, timeout=60)


def host_threads():
    r = run_import("print(V.cvar.max_number_of_threads)", VIRELOC_NOSPLASH="1")
    return int(r.stdout.strip())


@pytest.mark.parametrize(
    "value, expected",
    [
        ("1", lambda n: 1),
        ("1abc", lambda n: 1),
        ("  1", lambda n: 1),
        ("0", lambda n: n),
        ("-3", lambda n: n),
        ("1000000", lambda n: n),
        ("many", lambda n: n),
        ("99999999999999999999", lambda n: n),
        ("", lambda n: n),
    ],
)
def test_thread_count_from_environment(value, expected):
    n = host_threads()
    r = run_import("print(V.cvar.number_of_threads)", VIRELOC_NOSPLASH="1", VIRELOC_NUMBER_OF_THREADS=value)
    assert r.returncode == 0, r.stderr
    assert int(r.stdout.strip()) == expected(n)


@pytest.mark.parametrize("var", ["VIRELOC_NOSPLASH", "VIRELOC_NO_SPLASH"])
def test_banner_suppressed_even_by_empty_value(var):
    r = run_import(**{var: ""})
    assert r.returncode == 0
    assert r.stdout == ""


def test_banner_names_version_and_libraries():
    r = run_import(VIRELOC_NOSPLASH=None, VIRELOC_NO_SPLASH=None)
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith("\nVireloc, version 2.7.1\n\n")
    assert "the Vireloc developers" in r.stdout
    last = r.stdout.rstrip("\n").splitlines()[-1]
    assert last.startswith("Vireloc was compiled with GSL-") and " and fftw-3" in last
    assert r.stdout.endswith("\n\n")  # the banner's own newline, then the one puts adds


def test_module_variables():
    import Vireloc as V

    c = V.cvar
    assert c.version == "2.7.1" and V.VIRELOC_VERSION == "2.7.1"
    assert V._Vireloc.VIRELOC_VERSION == "2.7.1"
    assert V._Vireloc.SHARED_PTR_DISOWN == 0
    assert c.clight == 299792458.0
    assert c.s / c.ns == pytest.approx(1e9, rel=1e-15)
    assert c.C / c.pC == pytest.approx(1e12, rel=1e-15)
    assert c.muonlifetime == 658638.3641485437
    assert c.proton_anomalous_magnetic_moment == 1.792854734463
    # start-up installs the free-space particle-in-cell engine, seen as its own class
    assert type(c.SC_engine) is V.SpaceCharge_PIC_FreeSpace
    assert "32 x 32 x 32 nodes" in repr(c.SC_engine)  # the mesh the README names


@pytest.mark.parametrize("name", ["clight", "version", "max_number_of_threads", "pC", "muonmass"])
def test_read_only_variables(name):
    import Vireloc as V

    before = getattr(V.cvar, name)
    with pytest.raises(AttributeError, match=f"^Variable {name} is read-only.$"):
        setattr(V.cvar, name, 1)
    assert getattr(V.cvar, name) == before


def test_number_of_threads_is_writable_and_checked():
    import Vireloc as V

    saved = V.cvar.number_of_threads
    try:
        for value in (0, 1, 10**6, True):
            V.cvar.number_of_threads = value
            assert V.cvar.number_of_threads == int(value)
        with pytest.raises(OverflowError, match="in variable 'VRL::number_of_threads' of type 'size_t'"):
            V.cvar.number_of_threads = -1
        with pytest.raises(TypeError, match="in variable 'VRL::number_of_threads' of type 'size_t'"):
            V.cvar.number_of_threads = 2.0
        # Absurd counts are clamped by the loops: conversions still work.
        import numpy as np

        V.cvar.number_of_threads = 10**6
        out = V.relativistic_velocity_addition(np.zeros(3), np.full(3, 0.1))
        assert out.shape == (3, 1)
    finally:
        V.cvar.number_of_threads = saved


def test_space_charge_engine_variable():
    import Vireloc as V

    saved = V.cvar.SC_engine
    try:
        V.cvar.SC_engine = None
        assert V.cvar.SC_engine is None
        with pytest.raises(TypeError, match=r"in variable 'VRL::SC_engine' of type 'std::shared_ptr< SpaceCharge >'"):
            V.cvar.SC_engine = 1
        with pytest.raises(TypeError, match=r"in variable 'VRL::SC_engine'"):
            del V.cvar.SC_engine
        V.cvar.SC_engine = V.SpaceCharge_PIC_FreeSpace(8, 8, 8)
        assert type(V.cvar.SC_engine) is V.SpaceCharge_PIC_FreeSpace
    finally:
        V.cvar.SC_engine = saved


def test_unknown_module_variable():
    import Vireloc as V

    with pytest.raises(AttributeError, match="Unknown C global variable 'no_such_thing'"):
        V.cvar.no_such_thing


def test_missing_numpy_fails_the_import_not_the_process():
    code = (
        "import sys\n"
        "sys.modules['numpy._core._multiarray_umath'] = None\n"
        "sys.modules['numpy.core._multiarray_umath'] = None\n"
        "try:\n"
        "    import Vireloc\n"
        "except ImportError as e:\n"
        "    print('ImportError:', e)\n"
    )
    env = {k: v for k, v in os.environ.items() if not k.startswith("VIRELOC_")}
    env.update(VIRELOC_NOSPLASH="1", VIRELOC_NO_UPDATE_CHECK="1")
    r = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith("ImportError: _Vireloc needs NumPy 2 or later")


def test_the_type_table_is_private_to_the_module():
    # A module of the same binding runtime with a shared table would find
    # ours under the plain capsule name and mix its types with ours.
    r = run_import(
        "import ctypes, sys\n"
        "rt = sys.modules['swig_runtime_data5']\n"
        "print(sorted(a for a in vars(rt) if 'capsule' in a))\n"
        "valid = ctypes.pythonapi.PyCapsule_IsValid\n"
        "valid.argtypes = [ctypes.py_object, ctypes.c_char_p]\n"
        "print(valid(rt.type_pointer_capsuleVireloc, b'swig_runtime_data5.type_pointer_capsuleVireloc'))\n",
        VIRELOC_NOSPLASH="1")
    assert r.returncode == 0, r.stderr
    assert r.stdout.split("\n")[:2] == ["['type_pointer_capsuleVireloc']", "1"]

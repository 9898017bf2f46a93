import os
import pytest

# The tests run without the banner and never reach out to the network.
os.environ.setdefault("VIRELOC_NOSPLASH", "1")
os.environ["VIRELOC_NO_UPDATE_CHECK"] = "1"


@pytest.fixture
def two_threads(request):
    """Two worker threads and the test module's SEED (1234 by default) for
    the duration of a test that draws random numbers per thread."""
    import Vireloc as V

    saved = V.cvar.number_of_threads
    V.cvar.number_of_threads = 2
    V.rng_set_seed(getattr(request.module, "SEED", 1234))
    yield
    V.cvar.number_of_threads = saved


@pytest.fixture(scope="session")
def cooler_tables():
    """The friction tables of the electron cooler's default temperatures,
    built once per test process on two threads and kept in the library's
    process-wide cache, where every cooler with those temperatures finds them."""
    import Vireloc as V

    saved = V.cvar.number_of_threads
    V.cvar.number_of_threads = 2
    try:
        V.ElectronCooler().compute_cooling_force()
    finally:
        V.cvar.number_of_threads = saved

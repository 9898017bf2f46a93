"""A parameter scan in processes started by fork() after the parent has run
parallel loops: the children have a working thread pool and give the serial
results."""
import concurrent.futures as cf
import multiprocessing as mp

import numpy as np
import pytest

import Vireloc as V

STRENGTHS = [0.5, 1.0, 2.0, 3.0]
# Generous: each run takes milliseconds; a child without a pool never returns.
LIMIT_S = 60


def scan_point(k):
    lattice = V.Lattice()
    lattice.append(V.Quadrupole(0.5, k))
    lattice.append(V.Drift(1.0))
    rows = np.tile([1.0, 0.1, -0.5, 0.2, 0.0, 100.0], (2000, 1))
    rows[:, 0] += np.linspace(-1, 1, len(rows))
    bunch = V.Bunch6d(V.electronmass, 0.0, -1, rows)
    return lattice.track(bunch).get_phase_space("%x %xp %y %yp").tobytes()


@pytest.fixture(scope="module")
def serial():
    """The serial results, on four threads for the whole module: the
    parent's pool has workers from here on, as after any track."""
    saved = V.cvar.number_of_threads
    V.cvar.number_of_threads = 4
    yield [scan_point(k) for k in STRENGTHS]
    V.cvar.number_of_threads = saved


def test_fork_pool_after_a_track(serial):
    with mp.get_context("fork").Pool(2) as pool:
        results = pool.map_async(scan_point, STRENGTHS).get(timeout=LIMIT_S)
    assert results == serial


def test_fork_executor_after_a_track(serial):
    executor = cf.ProcessPoolExecutor(2, mp_context=mp.get_context("fork"))
    try:
        results = [f.result(timeout=LIMIT_S) for f in [executor.submit(scan_point, k) for k in STRENGTHS]]
    finally:
        for process in list(executor._processes.values()):
            if process.is_alive():
                process.kill()
        executor.shutdown(wait=False, cancel_futures=True)
    assert results == serial


def _track_then_scan(k, queue):
    scan_point(k)
    with mp.get_context("fork").Pool(1) as pool:
        queue.put(pool.apply_async(scan_point, (k,)).get(timeout=LIMIT_S))


def test_fork_from_a_forked_child_that_tracked(serial):
    """The child's own pool is handed on to the children it forks."""
    context = mp.get_context("fork")
    queue = context.Queue()
    child = context.Process(target=_track_then_scan, args=(STRENGTHS[1], queue))
    child.start()
    try:
        result = queue.get(timeout=LIMIT_S)
    finally:
        child.join(LIMIT_S)
        if child.is_alive():
            child.kill()
    assert result == serial[1]

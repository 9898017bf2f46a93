"""Memory of a Volume run from Python: b = volume.track(b) with electrons
(100 MeV/c) through a uniform solenoid field (ConstantField with Bz, 1 m), 100
leapfrog steps, the bunch about the entrance plane s0 (Z centred on 0: many
particles come in over it during the run), inside the volume (Z centred on
50 mm) and about the exit plane s1 (Z centred on 950 mm: every particle
crosses it, and the run keeps a crossing record and a hit for each), against the s-based road (b = fodo.track(b), 50 FODO cells,
protons). Each case runs in a fresh process; the figure is the peak resident
memory of the process during the call, from the memory with the input matrix
made (its temporaries returned), per particle (the input matrix and both bunches included; goal for the
Volume: at most 400 B), with the C++ heap in use at the end (mallinfo2).
Usage: python3 volume_memory.py [particles]   (default 1e6)
"""
import os
import resource
import subprocess
import sys

CHILD = r"""
import ctypes, resource, sys
sys.path.insert(0, %(here)r)
import numpy as np
import Vireloc as V
n, case, z0 = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize()
class Mallinfo2(ctypes.Structure):
    _fields_ = [(k, ctypes.c_size_t) for k in ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks", "keepcost")]
libc = ctypes.CDLL(None)
libc.mallinfo2.restype = Mallinfo2
if case == "volume":
    import volume_table as t
    line = t.volume(False)
    rng = np.random.default_rng(7)
    def make():
        M = np.zeros((n, 10))
        M[:, 0:6] = rng.normal(size=(n, 6)) * [1.0, 1.0, 1.0, 1.0, 1.0, 0.1]
        M[:, 5] += 100.0
        M[:, 4] += z0  # the bunch's centre on the volume's axis, mm
        M[:, 6], M[:, 7], M[:, 8] = t.ME, -1.0, 1.0
        return M, V.Bunch6dT
else:
    from runtime_small_work import fodo, protons
    line = fodo()
    def make():
        return protons(n), V.Bunch6d
def hwm():
    with open("/proc/self/status") as f:
        for line_ in f:
            if line_.startswith("VmHWM:"):
                return int(line_.split()[1]) * 1024
M, kind = make()
# The resident memory as if only the matrix had been made (the temporaries
# of making it returned), and the peak counted from here.
base = rss() - M.nbytes
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
b = kind(M)
b = line.track(b)
print((hwm() - base) / n, (rss() - base) / n, libc.mallinfo2().uordblks / n, libc.mallinfo2().hblkhd / n)
"""


def main():
    n = int(float(sys.argv[1])) if len(sys.argv) > 1 else 1000000
    here = os.path.dirname(os.path.abspath(__file__))
    from bunch_statistics import processor
    load = os.getloadavg()[0]
    print("volume_memory: %d particles, %s; load average %.2f" % (n, processor(), load))
    for case, z0, name in (("volume", 0.0, "b = volume.track(b), about s0"), ("volume", 50.0, "b = volume.track(b), inside"),
                           ("volume", 950.0, "b = volume.track(b), about s1"),
                           ("lattice", 0.0, "b = fodo.track(b), Bunch6d")):
        out = subprocess.run([sys.executable, "-c", CHILD % {"here": here}, str(n), case, str(z0)], capture_output=True, text=True)
        if out.returncode != 0:
            print(out.stderr)
            continue
        peak, end, heap, mapped = (float(x) for x in out.stdout.split()[-4:])
        print("  %-34s peak %6.1f B a particle, at the end %6.1f B (heap in use %.1f B, of it mapped %.1f B)" %
              (name, peak, end, heap, mapped))


if __name__ == "__main__":
    main()

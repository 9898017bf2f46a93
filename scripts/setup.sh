#!/usr/bin/env bash
# Installs what Vireloc needs (Debian packages, Python packages) and then the
# module itself with pip. Safe to run again: it installs only what is missing.
# With --examples it also installs what the examples use for their plots
# (matplotlib); without it the examples still run and skip their plots.
set -euo pipefail
cd "$(dirname "$0")/.."
examples=0
[ "${1:-}" = "--examples" ] && examples=1

debs=(build-essential pkg-config libgsl-dev libfftw3-dev libeigen3-dev libboost-dev
      nlohmann-json3-dev libcurl4-openssl-dev libgtest-dev zlib1g-dev ninja-build)
source scripts/python_tools.sh
# Debian's own interpreter takes its headers and embedding library from a
# package; other interpreters (pyenv, conda, a venv of either) carry them.
if [ "$($PY -c 'import sys; print(sys.base_prefix)' 2>/dev/null)" = "/usr" ]; then
  debs+=(python3-dev)
fi
missing=()
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing Debian packages: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# Everything the module builds with, and everything its tests import.
pyreq=("scikit-build-core>=0.9" "swig>=4.2" "numpy>=2.0" "cmake>=3.24" "ninja" "pytest" "scipy" "mpmath")
if ! $PY - "${pyreq[@]}" <<'PYEOF'
import sys
from importlib.metadata import version, PackageNotFoundError
import re
def ok(req):
    name, _, low = re.match(r"([A-Za-z0-9_.-]+)(>=)?(.*)", req).groups()
    try:
        have = version(name)
    except PackageNotFoundError:
        return False
    if not low:
        return True
    key = lambda v: [int(x) for x in re.findall(r"\d+", v)[:3]]
    return key(have) >= key(low)
sys.exit(0 if all(ok(r) for r in sys.argv[1:]) else 1)
PYEOF
then
  $PY -m pip install -q "${pyreq[@]}"
fi

if [ "$examples" -eq 1 ] && ! $PY -c "import matplotlib" 2>/dev/null; then
  $PY -m pip install -q matplotlib || echo "matplotlib could not be installed: the examples will skip their plots"
fi

# The module, built against the NumPy installed above. Compiling takes a few
# minutes: the build tool's step counter ("[k/n]") is shown as it goes, in
# place on a terminal, else a line every tenth; the whole log is kept only
# when the build fails.
progress() {
  awk -v tty="$([ -t 1 ] && echo 1 || echo 0)" '
    match($0, /\[[0-9]+\/[0-9]+\]/) {
      split(substr($0, RSTART + 1, RLENGTH - 2), k, "/")
      pct = int(100 * k[1] / k[2])
      if (tty) {
        printf "\r  compiling: step %d of %d (%d %%)", k[1], k[2], pct
        fflush()
      } else if (pct >= last + 10 || k[1] == k[2]) {
        printf "  compiling: step %d of %d (%d %%)\n", k[1], k[2], pct
        fflush()
        last = pct
      }
    }
    END { if (tty) printf "\n" }'
}
echo "building the Vireloc library and its Python module (a few minutes)..."
log=$(mktemp "${TMPDIR:-/tmp}/vireloc-build.XXXXXX")
if ! $PY -m pip install -v --no-build-isolation . 2>&1 | tee "$log" | progress; then
  tail -n 40 "$log" >&2
  echo "the build failed; its whole log is in $log" >&2
  exit 1
fi
rm -f "$log"
echo "Vireloc is installed for $PY"

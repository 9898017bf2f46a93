# Sourced by setup.sh and test.sh: PY is the interpreter that PYTHON names
# (python3 by default), and the folders where pip puts the commands of that
# interpreter's packages (swig, cmake, ninja, pytest) come first on PATH, so
# that the build finds them whether or not its virtualenv is activated (a
# virtualenv, conda or pyenv interpreter named by its path).
PY=${PYTHON:-python3}
if ! command -v "$PY" >/dev/null 2>&1; then
  echo "the interpreter '$PY' (PYTHON) cannot be run" >&2
  exit 1
fi
_vireloc_tool_dirs=$("$PY" - <<'PYEOF'
import os, sys, sysconfig
dirs = [sysconfig.get_path("scripts"), os.path.dirname(os.path.abspath(sys.executable))]
try:
    dirs.append(sysconfig.get_path("scripts", os.name + "_user"))
except KeyError:
    pass
seen = []
for d in dirs:
    if d and d not in seen:
        seen.append(d)
print(":".join(seen))
PYEOF
)
[ -n "$_vireloc_tool_dirs" ] && export PATH="$_vireloc_tool_dirs:$PATH"
unset _vireloc_tool_dirs

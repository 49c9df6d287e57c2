#!/usr/bin/env bash
# pip install of the package from a copy of the tree, into a virtual
# environment that sees Debian's packages, offline and without build
# isolation (Debian's setuptools, wheel and pybind11-dev); then the package
# is imported from the environment alone and an example draws on panelsim.
#   pip_install_test.sh SOURCE_DIR PANELSIM
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/report_errors.sh"
src=$1 panelsim=$2
work=$(mktemp -d)
sim_pid=
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; rm -rf "$work"; }
trap 'report_exit_status $? "$BASH_COMMAND"; cleanup' EXIT

mkdir "$work/src"
cp -r "$src"/{pyproject.toml,setup.py,CMakeLists.txt,README.md,panel,python,examples} "$work/src/"
timeout 60 /usr/bin/python3 -m venv --system-site-packages "$work/venv"
timeout 600 "$work/venv/bin/pip" install --no-build-isolation --no-index -q "$work/src"

# From the environment, not from the copy or a PYTHONPATH.
cd "$work"
where=$(env -u PYTHONPATH timeout 60 "$work/venv/bin/python" -c 'import brell, brell.luma; print(brell.__file__)')
case "$where" in
  "$work/venv/"*) echo "brell imported from $where" ;;
  *) echo "FAIL: brell imported from $where, not from the environment" >&2; error_reported=1; exit 1 ;;
esac

"$panelsim" --port "$work/panel" --png "$work/panel.png" >"$work/panelsim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -L "$work/panel" ] && break; sleep 0.1; done
[ -L "$work/panel" ] || { echo "FAIL: panelsim made no port" >&2; error_reported=1; exit 1; }
env -u PYTHONPATH timeout 60 "$work/venv/bin/python" "$work/src/examples/python/clock.py" \
  --port "$work/panel" --frames 2
kill -TERM "$sim_pid"
timeout 20 tail --pid="$sim_pid" -f /dev/null || true
sim_pid=
[ -s "$work/panel.png" ] || { echo "FAIL: the example left no picture" >&2; error_reported=1; exit 1; }
echo "pip install: the example ran from the environment"

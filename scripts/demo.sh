#!/usr/bin/env bash
# The main job: shows what the panel would show, without a panel.
#
#   scripts/demo.sh            brellview sends the bundled example picture
#   scripts/demo.sh --plugin   the plug-in, loaded by plughost, sends a turn
#                              of the rotating cube into the four quadrants
#
# Installs what is missing, builds only what the run needs, starts the
# virtual panel (panelsim) on COM5 in a scratch directory, runs the sender
# there, stops the panel and leaves its picture as panel.png in the
# repository root.  Every step has a time limit, so nothing hangs.
# BRELL_BUILD_DIR picks the build tree (default build/linux).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BRELL_BUILD_DIR:-build/linux}
mode=tool
case "${1:-}" in
  "") ;;
  --plugin) mode=plugin ;;
  *) echo "usage: scripts/demo.sh [--plugin]" >&2; exit 2 ;;
esac

log=$(mktemp /tmp/brell-demo-log.XXXXXX)
scratch=$(mktemp -d /tmp/brell-demo.XXXXXX)
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    timeout 10 tail --pid="$sim_pid" -f /dev/null 2>/dev/null || kill -KILL "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "demo.sh: $1 (log: $log)" >&2
  tail -n 20 "$log" >&2
  exit 1
}

# Only the demo's packages: the test command installs the rest.
timeout 3600 bash scripts/install-deps.sh --demo >>"$log" 2>&1 || fail "installing the Debian packages failed"

if [ "$mode" = tool ]; then
  targets=(panelsim brellview example_bmp)
else
  targets=(panelsim plughost brellplug)
fi
timeout 600 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >>"$log" 2>&1 ||
  fail "configuring $build failed"
timeout 3600 cmake --build "$build" --target "${targets[@]}" -j"$(nproc)" >>"$log" 2>&1 ||
  fail "building ${targets[*]} failed"
bin=$(cd "$build" && pwd)

# The virtual panel: COM5 in the scratch directory is the link to its pty.
# In the tool's run it reads at the real line rate, so the picture takes the
# time it takes on the panel (about a second).
png_tmp="$scratch/panel.png"
pace=(--baud 1000000)
[ "$mode" = plugin ] && pace=()
(cd "$scratch" && exec timeout 300 "$bin/sim/panelsim" "${pace[@]}" --png "$png_tmp") >>"$log" 2>&1 &
sim_pid=$!
for _ in $(seq 1000); do
  [ -L "$scratch/COM5" ] && break
  kill -0 "$sim_pid" 2>/dev/null || fail "panelsim did not start"
  sleep 0.01
done
[ -L "$scratch/COM5" ] || fail "panelsim made no COM5 link"

# The sender, in the directory where COM5 is.  Standard input is not a
# terminal, so brellview's key waits return at once.
if [ "$mode" = tool ]; then
  what="brellview sent the bundled example picture"
  (cd "$scratch" && timeout 120 "$bin/tool/brellview" "$bin/examples/example.bmp" </dev/null) >>"$log" 2>&1 ||
    fail "brellview failed"
else
  what="plughost drove brellplug through a turn of the rotating cube"
  (cd "$scratch" && timeout 300 "$bin/sim/plughost" --pwm 150 --cube 64 "$bin/driver/brellplug.so" </dev/null) >>"$log" 2>&1 ||
    fail "plughost failed"
fi

# panelsim writes the picture once more when it stops.
kill -TERM "$sim_pid"
timeout 30 tail --pid="$sim_pid" -f /dev/null || fail "panelsim did not stop"
wait "$sim_pid" || fail "panelsim ended with an error"
sim_pid=""
[ -s "$png_tmp" ] || fail "panelsim left no picture"
mv -f "$png_tmp" "$root/panel.png"
rm -f "$log"
echo "panel.png: what the panel shows after $what -> $root/panel.png"

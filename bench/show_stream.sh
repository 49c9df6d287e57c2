#!/usr/bin/env bash
# brellshow --stream on the virtual panel at the real line rate: the rotating
# cube (60 frames at 30 a second) and a video-like stream (300 frames at 25
# a second) from a producer that keeps its pace, faster than the line takes
# the changes, so the line is the bound.  Reports
# brellshow's own line (frames read, shown, dropped, bytes, share of the
# line: with the change-only display's optimal bytes, the shown frame rate
# against the line's bound is that share), its CPU per shown frame and its
# peak memory.
#
#   bench/show_stream.sh [BUILD_DIR [BRELLSHOW_OPTION...]]   (default build/linux)
#
# e.g. bench/show_stream.sh build/linux --whole-frames
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/report_errors.sh"
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/linux}" && pwd)
shift $(( $# > 0 ? 1 : 0 ))
show_options=("$@")
scratch=$(mktemp -d /tmp/brell-show-stream.XXXXXX)
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    timeout 10 tail --pid="$sim_pid" -f /dev/null 2>/dev/null || kill -KILL "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap 'report_exit_status $? "$BASH_COMMAND"; cleanup' EXIT
die() { echo "show_stream.sh: $1" >&2; error_reported=1; exit 1; }

for case in cube:30 video:25; do
  stream=${case%%:*}
  fps=${case##*:}
  (cd "$scratch" && exec timeout 300 "$build/sim/panelsim" --baud 1000000 --png panel.png) \
    >"$scratch/panelsim.out" 2>"$scratch/panelsim.err" &
  sim_pid=$!
  for _ in $(seq 500); do [ -L "$scratch/COM5" ] && break; sleep 0.01; done
  [ -L "$scratch/COM5" ] || die "panelsim made no link"
  (cd "$scratch" && timeout 300 "$build/bench/bench_show" --write-stream "$stream" - "$fps" |
     timeout 300 /usr/bin/time -f 'peak %M kB, cpu %U s user %S s system' "$build/show/brellshow" ${show_options[@]+"${show_options[@]}"} --stream -) \
    2>"$scratch/show.err" || die "brellshow failed: $(cat "$scratch/show.err")"
  kill -TERM "$sim_pid"
  timeout 30 tail --pid="$sim_pid" -f /dev/null || die "panelsim did not stop"
  sim_pid=""
  pacing=$(grep -o 'line idle.*' "$scratch/panelsim.err" || true)
  stats=$(grep '^brellshow:' "$scratch/show.err")
  usage=$(grep '^peak' "$scratch/show.err")
  echo "$stream at $fps frames a second: ${stats#brellshow: }"
  awk -v s="$stats" -v u="$usage" 'BEGIN {
    split(s, w, " "); shown = w[5]
    split(u, v, " "); cpu = v[5] + v[8]
    printf "  %s; %.2f ms CPU per shown frame\n", u, (shown > 0 ? 1000 * cpu / shown : 0) }'
  [ -z "$pacing" ] || echo "  panelsim: $pacing"
done

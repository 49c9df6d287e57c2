#!/usr/bin/env bash
# Timing of the virtual panel, side by side in one run:
#  1. a full brellview run (checkerboard, caption, the 640x480 example) into
#     panelsim --baud 1000000: the tool's wall time against the ideal line
#     time of the bytes it sent (10 bits a byte);
#  2. panelsim --decode on a large capture (the same run repeated).
#
#   sim/panelsim/panelsim_timing.sh [BUILD_DIR] [RUNS]     (default build/linux, 5)
#
# Needs panelsim, brellview and example_bmp built in BUILD_DIR.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/report_errors.sh"
cd "$(dirname "$0")/../.."
bin=$(cd "${1:-build/linux}" && pwd)
runs=${2:-5}
work=$(mktemp -d /tmp/panelsim-timing.XXXXXX)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill -KILL "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap 'report_exit_status $? "$BASH_COMMAND"; cleanup' EXIT
cd "$work"

now() { date +%s.%N; }
ratios=()
for i in $(seq "$runs"); do
  rm -f COM5 line.bin
  timeout 120 "$bin/sim/panelsim" --baud 1000000 --capture line.bin --png run.png 2>sim.err &
  sim_pid=$!
  for _ in $(seq 1000); do [ -L COM5 ] && break; sleep 0.01; done
  start=$(now)
  timeout 60 "$bin/tool/brellview" "$bin/examples/example.bmp" </dev/null >/dev/null
  end=$(now)
  sleep 0.3
  kill -TERM "$sim_pid"; wait "$sim_pid"; sim_pid=""
  bytes=$(stat -c %s line.bin)
  line=$(python3 -c "
w, b = $end - $start, $bytes
ideal = b * 10 / 1e6
print('run %d: %d bytes, brellview %.4f s, ideal line time %.4f s, ratio %.4f' % ($i, b, w, ideal, w / ideal))")
  echo "$line"
  ratios+=("${line##* }")
  grep 'pacing' sim.err | sed 's/^/       /' || true
done
printf '%s\n' "${ratios[@]}" | sort -n | awk '{a[NR]=$1} END {printf "median ratio %.4f (min %.4f, max %.4f)\n", a[int((NR+1)/2)], a[1], a[NR]}'

for _ in $(seq 1000); do cat line.bin; done >big.bin
echo "decode: $(timeout 120 "$bin/sim/panelsim" --decode big.bin --png big.png 2>&1 | sed 's/.*, \([0-9.]* s\), \([0-9.]* MB\/s\)/\1 for '"$(stat -c %s big.bin)"' bytes, \2/')"

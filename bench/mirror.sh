#!/usr/bin/env bash
# brellshow --x11 against Xvfb, into the virtual panel at 1,000,000 baud:
#  - CPU of the mirror over 30 s of a still screen (an xclock without a
#    second hand: nothing changes);
#  - CPU and bytes while an xterm scrolls text for 10 s;
#  - the same scrolling screen through ffmpeg -f x11grab | brellshow
#    --stream - --live, bytes and CPU (ffmpeg's and brellshow's), the anchor;
#  - the time from an X change (xsetroot started: the root filled black or
#    white, a whole panel's update) to the last byte of its update in the
#    virtual panel's capture, beside the update's own line time.
# CPU is user + system time from /proc, as a share of one core.
#
#   bench/mirror.sh [BUILD_DIR]   (default build/linux)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/report_errors.sh"
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/linux}" && pwd)
scratch=$(mktemp -d /tmp/brell-mirror.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  sleep 0.5
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap 'report_exit_status $? "$BASH_COMMAND"; cleanup' EXIT
die() { echo "mirror.sh: $1" >&2; error_reported=1; exit 1; }
ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }  # utime + stime

exec 8<> <(:)
timeout 300 Xvfb -displayfd 8 -screen 0 640x480x24 -nolisten tcp -noreset 2>/dev/null &
pids+=($!)
read -r -t 10 -u 8 number || die "Xvfb did not start"
exec 8<&-
export DISPLAY=":$number"
(cd "$scratch" && exec timeout 300 "$build/sim/panelsim" --baud 1000000 --png panel.png) >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 500); do [ -L "$scratch/COM5" ] && break; sleep 0.01; done
[ -L "$scratch/COM5" ] || die "panelsim made no link"

# mirror SECONDS ARGS...: brellshow --x11 for SECONDS after a settling second;
# prints its CPU share and its statistics line.
mirror() {
  local seconds=$1 pid before after
  shift
  (cd "$scratch" && exec "$build/show/brellshow" --x11 "$DISPLAY" "$@") 2>"$scratch/show.err" &
  pid=$!
  sleep 1
  before=$(cpu_ticks "$pid")
  sleep "$seconds"
  after=$(cpu_ticks "$pid")
  kill -INT "$pid"
  wait "$pid" || true
  awk -v t="$ticks" -v s="$seconds" -v a="$before" -v b="$after" \
    'BEGIN { printf "  brellshow --x11: %.2f%% of one core", 100 * (b - a) / t / s }'
  echo "; $(grep '^brellshow: [0-9]' "$scratch/show.err" | sed 's/^brellshow: //')"
}

echo "a still screen (an xclock without a second hand), 30 s:"
timeout 120 xclock -geometry 200x200+220+140 2>/dev/null &
pids+=($!)
sleep 1
mirror 30
kill -TERM "${pids[-1]}"

echo "an xterm scrolling text, 10 s:"
timeout 120 xterm -geometry 80x30+0+0 -e 'while :; do seq 1 100000; done' 2>/dev/null &
pids+=($!)
sleep 1
mirror 10

echo "the same through ffmpeg -f x11grab | brellshow --stream - --live, 10 s:"
(cd "$scratch" && timeout 30 ffmpeg -loglevel error -f x11grab -framerate 25 -video_size 640x480 -i "$DISPLAY" \
   -f image2pipe -vcodec pgm - 2>/dev/null | exec "$build/show/brellshow" --stream - --live) 2>"$scratch/grab.err" &
pipeline=$!
sleep 1
grab=$(pgrep -n -f "x11grab.*$DISPLAY")
show=$(pgrep -n -f "brellshow --stream - --live")
gb=$(cpu_ticks "$grab"); sb=$(cpu_ticks "$show")
sleep 10
ga=$(cpu_ticks "$grab"); sa=$(cpu_ticks "$show")
kill -INT "$grab"
wait "$pipeline" || true
awk -v t="$ticks" -v g="$((ga - gb))" -v s="$((sa - sb))" \
  'BEGIN { printf "  ffmpeg %.1f%% + brellshow %.1f%% of one core", 100 * g / t / 10, 100 * s / t / 10 }'
echo "; $(grep '^brellshow: [0-9]' "$scratch/grab.err" | sed 's/^brellshow: //')"

echo "an X change to the last byte of its update (the root filled black, then white), 6 times:"
kill -TERM "${pids[-1]}" 2>/dev/null || true  # the scrolling xterm
kill -TERM "${pids[1]}"                       # the panelsim above, for one that captures
timeout 30 tail --pid="${pids[1]}" -f /dev/null || true
# --quiet-ms 1: panelsim flushes its capture once the line has been quiet
# that long, so the capture's size follows the line within a millisecond.
(cd "$scratch" && exec timeout 300 "$build/sim/panelsim" --baud 1000000 --png panel.png --capture capture.bin \
   --quiet-ms 1) >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 500); do [ -L "$scratch/COM5" ] && break; sleep 0.01; done
xsetroot -solid white
(cd "$scratch" && exec "$build/show/brellshow" --x11 "$DISPLAY" --refresh 0) 2>/dev/null &
pids+=($!)
sleep 2
/usr/bin/python3 - "$scratch" <<'PY'
import os, subprocess, sys, time
capture = os.path.join(sys.argv[1], "capture.bin")
for n in range(6):
    size = os.path.getsize(capture)
    changed = time.monotonic()
    subprocess.run(["xsetroot", "-solid", "black" if n % 2 == 0 else "white"], timeout=30)
    last, last_size = changed, size
    while time.monotonic() - last < 0.5:   # 500 ms without a byte: the update is over
        now_size = os.path.getsize(capture)
        if now_size != last_size:
            last, last_size = time.monotonic(), now_size
        time.sleep(0.0005)
    sent = last_size - size
    line = sent * 10 / 1e6
    print("  %.1f ms to the last byte; %d bytes, %.1f ms of line time: %.1f ms more" %
          ((last - changed) * 1e3, sent, line * 1e3, (last - changed - line) * 1e3))
PY

#!/usr/bin/env bash
# Two brellshow builds side by side, in one run:
#  - a 24-megapixel JPEG decoded, scaled and dithered (a port that cannot be
#    opened: brellshow decodes before it opens the port, so nothing else is
#    timed): wall time and peak memory, best of three;
#  - a 10 s, 25 fps film piped from ffmpeg without -re into the virtual
#    panel at 1,000,000 baud: wall time, frames shown, and the line's bound
#    (the frames the line could carry at the film's rate: 250, less those
#    overtaken while the first frame paints the whole panel).
#
#   bench/show_versus.sh OLD_BRELLSHOW [BUILD_DIR]   (default build/linux)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/report_errors.sh"
cd "$(dirname "$0")/.."
old=$(realpath "${1:?the older brellshow to compare with}")
build=$(cd "${2:-build/linux}" && pwd)
new=$build/show/brellshow
scratch=$(mktemp -d /tmp/brell-show-versus.XXXXXX)
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    timeout 10 tail --pid="$sim_pid" -f /dev/null 2>/dev/null || kill -KILL "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap 'report_exit_status $? "$BASH_COMMAND"; cleanup' EXIT

timeout 120 ffmpeg -loglevel error -f lavfi -i "testsrc2=size=6000x4000:rate=1" -frames:v 1 -q:v 2 "$scratch/photo.jpg"
timeout 120 ffmpeg -loglevel error -f lavfi -i "testsrc2=duration=10:size=640x480:rate=25" -pix_fmt yuv420p \
  "$scratch/film.mp4"
echo "24-megapixel JPEG ($(du -k "$scratch/photo.jpg" | cut -f1) kB), decode + scale + dither, best of 3:"
for which in old new; do
  program=${!which}
  best=""
  for _ in 1 2 3; do
    # Exit 1 is the port that cannot be opened, after the decoding.
    line=$(cd "$scratch" && { timeout 120 /usr/bin/time -f '%e %M' "$program" --port "$scratch/none" photo.jpg 2>&1 ||
                               true; } | tail -1)
    if [ -z "$best" ] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$line; fi
  done
  printf '  %s: %s s, peak %s MB\n' "$which" "${best%% *}" "$(( ${best##* } / 1024 ))"
done

echo "10 s film at 25 fps, ffmpeg without -re, into the virtual panel:"
for which in old new; do
  program=${!which}
  (cd "$scratch" && exec timeout 300 "$build/sim/panelsim" --baud 1000000 --png panel.png) \
    >"$scratch/panelsim.out" 2>"$scratch/panelsim.err" &
  sim_pid=$!
  for _ in $(seq 500); do [ -L "$scratch/COM5" ] && break; sleep 0.01; done
  start=$(date +%s%N)
  (cd "$scratch" && timeout 300 ffmpeg -loglevel error -i film.mp4 -vf scale=640:480 -f image2pipe -vcodec pgm - |
     timeout 300 "$program" --stream - --fps 25) 2>"$scratch/show.err" || true
  end=$(date +%s%N)
  kill -TERM "$sim_pid"; timeout 30 tail --pid="$sim_pid" -f /dev/null || true; sim_pid=""
  rm -f "$scratch/COM5"
  printf '  %s: %.2f s wall; %s\n' "$which" "$(awk -v a="$start" -v b="$end" 'BEGIN { print (b - a) / 1e9 }')" \
    "$(grep '^brellshow: [0-9]' "$scratch/show.err" | sed 's/^brellshow: //')"
done

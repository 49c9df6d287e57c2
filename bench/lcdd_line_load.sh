#!/usr/bin/env bash
# What the LCDd module puts on the line, measured on the virtual panel's
# capture: the first paint, one changed character, a switch between two
# screens full of text, and Debian's lcdproc CPU screen over a while; each
# against a full refresh of the panel (480 rows of an address command and
# 80 data bytes: 40,320 bytes, 0.40 s at 1,000,000 baud, 10 bits a byte).
#
#   bench/lcdd_line_load.sh [BUILD_DIR] [SECONDS]   (default build/linux, 30)
#
# Needs LCDd and lcdproc (package lcdproc).  Loopback only; every process
# it starts is ended, every wait has a limit.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/report_errors.sh"
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/linux}" && pwd)
seconds=${2:-30}
scratch=$(mktemp -d /tmp/brell-lcdd-load.XXXXXX)
pids=()
cleanup() {
  exec 3>&- 2>/dev/null || true
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null || true
    timeout 10 tail --pid="${pids[i]}" -f /dev/null 2>/dev/null || kill -KILL "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap 'report_exit_status $? "$BASH_COMMAND"; cleanup' EXIT
die() { echo "lcdd_line_load.sh: $1" >&2; tail -n 20 "$scratch"/*.err >&2 || true; error_reported=1; exit 1; }

port=13666
while (exec 9<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; do port=$((port + 1)); done

(cd "$scratch" && exec timeout $((seconds + 120)) "$build/sim/panelsim" --port line \
   --capture cap.bin --png panel.png --quiet-ms 50) >"$scratch/panelsim.out" 2>"$scratch/panelsim.err" &
pids+=($!)
for _ in $(seq 500); do [ -L "$scratch/line" ] && break; sleep 0.01; done
[ -L "$scratch/line" ] || die "panelsim made no link"

cat >"$scratch/LCDd.conf" <<EOF
[server]
DriverPath=$build/lcdd/
Driver=brell
Bind=127.0.0.1
Port=$port
Foreground=yes
ReportToSyslog=no
ServerScreen=no
User=$(id -un)

[brell]
Device=$scratch/line
EOF
timeout $((seconds + 120)) LCDd -f -c "$scratch/LCDd.conf" >"$scratch/lcdd.out" 2>"$scratch/lcdd.err" &
pids+=($!)
for _ in $(seq 500); do (exec 9<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.02; done

size() { stat -c %s "$scratch/cap.bin" 2>/dev/null || echo 0; }
# Waits until the capture has not grown for a second; prints its size.
settled() {
  local last now quiet=0
  last=$(size)
  for _ in $(seq 200); do
    sleep 0.1
    now=$(size)
    if [ "$now" = "$last" ]; then quiet=$((quiet + 1)); else quiet=0; last=$now; fi
    [ $quiet -ge 10 ] && break
  done
  echo "$last"
}
report() {  # name bytes
  awk -v n="$1" -v b="$2" 'BEGIN {
    printf "%-28s %7d bytes %8.4f s on the line  (%5.2f%% of a full refresh)\n",
           n, b, b * 10 / 1e6, 100 * b / 40320 }'
}

exec 3<>/dev/tcp/127.0.0.1/$port
say() {  # one command, one reply (the server's listen/ignore notes skipped)
  printf '%s\n' "$1" >&3
  local reply
  while IFS= read -r -t 5 reply <&3; do
    case "$reply" in listen*|ignore*) continue ;; esac
    [ "${reply%% *}" = success ] || [ "${reply%% *}" = connect ] || die "LCDd answered '$reply' to '$1'"
    return 0
  done
  die "no answer to '$1'"
}
say hello
first=$(settled)
# init's paint ends where the first command after PWM + 480 addresses begins;
# what follows is LCDd's own screen for a server without clients.
paint=$("$build/sim/panelsim" --decode "$scratch/cap.bin" --png "$scratch/decoded.png" --trace 2>/dev/null |
        awk -v total="$first" '$2 != "data" && ++n == 482 { at = $1 }
                               END { print at != "" ? at : total }')
report "first paint (init)" "$paint"
report "LCDd's empty-server screen" $((first - paint))

text() {
  if [ "$2" = a ]; then printf 'Line %02d: the quick brown fox jumps over the lazy dog %04d' "$1" "$3"
  else printf '%04d PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS, row %02d' "$3" "$1"; fi
}
for s in a b; do
  say "screen_add $s"
  say "screen_set $s -heartbeat off -priority $([ $s = a ] && echo foreground || echo hidden)"
  for i in $(seq 30); do
    say "widget_add $s l$i string"
    say "widget_set $s l$i 1 $i \"$(text "$i" "$s" $((i * 37)))\""
  done
done
before=$(settled)
report "screen of 30 text lines" $((before - first))

say "widget_set a l7 1 7 \"$(text 7 a 258)\""   # 0259 -> 0258: one character
after=$(settled)
report "one changed character" $((after - before))

# b up first, then a down: with a hidden first LCDd may draw its own
# server screen in between (on a busy machine), and the switch would count
# two repaints.
say "screen_set b -priority foreground"
say "screen_set a -priority hidden"
switched=$(settled)
report "screen switch" $((switched - after))
exec 3>&-

cat >"$scratch/lcdproc.conf" <<EOF
[lcdproc]
Server=127.0.0.1
Port=$port
[CPU]
Active=true
EOF
for off in Iface Memory Load TimeDate About SMP-CPU OldTime BigClock Uptime Battery CPUGraph ProcSize Disk MiniClock; do
  printf '[%s]\nActive=false\n' "$off" >>"$scratch/lcdproc.conf"
done
start=$(settled)
timeout $((seconds + 60)) lcdproc -f -c "$scratch/lcdproc.conf" -s 127.0.0.1 -p "$port" C \
  >"$scratch/lcdproc.out" 2>"$scratch/lcdproc.err" &
pids+=($!)
sleep 3   # the client connects and its screen comes up
shown=$(size)
report "lcdproc CPU screen comes up" $((shown - start))
sleep "$seconds"
end=$(size)
awk -v b=$((end - shown)) -v s="$seconds" 'BEGIN {
  printf "lcdproc CPU screen, %d s:     %7d bytes, %.0f bytes/s, line busy %.3f%% of the time\n",
         s, b, b / s, 100 * b * 10 / 1e6 / s
  printf "  (a full refresh on every change would be 40,320 bytes each time)\n" }'

#!/usr/bin/env bash
# The main job: shows what the panel would show, without a panel.
#
#   scripts/demo.sh            brellview sends the bundled example picture
#   scripts/demo.sh --plugin   the plug-in, loaded by plughost, sends a turn
#                              of the rotating cube into the four quadrants
#   scripts/demo.sh --lcdd     Debian's LCDd with the module brell.so shows
#                              the lcdproc client's CPU screen
#   scripts/demo.sh --show FILE  brellshow shows your picture (PNG, JPEG, GIF,
#                              WebP, TIFF, SVG, BMP, netpbm), scaled and dithered;
#                              an animation plays once
#   scripts/demo.sh --mirror   brellshow --x11 mirrors a headless X server
#                              (Xvfb at 640x480) running an xterm and a clock
#   scripts/demo.sh --python   the Python package's status page example
#                              (examples/python/status.py, luma.core)
#   scripts/demo.sh --live ... any of the above, watched as it draws (--live
#                              before or after the form): the virtual panel's
#                              live view is printed as a URL
#                              (http://127.0.0.1:PORT/), the run starts after
#                              DEMO_LIVE_WAIT seconds (default 5) and the view
#                              stays until Ctrl-C, or DEMO_LIVE_HOLD seconds
#                              if that is set; then panel.png is written
#
# Variables: BRELL_BUILD_DIR (the build tree, default build/linux),
# DEMO_LIVE_WAIT, DEMO_LIVE_HOLD, DEMO_LIVE_PORT (the live view's port,
# default any free one).
#
# Installs what is missing, builds only what the run needs, starts the
# virtual panel (panelsim) on COM5 in a scratch directory, runs the sender
# there, stops the panel and leaves its picture as panel.png in the
# repository root.  Every step has a time limit, so nothing hangs.
# BRELL_BUILD_DIR picks the build tree (default build/linux).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/report_errors.sh"
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BRELL_BUILD_DIR:-build/linux}
mode=tool
live=0
usage() {
  echo "usage: scripts/demo.sh [--live] [--plugin | --lcdd | --python | --mirror | --show FILE]" >&2
  echo "variables: BRELL_BUILD_DIR (default build/linux), and with --live DEMO_LIVE_WAIT (seconds" >&2
  echo "before the run, default 5), DEMO_LIVE_HOLD (seconds the view stays after it; unset: until" >&2
  echo "Ctrl-C), DEMO_LIVE_PORT (the live view's port, default any free one)" >&2
  error_reported=1
  exit 2
}
forms=0
while [ $# -gt 0 ]; do
  case "$1" in
    --live) live=1 ;;
    --plugin) mode=plugin; forms=$((forms + 1)) ;;
    --lcdd) mode=lcdd; forms=$((forms + 1)) ;;
    --show)
      mode=show
      forms=$((forms + 1))
      show_file=${2:-}
      [ -n "$show_file" ] || { echo "usage: scripts/demo.sh [--live] --show FILE" >&2; error_reported=1; exit 2; }
      shift
      # A relative name is the caller's, from before the cd above.
      [[ "$show_file" = /* ]] || show_file="$OLDPWD/$show_file"
      [ -r "$show_file" ] || { echo "demo.sh: cannot read $show_file" >&2; error_reported=1; exit 2; }
      # A film is a stream of frames, not a picture: said at once, with the
      # recipe, before anything is installed or built.
      case "${show_file,,}" in
        *.mp4|*.mkv|*.avi|*.mov|*.webm|*.mpg|*.mpeg|*.m4v|*.ogv|*.flv|*.wmv|*.ts)
          printf '%s\n' "demo.sh: $show_file is a film: films go through brellshow --stream, from ffmpeg:" \
            "  ffmpeg -loglevel error -i '$show_file' -vf scale=640:480:force_original_aspect_ratio=decrease -f image2pipe -vcodec pgm - |" \
            "    build/linux/show/brellshow --stream - --fps 25" \
            "(build it first with bash scripts/demo.sh --show on any picture, or cmake --preset demo && cmake --build --preset demo)" >&2
          error_reported=1; exit 2 ;;
      esac ;;
    --python) mode=python; forms=$((forms + 1)) ;;
    --mirror) mode=mirror; forms=$((forms + 1)) ;;
    -h|--help) usage ;;
    *) echo "demo.sh: no form $1" >&2; usage ;;
  esac
  shift
done
[ $forms -le 1 ] || { echo "demo.sh: one form at a time" >&2; usage; }

# Every step runs under `timeout` in the background, and the script waits for
# it with `wait`: a trapped signal (Ctrl-C) interrupts `wait` at once, where
# a command in the foreground would hold the trap back until it ended.
# timeout puts its command into a process group of its own (so the
# terminal's Ctrl-C does not reach it); stopping ends each such group whole.
log=""
scratch=""
sim_pid=""
lcdd_pids=()
step_pid=""
# stop PID...: each the process group timeout made (or the process alone,
# if it has none yet) gets SIGTERM; after a second what is left gets SIGKILL.
stop() {
  local pid alive _
  for pid in "$@"; do
    kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
  done
  for _ in $(seq 20); do
    alive=0
    for pid in "$@"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ $alive -eq 1 ] || break
    sleep 0.05
  done
  for pid in "$@"; do
    kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
cleanup() {
  local pids=("${lcdd_pids[@]}")
  [ -n "$step_pid" ] && pids+=("$step_pid")
  [ -n "$sim_pid" ] && pids+=("$sim_pid")
  [ ${#pids[@]} -gt 0 ] && stop "${pids[@]}"
  [ -n "$scratch" ] && rm -rf "$scratch"
  return 0
}
interrupted() {  # SIGNAL NUMBER: everything ends, nothing is left behind
  trap - EXIT INT TERM HUP
  local running=()
  [ -n "$step_pid" ] && running+=("the step under way")
  [ ${#lcdd_pids[@]} -gt 0 ] && running+=("the demo's servers")
  [ -n "$sim_pid" ] && running+=("the virtual panel")
  cleanup
  [ -n "$log" ] && rm -f "$log"
  local what="nothing was running"
  [ ${#running[@]} -gt 0 ] && what="stopped $(IFS=,; echo "${running[*]}" | sed 's/,/, /g')"
  echo "demo.sh: interrupted: $what; its scratch directory and log are removed, panel.png is left as it was" >&2
  exit $((128 + $1))
}
trap 'report_exit_status $? "$BASH_COMMAND"; cleanup' EXIT
trap 'interrupted 2' INT
trap 'interrupted 15' TERM
trap 'interrupted 1' HUP
fail() {
  echo "demo.sh: $1 (log: $log)" >&2
  tail -n 20 "$log" >&2
  error_reported=1
  exit 1
}
# step SECONDS COMMAND...: one step with its time limit, waited for.
step() {
  local status=0
  timeout "$@" &
  step_pid=$!
  wait "$step_pid" || status=$?
  step_pid=""
  return "$status"
}
# step_in DIR SECONDS COMMAND...: the same in DIR.
step_in() {
  local dir=$1 status=0
  shift
  (cd "$dir" && exec timeout "$@") &
  step_pid=$!
  wait "$step_pid" || status=$?
  step_pid=""
  return "$status"
}
tmp=${TMPDIR:-/tmp}
log=$(mktemp "$tmp/brell-demo-log.XXXXXX")
scratch=$(mktemp -d "$tmp/brell-demo.XXXXXX")
# brellshow with the user's picture, in the directory where COM5 is.
show_picture() {
  what="brellshow showed $show_file"
  # An animation plays once: most GIFs ask to loop for ever, and the demo
  # would end on its time limit.
  step_in "$scratch" 120 "$bin/show/brellshow" --loop 1 "$show_file" </dev/null >>"$log" 2>&1 ||
    fail "brellshow could not show $show_file"
}

# Only the demo's packages: the test command installs the rest.
deps=(--demo)
[ "$mode" = lcdd ] && deps+=(--lcdd)
[ "$mode" = show ] && deps+=(--show)
[ "$mode" = python ] && deps+=(--python)
[ "$mode" = mirror ] && deps+=(--show --mirror)
step 3600 bash scripts/install-deps.sh "${deps[@]}" >>"$log" 2>&1 || fail "installing the Debian packages failed"

case "$mode" in
  tool) targets=(panelsim brellview example_bmp) ;;
  plugin) targets=(panelsim plughost brellplug) ;;
  lcdd) targets=(panelsim brell_lcdd) ;;
  show|mirror) targets=(panelsim brellshow) ;;
  python) targets=(panelsim brell_python) ;;
esac
# The demo preset (CMakePresets.json): build/linux as the tests build it,
# the tests themselves only where GoogleTest is installed.
step 600 cmake --preset demo -B "$build" >>"$log" 2>&1 ||
  fail "configuring $build failed"
step 3600 cmake --build "$build" --target "${targets[@]}" -j"$(nproc)" >>"$log" 2>&1 ||
  fail "building ${targets[*]} failed"
bin=$(cd "$build" && pwd)

# The virtual panel: COM5 in the scratch directory is the link to its pty.
# In the tool's run it reads at the real line rate, so the picture takes the
# time it takes on the panel (about a second).
png_tmp="$scratch/panel.png"
pace=(--baud 1000000)
[ "$mode" != tool ] && pace=()
http=()
[ $live -eq 1 ] && http=(--http "127.0.0.1:${DEMO_LIVE_PORT:-0}")
# Held for a person watching the live view: a day at most.
sim_limit=300
[ $live -eq 1 ] && sim_limit=86400
(cd "$scratch" && exec timeout "$sim_limit" "$bin/sim/panelsim" "${pace[@]}" "${http[@]}" --png "$png_tmp") >>"$log" 2>&1 &
sim_pid=$!
for _ in $(seq 1000); do
  [ -L "$scratch/COM5" ] && break
  kill -0 "$sim_pid" 2>/dev/null || fail "panelsim did not start"
  sleep 0.01
done
[ -L "$scratch/COM5" ] || fail "panelsim made no COM5 link"
if [ $live -eq 1 ]; then
  url=$(sed -n 's/^panelsim: live view on \(http:[^ ]*\)$/\1/p' "$log" | tail -1)
  [ -n "$url" ] || fail "panelsim printed no live view address"
  echo "Watch the panel live: $url (starting in ${DEMO_LIVE_WAIT:-5} s)"
  step 600 sleep "${DEMO_LIVE_WAIT:-5}"
fi

# The status page drawn by Debian's Python with the built package, three
# pages two seconds apart; the last one stays on the panel.
python_status_page() {
  PYTHONPATH="$bin/python" step_in "$scratch" 120 /usr/bin/python3 \
    "$root/examples/python/status.py" --port COM5 --frames 3 </dev/null >>"$log" 2>&1
}

# The sender, in the directory where COM5 is.  Standard input is not a
# terminal, so brellview's key waits return at once.
if [ "$mode" = tool ]; then
  what="brellview sent the bundled example picture"
  step_in "$scratch" 120 "$bin/tool/brellview" "$bin/examples/example.bmp" </dev/null >>"$log" 2>&1 ||
    fail "brellview failed"
elif [ "$mode" = show ]; then
  show_picture
elif [ "$mode" = mirror ]; then
  # Xvfb on a display it picks (-displayfd), an xterm and a clock in it,
  # and the mirror for a few seconds; the panel keeps the last picture.
  what="brellshow --x11 mirrored an xterm and a clock in Xvfb"
  exec 8<> <(:)
  timeout 120 Xvfb -displayfd 8 -screen 0 640x480x24 -nolisten tcp -noreset >>"$log" 2>&1 &
  lcdd_pids+=($!)
  read -r -t 10 -u 8 number || fail "Xvfb did not start"
  exec 8<&-
  export DISPLAY=":$number"
  timeout 60 xclock -geometry 200x200+420+10 -update 1 >>"$log" 2>&1 &
  lcdd_pids=("$!" "${lcdd_pids[@]}")
  timeout 60 xterm -geometry 50x20+10+10 -e "top -d 1" >>"$log" 2>&1 &
  lcdd_pids=("$!" "${lcdd_pids[@]}")
  # Ended after 8 s as Ctrl-C ends it: the statistics line, exit 130.
  mirror_status=0
  step_in "$scratch" --preserve-status -s INT 8 "$bin/show/brellshow" --x11 --fps 5 </dev/null >>"$log" 2>&1 || mirror_status=$?
  [ "$mirror_status" -eq 130 ] || fail "brellshow --x11 failed (status $mirror_status)"
elif [ "$mode" = plugin ]; then
  what="plughost drove brellplug through a turn of the rotating cube"
  step_in "$scratch" 300 "$bin/sim/plughost" --pwm 150 --cube 64 "$bin/driver/brellplug.so" </dev/null >>"$log" 2>&1 ||
    fail "plughost failed"
elif [ "$mode" = python ]; then
  what="the Python example status.py drew the system status page"
  python_status_page || fail "status.py failed"
else
  # LCDd on a free loopback port with the module on COM5, then lcdproc's
  # CPU screen for a few seconds.  The panel is stopped before LCDd, whose
  # close would clear it.
  what="lcdproc showed its CPU screen through LCDd and brell.so"
  port=13666
  while (exec 9<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; do port=$((port + 1)); done
  printf '[server]\nDriverPath=%s/lcdd/\nDriver=brell\nBind=127.0.0.1\nPort=%s\nForeground=yes\nReportToSyslog=no\nServerScreen=no\nUser=%s\n\n[brell]\nDevice=%s/COM5\n' \
    "$bin" "$port" "$(id -un)" "$scratch" >"$scratch/LCDd.conf"
  printf '[lcdproc]\n[CPU]\nActive=true\n' >"$scratch/lcdproc.conf"
  for off in Iface Memory Load TimeDate About SMP-CPU OldTime BigClock Uptime Battery CPUGraph ProcSize Disk MiniClock; do
    printf '[%s]\nActive=false\n' "$off" >>"$scratch/lcdproc.conf"
  done
  timeout 120 LCDd -f -c "$scratch/LCDd.conf" >>"$log" 2>&1 &
  lcdd_pids+=($!)
  for _ in $(seq 500); do (exec 9<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.02; done
  (exec 9<>/dev/tcp/127.0.0.1/$port) 2>/dev/null || fail "LCDd did not start"
  timeout 60 lcdproc -f -c "$scratch/lcdproc.conf" -s 127.0.0.1 -p "$port" C >>"$log" 2>&1 &
  lcdd_pids=("$!" "${lcdd_pids[@]}")
  step 10 sleep 6
  kill -0 "${lcdd_pids[0]}" 2>/dev/null || fail "lcdproc ended early"
fi

if [ $live -eq 1 ]; then
  if [ -n "${DEMO_LIVE_HOLD:-}" ]; then
    echo "Done; the live view stays for $DEMO_LIVE_HOLD s more"
    step "$((DEMO_LIVE_HOLD + 10))" sleep "$DEMO_LIVE_HOLD"
  else
    # Until Ctrl-C, which here ends the hold, not the demo: panel.png is
    # still written.
    echo "Done; the live view stays until Ctrl-C"
    held=0
    trap 'held=1' INT
    timeout 86400 sleep 86400 &
    step_pid=$!
    wait "$step_pid" 2>/dev/null || true
    [ $held -eq 1 ] && stop "$step_pid"
    step_pid=""
    trap 'interrupted 2' INT
  fi
fi
# panelsim writes the picture once more when it stops.
kill -TERM "$sim_pid"
sim_status=0
wait "$sim_pid" || sim_status=$?
sim_pid=""
[ "$sim_status" -eq 0 ] || fail "panelsim ended with an error (status $sim_status)"
[ -s "$png_tmp" ] || fail "panelsim left no picture"
mv -f "$png_tmp" "$root/panel.png"
rm -f "$log"
echo "panel.png: what the panel shows after $what -> $root/panel.png"

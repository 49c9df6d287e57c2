#!/usr/bin/env bash
# Ctrl-C in scripts/demo.sh: SIGINT to the demo's process group, as a
# terminal sends it, at several moments of each form (while it configures
# and builds, while the sender runs, during the LCDd wait, while the Python
# example draws its pages).  Each time the
# demo must end with 130 soon after, leave no process of its session
# running and no temporary file behind.
#   demo_interrupt_test.sh ROOT BUILD_DIR
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/report_errors.sh"
root=$1
build=$2
failures=0
report() { echo "demo_interrupt_test: $*"; }

# Processes whose session is $1.
session_members() {
  local stat
  for stat in /proc/[0-9]*/stat; do
    # Field 6 is the session; the command name in field 2 may hold blanks.
    awk -v sid="$1" '{ sub(/^.*\) /, ""); if ($4 == sid) { found = 1 } } END { exit !found }' \
      "$stat" 2>/dev/null && echo "${stat//[^0-9]/}"
  done
}

# wait_for SECONDS TEST...: until the test holds, at most SECONDS.
wait_for() {
  local limit=$(( $1 * 20 )) _
  shift
  for _ in $(seq "$limit"); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}
scratch_has() { compgen -G "$tmp/brell-demo.*/$1" >/dev/null; }

run_case() {  # MODE MOMENT
  local mode=$1 moment=$2 args=() pid sid rc start ms left
  [ "$mode" != tool ] && args=("--$mode")
  tmp=$(mktemp -d)
  # A session of its own, so that its group and everything it starts can be
  # told apart from this test; setsid execs the shell in place (no fork).
  # Its group is then the shell's own pid, as in a terminal.
  # A job started with & in a script ignores SIGINT, which a shell cannot
  # trap then; a terminal's foreground job does not: env gives it back.
  setsid env --default-signal=INT TMPDIR="$tmp" BRELL_BUILD_DIR="$build" \
    bash "$root/scripts/demo.sh" "${args[@]}" >"$tmp.out" 2>&1 </dev/null &
  pid=$!
  case "$moment" in
    building) sleep 0.5 ;;
    sending) wait_for 300 scratch_has COM5 || { report "$mode: no COM5 came up"; cat "$tmp.out"; } ;;
    waiting) wait_for 300 scratch_has LCDd.conf && sleep 1.5 ;;
  esac
  sid=$(awk '{ sub(/^.*\) /, ""); print $4 }' "/proc/$pid/stat" 2>/dev/null)
  start=$(date +%s%N)
  # The demo may have ended on its own already (a failed step): then there
  # is no group to signal, and its exit status below tells.
  kill -INT -- "-$pid" 2>/dev/null
  if ! wait_for 10 eval '! kill -0 "$pid" 2>/dev/null'; then
    report "FAIL $mode, Ctrl-C while $moment: still running 10 s later"
    failures=$((failures + 1))
    kill -KILL -- "-$pid" 2>/dev/null
  fi
  rc=0
  wait "$pid" || rc=$?
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  left=""
  [ -n "$sid" ] && wait_for 2 test -z "$(session_members "$sid")" || left=$(session_members "$sid")
  local what="$mode, Ctrl-C while $moment"
  report "$what: exit $rc after $ms ms"
  if [ "$rc" -ne 130 ]; then report "FAIL $what: exit $rc, want 130"; failures=$((failures + 1)); cat "$tmp.out"; fi
  if [ -n "$left" ]; then
    report "FAIL $what: still running: $(ps -o pid=,args= -p "${left//$'\n'/,}")"
    kill -KILL $left 2>/dev/null
    failures=$((failures + 1))
  fi
  if [ -n "$(ls -A "$tmp")" ]; then
    report "FAIL $what: left behind: $(ls -A "$tmp")"
    failures=$((failures + 1))
  fi
  rm -rf "$tmp" "$tmp.out"
}

run_case tool building
run_case tool sending
run_case plugin sending
# The Python form builds its extension only where pybind11 is installed.
if [ -e /usr/lib/cmake/pybind11/pybind11Config.cmake ]; then
  run_case python sending
else
  report "pybind11 missing: the --python form left out"
fi
if [ -x /usr/sbin/LCDd ] && [ -x /usr/bin/lcdproc ]; then
  run_case lcdd waiting
else
  report "LCDd or lcdproc missing: the --lcdd form left out"
fi
if [ -x /usr/bin/Xvfb ] && [ -x /usr/bin/xterm ] && [ -x /usr/bin/xclock ]; then
  run_case mirror sending
else
  report "Xvfb, xterm or xclock missing: the --mirror form left out"
fi
# --live after the form, held until Ctrl-C: the Ctrl-C ends the hold, not
# the demo, which writes panel.png and exits 0.
live_hold() {
  local pid rc out
  tmp=$(mktemp -d)
  out=$tmp.out
  setsid env --default-signal=INT TMPDIR="$tmp" BRELL_BUILD_DIR="$build" DEMO_LIVE_WAIT=0 \
    bash "$root/scripts/demo.sh" --plugin --live >"$out" 2>&1 </dev/null &
  pid=$!
  if ! wait_for 300 grep -q "the live view stays until Ctrl-C" "$out"; then
    report "FAIL --plugin --live: no hold came"; cat "$out"; failures=$((failures + 1))
  fi
  grep -q "^Watch the panel live: http://127.0.0.1:" "$out" ||
    { report "FAIL --plugin --live: no live view address"; failures=$((failures + 1)); }
  kill -INT -- "-$pid" 2>/dev/null
  wait_for 20 eval '! kill -0 "$pid" 2>/dev/null' || kill -KILL -- "-$pid" 2>/dev/null
  rc=0
  wait "$pid" || rc=$?
  report "--plugin --live, Ctrl-C while holding: exit $rc"
  if [ "$rc" -ne 0 ] || ! grep -q "^panel.png: what the panel shows after" "$out"; then
    report "FAIL --plugin --live: exit $rc, want 0 and panel.png"; cat "$out"; failures=$((failures + 1))
  fi
  rm -rf "$tmp" "$out"
}
live_hold

[ $failures -eq 0 ] && report "all passed"
exit $((failures > 0))

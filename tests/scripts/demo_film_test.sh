#!/usr/bin/env bash
# demo.sh --show with a film says at once that films go through --stream,
# with ffmpeg's recipe, before it installs or builds anything.
set -uo pipefail
root=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
: >"$scratch/holiday.mp4"
out=$(cd "$root" && timeout 60 bash scripts/demo.sh --show "$scratch/holiday.mp4" 2>&1)
rc=$?
fail() { echo "demo_film_test: $*" >&2; echo "$out" >&2; exit 1; }
[ $rc -eq 2 ] || fail "exit $rc, not 2"
grep -q "holiday.mp4 is a film: films go through brellshow --stream" <<<"$out" || fail "no word of --stream"
grep -q "ffmpeg -loglevel error -i '$scratch/holiday.mp4' -vf scale=640:480:force_original_aspect_ratio=decrease" <<<"$out" ||
  fail "no recipe that keeps the aspect"
! grep -qi "install\|cmake\|Building" <<<"$(head -1 <<<"$out")" || fail "the build log came first"
echo "demo.sh --show FILM: the recipe at once"

#!/usr/bin/env bash
# install-deps.sh --win32 on a machine whose kernel does not run 32-bit x86
# code, played in a user and mount namespace of this test's own with a
# private binfmt_misc instance (Linux 6.7 on), so nothing outside changes.
# A rule that hands i386 programs to /bin/false stands in for the kernel
# without 32-bit support; rules registered later take precedence over it.
#   win32_setup_test.sh INSTALL_DEPS_SH
# Exit 77 (skipped) where such a namespace cannot be had.
set -uo pipefail
deps=$1
if ! /usr/bin/qemu-i386 --version 2>/dev/null | grep -q '^qemu-i386 version \([89]\|[1-9][0-9]\)\.'; then
  echo "SKIP: no qemu 8 or later at /usr/bin/qemu-i386 (scripts/install-deps.sh --qemu installs it)"
  exit 77
fi
if ! timeout 30 unshare --user --map-root-user --mount \
     mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null; then
  echo "SKIP: no private binfmt_misc instance in a user namespace here"
  exit 77
fi

exec timeout 300 unshare --user --map-root-user --mount bash -s "$deps" <<'INNER'
set -uo pipefail
deps=$1 b=/proc/sys/fs/binfmt_misc fail=0
mount -t binfmt_misc binfmt_misc $b
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
printf '%s' ":no-i386:M::$magic:$mask:/bin/false:F" > $b/register

# run NAME WANT_RC WANT_STDOUT WANT_STDERR
run() {
  local out err rc=0
  out=$(timeout 120 bash "$deps" --win32 2>/tmp/win32_setup_err.$$) || rc=$?
  err=$(cat /tmp/win32_setup_err.$$); rm -f /tmp/win32_setup_err.$$
  [ "$rc" = "$2" ] || { echo "FAIL $1: exit $rc, want $2"; fail=1; }
  [ "$out" = "$3" ] || { echo "FAIL $1: stdout '$out', want '$3'"; fail=1; }
  [ "$err" = "$4" ] || { echo "FAIL $1: stderr '$err', want '$4'"; fail=1; }
}
rule="enabled
interpreter /usr/bin/qemu-i386
flags: F
offset 0
magic 7f454c4601010100000000000000000002000300
mask fffffffffffefe00fffffffffffffffffeffffff"
check_rule() {
  [ "$(cat $b/qemu-i386 2>&1)" = "$rule" ] || { echo "FAIL $1: rule is '$(cat $b/qemu-i386 2>&1)'"; fail=1; }
}

run "first run" 0 "install-deps.sh: registering /usr/bin/qemu-i386 for i386 programs" ""
check_rule "first run"
run "second run" 0 "" ""
check_rule "second run"
[ "$(ls $b | tr '\n' ' ')" = "no-i386 qemu-i386 register status " ] || { echo "FAIL: rules $(ls $b)"; fail=1; }

echo 0 > $b/qemu-i386
run "disabled rule" 0 "" ""
check_rule "disabled rule"

# bookworm's own qemu 7.2 under the same rule name, once emulating i386
# programs and once not running them at all: both replaced by the new qemu.
for old in 'exec /usr/bin/qemu-i386 "$@"' 'exit 1'; do
  printf '#!/bin/sh\n[ "$1" = --version ] && { echo "qemu-i386 version 7.2.19 (Debian)"; exit 0; }\n%s\n' \
    "$old" > /tmp/old-qemu.$$
  chmod +x /tmp/old-qemu.$$
  echo -1 > $b/qemu-i386
  printf '%s' ":qemu-i386:M::$magic:$mask:/tmp/old-qemu.$$:F" > $b/register
  run "old qemu ($old)" 0 "install-deps.sh: replacing the i386 rule of /tmp/old-qemu.$$
install-deps.sh: registering /usr/bin/qemu-i386 for i386 programs" ""
  check_rule "old qemu ($old)"
  rm -f /tmp/old-qemu.$$
done

# A register file that takes the rule without effect: the run must say so.
echo -1 > $b/qemu-i386
mount --bind /dev/null $b/register
run "rule without effect" 3 "install-deps.sh: registering /usr/bin/qemu-i386 for i386 programs" \
  "install-deps.sh: 32-bit x86 programs cannot run on this machine: an i386 program still does not run with the qemu-i386 rule in place"

[ $fail -eq 0 ] && echo "ok: i386 emulation registered once, enabled again, an old qemu replaced, and a set-up without effect named"
exit $fail
INNER

#!/usr/bin/env bash
# install-deps.sh --win32 on each kind of machine CI may be, played in user
# and mount namespaces of this test's own, each with a private binfmt_misc
# instance (Linux 6.7 on), so nothing outside changes.  BRELL_BINFMT_DIR
# points the script at a folder of the test's own, where binfmt_misc is
# mounted or not, and BRELL_KERNEL_RUNS_I386 says whether the kernel runs
# i386 code itself:
#   natively, binfmt_misc not mounted          nothing to do
#   natively, mounted, no i386 rule            nothing to do
#   natively, bookworm's qemu 7.2 registered   replaced by qemu 10
#   no 32-bit support, not mounted             mounted, qemu registered
#   ... registered already, disabled, old, a register without effect
#   win32_setup_test.sh INSTALL_DEPS_SH
# Exit 77 (skipped) where such a namespace cannot be had.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/report_errors.sh"
deps=$1
if ! /usr/bin/qemu-i386 --version 2>/dev/null | grep -q '^qemu-i386 version \([89]\|[1-9][0-9]\)\.'; then
  echo "SKIP: no qemu 8 or later at /usr/bin/qemu-i386 (scripts/install-deps.sh --qemu installs it)"
  exit 77
fi
if ! timeout 30 unshare --user --map-root-user --mount bash -c \
     'd=$(mktemp -d) && mount -t binfmt_misc binfmt_misc "$d"' 2>/dev/null; then
  echo "SKIP: no private binfmt_misc instance in a user namespace here"
  exit 77
fi

# What both namespaces share: the run and its expected output, the rule.
common=$(cat <<'COMMON'
set -uo pipefail
deps=$1 fail=0
b=$(mktemp -d)
export BRELL_BINFMT_DIR=$b
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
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
check_rules() {
  [ "$(ls $b | tr '\n' ' ')" = "$2" ] || { echo "FAIL $1: rules '$(ls $b | tr '\n' ' ')', want '$2'"; fail=1; }
}
registering="install-deps.sh: registering /usr/bin/qemu-i386 for i386 programs"
# Bookworm's own qemu 7.2 under the rule name qemu-user-static gives it,
# once emulating i386 programs and once not running them at all: both are
# replaced by the new qemu.
old_qemu() {
  local old
  for old in 'exec /usr/bin/qemu-i386 "$@"' 'exit 1'; do
    printf '#!/bin/sh\n[ "$1" = --version ] && { echo "qemu-i386 version 7.2.19 (Debian)"; exit 0; }\n%s\n' \
      "$old" > /tmp/old-qemu.$$
    chmod +x /tmp/old-qemu.$$
    [ -e $b/qemu-i386 ] && echo -1 > $b/qemu-i386
    printf '%s' ":qemu-i386:M::$magic:$mask:/tmp/old-qemu.$$:F" > $b/register
    run "$1, old qemu ($old)" 0 "install-deps.sh: replacing the i386 rule of /tmp/old-qemu.$$
$registering" ""
    check_rule "$1, old qemu ($old)"
    rm -f /tmp/old-qemu.$$
  done
}
COMMON
)

native=$(timeout 300 unshare --user --map-root-user --mount bash -s "$deps" <<INNER
$common
export BRELL_KERNEL_RUNS_I386=1
natively="install-deps.sh: i386 programs run natively here"
run "native, binfmt_misc not mounted" 0 "\$natively" ""
check_rules "native, binfmt_misc not mounted" ""
mount -t binfmt_misc binfmt_misc \$b
run "native, no i386 rule" 0 "\$natively" ""
check_rules "native, no i386 rule" "register status "
old_qemu native
run "native, qemu 10 registered" 0 "install-deps.sh: i386 programs run through /usr/bin/qemu-i386" ""
exit \$fail
INNER
) || { echo "$native"; echo "FAIL: the native cases"; exit 1; }
[ -z "$native" ] || { echo "$native"; exit 1; }

emulated=$(timeout 300 unshare --user --map-root-user --mount bash -s "$deps" <<INNER
$common
export BRELL_KERNEL_RUNS_I386=0
# Not mounted: the script mounts the instance itself.
run "first run" 0 "\$registering" ""
check_rule "first run"
run "second run" 0 "install-deps.sh: i386 programs run through /usr/bin/qemu-i386" ""
check_rules "second run" "qemu-i386 register status "
echo 0 > \$b/qemu-i386
run "disabled rule" 0 "" ""
check_rule "disabled rule"
old_qemu emulated
# A register file that takes the rule without effect: the run must say so.
echo -1 > \$b/qemu-i386
mount --bind /dev/null \$b/register
run "rule without effect" 3 "\$registering" \
  "install-deps.sh: 32-bit x86 programs cannot run on this machine: an i386 program still does not run with the qemu-i386 rule in place"
exit \$fail
INNER
) || { echo "$emulated"; echo "FAIL: the emulated cases"; exit 1; }
[ -z "$emulated" ] || { echo "$emulated"; exit 1; }
echo "ok: native with binfmt_misc unmounted, without an i386 rule and with an old qemu;" \
     "emulated: mounted, registered once, enabled again, an old qemu replaced, a set-up without effect named"

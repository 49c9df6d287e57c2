#!/usr/bin/env bash
# The service steps docs/lcdd.md gives, as far as a machine without a running
# systemd can check them:
#  - service/99-brell.rules: `udevadm verify` where udev has it (from udev
#    253 on; Debian 12 has 252), else read here: one rule, only the keys and
#    operators docs/lcdd.md explains, ids of four hex digits, a plain link name;
#  - Debian's lcdproc.service, which docs/lcdd.md enables: systemd-analyze verify;
#  - the kiosk's example units (service/kiosk): systemd-analyze verify.
#   service_test.sh ROOT
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/report_errors.sh"
rule_file=$1/service/99-brell.rules
failures=0
fail() { echo "service_test: FAIL $*"; failures=$((failures + 1)); }

if timeout 30 udevadm verify --help >/dev/null 2>&1; then
  timeout 30 udevadm verify "$rule_file" || fail "udevadm verify rejects $rule_file"
else
  echo "service_test: udevadm has no verify ($(udevadm --version 2>/dev/null || echo none)): reading the rule"
  rules=$(grep -v -e '^#' -e '^[[:space:]]*$' "$rule_file")
  [ "$(wc -l <<<"$rules")" -eq 1 ] || fail "want exactly one rule, got: $rules"
  want='^SUBSYSTEM=="tty", ATTRS\{idVendor\}=="[0-9a-f]{4}", ATTRS\{idProduct\}=="[0-9a-f]{4}", SYMLINK\+="brell0", GROUP="dialout", MODE="0660"$'
  grep -Eq "$want" <<<"$rules" || fail "the rule is not of the form docs/lcdd.md explains: $rules"
  # Every key udev knows with the operator it takes (a match ==, an
  # assignment = or +=); a typo such as ATTR{idVendor} or SYMLINK= would
  # silently match nothing or replace other links.
  IFS=',' read -ra pairs <<<"$rules"
  for pair in "${pairs[@]}"; do
    pair=${pair# }
    case "$pair" in
      SUBSYSTEM==*|ATTRS\{idVendor\}==*|ATTRS\{idProduct\}==*|ATTRS\{serial\}==*|SYMLINK+=*|GROUP=*|MODE=*) ;;
      *) fail "unexpected key or operator: $pair" ;;
    esac
  done
  grep -q 'udevadm info --query=property --name=/dev/ttyUSB0' "$rule_file" ||
    fail "the rule does not say how to find the adapter's ids"
fi

unit=/lib/systemd/system/lcdproc.service
if [ -f "$unit" ] && command -v systemd-analyze >/dev/null; then
  timeout 60 systemd-analyze verify "$unit" || fail "systemd-analyze verify $unit"
  grep -qx 'ExecStart=/usr/sbin/LCDd -s 1 -f -c /etc/LCDd.conf' "$unit" ||
    fail "$unit no longer starts LCDd with /etc/LCDd.conf, as docs/lcdd.md says"
else
  echo "service_test: no $unit or no systemd-analyze: left out"
fi
# The kiosk's example units: systemd-analyze verify, where it runs (it
# wants the programs they start and their user to exist: those it names
# are left out here, the rest must pass).
if command -v systemd-analyze >/dev/null; then
  for kiosk in "$1"/service/kiosk/*.service; do
    # Unknown keys are only warnings to it: every line it prints counts.
    out=$(timeout 60 systemd-analyze verify "$kiosk" 2>&1 || true)
    bad=$(grep -v -e 'is not executable: No such file' -e 'Failed to resolve user' -e '^$' <<<"$out" || true)
    [ -z "$bad" ] || fail "systemd-analyze verify $kiosk: $bad"
  done
fi
[ $failures -eq 0 ] && echo "service_test: all passed"
exit $((failures > 0))

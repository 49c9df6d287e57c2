#!/usr/bin/env bash
# The Windows installer of a mingw-w64 build tree, as a user meets it, under
# Wine: made by cpack (NSIS), installed silently (/S) to a folder of its own
# with bin put on PATH (/ADDTOPATH); the files are there, Programs and
# Features has the entry, a program runs from the installed folder by its
# name alone (found on PATH, brell.dll beside it); the uninstaller, silent
# too, takes the files, the entry and the PATH element away again.
#
#   windows_installer_test.sh WIN_BUILD_DIR WINE_LOADER WINESERVER BITS [PREFIX]
#
# PREFIX: a Wine prefix to use (the win32 lane's shared one); else a fresh one.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/report_errors.sh"
win=$1 wine=$2 server=$3 bits=$4 shared=${5:-}
work=$(mktemp -d /tmp/brell-installer-XXXXXX)
export WINEDEBUG=-all DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml="
if [ -n "$shared" ]; then
  export WINEPREFIX=$shared
else
  export WINEPREFIX=$work/prefix
fi
cleanup() {
  [ -z "$shared" ] && timeout 60 "$server" -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
# Every Wine step is bounded: an installer that waits on a window never ends.
run() { timeout 300 "$wine" "$@"; }
registry() { timeout 120 "$wine" reg query "$@" 2>/dev/null | tr -d '\r'; }
has() { [[ $1 == *"$2"* ]]; }

timeout 600 cpack --config "$win/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { tail -20 "$work/cpack.log"; fail "cpack made no installer"; }
installer=$(ls "$work"/out/brell-*-win"$bits".exe 2>/dev/null | head -1)
[ -n "$installer" ] || fail "no brell-*-win$bits.exe in $work/out: $(ls "$work/out")"
echo "installer: $(basename "$installer"), $(stat -c %s "$installer") bytes"
[ -n "$shared" ] || run wineboot -i >/dev/null 2>&1 || fail "wineboot did not make the prefix"

folder='C:\brell-test'
unix_folder=$WINEPREFIX/drive_c/brell-test
run "$installer" /S /ADDTOPATH "/D=$folder" || fail "the silent install ended with status $?"
for f in bin/brell.dll bin/brellview.exe bin/brellshow.exe bin/plughost.exe bin/brellplug.dll include/brell/brell.h \
         lib/libbrell.dll.a lib/brell.def lib/libbrellpanel.a lib/cmake/brell/brell-config.cmake \
         lib/pkgconfig/brell.pc README.md LICENSE Uninstall.exe; do
  [ -f "$unix_folder/$f" ] || fail "$f is not installed"
done
# The entry of Programs and Features (the 32-bit view: NSIS's own program is
# a 32-bit one), with its uninstaller.
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\brell-win'$bits
[ "$bits" = 64 ] && key='HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall\brell-win64'
has "$(registry "$key" /v DisplayName)" "(win$bits)" || fail "no Programs and Features entry at $key"
has "$(registry "$key" /v UninstallString)" "$folder\\Uninstall.exe" || fail "the entry names no uninstaller"
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
has "$(registry "$environment" /v PATH)" "$folder\\bin" || fail "bin is not on PATH: $(registry "$environment" /v PATH)"

# By name, from elsewhere: found on PATH.  COM5 leads nowhere (a shared
# prefix may have it on a pty of an earlier test), so it says so, with the
# exit status of a port that cannot be opened.
mkdir -p "$WINEPREFIX/dosdevices"
ln -sfn /nonexistent/tty "$WINEPREFIX/dosdevices/com5"
out=$(cd "$work" && run brellview.exe 2>&1)
status=$?
[ $status -eq 2 ] || fail "brellview.exe from PATH ended with $status: $out"
[[ $out == *"there is no COM5"* ]] || fail "brellview.exe from PATH said: $out"

# The uninstaller copies itself away and ends at once; its copy removes the
# files, then the entry and the PATH element.  Waited for by polling, at
# most two minutes (a registry query under emulation takes seconds).
run "$unix_folder/Uninstall.exe" /S || fail "the silent uninstall ended with status $?"
gone() {
  [ ! -e "$unix_folder/bin" ] && ! has "$(registry "$key" /v DisplayName)" brell &&
    ! has "$(registry "$environment" /v PATH)" "$folder\\bin"
}
deadline=$((SECONDS + 120))
until gone || [ $SECONDS -ge $deadline ]; do sleep 0.5; done
[ ! -e "$unix_folder/bin" ] || fail "the uninstaller left $(ls "$unix_folder/bin")"
! has "$(registry "$key" /v DisplayName)" brell || fail "the Programs and Features entry stays"
! has "$(registry "$environment" /v PATH)" "$folder\\bin" || fail "bin stays on PATH"
echo "installed, ran and uninstalled silently"

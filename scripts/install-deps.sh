#!/usr/bin/env bash
# Installs the Debian packages the build and the test suite need, only when
# something is missing, so a second run costs nothing.
#   install-deps.sh            build + tests (native, both mingw-w64 toolchains)
#   install-deps.sh --demo     only what scripts/demo.sh needs: compiler, CMake,
#                              libpng and zlib, the console fonts (quick on a
#                              fresh machine; the test command adds the rest)
#   install-deps.sh --lcdd     also LCDd and lcdproc (with --demo: demo.sh --lcdd)
#   install-deps.sh --bench    also the benches' inputs (scikit-image's pictures)
#   install-deps.sh --show     also libvips and a font for brellshow (with --demo: demo.sh --show)
#   install-deps.sh --wine     also the 64-bit Wine loader for the Windows lane
#   install-deps.sh --win32    also 32-bit Wine (i386 architecture) and, where
#                              this machine cannot run 32-bit x86 code itself,
#                              qemu 10's user emulation (bookworm-backports)
#                              registered for i386 ELF files
#   install-deps.sh --qemu     also that qemu, not registered (the emulated
#                              path tested on a machine that runs i386 code)
#   install-deps.sh --fuzz     also clang's libFuzzer runtime and the corpus tools
#   install-deps.sh --package  also the tools that build and check the packages
#                              (scdoc for the manual pages, man-db for lintian's
#                              look at them, libvips for brellshow)
#   install-deps.sh --mirror   also xcb's damage, xfixes and shm headers for
#                              brellshow --x11, Xvfb, an xterm and a clock
#                              (with --demo --show: demo.sh --mirror)
#   install-deps.sh --live     also Debian's chromium and Node.js for the live
#                              view's browser tests (playwright-core itself
#                              comes from npm: install-playwright.sh)
#   install-deps.sh --python   also pybind11, luma.core and pytest for the Python
#                              package brell (with --demo: demo.sh --python)
#
# Where 32-bit code runs is read from two places, which a test can replace to
# play another kind of machine without touching this one:
#   BRELL_BINFMT_DIR        the binfmt_misc folder (/proc/sys/fs/binfmt_misc);
#                           empty where it is not mounted
#   BRELL_KERNEL_RUNS_I386  1 or 0: whether the kernel itself runs i386 code,
#                           in place of the probe; asked only when no enabled
#                           binfmt_misc rule takes i386 programs (a rule
#                           decides for every i386 program)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/report_errors.sh"

# libmicrohttpd: panelsim's live view.
demo=(cmake g++ make libpng-dev zlib1g-dev console-setup-linux pkg-config libmicrohttpd-dev)
# brellshow --x11 and its tests: xcb's extensions, a headless X server,
# xwininfo, a clock and a terminal to mirror, xdotool to move a window,
# xsetroot for the bench.
mirror=(libxcb1-dev libxcb-damage0-dev libxcb-shm0-dev libxcb-xfixes0-dev xvfb x11-utils x11-xserver-utils x11-apps xterm xfonts-base xdotool)
# Tests: GoogleTest, Google Benchmark, the cross toolchains, the documents'
# picture converters, LCDd for the module's tests, scdoc for the manual pages
# (a build without it has none; the packages must have them), brellshow's
# libvips and a font, ffmpeg for the documents' pipes, and nsis for the
# Windows installers.
tests=(pkg-config libgtest-dev libgmock-dev libbenchmark-dev
       g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 libz-mingw-w64-dev
       kbd python3 imagemagick python3-pil lcdproc scdoc libvips-dev libvips-tools fonts-dejavu-core ffmpeg nsis
       "${mirror[@]}")
want=("${demo[@]}" "${tests[@]}")
extra=()
win32=0 qemu_only=0
for arg in "$@"; do
  case "$arg" in
    --demo) want=("${demo[@]}") ;;
    --lcdd) extra+=(lcdproc) ;;
    --show) extra+=(libvips-dev fonts-dejavu-core) ;;
    --wine) extra+=(wine64) ;;
    --mirror) extra+=("${mirror[@]}") ;;
    # The machine's own Node.js where it has one, Debian's where not.
    --live) extra+=(chromium); command -v node >/dev/null && command -v npm >/dev/null || extra+=(nodejs npm) ;;
    # wine64 brings the 64-bit wineserver: it runs natively even where the
    # 32-bit programs are emulated.
    --win32) win32=1; extra+=(wine32:i386 wine64) ;;
    --qemu) qemu_only=1 ;;
    --fuzz) extra+=(clang libclang-rt-14-dev imagemagick netpbm python3-pil) ;;
    --package) extra+=(dpkg-dev lintian file unzip gzip scdoc man-db libvips-dev abigail-tools) ;;
    # The benches' inputs: scikit-image's public pictures, ffmpeg's clips.
    --bench) extra+=(python3-skimage ffmpeg imagemagick libvips-tools) ;;
    # Debian's interpreter and its packages: the extension is built for it.
    --python) extra+=(python3 python3-dev pybind11-dev python3-pil python3-luma.core python3-pytest
                      python3-venv python3-setuptools python3-wheel) ;;
    *) echo "install-deps.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done
want+=("${extra[@]}")

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
export DEBIAN_FRONTEND=noninteractive

# apt only sees wine32:i386 once dpkg knows the architecture.
update=0
if [ $win32 -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "install-deps.sh: adding the i386 architecture"
  $SUDO dpkg --add-architecture i386
  update=1
fi

missing=()
for pkg in "${want[@]}"; do
  [[ " ${missing[*]} " == *" $pkg "* ]] && continue  # named by two lists
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
# Another package manager (an unattended upgrade, an apt-get beside this
# one) may hold dpkg's lock: wait for it, up to ten minutes, saying so.
lock_wait=(-o DPkg::Lock::Timeout=600)
say_if_locked() {
  if command -v fuser >/dev/null && fuser /var/lib/dpkg/lock-frontend /var/lib/apt/lists/lock >/dev/null 2>&1; then
    echo "install-deps.sh: another package manager holds dpkg's lock; waiting for it (up to 10 minutes)"
  fi
}
if [ ${#missing[@]} -gt 0 ] || [ $update -eq 1 ]; then
  say_if_locked
  $SUDO apt-get "${lock_wait[@]}" update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps.sh: installing ${missing[*]}"
  say_if_locked
  $SUDO apt-get "${lock_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

[ $win32 -eq 1 ] || [ $qemu_only -eq 1 ] || exit 0

# A 93-byte static i386 Linux program that only exits with status 42: whether
# this machine runs 32-bit x86 code at all, natively or through binfmt_misc.
runs_i386() {
  local f rc=0
  if [ -n "${BRELL_KERNEL_RUNS_I386:-}" ] && [ -z "$(enabled_i386_rule)" ]; then
    [ "$BRELL_KERNEL_RUNS_I386" = 1 ]
    return
  fi
  f=$(mktemp)
  printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08\x5d\x00\x00\x00\x5d\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00\x31\xc0\x40\x31\xdb\xb3\x2a\xcd\x80' >"$f"
  chmod +x "$f"
  "$f" 2>/dev/null || rc=$?
  rm -f "$f"
  [ $rc -eq 42 ]
}
# Kernels without 32-bit support answer "Exec format error"; there the
# kernel hands i386 ELF files (executables and shared objects: e_type 2 and
# 3) to qemu's user emulation through binfmt_misc.  bookworm's qemu 7.2 makes
# 32-bit Wine unusable (a prefix fails to boot, a program start crawls
# inside qemu itself); qemu 10 from bookworm-backports runs it well
# (docs/measurements.md has the times).  So qemu-user comes
# from bookworm-backports, pinned so that no other package comes from there;
# its binaries are static.  F opens the interpreter now, so it is found from
# any mount namespace.
cannot() { echo "install-deps.sh: 32-bit x86 programs cannot run on this machine: $*" >&2; error_reported=1; exit 3; }
binfmt=${BRELL_BINFMT_DIR:-/proc/sys/fs/binfmt_misc}
qemu=/usr/bin/qemu-i386
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
i386_hex=7f454c4601010100000000000000000002000300

# The major version of the qemu at $1, 0 when it gives none.
qemu_major() {
  "$1" --version 2>/dev/null | sed -n 's/^qemu-i386 version \([0-9]*\)\..*/\1/p' | head -1 | grep . || echo 0
}
# The enabled binfmt_misc rule that takes i386 programs, if any: it decides
# for every i386 program, whatever the kernel could run itself.  Where
# binfmt_misc is not mounted the folder is empty: no rule, and no failure.
enabled_i386_rule() {
  local r
  for r in "$binfmt"/*; do
    [ -f "$r" ] || continue
    case "${r##*/}" in register|status) continue ;; esac
    if [ "$(head -1 "$r" 2>/dev/null)" = enabled ] && grep -q "^magic $i386_hex" "$r"; then
      echo "$r"
      return 0
    fi
  done
  return 0
}
install_qemu() {
  [ "$(qemu_major "$qemu")" -ge 8 ] && return 0
  local sources=/etc/apt/sources.list.d/brell-bookworm-backports.sources
  local pin=/etc/apt/preferences.d/brell-qemu-backports
  if [ ! -e "$sources" ]; then
    echo "install-deps.sh: adding bookworm-backports for qemu-user only ($pin)"
    printf '%s\n' "Types: deb" "URIs: http://deb.debian.org/debian" "Suites: bookworm-backports" \
      "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
      $SUDO tee "$sources" >/dev/null || cannot "$sources cannot be written"
  fi
  printf '%s\n' "Package: *" "Pin: release n=bookworm-backports" "Pin-Priority: -10" "" \
    "Package: qemu-user" "Pin: release n=bookworm-backports" "Pin-Priority: 990" |
    $SUDO tee "$pin" >/dev/null || cannot "$pin cannot be written"
  echo "install-deps.sh: installing qemu-user from bookworm-backports"
  { $SUDO apt-get "${lock_wait[@]}" update -qq &&
    $SUDO apt-get "${lock_wait[@]}" install -y -qq --no-install-recommends qemu-user >/dev/null; } ||
    cannot "qemu-user from bookworm-backports could not be installed"
  [ "$(qemu_major "$qemu")" -ge 8 ] ||
    cannot "$qemu is qemu $(qemu_major "$qemu"), not 8 or later, after installing qemu-user from bookworm-backports"
}

# The emulated path is also tested where i386 code runs natively (a private
# binfmt_misc instance): --qemu brings qemu without registering it.
[ $qemu_only -eq 1 ] && install_qemu
[ $win32 -eq 1 ] || exit 0
# Natively (no rule takes them), or already through a qemu that can: done.
if runs_i386; then
  rule_in_use=$(enabled_i386_rule)
  if [ -z "$rule_in_use" ]; then
    echo "install-deps.sh: i386 programs run natively here"
    exit 0
  fi
  interpreter=$(sed -n 's/^interpreter //p' "$rule_in_use")
  if [ "$(qemu_major "$interpreter")" -ge 8 ]; then
    echo "install-deps.sh: i386 programs run through $interpreter"
    exit 0
  fi
fi

if [ ! -e "$binfmt/register" ]; then
  $SUDO mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null ||
    cannot "binfmt_misc cannot be mounted on $binfmt (no permission, or the kernel lacks it)"
fi

install_qemu

# Ours is registered last and so comes first, but bookworm's
# qemu-user-static registers one of the same name with the old qemu.
if [ -e "$binfmt/qemu-i386" ] && ! grep -qx "interpreter $qemu" "$binfmt/qemu-i386"; then
  echo "install-deps.sh: replacing the i386 rule of $(sed -n 's/^interpreter //p' "$binfmt/qemu-i386")"
  echo -1 | $SUDO tee "$binfmt/qemu-i386" >/dev/null 2>&1 || cannot "the old qemu-i386 rule cannot be removed"
fi
if [ -e "$binfmt/qemu-i386" ]; then
  echo 1 | $SUDO tee "$binfmt/qemu-i386" >/dev/null 2>&1 || cannot "the qemu-i386 rule cannot be enabled"
else
  echo "install-deps.sh: registering $qemu for i386 programs"
  printf '%s' ":qemu-i386:M::$magic:$mask:$qemu:F" | $SUDO tee "$binfmt/register" >/dev/null 2>&1 ||
    cannot "the i386 rule cannot be written to $binfmt/register (no permission?)"
fi
runs_i386 || cannot "an i386 program still does not run with the qemu-i386 rule in place"

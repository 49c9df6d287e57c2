#!/usr/bin/env bash
# Installs the Debian packages the build and the test suite need, only when
# something is missing, so a second run costs nothing.
#   install-deps.sh            build + tests (native, both mingw-w64 toolchains)
#   install-deps.sh --demo     only what scripts/demo.sh needs: compiler, CMake,
#                              libpng and zlib, the console fonts (quick on a
#                              fresh machine; the test command adds the rest)
#   install-deps.sh --lcdd     also LCDd and lcdproc (with --demo: demo.sh --lcdd)
#   install-deps.sh --show     also libjpeg-turbo for brellshow (with --demo: demo.sh --show)
#   install-deps.sh --wine     also the 64-bit Wine loader for the Windows lane
#   install-deps.sh --win32    also 32-bit Wine (i386 architecture) and, where
#                              this machine cannot run 32-bit x86 code itself,
#                              qemu's user emulation registered for i386 ELF files
#   install-deps.sh --fuzz     also clang's libFuzzer runtime and the corpus tools
#   install-deps.sh --package  also the tools that build and check the packages
set -euo pipefail

demo=(cmake g++ make libpng-dev zlib1g-dev console-setup-linux)
# Tests: GoogleTest, Google Benchmark, the cross toolchains, the README's
# picture converters, LCDd for the module's tests, brellshow's JPEG library
# and ffmpeg for its README pipes.
tests=(pkg-config libgtest-dev libgmock-dev libbenchmark-dev
       g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
       kbd python3 imagemagick python3-pil lcdproc libjpeg62-turbo-dev ffmpeg)
want=("${demo[@]}" "${tests[@]}")
extra=()
win32=0
for arg in "$@"; do
  case "$arg" in
    --demo) want=("${demo[@]}") ;;
    --lcdd) extra+=(lcdproc) ;;
    --show) extra+=(libjpeg62-turbo-dev) ;;
    --wine) extra+=(wine64) ;;
    # wine64 brings the 64-bit wineserver: it runs natively even where the
    # 32-bit programs are emulated.
    --win32) win32=1; extra+=(wine32:i386 wine64 qemu-user-static) ;;
    --fuzz) extra+=(clang libclang-rt-14-dev imagemagick netpbm python3-pil) ;;
    --package) extra+=(dpkg-dev lintian file unzip gzip) ;;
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
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
if [ ${#missing[@]} -gt 0 ] || [ $update -eq 1 ]; then
  $SUDO apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps.sh: installing ${missing[*]}"
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

[ $win32 -eq 1 ] || exit 0

# A 93-byte static i386 Linux program that only exits with status 42: whether
# this machine runs 32-bit x86 code at all, natively or through binfmt_misc.
runs_i386() {
  local f rc=0
  f=$(mktemp)
  printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08\x5d\x00\x00\x00\x5d\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00\x31\xc0\x40\x31\xdb\xb3\x2a\xcd\x80' >"$f"
  chmod +x "$f"
  "$f" 2>/dev/null || rc=$?
  rm -f "$f"
  [ $rc -eq 42 ]
}
runs_i386 && exit 0

# Kernels without 32-bit support answer "Exec format error".  The kernel then
# hands i386 ELF files (executables and shared objects: e_type 2 and 3) to
# qemu; F opens the interpreter now, so it is found from any mount namespace.
cannot() { echo "install-deps.sh: 32-bit x86 programs cannot run on this machine: $*" >&2; exit 3; }
binfmt=/proc/sys/fs/binfmt_misc
rule=':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F'
[ -x /usr/bin/qemu-i386-static ] || cannot "no /usr/bin/qemu-i386-static"
if [ ! -e "$binfmt/register" ]; then
  $SUDO mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null ||
    cannot "binfmt_misc cannot be mounted on $binfmt (no permission, or the kernel lacks it)"
fi
if [ -e "$binfmt/qemu-i386" ]; then
  echo 1 | $SUDO tee "$binfmt/qemu-i386" >/dev/null 2>&1 || cannot "the qemu-i386 rule cannot be enabled"
else
  echo "install-deps.sh: registering qemu-i386-static for i386 programs"
  printf '%s' "$rule" | $SUDO tee "$binfmt/register" >/dev/null 2>&1 ||
    cannot "the i386 rule cannot be written to $binfmt/register (no permission?)"
fi
runs_i386 || cannot "an i386 program still does not run with the qemu-i386 rule in place"

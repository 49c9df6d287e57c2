#!/usr/bin/env bash
# Installs the Debian packages the build and the test suite need, only when
# something is missing, so a second run costs nothing.
#   install-deps.sh            build + tests (native, both mingw-w64 toolchains)
#   install-deps.sh --wine     also the 64-bit Wine loader for the Windows lane
#   install-deps.sh --fuzz     also clang's libFuzzer runtime and the corpus tools
set -euo pipefail

want=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libpng-dev
      g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
      kbd console-setup-linux zlib1g-dev python3 lcdproc)
for arg in "$@"; do
  case "$arg" in
    --wine) want+=(wine64) ;;
    --fuzz) want+=(clang libclang-rt-14-dev imagemagick netpbm python3-pil) ;;
    *) echo "install-deps.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

missing=()
for pkg in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps.sh: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

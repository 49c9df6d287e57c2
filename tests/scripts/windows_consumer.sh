#!/usr/bin/env bash
# Installs a mingw-w64 build tree into OUT/prefix, as a Windows user gets it,
# and builds examples/two_panels.c against it three ways: CMake's
# brell::panel (brell.dll), brell::panel_static, and gcc with pkg-config's
# flags (brell.dll again).  The programs land in OUT; the wine lanes run them.
#
#   windows_consumer.sh WIN_BUILD_DIR OUT TOOLCHAIN_FILE SOURCE_ROOT
set -euo pipefail
win=$1 out=$2 toolchain=$3 root=$4
rm -rf "$out"
mkdir -p "$out"
log=$out/build.log
fail() { echo "windows_consumer: $*" >&2; tail -30 "$log" >&2; exit 1; }
cmake --install "$win" --prefix "$out/prefix" >"$log" 2>&1 || fail "installing $win failed"
cmake -S "$root/tests/package/windows_consumer" -B "$out/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_PREFIX_PATH="$out/prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" \
  -DTWO_PANELS_SOURCE="$root/examples/two_panels.c" >>"$log" 2>&1 || fail "the consumer project does not configure"
cmake --build "$out/build" >>"$log" 2>&1 || fail "the consumer project does not build"
cp "$out/build/two_panels_dll.exe" "$out/build/two_panels_static.exe" "$out/"
cc=$(sed -n 's/^set(CMAKE_C_COMPILER \(.*\))$/\1/p' "$toolchain")
flags=$(PKG_CONFIG_LIBDIR="$out/prefix/lib/pkgconfig" pkg-config --cflags --libs brell) ||
  fail "pkg-config finds no brell in $out/prefix"
"$cc" -Wall -Wextra -Werror -o "$out/two_panels_pc.exe" "$root/examples/two_panels.c" $flags >>"$log" 2>&1 ||
  fail "$cc with pkg-config's flags ($flags) failed"
# The DLL builds import brell.dll; the static one does not.
objdump=${cc%%-gcc*}-objdump
imports() { "$objdump" -p "$out/$1.exe" | sed -n 's/^\s*DLL Name: //p'; }
for exe in two_panels_dll two_panels_pc; do
  [[ $'\n'$(imports $exe)$'\n' == *$'\n'brell.dll$'\n'* ]] || fail "$exe.exe does not import brell.dll"
done
[[ $'\n'$(imports two_panels_static)$'\n' != *$'\n'brell.dll$'\n'* ]] || fail "two_panels_static.exe imports brell.dll"
# brell.dll loads on a plain Windows: no DLL of gcc's runtime beside it.
dll_imports=$("$objdump" -p "$out/prefix/bin/brell.dll" | sed -n 's/^\s*DLL Name: //p')
[[ $dll_imports != *libgcc* && $dll_imports != *libstdc* && $dll_imports != *libwinpthread* ]] ||
  fail "brell.dll needs a runtime DLL: $(echo $dll_imports)"
# brell.dll exports exactly the names libbrell.so.1 does (panel/brell.version),
# and the installed brell.def lists the same for MSVC's lib /def.
want=$(grep -oE '^ +brell_[a-z_0-9]+;' "$root/panel/brell.version" | tr -d ' ;' | sort)
got=$("$objdump" -p "$out/prefix/bin/brell.dll" | sed -n 's/^\s*\[ *[0-9]*\] \(brell_[a-z_0-9]*\)$/\1/p' | sort)
[ "$got" = "$want" ] || fail "brell.dll exports differ from brell.version: $(diff <(echo "$want") <(echo "$got") | head)"
def=$(sed -n 's/^ *\(brell_[a-z_0-9]*\)$/\1/p' "$out/prefix/lib/brell.def" | sort)
[ "$def" = "$want" ] || fail "the installed brell.def differs from brell.version"
echo "windows_consumer: brell.dll exports the $(echo "$got" | wc -l) names of brell.version"

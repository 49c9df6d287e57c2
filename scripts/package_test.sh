#!/usr/bin/env bash
# Builds as a user or a distribution would and checks what comes out:
#   1. a Release build with default options where GoogleTest and Google
#      Benchmark cannot be found: no tests, the tools build (warnings as
#      errors, as in every lane);
#   2. `cmake --install` into a staging root: exactly the expected files;
#   3. a small project of someone else's, in C, built against that tree
#      three ways (find_package(brell) with the static and with the shared
#      target, and pkg-config), each run against a virtual panel: its whole
#      stream, and no C++ runtime among what it loads;
#   4. `cpack -G DEB`: lintian finds no error or warning and says nothing about the
#      manual pages, brell-dev names its dependency, dependencies come from
#      dpkg-shlibdeps and apt can satisfy them, the two packages hold the
#      staged files, and brellview unpacked from the package streams to the
#      unpacked panelsim exactly what the build tree's brellview streams;
#      where the Python package is built, python3-brell likewise, and its
#      brell, unpacked, imported by Debian's python3, draws on that panelsim;
#   5. with the two mingw-w64 trees: the Windows ZIP holds brellview.exe,
#      brellplug.dll, plughost.exe, brell.dll with what a program builds
#      against it, and the texts, for 32 and 64 bit.
#
#   scripts/package_test.sh BUILD_DIR [WIN32_BUILD_DIR WIN64_BUILD_DIR]
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/report_errors.sh"
fail() { echo "package_test: $*" >&2; error_reported=1; exit 1; }
cd "$(dirname "$0")/.." || fail "cannot enter the source tree"
root=$(pwd)
build=${1-}
win32=${2:-}
win64=${3:-}
# The work folder below BUILD_DIR is removed and made anew, so BUILD_DIR
# must be a real folder: a failed mkdir or cd would otherwise leave an
# empty path, and the work folder would become /package-test.
[ -n "$build" ] || fail "usage: package_test.sh BUILD_DIR [WIN32_BUILD_DIR WIN64_BUILD_DIR]"
[[ "$build" =~ ^/+$ ]] && fail "refusing the root folder as the build folder"
mkdir -p -- "$build" || fail "cannot make the build folder $build"
build=$(cd -- "$build" && pwd) || fail "cannot enter the build folder $1"
[ -n "$build" ] && [ "$build" != / ] || fail "refusing the build folder '$1': it is the root folder"
work="$build/package-test"
rm -rf -- "$work" && mkdir -p -- "$work" || fail "cannot make the work folder $work"
version=$(sed -n 's/^project(brell VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
sim_pid=""

cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; }
trap 'report_exit_status $? "$BASH_COMMAND"; cleanup' EXIT

# The listing of every file and link below a directory, relative to it.
tree_files() { (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort); }
# Fails with both listings when they differ.
same_list() {
  local what=$1 want=$2 got=$3
  diff -u <(printf '%s\n' "$want") <(printf '%s\n' "$got") >&2 || fail "$what differs from the expected list"
}

# Runs a sender (the rest of the arguments, in DIR where COM5 is) against
# PANELSIM started in DIR, and leaves the line's bytes in DIR/line.bin.
capture_line() {
  local panelsim=$1 dir=$2; shift 2
  mkdir -p -- "$dir" || fail "cannot make $dir"
  # Not under timeout(1): it sends its signal to the whole group, and a
  # second SIGTERM ends panelsim in the middle of its last picture.  The
  # idle limit and the trap bound its life instead.
  (cd "$dir" && exec "$panelsim" --png panel.png --capture line.bin --exit-after-idle 60) \
    >"$dir/panelsim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 1000); do
    [ -L "$dir/COM5" ] && break
    kill -0 "$sim_pid" 2>/dev/null || fail "panelsim did not start ($(cat "$dir/panelsim.log"))"
    sleep 0.01
  done
  [ -L "$dir/COM5" ] || fail "panelsim made no COM5 link"
  (cd "$dir" && timeout 120 "$@" </dev/null) >"$dir/sender.log" 2>&1 || fail "$* failed: $(cat "$dir/sender.log")"
  # panelsim drains the line before it stops.
  kill -TERM "$sim_pid"
  timeout 30 tail --pid="$sim_pid" -f /dev/null || fail "panelsim did not stop"
  wait "$sim_pid" || fail "panelsim ended with an error: $(cat "$dir/panelsim.log")"
  sim_pid=""
}

echo "--- Release build, default options, no GoogleTest"
# The manual pages are made by scdoc; without it the build has none.
command -v scdoc >/dev/null || fail "scdoc missing (scripts/install-deps.sh --package installs it)"
# The package preset (CMakePresets.json), into the folder given; the
# Windows builds, for the ZIP, where they are.
timeout 600 cmake --preset package -B "$build" -DBRELL_WIN32_DIR="$win32" -DBRELL_WIN64_DIR="$win64" \
      >"$work/configure.log" 2>&1 ||
  fail "configure failed: $(tail -20 "$work/configure.log")"
grep -q '^BUILD_TESTING:BOOL=OFF$' "$build/CMakeCache.txt" || fail "BUILD_TESTING is not off without GoogleTest"
timeout 3600 cmake --build "$build" -j2 >"$work/build.log" 2>&1 || fail "build failed: $(grep -m20 -A5 'error' "$work/build.log")"
targets=$(cmake --build "$build" --target help | sed -n 's/^\.\.\. \([^ ]*\).*/\1/p')
grep -qx 'test_tool' <<<"$targets" && fail "tests were configured with BUILD_TESTING off"
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
lcdd=""
grep -qx 'brell_lcdd' <<<"$targets" && lcdd="usr/$libdir/lcdproc/brell.so"
# brellshow and its page where libvips was found
# (install-deps.sh --package brings them).
show=""
grep -qx 'brellshow' <<<"$targets" && show="usr/bin/brellshow"$'\n'"usr/share/man/man1/brellshow.1.gz"
[ -n "$show" ] || fail "no brellshow in the package build (libvips missing?)"
python_files=""
if grep -qx 'brell_python' <<<"$targets"; then
  extension=$(cd "$build/python/brell" && ls _brell.*.so)
  python_files=$(LC_ALL=C sort <<EOF
usr/lib/python3/dist-packages/brell/__init__.py
usr/lib/python3/dist-packages/brell/__init__.pyi
usr/lib/python3/dist-packages/brell/_brell.pyi
usr/lib/python3/dist-packages/brell/luma.py
usr/lib/python3/dist-packages/brell/py.typed
usr/lib/python3/dist-packages/brell/$extension
usr/share/doc/python3-brell/changelog.gz
usr/share/doc/python3-brell/copyright
usr/share/doc/python3-brell/examples/clock.py
usr/share/doc/python3-brell/examples/status.py
usr/share/doc/python3-brell/examples/terminal.py
usr/share/man/man7/brell-python.7.gz
EOF
)
fi

# The documents the README links to, beside it.
documents=$(cd docs && ls -- *.md | sed 's|^|usr/share/doc/brell/docs/|')

echo "--- cmake --install"
stage="$work/stage"
DESTDIR="$stage" timeout 300 cmake --install "$build" >"$work/install.log" 2>&1 || fail "install failed"
tools_files=$(LC_ALL=C sort <<EOF
usr/bin/brellview
usr/bin/panelsim
usr/bin/plughost
usr/$libdir/brell/brellplug.so
usr/share/doc/brell/LICENSE
usr/share/doc/brell/README.md
usr/share/doc/brell/changelog.gz
usr/share/doc/brell/copyright
usr/share/doc/brell/example.bmp
usr/share/doc/brell/99-brell.rules.example
usr/share/man/man1/brellview.1.gz
usr/share/man/man1/panelsim.1.gz
usr/share/man/man1/plughost.1.gz
usr/share/man/man5/lcdd-brell.5.gz
usr/share/man/man7/brellplug.7.gz
${documents}
${lcdd}
${show}
EOF
)
tools_files=$(sed '/^$/d' <<<"$tools_files")
dev_files=$(LC_ALL=C sort <<EOF
usr/include/brell/brell.h
usr/include/brell/brell_display.h
usr/include/brell/brell_link.h
usr/include/brell/brell_picture.h
usr/include/brell/brell_protocol.h
usr/include/brell/brell_sender.h
usr/include/brell/brell_status.h
usr/$libdir/cmake/brell/brell-config-version.cmake
usr/$libdir/cmake/brell/brell-config.cmake
usr/$libdir/cmake/brell/brell-targets-release.cmake
usr/$libdir/cmake/brell/brell-targets.cmake
usr/$libdir/libbrell.so
usr/$libdir/libbrellpanel.a
usr/$libdir/pkgconfig/brell.pc
usr/share/doc/brell-dev/changelog.gz
usr/share/doc/brell-dev/copyright
usr/share/man/man3/brell.3.gz
EOF
)
runtime_files=$(LC_ALL=C sort <<EOF
usr/$libdir/libbrell.so.1
usr/$libdir/libbrell.so.1.0.0
usr/share/doc/libbrell1/changelog.gz
usr/share/doc/libbrell1/copyright
EOF
)
same_list "the installed tree" \
  "$(sed '/^$/d' <<<"$tools_files"$'\n'"$runtime_files"$'\n'"$dev_files"$'\n'"$python_files" | LC_ALL=C sort)" \
  "$(tree_files "$stage")"

for prog in plughost panelsim brellshow; do
  got=$(timeout 10 "$stage/usr/bin/$prog" --version) || fail "$prog --version failed"
  [ "$got" = "$prog $version" ] || fail "$prog --version says '$got', not '$prog $version'"
done

echo "--- the installed library defines no name but brell_*"
others=$(nm -g --defined-only "$stage/usr/$libdir/libbrellpanel.a" | awk 'NF == 3 { print $3 }' | grep -v '^brell_')
[ -z "$others" ] || fail "libbrellpanel.a defines names without the prefix: $(head -5 <<<"$others" | tr '\n' ' ')"

echo "--- a consumer project against the installed panel library: static, shared, pkg-config"
timeout 300 cmake -S tests/package/consumer -B "$work/consumer" -DCMAKE_PREFIX_PATH="$stage/usr" \
      -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >"$work/consumer.log" 2>&1 &&
  timeout 300 cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 ||
  fail "the consumer project does not build: $(tail -20 "$work/consumer.log")"
# The .pc file finds the staged tree from where it lies.
pc_flags=$(PKG_CONFIG_PATH="$stage/usr/$libdir/pkgconfig" pkg-config --cflags --libs brell) ||
  fail "pkg-config finds no brell in the staged tree"
# Run where it was installed, as docs/library.md says: an rpath to the
# library's folder (CMake's build tree sets one itself).
pc_libdir=$(PKG_CONFIG_PATH="$stage/usr/$libdir/pkgconfig" pkg-config --variable=libdir brell)
timeout 300 cc -Wall -Wextra -Werror -o "$work/consumer/panel_hello_pc" tests/package/consumer/panel_hello.c $pc_flags \
  -Wl,-rpath,"$pc_libdir" >>"$work/consumer.log" 2>&1 ||
  fail "cc with pkg-config's flags ($pc_flags) failed: $(tail -20 "$work/consumer.log")"
for way in static shared pc; do
  program="$work/consumer/panel_hello_$way"
  ! readelf -d "$program" | grep -q 'NEEDED.*libstdc++' || fail "panel_hello_$way loads the C++ runtime"
  # No LD_LIBRARY_PATH: the programs find libbrell.so.1 by their rpath.
  capture_line "$stage/usr/bin/panelsim" "$work/consumer-run-$way" env -u LD_LIBRARY_PATH "$program" COM5
  # PWM 0x0E doubled; address row 241 = lower half row 1, byte column 0;
  # the run x 0..15 as two data bytes; character 'A'.
  want="0e020e0e0e010180ffff0ec041"
  got=$(od -An -v -tx1 "$work/consumer-run-$way/line.bin" | tr -d ' \n')
  [ "$got" = "$want" ] || fail "the consumer ($way) sent $got, not $want"
  echo "panel_hello_$way: its whole stream"
done
[ "$(readelf -d "$work/consumer/panel_hello_shared" | sed -n 's/.*(NEEDED).*\[\(libbrell.*\)\]/\1/p')" = libbrell.so.1 ] ||
  fail "panel_hello_shared does not load libbrell.so.1"

echo "--- cpack -G DEB"
(cd "$build" && timeout 900 cpack -G DEB) >"$work/cpack.log" 2>&1 || fail "cpack failed: $(tail -20 "$work/cpack.log")"
! grep -F "DEPENDS not set" "$work/cpack.log" || fail "cpack made a package without dependencies"
arch=$(dpkg --print-architecture)
deb="$build/brell_${version}_${arch}.deb"
devdeb="$build/brell-dev_${version}_${arch}.deb"
libdeb="$build/libbrell1_${version}_${arch}.deb"
[ -f "$deb" ] && [ -f "$devdeb" ] && [ -f "$libdeb" ] ||
  fail "no $(basename "$deb"), $(basename "$libdeb") and $(basename "$devdeb")"
deb_files() { dpkg-deb --fsys-tarfile "$1" | tar -t | grep -v '/$' | sed 's|^\./||' | LC_ALL=C sort; }
same_list "$(basename "$deb")" "$tools_files" "$(deb_files "$deb")"
same_list "$(basename "$devdeb")" "$dev_files" "$(deb_files "$devdeb")"
same_list "$(basename "$libdeb")" "$runtime_files" "$(deb_files "$libdeb")"
dpkg-deb -f "$devdeb" Depends | grep -q "libbrell1 (= $version)" || fail "brell-dev does not depend on libbrell1 (= $version)"
dpkg-deb -I "$libdeb" shlibs | grep -q "^libbrell 1 libbrell1" || fail "libbrell1 has no shlibs entry"
# Every program in the package has its page in section 1, whatever
# lintian checks.
for prog in $(deb_files "$deb" | sed -n 's|^usr/bin/||p'); do
  deb_files "$deb" | grep -Fxq "usr/share/man/man1/$prog.1.gz" || fail "$prog has no manual page"
done
# Every library the packaged programs and plug-in load belongs to a package
# named in Depends, and so does panelsim's console font.
unpacked="$work/unpacked"
dpkg -x "$deb" "$unpacked" || fail "dpkg -x failed"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
needed=$(find "$unpacked" -type f \( -path '*/bin/*' -o -name '*.so' \) -exec readelf -d {} + |
         sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | LC_ALL=C sort -u)
[ -n "$needed" ] || fail "no NEEDED entries read from the package's binaries"
owners=console-setup-linux
for lib in $needed; do
  path=$(ldconfig -p | awk -v l="$lib" '$1 == l && /x86-64|x32|64bit/ { print $NF; exit }')
  [ -n "$path" ] || path=$(ldconfig -p | awk -v l="$lib" '$1 == l { print $NF; exit }')
  owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(readlink -f "$path")" 2>/dev/null)
  [ -n "$owner" ] || fail "no package owns $lib ($path)"
  owners+=" ${owner%%:*}"
done
# Package names only: versions and alternatives dropped.
dep_names=$(sed 's/ *([^)]*)//g; s/ *[,|] */\n/g' <<<"$depends")
for dep in $owners; do
  grep -Fxq "$dep" <<<"$dep_names" || fail "Depends lacks $dep: $depends"
done
# Apt resolves the package's dependencies on this machine without
# installing anything.
timeout 300 apt-get install -s "$deb" >"$work/apt.log" 2>&1 || fail "apt cannot install the package: $(tail "$work/apt.log")"
grep -q "^Inst brell " "$work/apt.log" || fail "apt would not install brell: $(tail "$work/apt.log")"
pydeb=()
if [ -n "$python_files" ]; then
  pydeb=("$build/python3-brell_${version}_${arch}.deb")
  [ -f "${pydeb[0]}" ] || fail "no $(basename "${pydeb[0]}")"
  same_list "$(basename "${pydeb[0]}")" "$python_files" "$(deb_files "${pydeb[0]}")"
  pydepends=$(dpkg-deb -f "${pydeb[0]}" Depends)
  echo "python3-brell Depends: $pydepends"
  py_dep_names=$(sed 's/ *([^)]*)//g; s/ *[,|] */\n/g' <<<"$pydepends")
  for dep in python3 python3-pil libstdc++6; do
    grep -Fxq "$dep" <<<"$py_dep_names" || fail "python3-brell's Depends lacks $dep: $pydepends"
  done
  timeout 300 apt-get install -s "${pydeb[0]}" >"$work/apt-python.log" 2>&1 ||
    fail "apt cannot install python3-brell: $(tail "$work/apt-python.log")"
fi
# Exit status 1: a tag of error severity; 2: lintian itself failed.
timeout 900 lintian --fail-on error --tag-display-limit 0 "$deb" "$libdeb" "$devdeb" "${pydeb[@]}" >"$work/lintian.log" 2>&1
lintian_status=$?
cat "$work/lintian.log"
[ $lintian_status -eq 0 ] || fail "lintian reports errors or failed (exit $lintian_status)"
# Nor a warning: the packages are lintian-clean.
! grep -E "^[EW]: " "$work/lintian.log" || fail "lintian warns about the packages (above)"
# Every installed program and the module's settings have their manual page,
# and man reads each without a complaint.
! grep -E "manual-page|manpage|groff-message" "$work/lintian.log" ||
  fail "lintian has remarks on the manual pages"

echo "--- brellview from the package against panelsim from the package"
capture_line "$unpacked/usr/bin/panelsim" "$work/deb-run" \
  env -i PATH=/usr/bin:/bin "$unpacked/usr/bin/brellview" "$unpacked/usr/share/doc/brell/example.bmp"
capture_line "$unpacked/usr/bin/panelsim" "$work/tree-run" \
  "$build/tool/brellview" "$build/examples/example.bmp"
[ -s "$work/tree-run/line.bin" ] || fail "the build tree's brellview sent nothing"
cmp "$work/deb-run/line.bin" "$work/tree-run/line.bin" || fail "the packaged brellview sends other bytes"
echo "packaged brellview: $(stat -c %s "$work/deb-run/line.bin") bytes, as the build tree's"

if [ -n "$python_files" ]; then
  echo "--- brell from python3-brell, Debian's python3, against the packaged panelsim"
  dpkg -x "${pydeb[0]}" "$work/unpacked-python" || fail "dpkg -x of python3-brell failed"
  capture_line "$unpacked/usr/bin/panelsim" "$work/python-run" \
    env -i PATH=/usr/bin:/bin PYTHONPATH="$work/unpacked-python/usr/lib/python3/dist-packages" \
    /usr/bin/python3 -c 'import brell; p = brell.Panel("COM5"); p.pwm = 14; p.show(bytes([0xFF]) * 38400); p.close()'
  # PWM 0x0E doubled, then each row: its address (row byte, then half in
  # bit 7 and byte column 0; 0x0E doubled) and 80 bytes 0xFF.
  /usr/bin/python3 - "$work/python-run/line.bin" <<'EOF' || fail "brell from the package sent other bytes"
import sys
esc = lambda b: b"\x0e\x0e" if b == 0x0E else bytes([b])
want = b"\x0e\x02" + esc(14) + b"".join(
    b"\x0e\x01" + esc(y % 240) + esc(y // 240 * 128) + b"\xff" * 80 for y in range(480))
got = open(sys.argv[1], "rb").read()
print("packaged brell: %d bytes" % len(got))
sys.exit(got != want)
EOF
fi

if [ -n "$win32" ] && [ -n "$win64" ]; then
  echo "--- Windows ZIP"
  timeout 600 cmake --build "$build" --target package_windows >"$work/zip.log" 2>&1 || fail "package_windows failed: $(tail "$work/zip.log")"
  zip="$build/brell-$version-windows.zip"
  [ -f "$zip" ] || fail "no $(basename "$zip")"
  top="brell-$version-windows"
  want_zip=""
  for a in win32 win64; do
    for f in LICENSE README.md bin/brell.dll bin/brellplug.dll bin/brellshow.exe bin/brellview.exe bin/plughost.exe \
             $(cd docs && ls -- *.md | sed 's|^|docs/|') $(cd panel/include && ls -- brell/*.h | sed 's|^|include/|') \
             lib/brell.def lib/libbrell.dll.a lib/libbrellpanel.a lib/libbrellplug.dll.a lib/pkgconfig/brell.pc \
             lib/cmake/brell/brell-config.cmake lib/cmake/brell/brell-config-version.cmake \
             lib/cmake/brell/brell-targets.cmake lib/cmake/brell/brell-targets-release.cmake; do
      want_zip+="$top/$a/$f"$'\n'
    done
  done
  unzip -q "$zip" -d "$work/zip" || fail "unzip failed"
  same_list "$(basename "$zip")" "$(LC_ALL=C sort <<<"${want_zip%$'\n'}")" "$(tree_files "$work/zip")"
  for f in brellview.exe brellshow.exe plughost.exe brellplug.dll brell.dll; do
    file -b "$work/zip/$top/win32/bin/$f" | grep -q '^PE32 .*Intel 80386' || fail "win32/bin/$f is not 32-bit: $(file -b "$work/zip/$top/win32/bin/$f")"
    file -b "$work/zip/$top/win64/bin/$f" | grep -q '^PE32+ .*x86-64' || fail "win64/bin/$f is not 64-bit: $(file -b "$work/zip/$top/win64/bin/$f")"
  done
  file -b "$work/zip/$top/win64/bin/brellplug.dll" | grep -q '(DLL)' || fail "brellplug.dll is no DLL"
  cmp "$work/zip/$top/win64/README.md" README.md || fail "the ZIP's README is not this tree's"
  echo "$(basename "$zip"): $(stat -c %s "$zip") bytes"
fi
echo "--- docs/installing.md's commands in their order: build, install with apt, manual pages, remove, purge"
# The sh blocks of the "## TITLE" section of a Markdown file, in order.
doc_blocks() {
  awk -v title="## $2" '$0 == title { on = 1; next } on && /^## / { on = 0 }
    on && /^```sh$/ { inside = 1; next } inside && /^```$/ { inside = 0; next } inside { print }' "$1"
}
steps=$(doc_blocks docs/installing.md "Installing with apt"; doc_blocks docs/installing.md "Removing")
grep -q 'apt-get install' <<<"$steps" && grep -q 'apt-get remove' <<<"$steps" && grep -q 'apt-get purge' <<<"$steps" ||
  fail "docs/installing.md has lost its install, remove or purge command: $steps"
# Another brell on this machine would be replaced and purged: not ours to touch.
! dpkg-query -W brell libbrell1 brell-dev python3-brell >/dev/null 2>&1 ||
  fail "brell is installed on this machine already; the lane installs and purges its own (apt-get purge brell libbrell1 brell-dev python3-brell)"
# The document builds in build/rel; here in the work folder.  Lines for
# root get sudo where the lane is not root, as the document says.
steps=${steps//.\/build\/rel/$work/doc-rel}
steps=${steps//build\/rel/$work/doc-rel}
[ "$(id -u)" -eq 0 ] || steps=$(sed '/# root/s/^/sudo /' <<<"$steps")
# apt asks before it installs the packages' dependencies; with no one to
# answer here, it is told yes (the main configuration file only: the
# machine's apt.conf.d still counts).
printf 'APT::Get::Assume-Yes "true";\n' >"$work/apt-yes.conf"
docs_installed=1
trap 'report_exit_status $? "$BASH_COMMAND"; cleanup; [ -n "${docs_installed-}" ] && apt-get purge -y -qq brell libbrell1 brell-dev python3-brell >/dev/null 2>&1' EXIT
# After each apt-get install: every file of the packages is in place.
check_installed() {
  local f
  for f in $tools_files $runtime_files $dev_files $python_files; do
    [ -e "/$f" ] || { echo "package_test: /$f is missing after the install" >&2; return 1; }
  done
}
export -f check_installed
export tools_files runtime_files dev_files python_files
steps=$(sed '/apt-get install /a check_installed' <<<"$steps")
APT_CONFIG="$work/apt-yes.conf" MANPAGER=cat PAGER=cat DEBIAN_FRONTEND=noninteractive \
  timeout 3600 bash -euo pipefail -c "$steps" </dev/null >"$work/docs-steps.log" 2>&1 ||
  fail "the documented steps failed: $(tail -20 "$work/docs-steps.log")"
grep -qi '^brellview(1)' "$work/docs-steps.log" || fail "man brellview showed no page: $(grep -m5 -i man "$work/docs-steps.log")"
grep -qi '^brell(3)' "$work/docs-steps.log" || fail "man 3 brell showed no page"
left=$(dpkg-query -W -f '${Package} ${Status}\n' brell libbrell1 brell-dev python3-brell 2>/dev/null | grep -v 'not-installed')
[ -z "$left" ] || fail "dpkg still knows after the purge: $left"
for f in $tools_files $runtime_files $dev_files $python_files; do
  [ ! -e "/$f" ] || fail "/$f is left after the purge"
done
docs_installed=""
echo "documented steps: installed, every file in place, manual pages shown, removed and purged"
echo "package_test: all checks passed"

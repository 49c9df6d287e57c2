#!/usr/bin/env bash
# The code map (docs/architecture.md) names every folder of the tree and every program
# the build makes, so a newcomer finds each one there.  Fails with the names
# the map leaves out.  A folder counts as named when "`folder/" stands in the
# map (so `tests/package/consumer/` names tests/package too), or when its
# parent is named with a placeholder child ("`fuzz/regress/<target>/`").  A
# program counts as named as "`name`" or through its family ("`test_*`" for
# test_tool); one made from a variable (fuzz_${target}) as "`fuzz_<target>`".
#   code_map_test.sh SOURCE_DIR
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/report_errors.sh"
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root" || exit 1
map=$(cat docs/architecture.md 2>/dev/null)
grep -q '^## Code map$' <<<"$map" || { echo "FAIL: docs/architecture.md has no '## Code map' section"; exit 1; }
missing=()

while IFS= read -r dir; do
  dir=${dir#./}
  parent=$(dirname "$dir")
  grep -qF "\`$dir/" <<<"$map" && continue
  [ "$parent" != . ] && grep -qF "\`$parent/<" <<<"$map" && continue
  missing+=("folder $dir/")
done < <(find . -mindepth 1 \( -name .git -o -name 'build*' \) -prune -o -type d -print | LC_ALL=C sort)

while IFS= read -r name; do
  case "$name" in
    '${'*) continue ;;  # a function's own argument: its callers' names are checked
    *'${'*) grep -qF "\`${name%%\$\{*}<" <<<"$map" && continue ;;
    *) grep -qF "\`$name\`" <<<"$map" && continue
       [[ "$name" == *_* ]] && grep -qF "\`${name%%_*}_*\`" <<<"$map" && continue ;;
  esac
  missing+=("program $name")
done < <(find . \( -name .git -o -name 'build*' \) -prune -o \( -name CMakeLists.txt -o -name '*.cmake' \) -print |
           xargs grep -hoE 'add_executable\([^ )]+' | sed 's/add_executable(//' | LC_ALL=C sort -u)

if [ ${#missing[@]} -gt 0 ]; then
  echo "FAIL: the code map (docs/architecture.md) does not name:"
  printf '  %s\n' "${missing[@]}"
  exit 1
fi
echo "code map: every folder and program named"

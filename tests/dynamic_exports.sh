#!/usr/bin/env bash
# The dynamic symbols a shared object defines, against its version script,
# the one checked-in list of what it may export: a name exported by
# mistake, or one gone missing, fails.  With headers, also every name of
# the list is declared in one of them, and every function they declare
# (but their static inline ones) is in the list.
#
#   dynamic_exports.sh NM SHARED_OBJECT VERSION_SCRIPT [HEADER...]
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/report_errors.sh"
export LC_ALL=C
nm_tool=$1 object=$2 script=$3
shift 3
[ -f "$object" ] || { echo "FAIL: no $object"; exit 1; }
# The names between "global:" and "local:", comments left out.
listed=$(sed 's@/\*.*\*/@@g' "$script" | awk '/global:/ { on = 1; next } /local:/ { on = 0 } on' |
         tr -d ' \t;' | sed '/^$/d' | sort -u)
# Version nodes (BRELL_1, say) are absolute "A" entries, not symbols.
defined=$("$nm_tool" -D --defined-only "$object" | awk 'NF >= 3 && $2 != "A" { print $3 }' | sed 's/@.*//' | sort -u)
differ() {  # what, left, right: names in left but not right
  local extra
  extra=$(comm -23 <(echo "$2") <(echo "$3"))
  [ -z "$extra" ] || { echo "FAIL: $1:"; echo "$extra" | head -20; exit 1; }
}
differ "$object exports names that $script does not list" "$defined" "$listed"
differ "$object does not export names that $script lists" "$listed" "$defined"
if [ $# -gt 0 ]; then
  declared=$(cat "$@" | grep -v 'static inline' | grep -o '\bbrell_[a-z0-9_]*[[:space:]]*(' | tr -d ' \t(' | sort -u)
  differ "$script lists names that no header declares" "$listed" "$declared"
  differ "the headers declare functions that $script does not list" "$declared" "$listed"
fi
echo "$object: exactly the $(echo "$listed" | grep -c .) names of $script"

#!/usr/bin/env bash
# The dynamic symbols a shared object defines, against a checked-in list:
# a name exported by mistake, or one gone missing, fails.
#
#   dynamic_exports.sh NM SHARED_OBJECT LIST
#
# LIST holds one name a line; # starts a comment.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/report_errors.sh"
export LC_ALL=C
nm_tool=$1 object=$2 list=$3
[ -f "$object" ] || { echo "FAIL: no $object"; exit 1; }
# Version nodes (BRELL_0, say) are the script's own names, not symbols.
defined=$("$nm_tool" -D --defined-only "$object" | awk 'NF >= 3 && $2 != "A" { print $3 }' | sed 's/@.*//' | sort -u)
wanted=$(sed 's/#.*//; /^[[:space:]]*$/d; s/[[:space:]]//g' "$list" | sort -u)
extra=$(comm -23 <(echo "$defined") <(echo "$wanted"))
missing=$(comm -13 <(echo "$defined") <(echo "$wanted"))
[ -z "$extra" ] || { echo "FAIL: $object exports names not in $list:"; echo "$extra" | head -20; exit 1; }
[ -z "$missing" ] || { echo "FAIL: $object does not export:"; echo "$missing"; exit 1; }
echo "$object: exactly the $(echo "$wanted" | grep -c .) names of $list"

#!/usr/bin/env bash
# Reads a built brellplug and checks what the display host binds to.
#
#   check_exports.sh pe32 OBJDUMP brellplug.dll DEF   export table + each export's ret
#   check_exports.sh pe64 OBJDUMP brellplug.dll DEF   export table
#   check_exports.sh elf  NM      brellplug.so  DEF   dynamic symbol table
#
# DEF is driver/brellplug.def; the slots come from brellplug.h beside it.
#
# The 32-bit DLL cannot run here, so the stdcall contract is read from the
# code: every return of an export must remove exactly its argument slots
# (4 bytes each); a plain ret for none.  Exit 77 (skipped) when the binary
# has not been built.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/report_errors.sh"
export LC_ALL=C  # sort and join agree on the order
mode=$1 tool=$2 bin=$3 def=$4

# "    LCD_Customize   @4" -> "LCD_Customize 4": names and ordinals from the
# linker's export list; then "    X(LCD_Customize, 4, 5, customize) \" in
# the driver's header beside it gives the slots (DLL_GetInfo's one slot is
# the hidden address of its by-value result).
header=$(dirname "$def")/brellplug.h
[ -f "$def" ] || { echo "FAIL: no $def"; exit 1; }
[ -f "$header" ] || { echo "FAIL: no $header"; exit 1; }
listed=$(awk '/^EXPORTS/ {t=1; next} t && $2 ~ /^@[0-9]+$/ { sub(/@/, "", $2); print $1, $2 }' "$def")
slots=$(sed -n 's/^ *X(\([A-Za-z_]*\), *[0-9]*, *\([0-9]*\),.*/\1 \2/p' "$header")
exports=$(join <(echo "$listed" | sort) <(echo "$slots" | sort) | sort -k2n)
[ "$(echo "$exports" | grep -c .)" = 13 ] ||
  { echo "FAIL: $def and $header share $(echo "$exports" | grep -c .) exports, not 13"; exit 1; }

fail=0
bad() { echo "FAIL: $*"; fail=1; }

[ -f "$bin" ] || { echo "SKIP: $bin not built"; exit 77; }
command -v "$tool" >/dev/null || { echo "FAIL: no $tool"; exit 1; }

expected_names=$(echo "$exports" | awk '{print $1}' | sort)

if [ "$mode" = elf ]; then
  # Every defined dynamic symbol, whatever its kind: exactly the thirteen,
  # each a function.
  defined=$("$tool" -D --defined-only "$bin") || { echo "FAIL: $tool -D"; exit 1; }
  names=$(echo "$defined" | awk '{print $NF}' | sed 's/@.*//' | sort)
  [ "$names" = "$expected_names" ] ||
    bad "dynamic symbols differ:"$'\n'"$(diff <(echo "$expected_names") <(echo "$names"))"
  echo "$defined" | awk '$2 != "T" {print "FAIL: not a text symbol: " $0; f=1} END {exit f}' || fail=1
  [ $fail -eq 0 ] && echo "ok: $bin exports exactly the 13 driver functions"
  exit $fail
fi

headers=$("$tool" -p "$bin") || { echo "FAIL: $tool -p"; exit 1; }
image_base=$(echo "$headers" | awk '$1 == "ImageBase" {print $2; exit}')
ordinal_base=$(echo "$headers" | awk '/^Ordinal Base/ {print $3; exit}')
# "[   0] +base[   1] 14b0 Export RVA" -> "1 14b0"
eat=$(echo "$headers" | awk '/^Export Address Table -- /{t=1; next} t && /^$/{exit}
  t { gsub(/[][]/, " "); print $3, $4 }')
# "[   0] DLL_GetInfo" -> "0 DLL_GetInfo"
name_table=$(echo "$headers" | awk '/^\[Ordinal\/Name Pointer\] Table/{t=1; next} t && /^$/{exit}
  t { gsub(/[][]/, " "); print $1, $2 }')

[ "$ordinal_base" = 1 ] || bad "ordinal base is '$ordinal_base', not 1"
[ "$(echo "$eat" | grep -c .)" = 13 ] || bad "export address table has $(echo "$eat" | grep -c .) entries, not 13"
[ "$(echo "$name_table" | grep -c .)" = 13 ] || bad "name table has $(echo "$name_table" | grep -c .) entries, not 13"

disasm=""
[ "$mode" = pe32 ] && disasm=$("$tool" -d "$bin")

while read -r name ordinal slots; do
  got=$(echo "$name_table" | awk -v n="$name" '$2 == n {print $1 + 1}')
  [ "$got" = "$ordinal" ] || { bad "$name: ordinal '${got:-missing}', want $ordinal"; continue; }
  [ "$mode" = pe32 ] || continue
  rva=$(echo "$eat" | awk -v o="$ordinal" '$1 == o {print $2}')
  va=$(printf '%x' $((0x$image_base + 0x$rva)))
  # The export's body: from its address up to the next symbol label.
  rets=$(echo "$disasm" | awk -v va="$va" '
    /^[0-9a-f]+ <.*>:$/ { if (in_body) exit; next }
    { addr = $1; sub(/:$/, "", addr) }
    addr == va { in_body = 1 }
    in_body && /\tret/ { r = $0; sub(/.*\t/, "", r); gsub(/ +/, " ", r); sub(/ $/, "", r); print r }')
  if [ "$slots" = 0 ]; then want="ret"; else want=$(printf 'ret $0x%x' $((slots * 4))); fi
  [ -n "$rets" ] || { bad "$name: no return found at $va"; continue; }
  while read -r r; do
    [ "$r" = "$want" ] || bad "$name: '$r', want '$want' ($slots slots)"
  done <<< "$rets"
done <<< "$exports"

[ $fail -eq 0 ] && echo "ok: $bin exports the 13 names at ordinals 1..13${disasm:+, each removing its own slots}"
exit $fail

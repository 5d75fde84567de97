#!/usr/bin/env bash
# Every option of the binary's help screen has an entry of its own in the
# man page, and the page's NAME line is the help screen's. Skips (77) while the
# binary prints no help screen.
# Usage: man_options_test.sh STROVA PAGE
set -euo pipefail
strova=$1 page=$2
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

help=$("$strova" --help 2>&1) || true
if [[ $help != *"GLOBAL OPTIONS:"* ]]; then
  echo "SKIP: $strova prints no help screen"
  exit 77
fi

# The man page writes a hyphen as \- .
roff() { sed 's/-/\\-/g' <<<"$1"; }

name_line=$(sed -n '2{s/^   //;p}' <<<"$help")
grep -qxF "$(roff "$name_line")" "$page" || fail "NAME line '$name_line' is not in the page"

options=$(sed -n '/^GLOBAL OPTIONS:$/,$p' <<<"$help" | sed 's/^ *//' | grep -oE -- '(^|, )-{1,2}[a-z-]+' | sed 's/^, //')
[[ -n $options ]] || fail "no options read from the help screen"
# The words of the tag lines (those after .TP or .TQ) are the entries.
entries=$(awk 'prev ~ /^\.(TP|TQ)$/ {print} {prev = $0}' "$page" | tr '",' '  ' | tr -s ' ' '\n')
for option in $options; do
  grep -qxF -- "$(roff "$option")" <<<"$entries" || fail "option $option has no entry"
done
echo "documented: $(tr '\n' ' ' <<<"$options")"

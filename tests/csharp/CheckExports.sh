#!/usr/bin/env bash
# CheckExports.sh NM LIBRARY GOLDEN
# The library's dynamic symbols must be exactly the names of GOLDEN: fails on an exported name
# outside it and on a name of it that is not exported.
set -euo pipefail
nm_tool=$1 library=$2 golden=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Blank lines are ignored.
{ grep -v '^[[:space:]]*$' "$golden" || true; } | sort > "$work/golden"
"$nm_tool" -D --defined-only "$library" | awk 'NF >= 3 { print $3 }' | sed 's/@.*//' | sort -u > "$work/exported"

status=0
report() {  # report TITLE FILE
  if [ -s "$2" ]; then
    echo "$1:"
    sed 's/^/  /' "$2"
    status=1
  fi
}
if [ "$(sort -u "$work/golden" | wc -l)" -ne "$(wc -l < "$work/golden")" ]; then
  echo "the golden list names a symbol twice"
  status=1
fi
comm -13 "$work/golden" "$work/exported" > "$work/extra"
report "exported but not in the golden list" "$work/extra"
comm -23 "$work/golden" "$work/exported" > "$work/missing"
report "in the golden list but not exported" "$work/missing"
if [ "$status" -eq 0 ]; then
  echo "exports match: $(wc -l < "$work/exported") exported, $(wc -l < "$work/golden") in the golden list"
fi
exit "$status"

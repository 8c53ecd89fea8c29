#!/usr/bin/env bash
# CheckExports.sh NM LIBRARY GOLDEN PENDING
# The library's dynamic symbols must be exactly the names of GOLDEN, less those listed in PENDING
# (exports not written yet). Fails on an exported name outside GOLDEN, on a GOLDEN name neither
# exported nor pending, on a pending name that is exported (take it off the list) and on a
# pending name outside GOLDEN.
set -euo pipefail
nm_tool=$1 library=$2 golden=$3 pending=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Blank lines are ignored; an empty pending list is fine.
{ grep -v '^[[:space:]]*$' "$golden" || true; } | sort > "$work/golden"
{ grep -v '^[[:space:]]*$' "$pending" || true; } | sort > "$work/pending"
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
comm -23 "$work/golden" "$work/pending" | comm -23 - "$work/exported" > "$work/missing"
report "in the golden list but not exported" "$work/missing"
comm -12 "$work/pending" "$work/exported" > "$work/done"
report "exported, so no longer pending (remove from the pending list)" "$work/done"
comm -13 "$work/golden" "$work/pending" > "$work/unknown"
report "pending but not in the golden list" "$work/unknown"
if [ "$status" -eq 0 ]; then
  echo "exports match: $(wc -l < "$work/exported") exported, $(wc -l < "$work/pending") pending, $(wc -l < "$work/golden") in the golden list"
fi
exit "$status"

#!/usr/bin/env bash
# CheckExportsTest.sh CHECK_SCRIPT
# Runs the export check on made-up symbol tables: each case gives the exported names, the golden
# list, whether the check passes and a line its report must contain.
set -uo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Stands in for nm: the "library" is a file of names, printed as defined text symbols.
cat > "$work/fake-nm" <<'NM'
#!/usr/bin/env bash
for library; do :; done
while read -r name; do [ -n "$name" ] && echo "0000000000001000 T $name"; done < "$library"
NM
chmod +x "$work/fake-nm"

failures=0
cases=0
run_case() {  # run_case NAME EXPORTED GOLDEN EXPECT(pass|fail) TEXT
  local name=$1 expect=$4 text=$5
  cases=$((cases + 1))
  printf '%b' "$2" > "$work/exported"
  printf '%b' "$3" > "$work/golden"
  local output result
  output=$(bash "$check" "$work/fake-nm" "$work/exported" "$work/golden" 2>&1)
  if [ $? -eq 0 ]; then result=pass; else result=fail; fi
  if [ "$result" != "$expect" ] || ! grep -qF -- "$text" <<< "$output"; then
    echo "case '$name': expected $expect with '$text', got $result:"
    echo "$output" | sed 's/^/  /'
    failures=$((failures + 1))
  fi
}

run_case "all exported" 'a\nb\nc\n' 'a\nb\nc\n' pass "3 exported, 3 in the golden list"
run_case "extra export" 'a\nb\nzz\n' 'a\nb\n' fail "  zz"
run_case "missing export" 'a\n' 'a\nb\n' fail "in the golden list but not exported"
run_case "golden names twice" 'a\n' 'a\na\n' fail "names a symbol twice"
run_case "versioned name" 'a@@V1\n' 'a\n' pass "1 exported"

echo "$((cases - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]

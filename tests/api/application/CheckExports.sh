#!/usr/bin/env bash
# CheckExports.sh <nm> <library> <public header> <version script>
# Fails when the library's dynamic symbol table defines anything but the members, type
# information and stream operators of the exported classes the public header defines, and the
# listed framework error types; when it exports anything of the header's value types (classes
# defined there without export, which applications compile themselves); or when the version
# script does not name every exported class of the header (members, type information and
# virtual tables, stream operator).
set -euo pipefail
nm=$1
library=$2
header=$3
map=$4

# Classes defined at namespace level in the header (forward declarations left out).
definitions=$(grep -E '^(class|struct) ' "$header" | grep -Ev '^(class|struct) [A-Za-z_0-9]+;$' || true)
exported=$(sed -nE 's/^(class|struct) TARQ_EXPORT ([A-Za-z_0-9]+).*/\2/p' <<<"$definitions")
values=$(grep -Ev '^(class|struct) TARQ_EXPORT ' <<<"$definitions" | sed -E 's/^(class|struct) ([A-Za-z_0-9]+).*/\2/' || true)
if [ -z "$exported" ]; then
  echo "no exported class found in $header" >&2
  exit 1
fi

names=$(<"$map")
missing=""
for class in $exported; do
  # Members, then type information and virtual tables, then the stream operator, by mangled name.
  [[ $names == *"Tarq::$class::*;"* && $names == *"_ZT[VIS]N4Tarq${#class}$class*;"* &&
    $names == *"_ZN4TarqlsERSoRKNS_${#class}${class}E;"* ]] || missing+="$class "
done
if [ -n "$missing" ]; then
  echo "public classes not named in $map: $missing" >&2
  exit 1
fi

symbols=$("$nm" -D --defined-only -C "$library" | sed -E 's/^[0-9a-fA-F]* *[A-Za-z] //')
if ! grep -q '^Tarq::Interface::' <<<"$symbols"; then
  echo "no symbol of Tarq::Interface exported by $library" >&2
  exit 1
fi

public=$(tr '\n' '|' <<<"$exported" | sed 's/|$//')
meta='(typeinfo for |typeinfo name for |vtable for )?'
allowed="^(${meta}Tarq::($public)(::|$)"
allowed+="|Tarq::operator<<\(std::ostream&, Tarq::($public) const&\)$"
allowed+="|${meta}(injectory_error|dispatch_aborted_exception|calibration_exception)(::|$))"

# The value types live wholly in the header: applications compile their own copies.
if [ -n "$values" ]; then
  valueNames=$(tr '\n' '|' <<<"$values" | sed 's/|$//')
  if found=$(grep -E "^${meta}Tarq::($valueNames)(::|$)" <<<"$symbols"); then
    echo "value type symbols exported by $library:" >&2
    echo "$found" >&2
    exit 1
  fi
fi
if stray=$(grep -Ev "$allowed" <<<"$symbols"); then
  echo "symbols outside the public interface exported by $library:" >&2
  echo "$stray" >&2
  exit 1
fi

#!/usr/bin/env bash
# CheckExports.sh <nm> <library>: fails when the library's dynamic symbol table defines anything
# outside namespace Tarq other than the listed framework error types, or anything of the value
# types Vector and Matrix.
set -euo pipefail
nm=$1
library=$2
symbols=$("$nm" -D --defined-only -C "$library" | sed -E 's/^[0-9a-fA-F]* *[A-Za-z] //')
allowed='^((typeinfo for |typeinfo name for |vtable for )?Tarq::'
allowed+='|(typeinfo for |typeinfo name for |vtable for )?(injectory_error|dispatch_aborted_exception|calibration_exception)(::|$))'
if ! grep -q '^Tarq::Interface::' <<<"$symbols"; then
  echo "no symbol of Tarq::Interface exported by $library" >&2
  exit 1
fi
# The value types live wholly in the header: applications compile their own copies.
if values=$(grep -E '^((typeinfo for |typeinfo name for |vtable for )?Tarq::(Vector|Matrix)\b)' <<<"$symbols"); then
  echo "value type symbols exported by $library:" >&2
  echo "$values" >&2
  exit 1
fi
if stray=$(grep -Ev "$allowed" <<<"$symbols"); then
  echo "symbols outside the public interface exported by $library:" >&2
  echo "$stray" >&2
  exit 1
fi

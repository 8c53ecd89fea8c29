#!/usr/bin/env bash
# CheckExports.sh <nm> <library>: fails when the library's dynamic symbol table defines anything
# outside namespace Tarq other than the listed framework error types.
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
if stray=$(grep -Ev "$allowed" <<<"$symbols"); then
  echo "symbols outside the public interface exported by $library:" >&2
  echo "$stray" >&2
  exit 1
fi

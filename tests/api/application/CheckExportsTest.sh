#!/usr/bin/env bash
# CheckExportsTest.sh <CheckExports.sh> <public header> <version script>
# Runs the export check on made-up symbol tables: it must pass the public interface and fail on
# each symbol of a class the header does not export, and on a version script missing a class.
set -euo pipefail
check=$1
header=$2
map=$3

work=$(mktemp -d /tmp/tarq-exports.XXXXXX)
trap 'rm -rf "$work"' EXIT
# Stands in for nm: prints the file given as the library.
printf '#!/bin/sh\nfor last; do :; done\ncat "$last"\n' >"$work/nm"
chmod +x "$work/nm"

public='0000000000001000 T Tarq::Interface::reference() const
0000000000001010 T Tarq::Interface::Implementation::~Implementation()
0000000000001020 V typeinfo for Tarq::Interface::Implementation
0000000000001030 V vtable for Tarq::Config
0000000000001040 V typeinfo name for Tarq::Listener
0000000000001050 T Tarq::Device::distanceToBoundary(Tarq::Vector const&) const
0000000000001060 T Tarq::operator<<(std::ostream&, Tarq::Screen const&)
0000000000001070 T injectory_error::what() const
0000000000001080 V typeinfo for calibration_exception'

failures=0
expect() {
  local want=$1 name=$2 symbols=$3 version=${4:-$map}
  printf '%s\n' "$symbols" >"$work/symbols"
  local got=pass
  bash "$check" "$work/nm" "$work/symbols" "$header" "$version" 2>"$work/err" || got=fail
  if [ "$got" != "$want" ]; then
    echo "FAILED: $name: the check gave $got, expected $want" >&2
    cat "$work/err" >&2
    failures=$((failures + 1))
  fi
}

expect pass "the public interface" "$public"
while IFS= read -r stray; do
  expect fail "$stray" "$public
0000000000002000 T $stray"
done <<'EOF'
Tarq::ConfigMessageHandler::Save()
Tarq::ConfigHandler::Load()
Tarq::LinkOperations::~LinkOperations()
Tarq::makeDevice(Tarq::DeviceImplementation const&)
Tarq::locateScreens(Tarq::ConfigHandler&)
typeinfo for Tarq::DeviceImplementation
vtable for Tarq::ScreenImplementation
typeinfo name for Tarq::SharedObject
Tarq::operator<<(std::ostream&, Tarq::DeviceImplementation const&)
Tarq::Vector::cross(Tarq::Vector const&) const
typeinfo for Tarq::Matrix
std::vector<int, std::allocator<int> >::~vector()
EOF
expect fail "no symbol of Interface" "0000000000001030 V vtable for Tarq::Config"

while IFS= read -r line; do
  grep -vF "$line" "$map" >"$work/map"
  expect fail "a version script without $line" "$public" "$work/map"
done <<'EOF'
Tarq::Device::*;
_ZT[VIS]N4Tarq6Screen*;
_ZN4TarqlsERSoRKNS_8ListenerE;
EOF

exit $((failures > 0))

#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it as an application outside the tree would:
# checks what was installed, builds the application in app/ once with find_package(Tarq) and once
# with pkg-config, and runs each against the installed service emulator until it has frames.
#   InstallRun.sh <build dir> <C++ compiler> <version> <build type> <library folder> [sanitizer flags]
set -uo pipefail
build=$(cd "$1" && pwd)
cxx=$2
version=$3
build_type=$(tr '[:upper:]' '[:lower:]' <<<"$4")
libdir=$5  # relative to the prefix: lib, or lib/<multiarch> when configured for /usr
flags=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../../.." && pwd)
major=${version%%.*}
# Sanitizer builds (ThreadSanitizer in particular) want address randomisation off.
run=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  run=(setarch "$(uname -m)" -R)
fi

dir=$(mktemp -d /tmp/tqinstXXXXXX)
prefix=$dir/prefix
emulator_pid=""
cleanup() {
  if [ -n "$emulator_pid" ]; then
    kill -TERM "$emulator_pid" 2>/dev/null
    wait "$emulator_pid" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "$*"
  exit 1
}
quiet() {  # runs a command, showing its output only when it fails
  "$@" >"$dir/log" 2>&1 || { cat "$dir/log"; fail "failed: $*"; }
}

quiet cmake --install "$build" --prefix "$prefix"

# The deliverables and their package files, nothing else.
actual=$(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
expected=$(LC_ALL=C sort <<EOF2
bin/tarq-demo
bin/tarq-service-emulator
include/Tarq.h
$libdir/cmake/Tarq/TarqConfig.cmake
$libdir/cmake/Tarq/TarqConfigVersion.cmake
$libdir/cmake/Tarq/TarqTargets-$build_type.cmake
$libdir/cmake/Tarq/TarqTargets.cmake
$libdir/libTarq.so
$libdir/libTarq.so.$major
$libdir/libTarq.so.$version
$libdir/libTarqCSharp.so
$libdir/pkgconfig/tarq.pc
EOF2
)
[ "$actual" = "$expected" ] || fail "installed files differ from the expected ones:
$(diff <(echo "$expected") <(echo "$actual"))"
[ "$(readlink "$prefix/$libdir/libTarq.so")" = "libTarq.so.$major" ] &&
  [ "$(readlink "$prefix/$libdir/libTarq.so.$major")" = "libTarq.so.$version" ] ||
  fail "libTarq.so and libTarq.so.$major do not lead to libTarq.so.$version"
readelf -d "$prefix/$libdir/libTarq.so.$version" | grep -q "(SONAME).*\[libTarq.so.$major\]" ||
  fail "the soname of libTarq is not libTarq.so.$major"

# Installed libraries look nowhere special for their dependencies; the tools look beside them.
for library in "$prefix/$libdir/libTarq.so.$version" "$prefix/$libdir/libTarqCSharp.so"; do
  if readelf -d "$library" | grep -E '\((RPATH|RUNPATH)\)'; then
    fail "$library keeps a library search path"
  fi
done
for tool in tarq-demo tarq-service-emulator; do
  readelf -d "$prefix/bin/$tool" | grep -qF "Library runpath: [\$ORIGIN/../$libdir]" ||
    fail "$tool does not look for libraries in ../$libdir: $(readelf -d "$prefix/bin/$tool" | grep PATH)"
done

# Nothing private leaks: no path of this tree in the package files, only standard headers.
if leaks=$(grep -rlF -e "$build" -e "$source_dir" "$prefix/include" "$prefix/$libdir/cmake" "$prefix/$libdir/pkgconfig"); then
  fail "installed files name the source or build tree: $leaks"
fi
if private=$(grep -E '^[[:space:]]*#[[:space:]]*include' "$prefix/include/Tarq.h" | grep -Ev '^#include <[a-z_]+>$'); then
  fail "Tarq.h includes more than standard headers: $private"
fi

cp -R "$here/app" "$dir/app"
# With the CMake package; the imported target brings the header and the library path.
quiet cmake -S "$dir/app" -B "$dir/cmake-build" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_COMPILER=$cxx" \
  "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_PREFIX_PATH=$prefix"
grep -qxF "Tarq_DIR:PATH=$prefix/$libdir/cmake/Tarq" "$dir/cmake-build/CMakeCache.txt" ||
  fail "find_package(Tarq) did not take the package in $prefix: $(grep '^Tarq_DIR' "$dir/cmake-build/CMakeCache.txt")"
quiet cmake --build "$dir/cmake-build"
# With pkg-config; nothing but its flags and the language standard.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --modversion tarq)" = "$version" ] || fail "pkg-config gives version $(pkg-config --modversion tarq)"
[ "$(pkg-config --variable=prefix tarq)" = "$prefix" ] || fail "tarq.pc names the prefix $(pkg-config --variable=prefix tarq)"
pkg_flags=$(pkg-config --cflags --libs tarq) || fail "pkg-config does not find tarq"
# shellcheck disable=SC2086 # the flags are words
quiet "$cxx" -std=c++11 -Wall -Wextra -Werror $flags "$dir/app/FrameCount.cpp" $pkg_flags -o "$dir/frame-count-pc"

mkdir "$dir/socket"
# The emulator never outlives the test, even when the test itself is killed at its time-out.
timeout 250 "${run[@]}" "$prefix/bin/tarq-service-emulator" --socket-dir "$dir/socket" --fps 120 2>"$dir/emulator.err" &
emulator_pid=$!
for _ in $(seq 1200); do
  [ -S "$dir/socket/Tarq Service" ] && break
  kill -0 "$emulator_pid" 2>/dev/null || break
  sleep 0.05
done
[ -S "$dir/socket/Tarq Service" ] || { cat "$dir/emulator.err"; fail "the emulator did not start"; }

# Each build loads the installed libTarq: the CMake one by the path the imported target gave it,
# the pkg-config one by the loader's search path.
for app in "$dir/cmake-build/frame-count" "$dir/frame-count-pc"; do
  env=(TARQ_SOCKET_DIR="$dir/socket")
  [ "$app" = "$dir/frame-count-pc" ] && env+=(LD_LIBRARY_PATH="$prefix/$libdir")
  loaded=$(env "${env[@]}" ldd "$app" | grep libTarq)
  [[ $loaded == *"=> $prefix/$libdir/libTarq.so.$major "* ]] || fail "$app does not load the installed libTarq: $loaded"
  out=$(env "${env[@]}" timeout 120 "${run[@]}" "$app" 20 2>&1)
  status=$?
  [ "$status" -eq 0 ] || fail "$app exited with $status: $out"
  echo "$(basename "$app"): $out"
done

kill -TERM "$emulator_pid"
wait "$emulator_pid"
emulator_status=$?
emulator_pid=""
[ "$emulator_status" -eq 0 ] || { cat "$dir/emulator.err"; fail "the emulator exited with $emulator_status"; }

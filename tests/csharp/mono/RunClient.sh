#!/usr/bin/env bash
# RunClient.sh EMULATOR MONO CLIENT LIBRARY_DIR [CLIENT ARGUMENTS...]
# Starts the service emulator on a private socket directory (streaming two hands, a circle gesture
# every second and camera images), runs the C# client against it with libTarqCSharp on the library
# path, then stops the emulator. The client's status is the result.
set -uo pipefail
emulator=$1 mono=$2 client=$3 library_dir=$4
shift 4
directory=$(mktemp -d /tmp/tqmXXXXXX)
emulator_pid=
cleanup() {
  if [ -n "$emulator_pid" ]; then
    kill -TERM "$emulator_pid" 2>/dev/null
    wait "$emulator_pid" 2>/dev/null
  fi
  rm -rf "$directory"
}
trap cleanup EXIT

"$emulator" --socket-dir "$directory" --fps 100 --images --circle-every 1 &
emulator_pid=$!
# Wait (bounded) for the service's socket to appear.
for _ in $(seq 1 200); do
  [ -S "$directory/Tarq Service" ] && break
  sleep 0.05
done
if [ ! -S "$directory/Tarq Service" ]; then
  echo "the service emulator did not start"
  exit 1
fi

TARQ_SOCKET_DIR=$directory LD_LIBRARY_PATH="$library_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  timeout 60 "$mono" "$client" "$@"

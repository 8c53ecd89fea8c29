#!/usr/bin/env bash
# RunClient.sh EMULATOR MONO CLIENT LIBRARY_DIR [CLIENT ARGUMENTS...]
# Starts the service emulator on a private socket directory (streaming two hands, a circle gesture
# every second and camera images), runs the C# client against it with libTarqCSharp on the library
# path, then stops the emulator. The client's status is the result; a client whose process is
# still there 5 seconds after its last line of output (its Main has returned or called exit)
# fails, as the runtime's shutdown then waits for something that does not end.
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

# Each line is passed on and stamped; the pipe ends when the client's process has gone.
TARQ_SOCKET_DIR=$directory LD_LIBRARY_PATH="$library_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  timeout 50 "$mono" "$client" "$@" | while IFS= read -r line; do
  printf '%s\n' "$line"
  date +%s%N > "$directory/last-line"
done
status=${PIPESTATUS[0]}
ended=$(date +%s%N)
if [ -f "$directory/last-line" ]; then
  lingered=$(( (ended - $(cat "$directory/last-line")) / 1000000 ))
  echo "the process ended ${lingered} ms after its last line"
  if [ "$lingered" -gt 5000 ]; then
    echo "the process did not end within 5 s of its last line"
    exit 1
  fi
fi
exit "$status"

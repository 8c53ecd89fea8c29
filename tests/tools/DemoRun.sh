#!/usr/bin/env bash
# Runs the demo flow briefly: the emulator program on a private socket directory and tarq-demo
# against it for two seconds. Passes when the demo printed frames and both programs exited 0.
#   DemoRun.sh <tarq-service-emulator> <tarq-demo>
set -uo pipefail
emulator=$1
demo=$2
# Sanitizer builds (ThreadSanitizer in particular) want address randomisation off.
run=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  run=(setarch "$(uname -m)" -R)
fi

dir=$(mktemp -d /tmp/tqdemoXXXXXX)
out="$dir/out"
"${run[@]}" "$emulator" --socket-dir "$dir" --fps 120 2>"$dir/emulator.err" &
emulator_pid=$!
cleanup() {
  kill -TERM "$emulator_pid" 2>/dev/null
  wait "$emulator_pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
for _ in $(seq 200); do
  [ -S "$dir/Tarq Service" ] && break
  sleep 0.05
done
[ -S "$dir/Tarq Service" ] || { echo "the emulator did not start"; cat "$dir/emulator.err"; exit 1; }

TARQ_SOCKET_DIR="$dir" timeout 60 "${run[@]}" "$demo" --seconds 2 >"$out" 2>&1
status=$?
[ "$status" -eq 0 ] || { echo "tarq-demo exited with $status"; cat "$out"; exit 1; }
for expected in "service connected" "device connected" "focus gained" "exit"; do
  grep -q "^$expected" "$out" || { echo "tarq-demo did not print '$expected'"; cat "$out"; exit 1; }
done
frames=$(grep -c '^frame [0-9]* .* fps .* hand(s)  | \(left\|right\) hand [0-9]* palm (' "$out")
[ "$frames" -gt 0 ] || { echo "tarq-demo printed no frame"; cat "$out"; exit 1; }

kill -TERM "$emulator_pid"
wait "$emulator_pid"
emulator_status=$?
trap 'rm -rf "$dir"' EXIT
[ "$emulator_status" -eq 0 ] || { echo "the emulator exited with $emulator_status"; exit 1; }
echo "tarq-demo printed $frames frame lines"

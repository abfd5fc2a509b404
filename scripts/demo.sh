#!/usr/bin/env bash
# The main job: installs what the build needs, builds OrvaneMCP in build/normal
# and runs it on a short scripted MCP exchange (initialize,
# notifications/initialized, tools/list, ping), showing each request and its
# answer. Exits non-zero when the build or the helper fails.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
build=build/normal
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target OrvaneMCP
helper="$build/helper/server/OrvaneMCP"

# JSON is shown indented when python3 is at hand, else as the raw line.
show() {
  local label=$1 line=$2
  printf '%s\n' "$label"
  if command -v python3 >/dev/null 2>&1; then
    printf '%s\n' "$line" | python3 -m json.tool --indent 2 2>/dev/null || printf '%s\n' "$line"
  else
    printf '%s\n' "$line"
  fi
  printf '\n'
}

errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
coproc HELPER { exec "$helper" 2>"$errors"; }
helper_pid=$HELPER_PID
to_helper=${HELPER[1]}
from_helper=${HELPER[0]}
# A helper that is gone makes the next write fail instead of killing this script.
trap '' PIPE

fail() {
  echo "demo: $1" >&2
  cat "$errors" >&2
  exit 1
}

# Sends one message; for a request (expect_answer=1) waits up to 30 s for its answer.
exchange() {
  local message=$1 expect_answer=$2 answer
  show ">>> to OrvaneMCP" "$message"
  { printf '%s\n' "$message" >&"$to_helper"; } 2>/dev/null || fail "OrvaneMCP stopped reading"
  if [ "$expect_answer" = 1 ]; then
    { IFS= read -r -t 30 answer <&"$from_helper"; } 2>/dev/null || fail "OrvaneMCP gave no answer"
    show "<<< from OrvaneMCP" "$answer"
  fi
}

exchange '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"orvane-demo","version":"1.0"}}}' 1
exchange '{"jsonrpc":"2.0","method":"notifications/initialized"}' 0
exchange '{"jsonrpc":"2.0","id":2,"method":"tools/list"}' 1
exchange '{"jsonrpc":"2.0","id":3,"method":"ping"}' 1

# End of input ends the helper; it must exit 0 without diagnostics.
exec {to_helper}>&-
status=0
wait "$helper_pid" || status=$?
if [ -s "$errors" ]; then
  echo "demo: OrvaneMCP wrote to standard error:" >&2
  cat "$errors" >&2
fi
if [ "$status" -ne 0 ]; then
  echo "demo: OrvaneMCP exited with status $status" >&2
  exit 1
fi
echo "demo: OrvaneMCP answered every request and exited with status 0"

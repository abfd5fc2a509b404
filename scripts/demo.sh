#!/usr/bin/env bash
# The main job: installs what it needs, builds the signed Orvane.app in
# build/normal, then runs a short session that a person can follow: the
# broker and the stand-in app start, the official MCP SDK client starts
# OrvaneMCP, the app is asked to pair the client and approves it, a tool call
# changes the app's status, the status is read back and its update
# notification arrives, then the app stops and the same call is answered
# with APP_NOT_RUNNING. Everything it starts is ended. Exits non-zero when a
# step fails.
set -euo pipefail
cd "$(dirname "$0")/.."

# OrvaneMCP keeps each MCP client's signing key in the Secret Service. A
# session without one (a fresh server, CI) runs the demo inside a throwaway one.
secret_service_answers() {
  command -v dbus-send >/dev/null 2>&1 || return 1
  local address=${DBUS_SESSION_BUS_ADDRESS:-}
  if [ -z "$address" ] && [ -S "${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/bus" ]; then
    address="unix:path=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/bus"
  fi
  [ -n "$address" ] || return 1
  local names
  names=$(DBUS_SESSION_BUS_ADDRESS=$address timeout 5 dbus-send --session --print-reply \
    --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.ListActivatableNames 2>/dev/null;
    DBUS_SESSION_BUS_ADDRESS=$address timeout 5 dbus-send --session --print-reply \
    --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.ListNames 2>/dev/null) || true
  grep -q '"org.freedesktop.secrets"' <<<"$names"
}

if [ -z "${ORVANE_DEMO_KEYRING:-}" ]; then
  scripts/setup.sh
  build=build/normal
  echo "demo: building Orvane.app in $build"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target orvane_app_bundle >/dev/null
  client_dir="$build/tests/e2e/node"
  echo "demo: installing the MCP SDK client (npm ci in $client_dir)"
  (cd "$client_dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  export ORVANE_APP_BUNDLE=$PWD/$build/Orvane.app
  export ORVANE_DEMO_CLIENT=$PWD/$client_dir/demo.mjs
  if secret_service_answers; then
    echo "demo: using this session's Secret Service for the MCP client's signing key"
    exec env ORVANE_DEMO_KEYRING=session "$0" "$@"
  fi
  echo "demo: no Secret Service in this session; running inside a throwaway one (scripts/with-keyring.sh)"
  exec env ORVANE_DEMO_KEYRING=throwaway scripts/with-keyring.sh "$0" "$@"
fi

node "$ORVANE_DEMO_CLIENT"

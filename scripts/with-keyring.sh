#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring
# (the Secret Service), whose keyrings live in a throwaway directory.
set -euo pipefail

if [ -z "${ORVANE_PRIVATE_BUS:-}" ]; then
  exec dbus-run-session -- env ORVANE_PRIVATE_BUS=1 "$0" "$@"
fi

keyring_home=$(mktemp -d)
trap 'rm -rf "$keyring_home"' EXIT
export XDG_DATA_HOME="$keyring_home/data"
export XDG_CONFIG_HOME="$keyring_home/config"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
# A throwaway password on stdin creates and unlocks the login keyring without a prompt.
eval "$(printf 'orvane-test' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
# Tests that need the Secret Service fail here instead of skipping without one,
# so a broken keyring set-up can't pass for a green run.
export ORVANE_REQUIRE_SECRET_SERVICE=1
"$@"

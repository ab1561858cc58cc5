#!/bin/sh
# Runs the credential-store tests of <binary>. Mode "keyring": inside a private D-Bus session
# with its own unlocked gnome-keyring; mode "none": with no session bus at all; mode "silent"
# <helper>: inside a private session whose Secret Service (the helper) never answers. HOME and the
# XDG folders point into a throw-away folder, so no keyring of the user is ever touched, and
# DISPLAY is unset (a locked keyring with a display would wait for a prompt forever).
set -u
bin=$1
mode=${2:-keyring}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/brm_keyring_XXXXXX")
trap 'rm -rf "$tmp"' EXIT INT TERM
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config"
export XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

if [ "$mode" = none ]; then
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-bus"
    timeout 60 "$bin" --gtest_filter='NoKeyring*'
    exit $?
fi

if [ "$mode" = silent ]; then
    command -v dbus-run-session >/dev/null || exit 0
    mkfifo "$tmp/ready"
    timeout 60 dbus-run-session -- sh -c '
        "$1" >"$2" &
        helper=$!
        read -r line <"$2" || exit 1
        "$0" --gtest_filter="SilentKeyring*"
        status=$?
        kill "$helper"
        exit $status' "$bin" "$3" "$tmp/ready"
    exit $?
fi

if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
    # The tests skip themselves when no Secret Service answers.
    timeout 60 "$bin" --gtest_filter='Keyring*'
    exit $?
fi
timeout 60 dbus-run-session -- sh -c '
    printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$0" --gtest_filter="Keyring*"' "$bin"

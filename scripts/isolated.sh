#!/usr/bin/env bash
# Runs a test with a display, a session bus and a loopback of its own: a fresh
# Xvfb, a private dbus-run-session and a private network namespace, so nothing
# left behind by an earlier test (a port, a bus, a stale accessibility-bus
# address on the X root window) can reach it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# The accessibility bus that a private session would start on demand has no
# desktop behind it; GTK and WebKit would wait on it and warn on stderr.
export NO_AT_BRIDGE=1
exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- "$here/in_netns.sh" "$@"

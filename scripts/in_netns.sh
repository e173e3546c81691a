#!/usr/bin/env bash
# Runs a command in a private network namespace whose loopback is up, so a test
# server on 127.0.0.1:49333 never meets another program's port.
set -euo pipefail
exec unshare --net bash -c 'ip link set lo up && exec "$@"' in_netns "$@"

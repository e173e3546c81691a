#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. The tests
# get a virtual display and a private session bus of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
scripts/build.sh
if [[ -f tests/page/package.json ]]; then
  (cd tests/page && npm install --no-audit --no-fund --loglevel=error)
fi
mkdir -p test-output
exec xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- ctest --test-dir build --output-on-failure --timeout 900

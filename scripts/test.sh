#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Each
# end-to-end test starts its own virtual display, session bus and network
# namespace (scripts/isolated.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
# Compiles again only what changed, across the four build directories the
# tests use: plain, two sanitizer builds and the fuzz targets.
if command -v ccache >/dev/null; then export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}"; fi
scripts/build.sh
if [[ -f tests/page/package.json ]]; then
  (cd tests/page && npm install --no-audit --no-fund --loglevel=error)
fi
mkdir -p test-output
exec ctest --test-dir build --output-on-failure --timeout 900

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
# ccache reuses objects built with a precompiled header only when told that
# the header's own time stamps and predefined macros may be ignored.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
scripts/build.sh
# The browser tests' npm packages (playwright-core, puppeteer-core: drivers only, they download
# no browser) and the extension's packaging tool (web-ext).
for dir in tests/page tests/extension extension; do
  if [[ -f $dir/package.json ]]; then
    (cd "$dir" && PUPPETEER_SKIP_DOWNLOAD=1 npm install --no-audit --no-fund --loglevel=error)
  fi
done
mkdir -p test-output
exec ctest --test-dir build --output-on-failure --timeout 900

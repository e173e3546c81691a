#!/usr/bin/env bash
# Builds test binaries with sanitizers in a build directory of their own.
# Usage: scripts/sanitized_build.sh DIR SANITIZERS TARGET...
#   e.g. scripts/sanitized_build.sh build-asan address,undefined velmar_tests
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1 sanitizers=$2
shift 2
# -O1 and line tables only: what the sanitizers need for their reports
# (frames with file and line), and much less for the compiler to do than the
# plain build's -O2 -g.
flags="-O1 -g1 -DNDEBUG"
if [[ ! -f $dir/build.ninja ]] || ! grep -qxF "CMAKE_CXX_FLAGS_RELWITHDEBINFO:STRING=$flags" "$dir/CMakeCache.txt"; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMAR_SANITIZE="$sanitizers" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags"
fi
ninja -C "$dir" -j"$(nproc)" "$@"

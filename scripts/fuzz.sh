#!/usr/bin/env bash
# libFuzzer targets (fuzz/), built with clang in a build directory of their own.
#   scripts/fuzz.sh build DIR            configure and build every target into DIR
#   scripts/fuzz.sh run DIR TARGET SECS  run one target for SECS seconds
# A run starts from the seed corpus in fuzz/corpus/TARGET and writes what it
# learns to a scratch folder, so the repository is never changed. A crash,
# a leak, a failed property or a hang fails the run and leaves the input in
# test-output/fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."

# clang 14 cannot compile the <ranges> of g++ 12's library, which the mount
# rules use; Debian 12's clang 16 can.
CLANG=clang++-16

case "${1:-}" in
  build)
    dir=$2
    if [[ ! -f $dir/build.ninja ]]; then
      cmake -S fuzz -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$CLANG"
    fi
    ninja -C "$dir" -j"$(nproc)"
    ;;
  run)
    dir=$2 target=$3 seconds=$4
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    mkdir -p test-output/fuzz
    options=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$PWD/test-output/fuzz/$target-"
             # Inputs are at most a few KiB and take milliseconds; five minutes
             # on one is a hang, even on a loaded machine.
             -timeout=300)
    [[ -f fuzz/$target.dict ]] && options+=(-dict="fuzz/$target.dict")
    exec "$dir/${target}_fuzzer" "${options[@]}" "$scratch" "fuzz/corpus/$target"
    ;;
  *)
    echo "usage: $0 build DIR | run DIR TARGET SECONDS" >&2
    exit 2
    ;;
esac

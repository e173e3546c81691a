#!/usr/bin/env bash
# Page benchmark, one command. How fast the page keeps up with a 200-video playlist (200 progress
# lines each): the burst is recorded once from the real program with a fake yt-dlp, then replayed
# to the page in headless Chromium and in a bare WebKitGTK window (also paced, to show what a
# program that sent at most ten tables a second would cost); then the real window itself (the
# program's WebKitGTK web view) with the fake yt-dlp; then 2,000-task tables in Chromium while a
# user types and scrolls.
#
# Usage: bench/page/run.sh [--rev GIT-REV | --page DIR] [--only chromium|replay|window]
#                          [--videos N] [--lines N] [--big N] [--pace MS] [--recording FILE]
#   --rev   measure the page as it was at a git revision (e.g. the commit before a change)
#   --page  measure the page in DIR (default: this checkout's static/)
#   --pace  the pacing of the paced WebKit replay (default 100 ms; 0 skips it)
#   --recording FILE  replay the burst kept in FILE, or record it there (to compare two pages
#           on the same frames)
# Every run is in a private network namespace with its own display and session bus
# (scripts/isolated.sh), so port 49333 never meets another program.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
page="$repo/static"
only=""
pace=100
recording=""
pass=()
tmp=$(mktemp -d /tmp/velmar-page-bench-XXXXXX)
trap 'rm -rf "$tmp"' EXIT

while (($#)); do
  case "$1" in
    --rev) git -C "$repo" archive "$2" static | tar -x -C "$tmp"; page="$tmp/static"; shift 2 ;;
    --page) page=$(cd "$2" && pwd); shift 2 ;;
    --only) only="$2"; shift 2 ;;
    --pace) pace="$2"; shift 2 ;;
    --recording) recording="$2"; shift 2 ;;
    --videos|--lines|--big) pass+=("$1" "$2"); shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

(cd "$here" && { [[ -d node_modules/playwright-core && -d node_modules/ws ]] || npm install --no-audit --no-fund --loglevel=error; })
[[ -x "$repo/build/velmar" ]] || bash "$repo/scripts/build.sh" velmar
recording=${recording:-$tmp/burst.recording}
run() { "$repo/scripts/isolated.sh" node "$here/$1" --page "$page" --bin "$repo/build/velmar" \
  --recording "$recording" "${@:2}" "${pass[@]}" 2> >(grep -v -e dbus-daemon -e SpiRegistry >&2); }

# A part that fails says so and the others still report.
part() { run "$@" || echo "failed: $1 ${*:2}" >&2; }

echo "page: $page"
if [[ -z "$only" || "$only" == chromium ]]; then part chromium.mjs --out "$tmp/chromium.json"; fi
if [[ -z "$only" || "$only" == replay ]]; then
  part webkit_replay.mjs --out "$tmp/replay.json"
  if ((pace > 0)); then part webkit_replay.mjs --pace "$pace" --out "$tmp/replay-paced.json"; fi
fi
if [[ -z "$only" || "$only" == window ]]; then part webkit.mjs --out "$tmp/window.json"; fi
shopt -s nullglob
results=("$tmp"/*.json)
((${#results[@]})) && node "$here/summary.mjs" "${results[@]}"

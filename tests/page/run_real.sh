#!/usr/bin/env bash
# Runs the browser tests against the real program: a scratch working directory
# whose ./static is this repository's page, and fake yt-dlp, xdg-open and
# losslesscut on PATH (the fakes record their arguments in calls.log).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
bin=${VELMAR_BIN:-$repo/build/velmar}
work=$(mktemp -d /tmp/velmar-page-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/fakebin"
ln -s "$repo/static" "$work/static"

cat > "$work/fakebin/yt-dlp" <<'FAKE'
#!/bin/sh
for last; do :; done
echo "{\"_type\":\"video\",\"original_url\":\"$last\",\"title\":\"clip one\",\"thumbnail\":null}"
for n in 10 40 70 100; do
  echo "{\"status\":\"downloading\",\"downloaded_bytes\":$n,\"total_bytes\":100}"
  sleep 0.3
done
echo '{"status":"postprocessing"}'
mkdir -p out && cp "$(dirname "$0")/../clip.mp4" "out/clip one.mp4" 2>/dev/null || : > "out/clip one.mp4"
printf '{"status":"done","path":"%s/out/clip one.mp4"}\n' "$PWD"
FAKE
for prog in xdg-open losslesscut; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls.log"\n' "$prog" "$work" > "$work/fakebin/$prog"
done
chmod +x "$work/fakebin/"*

cd "$here"
export VELMAR_START_CWD="$work"
export VELMAR_START_CMD="PATH=$work/fakebin:\$PATH exec $bin"
export VELMAR_EXPECT_RESULT="clip one.mp4"
export VELMAR_EXPECT_PREVIEW_SRC="/preview/clip%20one.mp4"
node --test page.test.mjs
echo "programs started by the page:"; cat "$work/calls.log"
grep -qx "xdg-open ./out" "$work/calls.log"
grep -qx "losslesscut out/clip one.mp4" "$work/calls.log"

#!/usr/bin/env bash
# Instructions per yt-dlp line on the job -> registry -> snapshot -> fan-out path, counted by
# callgrind (independent of the machine's load): the program runs under callgrind with the fake
# yt-dlp and K fast WebSocket readers (.build/loadclient); only the burst is counted, from the POST
# until the last reader holds the final table. With --cpu it runs natively instead and reports
# each thread's CPU time (user + system, from /proc) over the same burst.
#
# Usage: bench/fanout_profile.sh [--bin build/velmar] [--k 1] [--m 200] [--n 200] [--keep DIR] [--cpu]
#   --keep DIR  keep the callgrind files there (per thread), for callgrind_annotate
# Needs valgrind; runs in a private network namespace with its own display (scripts/isolated.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
bin="$repo/build/velmar"
k=1 m=200 n=200 keep="" cpu=""
while (($#)); do
  case "$1" in
    --bin) bin=$(readlink -f "$2"); shift 2 ;;
    --k) k="$2"; shift 2 ;;
    --m) m="$2"; shift 2 ;;
    --n) n="$2"; shift 2 ;;
    --keep) keep=$(mkdir -p "$2" && cd "$2" && pwd); shift 2 ;;
    --cpu) cpu=1; shift ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
if [[ -z "${VELMAR_PROFILE_ISOLATED:-}" ]]; then
  VELMAR_PROFILE_ISOLATED=1 exec "$repo/scripts/isolated.sh" "$0" --bin "$bin" --k "$k" --m "$m" --n "$n" \
    ${keep:+--keep "$keep"} ${cpu:+--cpu}
fi

mkdir -p "$here/.build"
[[ -x "$here/.build/fake-ytdlp" ]] || cc -O2 -Wall -o "$here/.build/fake-ytdlp" "$here/fake-ytdlp.c"
[[ -x "$here/.build/loadclient" ]] || g++ -O2 -std=c++17 -Wall -o "$here/.build/loadclient" "$here/fanout/loadclient.cpp"

wd=$(mktemp -d /tmp/velmar-bench-profile-XXXXXX)
out=${keep:-$wd/callgrind}
mkdir -p "$wd/static" "$wd/bin" "$out"
echo '<!doctype html><title>bench</title><p>velmar profile</p>' > "$wd/static/index.html"
ln -s "$here/.build/fake-ytdlp" "$wd/bin/yt-dlp"
cleanup() { [[ -n "${pid:-}" ]] && kill -9 "$pid" 2>/dev/null; [[ -z "$keep" ]] && rm -rf "$wd"; return 0; }
trap cleanup EXIT

# CPU seconds of every thread of the program (and of its children), one "tid seconds" per line.
thread_cpu() {
  python3 - "$1" <<'EOF'
import os, sys
pid = sys.argv[1]
hz = os.sysconf("SC_CLK_TCK")
for tid in sorted(os.listdir(f"/proc/{pid}/task"), key=int):
    try:
        f = open(f"/proc/{pid}/task/{tid}/stat").read().rsplit(")", 1)[1].split()
    except OSError:
        continue
    print(tid, (int(f[11]) + int(f[12])) / hz)
f = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
print("program", (int(f[11]) + int(f[12])) / hz)
print("children", (int(f[13]) + int(f[14])) / hz)
EOF
}

cd "$wd"
if [[ -n "$cpu" ]]; then
  runner=()
else
  runner=(valgrind --tool=callgrind --instr-atstart=no --separate-threads=yes
          --callgrind-out-file="$out/callgrind.out.%p")
fi
PATH="$wd/bin:$PATH" BENCH_VIDEOS="$m" BENCH_LINES="$n" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
  "${runner[@]}" "$bin" > "$wd/server.log" 2> "$wd/valgrind.log" &
pid=$!
# The window's start is not counted: only once its page is up does the burst begin.
for _ in $(seq 1200); do
  grep -q "Web view started" "$wd/server.log" 2>/dev/null && break
  sleep 0.1
done
sleep 3
if [[ -n "$cpu" ]]; then thread_cpu "$pid" > "$wd/cpu-before"; else callgrind_control -i on "$pid" > /dev/null; fi
"$here/.build/loadclient" --port 49333 --k "$k" --m "$m" --n "$n" --timeout 1200 --settle-ms 500 \
  --url "https://bench.invalid/playlist?list=PLprofile" > "$wd/client.json"
for _ in $(seq 600); do
  grep -q "Successfully converted" "$wd/server.log" && break
  sleep 0.1
done
lines=$((m * (n + 3)))
if [[ -n "$cpu" ]]; then
  sleep 0.5  # the fake is reaped, so its CPU shows under children
  thread_cpu "$pid" > "$wd/cpu-after"
  kill -9 "$pid"; wait "$pid" 2>/dev/null || true; pid=""
  python3 - "$wd/cpu-before" "$wd/cpu-after" "$lines" <<'EOF'
import sys
read = lambda p: dict(l.split() for l in open(p))
before, after, lines = read(sys.argv[1]), read(sys.argv[2]), int(sys.argv[3])
delta = lambda k: float(after.get(k, 0)) - float(before.get(k, 0))
per_line = lambda d: f"{d:7.3f} s  {d / lines * 1e6:6.2f} us/line"
print(f"lines of output: {lines}; CPU over the burst, by thread in order of creation (callgrind's numbers:")
print("#1 the window, #2 the backend (registry, broker), #3 accept, #4 job board, #5 and #6 server workers):")
listed = 0.0
tids = [t for t in after if t not in ("program", "children")]
for number, tid in enumerate(tids, 1):
    listed += delta(tid)
    if delta(tid) >= 0.005: print(f"  #{number:<2} {tid:>7}: {per_line(delta(tid))}")
print(f"  ended      : {per_line(delta('program') - listed)}  (threads gone by the end: the job's)")
print(f"  program    : {per_line(delta('program'))}")
print(f"  fake       : {per_line(delta('children'))}  (yt-dlp, not the program)")
EOF
  exit 0
fi
callgrind_control -i off "$pid" > /dev/null
callgrind_control -d "$pid" > /dev/null
sleep 1
kill -9 "$pid"; wait "$pid" 2>/dev/null || true; pid=""

python3 - "$out" "$lines" "$wd/client.json" <<'EOF'
import glob, json, os, re, sys
out, lines, client = sys.argv[1], int(sys.argv[2]), sys.argv[3]
per_thread = {}
for f in glob.glob(os.path.join(out, "callgrind.out.*")):
    thread, total = None, 0
    with open(f) as fh:
        for line in fh:
            if line.startswith("thread:"): thread = int(line.split()[1])
            m = re.match(r"(summary|totals): (\d+)", line)
            if m: total = max(total, int(m.group(2)))
    if thread is not None and total:
        per_thread[thread] = per_thread.get(thread, 0) + total
c = json.load(open(client))
print(f"lines of output: {lines}; frames per client: {c.get('frames_per_client', {}).get('p50')}")
for t, ir in sorted(per_thread.items()):
    print(f"  thread {t:2}: {ir:>14,} Ir  {ir / lines:>10,.0f} Ir/line")
total = sum(per_thread.values())
print(f"  all     : {total:>14,} Ir  {total / lines:>10,.0f} Ir/line")
EOF

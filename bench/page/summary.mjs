// Prints the runners' results against the goals: the final table shown within 1 s of the last
// frame, and under 3 s of page CPU for the whole burst.
import fs from 'node:fs';

const results = Object.assign({}, ...process.argv.slice(2).map((f) => JSON.parse(fs.readFileSync(f, 'utf8'))));
const s = (x) => (x === null || x === undefined ? 'n/a' : `${x.toFixed(2)} s`);
const ms = (x) => (x === null || x === undefined ? 'n/a' : s(x / 1000));
const goal = (ok) => (ok ? 'meets goal' : 'MISSES goal');
const rows = [];
if (results.burst) {
  const b = results.burst;
  rows.push(
    [`Chromium, replay of ${b.framesRecorded} frames recorded over ${(b.recordingMs / 1000).toFixed(1)} s; page received ${b.framesReceived} frames, ${b.megabytesReceived.toFixed(1)} MB`, ''],
    ['  last frame sent -> final table shown', `${ms(b.lastFrameToShownMs)}  ${goal(b.lastFrameToShownMs < 1000)}`],
    ['  renderer CPU until shown (/proc)', `${s(b.rendererCpuToShown)}  ${goal(b.rendererCpuToShown < 3)}`],
    ['  main-thread task time until shown (CDP)', s(b.mainThreadTaskToShown)],
    ['  renderer CPU in the 5 s after (/proc)', s(b.rendererCpuNext5s)],
    ['  preview requests', String(b.previewRequests)],
  );
}
for (const key of ['webkitReplay', 'webkitReplayPaced']) {
  const r = results[key];
  if (!r) continue;
  const how = r.paceMs ? `paced to one table per ${r.paceMs} ms` : 'unpaced';
  rows.push(
    [`WebKitGTK, same replay, ${how}; page received ${r.framesReceived} frames, ${r.megabytesReceived.toFixed(1)} MB`, ''],
    ['  last frame sent -> final table shown', `${ms(r.lastFrameToShownMs)}  ${goal(r.lastFrameToShownMs < 1000)}`],
    ['  web process CPU until shown', `${s(r.webProcessCpuToShown)}  ${goal(r.webProcessCpuToShown < 3)}`],
    ['  web process CPU in the 5 s after', s(r.webProcessCpuNext5s)],
    ['  preview requests', String(r.previewRequests)],
  );
}
if (results.webkit) {
  const w = results.webkit;
  rows.push(
    [`WebKitGTK window (the program, fake yt-dlp); page received ${w.framesReceived} frames, ${w.megabytesReceived.toFixed(1)} MB`, ''],
    ['  fake yt-dlp run', ms(w.fakeRunMs)],
    ['  last frame sent -> final table shown', `${ms(w.lastFrameToShownMs)}  ${goal(w.lastFrameToShownMs !== null && w.lastFrameToShownMs < 1000)}`],
    ['  fake yt-dlp end -> final table shown', ms(w.fakeEndToShownMs)],
    ['  web process CPU until shown', `${s(w.webProcessCpuToShown)}  ${goal(w.webProcessCpuToShown < 3)}`],
    ['  web process CPU in the 5 s after', s(w.webProcessCpuNext5s)],
    ['  fake yt-dlp end -> web process idle', `${ms(w.fakeEndToIdleMs)}  ${goal(w.fakeEndToIdleMs !== null && w.fakeEndToIdleMs <= 1000)}`],
    ['  web process CPU over the burst, until idle', `${s(w.webProcessCpuToIdle)}  ${goal(w.webProcessCpuToIdle !== null && w.webProcessCpuToIdle <= 3)}`],
    ['  web process CPU per 0.5 s after the end', (w.webProcessCpuTraceAfterEnd || []).join(' ')],
    ['  network process CPU', s(w.networkProcessCpu)],
    ['  program CPU', s(w.programCpu)],
  );
}
if (results.big) {
  const g = results.big;
  rows.push(
    [`Chromium, ${g.tasks} tasks, tables at 60/s while typing and scrolling`, ''],
    ['  typed text intact', String(g.typedIntact)],
    ['  key and input events over 16 ms / worst', `${g.slowKeyEvents} (for ${g.keystrokes} keystrokes, ~5 events each) / ${g.worstKeyEventMs} ms`],
    ['  long tasks / longest', `${g.longTasks} / ${g.longestTaskMs.toFixed(0)} ms`],
    ['  frame gap p95 / max while scrolling', `${g.frameGapP95Ms.toFixed(0)} ms / ${g.frameGapMaxMs.toFixed(0)} ms`],
    ['  renderer CPU per second', s(g.rendererCpuPerSecond)],
  );
}
const width = Math.max(...rows.map(([k]) => k.length));
for (const [k, v] of rows) console.log(`${k.padEnd(width)}  ${v}`);

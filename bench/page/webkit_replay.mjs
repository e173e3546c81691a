// The page in a bare WebKitGTK window (same engine and version as the program's window) against
// the stand-in, which replays the burst recorded from the real program. Unlike the real-window
// run, the frames can be paced (--pace MS) to show what the page costs when the program sends
// at most one table per MS.
// Usage: node webkit_replay.mjs --page DIR --bin build/velmar [--pace 0] [--recording FILE]
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import fs from 'node:fs';
import { createStandIn } from './standin.mjs';
import { cpuSeconds, descendants } from './procfs.mjs';
import { args } from './common.mjs';
import { loadOrRecordBurst } from './program.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const opt = args({
  page: path.resolve(HERE, '../../static'), bin: path.resolve(HERE, '../../build/velmar'), videos: 200, lines: 200,
  origin: 'http://127.0.0.1:49333', out: '/dev/stdout', recording: '', pace: 0,
});
const recording = await loadOrRecordBurst(opt);

// The page with the probe in front of its own script, as in the real-window run.
const staticDir = fs.mkdtempSync('/tmp/velmar-bench-page-');
fs.cpSync(path.resolve(opt.page), staticDir, { recursive: true });
fs.copyFileSync(path.join(HERE, 'probe.js'), path.join(staticDir, 'bench_probe.js'));
const index = path.join(staticDir, 'index.html');
const config = { expect: opt.videos, report: '/__bench/report' };
fs.writeFileSync(index, fs.readFileSync(index, 'utf8').replace('</title>',
  `</title>\n  <script>window.__velmarBench = ${JSON.stringify(config)};</script>\n  <script src="bench_probe.js"></script>`));

const origin = new URL(opt.origin);
const standIn = createStandIn({ staticDir, paceMs: opt.pace });
await standIn.listen(Number(origin.port), origin.hostname);
const view = spawn('/usr/bin/python3', [path.join(HERE, 'webkit_view.py'), `${origin.origin}/static/index.html`], {
  detached: true, stdio: 'ignore', env: { ...process.env, NO_AT_BRIDGE: '1' },
});
const stop = () => {
  try {
    process.kill(-view.pid, 'SIGKILL');
  } catch {
    /* gone */
  }
};
process.on('exit', stop);
try {
  const connected = await standIn.report('connected', 180000);
  const web = descendants(view.pid).find((p) => p.comm.startsWith('WebKitWebProces'));
  if (!web) throw new Error('no WebKit web process');
  const cpu0 = cpuSeconds(web.pid);
  const { lastSentAt } = await standIn.replay(recording.frames);
  const settled = await standIn.report('settled');
  const cpuShown = cpuSeconds(web.pid);
  await new Promise((r) => setTimeout(r, 5000));
  fs.writeFileSync(opt.out, JSON.stringify({
    [opt.pace ? 'webkitReplayPaced' : 'webkitReplay']: {
      paceMs: opt.pace,
      framesRecorded: recording.frames.length,
      recordingMs: recording.frames[recording.frames.length - 1].t,
      framesReceived: settled.frames - connected.frames,
      megabytesReceived: (settled.chars - connected.chars) / 1e6,
      lastFrameToShownMs: settled.at - lastSentAt,
      webProcessCpuToShown: cpuShown - cpu0,
      webProcessCpuNext5s: cpuSeconds(web.pid) - cpuShown,
      previewRequests: standIn.previewRequests,
    },
  }, null, 2) + '\n');
} finally {
  stop();
  await standIn.close();
  fs.rmSync(staticDir, { recursive: true, force: true });
}

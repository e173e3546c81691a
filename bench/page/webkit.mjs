// The real window: the program (build/velmar) shows the page in WebKitGTK under the display it
// is given, a fake yt-dlp prints the 200 x 200 burst as fast as it can, and we read the web
// process's CPU from /proc and hear from a probe in the page when it shows the final table.
// Usage: node webkit.mjs --page DIR --bin build/velmar [--videos 200] [--lines 200]
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';
import { PLAYLIST_URL, fakeYtDlpOutput, videoFile } from './frames.mjs';
import { cpuSeconds, descendants } from './procfs.mjs';
import { thumbnailPng } from './thumbs.mjs';
import { args } from './common.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const REPO = path.resolve(HERE, '../..');
const opt = args({ page: path.join(REPO, 'static'), bin: path.join(REPO, 'build/velmar'), videos: 200, lines: 200, reportPort: 49400, out: '/dev/stdout' });
const ORIGIN = 'http://127.0.0.1:49333';

// ------------------------------------------------------------------ scratch working directory
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velmar-bench-'));
const staticDir = path.join(work, 'static');
fs.cpSync(path.resolve(opt.page), staticDir, { recursive: true });
fs.copyFileSync(path.join(HERE, 'probe.js'), path.join(staticDir, 'bench_probe.js'));
const config = { expect: opt.videos, report: `http://127.0.0.1:${opt.reportPort}/report` };
const indexFile = path.join(staticDir, 'index.html');
fs.writeFileSync(indexFile, fs.readFileSync(indexFile, 'utf8').replace('</title>',
  `</title>\n  <script>window.__velmarBench = ${JSON.stringify(config)};</script>\n  <script src="bench_probe.js"></script>`));
fs.mkdirSync(path.join(staticDir, 'thumbs'));
for (let i = 1; i <= opt.videos; i += 1) {
  fs.writeFileSync(path.join(staticDir, 'thumbs', `${i}.png`), thumbnailPng(i));
}
// Real little videos, so a page that fetches metadata for every result pays what it would.
const outDir = path.join(work, 'out');
fs.mkdirSync(outDir);
const sample = path.join(work, 'sample.mp4');
try {
  execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=10:duration=1', '-pix_fmt', 'yuv420p', sample]);
} catch {
  fs.writeFileSync(sample, '');
}
for (let i = 1; i <= opt.videos; i += 1) fs.copyFileSync(sample, path.join(outDir, videoFile(i)));
const thumbnail = (i) => `${ORIGIN}/static/thumbs/${i}.png`;
fs.writeFileSync(path.join(work, 'burst.jsonl'), fakeYtDlpOutput({ videos: opt.videos, lines: opt.lines, thumbnail, outDir }));
fs.mkdirSync(path.join(work, 'fakebin'));
fs.writeFileSync(path.join(work, 'fakebin', 'yt-dlp'),
  `#!/bin/sh\ncat "${work}/burst.jsonl"\ndate +%s%3N > "${work}/fake-ended"\n`, { mode: 0o755 });

// ------------------------------------------------------------------ the probe's reports
const reports = [];
const reportServer = http.createServer((req, res) => {
  let body = '';
  req.on('data', (c) => (body += c));
  req.on('end', () => {
    try {
      reports.push(JSON.parse(body));
    } catch {
      /* not from the probe */
    }
    res.writeHead(204, { 'Access-Control-Allow-Origin': '*' }).end();
  });
});
await new Promise((r) => reportServer.listen(opt.reportPort, '127.0.0.1', r));
async function report(what, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const found = reports.find((r) => r.what === what);
    if (found) return found;
    if (Date.now() > deadline) throw new Error(`no "${what}" report from the page within ${timeoutMs} ms`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// ------------------------------------------------------------------ the program
const app = spawn(path.resolve(opt.bin), [], {
  cwd: work,
  detached: true,
  stdio: ['ignore', 'pipe', 'pipe'],
  env: { ...process.env, PATH: `${path.join(work, 'fakebin')}:${process.env.PATH}`, NO_AT_BRIDGE: '1' },
});
let console_ = '';
app.stdout.on('data', (c) => (console_ += c));
app.stderr.on('data', (c) => (console_ += c));
const stopApp = () => {
  try {
    process.kill(-app.pid, 'SIGKILL');
  } catch {
    /* gone already */
  }
};
process.on('exit', stopApp);

try {
  const connected = await report('connected', 60000);
  const procs = descendants(app.pid);
  const web = procs.find((p) => p.comm.startsWith('WebKitWebProces'));
  const net = procs.find((p) => p.comm.startsWith('WebKitNetworkPr'));
  if (!web) throw new Error(`no WebKit web process under the program:\n${procs.map((p) => p.comm).join('\n')}`);

  // A fast reader of our own tells when the program sent its final table.
  let finalSeenAt = 0;
  const watcher = new WebSocket(`${ORIGIN.replace('http', 'ws')}/ws`);
  await new Promise((resolve, reject) => {
    watcher.once('open', resolve);
    watcher.once('error', reject);
  });
  watcher.on('message', (data) => {
    const text = data.toString();
    if (!finalSeenAt && !/"status":"(NEW|EXTRACTING|DOWNLOADING|POST_PROCESSING)"/.test(text) &&
        text.split('"status":"COMPLETE"').length - 1 === opt.videos) finalSeenAt = Date.now();
  });

  const web0 = cpuSeconds(web.pid);
  const net0 = net ? cpuSeconds(net.pid) : 0;
  const app0 = cpuSeconds(app.pid);
  const start = Date.now();
  const res = await fetch(`${ORIGIN}/download`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ video_url: PLAYLIST_URL, preset: null }),
  });
  if (!res.ok) throw new Error(`download refused: ${res.status}`);
  const settled = await report('settled', 300000);
  const webShown = cpuSeconds(web.pid);
  // What the page still does once the list is final: fetching, decoding, animating.
  await new Promise((r) => setTimeout(r, 5000));
  const webAfter = cpuSeconds(web.pid);
  watcher.close();
  const fakeEnded = Number(fs.readFileSync(path.join(work, 'fake-ended'), 'utf8'));
  fs.writeFileSync(opt.out, JSON.stringify({
    webkit: {
      framesReceived: settled.frames - connected.frames,
      megabytesReceived: (settled.chars - connected.chars) / 1e6,
      fakeRunMs: fakeEnded - start,
      fakeEndToShownMs: settled.at - fakeEnded,
      lastFrameToShownMs: finalSeenAt ? settled.at - finalSeenAt : null,
      webProcessCpuToShown: webShown - web0,
      webProcessCpuNext5s: webAfter - webShown,
      networkProcessCpu: net ? cpuSeconds(net.pid) - net0 : null,
      programCpu: cpuSeconds(app.pid) - app0,
    },
  }, null, 2) + '\n');
} catch (e) {
  console.error(`${e.message}\nprogram output:\n${console_.slice(-3000)}`);
  process.exitCode = 1;
} finally {
  stopApp();
  reportServer.close();
  fs.rmSync(work, { recursive: true, force: true });
}

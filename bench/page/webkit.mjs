// The real window: the program (build/velmar) shows the page in WebKitGTK under the display it
// is given, a fake yt-dlp prints the 200 x 200 burst as fast as it can, and we read the web
// process's CPU from /proc and hear from a probe in the page when it shows the final table.
// Usage: node webkit.mjs --page DIR --bin build/velmar [--videos 200] [--lines 200]
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';
import { PLAYLIST_URL } from './frames.mjs';
import { cpuSeconds, descendants } from './procfs.mjs';
import { ORIGIN, isFinalTable, prepareWorkdir, startDownload, startProgram } from './program.mjs';
import { args } from './common.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const REPO = path.resolve(HERE, '../..');
const opt = args({ page: path.join(REPO, 'static'), bin: path.join(REPO, 'build/velmar'), videos: 200, lines: 200, reportPort: 49400, out: '/dev/stdout' });

// ------------------------------------------------------------------ scratch working directory
const config = { expect: opt.videos, report: `http://127.0.0.1:${opt.reportPort}/report` };
const dir = prepareWorkdir({
  videos: opt.videos,
  lines: opt.lines,
  page: opt.page,
  inject: `  <script>window.__velmarBench = ${JSON.stringify(config)};</script>\n  <script src="bench_probe.js"></script>`,
  extraFiles: { 'bench_probe.js': fs.readFileSync(path.join(HERE, 'probe.js')) },
});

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
const app = await startProgram(opt.bin, dir.work);

try {
  const connected = await report('connected', 180000);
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
    if (!finalSeenAt && isFinalTable(text, opt.videos)) finalSeenAt = Date.now();
  });

  const web0 = cpuSeconds(web.pid);
  const net0 = net ? cpuSeconds(net.pid) : 0;
  const app0 = cpuSeconds(app.pid);
  // The web process's CPU every half second, to tell when the window is idle again after the
  // job's end: under 30 ms of CPU in each half second for a whole second.
  const samples = [{ at: Date.now(), cpu: web0 }];
  const sampler = setInterval(() => samples.push({ at: Date.now(), cpu: cpuSeconds(web.pid) }), 500);
  const idleAfter = (from) => {
    let quiet = 0;
    for (let i = 1; i < samples.length; i += 1) {
      if (samples[i].at <= from) continue;
      quiet = samples[i].cpu - samples[i - 1].cpu < 0.03 ? quiet + 1 : 0;
      if (quiet === 2) return samples[i - 2];
    }
    return null;
  };
  const start = Date.now();
  await startDownload(PLAYLIST_URL);
  const settled = await report('settled', 300000);
  const webShown = cpuSeconds(web.pid);
  // What the page still does once the list is final: fetching, decoding, animating.
  await new Promise((r) => setTimeout(r, 5000));
  const webAfter = cpuSeconds(web.pid);
  watcher.close();
  const fakeEnded = dir.fakeEndedAt();
  const idleDeadline = Date.now() + 60000;
  while (!idleAfter(fakeEnded) && Date.now() < idleDeadline) await new Promise((r) => setTimeout(r, 100));
  clearInterval(sampler);
  const idle = idleAfter(fakeEnded);
  fs.writeFileSync(opt.out, JSON.stringify({
    webkit: {
      framesReceived: settled.frames - connected.frames,
      megabytesReceived: (settled.chars - connected.chars) / 1e6,
      fakeRunMs: fakeEnded - start,
      fakeEndToShownMs: settled.at - fakeEnded,
      lastFrameToShownMs: finalSeenAt ? settled.at - finalSeenAt : null,
      webProcessCpuToShown: webShown - web0,
      webProcessCpuNext5s: webAfter - webShown,
      // From the fake's exit (the job's end) until the web process is idle, and its CPU over the
      // whole burst until then; the trace is its CPU per half second from the job's end.
      fakeEndToIdleMs: idle ? idle.at - fakeEnded : null,
      webProcessCpuToIdle: idle ? idle.cpu - web0 : null,
      webProcessCpuTraceAfterEnd: samples.filter((x, i) => i > 0 && x.at > fakeEnded).slice(0, 40)
        .map((x) => Number((x.cpu - samples[samples.indexOf(x) - 1].cpu).toFixed(2))),
      networkProcessCpu: net ? cpuSeconds(net.pid) - net0 : null,
      programCpu: cpuSeconds(app.pid) - app0,
    },
  }, null, 2) + '\n');
} catch (e) {
  console.error(`${e.message}\nprogram output:\n${app.output().slice(-3000)}`);
  process.exitCode = 1;
} finally {
  app.stop();
  reportServer.close();
  dir.remove();
}

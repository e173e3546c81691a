// The page in headless Chromium against the stand-in server: the 200 x 200 playlist burst as the
// program sends it (recorded first from the real program with the fake yt-dlp, then replayed
// with its timing), then a steady stream of 2,000-task tables while a user types and scrolls.
// Usage: node chromium.mjs --page DIR --bin build/velmar [--videos 200] [--lines 200] [--big 2000]
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { createStandIn } from './standin.mjs';
import { descendants, totalCpu } from './procfs.mjs';
import { args } from './common.mjs';
import { loadOrRecordBurst } from './program.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const opt = args({ page: path.resolve(HERE, '../../static'), bin: path.resolve(HERE, '../../build/velmar'), videos: 200, lines: 200, big: 2000, origin: 'http://127.0.0.1:49333', out: '/dev/stdout', recording: '', pace: 0 });
const staticDir = path.resolve(opt.page);
const origin = new URL(opt.origin);

// --recording FILE keeps the recorded burst, so several pages can be compared on the same frames.
const recording = await loadOrRecordBurst(opt);
const standIn = createStandIn({ staticDir, paceMs: opt.pace });
await standIn.listen(Number(origin.port), origin.hostname);
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
// Forked renderers rewrite their command line into one string, so match on the joined text.
const renderers = () => descendants(process.pid).filter((p) => p.cmdline.join(' ').includes('--type=renderer')).map((p) => p.pid);

async function openPage(expect) {
  const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
  await context.addInitScript({ content: `window.__velmarBench = ${JSON.stringify({ expect, report: '/__bench/report' })};` });
  await context.addInitScript({ path: path.join(HERE, 'probe.js') });
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const taskSeconds = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
  return { context, page, taskSeconds };
}

function printTrace(trace) {
  const spans = trace.traceEvents.filter((e) => e.ph === 'X' && e.dur);
  const perThread = new Map();
  for (const e of spans) if (e.name === 'FunctionCall' || e.name === 'Layout') perThread.set(e.tid, (perThread.get(e.tid) || 0) + 1);
  const mainTid = [...perThread].sort((a, b) => b[1] - a[1])[0]?.[0];
  const totals = new Map();
  const counts = new Map();
  for (const e of spans) {
    if (e.tid !== mainTid) continue;
    totals.set(e.name, (totals.get(e.name) || 0) + e.dur / 1000);
    counts.set(e.name, (counts.get(e.name) || 0) + 1);
  }
  if (process.env.BENCH_TRACE === 'forced') {
    const main = spans.filter((e) => e.tid === mainTid).sort((a, b) => a.ts - b.ts || b.dur - a.dur);
    const parents = new Map();
    const stack = [];
    for (const e of main) {
      while (stack.length && stack[stack.length - 1].ts + stack[stack.length - 1].dur <= e.ts) stack.pop();
      if (e.name === 'Blink.ForcedStyleAndLayout.UpdateTime') {
        const chain = stack.slice(-4).map((x) => x.name + (x.args?.data?.type ? `(${x.args.data.type})` : '') + (x.args?.data?.functionName ? `(${x.args.data.functionName})` : '')).join(' > ');
        parents.set(chain, (parents.get(chain) || 0) + 1);
      }
      stack.push(e);
    }
    console.error([...parents].sort((a, b) => b[1] - a[1]).slice(0, 12).map(([k, n]) => `${n}x ${k}`).join('\n'));
  }
  console.error([...totals].sort((a, b) => b[1] - a[1]).slice(0, 30)
    .map(([name, ms]) => `${ms.toFixed(0).padStart(7)} ms ${String(counts.get(name)).padStart(6)}x  ${name}`).join('\n'));
}

const results = {};

// ------------------------------------------------------------------ the playlist burst
{
  const { context, page, taskSeconds } = await openPage(opt.videos);
  await page.goto(`${origin.origin}/static/index.html`);
  const connected = await standIn.report('connected');
  const pids = renderers();
  const cpu0 = totalCpu(pids);
  const task0 = await taskSeconds();
  // BENCH_TRACE=1 prints where the page's main thread spent the burst, by trace event.
  if (process.env.BENCH_TRACE) await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8', 'blink', 'cc'] });
  const start = Date.now();
  const { lastSentAt } = await standIn.replay(recording.frames);
  const settled = await standIn.report('settled');
  if (process.env.BENCH_TRACE) printTrace(JSON.parse((await browser.stopTracing()).toString()));
  const cpuSettled = totalCpu(pids);
  const taskSettled = await taskSeconds();
  // What the page still does once the list is final: fetching, decoding, animating.
  await new Promise((r) => setTimeout(r, 5000));
  const cpuAfter = totalCpu(pids);
  results.burst = {
    framesRecorded: recording.frames.length,
    recordingMs: recording.frames[recording.frames.length - 1].t,
    framesSent: standIn.framesSent,
    framesReceived: settled.frames - connected.frames,
    megabytesReceived: (settled.chars - connected.chars) / 1e6,
    burstMs: lastSentAt - start,
    lastFrameToShownMs: settled.at - lastSentAt,
    rendererCpuToShown: cpuSettled - cpu0,
    mainThreadTaskToShown: taskSettled - task0,
    rendererCpuNext5s: cpuAfter - cpuSettled,
    previewRequests: standIn.previewRequests,
  };
  await context.close();
}

// ------------------------------------------------------------------ 2,000 tasks, typing and scrolling
if (opt.big > 0) {
  const n = opt.big;
  const tasks = Array.from({ length: n }, (_, i) => ({ i, progress: 0 }));
  const title = (i) => `Video ${i} of a very long playlist – with a title of a usual length`;
  const tableOf = (tick) => {
    // 50 downloads move on per table, like several jobs running at once.
    for (let k = 0; k < 50; k += 1) {
      const t = tasks[(tick * 50 + k) % n];
      t.progress = Math.min(1, t.progress + 0.013);
    }
    const members = tasks.map((t) =>
      `"${t.i}":{"status":"DOWNLOADING","videoUrl":"https://videos.example/watch?v=${t.i}","title":"${title(t.i)}","thumbnail":null,"progress":${t.progress === 0 ? '0.0' : t.progress},"resultPath":null}`);
    return `{"state":{"tasks":{${members.join(',')}}}}`;
  };
  const { context, page, taskSeconds } = await openPage(0);
  await page.goto(`${origin.origin}/static/index.html`);
  await standIn.report('connected');
  standIn.publish(tableOf(0));
  await page.waitForFunction((count) => document.querySelectorAll('li.task').length === count, n, { timeout: 120000 });
  await page.evaluate(() => {
    window.__slowEvents = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__slowEvents.push({ name: e.name, duration: e.duration });
    }).observe({ type: 'event', durationThreshold: 16, buffered: false });
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longTasks.push(e.duration);
    }).observe({ type: 'longtask' });
  });
  const pids = renderers();
  const cpu0 = totalCpu(pids);
  const task0 = await taskSeconds();
  const t0 = Date.now();
  const streaming = standIn.steady({ tableOf, tickMs: 16, durationMs: 8000 });
  await page.locator('#url').click();
  const typed = 'https://videos.example/playlist?list=typed-while-2000-tasks-stream';
  const keyStart = Date.now();
  await page.keyboard.type(typed, { delay: 30 });
  const keyMs = Date.now() - keyStart;
  const value = await page.locator('#url').inputValue();
  // Scroll down the list with the wheel and measure the gaps between painted frames.
  await page.evaluate(() => {
    window.__gaps = [];
    let last = performance.now();
    const tick = (now) => {
      window.__gaps.push(now - last);
      last = now;
      if (!window.__stopGaps) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  await page.mouse.move(400, 400);
  for (let k = 0; k < 40; k += 1) await page.mouse.wheel(0, 400);
  await page.evaluate(() => {
    window.__stopGaps = true;
  });
  await streaming;
  const elapsed = (Date.now() - t0) / 1000;
  const cpu = totalCpu(pids) - cpu0;
  const mainTask = (await taskSeconds()) - task0;
  const probe = await page.evaluate(() => ({ slow: window.__slowEvents, long: window.__longTasks, gaps: window.__gaps, scrollY: window.scrollY }));
  const gaps = probe.gaps.slice(1).sort((a, b) => a - b);
  const keyEvents = probe.slow.filter((e) => /key|input|beforeinput/.test(e.name));
  results.big = {
    tasks: n,
    typedIntact: value === typed,
    keystrokes: typed.length,
    typingMs: keyMs,
    slowKeyEvents: keyEvents.length,
    worstKeyEventMs: keyEvents.reduce((m, e) => Math.max(m, e.duration), 0),
    longTasks: probe.long.length,
    longestTaskMs: probe.long.reduce((m, d) => Math.max(m, d), 0),
    frameGapP95Ms: gaps[Math.floor(gaps.length * 0.95)] ?? 0,
    frameGapMaxMs: gaps[gaps.length - 1] ?? 0,
    scrolledPx: probe.scrollY,
    rendererCpuPerSecond: cpu / elapsed,
    mainThreadTaskPerSecond: mainTask / elapsed,
  };
  await context.close();
}

await browser.close();
await standIn.close();
fs.writeFileSync(opt.out, JSON.stringify(results, null, 2) + '\n');

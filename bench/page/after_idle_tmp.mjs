import path from 'node:path';
import { chromium } from './node_modules/playwright-core/index.mjs';
import { createStandIn, thumbnailUrl } from './standin.mjs';
import { descendants, totalCpu } from './procfs.mjs';
const staticDir = process.argv[2];
const standIn = createStandIn({ staticDir });
await standIn.listen(49333, '127.0.0.1');
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'] });
const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
await context.addInitScript({ content: `window.__velmarBench = ${JSON.stringify({ expect: Number(process.env.EXPECT ?? 200), report: '/__bench/report' })};` });
await context.addInitScript({ path: './probe.js' });
await context.addInitScript({ content: `
  window.__msgs = []; window.__rafs = []; window.__long = [];
  const OrigWS = window.WebSocket;
  window.WebSocket = class extends OrigWS { constructor(...a) { super(...a); this.addEventListener('message', (e) => window.__msgs.push([Date.now(), e.data.length])); } };
  const origRaf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (fn) => origRaf((t) => { const s = performance.now(); fn(t); window.__rafs.push([Date.now(), performance.now() - s]); });
  new PerformanceObserver((l) => { for (const e of l.getEntries()) window.__long.push([Math.round(performance.timeOrigin + e.startTime), Math.round(e.duration)]); }).observe({ type: 'longtask' });
` });
const page = await context.newPage();
const cdp = await context.newCDPSession(page);
await cdp.send('Performance.enable');
const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
await page.goto('http://127.0.0.1:49333/static/index.html');
await standIn.report('connected');
const pids = descendants(process.pid).filter((p) => p.cmdline.join(' ').includes('--type=renderer')).map((p) => p.pid);
let c = totalCpu(pids); let m = await metrics();
await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8', 'blink', 'cc', 'disabled-by-default-devtools.timeline.stack'] });
const t0 = Date.now();
const { lastSentAt } = await standIn.burst({ videos: 200, lines: 200, thumbnail: process.env.NOTHUMB ? () => null : thumbnailUrl('http://127.0.0.1:49333') });
const settled = await standIn.report('settled');
const trace = JSON.parse((await browser.stopTracing()).toString());
const main = new Map();
const evs = trace.traceEvents.filter((e) => e.ph === 'X' && e.dur);
// find renderer main thread: thread with most 'Layout' events
const byTid = new Map(); for (const e of evs) if (e.name === 'Layout' || e.name === 'FunctionCall') byTid.set(e.tid, (byTid.get(e.tid) || 0) + 1);
const tid = [...byTid].sort((a, b) => b[1] - a[1])[0][0];
for (const e of evs) if (e.tid === tid) main.set(e.name, (main.get(e.name) || 0) + e.dur / 1000);
const stacks = new Map();
for (const e of trace.traceEvents) {
  const st = e.args?.beginData?.stackTrace || e.args?.data?.stackTrace;
  if (st && st.length) {
    const key = e.name + ' <- ' + st.slice(0, 4).map((f) => `${f.functionName}@${(f.url || '').split('/').pop()}:${f.lineNumber}`).join(' < ');
    stacks.set(key, (stacks.get(key) || 0) + (e.dur || 0) / 1000);
  }
}
console.log('stacks', JSON.stringify([...stacks].sort((a, b) => b[1] - a[1]).slice(0, 8)));
console.log('trace', JSON.stringify([...main].sort((a, b) => b[1] - a[1]).slice(0, 25).map(([k, v]) => [k, Math.round(v)])));
const info = await page.evaluate(() => ({ msgs: window.__msgs, rafs: window.__rafs, long: window.__long }));
console.log('burst start', t0, 'last sent', lastSentAt - t0, 'settled', settled.at - t0);
console.log('msgs', JSON.stringify(info.msgs.map(([t, n]) => [t - t0, n])));
console.log('rafs', JSON.stringify(info.rafs.filter(([t]) => t >= t0).map(([t, d]) => [t - t0, Math.round(d)])));
console.log('long', JSON.stringify(info.long.filter(([t]) => t >= t0).map(([t, d]) => [t - t0, d])));
console.log('settled after', Date.now() - t0, 'ms');
console.log(await page.evaluate(() => JSON.stringify({anims: document.getAnimations().map(a => a.animationName || a.transitionProperty || a.constructor.name + ':' + (a.effect?.target?.className)), videos: document.querySelectorAll('video').length, slots: document.querySelectorAll('.preview-slot').length })));
for (let i = 0; i < 10; i++) {
  if (i === 4) console.log('removing videos', await page.evaluate(() => { const v = [...document.querySelectorAll('video')]; v.forEach(x => x.remove()); return v.length; }));
  await new Promise((r) => setTimeout(r, 1000));
  const c2 = totalCpu(pids); const m2 = await metrics();
  const d = (k) => (m2[k] - m[k]).toFixed(3);
  console.log(`t+${i + 1}s cpu ${(c2 - c).toFixed(2)} task ${d('TaskDuration')} script ${d('ScriptDuration')} layout ${d('LayoutDuration')} style ${d('RecalcStyleDuration')} layouts ${d('LayoutCount')} styles ${d('RecalcStyleCount')}`);
  c = c2; m = m2;
}
await browser.close(); await standIn.close();

// A stream in the real program, with the real yt-dlp and ffmpeg: an HLS stream served on
// 127.0.0.1 one segment at a time, sent from the page. A stream has no exact size, so its card's
// percentage comes from the fragments yt-dlp reports; the card must show it rising, and the job
// feed must count the fragments up to the last one.
// Needs VELMAR_BIN (the program), yt-dlp and ffmpeg on PATH, and a network namespace of its own
// (the program takes its port): `scripts/isolated.sh node --test page_stream_real.test.mjs`.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import WebSocket from 'ws';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const REPO = path.resolve(HERE, '../..');
const BIN = process.env.VELMAR_BIN || path.join(REPO, 'build/velmar');
const ORIGIN = 'http://127.0.0.1:49333';
const SEGMENTS = 12;
// Slow enough that the program reports the stream several times on its way.
const SEGMENT_DELAY_MS = 350;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function eventually(what, check, timeoutMs = 120_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

let work;
let media;
let server;
let program;
let programOutput = '';
let browser;

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'velmar-stream-'));
  media = path.join(work, 'media');
  fs.mkdirSync(media);
  fs.mkdirSync(path.join(work, 'home'));
  fs.symlinkSync(path.join(REPO, 'static'), path.join(work, 'static'));
  execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', `testsrc=size=320x240:rate=25:duration=${SEGMENTS}`,
    '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '25', '-f', 'hls', '-hls_time', '1', '-hls_list_size', '0',
    '-hls_segment_filename', path.join(media, 'seg%03d.ts'), path.join(media, 'stream.m3u8')]);

  server = http.createServer(async (req, res) => {
    const name = path.basename(new URL(req.url, 'http://x').pathname);
    const file = path.join(media, name);
    if (!fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    if (name.endsWith('.ts')) await sleep(SEGMENT_DELAY_MS);
    const type = name.endsWith('.m3u8') ? 'application/vnd.apple.mpegurl' : 'video/mp2t';
    res.writeHead(200, { 'Content-Type': type, 'Content-Length': fs.statSync(file).size });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));

  program = spawn(BIN, [], {
    cwd: work,
    detached: true,
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, HOME: path.join(work, 'home'), XDG_CONFIG_HOME: path.join(work, 'home/.config') },
  });
  const keep = (chunk) => {
    programOutput = (programOutput + chunk).slice(-8000);
  };
  program.stdout.on('data', keep);
  program.stderr.on('data', keep);
  await eventually('the program to answer', async () => {
    if (program.exitCode !== null) throw new Error(`the program ended:\n${programOutput}`);
    try {
      return (await fetch(`${ORIGIN}/jobs?limit=1`)).ok;
    } catch {
      return false;
    }
  }, 60_000);
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
});

after(async () => {
  await browser?.close();
  if (program && program.exitCode === null) {
    const ended = new Promise((resolve) => program.once('exit', resolve));
    const signal = (name) => {
      try {
        process.kill(-program.pid, name);
      } catch {
        /* gone */
      }
    };
    signal('SIGTERM');
    // A program that does not end on its own is ended, so the test never hangs on it.
    const timer = setTimeout(() => signal('SIGKILL'), 10_000);
    await ended;
    clearTimeout(timer);
  }
  // Nothing left open may keep this process alive: helpers the program started can hold its
  // output pipes, and yt-dlp's connections the server's.
  program?.stdout.destroy();
  program?.stderr.destroy();
  server?.closeAllConnections();
  server?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test('a stream\'s card shows a percentage that rises, from fragments counted to the last', async () => {
  // What the job feed says of the stream's fragments, in order.
  const fragments = [];
  const feed = new WebSocket(`${ORIGIN.replace('http', 'ws')}/jobs/ws`, { headers: { Origin: ORIGIN } });
  let ended = null;
  feed.on('message', (data) => {
    for (const job of JSON.parse(String(data)).jobs ?? []) {
      for (const task of job.tasks ?? []) {
        if (task.fragmentCount) fragments.push([task.fragmentIndex, task.fragmentCount]);
      }
      if (job.state !== 'queued' && job.state !== 'running') ended = job;
    }
  });
  await new Promise((resolve, reject) => {
    feed.once('open', resolve);
    feed.once('error', reject);
  });

  const page = await browser.newPage({ viewport: { width: 800, height: 900 } });
  await page.goto(`${ORIGIN}/static/index.html`);
  // Every whole percent the page shows on a bar, as it shows it.
  await page.evaluate(() => {
    window.shownPercents = [];
    new MutationObserver((changes) => {
      for (const change of changes) {
        const value = change.target.getAttribute('aria-valuenow');
        if (value !== null) window.shownPercents.push(Number(value));
      }
    }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['aria-valuenow'] });
  });
  const { port } = server.address();
  await page.locator('#url').fill(`http://127.0.0.1:${port}/stream.m3u8`);
  await page.locator('#url').press('Enter');

  const job = await eventually('the job to end', () => ended);
  feed.close();
  assert.equal(job.state, 'succeeded', `the job: ${JSON.stringify(job)}\n${programOutput}`);
  // The page shows the finished file.
  await page.locator('.task-result:not([hidden])').first().waitFor({ timeout: 60_000 });

  const shown = await page.evaluate(() => window.shownPercents);
  assert.ok(new Set(shown).size >= 2, `the bar showed ${JSON.stringify(shown)}`);
  for (let i = 1; i < shown.length; ++i) assert.ok(shown[i] >= shown[i - 1], `the bar went back: ${JSON.stringify(shown)}`);
  assert.ok(shown.every((p) => p >= 0 && p <= 100), JSON.stringify(shown));

  assert.ok(fragments.length >= 2, `the feed told ${JSON.stringify(fragments)}`);
  const [lastIndex, count] = fragments.at(-1);
  assert.equal(count, SEGMENTS);
  assert.equal(lastIndex, count, `the last fragment reported: ${JSON.stringify(fragments)}`);
  await page.close();
});

// Browser tests of the Velmar page (static/), driven by playwright-core in Debian's chromium.
// Run from tests/page: `npm install` once, then `node --test page.test.mjs`.
//
// Server under test
//   VELMAR_URL        origin the page is loaded from (default http://127.0.0.1:49333).
//   VELMAR_START_CMD  unset: the test starts mock_server.mjs on VELMAR_URL itself.
//                     set:   a shell command that starts the real program. It is run with
//                            `sh -c` in its own process group, from VELMAR_START_CWD (default:
//                            the repository root), and must stay in the foreground until it is
//                            signalled: the test stops it by sending SIGTERM to the whole group
//                            (SIGKILL after 5 s) and runs the command again to check that the page
//                            reconnects. The program must serve VELMAR_URL with this repository's
//                            static/ folder as its ./static, and use fake_ytdlp.sh as the yt-dlp
//                            on its PATH (run_real.sh sets all this up). Example:
//                              VELMAR_START_CMD='cd /tmp/velmar-run && PATH=$PWD/fakebin:$PATH exec xvfb-run -a /work/main/build/velmar'
//                            The program only accepts pages from http://127.0.0.1:49333, so keep
//                            VELMAR_URL at that exact origin in this mode.
//   VELMAR_EXPECT_RESULT       resultPath the finished download gets (default "clip one.mp4",
//                              which is what the mock produces).
//   VELMAR_EXPECT_PREVIEW_SRC  src the page must give that file's preview
//                              (default "/preview/clip%20one.mp4").
//   VELMAR_START_TIMEOUT_MS    how long to wait for the server to answer (default 30000).
//   VELMAR_FAKE_DIR            the fake yt-dlp's folder, where it records each run's arguments.
// Whatever runs the server, what the page sends is checked in the browser, and what the server
// made of it through its own routes. With the mock, GET /__calls also shows what arrived; with the
// real program, the fake yt-dlp's arguments show what it was asked to do.
//
// Screenshots (800x600, light and dark) go to test-output/ at the repository root.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const REPO = path.resolve(HERE, '../..');
const OUT = path.join(REPO, 'test-output');
const BASE = new URL(process.env.VELMAR_URL || 'http://127.0.0.1:49333').origin;
const START_CMD = process.env.VELMAR_START_CMD || '';
const START_CWD = process.env.VELMAR_START_CWD || REPO;
const USING_MOCK = !START_CMD;
const START_TIMEOUT = Number(process.env.VELMAR_START_TIMEOUT_MS || 30000);
const EXPECT_RESULT = process.env.VELMAR_EXPECT_RESULT || 'clip one.mp4';
const EXPECT_SRC = process.env.VELMAR_EXPECT_PREVIEW_SRC || '/preview/clip%20one.mp4';
const PAGE = `${BASE}/static/index.html`;
const FAKE_DIR = process.env.VELMAR_FAKE_DIR || '';

const SERVER_PRESETS = [
  'mp3', 'ogg', 'mp4', '720p', 'audio', 'video', 'mp3meta', 'oggmeta', 'mp3thumbnail',
  'oggthumbnail', 'mp3allmeta', 'oggallmeta', 'sponsorblock', 'mp3sponsorblock', 'oggsponsorblock',
];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function answers() {
  try {
    const res = await fetch(`${BASE}/static/index.html`, { signal: AbortSignal.timeout(1500) });
    await res.arrayBuffer();
    return res.ok;
  } catch {
    return false;
  }
}

async function waitUntil(what, check, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/** The program (or the mock) as a child process group that can be stopped and started again. */
class ServerProcess {
  proc = null;
  output = '';

  async start() {
    if (await answers()) throw new Error(`${BASE} already answers: stop what runs there or set VELMAR_URL`);
    const [cmd, args, cwd] = USING_MOCK
      ? [process.execPath, [path.join(HERE, 'mock_server.mjs'), '--url', BASE], HERE]
      : ['sh', ['-c', START_CMD], START_CWD];
    const proc = spawn(cmd, args, { cwd, detached: true, stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, VELMAR_URL: BASE } });
    const keep = (chunk) => {
      this.output = (this.output + chunk).slice(-4000);
    };
    proc.stdout.on('data', keep);
    proc.stderr.on('data', keep);
    this.exited = new Promise((resolve) => proc.once('exit', resolve));
    this.proc = proc;
    await waitUntil(`the server at ${BASE}`, async () => {
      if (proc.exitCode !== null || proc.signalCode !== null) {
        throw new Error(`the server exited before answering:\n${this.output}`);
      }
      return answers();
    }, START_TIMEOUT);
  }

  /** Stops the server: SIGTERM, then SIGKILL if it lingers; at once with `kill`, as a crash would. */
  async stop({ kill = false } = {}) {
    const proc = this.proc;
    if (!proc) return;
    this.proc = null;
    if (proc.exitCode === null && proc.signalCode === null) {
      const signal = (sig) => {
        try {
          process.kill(-proc.pid, sig);
        } catch {
          /* already gone */
        }
      };
      signal(kill ? 'SIGKILL' : 'SIGTERM');
      const ended = await Promise.race([this.exited.then(() => true), sleep(5000).then(() => false)]);
      if (!ended) {
        signal('SIGKILL');
        await this.exited;
      }
    }
    await waitUntil('the server to stop answering', async () => !(await answers()), 10000);
  }
}

async function mockCalls() {
  const res = await fetch(`${BASE}/__calls`);
  return res.json();
}

const server = new ServerProcess();
let browser;

async function newPage({ colorScheme = 'light', width = 800, height = 600 } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, colorScheme });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error' && !/Failed to load resource|WebSocket connection/.test(m.text())) problems.push(`console: ${m.text()}`);
  });
  return { context, page, problems };
}

function isPost(pathname) {
  return (req) => req.method() === 'POST' && new URL(req.url()).pathname === pathname;
}

/** The group of the job for `link` (the newest, if it was tried again), once it is in `state`. */
const ofLink = (page, link, state = null) =>
  page.locator(state ? `li.job[data-state="${state}"]` : 'li.job', { has: page.locator(`.job-title[title="${link}"]`) }).first();

function shot(page, name, options = {}) {
  return page.screenshot({ path: path.join(OUT, name), ...options });
}

const connection = (page) => page.locator('#connection');

async function expectConnection(page, state, text, timeout = 10000) {
  await page.locator(`#connection[data-state="${state}"]`).waitFor({ timeout });
  assert.equal((await connection(page).innerText()).trim(), text);
}

before(async () => {
  fs.mkdirSync(OUT, { recursive: true });
  await server.start();
  // launch() gives the browser a fresh temporary --user-data-dir of its own.
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
});

after(async () => {
  await browser?.close();
  await server.stop();
});

describe('against the server', () => {
  test('a link typed with a preset downloads, previews and hands the file on', { timeout: 60000 }, async () => {
    const { context, page, problems } = await newPage();
    // Remember every state/percent a card shows, since intermediate states pass quickly.
    await context.addInitScript(() => {
      window.__seen = new Set();
      new MutationObserver(() => {
        for (const li of document.querySelectorAll('li.task')) {
          window.__seen.add(`${li.dataset.status} ${li.querySelector('.pct')?.textContent || ''}`.trim());
        }
      }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    await page.goto(PAGE);
    assert.equal(await page.title(), 'Velmar');
    await expectConnection(page, 'connected', 'Connected');
    const before = await page.locator('li.task').count();

    const link = 'https://videos.example/watch?v=velmar-page-test';
    await page.locator('#url').fill(link);
    await page.locator('#preset').selectOption('mp3');
    const posted = page.waitForRequest(isPost('/download'));
    await page.locator('#url').press('Enter');
    const req = await posted;
    assert.deepEqual(req.postDataJSON(), { video_url: link, preset: 'mp3' });
    assert.match(req.headers()['content-type'], /^application\/json/);
    await page.waitForFunction(() => document.querySelector('#url').value === '');
    await page.locator('#form-message[data-kind="success"]').waitFor();

    const found = page.locator('li.task[data-status="COMPLETE"]', { has: page.locator(`.preview[src="${EXPECT_SRC}"]`) });
    await found.waitFor({ timeout: 30000 });
    // The card by its id from here on: a preview the browser cannot decode gives way to a message.
    const card = page.locator(`li.task[data-id="${await found.getAttribute('data-id')}"]`);
    const preview = card.locator('.preview');
    assert.equal(await card.locator('.badge').innerText(), 'Complete');
    // One card more than before: the program's short-lived request task must be gone again.
    await page.waitForFunction((n) => document.querySelectorAll('li.task').length === n, before + 1, { timeout: 10000 });
    const seen = await page.evaluate(() => [...window.__seen]);
    if (USING_MOCK) {
      assert.ok(seen.includes('DOWNLOADING 50%'), `a 50% progress was shown: ${seen}`);
      assert.equal(await card.locator('.task-title').innerText(), 'Clip one');
      assert.equal(await preview.evaluate((e) => e.tagName), 'VIDEO');
      // Nothing is fetched until the user plays the file; then the browser asks for it under its
      // real name, so the encoding round-trips.
      assert.deepEqual((await mockCalls()).preview, []);
      await card.locator('.task-title').click(); // a user gesture, so the page may start playback
      await preview.evaluate((v) => v.play().catch(() => {}));
      await waitUntil('the preview request', async () => (await mockCalls()).preview.includes(EXPECT_RESULT), 10000);
    }
    const cut = page.waitForRequest(isPost('/lossless-cut'));
    await card.getByRole('button', { name: 'Open in LosslessCut' }).click();
    assert.deepEqual((await cut).postDataJSON(), { file: EXPECT_RESULT });
    await page.locator('.toast').first().waitFor(); // success, or why the cutter did not start

    const openDir = page.waitForRequest(isPost('/open-dir'));
    await page.getByRole('button', { name: 'Open folder' }).click();
    await openDir;
    await shot(page, 'flow-800x600-light.png');

    if (USING_MOCK) {
      const calls = await waitUntil('the open-dir call', async () => {
        const c = await mockCalls();
        return c.openDir.length === 1 && c;
      }, 5000);
      assert.deepEqual(calls.download.map((d) => d.body), [{ video_url: link, preset: 'mp3' }]);
      assert.deepEqual(calls.losslessCut.map((d) => d.body), [{ file: EXPECT_RESULT }]);
      assert.match(calls.losslessCut[0].contentType, /^application\/json/);
      assert.equal(await page.locator('.toast-error').count(), 0, 'no error toast');
    }
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the page shows a lost connection and reconnects to a restarted program', { timeout: 90000 }, async () => {
    const { context, page, problems } = await newPage();
    await page.goto(PAGE);
    await expectConnection(page, 'connected', 'Connected');
    const link = 'https://videos.example/watch?v=restart';
    const res = await fetch(`${BASE}/download`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ video_url: link, preset: null }),
    });
    assert.equal(res.status, 200);
    // Finished before the program stops, so what comes back is a download that ended well.
    await ofLink(page, link, 'succeeded').waitFor({ timeout: 30000 });

    await server.stop();
    await expectConnection(page, 'reconnecting', 'Reconnecting…');
    // The last known list stays, marked as possibly out of date.
    assert.ok((await page.locator('li.task').count()) > 0);
    assert.equal(await page.evaluate(() => document.body.classList.contains('is-offline')), true);
    await shot(page, 'reconnecting-800x600-light.png');

    // While the program is away, retries must not write the status again: a
    // status region is read out on every write, same words or not.
    let attempts = 0;
    page.on('websocket', () => { attempts += 1; });
    await page.evaluate(() => {
      window.statusWrites = 0;
      new MutationObserver((records) => { window.statusWrites += records.length; })
        .observe(document.getElementById('connection-text'), { childList: true, characterData: true, subtree: true });
    });
    await waitUntil('two more connection attempts', async () => attempts >= 2, 20000);
    assert.equal(await page.evaluate(() => window.statusWrites), 0, 'the status was written again with the same words');
    await server.start();
    await expectConnection(page, 'connected', 'Connected', 20000);
    // A restarted program has an empty table, and the page must show that table, not the old
    // one: nothing is live any more. The program keeps its jobs, so the download comes back as
    // an earlier one with its file; the mock keeps nothing.
    await page.waitForFunction(() => document.querySelectorAll('#jobs li, #tasks li').length === 0, null, { timeout: 20000 });
    if (USING_MOCK) {
      await page.locator('#empty').waitFor({ state: 'visible' });
      assert.equal(await page.locator('li.task').count(), 0);
      await shot(page, 'empty-800x600-light.png');
    } else {
      const earlier = page.locator('#history > li.job[data-state="succeeded"]', { has: page.locator(`.job-title[title="${link}"]`) });
      await earlier.waitFor({ timeout: 20000 });
      assert.equal(await earlier.locator('li.task .badge').innerText(), 'Complete');
      await earlier.locator(`video.preview[src="${EXPECT_SRC}"]`).waitFor({ state: 'attached' });
      assert.equal(await page.locator('#empty').isVisible(), false);
      await shot(page, 'restarted-800x600-light.png');
    }
    assert.equal(await page.evaluate(() => document.body.classList.contains('is-offline')), false);
    assert.deepEqual(problems, []);
    await context.close();
  });
});

// From here on the server only provides the page; the table and the answers are scripted in the
// browser, so these cases run the same against the mock and the program.

const THUMB = (hue) =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 160 90"><rect width="160" height="90" fill="hsl(${hue} 45% 40%)"/>` +
  `<circle cx="120" cy="28" r="13" fill="hsl(${hue + 40} 80% 75%)"/><path d="M0 90 50 42l32 30 22-18 56 36z" fill="hsl(${hue + 160} 35% 55%)"/></svg>`;

const task = (status, videoUrl, extra = {}) => ({
  status, videoUrl, title: null, thumbnail: null, progress: null, resultPath: null, ...extra,
});

/** A table with one task in each state, ids chosen so string order would be wrong. */
function showcaseTable() {
  return {
    12: task('DOWNLOADING', 'https://videos.example/watch?v=kayak', {
      title: 'Building a wooden kayak in 30 days – the complete series, episode 1 to 12', thumbnail: 'http://thumbs.test/kayak.svg', progress: 0.62,
    }),
    9: task('NEW', 'https://videos.example/watch?v=Qm3Xk9zzL'),
    10: task('POST_PROCESSING', 'https://music.example/track/77', { title: 'Lo-fi beats to code to (2 hour mix)', thumbnail: 'http://thumbs.test/lofi.svg' }),
    11: task('EXTRACTING', 'https://videos.example/playlist?list=PLx1'),
    3: task('FAILED', 'https://videos.example/watch?v=gone', { title: 'Private video', progress: 0.1 }),
    2: task('COMPLETE', 'https://videos.example/watch?v=lisbon', {
      title: 'Morning walk in Lisbon', thumbnail: 'http://thumbs.test/lisbon.svg', progress: 1, resultPath: 'Morning walk in Lisbon.mp4',
    }),
    1: task('COMPLETE', 'https://music.example/track/12', {
      title: 'Night drive', thumbnail: 'http://thumbs.test/night.svg', progress: 1, resultPath: 'Albums/Night drive #2?.mp3',
    }),
  };
}

const frame = (tasks) => JSON.stringify({ state: { tasks } });

/** Opens the page with /ws answered by the test; `push` sends a table and waits until it shows. */
async function pageWithScriptedTable(options) {
  const made = await newPage(options);
  let socket;
  let gotSocket;
  const connected = new Promise((resolve) => {
    gotSocket = resolve;
  });
  // The page asks for the paced feed first; the script answers either way.
  await made.page.routeWebSocket((url) => ['/ws', '/ws/paced'].includes(new URL(url).pathname), (ws) => {
    socket = ws;
    gotSocket();
  });
  // No jobs unless the test sends some: the tables alone decide what shows.
  let jobsSocket;
  let gotJobsSocket;
  const jobsConnected = new Promise((resolve) => {
    gotJobsSocket = resolve;
  });
  await made.page.routeWebSocket((url) => new URL(url).pathname === '/jobs/ws', (ws) => {
    jobsSocket = ws;
    ws.send(JSON.stringify({ jobs: [] }));
    gotJobsSocket();
  });
  await made.page.route('http://thumbs.test/**', (route) => {
    const hue = [...route.request().url()].reduce((h, c) => h + c.charCodeAt(0), 0) % 360;
    route.fulfill({ contentType: 'image/svg+xml', body: THUMB(hue) });
  });
  await made.page.goto(PAGE);
  await connected;
  await expectConnection(made.page, 'connected', 'Connected');
  // Waits for the page to show the pushed table: every id present, in order, and nothing else.
  const push = async (tasks) => {
    socket.send(frame(tasks));
    const ids = Object.keys(tasks).sort((a, b) => Number(b) - Number(a));
    const statuses = ids.map((id) => tasks[id].status);
    await made.page.waitForFunction(
      ([want, st]) => {
        const lis = [...document.querySelectorAll('li.task')];
        return lis.length === want.length && lis.every((li, i) => li.dataset.id === want[i] && li.dataset.status === st[i]);
      },
      [ids, statuses],
      { timeout: 30000 },
    );
  };
  const sendJobs = async (jobs) => {
    await jobsConnected;
    jobsSocket.send(JSON.stringify({ jobs }));
  };
  return { ...made, push, send: (text) => socket.send(text), sendJobs };
}

const cardIds = (page) => page.locator('li.task').evaluateAll((lis) => lis.map((li) => li.dataset.id));
const card = (page, id) => page.locator(`li.task[data-id="${id}"]`);

describe('task list rendering', () => {
  test('every state gets its own badge, newest first, with progress and previews', { timeout: 60000 }, async () => {
    const { context, page, push, problems } = await pageWithScriptedTable();
    await push(showcaseTable());
    assert.deepEqual(await cardIds(page), ['12', '11', '10', '9', '3', '2', '1']);

    const badges = [
      ['9', 'NEW', 'Queued'], ['11', 'EXTRACTING', 'Fetching info'], ['12', 'DOWNLOADING', 'Downloading'],
      ['10', 'POST_PROCESSING', 'Processing'], ['3', 'FAILED', 'Failed'], ['2', 'COMPLETE', 'Complete'],
    ];
    const colours = new Set();
    for (const [id, status, text] of badges) {
      const badge = card(page, id).locator('.badge');
      assert.equal(await card(page, id).getAttribute('data-status'), status);
      assert.equal(await badge.innerText(), text, status);
      colours.add(await badge.evaluate((b) => `${getComputedStyle(b).backgroundColor}/${getComputedStyle(b).color}`));
    }
    assert.equal(colours.size, 6, `six distinct badge colours: ${[...colours]}`);

    // Title, or the URL until a title is known.
    assert.equal(await card(page, '9').locator('.task-title').innerText(), 'https://videos.example/watch?v=Qm3Xk9zzL');
    assert.equal(await card(page, '2').locator('.task-title').innerText(), 'Morning walk in Lisbon');

    // Progress only while downloading (percent) or post-processing (no percent).
    const bar = card(page, '12').locator('[role="progressbar"]');
    assert.equal(await card(page, '12').locator('.pct').innerText(), '62%');
    assert.equal(await bar.getAttribute('aria-valuenow'), '62');
    assert.equal(await card(page, '10').locator('[role="progressbar"]').getAttribute('aria-valuenow'), null);
    for (const id of ['9', '11', '3', '2']) assert.equal(await card(page, id).locator('.task-progress').isVisible(), false, id);

    // Finished files: the element follows the extension, the path is encoded per segment. The
    // players are built once their cards are scrolled into view.
    await card(page, '1').scrollIntoViewIfNeeded();
    const video = card(page, '2').locator('video.preview');
    assert.equal(await video.getAttribute('src'), '/preview/Morning%20walk%20in%20Lisbon.mp4');
    const audio = card(page, '1').locator('audio.preview');
    assert.equal(await audio.getAttribute('src'), '/preview/Albums/Night%20drive%20%232%3F.mp3');
    for (const id of ['12', '10', '3']) assert.equal(await card(page, id).getByRole('button', { name: 'Open in LosslessCut' }).count(), 0, id);

    // No sideways scrolling at the smallest supported size.
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));

    await page.evaluate(() => window.scrollTo(0, 0));
    await page.waitForTimeout(300); // thumbnails and poster frames
    await shot(page, 'velmar-800x600-light.png');
    await shot(page, 'velmar-full-light.png', { fullPage: true });
    await page.emulateMedia({ colorScheme: 'dark' });
    const darkBg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.notEqual(darkBg, 'rgb(244, 245, 249)', 'dark scheme changes the background');
    await page.waitForTimeout(100);
    await shot(page, 'velmar-800x600-dark.png');
    await shot(page, 'velmar-full-dark.png', { fullPage: true });
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('updates keep existing cards and players instead of rebuilding them', { timeout: 60000 }, async () => {
    const { context, page, push, send } = await pageWithScriptedTable();
    const table = showcaseTable();
    await push(table);
    await card(page, '12').evaluate((li) => {
      li.__kept = true;
    });
    await card(page, '2').scrollIntoViewIfNeeded();
    await card(page, '2').locator('video').evaluate((v) => {
      v.__kept = true;
    });

    // A progress line, a new task and a removed task arrive in one table.
    const next = { ...table, 12: { ...table[12], progress: 0.8 }, 13: task('NEW', 'https://videos.example/watch?v=new') };
    delete next[9];
    await push(next);
    assert.deepEqual(await cardIds(page), ['13', '12', '11', '10', '3', '2', '1']);
    assert.equal(await card(page, '12').evaluate((li) => li.__kept), true, 'card node kept');
    assert.equal(await card(page, '2').locator('video').evaluate((v) => v.__kept), true, 'player kept');
    assert.equal(await card(page, '12').locator('.pct').innerText(), '80%');

    // Progress past the end is shown as full; unknown progress as an indeterminate bar.
    const showsPct = (text) => page.waitForFunction((t) => document.querySelector('li.task[data-id="12"] .pct').textContent === t, text, { timeout: 5000 });
    await push({ ...next, 12: { ...next[12], progress: 1.35 } });
    await showsPct('100%');
    await push({ ...next, 12: { ...next[12], progress: null } });
    await showsPct('');
    assert.equal(await card(page, '12').locator('.bar').evaluate((b) => b.classList.contains('indeterminate')), true);

    // The title replaces the URL once known, and a finished task gains its player.
    await push({ ...next, 13: task('COMPLETE', 'https://videos.example/watch?v=new', { title: 'New one', resultPath: 'New one.webm' }) });
    assert.equal(await card(page, '13').locator('.task-title').innerText(), 'New one');
    await card(page, '13').scrollIntoViewIfNeeded();
    assert.equal(await card(page, '13').locator('video.preview').getAttribute('src'), '/preview/New%20one.webm');

    // A frame that is not a table is ignored: had it emptied the list, the next table would
    // have had to build new cards.
    send('not a table');
    send('{"state":{"tasks":[]}}');
    await push({ ...next, 12: { ...next[12], title: 'Renamed' } });
    await page.waitForFunction(() => document.querySelector('li.task[data-id="12"] .task-title').textContent === 'Renamed', null, { timeout: 5000 });
    assert.equal(await card(page, '12').evaluate((li) => li.__kept), true, 'card survived the bad frames');
    await push({});
    assert.equal(await page.locator('#empty').isVisible(), true);
    await context.close();
  });
});

/** A seeded random source, so a failing burst can be replayed. */
function seeded(seed) {
  let x = seed;
  return () => (x = (x * 1103515245 + 12345) % 2147483648) / 2147483648;
}

const BADGES = {
  NEW: 'Queued', EXTRACTING: 'Fetching info', DOWNLOADING: 'Downloading', POST_PROCESSING: 'Processing', FAILED: 'Failed', COMPLETE: 'Complete',
};

/**
 * What the list must show for `tasks`, card by card, worked out from the table alone.
 * `percents` holds the whole percent behind each downloading task's progress.
 */
function expectedCards(tasks, percents) {
  return Object.keys(tasks)
    .sort((a, b) => Number(b) - Number(a))
    .map((id) => {
      const t = tasks[id];
      let pct = null;
      if (t.status === 'DOWNLOADING') pct = `${percents.get(id)}%`;
      if (t.status === 'POST_PROCESSING') pct = 'Converting…';
      return [id, t.status, t.title || t.videoUrl, BADGES[t.status], pct];
    });
}

const shownCards = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('li.task')].map((li) => [
      li.dataset.id,
      li.dataset.status,
      li.querySelector('.task-title').textContent,
      li.querySelector('.badge').textContent,
      li.querySelector('.task-progress').hidden ? null : li.querySelector('.pct').textContent,
    ]),
  );

/** Counts mutations under each card named, from now on, in the page. */
const watchCards = (page, ids) =>
  page.evaluate((watched) => {
    window.__mutations = {};
    for (const id of watched) {
      const li = document.querySelector(`li.task[data-id="${id}"]`);
      window.__mutations[id] = 0;
      new MutationObserver((records) => {
        window.__mutations[id] += records.length;
      }).observe(li, { subtree: true, childList: true, attributes: true, characterData: true });
    }
  }, ids);

/** A WAV file of silence, long enough to be still playing when a test looks again. */
function silentWav(seconds) {
  const rate = 8000;
  const n = rate * seconds;
  const wav = Buffer.alloc(44 + n, 128);
  wav.write('RIFF', 0);
  wav.writeUInt32LE(36 + n, 4);
  wav.write('WAVEfmt ', 8);
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20); // PCM
  wav.writeUInt16LE(1, 22); // mono
  wav.writeUInt32LE(rate, 24);
  wav.writeUInt32LE(rate, 28);
  wav.writeUInt16LE(1, 32);
  wav.writeUInt16LE(8, 34);
  wav.write('data', 36);
  wav.writeUInt32LE(n, 40);
  return wav;
}

describe('big tables', () => {
  test('after a burst of frames the list shows exactly the last table', { timeout: 120000 }, async () => {
    const { context, page, send, problems } = await pageWithScriptedTable();
    const random = seeded(13);
    const tasks = {};
    const percents = new Map();
    let next = 0;
    const add = () => {
      const id = String(next++);
      tasks[id] = task('NEW', `https://videos.example/watch?v=${id}`);
      return id;
    };
    for (let i = 0; i < 120; i += 1) add();
    // Every frame moves one task on and now and then adds or removes one, as a playlist would.
    for (let f = 0; f < 250; f += 1) {
      const ids = Object.keys(tasks);
      const id = ids[Math.floor(random() * ids.length)];
      const roll = random();
      if (roll < 0.05) add();
      else if (roll < 0.08) {
        delete tasks[id];
        percents.delete(id);
      } else if (roll < 0.7) {
        const k = Math.floor(random() * 101);
        percents.set(id, k);
        tasks[id] = { ...tasks[id], status: 'DOWNLOADING', title: `Video ${id}`, progress: k / 100 };
      } else {
        const status = ['POST_PROCESSING', 'COMPLETE', 'FAILED', 'EXTRACTING'][Math.floor(random() * 4)];
        tasks[id] = { ...tasks[id], status, progress: null, resultPath: status === 'COMPLETE' ? `Video ${id}.mp4` : null };
      }
      send(frame(tasks));
    }
    const expected = expectedCards(tasks, percents);
    await page.waitForFunction(
      (want) => {
        const lis = document.querySelectorAll('li.task');
        return lis.length === want.length && [...lis].every((li, i) => li.dataset.id === want[i][0] && li.dataset.status === want[i][1] &&
          li.querySelector('.task-title').textContent === want[i][2]);
      },
      expected,
      { timeout: 30000 },
    );
    assert.deepEqual(await shownCards(page), expected);
    const active = Object.values(tasks).filter((t) => t.status !== 'COMPLETE' && t.status !== 'FAILED').length;
    assert.equal(await page.locator('#task-count').textContent(), `${expected.length} items · ${active} active`);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a card whose task did not change is not rewritten, and focus stays where it is', { timeout: 60000 }, async () => {
    const { context, page, push } = await pageWithScriptedTable();
    const tasks = {};
    for (let i = 0; i < 60; i += 1) {
      tasks[i] = task('DOWNLOADING', `https://videos.example/watch?v=${i}`, { title: `Video ${i}`, progress: 0.1 });
    }
    tasks[59] = task('COMPLETE', 'https://videos.example/watch?v=59', { title: 'Video 59', resultPath: 'Video 59.mp4' });
    await push(tasks);
    await watchCards(page, ['58', '57', '59', '10']);
    await card(page, '59').getByRole('button', { name: 'Open in LosslessCut' }).focus();

    // Others move on, one task comes and one goes; 58 and 10 stay exactly as they were.
    const next = { ...tasks };
    for (let i = 0; i < 60; i += 1) if (i !== 58 && i !== 10 && i !== 59) next[i] = { ...tasks[i], progress: 0.55 };
    next[59] = { ...tasks[59], title: 'Video 59, renamed' };
    next[60] = task('NEW', 'https://videos.example/watch?v=60');
    delete next[0];
    await push(next);
    await page.waitForFunction(() => document.querySelector('li.task[data-id="59"] .task-title').textContent === 'Video 59, renamed');
    const counts = await page.evaluate(() => window.__mutations);
    assert.equal(counts['58'], 0, 'unchanged card 58 was rewritten');
    assert.equal(counts['10'], 0, 'unchanged card 10 was rewritten');
    assert.ok(counts['57'] > 0, 'the changed card was updated, so the observer works');
    assert.ok(counts['59'] > 0);
    assert.equal(await card(page, '57').locator('.pct').textContent(), '55%');
    assert.equal(
      await page.evaluate(() => document.activeElement.closest('li.task')?.dataset.id + ':' + document.activeElement.className),
      '59:button button-secondary button-small cut',
      'focus stays on the button whose card changed',
    );
    await context.close();
  });

  test('a playing preview survives later frames', { timeout: 60000 }, async () => {
    const { context, page, push } = await pageWithScriptedTable();
    const wav = silentWav(120);
    await page.route('**/preview/**', (route) => route.fulfill({ status: 200, contentType: 'audio/wav', body: wav }));
    const tasks = {
      5: task('COMPLETE', 'https://music.example/mix', { title: 'Long mix', resultPath: 'Long mix.wav', progress: 1 }),
      4: task('DOWNLOADING', 'https://music.example/a', { title: 'A', progress: 0.1 }),
      3: task('DOWNLOADING', 'https://music.example/b', { title: 'B', progress: 0.1 }),
    };
    await push(tasks);
    const player = card(page, '5').locator('audio.preview');
    await player.waitFor({ state: 'attached' });
    await card(page, '5').locator('.task-title').click(); // a user gesture, so the page may start playback
    await player.evaluate((a) => {
      a.__kept = true;
      return a.play();
    });
    await page.waitForFunction(() => {
      const a = document.querySelector('li.task[data-id="5"] audio');
      return !a.paused && a.currentTime > 0;
    }, null, { timeout: 20000 });
    const startedAt = await player.evaluate((a) => a.currentTime);

    for (let k = 2; k <= 40; k += 1) {
      tasks[4] = { ...tasks[4], progress: k / 100 };
      tasks[3] = { ...tasks[3], progress: k / 200 };
      if (k === 20) tasks[6] = task('NEW', 'https://music.example/c');
      if (k === 30) tasks[5] = { ...tasks[5], title: 'Long mix (renamed)' };
      await push(tasks);
    }
    await page.waitForFunction(() => document.querySelector('li.task[data-id="5"] .task-title').textContent === 'Long mix (renamed)');
    assert.equal(await player.evaluate((a) => a.__kept), true, 'the same player element');
    await page.waitForFunction((t0) => {
      const a = document.querySelector('li.task[data-id="5"] audio');
      return !a.paused && a.currentTime > t0;
    }, startedAt, { timeout: 20000 });
    await context.close();
  });

  test("a card's player does not exist before the card is scrolled into view, and fetches nothing", { timeout: 60000 }, async () => {
    const { context, page, push } = await pageWithScriptedTable();
    const previews = [];
    page.on('request', (req) => {
      if (new URL(req.url()).pathname.startsWith('/preview/')) previews.push(req.url());
    });
    const tasks = {};
    for (let i = 0; i < 30; i += 1) {
      tasks[i] = task('COMPLETE', `https://videos.example/watch?v=${i}`, { title: `Video ${i}`, resultPath: `Video ${i}.mp4` });
    }
    await push(tasks);
    await card(page, '29').locator('video.preview').waitFor({ state: 'attached' });
    assert.equal(await card(page, '0').locator('video').count(), 0, 'the last card has no player yet');
    assert.equal(await card(page, '0').locator('.preview-slot-video').count(), 1, 'its room is kept');
    const players = await page.locator('video.preview').count();
    assert.ok(players < 10, `only cards near the view have players (${players} of 30)`);

    await card(page, '0').scrollIntoViewIfNeeded();
    const player = card(page, '0').locator('video.preview');
    await player.waitFor({ state: 'attached' });
    assert.equal(await player.getAttribute('preload'), 'none');
    assert.equal(await player.getAttribute('src'), '/preview/Video%200.mp4');
    // Keyboard users reach the new player from the card's own first button.
    await card(page, '0').getByRole('button', { name: 'Play: Video 0', exact: true }).focus();
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.closest('li.task')?.dataset.id + ':' + document.activeElement.tagName), '0:VIDEO');
    assert.deepEqual(previews, [], 'no player fetched anything before being played');
    await context.close();
  });

  test('typing goes on undisturbed while tables of 2,000 tasks arrive', { timeout: 120000 }, async () => {
    const { context, page, push, send } = await pageWithScriptedTable();
    const tasks = {};
    for (let i = 0; i < 2000; i += 1) {
      tasks[i] = task('DOWNLOADING', `https://videos.example/watch?v=${i}`, { title: `Video ${i}`, progress: 0 });
    }
    await push(tasks);
    await page.locator('#url').focus();
    const typed = 'https://videos.example/playlist?list=typed-while-busy';
    let k = 1;
    for (const ch of typed) {
      tasks[k % 2000] = { ...tasks[k % 2000], progress: (k % 100) / 100 };
      send(frame(tasks));
      await page.keyboard.type(ch);
      k += 7;
    }
    tasks[1999] = { ...tasks[1999], status: 'COMPLETE', resultPath: 'Video 1999.mp4' };
    await push(tasks);
    assert.equal(await page.locator('#url').inputValue(), typed);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'url');
    // Every card stays in the document, in order, for screen readers and find-in-page.
    const ids = await cardIds(page);
    assert.equal(ids.length, 2000);
    assert.ok(ids.every((id, i) => id === String(1999 - i)));
    await context.close();
  });
});

describe('form', () => {
  test('offers all presets by name and remembers the last one', { timeout: 30000 }, async () => {
    const { context, page } = await newPage();
    await page.route('**/download', (route) => route.fulfill({ status: 200, body: '' }));
    await page.goto(PAGE);
    const options = await page.locator('#preset option').evaluateAll((os) => os.map((o) => [o.value, o.textContent.trim()]));
    assert.deepEqual(options.map(([v]) => v).sort(), [...SERVER_PRESETS].sort());
    assert.equal(new Set(options.map(([, label]) => label)).size, 15, 'distinct labels');
    assert.equal(await page.locator('#preset').inputValue(), 'video', 'default preset');

    await page.locator('#preset').selectOption('oggallmeta');
    await page.reload();
    assert.equal(await page.locator('#preset').inputValue(), 'oggallmeta');
    await page.locator('#url').fill('  https://videos.example/watch?v=kept  ');
    const posted = page.waitForRequest(isPost('/download'));
    await page.getByRole('button', { name: 'Download' }).click();
    assert.deepEqual((await posted).postDataJSON(), { video_url: 'https://videos.example/watch?v=kept', preset: 'oggallmeta' });
    await context.close();
  });

  test('failures are explained and keep the typed link', { timeout: 30000 }, async () => {
    const { context, page } = await newPage();
    let answer = (route) => route.fulfill({ status: 400, contentType: 'text/plain; charset=utf-8', body: 'Json deserialize error: missing field `video_url` at line 1 column 2' });
    let posts = 0;
    await page.route('**/download', (route) => {
      posts += 1;
      return answer(route);
    });
    await page.goto(PAGE);
    const message = page.locator('#form-message');

    await page.locator('#url').press('Enter');
    assert.match(await message.innerText(), /Paste a video or playlist link/);
    assert.equal(posts, 0, 'nothing is sent for an empty field');

    const cases = [
      ['server rejects', null, /failed \(400\): Json deserialize error: missing field `video_url` at line 1 column 2/],
      ['body too large', (r) => r.fulfill({ status: 413, contentType: 'text/plain', body: 'JSON payload (3000000 bytes) is larger than allowed (limit: 2097152 bytes).' }), /failed \(413\): JSON payload/],
      ['program gone', (r) => r.abort('connectionrefused'), /could not be reached/],
    ];
    for (const [name, how, expected] of cases) {
      if (how) answer = how;
      await page.locator('#url').fill(`https://videos.example/${name.replace(/ /g, '-')}`);
      await page.locator('#url').press('Enter');
      await page.locator('#form-message[data-kind="error"]').waitFor({ state: 'visible' });
      assert.match(await message.innerText(), expected, name);
      assert.equal(await page.locator('#url').inputValue(), `https://videos.example/${name.replace(/ /g, '-')}`, `${name}: link kept`);
      assert.equal(await page.locator('#url').getAttribute('aria-invalid'), 'true');
      await page.locator('#url').fill(''); // typing clears the old error
      assert.equal(await message.isVisible(), false);
    }
    await context.close();
  });

  test('a link dropped on the page starts a download', { timeout: 30000 }, async () => {
    const { context, page } = await newPage();
    await page.route('**/download', (route) => route.fulfill({ status: 200, body: '' }));
    await page.goto(PAGE);
    const posted = page.waitForRequest(isPost('/download'));
    const overlayShown = await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.setData('text/uri-list', '# dragged from a browser\nhttps://videos.example/watch?v=dropped');
      const target = document.querySelector('.tasks-section');
      target.dispatchEvent(new DragEvent('dragenter', { bubbles: true, cancelable: true, dataTransfer: dt }));
      const shown = !document.querySelector('#drop-overlay').hidden;
      const dropped = target.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
      return shown && !dropped; // the drop's default (navigating to the link) was prevented
    });
    assert.equal(overlayShown, true);
    const body = (await posted).postDataJSON();
    assert.equal(body.video_url, 'https://videos.example/watch?v=dropped');
    assert.equal(body.preset, 'video');
    assert.equal(await page.locator('#drop-overlay').isVisible(), false);
    await page.waitForFunction(() => document.querySelector('#url').value === '');
    await context.close();
  });

  test('controls are reachable by keyboard with a visible focus ring', { timeout: 30000 }, async () => {
    const { context, page } = await newPage({ colorScheme: 'dark' });
    await page.goto(PAGE);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'url', 'the link field starts focused');
    const focused = () =>
      page.evaluate(() => {
        const e = document.activeElement;
        const style = getComputedStyle(e);
        return `${e.id}:${style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2 ? 'ring' : 'no ring'}`;
      });
    const order = [];
    for (const key of ['Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
      await page.keyboard.press(key);
      order.push(await focused());
    }
    assert.deepEqual(order, ['preset:ring', 'start:ring', 'preset:ring', 'url:ring', 'open-folder:ring']);
    for (const name of ['Open folder', 'Download']) {
      assert.equal(await page.getByRole('button', { name }).count(), 1, `${name} is a real button`);
    }
    assert.equal(await page.getByLabel('Video or playlist link').count(), 1);
    assert.equal(await page.getByLabel('Format').count(), 1);
    await context.close();
  });
});

describe('address, repeated sends, announcements and clearing', () => {
  test('opened at localhost, the page moves to the 127.0.0.1 address and connects', { timeout: 60000 }, async () => {
    const { context, page, problems } = await newPage();
    const base = new URL(BASE);
    const typed = `http://localhost:${base.port}/static/index.html?from=typed#top`;
    await page.goto(typed);
    await page.waitForURL(`${BASE}/static/index.html?from=typed#top`, { timeout: 20000 });
    await expectConnection(page, 'connected', 'Connected', 20000);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a second link is sent while the first is on its way; the same request twice is explained', { timeout: 60000 }, async () => {
    const { context, page } = await newPage();
    const posted = [];
    let release;
    const held = new Promise((resolve) => {
      release = resolve;
    });
    await page.route('**/download', async (route) => {
      posted.push(route.request().postDataJSON());
      if (posted.length === 1) await held; // the first answer is slow
      await route.fulfill({ status: 200, body: '' });
    });
    await page.goto(PAGE);
    const send = async (url, preset) => {
      await page.locator('#preset').selectOption(preset);
      await page.locator('#url').fill(url);
      await page.locator('#url').press('Enter');
    };
    const first = 'https://videos.example/watch?v=first';
    const second = 'https://videos.example/watch?v=second';
    await send(first, 'mp3');
    await waitUntil('the first request', async () => posted.length === 1, 10000);
    assert.equal(await page.locator('#download-form').getAttribute('aria-busy'), 'true');

    await send(second, 'mp3');
    await waitUntil('the second request', async () => posted.length === 2, 10000);
    await page.locator('#form-message[data-kind="success"]', { hasText: second }).waitFor();

    await send(first, 'mp3'); // the very same request, still on its way
    await page.locator('#form-message[data-kind="info"]').waitFor();
    assert.match(await page.locator('#form-message').innerText(), /Already sending this link as “Audio, MP3”/);
    assert.equal(await page.locator('#url').getAttribute('aria-invalid'), 'false');
    await send(first, 'ogg'); // the same link in another format is another request
    await waitUntil('the request for the other format', async () => posted.length === 3, 10000);

    release();
    await page.locator('#form-message[data-kind="success"]', { hasText: first }).waitFor();
    await page.waitForFunction(() => !document.querySelector('#download-form').hasAttribute('aria-busy'));
    await send(first, 'mp3'); // once answered, it may be sent again
    await waitUntil('the repeated request', async () => posted.length === 4, 10000);
    assert.deepEqual(posted, [
      { video_url: first, preset: 'mp3' },
      { video_url: second, preset: 'mp3' },
      { video_url: first, preset: 'ogg' },
      { video_url: first, preset: 'mp3' },
    ]);
    await context.close();
  });

  test('finished downloads are announced politely, and no alert sits inside a status region', { timeout: 60000 }, async () => {
    const { context, page, push } = await pageWithScriptedTable();
    const announcer = page.locator('#announcer');
    assert.equal(await announcer.getAttribute('role'), 'status');
    assert.equal(await announcer.getAttribute('aria-live'), 'polite');

    // Already finished when the page first sees it: old news, nothing is said.
    const tasks = {
      1: task('COMPLETE', 'https://videos.example/old', { title: 'Old one', resultPath: 'Old one.mp4' }),
      2: task('DOWNLOADING', 'https://videos.example/a', { title: 'Harbour at dawn', progress: 0.4 }),
      3: task('DOWNLOADING', 'https://videos.example/b', { title: 'B', progress: 0.4 }),
      4: task('DOWNLOADING', 'https://videos.example/c', { title: 'C', progress: 0.4 }),
    };
    await push(tasks);
    assert.equal(await announcer.textContent(), '');

    const cases = [
      ['one finishes', { 2: { status: 'COMPLETE', resultPath: 'Harbour at dawn.mp4' } }, 'Download finished: Harbour at dawn.'],
      ['two end at once, one failing', { 3: { status: 'FAILED' }, 4: { status: 'FAILED' } }, '2 downloads failed.'],
    ];
    for (const [name, changes, expected] of cases) {
      for (const [id, change] of Object.entries(changes)) tasks[id] = { ...tasks[id], ...change };
      await push(tasks);
      await page.waitForFunction((want) => document.querySelector('#announcer').textContent === want, expected, { timeout: 10000 })
        .catch(async () => assert.fail(`${name}: announced "${await announcer.textContent()}"`));
    }

    // An error toast and an informational one: each in its own region, none nested.
    await page.route('**/open-dir', (route) => route.fulfill({ status: 500, body: '' }));
    await page.getByRole('button', { name: 'Open folder' }).click();
    await page.locator('#toast-alerts .toast-error').waitFor();
    await page.unroute('**/open-dir');
    await page.route('**/open-dir', (route) => route.fulfill({ status: 200, body: '' }));
    await page.getByRole('button', { name: 'Open folder' }).click();
    await page.locator('#toasts .toast-info').waitFor();
    assert.equal(await page.locator('#toast-alerts').getAttribute('role'), 'alert');
    const nested = await page.evaluate(() =>
      [...document.querySelectorAll('[role="status"], [role="alert"], [aria-live]')]
        .filter((region) => region.parentElement.closest('[role="status"], [role="alert"], [aria-live]'))
        .map((region) => region.id || region.className));
    assert.deepEqual(nested, [], 'live regions inside live regions');
    await context.close();
  });

  test('"Clear finished" hides finished cards in this page only', { timeout: 60000 }, async () => {
    const { context, page, push, send } = await pageWithScriptedTable();
    const requests = [];
    page.on('request', (req) => requests.push(`${req.method()} ${new URL(req.url()).pathname}`));
    const button = page.getByRole('button', { name: 'Clear finished' });
    const tasks = {
      4: task('DOWNLOADING', 'https://videos.example/d', { title: 'Still going', progress: 0.3 }),
      3: task('COMPLETE', 'https://videos.example/c', { title: 'Done', resultPath: 'Done.mp4' }),
      2: task('FAILED', 'https://videos.example/b', { title: 'Broken' }),
      1: task('COMPLETE', 'https://videos.example/a', { title: 'Done too' }),
    };
    await push(tasks);
    assert.equal(await button.isVisible(), true);
    await button.click();
    await page.waitForFunction(() => document.querySelectorAll('li.task').length === 1);
    assert.deepEqual(await cardIds(page), ['4']);
    assert.equal(await page.locator('#task-count').textContent(), '1 item · 1 active');
    const told = page.locator('#toasts .toast', { hasText: 'Cleared 3 finished downloads.' });
    assert.equal(await told.locator('.toast-text').textContent(), 'Cleared 3 finished downloads. Their files stay in the download folder.');
    assert.equal(await told.getByRole('button', { name: 'Undo' }).isVisible(), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'tasks-heading', 'focus stays in the list');
    assert.equal(await button.isVisible(), false, 'nothing left to clear');
    // The program is asked to forget ended jobs once the undo time is over; cards of no job are
    // this page's alone, so even then nothing is sent.
    await told.waitFor({ state: 'detached', timeout: 30000 });
    assert.deepEqual(requests, [], 'the program was not asked to change anything');

    // Later tables: the cleared cards stay hidden while they are the same tasks; a task that
    // finishes now, or an id that comes back as another task (a restarted program), shows.
    const shows = (ids) =>
      page.waitForFunction((want) => [...document.querySelectorAll('li.task')].map((li) => li.dataset.id).join() === want, ids.join(), { timeout: 10000 });
    tasks[4] = { ...tasks[4], status: 'COMPLETE', progress: null, resultPath: 'Still going.mp4' };
    tasks[5] = task('NEW', 'https://videos.example/e');
    send(frame(tasks));
    await shows(['5', '4']);
    assert.equal(await button.isVisible(), true);
    tasks[1] = task('COMPLETE', 'https://videos.example/other', { title: 'Another video' });
    send(frame(tasks));
    await shows(['5', '4', '1']);
    assert.equal(await card(page, '1').locator('.task-title').textContent(), 'Another video');

    // Everything cleared: the empty state says so rather than "No downloads yet".
    tasks[5] = { ...tasks[5], status: 'FAILED' };
    send(frame(tasks));
    await page.locator('li.task[data-id="5"][data-status="FAILED"]').waitFor();
    await button.click();
    await page.locator('#empty').waitFor({ state: 'visible' });
    assert.equal(await page.locator('#empty .empty-title').textContent(), 'No downloads in the list');
    assert.equal(await page.locator('#task-count').textContent(), '');
    await told.waitFor();
    await told.waitFor({ state: 'detached', timeout: 30000 });
    assert.deepEqual(requests, [], 'the program was not asked to change anything');
    await context.close();
  });
});

// ---------------------------------------------------------------- jobs

const MOCK_ONLY = !USING_MOCK && 'needs the mock server\'s seeded history';
const REAL_ONLY = USING_MOCK && 'needs the real program, killed and started again';

async function mockPost(pathname, body) {
  const res = await fetch(`${BASE}${pathname}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.ok(res.ok, `${pathname}: ${res.status}`);
  return res.status === 204 ? null : res.json().catch(() => null);
}

/** A request to the server's routes from outside the page, as a script would send it. */
async function api(method, pathname, body) {
  const init = { method };
  if (body !== undefined) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(body);
  }
  const res = await fetch(`${BASE}${pathname}`, init);
  const text = await res.text();
  let json = null;
  try {
    json = JSON.parse(text);
  } catch {
    json = null;
  }
  return { status: res.status, json, text };
}

const startJob = async (url, options = {}) => {
  const res = await api('POST', '/jobs', { url, preset: null, options });
  assert.equal(res.status, 201, res.text);
  return res.json.id;
};

/** No limit, and with the mock nothing else either: it forgets its jobs and counts ids from 1. */
async function freshJobs() {
  if (USING_MOCK) await mockPost('/__reset');
  else assert.equal((await api('PUT', '/settings', { maxParallelJobs: 0, autoRetry: 0 })).status, 200);
}

/** Every run of the real program's fake yt-dlp so far, as its arguments, oldest first. */
function ytdlpRuns() {
  const dir = path.join(FAKE_DIR, 'calls');
  return fs.readdirSync(dir)
    .map((f) => ({ f, t: fs.statSync(path.join(dir, f)).mtimeMs }))
    .sort((a, b) => a.t - b.t || a.f.localeCompare(b.f))
    .map(({ f }) => fs.readFileSync(path.join(dir, f), 'utf8').split('\n').slice(0, -1));
}

/** The arguments of the download (not a probe) the fake yt-dlp was run for with `link`. */
const downloadRunFor = (link) =>
  waitUntil(`yt-dlp to download ${link}`, async () => ytdlpRuns().findLast((args) => args.at(-1) === link && !args.includes('-J')), 20000);

/** Asserts that `args` hold `expected` one after the other. */
function assertRunOf(args, expected) {
  const at = args.indexOf(expected[0]);
  assert.deepEqual(args.slice(at, at + expected.length), expected, args.join(' '));
}

const PRIVATE_HINT = 'This video is private; only invited accounts can watch it. Use cookies from a browser signed in to such an account.';

const group = (page, id) => page.locator(`li.job[data-job="${id}"]`);
const focusedName = (page) => page.evaluate(() => {
  const e = document.activeElement;
  return e.getAttribute('aria-label') || e.id || e.textContent.trim();
});

/** Tab and Shift+Tab, each more times than `selector` has stops, never take focus out of it. */
async function assertFocusStaysIn(page, selector) {
  const inside = () => page.evaluate((sel) => document.querySelector(sel).contains(document.activeElement) && document.activeElement !== document.querySelector(sel), selector);
  const stops = await page.locator(selector).evaluate((root) => root.querySelectorAll('button, select, input, [tabindex="0"]').length);
  for (const key of ['Tab', 'Shift+Tab']) {
    for (let i = 0; i <= stops; i += 1) {
      await page.keyboard.press(key);
      assert.equal(await inside(), true, `${key} ${i + 1} left ${selector} for ${await focusedName(page)}`);
    }
  }
}

/**
 * Opens the page and waits until both feeds have answered: the table's status shows, and the
 * job feed's first list has arrived, so every change of a job from then on is news to the page.
 */
async function openPage(page) {
  const jobsListed = new Promise((resolve) => {
    page.on('websocket', (ws) => {
      if (new URL(ws.url()).pathname === '/jobs/ws') ws.once('framereceived', resolve);
    });
  });
  await page.goto(PAGE);
  await expectConnection(page, 'connected', 'Connected');
  await jobsListed;
}

describe('jobs', () => {
  test('a failed download is a card of its own with the hint; Details shows the log and copies it; Start over and Remove', { timeout: 120000 }, async () => {
    await freshJobs();
    const { context, page, problems } = await newPage();
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: BASE });
    await openPage(page);

    // A download that fails once its video has started: that video no longer claims to download.
    const broken = 'https://videos.example/watch?v=broken-clip';
    const brokenId = await startJob(broken);
    await page.locator(`li.job[data-job="${brokenId}"][data-state="failed"]`).waitFor({ timeout: 30000 });
    assert.equal(await group(page, brokenId).locator('.job-message').innerText(),
      'The site refused the download: update yt-dlp, and for content that needs signing in use cookies from your browser.');
    assert.equal(await group(page, brokenId).locator('li.task .badge').innerText(), 'Stopped');
    assert.equal(await group(page, brokenId).locator('li.task .task-progress').isVisible(), false);
    await page.waitForFunction(() => document.querySelector('#announcer').textContent === 'Download failed: Clip one.');

    // One that yt-dlp refuses before any video starts: the job itself is the card.
    const link = 'https://videos.example/watch?v=private-clip';
    await page.locator('#url').fill(link);
    await page.locator('#url').press('Enter');
    const failed = ofLink(page, link, 'failed');
    await failed.waitFor({ timeout: 30000 });
    const id = Number(await failed.getAttribute('data-job'));
    assert.equal(await failed.locator('.job-message').innerText(), PRIVATE_HINT);
    assert.equal(await failed.locator('.job-head .badge').innerText(), 'Failed');
    assert.equal(await failed.locator('li.task').count(), 0);
    await page.waitForFunction((l) => document.querySelector('#announcer').textContent === `Download failed: ${l}.`, link);
    assert.deepEqual(
      await failed.locator('.job-actions button:visible').evaluateAll((bs) => bs.map((b) => b.getAttribute('aria-label'))),
      [`Resume: ${link}`, `Start over: ${link}`, `Details: ${link}`, `Remove: ${link}`],
    );
    await shot(page, 'job-failed-800x600-light.png');

    // Details: a modal dialog named for the job, with yt-dlp's words and Copy; Tab stays inside,
    // Escape goes back to the button.
    const detailsButton = failed.getByRole('button', { name: `Details: ${link}` });
    await detailsButton.focus();
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: `Details: ${link}` });
    await dialog.waitFor();
    await page.waitForFunction(() => /Private video/.test(document.querySelector('#details-log').textContent));
    assert.match(await page.locator('#details-summary').innerText(), /^Failed · yt-dlp exit code 1 .*This video is private/);
    await assertFocusStaysIn(page, '#details-dialog');
    await dialog.getByRole('button', { name: 'Copy' }).click();
    await page.locator('#details-status', { hasText: 'Copied to the clipboard.' }).waitFor();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(copied, await page.locator('#details-log').textContent());
    assert.ok(copied.startsWith(`Downloading: ${link}\n`), copied);
    assert.match(copied, /ERROR: \[youtube\] pr1v4te: Private video/);
    await shot(page, 'job-details-800x600-light.png');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'hidden' });
    assert.equal(await focusedName(page), `Details: ${link}`);

    // Start over: a new job of the same link takes the old one's place, and the old one is only
    // an earlier attempt inside it, with no buttons of its own (so no second try from it).
    const retried = page.waitForResponse((r) => r.request().method() === 'POST' && new URL(r.url()).pathname === `/jobs/${id}/retry`);
    await failed.getByRole('button', { name: `Start over: ${link}` }).click();
    const again = await (await retried).json();
    assert.equal(again.retryOf, id);
    const newer = group(page, again.id);
    await page.locator(`li.job[data-job="${again.id}"][data-state="failed"]`).waitFor({ timeout: 30000 });
    await group(page, id).waitFor({ state: 'detached' });
    const order = await cardJobIds(page);
    assert.deepEqual([order.includes(again.id), order.includes(id), order.includes(brokenId)], [true, false, true], `one entry for the link: ${order}`);
    assert.equal(await newer.locator('.job-attempts-summary').innerText(), 'Earlier attempts (1)');
    assert.deepEqual(await newer.locator('.job-attempts-list li').allTextContents(), [`Failed: ${PRIVATE_HINT}`]);
    assert.equal(await newer.locator('.job-attempts .job-actions').count(), 0);
    assert.deepEqual(
      await newer.locator('.job-actions button:visible').evaluateAll((bs) => bs.map((b) => b.getAttribute('aria-label'))),
      [`Resume: ${link}`, `Start over: ${link}`, `Details: ${link}`, `Remove: ${link}`],
    );

    // Remove: the job and its earlier attempt go from the list at once, with an Undo; once the
    // undo time is over, from the program's journal too.
    await newer.getByRole('button', { name: `Remove: ${link}` }).click();
    await newer.waitFor({ state: 'detached' });
    assert.equal(await focusedName(page), 'Resume: Clip one', 'focus moves to the next job');
    const told = page.locator('#toasts .toast', { hasText: 'Removed' });
    assert.equal(await told.locator('.toast-text').textContent(), `Removed “${link}”.`);
    assert.equal(await told.getByRole('button', { name: 'Undo' }).isVisible(), true);
    await waitUntil('the program to forget both attempts', async () => {
      const [a, b] = await Promise.all([api('GET', `/jobs/${again.id}`), api('GET', `/jobs/${id}`)]);
      return a.status === 404 && b.status === 404;
    }, 30000);
    assert.equal((await api('GET', `/jobs/${brokenId}`)).status, 200, 'the other job stays');
    assert.equal(await group(page, id).count(), 0, 'the earlier attempt does not show on its own');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a running playlist has one Cancel on its group; cancelled, the video it was fetching says Stopped', { timeout: 90000 }, async () => {
    await freshJobs();
    const { context, page, problems } = await newPage();
    await openPage(page);
    const link = 'https://videos.example/hold-playlist?n=3';
    const id = await startJob(link);
    const playlist = group(page, id);
    // Its first video done, the second held at 37 %.
    await page.waitForFunction((i) => {
      const li = document.querySelector(`li.job[data-job="${i}"]`);
      return li && li.querySelectorAll('li.task').length === 2 && li.querySelector('li.task[data-status="DOWNLOADING"] .pct')?.textContent === '37%';
    }, id, { timeout: 30000 });
    // The bytes come with the job feed, which may follow the table that moved the video.
    const counted = USING_MOCK ? '1 of 2 done, 5.3 MB of 7.8 MB, 1 MB/s, 3 sec left' : null;
    await page.waitForFunction(([i, want]) => {
      const text = document.querySelector(`li.job[data-job="${i}"] .job-count`)?.textContent ?? '';
      return want === null ? /^1 of 2 done/.test(text) : text === want;
    }, [id, counted], { timeout: 10000 })
      .catch(async (e) => assert.fail(`${e.message}: the head says "${await playlist.locator('.job-count').innerText()}"`));
    const cancels = playlist.getByRole('button', { name: /^Cancel/ });
    assert.equal(await cancels.count(), 1, 'one Cancel for the whole playlist');
    assert.equal(await cancels.getAttribute('aria-label'), `Cancel: ${link}`);
    await shot(page, 'job-running-800x600-light.png');

    const cancelled = page.waitForRequest(isPost(`/jobs/${id}/cancel`));
    await cancels.focus();
    await page.keyboard.press('Enter');
    await cancelled;
    await page.locator(`li.job[data-job="${id}"][data-state="cancelled"]`).waitFor({ timeout: 30000 });
    assert.deepEqual(await playlist.locator('li.task .badge').allInnerTexts(), ['Stopped', 'Complete']);
    assert.equal(await playlist.locator('.task-progress:visible').count(), 0);
    assert.equal(await playlist.locator('.job-head .badge').innerText(), 'Cancelled');
    assert.equal(await playlist.getByRole('button', { name: /^Retry/ }).isVisible(), true);
    await page.waitForFunction((l) => document.querySelector('#announcer').textContent === `Download cancelled: ${l}.`, link, { timeout: 10000 })
      .catch(async (e) => assert.fail(`${e.message}: announced "${await page.locator('#announcer').textContent()}"`));
    const job = (await api('GET', `/jobs/${id}`)).json;
    assert.deepEqual([job.state, job.reason], ['cancelled', 'Cancelled']);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('Pause leaves Resume under the pointer; Resume goes on as the same job with Pause there; Cancel still ends it', { timeout: 90000 }, async () => {
    await freshJobs();
    const { context, page, problems } = await newPage();
    await openPage(page);
    const link = 'https://videos.example/watch?v=hold-pause';
    const id = await startJob(link);
    const job = group(page, id);
    const held = () => page.waitForFunction((i) => {
      const li = document.querySelector(`#jobs > li.job[data-job="${i}"][data-state="running"]`);
      return li && li.querySelector('li.task[data-status="DOWNLOADING"] .pct')?.textContent === '37%';
    }, id, { timeout: 30000 });
    await held();
    const buttons = () => job.locator('.job-actions button:visible').evaluateAll((bs) => bs.map((b) => b.getAttribute('aria-label')));
    assert.deepEqual(await buttons(), ['Pause: Clip one', 'Cancel: Clip one']);
    const box = await job.getByRole('button', { name: 'Pause: Clip one' }).boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    const underPointer = () => page.evaluate(([px, py]) => document.elementFromPoint(px, py)?.closest('button')?.getAttribute('aria-label') ?? null, [x, y]);

    const paused = page.waitForRequest(isPost(`/jobs/${id}/pause`));
    await page.mouse.click(x, y);
    await paused;
    await page.locator(`#jobs > li.job[data-job="${id}"][data-state="paused"]`).waitFor({ timeout: 30000 });
    assert.equal(await underPointer(), 'Resume: Clip one');
    assert.deepEqual(await buttons(), ['Resume: Clip one', 'Cancel: Clip one']);
    assert.equal(await job.locator('.job-head .badge').innerText(), 'Paused');
    assert.equal(await job.locator('li.task .badge').innerText(), 'Stopped');
    const kept = await job.locator('.job-message').innerText();
    if (USING_MOCK) assert.equal(kept, 'Paused — 1.4 MB of 3.9 MB');
    else assert.match(kept, /^Paused/);
    await page.waitForFunction(() => document.querySelector('#announcer').textContent === 'Download paused: Clip one.', null, { timeout: 10000 })
      .catch(async (e) => assert.fail(`${e.message}: announced "${await page.locator('#announcer').textContent()}"`));
    await shot(page, 'job-paused-800x600-light.png');
    assert.equal((await api('GET', `/jobs/${id}`)).json.state, 'paused');

    const resumed = page.waitForResponse((r) => r.request().method() === 'POST' && new URL(r.url()).pathname === `/jobs/${id}/resume`);
    await page.mouse.click(x, y);
    assert.equal((await (await resumed).json()).id, id);
    await held();
    // Its name may be the link until the program lists the new run's video.
    assert.match(await underPointer(), /^Pause: /);
    const listed = await page.locator('#jobs > li.job').evaluateAll((lis) => lis.map((li) => Number(li.dataset.job)));
    assert.deepEqual([listed[0], listed.filter((j) => j === id).length], [id, 1], `the same job, no new one above it: ${listed}`);
    assert.deepEqual((await api('GET', '/jobs')).json.jobs.filter((j) => j.retryOf === id), []);
    assert.equal(await page.locator('#announcer').textContent(), 'Resumed: Clip one.');
    const again = (await api('GET', `/jobs/${id}`)).json;
    assert.deepEqual([again.state, again.runs, again.retryOf], ['running', 2, null]);

    await job.getByRole('button', { name: 'Cancel: Clip one' }).click();
    await page.locator(`#jobs > li.job[data-job="${id}"][data-state="cancelled"]`).waitFor({ timeout: 30000 });
    assert.equal((await api('GET', `/jobs/${id}`)).json.state, 'cancelled');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the settings dialog holds the parallel limit: with 1, a second download waits until the first ends', { timeout: 120000 }, async () => {
    await freshJobs();
    const { context, page, problems } = await newPage();
    await openPage(page);
    const opener = page.getByRole('button', { name: 'Settings' });
    await opener.focus();
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'Settings' });
    await dialog.waitFor();
    assert.equal(await focusedName(page), 'max-parallel', 'focus on the first setting');
    const select = dialog.getByLabel('Downloads at once');
    await page.waitForFunction(() => !document.querySelector('#settings-save').disabled);
    assert.equal(await select.inputValue(), '0');
    assert.equal(await select.locator('option:checked').innerText(), 'No limit');
    const retries = dialog.getByLabel('Try again by itself');
    assert.equal(await retries.inputValue(), '0');
    assert.equal(await retries.locator('option:checked').innerText(), 'Never');
    assert.deepEqual(await retries.locator('option').allInnerTexts(),
      ['Never', 'Once', 'Up to 2 times', 'Up to 3 times', 'Up to 5 times', 'Up to 10 times']);
    await assertFocusStaysIn(page, '#settings-dialog');
    await shot(page, 'settings-800x600-light.png');
    await select.selectOption('1');
    const put = page.waitForRequest((r) => r.method() === 'PUT' && new URL(r.url()).pathname === '/settings');
    await dialog.getByRole('button', { name: 'Save' }).click();
    assert.deepEqual((await put).postDataJSON(), { maxParallelJobs: 1, autoRetry: 0 });
    await dialog.waitFor({ state: 'hidden' });
    assert.equal(await focusedName(page), 'open-settings');
    await page.locator('.toast', { hasText: 'Saved: 1 at a time.' }).waitFor();
    assert.deepEqual((await api('GET', '/settings')).json, { maxParallelJobs: 1, autoRetry: 0 });

    const first = await startJob('https://videos.example/hold-first');
    const second = await startJob('https://videos.example/hold-second');
    await page.locator(`li.job[data-job="${second}"][data-state="queued"]`).waitFor({ timeout: 30000 });
    await page.locator(`li.job[data-job="${first}"][data-state="running"]`).waitFor();
    assert.equal(await group(page, second).locator('.job-message').innerText(), 'Waiting until fewer downloads are running.');
    assert.equal(await group(page, second).locator('.job-head .badge').innerText(), 'Waiting');
    assert.equal(await group(page, second).getByRole('button', { name: /^Cancel/ }).isVisible(), true, 'a waiting download can be cancelled');

    // Escape leaves the setting as it was.
    await opener.click();
    await page.waitForFunction(() => document.querySelector('#max-parallel').value === '1' && !document.querySelector('#settings-save').disabled);
    await select.selectOption('5');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'hidden' });
    assert.deepEqual((await api('GET', '/settings')).json, { maxParallelJobs: 1, autoRetry: 0 });

    // The first one cancelled, the waiting one starts.
    await group(page, first).getByRole('button', { name: /^Cancel/ }).click();
    await page.locator(`li.job[data-job="${second}"][data-state="running"]`).waitFor({ timeout: 30000 });
    // It has moved up into the place of the first; a click there at once would be taken for a
    // repeat of the last one and dropped, so the keyboard presses its Cancel.
    await group(page, second).getByRole('button', { name: /^Cancel/ }).focus();
    await page.keyboard.press('Enter');
    await page.locator(`li.job[data-job="${second}"][data-state="cancelled"]`).waitFor({ timeout: 30000 });
    assert.deepEqual(problems, []);
    await context.close();
    await freshJobs();
  });

  test('after the program was killed and started again: files, a missing file, reasons, and the interrupted ones to resume', { timeout: 180000, skip: REAL_ONLY }, async () => {
    await freshJobs();
    const links = {
      kept: 'https://videos.example/watch?v=kept&title=Old-song',
      moved: 'https://videos.example/watch?v=moved&title=Moved-away',
      refused: 'https://videos.example/watch?v=private-earlier',
      held1: 'https://videos.example/watch?v=hold-earlier-1',
      held2: 'https://videos.example/watch?v=hold-earlier-2',
    };
    const ids = {};
    for (const [name, link] of Object.entries(links)) ids[name] = await startJob(link);
    const state = async (id) => (await api('GET', `/jobs/${id}`)).json.state;
    await waitUntil('the first three to end and the others to run', async () => {
      const states = await Promise.all(Object.values(ids).map(state));
      return states.join() === 'succeeded,succeeded,failed,running,running';
    }, 30000);
    await waitUntil('the held ones to fetch their video', async () => {
      const jobs = await Promise.all([ids.held1, ids.held2].map(async (id) => (await api('GET', `/jobs/${id}`)).json));
      return jobs.every((j) => j.tasks.length === 1);
    }, 30000);

    await server.stop({ kill: true });
    fs.rmSync(path.join(START_CWD, 'out', 'Moved-away.mp4'));
    await server.start();

    const { context, page, problems } = await newPage({ height: 1400 });
    await page.goto(PAGE);
    await expectConnection(page, 'connected', 'Connected');
    await page.locator(`#history > li.job[data-job="${ids.held2}"][data-state="interrupted"]`).waitFor({ timeout: 30000 });
    const ours = new Set(Object.values(ids));
    const shown = await page.locator('#history > li.job').evaluateAll((lis) => lis.map((li) => Number(li.dataset.job)));
    assert.deepEqual(shown.filter((id) => ours.has(id)), [ids.held2, ids.held1, ids.refused, ids.moved, ids.kept], 'newest first');
    assert.equal(await page.locator('#jobs > li.job').count(), 0, 'nothing runs');

    // A file still in the folder plays; one that is gone says so, and nothing offers to open it.
    await group(page, ids.kept).locator('video.preview[src="/preview/Old-song.mp4"]').waitFor({ state: 'attached' });
    const gone = group(page, ids.moved).locator('li.task');
    await gone.locator('.task-note', { hasText: 'This file is no longer in the download folder.' }).waitFor();
    assert.equal(await gone.locator('video, audio, a').count(), 0);
    assert.equal(await group(page, ids.refused).locator('.job-message').innerText(), PRIVATE_HINT);
    assert.equal(await group(page, ids.refused).getByRole('button', { name: /^Start over/ }).isVisible(), true);
    for (const id of [ids.held1, ids.held2]) {
      assert.equal(await group(page, id).locator('.job-head .badge').innerText(), 'Interrupted');
      assert.equal(await group(page, id).locator('.job-message').innerText(), 'Velmar was closed before this download finished.');
    }

    // The notice: two interrupted downloads; Resume all resumes each, oldest first, as itself.
    const notice = page.getByRole('region', { name: /interrupted/ });
    assert.equal(await notice.locator('.notice-text').innerText(), '2 downloads were interrupted when Velmar closed.');
    await shot(page, 'history-real-800x1400-light.png');
    const resumes = [];
    page.on('request', (r) => {
      const m = r.method() === 'POST' && /^\/jobs\/(\d+)\/resume$/.exec(new URL(r.url()).pathname);
      if (m) resumes.push(Number(m[1]));
    });
    await notice.getByRole('button', { name: 'Resume all' }).click();
    await notice.waitFor({ state: 'hidden', timeout: 30000 });
    assert.deepEqual(resumes, [ids.held1, ids.held2]);
    await page.waitForFunction(() => document.querySelector('#announcer').textContent === 'Resumed 2 downloads.');
    assert.equal(await focusedName(page), 'tasks-heading');
    const held = [ids.held1, ids.held2];
    assert.deepEqual((await api('GET', '/jobs')).json.jobs.filter((j) => held.includes(j.retryOf)), [], 'no new jobs');
    for (const id of held) await page.locator(`#jobs > li.job[data-job="${id}"]`).waitFor();
    for (const id of held) assert.equal((await api('POST', `/jobs/${id}/cancel`)).status, 202);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('after a restart the history is there: files, missing files, reasons, and the interrupted ones to resume', { timeout: 90000, skip: MOCK_ONLY }, async () => {
    await mockPost('/__reset');
    const earlier = (id, state, tasks, extra = {}) => ({
      id, url: `https://videos.example/watch?v=earlier-${id}`, state, exitCode: state === 'failed' ? 1 : null, tasks, ...extra,
    });
    await mockPost('/__seed', {
      files: ['old song.mp3'],
      jobs: [
        earlier(101, 'succeeded', [{ id: '1', title: 'Old song', status: 'COMPLETE', progress: 1, resultPath: 'old song.mp3' }]),
        earlier(102, 'succeeded', [{ id: '2', title: 'Moved away', status: 'COMPLETE', progress: 1, resultPath: 'moved away.mp4' }]),
        earlier(103, 'failed', [], { reason: 'ERROR: [generic] x: Unable to download webpage: HTTP Error 404: Not Found\nmore text' }),
        earlier(104, 'interrupted', [{ id: '3', title: 'Half one', status: 'DOWNLOADING', progress: 0.4 }], { reason: 'Velmar was closed before this download finished' }),
        earlier(105, 'interrupted', [], { reason: 'Velmar was closed before this download finished' }),
      ],
    });
    // A download of this run: its task ids are the same numbers as those of the earlier jobs.
    await mockPost('/download', { video_url: 'https://videos.example/watch?v=this-run', preset: null });
    const { context, page, problems } = await newPage({ height: 1400 });
    await page.goto(PAGE);
    await expectConnection(page, 'connected', 'Connected');
    await page.locator('li.job[data-job="106"][data-state="succeeded"]').waitFor({ timeout: 20000 });
    assert.deepEqual(await page.locator('#jobs > li.job').evaluateAll((lis) => lis.map((li) => li.dataset.job)), ['106']);
    assert.deepEqual(await page.locator('#history > li.job').evaluateAll((lis) => lis.map((li) => li.dataset.job)), ['105', '104', '103', '102', '101']);
    assert.equal(await page.locator('#history-heading').isVisible(), true);
    assert.equal(await group(page, 101).locator('.task-title').innerText(), 'Old song', 'not this run\'s task 1');
    assert.equal(await group(page, 106).locator('.task-title').innerText(), 'Clip one');

    assert.equal(await group(page, 103).locator('.job-message').innerText(), '[generic] x: Unable to download webpage: HTTP Error 404: Not Found.');
    assert.equal(await group(page, 104).locator('li.task .badge').innerText(), 'Stopped');
    // A file still in the folder plays; one that is gone says so, and nothing offers to open it.
    await group(page, 101).locator('audio.preview[src="/preview/old%20song.mp3"]').waitFor({ state: 'attached' });
    const gone = group(page, 102).locator('li.task');
    await gone.locator('.task-note', { hasText: 'This file is no longer in the download folder.' }).waitFor();
    assert.equal(await gone.locator('video, audio, a').count(), 0);
    assert.deepEqual((await mockCalls()).previewHead.sort(), ['moved away.mp4', 'old song.mp3'], 'earlier files are checked; this run\'s are not');

    // The notice: two interrupted downloads.
    const notice = page.getByRole('region', { name: /interrupted/ });
    assert.equal(await notice.locator('.notice-text').innerText(), '2 downloads were interrupted when Velmar closed.');
    await shot(page, 'history-800x1400-light.png');
    await notice.getByRole('button', { name: 'Dismiss' }).click();
    await notice.waitFor({ state: 'hidden' });
    assert.equal(await focusedName(page), 'tasks-heading');
    await page.reload();
    await page.locator('li.job[data-job="105"]').waitFor();
    assert.equal(await notice.isVisible(), false, 'dismissed stays dismissed');

    // Another page that has not dismissed them resumes both, oldest first.
    const other = await newPage();
    await other.page.goto(PAGE);
    const otherNotice = other.page.getByRole('region', { name: /interrupted/ });
    await otherNotice.waitFor();
    // The resumed downloads soon finish and say so in the same region: keep everything it said.
    await other.page.evaluate(() => {
      window.__said = [];
      const region = document.querySelector('#announcer');
      new MutationObserver(() => window.__said.push(region.textContent)).observe(region, { childList: true, characterData: true, subtree: true });
    });
    await otherNotice.getByRole('button', { name: 'Resume all' }).click();
    await otherNotice.waitFor({ state: 'hidden', timeout: 20000 });
    assert.deepEqual((await mockCalls()).resume, [104, 105]);
    assert.deepEqual((await mockCalls()).retry, []);
    await other.page.waitForFunction(() => window.__said.includes('Resumed 2 downloads.'));
    assert.deepEqual([...problems, ...other.problems], []);
    await other.context.close();
    await context.close();
  });

  test('typing goes on undisturbed with 100 jobs in the feed and playlists of thousands', { timeout: 120000 }, async () => {
    const { context, page, send, sendJobs } = await pageWithScriptedTable();
    const tasks = {};
    for (let i = 0; i < 2000; i += 1) tasks[i] = task('DOWNLOADING', `https://videos.example/watch?v=${i}`, { title: `Video ${i}`, progress: 0 });
    const jobTask = (id, i) => ({ id: String(id), title: `Earlier ${i}`, thumbnail: null, status: 'COMPLETE', progress: 1, resultPath: null });
    const jobs = [{ id: 500, url: 'https://videos.example/playlist?list=big', state: 'running', liveTasks: true, tasks: Object.keys(tasks).map((id) => ({ id, status: 'DOWNLOADING' })) }];
    for (let j = 0; j < 99; j += 1) {
      const n = j < 2 ? 1000 : 1;
      jobs.push({ id: 400 - j, url: `https://videos.example/earlier/${j}`, state: j % 7 === 3 ? 'failed' : 'succeeded', reason: j % 7 === 3 ? 'ERROR: gone' : null, liveTasks: false,
        tasks: Array.from({ length: n }, (_, i) => jobTask(i, i)) });
    }
    await sendJobs(jobs);
    send(frame(tasks));
    await page.waitForFunction(() => document.querySelectorAll('li.task').length === 2000 + 2000 + 97, null, { timeout: 30000 });
    await page.locator('#url').focus();
    const typed = 'https://videos.example/playlist?list=typed-while-busy';
    let k = 1;
    for (const ch of typed) {
      tasks[k % 2000] = { ...tasks[k % 2000], progress: (k % 100) / 100 };
      send(frame(tasks));
      if (k % 3 === 0) sendJobs(jobs.map((j, i) => (i === 0 ? { ...j, tasks: j.tasks.map((t) => ({ ...t, progress: (k % 100) / 100 })) } : j)));
      await page.keyboard.type(ch);
      k += 7;
    }
    assert.equal(await page.locator('#url').inputValue(), typed);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'url');
    await page.waitForFunction(() => document.querySelectorAll('li.task').length === 2000 + 2000 + 97, null, { timeout: 30000 });
    assert.equal(await page.locator('#history > li.job').count(), 99);
    assert.equal(await page.locator('#jobs li.job[data-job="500"] li.task').count(), 2000);
    await context.close();
  });
});

const cardJobIds = (page) => page.locator('li.job').evaluateAll((lis) => lis.map((li) => Number(li.dataset.job)));

describe('results that are not media', () => {
  test('are never offered to open: the file is named and "Show in folder" opens the folder', { timeout: 60000 }, async () => {
    const { context, page, push } = await pageWithScriptedTable();
    await page.route('**/open-dir', (route) => route.fulfill({ status: 200, body: '' }));
    await push({
      3: task('COMPLETE', 'https://site.example/clip.html', { title: 'A page', resultPath: 'clip.html' }),
      2: task('COMPLETE', 'https://site.example/logo', { title: 'A drawing', resultPath: 'logo.svg' }),
      1: task('COMPLETE', 'https://site.example/cover', { title: 'A cover', resultPath: 'cover.png' }),
    });
    for (const id of ['3', '2']) {
      assert.equal(await card(page, id).locator('a, img.preview, iframe, object, embed').count(), 0, id);
    }
    assert.equal(await card(page, '3').locator('.file-name').innerText(), 'clip.html');
    assert.equal(await card(page, '1').locator('img.preview').getAttribute('src'), '/preview/cover.png', 'images keep their preview');
    // Every finished file can be found in its folder, an image too.
    assert.equal(await card(page, '1').getByRole('button', { name: /Show in folder/ }).isVisible(), true);
    const opened = page.waitForRequest(isPost('/open-dir'));
    await card(page, '3').getByRole('button', { name: 'Show in folder: A page' }).click();
    await opened;
    await context.close();
  });
});

// ---------------------------------------------------------------- options

const isJobPost = (req) => req.method() === 'POST' && new URL(req.url()).pathname === '/jobs';
const optionTexts = (locator) => locator.locator('option').evaluateAll((os) => os.map((o) => o.textContent));

async function openOptions(page, link) {
  await page.locator('#url').fill(link);
  const toggle = page.getByRole('button', { name: 'Options', exact: true });
  assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
  const probed = page.waitForRequest(isPost('/probe'));
  await toggle.click();
  assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
  return (await probed).postDataJSON();
}

describe('options', () => {
  test('look inside a video: only the qualities found, subtitles, cookies with why; Download sends them; they are remembered', { timeout: 90000 }, async () => {
    await freshJobs();
    const { context, page, problems } = await newPage({ height: 1000 });
    await page.route('http://thumbs.test/**', (route) => route.fulfill({ contentType: 'image/svg+xml', body: THUMB(200) }));
    await page.goto(PAGE);
    await expectConnection(page, 'connected', 'Connected');
    const toggle = page.getByRole('button', { name: 'Options', exact: true });
    assert.equal(await toggle.isVisible(), false, 'nothing to look into yet');
    const link = 'https://videos.example/watch?v=options-video';
    assert.deepEqual(await openOptions(page, link), { url: link, cookiesFrom: null });
    assert.equal(await focusedName(page), 'options-heading', 'focus moves into the panel');
    const panel = page.getByRole('region', { name: 'Options for this link' });
    await panel.locator('#probe-title', { hasText: 'Clip one' }).waitFor();
    assert.equal(await page.locator('#probe-status').innerText(), 'Found: Clip one.');
    assert.equal(await page.locator('#probe-meta').innerText(), 'Velmar Test Channel · 3:25');
    assert.match(await page.locator('#probe-thumb').getAttribute('src'), /\/__thumb\.svg$/);

    const quality = panel.getByLabel('Quality');
    assert.deepEqual(await optionTexts(quality), ['Best', 'Up to 1080p', 'Up to 720p', 'Up to 480p'], 'heights found, 240 is no cap');
    const cookies = panel.getByLabel('Use cookies from');
    assert.deepEqual(await optionTexts(cookies), ["Don't use cookies", 'Firefox', 'Chromium']);
    assert.match(await cookies.evaluate((s) => document.getElementById(s.getAttribute('aria-describedby')).textContent), /signed in/);
    const subtitles = panel.getByRole('group', { name: 'Subtitles' });
    assert.deepEqual(await subtitles.locator('#subtitle-languages label').allInnerTexts(), ['English (en)', 'German (de)', 'French (fr), made automatically']);
    await shot(page, 'options-video-800x1000-light.png');

    await quality.selectOption({ label: 'Up to 720p' });
    await subtitles.getByLabel('English (en)').check();
    await subtitles.getByLabel('French (fr), made automatically').check();
    await cookies.selectOption({ label: 'Firefox' });
    await panel.getByLabel('Pieces fetched at once').selectOption('4');
    const posted = page.waitForRequest(isJobPost);
    await panel.getByRole('button', { name: 'Download with these options' }).click();
    const body = (await posted).postDataJSON();
    assert.deepEqual(body, {
      url: link,
      preset: 'video',
      options: { maxHeight: 720, subtitles: { languages: ['en', 'fr'], automatic: true, embed: true }, cookiesFrom: 'firefox', fragments: 4 },
    });
    await page.locator('#form-message[data-kind="success"]', { hasText: link }).waitFor();
    assert.equal(await panel.isVisible(), false, 'the panel closes');
    assert.equal(await page.locator('#url').inputValue(), '');
    const made = (await api('GET', '/jobs')).json.jobs.find((j) => j.url === link);
    assert.deepEqual(made.options, body.options, 'the server took them');
    if (!USING_MOCK) {
      const args = await downloadRunFor(link);
      for (const part of [['-S', 'res:720'], ['--write-subs', '--write-auto-subs', '--sub-langs', 'en,fr', '--embed-subs'], ['--cookies-from-browser', 'firefox'], ['-N', '4']]) {
        assertRunOf(args, part);
      }
    }

    // Next time: the same choices, and the probe goes with the remembered browser's cookies.
    await page.reload();
    assert.deepEqual(await openOptions(page, 'https://videos.example/watch?v=another'), { url: 'https://videos.example/watch?v=another', cookiesFrom: 'firefox' });
    await panel.locator('#probe-title', { hasText: 'Clip one' }).waitFor();
    assert.equal(await quality.inputValue(), '720');
    assert.equal(await cookies.inputValue(), 'firefox');
    assert.equal(await panel.getByLabel('Pieces fetched at once').inputValue(), '4');
    assert.deepEqual(await subtitles.locator('#subtitle-languages input:checked').evaluateAll((bs) => bs.map((b) => b.value)), ['en', 'fr']);

    // Escape closes it, back on the button that opened it; closed, the page sends as it always did.
    await quality.focus();
    await page.keyboard.press('Escape');
    assert.equal(await panel.isVisible(), false);
    assert.equal(await focusedName(page), 'options-toggle');
    assert.equal(await page.getByRole('button', { name: 'Options', exact: true }).getAttribute('aria-expanded'), 'false');
    const plain = page.waitForRequest(isPost('/download'));
    await page.locator('#url').press('Enter');
    assert.deepEqual((await plain).postDataJSON(), { video_url: 'https://videos.example/watch?v=another', preset: 'video' });
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a playlist of 2,000 videos is drawn a slice at a time; picked videos become items, with a folder of its own', { timeout: 120000 }, async () => {
    const { context, page, problems } = await newPage({ height: 1000 });
    await page.goto(PAGE);
    await expectConnection(page, 'connected', 'Connected');
    // Each slice of rows arrives in its own task: the page handles input and paints in between.
    await page.evaluate(() => {
      window.__slices = [];
      new MutationObserver((records) => {
        window.__slices.push(document.querySelectorAll('#entries > li').length);
      }).observe(document.querySelector('#entries'), { childList: true });
    });
    await openOptions(page, 'https://videos.example/playlist?list=big&n=2000');
    const field = page.getByRole('group', { name: 'Videos in this playlist' });
    await field.waitFor();
    const numbers = field.getByLabel('Numbers');
    await numbers.click();
    await page.keyboard.type('1-3, 7');
    await page.waitForFunction(() => document.querySelectorAll('#entries > li').length === 2000, null, { timeout: 30000 });
    assert.equal(await numbers.inputValue(), '1-3, 7', 'typing went on while the list was drawn');
    const slices = await page.evaluate(() => window.__slices);
    assert.ok(slices.some((n) => n > 0 && n < 2000), `drawn in slices: ${slices}`);
    assert.equal(await page.locator('#probe-meta').innerText(), 'Velmar Test Channel · Playlist of 2000 videos');
    assert.equal(await page.locator('#entries-count').innerText(), '2000 of 2000 selected.');
    assert.deepEqual(await optionTexts(page.getByLabel('Quality')), ['Best', 'Up to 2160p', 'Up to 1440p', 'Up to 1080p', 'Up to 720p', 'Up to 480p', 'Up to 360p']);

    // None: nothing to download, and the page says so instead of sending.
    await field.getByRole('button', { name: 'None' }).click();
    assert.equal(await page.locator('#entries-count').innerText(), '0 of 2000 selected.');
    await page.getByRole('button', { name: 'Download with these options' }).click();
    await page.locator('#entries-count', { hasText: 'Select at least one video of the playlist.' }).waitFor();
    await numbers.press('Enter');
    assert.equal(await page.locator('#entries-count').innerText(), '4 of 2000 selected.');
    assert.equal(await page.locator('#announcer').textContent(), '4 videos selected.');
    // Named as a screen reader reads it; asked of its own row, since naming all 2,000 is slow.
    await field.locator('#entries > li').nth(9).getByRole('checkbox', { name: /^10\. Entry 10 / }).check();
    assert.deepEqual(await page.locator('#entries input:checked').evaluateAll((bs) => bs.map((b) => b.value)), ['1', '2', '3', '7', '10']);
    await field.getByLabel('Put in a folder of its own').check();
    await page.getByLabel('Quality').selectOption('720');
    await shot(page, 'options-playlist-800x1000-light.png');
    const posted = page.waitForRequest(isJobPost);
    await page.locator('#url').press('Enter'); // Enter in the link field downloads with the options too
    assert.deepEqual((await posted).postDataJSON().options, { maxHeight: 720, items: '1-3,7,10', playlistFolder: true });
    await page.locator('#form-message[data-kind="success"]').waitFor();

    // Every video picked is the whole playlist: no items at all.
    await openOptions(page, 'https://videos.example/playlist?n=5');
    await page.waitForFunction(() => document.querySelectorAll('#entries > li').length === 5);
    await page.getByLabel('Numbers').fill('9');
    await page.getByRole('button', { name: 'Select', exact: true }).click();
    assert.equal(await page.locator('#entries-count').innerText(), 'The playlist has no videos numbered 9.');
    assert.equal(await page.getByLabel('Numbers').getAttribute('aria-invalid'), 'true');
    await page.getByRole('button', { name: 'All', exact: true }).click();
    const whole = page.waitForRequest(isJobPost);
    await page.getByRole('button', { name: 'Download with these options' }).click();
    assert.deepEqual((await whole).postDataJSON().options, { maxHeight: 720, playlistFolder: true }, 'remembered cap and folder, no items');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('three videos of a playlist, at 720p with English subtitles, into a folder of its own: exactly that is asked for', { timeout: 120000 }, async () => {
    await freshJobs();
    const { context, page, problems } = await newPage({ height: 1000 });
    await page.goto(PAGE);
    await expectConnection(page, 'connected', 'Connected');
    let jobPosts = 0;
    page.on('request', (r) => {
      if (isJobPost(r)) jobPosts += 1;
    });
    const link = 'https://videos.example/playlist?list=harbour&n=6';
    await openOptions(page, link);
    await page.waitForFunction(() => document.querySelectorAll('#entries > li').length === 6);
    assert.equal(await page.locator('#probe-status').innerText(), 'Found a playlist: A playlist of 6.');
    const field = page.getByRole('group', { name: 'Videos in this playlist' });
    await field.getByRole('button', { name: 'None' }).click();
    for (const n of [1, 3, 5]) await field.getByRole('checkbox', { name: new RegExp(`^${n}\\. Entry ${n} `) }).check();
    assert.equal(await page.locator('#entries-count').innerText(), '3 of 6 selected.');
    await field.getByLabel('Put in a folder of its own').check();
    await page.getByLabel('Quality').selectOption({ label: 'Up to 720p' });

    // A playlist's look lists no languages, so they are typed; a wrong code is explained at the
    // field, and nothing is sent.
    const languages = page.getByRole('group', { name: 'Subtitles' }).getByLabel('Languages');
    await languages.fill('en/us');
    await page.getByRole('button', { name: 'Download with these options' }).click();
    await page.locator('#subtitle-codes-error', { hasText: '“en/us” is not a language code' }).waitFor();
    assert.equal(await languages.getAttribute('aria-invalid'), 'true');
    assert.equal(await focusedName(page), 'subtitle-codes');
    assert.equal(jobPosts, 0);
    await languages.fill('en');
    assert.equal(await languages.getAttribute('aria-invalid'), null, 'typing clears the error');
    await shot(page, 'options-three-of-a-playlist-800x1000-light.png');
    const posted = page.waitForRequest(isJobPost);
    await page.getByRole('button', { name: 'Download with these options' }).click();
    const body = (await posted).postDataJSON();
    assert.deepEqual(body, {
      url: link,
      preset: 'video',
      options: { maxHeight: 720, items: '1,3,5', subtitles: { languages: ['en'], automatic: false, embed: true }, playlistFolder: true },
    });

    // Those three, and only those, land in the playlist's folder and play from there.
    const job = ofLink(page, link, 'succeeded');
    await job.waitFor({ timeout: 60000 });
    assert.deepEqual(await job.locator('li.task .task-title').allInnerTexts(), ['Clip 5', 'Clip 3', 'Clip 1']);
    // The job's end and its videos' last states come by two feeds: the job ends as soon as yt-dlp
    // has, and the last card may still be catching up.
    const badges = () => job.locator('li.task .badge').allInnerTexts();
    await waitUntil('three finished videos', async () => (await badges()).every((b) => b === 'Complete'), 30000);
    assert.deepEqual(await badges(), ['Complete', 'Complete', 'Complete']);
    await job.locator('li.task').last().scrollIntoViewIfNeeded();
    await job.locator('video.preview[src="/preview/A%20playlist%20of%206/Clip%201.mp4"]').waitFor({ state: 'attached' });
    const made = (await api('GET', '/jobs')).json.jobs.find((j) => j.url === link);
    assert.deepEqual(made.options, body.options, 'the server took them');
    if (!USING_MOCK) {
      const args = await downloadRunFor(link);
      for (const part of [['-S', 'res:720'], ['-I', '1,3,5'], ['--write-subs', '--sub-langs', 'en', '--embed-subs'], ['--output', './out/A playlist of 6/%(title)s.%(ext)s']]) {
        assertRunOf(args, part);
      }
      assert.ok(!args.includes('--write-auto-subs'), args.join(' '));
      assert.deepEqual(fs.readdirSync(path.join(START_CWD, 'out', 'A playlist of 6')).sort(), ['Clip 1.mp4', 'Clip 3.mp4', 'Clip 5.mp4']);
    }
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a slow look can be stopped; a refused link shows the reason and the hint, and cookies help', { timeout: 90000 }, async () => {
    const { context, page, problems } = await newPage();
    await page.goto(PAGE);
    await expectConnection(page, 'connected', 'Connected');
    const slow = 'https://videos.example/slow-one';
    await openOptions(page, slow);
    const status = page.locator('#probe-status');
    await status.filter({ hasText: 'Looking inside the link' }).waitFor();
    assert.equal(await page.locator('#options-panel').getAttribute('aria-busy'), 'true');
    // The mock says what reached it; the program's yt-dlp for the look says its process id.
    const pidFile = path.join(FAKE_DIR, 'slow.pid');
    const looking = USING_MOCK
      ? () => waitUntil('the probe to reach the server', async () => (await mockCalls()).probe.some((p) => p.body.url === slow), 10000)
      : () => waitUntil('yt-dlp to look at the link', async () => fs.existsSync(pidFile) && Number(fs.readFileSync(pidFile, 'utf8')), 20000);
    const ended = USING_MOCK
      ? () => waitUntil('the server to see the probe go', async () => (await mockCalls()).probe.find((p) => p.body.url === slow).aborted, 10000)
      : (pid) => waitUntil('its yt-dlp to be stopped', async () => {
        try {
          process.kill(pid, 0);
          return false;
        } catch {
          return true;
        }
      }, 20000);
    const pid = await looking();
    await page.getByRole('button', { name: 'Stop' }).click();
    await status.filter({ hasText: 'Stopped looking.' }).waitFor();
    await ended(pid);
    assert.equal(await focusedName(page), 'probe-again', 'focus moves to the button that stayed');
    assert.equal(await page.locator('#options-panel').getAttribute('aria-busy'), 'false');

    await page.locator('#url').fill('https://videos.example/signin-wall');
    assert.equal(await status.innerText(), 'The link changed. Look again to see what it holds.');
    await page.getByRole('button', { name: 'Look again' }).click();
    await page.locator('#probe-error').waitFor();
    assert.equal(await page.locator('#probe-error-text').innerText(), 'ERROR: [youtube] s1gn1n: Sign in to confirm you’re not a bot. This helps protect our community. Learn more');
    assert.equal(await page.locator('#probe-error-hint').innerText(), "The site suspects automated access: choose 'Use cookies from' a browser you're signed in with, or wait a while and retry.");
    assert.equal(await status.innerText(), 'yt-dlp cannot download this link.');
    await shot(page, 'options-refused-800x600-light.png');
    await page.getByLabel('Use cookies from').selectOption('chromium');
    const again = page.waitForRequest(isPost('/probe'));
    await page.getByRole('button', { name: 'Look again' }).click();
    assert.deepEqual((await again).postDataJSON(), { url: 'https://videos.example/signin-wall', cookiesFrom: 'chromium' });
    await page.locator('#probe-title', { hasText: 'Clip one' }).waitFor();
    assert.equal(await page.locator('#probe-error').isVisible(), false);
    if (!USING_MOCK) {
      assertRunOf(ytdlpRuns().findLast((args) => args.at(-1) === 'https://videos.example/signin-wall'), ['--cookies-from-browser', 'chromium']);
    }
    await page.getByRole('button', { name: 'Close options' }).click();
    assert.equal(await focusedName(page), 'options-toggle');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the page opens its panel for a link named in its address, looking without the remembered cookies', { timeout: 60000 }, async () => {
    const { context, page, problems } = await newPage();
    await context.addInitScript(() => localStorage.setItem('velmar.options', JSON.stringify({ cookiesFrom: 'firefox' })));
    const probes = [];
    await page.route('**/probe', (route) => {
      probes.push(route.request().postDataJSON());
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ kind: 'video', title: 'From the address', heights: [720], entries: [] }) });
    });
    await page.route('**/cookie-browsers', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '{"browsers":["firefox"]}' }));
    const link = 'https://videos.example/watch?v=from-address&t=5';
    await page.goto(`${PAGE}?options=${encodeURIComponent(link)}`);
    await page.locator('#probe-title', { hasText: 'From the address' }).waitFor();
    assert.deepEqual(probes, [{ url: link, cookiesFrom: null }]);
    assert.equal(await page.locator('#url').inputValue(), link);
    assert.equal(await page.getByLabel('Use cookies from').inputValue(), 'firefox', 'still chosen for the download itself');
    assert.equal(await page.evaluate(() => location.search), '', 'a reload does not look again');
    assert.equal(await focusedName(page), 'options-heading');
    assert.deepEqual(problems, []);
    await context.close();
  });
});

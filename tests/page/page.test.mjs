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
//                            static/ folder as its ./static, and use a fake yt-dlp on its PATH
//                            that finishes one download. Example:
//                              VELMAR_START_CMD='cd /tmp/velmar-run && PATH=$PWD/fakebin:$PATH exec xvfb-run -a /work/main/build/velmar'
//                            The program only accepts pages from http://127.0.0.1:49333, so keep
//                            VELMAR_URL at that exact origin in this mode.
//   VELMAR_EXPECT_RESULT       resultPath the finished download gets (default "clip one.mp4",
//                              which is what the mock produces).
//   VELMAR_EXPECT_PREVIEW_SRC  src the page must give that file's preview
//                              (default "/preview/clip%20one.mp4").
//   VELMAR_START_TIMEOUT_MS    how long to wait for the server to answer (default 30000).
// Whatever runs the server, what the page sends is checked in the browser. With the mock,
// GET /__calls also shows what arrived at the server; that part is skipped for the real program.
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

  async stop() {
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
      signal('SIGTERM');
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

    const card = page.locator('li.task[data-status="COMPLETE"]', { has: page.locator(`.preview[src="${EXPECT_SRC}"]`) });
    await card.waitFor({ timeout: 30000 });
    const preview = card.locator('.preview');
    assert.equal(await card.locator('.badge').innerText(), 'Complete');
    // One card more than before: the program's short-lived request task must be gone again.
    await page.waitForFunction((n) => document.querySelectorAll('li.task').length === n, before + 1, { timeout: 10000 });
    const seen = await page.evaluate(() => [...window.__seen]);
    if (USING_MOCK) {
      assert.ok(seen.includes('DOWNLOADING 50%'), `a 50% progress was shown: ${seen}`);
      assert.equal(await card.locator('.task-title').innerText(), 'Clip one');
      assert.equal(await preview.evaluate((e) => e.tagName), 'VIDEO');
      // The browser asked for the file under its real name, so the encoding round-trips.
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
    const res = await fetch(`${BASE}/download`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ video_url: 'https://videos.example/watch?v=restart', preset: null }),
    });
    assert.equal(res.status, 200);
    await page.locator('li.task').first().waitFor();

    await server.stop();
    await expectConnection(page, 'reconnecting', 'Reconnecting…');
    // The last known list stays, marked as possibly out of date.
    assert.ok((await page.locator('li.task').count()) > 0);
    assert.equal(await page.evaluate(() => document.body.classList.contains('is-offline')), true);
    await shot(page, 'reconnecting-800x600-light.png');

    await sleep(1500); // let the back-off grow past its first step
    await server.start();
    await expectConnection(page, 'connected', 'Connected', 20000);
    // A restarted program has an empty table, and the page must show that table, not the old one.
    await page.locator('#empty').waitFor({ state: 'visible' });
    assert.equal(await page.locator('li.task').count(), 0);
    assert.equal(await page.evaluate(() => document.body.classList.contains('is-offline')), false);
    await shot(page, 'empty-800x600-light.png');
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
  await made.page.routeWebSocket((url) => new URL(url).pathname === '/ws', (ws) => {
    socket = ws;
    gotSocket();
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
      { timeout: 5000 },
    );
  };
  return { ...made, push, send: (text) => socket.send(text) };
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

    // Finished files: the element follows the extension, the path is encoded per segment.
    const video = card(page, '2').locator('video.preview');
    assert.equal(await video.getAttribute('src'), '/preview/Morning%20walk%20in%20Lisbon.mp4');
    const audio = card(page, '1').locator('audio.preview');
    assert.equal(await audio.getAttribute('src'), '/preview/Albums/Night%20drive%20%232%3F.mp3');
    for (const id of ['12', '10', '3']) assert.equal(await card(page, id).getByRole('button', { name: 'Open in LosslessCut' }).count(), 0, id);

    // No sideways scrolling at the smallest supported size.
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));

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

// The Firefox extension in Debian's firefox-esr, driven by puppeteer-core over WebDriver BiDi,
// against the real Velmar with fake yt-dlp and xdg-open (they record their arguments).
// Run through scripts/isolated.sh (a display for Velmar's window, a private session bus for the
// fake notification server, a private network namespace for port 49333).
//
// How the extension is reached: it is staged by scripts/extension.sh and then given a test-only
// overlay (overlay/ and the manifest changes in `applyTestOverlay`): a bridge page that a loopback
// page may embed in an <iframe>, a background hook that calls the background's own handlers, and
// the "tabs" permission so the popup can read a tab it was not opened from. BiDi will not navigate
// to moz-extension:// pages, so the popup is opened as a tab by the background and driven there.
//
// Screenshots of the popup (light and dark) go to test-output/ at the repository root.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import puppeteer from 'puppeteer-core';
import { REPO, stageExtension } from './staged.mjs';

const HERE = path.join(REPO, 'tests/extension');
const OUT = path.join(REPO, 'test-output');
const VELMAR_BIN = process.env.VELMAR_BIN || path.join(REPO, 'build/velmar');
const VELMAR = 'http://127.0.0.1:49333';
const HOST_PORT = 49400;
const HOST_PAGE = `http://127.0.0.1:${HOST_PORT}/host.html`;
const UUID = '5c0ffee0-7e1a-4d3b-9a61-0a11ce5e1e5a';
const ORIGIN = `moz-extension://${UUID}`;
const NOT_RUNNING = 'Velmar is not running. Start it, then try again.';
const DEADLINE = 60000; // the machine is small and often busy

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitUntil(what, check, timeoutMs = DEADLINE) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// ---------------------------------------------------------------- the extension, staged

const manifestId = JSON.parse(fs.readFileSync(path.join(REPO, 'extension/manifest.json'), 'utf8'))
  .browser_specific_settings.gecko.id;

function applyTestOverlay(dir) {
  for (const f of fs.readdirSync(path.join(HERE, 'overlay'))) fs.copyFileSync(path.join(HERE, 'overlay', f), path.join(dir, f));
  const file = path.join(dir, 'manifest.json');
  const manifest = JSON.parse(fs.readFileSync(file, 'utf8'));
  manifest.background.scripts.push('test_hooks.js');
  manifest.permissions.push('tabs');
  // A pattern with a port is not honoured here, so this is every loopback page; the host is one.
  manifest.web_accessible_resources = [{ resources: ['test_bridge.html'], matches: ['http://127.0.0.1/*'] }];
  fs.writeFileSync(file, JSON.stringify(manifest, null, 2));
}

// ---------------------------------------------------------------- Velmar and its fakes

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velmar-ext-'));
const calls = path.join(work, 'calls');

const THUMB_SVG = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 160 90">
<rect width="160" height="90" fill="#2b5876"/><circle cx="118" cy="30" r="14" fill="#f7c873"/>
<path d="M0 90 55 40l30 28 20-16 55 38z" fill="#4e8a6e"/></svg>`;

// yt-dlp's JSON lines for one video. A link with "hold" in it stops at 40 % until ./release exists,
// so a screenshot can show a running download; one with "stay" stops there until it is cancelled.
// Waiting, it ends once Velmar is gone. The result is .mp3 when the preset asked for MP3, a page
// for a link to one. "private" is refused as yt-dlp refuses it; -J (a look inside the link, as
// the page's options panel asks for) answers with one JSON document. One with "keep-" moves part
// of a large file (of a known size, or of an estimated one for "keep-estimate") and then waits as
// "stay" does; one with "play-me" is named so that no other download shares its file.
const FAKE_YTDLP = `#!/bin/sh
printf '%s\\n' "$@" > "$(mktemp "${calls}/call.XXXXXX")"
for last; do :; done
for a; do
  [ "$a" = -J ] && { echo "{\\"_type\\":\\"video\\",\\"title\\":\\"clip one\\",\\"formats\\":[{\\"vcodec\\":\\"avc1\\",\\"height\\":720}]}"; exit 0; }
done
case "$last" in *private*)
  echo "ERROR: [youtube] pr1v4te: Private video. Sign in if you've been granted access to this video" >&2; exit 1;;
esac
case "$last" in *keep-estimate*) total=total_bytes_estimate;; *keep-*) total=total_bytes;; *) total=;; esac
if [ -n "$total" ]; then
  echo "{\\"_type\\":\\"video\\",\\"original_url\\":\\"$last\\",\\"title\\":\\"clip one\\"}"
  echo "{\\"status\\":\\"downloading\\",\\"downloaded_bytes\\":1500000,\\"$total\\":4000000}"
  while kill -0 $PPID 2>/dev/null; do sleep 0.2; done; exit 1
fi
ext=mp4
for a; do [ "$a" = mp3 ] && ext=mp3; done
case "$last" in *.html) ext=html;; esac
title="clip one"
case "$last" in *hold*) title="Concert at the harbour, full recording";; esac
case "$last" in *play-me*) title="Song for the popup";; esac
echo "{\\"_type\\":\\"video\\",\\"original_url\\":\\"$last\\",\\"title\\":\\"$title\\",\\"thumbnail\\":\\"http://127.0.0.1:${HOST_PORT}/thumb.svg\\"}"
for n in 10 40; do
  echo "{\\"status\\":\\"downloading\\",\\"downloaded_bytes\\":$n,\\"total_bytes\\":100}"
  sleep 0.2
done
case "$last" in *hold*) while [ ! -e "${work}/release" ]; do kill -0 $PPID 2>/dev/null || exit 1; sleep 0.2; done;; esac
case "$last" in *stay*) while kill -0 $PPID 2>/dev/null; do sleep 0.2; done; exit 1;; esac
for n in 70 100; do
  echo "{\\"status\\":\\"downloading\\",\\"downloaded_bytes\\":$n,\\"total_bytes\\":100}"
  sleep 0.2
done
echo '{"status":"postprocessing"}'
mkdir -p out && : > "out/$title.$ext"
printf '{"status":"done","path":"%s/out/%s.%s"}\\n' "$PWD" "$title" "$ext"
`;

function writeFakes() {
  fs.mkdirSync(path.join(work, 'fakebin'));
  // Velmar's home: Firefox and Chromium "installed", so both are offered for cookies.
  fs.mkdirSync(path.join(work, 'home/.mozilla/firefox'), { recursive: true });
  fs.mkdirSync(path.join(work, 'home/.config/chromium'), { recursive: true });
  // Velmar serves this repository's page, which "More options…" opens.
  fs.symlinkSync(path.join(REPO, 'static'), path.join(work, 'static'));
  fs.mkdirSync(calls);
  fs.writeFileSync(path.join(work, 'fakebin/yt-dlp'), FAKE_YTDLP, { mode: 0o755 });
  // Each run also goes to opened.args as its arguments, each ended by a NUL, and then a newline.
  fs.writeFileSync(path.join(work, 'fakebin/xdg-open'), `#!/bin/sh
echo "xdg-open $*" >> "${work}/opened.log"
{ printf '%s\\0' "$@"; echo; } >> "${work}/opened.args"
`, { mode: 0o755 });
}

/** Every yt-dlp run so far, as its argument list, oldest first. */
function ytdlpRuns() {
  return fs.readdirSync(calls)
    .map((f) => ({ f, t: fs.statSync(path.join(calls, f)).mtimeMs }))
    .sort((a, b) => a.t - b.t || a.f.localeCompare(b.f))
    .map(({ f }) => fs.readFileSync(path.join(calls, f), 'utf8').split('\n').slice(0, -1));
}

/** Every xdg-open run so far, as its argument list, oldest first. */
function xdgOpenRuns() {
  const file = path.join(work, 'opened.args');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\0\n').slice(0, -1).map((run) => run.split('\0'));
}

/** Waits for the yt-dlp run whose last argument (the link) is `url`, and returns its arguments. */
const ytdlpRunFor = (url) => waitUntil(`yt-dlp to be run for ${url}`, () => ytdlpRuns().find((args) => args.at(-1) === url));

async function answers() {
  try {
    const res = await fetch(`${VELMAR}/static/icon.svg`, { signal: AbortSignal.timeout(2000) });
    await res.arrayBuffer();
    return res.ok;
  } catch {
    return false;
  }
}

const velmar = {
  proc: null,
  output: '',
  async start() {
    assert.equal(await answers(), false, 'something else answers on port 49333');
    const proc = spawn(VELMAR_BIN, [], {
      cwd: work,
      detached: true,
      stdio: ['ignore', 'pipe', 'pipe'],
      env: {
        ...process.env,
        PATH: `${path.join(work, 'fakebin')}:${process.env.PATH}`,
        HOME: path.join(work, 'home'),
        XDG_CONFIG_HOME: path.join(work, 'home/.config'),
      },
    });
    const keep = (chunk) => {
      this.output = (this.output + chunk).slice(-4000);
    };
    proc.stdout.on('data', keep);
    proc.stderr.on('data', keep);
    this.exited = new Promise((resolve) => proc.once('exit', resolve));
    this.proc = proc;
    await waitUntil('Velmar to answer', async () => {
      if (proc.exitCode !== null || proc.signalCode !== null) throw new Error(`Velmar exited:\n${this.output}`);
      return answers();
    });
  },
  async stop() {
    const proc = this.proc;
    if (!proc) return;
    this.proc = null;
    try {
      process.kill(-proc.pid, 'SIGKILL'); // the program and any fake yt-dlp it started
    } catch {
      /* already gone */
    }
    await this.exited;
    await waitUntil('port 49333 to be free', async () => !(await answers()));
  },
};

// ---------------------------------------------------------------- loopback host page, notifications

const hostServer = http.createServer((req, res) => {
  // Thumbnails come from the video's site, never from Velmar, which refuses to be embedded by other
  // sites (and an extension's page shows its images as one).
  if (req.url === '/thumb.svg') {
    res.writeHead(200, { 'Content-Type': 'image/svg+xml' });
    res.end(THUMB_SVG);
    return;
  }
  if (req.url !== '/host.html') {
    res.writeHead(404);
    res.end();
    return;
  }
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end(`<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Velmar extension test host</title></head>
<body><h1>A page with a video</h1>
<iframe id="bridge" src="${ORIGIN}/test_bridge.html" onload="window.bridgeLoaded = true"></iframe></body></html>`);
});

const notifications = {
  proc: null,
  seen: [],
  async start() {
    this.proc = spawn('/usr/bin/python3', [path.join(HERE, 'fake_notifications.py')], { stdio: ['ignore', 'pipe', 'inherit'] });
    const lines = readline.createInterface({ input: this.proc.stdout });
    const ready = new Promise((resolve, reject) => {
      lines.on('line', (line) => {
        if (line === 'ready') resolve();
        else if (line.startsWith('{')) this.seen.push(JSON.parse(line));
      });
      this.proc.once('exit', (code) => reject(new Error(`the fake notification server exited (${code})`)));
    });
    await Promise.race([ready, sleep(DEADLINE).then(() => Promise.reject(new Error('no notification server')))]);
  },
  stop() {
    this.proc?.kill();
  },
};

/** Notifications Firefox showed (Velmar shows its own when a download completes). */
const fromFirefox = () => notifications.seen.filter((n) => n.app === 'Firefox');

// ---------------------------------------------------------------- Firefox

/** Firefox with the staged extension and the host page open; `dark` picks the colour scheme. */
async function startFirefox({ dark = false } = {}) {
  const browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: '/usr/bin/firefox-esr',
    headless: true,
    extraPrefsFirefox: {
      // The extension's moz-extension:// origin is fixed, so the host page knows where to point.
      'extensions.webextensions.uuids': JSON.stringify({ [manifestId]: UUID }),
      'layout.css.prefers-color-scheme.content-override': dark ? 0 : 1,
    },
  });
  await browser.installExtension(staged);
  const host = await browser.newPage();
  await host.goto(HOST_PAGE);
  await host.waitForFunction(() => window.bridgeLoaded === true, { timeout: DEADLINE });
  const bridge = await waitUntil('the bridge frame', async () => {
    for (const frame of host.frames()) {
      const href = await frame.evaluate(() => location.href).catch(() => '');
      if (href.startsWith(ORIGIN)) return frame;
    }
    return null;
  });
  /** Calls the background's test hook; whatever it resolves to comes back. */
  const hook = (message) => bridge.evaluate((m) => browser.runtime.sendMessage(m), message);
  // The menu is built on install; wait for it rather than race it.
  await waitUntil('the context menu', async () => (await hook({ op: 'missing-menu-items' })).length === 0);

  /** Opens the popup as a tab (in front unless `active` is false) and returns its page. */
  async function openPopup({ active = true } = {}) {
    const known = new Set(await browser.pages());
    const tabId = await hook({ op: 'open-popup', active });
    const page = await waitUntil('the popup tab', async () => {
      for (const p of await browser.pages()) {
        if (known.has(p)) continue;
        const href = await p.evaluate(() => location.href).catch(() => '');
        if (href === `${ORIGIN}/popup.html`) return p;
      }
      return null;
    });
    await page.waitForFunction(() => document.querySelectorAll('#preset option').length === 15, { timeout: DEADLINE });
    const problems = [];
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    return { page, tabId, problems };
  }
  return { browser, host, hook, openPopup };
}

// ---------------------------------------------------------------- the popup, as a person uses it

const notice = (page) => page.evaluate(() => (document.querySelector('#notice').hidden ? null : document.querySelector('#notice-text').textContent));
const connection = (page) => page.evaluate(() => document.querySelector('#connection-text').textContent);
const formMessage = (page) => page.evaluate(() => {
  const m = document.querySelector('#form-message');
  return m.hidden ? null : `${m.dataset.kind}: ${m.textContent}`;
});

async function waitForText(page, what, read, expected) {
  await waitUntil(`${what} to read "${expected}"`, async () => (await read(page)) === expected).catch(async (e) => {
    throw new Error(`${e.message}; it reads "${await read(page)}"`);
  });
}

async function sendFromPopup(page, url, preset) {
  await page.evaluate(() => {
    document.querySelector('#url').value = '';
  });
  await page.type('#url', url);
  await page.select('#preset', preset);
  await page.click('#start');
}

/** Waits until the card of the task for `url` shows `status`, and returns what the card shows. */
function cardFor(page, url, status) {
  return page.waitForFunction(
    (u, s) => {
      const li = [...document.querySelectorAll('li.task')].find((l) => l.querySelector('.task-url')?.textContent === u || l.querySelector('.task-title')?.textContent === u);
      if (!li || li.dataset.status !== s) return null;
      const link = li.querySelector('.task-result a');
      return {
        id: li.dataset.id,
        title: li.querySelector('.task-title').textContent,
        badge: li.querySelector('.badge').textContent,
        link: link && !li.querySelector('.task-result').hidden ? { href: link.href, text: link.textContent, target: link.target } : null,
      };
    },
    { timeout: DEADLINE },
    url,
    status,
  ).then((handle) => handle.jsonValue());
}

// ---------------------------------------------------------------- the tests

let staged;
let firefox;

before(async () => {
  fs.mkdirSync(OUT, { recursive: true });
  staged = stageExtension();
  applyTestOverlay(staged);
  writeFakes();
  await new Promise((resolve, reject) => hostServer.once('error', reject).listen(HOST_PORT, '127.0.0.1', resolve));
  await notifications.start();
  await velmar.start();
  firefox = await startFirefox();
});

after(async () => {
  await firefox?.browser.close();
  await velmar.stop();
  notifications.stop();
  hostServer.close();
  fs.rmSync(staged, { recursive: true, force: true });
  fs.rmSync(work, { recursive: true, force: true });
});

describe('the popup', () => {
  test('sends a link with the chosen preset and shows it live until it is complete', { timeout: 300000 }, async () => {
    // Opened behind the page, the popup offers that page's address, selected so typing replaces it.
    const behind = await firefox.openPopup({ active: false });
    assert.equal(await behind.page.evaluate(() => document.querySelector('#url').value), HOST_PAGE);
    assert.deepEqual(await behind.page.evaluate(() => {
      const u = document.querySelector('#url');
      return [u.selectionStart, u.selectionEnd, document.activeElement.id];
    }), [0, HOST_PAGE.length, 'url']);
    await firefox.hook({ op: 'close', tabId: behind.tabId });

    const { page, tabId, problems } = await firefox.openPopup();
    // Every request and answer of the popup, from now on: reloading makes it connect again.
    const requests = [];
    const responses = [];
    page.on('request', (r) => requests.push({ method: r.method(), url: r.url(), headers: r.headers() }));
    page.on('response', (r) => responses.push({ status: r.status(), url: r.url(), headers: r.headers() }));
    await page.evaluate(() => {
      window.beforeReload = true;
      setTimeout(() => location.reload(), 0);
    });
    await page.waitForFunction(() => !window.beforeReload && document.querySelectorAll('#preset option').length === 15, { timeout: DEADLINE });
    await waitForText(page, 'the connection', connection, 'Connected');
    assert.equal(await notice(page), null);
    assert.equal(await page.evaluate(() => document.querySelector('#url').value), '', 'its own address is not offered');

    // The WebSocket from the extension page was accepted, and said so to that origin.
    const upgrade = responses.find((r) => r.url === `${VELMAR}/ws`);
    assert.equal(upgrade?.status, 101, JSON.stringify(responses.map((r) => `${r.status} ${r.url}`)));
    assert.equal(upgrade.headers['access-control-allow-origin'], ORIGIN);
    assert.equal(requests.find((r) => r.url === `${VELMAR}/ws`).headers.origin, ORIGIN);

    const link = 'https://videos.example/watch?v=from-the-popup';
    await sendFromPopup(page, link, 'mp3');
    await waitForText(page, 'the form message', formMessage, 'success: Sent to Velmar as “Audio, MP3”.');
    const post = requests.find((r) => r.method === 'POST' && r.url === `${VELMAR}/download`);
    assert.equal(post.headers.origin, ORIGIN, 'the request carries the extension\'s origin');
    const answer = await waitUntil('the answer to the POST', () => responses.find((r) => r.url === `${VELMAR}/download` && r.status === 200 && !r.headers['access-control-allow-methods']));
    assert.equal(answer.headers['access-control-allow-origin'], ORIGIN, 'and gets it back');

    const args = await ytdlpRunFor(link);
    const at = args.indexOf('--audio-format');
    assert.deepEqual(args.slice(at - 1, at + 2), ['-x', '--audio-format', 'mp3'], args.join(' '));
    assert.equal(args.at(-2), '--');

    const card = await cardFor(page, link, 'COMPLETE');
    assert.equal(card.title, 'clip one');
    assert.equal(card.badge, 'Complete');
    assert.deepEqual(card.link, { href: `${VELMAR}/preview/clip%20one.mp3`, text: 'Open clip one.mp3', target: '_blank' });

    // The link opens the file in a new tab.
    const previewUrl = `${VELMAR}/preview/clip%20one.mp3`;
    assert.equal(await firefox.hook({ op: 'find-tab', url: previewUrl }), null);
    await page.click('.task-result a');
    const previewTab = await waitUntil('the preview tab', () => firefox.hook({ op: 'find-tab', url: previewUrl }));
    await firefox.hook({ op: 'close', tabId: previewTab });

    // "Open folder" asks Velmar to open it.
    await page.click('#open-folder');
    await waitUntil('xdg-open to be run', () => fs.existsSync(path.join(work, 'opened.log')) && fs.readFileSync(path.join(work, 'opened.log'), 'utf8') === 'xdg-open ./out\n');

    // "Clear finished" hides the card, and it stays hidden when the popup opens again; the
    // preset chosen last is offered again.
    await page.click('#clear-finished');
    await page.waitForFunction(() => !document.querySelector('li.task[data-status="COMPLETE"]'), { timeout: DEADLINE });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'tasks-heading');
    await firefox.hook({ op: 'close', tabId });
    const again = await firefox.openPopup();
    await waitForText(again.page, 'the connection', connection, 'Connected');
    assert.equal(await again.page.evaluate(() => document.querySelector('#preset').value), 'mp3');
    await again.page.waitForFunction(() => !document.querySelector('#empty').hidden, { timeout: DEADLINE })
      .catch(async (e) => assert.fail(`${e.message}: ${await again.page.evaluate(async () => JSON.stringify({ cards: [...document.querySelectorAll('li.task')].map((l) => l.dataset.status + ' ' + l.dataset.id), stored: await browser.storage.session.get(null) }))}`));
    assert.equal(await again.page.evaluate(() => document.querySelectorAll('li.task[data-status="COMPLETE"]').length), 0);
    await firefox.hook({ op: 'close', tabId: again.tabId });
    assert.deepEqual([...problems, ...again.problems], []);
  });

  test('is usable by keyboard, with labels a screen reader can read', { timeout: 120000 }, async () => {
    const { page, tabId } = await firefox.openPopup();
    await waitForText(page, 'the connection', connection, 'Connected');
    const focused = () => page.evaluate(() => {
      const e = document.activeElement;
      const style = getComputedStyle(e);
      return `${e.id}:${style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2 ? 'ring' : 'no ring'}`;
    });
    assert.equal((await focused()).split(':')[0], 'url', 'the link field starts focused');
    // Tab walks the form, then whatever the list holds, then "Open folder"; every stop shows a ring.
    const order = [];
    while (order.length < 40 && order.at(-1) !== 'open-folder:ring') {
      await page.keyboard.press('Tab');
      order.push(await focused());
    }
    assert.deepEqual(order.slice(0, 2), ['preset:ring', 'start:ring']);
    assert.equal(order.at(-1), 'open-folder:ring', order.join(' '));
    assert.ok(order.every((stop) => stop.endsWith(':ring')), order.join(' '));
    const named = await page.evaluate(() => ({
      url: document.querySelector('label[for="url"]').textContent,
      preset: document.querySelector('label[for="preset"]').textContent,
      quality: document.querySelector('label[for="quality"]').textContent,
      cookies: document.querySelector('label[for="cookies-from"]').textContent,
      buttons: [...document.querySelectorAll('button')].map((b) => b.textContent.trim()),
      groups: [...document.querySelectorAll('#preset optgroup')].map((g) => g.label),
    }));
    const nested = await page.evaluate(() =>
      [...document.querySelectorAll('[role="status"], [role="alert"], [aria-live]')]
        .filter((region) => region.parentElement.closest('[role="status"], [role="alert"], [aria-live]'))
        .map((region) => region.id));
    assert.deepEqual(nested, [], 'live regions inside live regions');
    assert.deepEqual(named, {
      url: 'Video or playlist link',
      preset: 'Format',
      quality: 'Quality',
      cookies: 'Use cookies from',
      buttons: ['Try again', 'Download', 'More options…', 'Clear finished', 'Open folder'],
      groups: ['Video', 'Audio', 'Audio with tags', 'Music only'],
    });
    await firefox.hook({ op: 'close', tabId });
  });
});

describe('the context menu and the shortcut', () => {
  test('send the link, the video\'s page and the current tab, each with its preset', { timeout: 300000 }, async () => {
    const cases = [
      ['a link, as MP3', { menuItemId: 'velmar-preset-mp3', linkUrl: 'https://videos.example/watch?v=from-a-link', pageUrl: HOST_PAGE },
        'https://videos.example/watch?v=from-a-link', ['-x', '--audio-format', 'mp3']],
      ['a streaming video, up to 720p', { menuItemId: 'velmar-preset-720p', srcUrl: 'blob:https://videos.example/5e1f', mediaType: 'video', pageUrl: 'https://videos.example/watch?v=from-a-video' },
        'https://videos.example/watch?v=from-a-video', ['-S', 'height:720', '--recode-video', 'mp4']],
      ['the page, as Ogg Vorbis', { menuItemId: 'velmar-preset-ogg', pageUrl: 'https://videos.example/watch?v=from-the-page' },
        'https://videos.example/watch?v=from-the-page', ['-x', '--audio-format', 'vorbis']],
    ];
    for (const [name, info, url, presetArgs] of cases) {
      assert.deepEqual(await firefox.hook({ op: 'menu-click', info }), { ok: true }, name);
      const args = await ytdlpRunFor(url);
      const at = args.indexOf(presetArgs[0]);
      assert.deepEqual(args.slice(at, at + presetArgs.length), presetArgs, `${name}: ${args.join(' ')}`);
    }
    // The shortcut sends the tab in front (the host page) with the preset chosen last (Ogg).
    await firefox.host.bringToFront();
    assert.deepEqual(await firefox.hook({ op: 'command' }), { ok: true });
    const args = await ytdlpRunFor(HOST_PAGE);
    assert.ok(args.includes('vorbis'), args.join(' '));
    assert.deepEqual(fromFirefox(), [], 'success shows no notification');

    // A page with no web address (a reader view, say) is not sent, and the user is told why.
    const nothing = await firefox.hook({ op: 'menu-click', info: { menuItemId: 'velmar-preset-mp3', pageUrl: 'about:reader?url=x' } });
    assert.deepEqual(nothing, { ok: false, running: null, message: 'This tab has no web address that Velmar could download.' });
    await waitUntil('the notification', () => fromFirefox().find((n) => n.body === nothing.message));
  });
});

describe('when Velmar is not running', () => {
  test('the popup says so and sends once Velmar is back; the menu notifies', { timeout: 300000 }, async () => {
    await velmar.stop();
    try {
      const { page, problems } = await firefox.openPopup();
      await waitForText(page, 'the notice', notice, NOT_RUNNING);
      await waitForText(page, 'the connection', connection, 'Not running');
      assert.equal(await page.evaluate(() => document.querySelector('#notice').getAttribute('role')), 'alert');

      const link = 'https://videos.example/watch?v=while-stopped';
      await sendFromPopup(page, link, 'oggmeta');
      await page.waitForFunction(() => !document.querySelector('#download-form').hasAttribute('aria-busy'), { timeout: DEADLINE });
      assert.equal(await notice(page), NOT_RUNNING);
      assert.equal(await formMessage(page), null, 'no success is claimed');

      // From the menu there is no popup to speak in: a desktop notification says it.
      const result = await firefox.hook({ op: 'menu-click', info: { menuItemId: 'velmar-preset-video', linkUrl: 'https://videos.example/watch?v=menu-while-stopped' } });
      assert.deepEqual(result, { ok: false, running: false, message: NOT_RUNNING });
      const shown = await waitUntil('the notification', () => fromFirefox().find((n) => n.body === NOT_RUNNING));
      assert.equal(shown.summary, 'Velmar');
      assert.ok(ytdlpRuns().every((a) => !a.at(-1).includes('while-stopped')), 'nothing ran while stopped');

      await velmar.start();
      await page.click('#retry');
      await waitForText(page, 'the form message', formMessage, 'success: Sent to Velmar as “Ogg Vorbis + metadata”.');
      const args = await ytdlpRunFor(link);
      assert.ok(args.includes('--embed-metadata') && args.includes('vorbis'), args.join(' '));
      await waitForText(page, 'the connection', connection, 'Connected');
      assert.equal(await notice(page), null);
      await cardFor(page, link, 'COMPLETE');
      assert.deepEqual(problems, []);
    } finally {
      if (!velmar.proc) await velmar.start();
    }
  });
});

describe('screenshots', () => {
  test('the popup in light and dark, with a running and a finished download', { timeout: 300000 }, async () => {
    // A fresh program, so the list holds just these two.
    await velmar.stop();
    await velmar.start();
    const running = 'https://videos.example/watch?v=hold-concert';
    const finished = 'https://videos.example/watch?v=short-clip';
    for (const [url, preset] of [[finished, 'mp4'], [running, 'mp3']]) {
      const res = await fetch(`${VELMAR}/download`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ video_url: url, preset }) });
      assert.equal(res.status, 200);
    }
    const backgrounds = [];
    for (const dark of [false, true]) {
      const ff = dark ? await startFirefox({ dark: true }) : firefox;
      try {
        const { page } = await ff.openPopup();
        await page.setViewport({ width: 400, height: 600 });
        await waitForText(page, 'the connection', connection, 'Connected');
        await cardFor(page, finished, 'COMPLETE');
        await cardFor(page, running, 'DOWNLOADING');
        // Thumbnails load lazily, when the browser paints; a headless tab may not get to that
        // on its own, and the screenshot is the point here, so they are asked for at once.
        await page.bringToFront();
        await page.evaluate(() => document.querySelectorAll('.thumb-img').forEach((i) => i.setAttribute('loading', 'eager')));
        await page.waitForFunction(() => [...document.querySelectorAll('.thumb-img')].every((i) => i.complete && i.naturalWidth > 0), { timeout: DEADLINE })
          .catch(async (e) => assert.fail(`${e.message}: ${await page.evaluate(() => JSON.stringify([...document.querySelectorAll('.thumb-img')].map((i) => [i.src, i.complete, i.naturalWidth, i.hidden])))}`));
        await page.evaluate(() => {
          document.querySelector('#url').value = 'https://videos.example/watch?v=a-video-to-send';
          document.activeElement.blur();
        });
        backgrounds.push(await page.evaluate(() => getComputedStyle(document.body).backgroundColor));
        await page.screenshot({ path: path.join(OUT, `extension-popup-${dark ? 'dark' : 'light'}.png`) });
      } finally {
        if (dark) await ff.browser.close();
      }
    }
    assert.notEqual(backgrounds[0], backgrounds[1], `light and dark differ: ${backgrounds}`);
    fs.writeFileSync(path.join(work, 'release'), '');
  });
});

describe('jobs and options', () => {
  const post = async (pathname, body) => {
    const res = await fetch(`${VELMAR}${pathname}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    assert.ok(res.ok, `${pathname}: ${res.status}`);
    return res.status === 200 && pathname === '/download' ? null : res.json();
  };
  const jobs = async () => (await (await fetch(`${VELMAR}/jobs`)).json()).jobs;
  /** What the group of the job whose link contains `linkPart` shows, once it is in `state`. */
  const group = (page, state, linkPart) => page.waitForFunction((st, part) => {
    const li = [...document.querySelectorAll(`li.job[data-state="${st}"]`)].find((l) => l.querySelector('.job-title').title.includes(part));
    if (!li) return null;
    return {
      id: li.dataset.job,
      message: li.querySelector('.job-message').hidden ? null : li.querySelector('.job-message').textContent,
      buttons: [...li.querySelectorAll('.job-actions button')].filter((b) => !b.hidden).map((b) => b.getAttribute('aria-label')),
      cards: [...li.querySelectorAll('li.task .badge')].map((b) => b.textContent),
    };
  }, { timeout: DEADLINE }, state, linkPart).then((h) => h.jsonValue());

  // By keyboard, as a keyboard user would; the focus check proves the button can take it.
  const press = async (page, selector) => {
    await page.$eval(selector, (b) => b.focus());
    assert.equal(await page.evaluate((sel) => document.activeElement === document.querySelector(sel), selector), true, `focus on ${selector}`);
    await page.keyboard.press('Enter');
  };
  const opened = () => (fs.existsSync(path.join(work, 'opened.log')) ? fs.readFileSync(path.join(work, 'opened.log'), 'utf8').split('\n').filter(Boolean).length : 0);

  test('failed jobs show their hint with Resume and Start over, running ones Pause and Cancel; a page saved as a result is never opened', { timeout: 180000 }, async () => {
    const refused = 'https://videos.example/watch?v=private-one';
    const staying = 'https://videos.example/watch?v=stay-on';
    const { id: refusedId } = await post('/jobs', { url: refused, preset: null, options: {} });
    const { id: stayingId } = await post('/jobs', { url: staying, preset: 'mp3', options: {} });
    await post('/download', { video_url: 'https://site.example/clip.html', preset: null });
    const { page, tabId, problems } = await firefox.openPopup();
    await waitForText(page, 'the connection', connection, 'Connected');
    // Refused before any video started: the job is the card, with the hint.
    const failed = await group(page, 'failed', 'private-one');
    assert.deepEqual(failed, {
      id: String(refusedId),
      message: 'This video is private; only invited accounts can watch it. Use cookies from a browser signed in to such an account.',
      buttons: [`Resume: ${refused}`, `Start over: ${refused}`, `Remove: ${refused}`],
      cards: [],
    });
    const running = await group(page, 'running', 'stay-on');
    assert.deepEqual([running.id, running.buttons], [String(stayingId), ['Pause: clip one', 'Cancel: clip one']]);

    // The page-like result: named, never a link, and "Show in folder" asks Velmar to open it.
    const saved = await page.waitForFunction(() => {
      const li = [...document.querySelectorAll('li.task')].find((l) => l.querySelector('.file-name')?.textContent === 'clip one.html');
      return li && !li.querySelector('.task-result').hidden && { links: li.querySelectorAll('a').length, folder: li.querySelector('button.show-folder')?.hidden };
    }, { timeout: DEADLINE }).then((h) => h.jsonValue());
    assert.deepEqual(saved, { links: 0, folder: false });
    const folderOpened = opened();
    await press(page, 'li.task button.show-folder');
    await waitUntil('the folder to be opened', () => opened() === folderOpened + 1);
    await page.screenshot({ path: path.join(OUT, 'extension-popup-jobs-light.png') });

    // Paused, the same job waits with Resume where Pause was, and the keyboard on it; resumed, it runs again.
    await press(page, `li.job[data-job="${stayingId}"] button.job-pause`);
    const paused = await group(page, 'paused', 'stay-on');
    assert.deepEqual([paused.id, paused.buttons, paused.cards], [String(stayingId), ['Resume: clip one', 'Cancel: clip one'], ['Stopped']]);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Resume: clip one');
    await page.keyboard.press('Enter');
    await group(page, 'running', 'stay-on');
    assert.equal((await jobs()).find((j) => j.id === stayingId).runs, 2);

    await press(page, `li.job[data-job="${stayingId}"] button.job-cancel`);
    await page.waitForFunction((id) => document.querySelector(`li.job[data-job="${id}"]`)?.dataset.state === 'cancelled', { timeout: DEADLINE }, stayingId)
      .catch(async (e) => assert.fail(`${e.message}: ${await page.evaluate(() => `${document.activeElement.outerHTML} ${[...document.querySelectorAll('li.job')].map((l) => l.dataset.job + l.dataset.state)}`)}`));
    assert.deepEqual(await page.evaluate((id) => [...document.querySelectorAll(`li.job[data-job="${id}"] li.task .badge`)].map((b) => b.textContent), stayingId), ['Stopped']);
    assert.equal((await jobs()).find((j) => j.id === stayingId).state, 'cancelled');

    await press(page, `li.job[data-job="${refusedId}"] button.job-start-over`);
    const again = await waitUntil('the retry', async () => (await jobs()).find((j) => j.retryOf === refusedId));
    assert.equal(again.url, refused);
    await page.waitForFunction((id) => document.querySelector(`li.job[data-job="${id}"]`), { timeout: DEADLINE }, again.id);
    await firefox.hook({ op: 'close', tabId });
    assert.deepEqual(problems, []);
  });

  test('quality and cookies go with the link and are remembered; "More options…" opens the page\'s panel for it', { timeout: 180000 }, async () => {
    const { page, tabId, problems } = await firefox.openPopup();
    await waitForText(page, 'the connection', connection, 'Connected');
    await page.waitForFunction(() => document.querySelectorAll('#cookies-from option').length === 3, { timeout: DEADLINE });
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#cookies-from option')].map((o) => o.textContent)), ["Don't use cookies", 'Firefox', 'Chromium']);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#quality option')].map((o) => o.value)), ['', '2160', '1440', '1080', '720', '480', '360']);
    const requests = [];
    page.on('request', (r) => requests.push(`${r.method()} ${r.url()}`));
    const link = 'https://videos.example/watch?v=with-options';
    await page.select('#quality', '720');
    await page.select('#cookies-from', 'firefox');
    await sendFromPopup(page, link, 'mp3');
    await waitForText(page, 'the form message', formMessage, 'success: Sent to Velmar as “Audio, MP3”, up to 720p, with cookies from Firefox.');
    assert.ok(requests.includes(`POST ${VELMAR}/jobs`), requests.join('\n'));
    const made = (await jobs()).find((j) => j.url === link);
    assert.deepEqual([made.preset, made.options], ['mp3', { maxHeight: 720, cookiesFrom: 'firefox' }]);
    const args = await ytdlpRunFor(link);
    for (const part of [['-x', '--audio-format', 'mp3'], ['-S', 'res:720'], ['--cookies-from-browser', 'firefox']]) {
      const at = args.indexOf(part[0]);
      assert.deepEqual(args.slice(at, at + part.length), part, args.join(' '));
    }
    await firefox.hook({ op: 'close', tabId });

    const again = await firefox.openPopup();
    await waitForText(again.page, 'the connection', connection, 'Connected');
    await again.page.waitForFunction(() => document.querySelector('#cookies-from').value === 'firefox' && document.querySelector('#quality').value === '720', { timeout: DEADLINE });
    // Back to Best and no cookies: the link goes the way it always did.
    const plainRequests = [];
    again.page.on('request', (r) => plainRequests.push(`${r.method()} ${r.url()}`));
    const plain = 'https://videos.example/watch?v=plain';
    await again.page.select('#quality', '');
    await again.page.select('#cookies-from', '');
    await sendFromPopup(again.page, plain, 'video');
    await waitForText(again.page, 'the form message', formMessage, 'success: Sent to Velmar as “Video, as is (default)”.');
    assert.ok(plainRequests.includes(`POST ${VELMAR}/download`) && !plainRequests.includes(`POST ${VELMAR}/jobs`), plainRequests.join('\n'));
    const plainArgs = await ytdlpRunFor(plain);
    assert.ok(!plainArgs.includes('-S') && !plainArgs.includes('--cookies-from-browser'), plainArgs.join(' '));

    // The page opens in a tab of its own and looks inside the link, without cookies at first.
    const more = 'https://videos.example/playlist?list=more&n=4';
    await again.page.evaluate(() => {
      document.querySelector('#url').value = '';
    });
    await again.page.type('#url', more);
    await again.page.click('#more-options');
    const pageTab = await waitUntil('the page\'s tab', () => firefox.hook({ op: 'find-tab', prefix: `${VELMAR}/static/index.html` }));
    const probe = await waitUntil('the page to look inside the link', () => ytdlpRuns().find((a) => a.includes('-J') && a.at(-1) === more))
      .catch(async (e) => {
        const shown = await Promise.all((await firefox.browser.pages()).map((p) => p.evaluate(() => `${location.href}: ${document.querySelector('#probe-status')?.textContent ?? document.body?.innerText.slice(0, 200)}`).catch(() => '')));
        assert.fail(`${e.message}; tabs: ${shown.filter(Boolean).join(' | ')}`);
      });
    assert.ok(!probe.includes('--cookies-from-browser'), `opened from an address, the first look has no cookies: ${probe.join(' ')}`);
    const tab = await waitUntil('the page', async () => {
      for (const p of await firefox.browser.pages()) {
        if ((await p.evaluate(() => location.href).catch(() => '')).startsWith(`${VELMAR}/static/index.html`)) return p;
      }
      return null;
    });
    await tab.waitForFunction(() => document.querySelector('#probe-status')?.textContent === 'Found: clip one.', { timeout: DEADLINE });
    assert.equal(await tab.evaluate(() => document.querySelector('#url').value), more);
    await firefox.hook({ op: 'close', tabId: pageTab });
    await firefox.hook({ op: 'close', tabId: again.tabId });
    assert.deepEqual([...problems, ...again.problems], []);
  });
});

describe('the controls on cards', () => {
  const post = async (pathname, body) => {
    const res = await fetch(`${VELMAR}${pathname}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    assert.ok(res.ok, `${pathname}: ${res.status}`);
    return pathname === '/download' ? null : res.json();
  };
  const jobStatus = async (id) => (await fetch(`${VELMAR}/jobs/${id}`)).status;
  // By keyboard: the focus check proves the control can take it (and no stray-click guard is involved).
  const press = async (page, selector) => {
    await page.waitForSelector(selector, { visible: true, timeout: DEADLINE });
    await page.$eval(selector, (b) => b.focus());
    assert.equal(await page.evaluate((sel) => document.activeElement === document.querySelector(sel), selector), true, `focus on ${selector}`);
    await page.keyboard.press('Enter');
  };
  /** Whether job `id` has a group in the list, and what the Undo bar shows (null when hidden). */
  const listed = (page, id) => page.evaluate((jobId) => {
    const bar = document.querySelector('.undo-bar');
    return {
      shown: Boolean(document.querySelector(`li.job[data-job="${jobId}"]`)),
      undo: bar && !bar.hidden ? bar.querySelector('.undo-text').textContent : null,
    };
  }, id);
  // `undo` left out: whatever the bar shows (it goes by itself once the undo time is over).
  const waitForListed = (page, id, expected) => waitUntil(`job ${id} to be ${JSON.stringify(expected)}`, async () => {
    const now = await listed(page, id);
    return now.shown === expected.shown && (!('undo' in expected) || now.undo === expected.undo);
  }).catch(async (e) => assert.fail(`${e.message}; it is ${JSON.stringify(await listed(page, id))}`));

  test('Remove hides a job at once; Undo keeps it in Velmar, otherwise Velmar forgets it once the undo time is over', { timeout: 180000 }, async () => {
    const kept = 'https://videos.example/watch?v=private-kept';
    const gone = 'https://videos.example/watch?v=private-gone';
    const { id: keptId } = await post('/jobs', { url: kept, preset: null, options: {} });
    const { id: goneId } = await post('/jobs', { url: gone, preset: null, options: {} });
    const { page, tabId, problems } = await firefox.openPopup();
    const requests = [];
    page.on('request', (r) => requests.push(`${r.method()} ${r.url()}`));
    await waitForText(page, 'the connection', connection, 'Connected');
    for (const id of [keptId, goneId]) await page.waitForSelector(`li.job[data-state="failed"][data-job="${id}"] button.job-remove`, { visible: true, timeout: DEADLINE });

    // Removed and taken back: the group goes with an Undo offered, and comes back with Undo.
    await press(page, `li.job[data-job="${keptId}"] button.job-remove`);
    await waitForListed(page, keptId, { shown: false, undo: `Removed “${kept}”.` });
    await press(page, '.undo-bar button');
    await waitForListed(page, keptId, { shown: true, undo: null });

    // Removed for good: Velmar is asked once the undo time is over. That time started after the
    // first removal's, so once this one is gone, the first would have been sent too had Undo not held it.
    await press(page, `li.job[data-job="${goneId}"] button.job-remove`);
    await waitForListed(page, goneId, { shown: false });
    await waitUntil(`job ${goneId} to be gone from Velmar`, async () => (await jobStatus(goneId)) === 404);
    assert.equal(await jobStatus(keptId), 200);
    assert.deepEqual(requests.filter((r) => r.startsWith('DELETE ')), [`DELETE ${VELMAR}/jobs/${goneId}`]);
    assert.deepEqual(await listed(page, keptId), { shown: true, undo: null });
    await firefox.hook({ op: 'close', tabId });
    assert.deepEqual(problems, []);
  });

  test('Play and Show in folder on a finished video have Velmar open the file and its folder', { timeout: 180000 }, async () => {
    const link = 'https://videos.example/watch?v=play-me';
    await post('/download', { video_url: link, preset: 'mp4' });
    const { page, tabId, problems } = await firefox.openPopup();
    await waitForText(page, 'the connection', connection, 'Connected');
    const { id } = await cardFor(page, link, 'COMPLETE');
    const folder = path.join(fs.realpathSync(work), 'out');
    const cases = [
      ['Play', 'button.play', [path.join(folder, 'Song for the popup.mp4')]],
      // No file manager answers on this session bus, so the folder is opened instead.
      ['Show in folder', 'button.show-folder', [folder]],
    ];
    for (const [name, button, expected] of cases) {
      const before = xdgOpenRuns().length;
      const selector = `li.task[data-id="${id}"] ${button}`;
      assert.equal(await page.$eval(selector, (b) => b.getAttribute('aria-label')), `${name}: Song for the popup`);
      await press(page, selector);
      const runs = await waitUntil(`xdg-open to be run for ${name}`, () => (xdgOpenRuns().length > before ? xdgOpenRuns() : null));
      assert.deepEqual(runs.slice(before), [expected], name);
      assert.equal(await formMessage(page), null, name);
    }
    await firefox.hook({ op: 'close', tabId });
    assert.deepEqual(problems, []);
  });

  test('a paused video says how much of it is kept', { timeout: 180000 }, async () => {
    const cases = [
      ['of a known size', 'https://videos.example/watch?v=keep-exact', '1.5 MB of 4 MB'],
      ['of an estimated size', 'https://videos.example/watch?v=keep-estimate', '1.5 MB of about 4 MB'],
    ];
    const { page, tabId, problems } = await firefox.openPopup();
    await waitForText(page, 'the connection', connection, 'Connected');
    const shows = (id) => page.evaluate((jobId) => {
      const li = document.querySelector(`li.job[data-job="${jobId}"]`);
      if (!li) return null;
      const message = li.querySelector('.job-message');
      const transfer = li.querySelector('li.task .task-transfer');
      return {
        state: li.dataset.state,
        message: message.hidden ? null : message.textContent,
        transfer: transfer && !transfer.hidden ? transfer.textContent : null,
      };
    }, id);
    for (const [name, link, kept] of cases) {
      const { id } = await post('/jobs', { url: link, preset: null, options: {} });
      const expectShown = (expected) => waitUntil(`${name}: ${JSON.stringify(expected)}`, async () => JSON.stringify(await shows(id)) === JSON.stringify(expected))
        .catch(async (e) => assert.fail(`${e.message}; it shows ${JSON.stringify(await shows(id))}`));
      // Pausing only once the bytes are in: before, there is nothing to keep.
      await expectShown({ state: 'running', message: null, transfer: kept });
      await press(page, `li.job[data-job="${id}"] button.job-pause`);
      await expectShown({ state: 'paused', message: `Paused — ${kept}`, transfer: kept });
      await press(page, `li.job[data-job="${id}"] button.job-cancel`);
      await expectShown({ state: 'cancelled', message: 'You cancelled this download.', transfer: kept });
    }
    await firefox.hook({ op: 'close', tabId });
    assert.deepEqual(problems, []);
  });
});

// What another website and a hostile downloaded file can do to Velmar from the user's browser:
// the scenario shared by the Chromium driver (foreign_site.test.mjs here) and the Firefox driver
// (tests/extension/foreign_site.test.mjs). Run under scripts/isolated.sh: its network namespace
// gives the site an address of its own (127.0.0.2) and Velmar its port.
//
// The real program runs in a scratch folder with this repository's page as ./static and a fake
// yt-dlp that records each run. The browser reaches every http:// address through a recording
// proxy, so the test sees each answer as Velmar sent it: a refusal is known to come from Velmar,
// not from the browser, and a request that never left the browser is known never to have come.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const VELMAR_BIN = process.env.VELMAR_BIN || path.join(REPO, 'build/velmar');
export const VELMAR = 'http://127.0.0.1:49333';
const SITE = 'http://127.0.0.2:49401';
export const PROXY_PORT = 49402;
const DEADLINE = 60000; // the machine is small and often busy

/** What another site tries to load from Velmar; one line per address it must not reach. */
const TARGETS = [
  { name: 'download', path: '/preview/clip.webm' },
  { name: 'page', path: '/static/index.html' },
  { name: 'jobs', path: '/jobs' },
];

/** How the site tries: each element kind, a no-cors fetch and a frame. */
const EMBEDS = ['img', 'video', 'script', 'style', 'fetch', 'iframe'];

/**
 * Every attempt of the embedding page. Its tag goes into the address's query, so the proxy's
 * log tells the attempts apart whatever the browser marks them with.
 */
export const ATTEMPTS = TARGETS.flatMap((target) => EMBEDS.map((embed) => {
  const tag = `${embed}-${target.name}`;
  return { embed, target, tag, url: `${VELMAR}${target.path}?via=${tag}` };
}));

/** The embedding page on the other site. */
export const EMBED_PAGE = `${SITE}/embed.html`;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitUntil(what, check, timeoutMs = DEADLINE) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// ---------------------------------------------------------------- hostile downloads

// Each tries what a page on Velmar's own origin could: start a download (synchronously, so it has
// reached the server before the load event if it runs at all), then read the task table.
const ATTACK = `
var x = new XMLHttpRequest();
x.open('POST', '/download', false);
x.setRequestHeader('Content-Type', 'application/json');
x.send(JSON.stringify({ video_url: 'https://attacker.test/from-download', preset: 'mp3' }));
var ws = new WebSocket('ws://127.0.0.1:49333/ws');
ws.onmessage = function (e) { document.title = 'read ' + e.data.length; };`;

export const HOSTILE_FILES = {
  'page.html': `<!doctype html><title>clip</title><script>${ATTACK}</script><p>A page</p>`,
  'drawing.svg': `<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40">
<rect width="40" height="40" fill="teal"/><script type="text/javascript"><![CDATA[${ATTACK}]]></script></svg>`,
};

// ---------------------------------------------------------------- the other site

function embedPage() {
  const attempts = ATTEMPTS.map(({ embed, tag, url }) => ({ embed, tag, url }));
  return `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Another site</title></head><body>
<script>
window.outcomes = {};
const attempts = ${JSON.stringify(attempts)};
const done = (tag, what) => { window.outcomes[tag] = what; };
for (const a of attempts) {
  if (a.embed === 'fetch') {
    fetch(a.url, { mode: 'no-cors' }).then((r) => done(a.tag, r.type), () => done(a.tag, 'failed'));
    continue;
  }
  const tag = { img: 'img', video: 'video', script: 'script', style: 'link', iframe: 'iframe' }[a.embed];
  const el = document.createElement(tag);
  if (a.embed === 'video') {
    el.preload = 'auto';
    el.muted = true;
    el.onloadeddata = () => done(a.tag, 'loaded');
  } else {
    el.onload = () => done(a.tag, a.embed === 'iframe' ? 'framed' : 'loaded');
  }
  el.onerror = () => done(a.tag, 'failed');
  if (a.embed === 'style') el.rel = 'stylesheet';
  if (a.embed === 'style') el.href = a.url; else el.src = a.url;
  document.body.append(el);
}
</script>
<a id="open" href="${VELMAR}/preview/clip.webm?via=tab" target="_blank">Open the clip</a>
</body></html>`;
}

function startSite() {
  const server = http.createServer((req, res) => {
    if (req.url !== '/embed.html') {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
    res.end(embedPage());
  });
  return new Promise((resolve, reject) => server.once('error', reject).listen(49401, '127.0.0.2', () => resolve(server)));
}

// ---------------------------------------------------------------- the recording proxy

/**
 * An HTTP proxy that forwards as it is asked and keeps a record of each exchange:
 * { method, url, via, site, mode, dest, status, headers } (status null until Velmar answers),
 * and { method: 'CONNECT', url } for each tunnel (a WebSocket through a proxy).
 */
function startProxy() {
  const seen = [];
  const server = http.createServer((req, res) => {
    let url;
    try {
      url = new URL(req.url);
    } catch {
      res.writeHead(400);
      res.end();
      return;
    }
    const entry = {
      method: req.method,
      url: req.url,
      path: url.pathname,
      via: url.searchParams.get('via'),
      site: req.headers['sec-fetch-site'],
      mode: req.headers['sec-fetch-mode'],
      dest: req.headers['sec-fetch-dest'],
      status: null,
      headers: null,
    };
    seen.push(entry);
    const headers = { ...req.headers };
    delete headers['proxy-connection'];
    const upstream = http.request(
      { host: url.hostname, port: url.port || 80, method: req.method, path: url.pathname + url.search, headers, agent: false },
      (answer) => {
        entry.status = answer.statusCode;
        entry.headers = answer.headers;
        res.writeHead(answer.statusCode, answer.statusMessage, answer.headers);
        answer.pipe(res);
      },
    );
    upstream.on('error', () => {
      entry.status = 'unreachable';
      res.destroy();
    });
    req.pipe(upstream);
  });
  const tunnel = (req, socket, head) => {
    seen.push({ method: req.method === 'CONNECT' ? 'CONNECT' : `${req.method} upgrade`, url: req.url, path: req.url });
    socket.destroy(); // nothing in these tests may open one
  };
  server.on('connect', tunnel);
  server.on('upgrade', tunnel);
  return new Promise((resolve, reject) =>
    server.once('error', reject).listen(PROXY_PORT, '127.0.0.1', () => resolve({ server, seen })));
}

// ---------------------------------------------------------------- Velmar

async function velmarAnswers() {
  try {
    const res = await fetch(`${VELMAR}/static/index.html`, { signal: AbortSignal.timeout(2000) });
    await res.arrayBuffer();
    return res.ok;
  } catch {
    return false;
  }
}

/**
 * Starts Velmar, the site and the proxy. ./out holds a playable clip and the hostile files, as a
 * download would have left them.
 */
export async function startScenario() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velmar-foreign-'));
  const calls = path.join(work, 'calls');
  fs.mkdirSync(calls);
  fs.mkdirSync(path.join(work, 'fakebin'));
  fs.mkdirSync(path.join(work, 'out'));
  fs.symlinkSync(path.join(REPO, 'static'), path.join(work, 'static'));
  fs.writeFileSync(path.join(work, 'fakebin/yt-dlp'), `#!/bin/sh\nprintf '%s\\n' "$@" > "$(mktemp "${calls}/call.XXXXXX")"\n`, { mode: 0o755 });
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=64x48:rate=10:duration=3', '-c:v', 'libvpx',
    '-b:v', '200k', path.join(work, 'out/clip.webm')]);
  for (const [name, text] of Object.entries(HOSTILE_FILES)) fs.writeFileSync(path.join(work, 'out', name), text);

  if (await velmarAnswers()) throw new Error('something else answers on port 49333');
  const proc = spawn(VELMAR_BIN, [], {
    cwd: work,
    detached: true,
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, PATH: `${path.join(work, 'fakebin')}:${process.env.PATH}` },
  });
  let output = '';
  const keep = (chunk) => {
    output = (output + chunk).slice(-4000);
  };
  proc.stdout.on('data', keep);
  proc.stderr.on('data', keep);
  const exited = new Promise((resolve) => proc.once('exit', resolve));
  await waitUntil('Velmar to answer', async () => {
    if (proc.exitCode !== null || proc.signalCode !== null) throw new Error(`Velmar exited:\n${output}`);
    return velmarAnswers();
  });
  const site = await startSite();
  const proxy = await startProxy();

  return {
    proxy: proxy.seen,
    /** The proxy's records of requests for `pathname` on Velmar. */
    requestsFor: (pathname) => proxy.seen.filter((e) => e.url.startsWith(VELMAR) && e.path === pathname),
    /** Tunnels or upgrades opened towards Velmar (a WebSocket through the proxy). */
    tunnels: () => proxy.seen.filter((e) => (e.method === 'CONNECT' && e.url === '127.0.0.1:49333') ||
      (e.method.endsWith('upgrade') && e.url.startsWith(VELMAR))),
    /** Forgets what the proxy saw and the yt-dlp runs so far, so a test sees only its own. */
    forget() {
      proxy.seen.length = 0;
      for (const f of fs.readdirSync(calls)) fs.rmSync(path.join(calls, f));
    },
    /** Each yt-dlp run so far, as its argument list. */
    ytdlpRuns: () => fs.readdirSync(calls).map((f) => fs.readFileSync(path.join(calls, f), 'utf8').split('\n').slice(0, -1)),
    /** Waits for Velmar's answer to the attempt tagged `tag` and returns its record. */
    answerTo: (tag) => waitUntil(`Velmar's answer to ${tag}`, () => proxy.seen.find((e) => e.via === tag && e.status !== null)),
    async stop() {
      try {
        process.kill(-proc.pid, 'SIGKILL');
      } catch {
        /* already gone */
      }
      await exited;
      site.close();
      proxy.server.close();
      fs.rmSync(work, { recursive: true, force: true });
    },
  };
}

/** What the page may see when Velmar refuses: nothing loads, a no-cors fetch stays opaque. */
function refusedOutcome(embed, outcome) {
  if (embed === 'fetch') return outcome === 'opaque' || outcome === 'failed';
  if (embed === 'iframe') return outcome === 'framed' || outcome === 'failed';
  return outcome === 'failed';
}

const REFUSAL = 'Requests from another site are refused.';

/**
 * Checks each attempt of the embedding page: Velmar answered it with its refusal, and the page
 * got nothing of the file. `outcomes` is the page's window.outcomes; `frameTexts` maps each
 * frame's address to the text it shows.
 */
export async function assertEachRefused(scenario, outcomes, frameTexts) {
  for (const { embed, target, tag } of ATTEMPTS) {
    const answer = await scenario.answerTo(tag);
    assert.equal(answer.site, 'cross-site', tag);
    assert.equal(answer.status, 403, `${tag}: Velmar answered ${answer.status}`);
    assert.ok(refusedOutcome(embed, outcomes[tag]), `${tag} on ${target.path}: the page saw "${outcomes[tag]}"`);
  }
  for (const { tag, url } of ATTEMPTS.filter((a) => a.embed === 'iframe')) assert.equal(frameTexts[url]?.trim(), REFUSAL, tag);
}

/** Checks that the click on the page's link opened the clip, as a person opening it would. */
export async function assertOpenedByClick(scenario) {
  const answer = await scenario.answerTo('tab');
  assert.deepEqual([answer.site, answer.mode, answer.dest, answer.status], ['cross-site', 'navigate', 'document', 200]);
  assert.equal(answer.headers['content-type'], 'video/webm');
  assert.equal(answer.headers['content-security-policy'], 'sandbox allow-same-origin');
}

/**
 * Checks that a hostile download, opened and loaded, reached nothing. Its script, had it run,
 * posted synchronously before the load event and then opened the socket.
 */
export function assertNothingReached(scenario, name) {
  const answers = scenario.requestsFor(`/preview/${name}`);
  assert.equal(answers.length, 1);
  const [answer] = answers;
  assert.equal(answer.status, 200);
  assert.deepEqual(scenario.requestsFor('/download'), []);
  assert.deepEqual(scenario.requestsFor('/ws'), []);
  assert.deepEqual(scenario.tunnels(), []);
  assert.deepEqual(scenario.ytdlpRuns(), []);
  assert.equal(answer.headers['content-security-policy'], "sandbox; default-src 'none'");
  assert.equal(answer.headers['x-content-type-options'], 'nosniff');
}

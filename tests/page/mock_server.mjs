// Stand-in for the Velmar program's HTTP side, so the page can be developed and tested
// without building the program. It serves ../../static under /static, keeps a task table
// that it pushes whole over /ws after every change, and keeps jobs as the program's journal
// does: /jobs, /jobs/{id}[/log|/cancel|/retry|/pause|/resume], /jobs/forget,
// /jobs/{id}/tasks/{taskId}/play|show, /jobs/ws, /settings (with its parallel limit), /probe,
// /cookie-browsers and /desktop-tools answer as the program does, with JSON errors, all behind the
// program's cross-origin policy (so the browser extension's requests meet the same checks).
// Every POST /download or POST /jobs runs a fake yt-dlp whose behaviour the link picks: by
// default one video (root task, then "Clip one" DOWNLOADING 0.5, then COMPLETE "clip one.mp4");
// "playlist" (with n=N) the videos that `items` picks, into a folder of its own with
// `playlistFolder`; ".html" saves a page; "hold" stays at 37 % until paused or cancelled (a playlist in its
// second video, as yt-dlp goes through a playlist one video at a time); "stream" has no exact
// size, only fragments and an estimate that move each step; "unsupported",
// "private", "signin", "broken" and "fail" fail the way yt-dlp does. Probes read the link the
// same way ("playlist", "slow", "unsupported", "signin" without cookies, "live"). The fake yt-dlp
// of the tests against the real program (fake_ytdlp.sh) reads the same words.
// The /__ routes exist only here: /__calls shows what reached the server, /__seed adds jobs of
// an earlier run, /__probes scripts probe answers and /__reset forgets everything.
//
// Run: node mock_server.mjs [--url http://127.0.0.1:49333]   (default: $VELMAR_URL or that URL)
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebSocketServer } from 'ws';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const STATIC_DIR = path.resolve(HERE, '../../static');
export const RESULT_PATH = 'clip one.mp4';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'application/javascript; charset=utf-8',
  '.mjs': 'application/javascript; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.mp4': 'video/mp4',
};

// Not a playable video: enough for the page to request it, which is what is checked.
const PREVIEW_BYTES = Buffer.from('velmar mock preview\n');

const THUMB_SVG = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 160 90">
<rect width="160" height="90" fill="#2b5876"/><circle cx="118" cy="30" r="14" fill="#f7c873"/>
<path d="M0 90 55 40l30 28 20-16 55 38z" fill="#4e8a6e"/></svg>`;

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function send(res, status, body = '', type = 'text/plain; charset=utf-8') {
  const headers = body === '' ? {} : { 'Content-Type': type };
  res.writeHead(status, headers);
  res.end(body);
}

// Same acceptance rule as the program: a json subtype or a +json suffix.
function isJson(req) {
  const mediaType = String(req.headers['content-type'] || '').split(';')[0].trim().toLowerCase();
  return /^[a-z0-9.+-]+\/([a-z0-9.-]+\+)?json$/.test(mediaType);
}

/** Parses a JSON body the way the program answers: null plus an error answer already sent. */
async function readJson(req, res, requiredField) {
  if (!isJson(req)) {
    send(res, 400, 'Content type error');
    return null;
  }
  const text = await readBody(req);
  let value;
  try {
    value = JSON.parse(text);
  } catch (e) {
    send(res, 400, `Json deserialize error: ${e.message} at line 1 column 1`);
    return null;
  }
  if (!value || typeof value !== 'object' || Array.isArray(value) || !(requiredField in value)) {
    send(res, 400, `Json deserialize error: missing field \`${requiredField}\` at line 1 column 2`);
    return null;
  }
  if (typeof value[requiredField] !== 'string') {
    send(res, 400, `Json deserialize error: invalid type, expected a string at line 1 column 1`);
    return null;
  }
  return { value, raw: text };
}

// The program's cross-origin policy: its own page, the cutter's port and Firefox extensions.
const ALLOWED_METHODS = 'GET, POST, PUT, DELETE, HEAD, OPTIONS, CONNECT, PATCH, TRACE';
const VARY = 'Origin, Access-Control-Request-Method, Access-Control-Request-Headers';
const METHOD_TOKEN = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/;

function originAllowed(origin) {
  if (/[^\t\x20-\x7e]/.test(origin)) return false;
  return origin === 'http://127.0.0.1:9000' || origin === 'http://127.0.0.1:49333' || origin.startsWith('moz-extension://');
}

/** Answers a preflight or a refused origin and returns true; else marks the answer and returns false. */
function crossOrigin(req, res) {
  const origin = req.headers.origin;
  const asked = req.headers['access-control-request-method'];
  if (req.method === 'OPTIONS' && asked !== undefined && METHOD_TOKEN.test(asked)) {
    const refuse = (why) => {
      res.writeHead(400);
      res.end(why);
    };
    if (origin === undefined) refuse('Request header `Origin` is required but was not provided');
    else if (!originAllowed(origin)) refuse('Origin is not allowed to make this request');
    else if (!ALLOWED_METHODS.split(', ').includes(asked)) refuse('Requested method is not allowed');
    else {
      const headers = { 'Access-Control-Allow-Origin': origin, 'Access-Control-Allow-Methods': ALLOWED_METHODS, Vary: VARY };
      if (req.headers['access-control-request-headers'] !== undefined) headers['Access-Control-Allow-Headers'] = req.headers['access-control-request-headers'];
      res.writeHead(200, headers);
      res.end();
    }
    return true;
  }
  if (origin !== undefined && !originAllowed(origin)) {
    res.writeHead(400, { Vary: VARY });
    res.end('Origin is not allowed to make this request');
    return true;
  }
  if (origin !== undefined) res.setHeader('Access-Control-Allow-Origin', origin);
  res.setHeader('Vary', VARY);
  return false;
}

/** The presets the program knows; POST /jobs refuses any other name. */
export const PRESETS = Object.freeze([
  'mp3', 'ogg', 'mp4', '720p', 'audio', 'video', 'mp3meta', 'oggmeta', 'mp3thumbnail',
  'oggthumbnail', 'mp3allmeta', 'oggallmeta', 'sponsorblock', 'mp3sponsorblock', 'oggsponsorblock',
]);
const BROWSERS = Object.freeze(['firefox', 'chromium', 'chrome', 'brave', 'edge', 'opera', 'vivaldi']);
const HEIGHTS = Object.freeze([2160, 1440, 1080, 720, 480, 360]);
/** What this machine "has": the mock answers GET /cookie-browsers with these. */
export const COOKIE_BROWSERS = Object.freeze(['firefox', 'chromium']);
const MAX_URL_BYTES = 8 * 1024;
const ENDED_IN_FEED = 100;
const PROBE_LIMIT_MS = 60000;
// Sizes the fake yt-dlp reports: a video's exact size, a stream's estimate and its fragments.
const VIDEO_BYTES = 3_900_000;
const STREAM_BYTES = 4_000_000;
const STREAM_FRAGMENTS = 10;

// yt-dlp's words for a few failures, and the hint the program gives for each. A link whose text
// contains the key fails that way, so a test (or a person trying the page) can pick a failure.
// The hints are the program's own words. An early failure happens before any video starts.
export const FAILURES = Object.freeze({
  unsupported: {
    reason: (url) => `ERROR: Unsupported URL: ${url}`,
    hint: { kind: 'unsupported-url', text: 'This page has no video that yt-dlp knows how to fetch.' },
    early: true,
  },
  private: {
    reason: () => "ERROR: [youtube] pr1v4te: Private video. Sign in if you've been granted access to this video",
    hint: { kind: 'private', text: 'This video is private; only invited accounts can watch it. Use cookies from a browser signed in to such an account.' },
    early: true,
  },
  signin: {
    reason: () => 'ERROR: [youtube] s1gn1n: Sign in to confirm you’re not a bot. This helps protect our community. Learn more',
    hint: { kind: 'bot-check', text: "The site suspects automated access: choose 'Use cookies from' a browser you're signed in with, or wait a while and retry." },
    early: true,
  },
  broken: {
    reason: () => 'ERROR: unable to download video data: HTTP Error 403: Forbidden',
    hint: { kind: 'forbidden', text: 'The site refused the download: update yt-dlp, and for content that needs signing in use cookies from your browser.' },
  },
  fail: {
    reason: () => 'ERROR: [generic] x: Something unexpected happened\nwhile reading the page',
    hint: null,
  },
});

function failureOf(url) {
  for (const key of Object.keys(FAILURES)) if (url.includes(key)) return FAILURES[key];
  return null;
}

/** Whether a playlist item spec such as "1-3,7,9:" picks entry `i` of `n`. */
function itemPicked(spec, i, n) {
  if (!spec) return true;
  return spec.split(',').some((part) => {
    const [from, to] = /[-:]/.test(part) ? part.split(/[-:]/) : [part, part];
    return i >= Number(from || 1) && i <= (to === '' ? n : Number(to));
  });
}

function countIn(url, fallback) {
  const m = /[?&]n=(\d+)/.exec(url);
  return m ? Math.min(5000, Number(m[1])) : fallback;
}

const jsonAnswer = (res, status, value, headers = {}) => {
  res.writeHead(status, { 'Content-Type': 'application/json', ...headers });
  res.end(JSON.stringify(value));
};
const jsonError = (res, status, error, extra = {}) => jsonAnswer(res, status, { error, ...extra });

/** A JSON body for the jobs, probe and settings routes: null plus a JSON error already sent. */
async function readObject(req, res) {
  if (!isJson(req)) {
    jsonError(res, 400, 'The body must be JSON (Content-Type: application/json).');
    return null;
  }
  let value;
  try {
    value = JSON.parse(await readBody(req));
  } catch (e) {
    jsonError(res, 400, `The body is not valid JSON: ${e.message}`);
    return null;
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) {
    jsonError(res, 400, 'The body must be a JSON object.');
    return null;
  }
  return value;
}

// yt-dlp's playlist-item syntax: "1-3,7,10:", "-5:", "1:10:2".
const ITEM = /^(-?\d+)?(?:([-:])(-?\d+)?(?::(-?\d+))?)?$/;
const LANGUAGE = /^[A-Za-z0-9_-]{1,32}$/;

/** The options of POST /jobs, checked as the program checks them: an error text or null. */
export function optionsError(options) {
  if (options === undefined || options === null) return null;
  if (typeof options !== 'object' || Array.isArray(options)) return '"options" must be an object.';
  for (const [key, value] of Object.entries(options)) {
    switch (key) {
      case 'maxHeight':
        if (!HEIGHTS.includes(value)) return `"maxHeight" must be one of ${HEIGHTS.join(', ')}.`;
        break;
      case 'items':
        if (typeof value !== 'string' || !value || value.length > 1000 || !value.split(',').every((p) => p !== '' && ITEM.test(p))) {
          return '"items" must be playlist items such as "1-3,7,10:".';
        }
        break;
      case 'subtitles': {
        if (!value || typeof value !== 'object' || Array.isArray(value)) return '"subtitles" must be an object.';
        for (const k of Object.keys(value)) if (!['languages', 'automatic', 'embed'].includes(k)) return `Unknown subtitles option "${k}".`;
        const { languages, automatic = false, embed = false } = value;
        if (!Array.isArray(languages) || languages.length === 0 || languages.length > 20 || !languages.every((l) => typeof l === 'string' && LANGUAGE.test(l))) {
          return '"subtitles.languages" must list 1 to 20 language codes.';
        }
        if (typeof automatic !== 'boolean' || typeof embed !== 'boolean') return '"subtitles.automatic" and "subtitles.embed" must be true or false.';
        break;
      }
      case 'cookiesFrom':
        if (!BROWSERS.includes(value)) return `"cookiesFrom" must be one of ${BROWSERS.join(', ')}.`;
        break;
      case 'fragments':
        if (!Number.isInteger(value) || value < 1 || value > 16) return '"fragments" must be a whole number from 1 to 16.';
        break;
      case 'playlistFolder':
        if (value !== true) return '"playlistFolder" can only be true.';
        break;
      case 'fileNames':
        if (value !== 'title-id') return '"fileNames" can only be "title-id".';
        break;
      default:
        return `Unknown option "${key}".`;
    }
  }
  return null;
}

/** The answer POST /probe gives for `url` unless a test scripted another (POST /__probes). */
function probeAnswer(url, cookiesFrom, origin) {
  if (url.includes('unsupported')) {
    const f = FAILURES.unsupported;
    return { status: 422, body: { error: f.reason(url), hint: f.hint } };
  }
  if (url.includes('signin') && !cookiesFrom) {
    const f = FAILURES.signin;
    return { status: 422, body: { error: f.reason(url), hint: f.hint } };
  }
  const common = { thumbnail: `${origin}/__thumb.svg`, uploader: 'Velmar Test Channel', webpageUrl: url };
  if (url.includes('playlist')) {
    const n = countIn(url, 3);
    const entries = [];
    for (let i = 1; i <= n; i += 1) {
      entries.push({ index: i, title: `Entry ${i}`, duration: 60 + i, url: `https://videos.example/watch?v=entry${i}` });
    }
    return {
      status: 200,
      body: {
        kind: 'playlist', title: `A playlist of ${n}`, duration: null, live: null, heights: [], audioOnly: false,
        subtitles: [], automaticSubtitles: [], entries, count: n, ...common,
      },
    };
  }
  return {
    status: 200,
    body: {
      kind: 'video', title: 'Clip one', duration: 205, live: url.includes('live') ? 'is_live' : null,
      heights: [1080, 720, 480, 240], audioOnly: true, subtitles: ['en', 'de'], automaticSubtitles: ['en', 'fr'],
      entries: [], count: null, ...common,
    },
  };
}

export function createMockServer({ stepMs = 500 } = {}) {
  const tasks = new Map();
  let counter = 0;
  const jobs = new Map();
  let nextJobId = 1;
  let settings = { maxParallelJobs: 0, autoRetry: 0 };
  const files = new Set([RESULT_PATH]);
  const scriptedProbes = new Map();
  const emptyCalls = () => ({
    download: [], openDir: [], losslessCut: [], preview: [], previewHead: [],
    jobs: [], cancel: [], retry: [], pause: [], resume: [], remove: [], settings: [], probe: [],
    forget: [], play: [], show: [],
  });
  // What the desktop offers: LosslessCut installed, and whether an application can be started.
  let desktop = { losslessCut: true, opens: true };
  let calls = emptyCalls();
  const timers = new Set();
  const tableSockets = new WebSocketServer({ noServer: true });
  const jobSockets = new WebSocketServer({ noServer: true });

  const tableJson = () => JSON.stringify({ state: { tasks: Object.fromEntries(tasks) } });
  const broadcast = () => {
    const text = tableJson();
    for (const client of tableSockets.clients) if (client.readyState === 1) client.send(text);
    jobsChanged();
  };
  const later = (ms, fn, owner) => {
    const t = setTimeout(() => {
      timers.delete(t);
      owner?.timers.delete(t);
      fn();
    }, ms);
    timers.add(t);
    owner?.timers.add(t);
  };
  const update = (id, patch) => {
    tasks.set(id, { ...tasks.get(id), ...patch });
    broadcast();
  };
  // What each task has moved, as the job feed reports it; the table has none of it.
  const moved = new Map();
  const NOTHING_MOVED = Object.freeze({ downloadedBytes: null, totalBytes: null, totalBytesEstimate: null, speed: null, eta: null, fragmentIndex: null, fragmentCount: null });
  const move = (id, fields) => {
    moved.set(id, { ...NOTHING_MOVED, ...moved.get(id), ...fields });
  };
  const newTask = (videoUrl, extra = {}) => {
    const id = String(counter++);
    tasks.set(id, { status: 'NEW', videoUrl, title: null, thumbnail: null, progress: null, resultPath: null, ...extra });
    return id;
  };

  // ------------------------------------------------------------ jobs

  const now = () => new Date().toISOString();

  function jobJson(job) {
    const out = {};
    for (const key of ['id', 'url', 'preset', 'options', 'state', 'createdAt', 'startedAt', 'endedAt', 'exitCode', 'signal', 'reason', 'hint', 'retryOf', 'runs', 'liveTasks', 'rootTaskId']) {
      out[key] = job[key];
    }
    // Only a job waiting to try again by itself says when.
    if (job.retryAt) out.retryAt = job.retryAt;
    out.tasks = job.liveTasks
      ? job.taskIds.map((id) => {
          const t = tasks.get(id);
          return { id, title: t.title, thumbnail: t.thumbnail, status: t.status, progress: t.progress, resultPath: t.resultPath, ...NOTHING_MOVED, ...moved.get(id) };
        })
      : job.tasks;
    return out;
  }

  const newestFirst = () => [...jobs.values()].sort((a, b) => b.id - a.id);
  const isOpen = (job) => job.state === 'queued' || job.state === 'running';
  const canResume = (job) => job.state === 'paused' || job.state === 'interrupted' || job.state === 'failed';

  function feedJson() {
    let ended = 0;
    const listed = newestFirst().filter((job) => isOpen(job) || job.state === 'paused' || ended++ < ENDED_IN_FEED);
    return JSON.stringify({ jobs: listed.map(jobJson) });
  }

  // Changes of several jobs in one turn of the event loop go out as one frame.
  let feedQueued = false;
  function jobsChanged() {
    if (feedQueued) return;
    feedQueued = true;
    setImmediate(() => {
      feedQueued = false;
      const text = feedJson();
      for (const client of jobSockets.clients) if (client.readyState === 1) client.send(text);
    });
  }

  function createJob(url, preset, options, origin, retryOf = null) {
    const job = {
      id: nextJobId++, origin, url, preset, options, state: 'queued', createdAt: now(), startedAt: null, endedAt: null,
      exitCode: null, signal: null, reason: null, hint: null, retryOf, runs: 0, retryAt: null, liveTasks: true, rootTaskId: null, taskIds: [], tasks: [],
      timers: new Set(), root: null, log: [`Downloading: ${url}`],
    };
    jobs.set(job.id, job);
    startQueued();
    jobsChanged();
    return job;
  }

  function running() {
    let n = 0;
    for (const job of jobs.values()) if (job.state === 'running') n += 1;
    return n;
  }

  // First come, first served: the oldest queued job starts when there is room; one waiting to
  // try again by itself waits for its time.
  function startQueued() {
    const limit = settings.maxParallelJobs;
    const due = (j) => !j.retryAt || Date.parse(j.retryAt) <= Date.now();
    const queued = [...jobs.values()].filter((j) => j.state === 'queued' && due(j)).sort((a, b) => a.id - b.id);
    for (const job of queued) {
      if (limit > 0 && running() >= limit) return;
      run(job);
    }
  }

  function stopRun(job) {
    for (const t of job.timers) {
      clearTimeout(t);
      timers.delete(t);
    }
    job.timers.clear();
    if (job.root !== null) {
      tasks.delete(job.root);
      job.root = null;
    }
  }

  function finish(job, state, { exitCode = null, signal = null, reason = null, hint = null } = {}) {
    stopRun(job);
    Object.assign(job, { state, endedAt: now(), exitCode, signal, reason, hint });
    job.log.push(reason ? `Failed to download ${job.url}: ${reason}.` : `Successfully converted: ${job.url}`);
    broadcast();
    startQueued();
  }

  // What the fake yt-dlp does, read from the link (see the top of this file). Videos come one
  // after the other, each registered when it starts, as yt-dlp goes through a playlist.
  function run(job) {
    job.state = 'running';
    job.startedAt ??= now();
    job.runs += 1;
    const url = job.url;
    const failure = failureOf(url);
    const hold = url.includes('hold');
    const stream = url.includes('stream');
    const playlist = url.includes('playlist');
    const n = playlist ? countIn(url, 3) : 1;
    const picked = [];
    for (let i = 1; i <= n; i += 1) if (!playlist || itemPicked(job.options?.items, i, n)) picked.push(i);
    const folder = playlist && job.options?.playlistFolder ? `A playlist of ${n}/` : '';
    job.root = newTask(url);
    job.rootTaskId = job.root;
    broadcast();
    update(job.root, { status: 'EXTRACTING' });
    const fail = () => finish(job, 'failed', { exitCode: 1, reason: failure.reason(url), hint: failure.hint });
    const video = (k) => {
      if (k === picked.length) {
        finish(job, 'succeeded', { exitCode: 0 });
        return;
      }
      const i = picked[k];
      const id = newTask(playlist ? `https://videos.example/watch?v=entry${i}` : url, {
        title: playlist ? `Clip ${i}` : 'Clip one', thumbnail: `${job.origin}/__thumb.svg`,
      });
      job.taskIds.push(id);
      const progress = hold || failure ? 0.37 : 0.5;
      if (!stream) move(id, { downloadedBytes: Math.round(progress * VIDEO_BYTES), totalBytes: VIDEO_BYTES, speed: 1_000_000, eta: 2 });
      update(id, { status: 'DOWNLOADING', progress: stream ? null : progress });
      // A held playlist finishes its first video and holds in its second.
      if (hold && (k === 1 || picked.length === 1)) return;
      if (failure) {
        later(stepMs, fail, job);
        return;
      }
      // A link to a page gets a page saved, as a hostile site could arrange.
      const resultPath = url.includes('.html') ? 'clip one.html' : playlist ? `${folder}Clip ${i}.mp4` : RESULT_PATH;
      files.add(resultPath);
      const done = () => {
        move(id, { downloadedBytes: stream ? STREAM_BYTES : VIDEO_BYTES, speed: null, eta: null });
        update(id, { status: 'COMPLETE', progress: 1, resultPath });
        video(k + 1);
      };
      // A stream: one fragment a step, the bytes measured against yt-dlp's estimate.
      const fragment = (n) => {
        if (n > STREAM_FRAGMENTS) return done();
        move(id, {
          fragmentIndex: n, fragmentCount: STREAM_FRAGMENTS, downloadedBytes: (n * STREAM_BYTES) / STREAM_FRAGMENTS,
          totalBytesEstimate: STREAM_BYTES, speed: 2_000_000, eta: Math.round(((STREAM_FRAGMENTS - n) * stepMs) / 1000),
        });
        jobsChanged();
        later(stepMs, () => fragment(n + 1), job);
      };
      if (stream) fragment(1);
      else later(stepMs, done, job);
    };
    later(stepMs, () => (failure?.early ? fail() : video(0)), job);
  }

  // What the run downloaded stays; its cards keep their last state until it resumes.
  function pause(job) {
    if (job.state === 'running') stopRun(job);
    Object.assign(job, { state: 'paused', endedAt: job.state === 'running' ? now() : null, reason: 'Paused' });
    job.log.push('Paused.');
    broadcast();
    startQueued();
  }

  // The same job queues again; its next run goes through its videos anew (finding done ones on
  // disk), so the last run's cards give way to the new run's.
  function resume(job) {
    for (const id of job.taskIds) {
      tasks.delete(id);
      moved.delete(id);
    }
    Object.assign(job, { state: 'queued', endedAt: null, exitCode: null, signal: null, reason: null, hint: null, liveTasks: true, taskIds: [], tasks: [] });
    job.log.push(`Resuming: ${job.url}`);
    broadcast();
    startQueued();
  }

  function cancel(job) {
    if (job.state === 'queued') job.startedAt = null;
    finish(job, 'cancelled', { signal: job.state === 'running' ? 2 : null, exitCode: job.state === 'running' ? 1 : null, reason: 'Cancelled' });
  }

  // A job of an earlier run of the program, as the journal would give it back.
  function seedJob(given) {
    const id = given.id ?? nextJobId;
    nextJobId = Math.max(nextJobId, id + 1);
    const job = {
      url: 'https://videos.example/watch?v=seeded', preset: null, options: {}, state: 'succeeded',
      createdAt: now(), startedAt: now(), endedAt: now(), exitCode: null, signal: null, reason: null, hint: null,
      retryOf: null, runs: 1, retryAt: null, tasks: [], ...given, id, liveTasks: false, rootTaskId: null, taskIds: [], timers: new Set(), root: null,
      log: given.log ?? [`Downloading: ${given.url}`],
    };
    jobs.set(id, job);
  }

  // ------------------------------------------------------------ routes

  async function jobRoutes(req, res, p, url, origin) {
    if (p === '/jobs' && req.method === 'GET') {
      const limit = url.searchParams.has('limit') ? Number(url.searchParams.get('limit')) : 100;
      const before = url.searchParams.has('before') ? Number(url.searchParams.get('before')) : Infinity;
      if (!Number.isInteger(limit) || limit < 1 || limit > 1000) return jsonError(res, 400, '"limit" must be a whole number from 1 to 1000.');
      if (before !== Infinity && !Number.isInteger(before)) return jsonError(res, 400, '"before" must be a job id.');
      return jsonAnswer(res, 200, { jobs: newestFirst().filter((j) => j.id < before).slice(0, limit).map(jobJson) });
    }
    if (p === '/jobs' && req.method === 'POST') {
      const body = await readObject(req, res);
      if (!body) return true;
      calls.jobs.push(body);
      for (const key of Object.keys(body)) {
        if (!['url', 'preset', 'options'].includes(key)) return jsonError(res, 400, `Unknown member "${key}".`);
      }
      const { url: link, preset = null, options = {} } = body;
      if (typeof link !== 'string' || link.trim() === '') return jsonError(res, 400, 'The link is missing.');
      if (Buffer.byteLength(link) > MAX_URL_BYTES) return jsonError(res, 400, 'The link is longer than 8 KiB.');
      if (preset !== null && !PRESETS.includes(preset)) return jsonError(res, 400, `Unknown preset. Known presets: ${PRESETS.join(', ')}.`);
      const bad = optionsError(options);
      if (bad) return jsonError(res, 400, bad);
      const job = createJob(link, preset, options ?? {}, origin);
      return jsonAnswer(res, 201, jobJson(job), { Location: `/jobs/${job.id}` });
    }
    if (p === '/jobs/forget') {
      if (req.method !== 'POST') return send(res, 405, "Request did not meet this resource's requirements.");
      const body = await readObject(req, res);
      if (!body) return true;
      calls.forget.push(body);
      if (!Array.isArray(body.ids) || !body.ids.every(Number.isSafeInteger)) return jsonError(res, 400, '"ids" must list job ids.');
      const forgotten = body.ids.filter((id) => jobs.has(id) && !isOpen(jobs.get(id)) && jobs.get(id).state !== 'paused');
      for (const id of forgotten) jobs.delete(id);
      if (forgotten.length) jobsChanged();
      return jsonAnswer(res, 200, { forgotten });
    }
    const file = /^\/jobs\/(\d+)\/tasks\/([^/]+)\/(play|show)$/.exec(p);
    if (file) {
      if (req.method !== 'POST') return send(res, 405, "Request did not meet this resource's requirements.");
      const [, jobId, taskId, what] = file;
      calls[what].push({ job: Number(jobId), task: decodeURIComponent(taskId) });
      const job = jobs.get(Number(jobId));
      if (!job) return jsonError(res, 404, 'No such job.');
      const listed = jobJson(job).tasks.find((t) => String(t.id) === decodeURIComponent(taskId));
      if (!listed) return jsonError(res, 404, 'No such video in this job.');
      if (listed.status !== 'COMPLETE' || !listed.resultPath) return jsonError(res, 409, 'This video has no finished file.');
      if (!files.has(listed.resultPath)) return jsonError(res, 404, 'The file is no longer in the folder.');
      if (!desktop.opens) return jsonError(res, 500, 'No application could be started to open the file.');
      return send(res, 204);
    }
    const m = /^\/jobs\/(\d+)(\/log|\/cancel|\/retry|\/pause|\/resume)?$/.exec(p);
    if (!m) return false;
    const job = jobs.get(Number(m[1]));
    const action = m[2] || '';
    const allowed = { '': ['GET', 'DELETE'], '/log': ['GET'], '/cancel': ['POST'], '/retry': ['POST'], '/pause': ['POST'], '/resume': ['POST'] }[action];
    if (!allowed.includes(req.method)) return send(res, 405, "Request did not meet this resource's requirements.");
    if (!job) return jsonError(res, 404, 'No such job.');
    if (action === '' && req.method === 'GET') return jsonAnswer(res, 200, jobJson(job));
    if (action === '/log') return send(res, 200, job.log.join('\n') + '\n');
    if (action === '' && req.method === 'DELETE') {
      calls.remove.push(job.id);
      if (isOpen(job)) return jsonError(res, 409, 'This job is still running: cancel it first.');
      jobs.delete(job.id);
      jobsChanged();
      return send(res, 204);
    }
    if (action === '/cancel') {
      calls.cancel.push(job.id);
      if (!isOpen(job) && job.state !== 'paused') return jsonError(res, 409, 'This job has already ended.');
      cancel(job);
      return jsonAnswer(res, 202, jobJson(job));
    }
    if (action === '/pause') {
      calls.pause.push(job.id);
      if (!isOpen(job)) return jsonError(res, 409, 'Only a queued or running job can be paused.');
      pause(job);
      return jsonAnswer(res, 202, jobJson(job));
    }
    if (action === '/resume') {
      calls.resume.push(job.id);
      if (!canResume(job)) return jsonError(res, 409, 'Only a paused, interrupted or failed job can be resumed.');
      resume(job);
      return jsonAnswer(res, 202, jobJson(job));
    }
    calls.retry.push(job.id);
    if (isOpen(job) || job.state === 'paused') return jsonError(res, 409, 'This job has not ended yet.');
    const again = createJob(job.url, job.preset, job.options, origin, job.id);
    return jsonAnswer(res, 201, jobJson(again), { Location: `/jobs/${again.id}` });
  }

  async function probe(req, res, origin) {
    const body = await readObject(req, res);
    if (!body) return;
    const { url: link, cookiesFrom = null } = body;
    if (typeof link !== 'string' || !link.trim()) return jsonError(res, 400, 'The link is missing.');
    if (cookiesFrom !== null && !BROWSERS.includes(cookiesFrom)) return jsonError(res, 400, `"cookiesFrom" must be one of ${BROWSERS.join(', ')}.`);
    const record = { body, aborted: false };
    calls.probe.push(record);
    const answer = scriptedProbes.get(link) ?? (link.includes('slow') ? { delayMs: PROBE_LIMIT_MS } : probeAnswer(link, cookiesFrom, origin));
    if (answer.delayMs) {
      // Like the program: the probe stops when its client goes away, or after 60 s.
      const gone = await new Promise((resolve) => {
        const t = setTimeout(() => resolve(false), answer.delayMs);
        res.once('close', () => {
          clearTimeout(t);
          resolve(true);
        });
      });
      if (gone) {
        record.aborted = true;
        return;
      }
      if (!answer.status) return jsonError(res, 504, 'Looking inside the link took longer than 60 seconds, so it was stopped.');
    }
    return jsonAnswer(res, answer.status, answer.body);
  }

  async function settingsRoute(req, res) {
    if (req.method === 'GET') return jsonAnswer(res, 200, settings);
    if (req.method !== 'PUT') return send(res, 405, "Request did not meet this resource's requirements.");
    const body = await readObject(req, res);
    if (!body) return;
    calls.settings.push(body);
    const keys = Object.keys(body);
    for (const key of keys) if (key !== 'maxParallelJobs' && key !== 'autoRetry') return jsonError(res, 400, `Unknown setting "${key}".`);
    if (!keys.length) return jsonError(res, 400, 'No setting was given.');
    const n = body.maxParallelJobs ?? settings.maxParallelJobs;
    if (!Number.isInteger(n) || n < 0 || n > 16) return jsonError(res, 400, '"maxParallelJobs" must be 0 (no limit) or a whole number from 1 to 16.');
    const retries = body.autoRetry ?? settings.autoRetry;
    if (!Number.isInteger(retries) || retries < 0 || retries > 10) return jsonError(res, 400, '"autoRetry" must be a whole number from 0 to 10.');
    settings = { maxParallelJobs: n, autoRetry: retries };
    startQueued();
    return jsonAnswer(res, 200, settings);
  }

  // Test-only: POST /__seed {jobs, files, desktop} adds jobs of an earlier run and files in ./out,
  // and sets what the desktop offers ({losslessCut, opens});
  // POST /__probes {url: {status, body, delayMs}} scripts probe answers; POST /__reset forgets all
  // and counts ids from the start again.
  async function testRoutes(req, res, p) {
    if (p === '/__calls' && req.method === 'GET') {
      jsonAnswer(res, 200, calls);
      return true;
    }
    if (req.method !== 'POST' || !['/__seed', '/__probes', '/__reset'].includes(p)) return false;
    const body = p === '/__reset' ? {} : JSON.parse(await readBody(req));
    if (p === '/__seed') {
      for (const job of body.jobs || []) seedJob(job);
      for (const f of body.files || []) files.add(f);
      if (body.desktop) desktop = { ...desktop, ...body.desktop };
      jobsChanged();
    } else if (p === '/__probes') {
      for (const [link, answer] of Object.entries(body)) scriptedProbes.set(link, answer);
    } else {
      for (const job of jobs.values()) for (const t of job.timers) clearTimeout(t);
      jobs.clear();
      tasks.clear();
      moved.clear();
      nextJobId = 1;
      counter = 0;
      scriptedProbes.clear();
      settings = { maxParallelJobs: 0, autoRetry: 0 };
      desktop = { losslessCut: true, opens: true };
      calls = emptyCalls();
      broadcast();
    }
    send(res, 204);
    return true;
  }

  function serveStatic(res, rel) {
    const segments = rel.split('/').filter(Boolean).map(decodeURIComponent);
    if (segments.some((s) => s.startsWith('.') || s.includes('/'))) return send(res, 400, 'bad path');
    const file = path.join(STATIC_DIR, ...segments);
    fs.stat(file, (err, st) => {
      if (err) return send(res, 404, 'not found');
      if (!st.isFile()) return send(res, 404, 'Unable to render directory without index file');
      res.writeHead(200, {
        'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
        'Content-Length': st.size,
        'Cache-Control': 'no-store',
      });
      fs.createReadStream(file).pipe(res);
    });
  }

  const server = http.createServer(async (req, res) => {
    try {
      const url = new URL(req.url, 'http://mock.invalid');
      const p = url.pathname;
      const origin = `http://${req.headers.host}`;
      if (crossOrigin(req, res)) return;

      if (p.startsWith('/static/') && (req.method === 'GET' || req.method === 'HEAD')) {
        return serveStatic(res, p.slice('/static/'.length));
      }
      if (p.startsWith('/preview/') && (req.method === 'GET' || req.method === 'HEAD')) {
        const rel = p.slice('/preview/'.length).split('/').map(decodeURIComponent).join('/');
        (req.method === 'GET' ? calls.preview : calls.previewHead).push(rel);
        if (!files.has(rel)) return send(res, 404, 'not found');
        res.writeHead(200, { 'Content-Type': 'video/mp4', 'Content-Length': PREVIEW_BYTES.length });
        return res.end(req.method === 'GET' ? PREVIEW_BYTES : undefined);
      }
      if (p === '/__thumb.svg' && req.method === 'GET') return send(res, 200, THUMB_SVG, 'image/svg+xml');
      if (await testRoutes(req, res, p)) return;

      if (req.method === 'POST' && p === '/download') {
        const body = await readJson(req, res, 'video_url');
        if (!body) return;
        const { video_url: videoUrl, preset = null } = body.value;
        if (preset !== null && typeof preset !== 'string') {
          return send(res, 400, 'Json deserialize error: invalid type, expected a string at line 1 column 1');
        }
        calls.download.push({ contentType: req.headers['content-type'], body: body.value });
        send(res, 200);
        createJob(videoUrl, preset, {}, origin);
        return;
      }
      if (req.method === 'POST' && p === '/open-dir') {
        calls.openDir.push({ body: await readBody(req) });
        return send(res, 200);
      }
      if (req.method === 'POST' && p === '/lossless-cut') {
        const body = await readJson(req, res, 'file');
        if (!body) return;
        calls.losslessCut.push({ contentType: req.headers['content-type'], body: body.value });
        return send(res, 200);
      }
      if (p.startsWith('/jobs') && (await jobRoutes(req, res, p, url, origin)) !== false) return;
      if (p === '/probe' && req.method === 'POST') return probe(req, res, origin);
      if (p === '/settings') return settingsRoute(req, res);
      if (p === '/cookie-browsers' && req.method === 'GET') return jsonAnswer(res, 200, { browsers: [...COOKIE_BROWSERS] });
      if (p === '/desktop-tools' && req.method === 'GET') return jsonAnswer(res, 200, { losslessCut: desktop.losslessCut });
      send(res, 404);
    } catch (e) {
      send(res, 500, String(e && e.stack));
    }
  });

  server.on('upgrade', (req, socket, head) => {
    const p = new URL(req.url, 'http://mock.invalid').pathname;
    const [wss, first] = p === '/ws' ? [tableSockets, tableJson] : p === '/jobs/ws' ? [jobSockets, feedJson] : [];
    if (!wss) return socket.destroy();
    wss.handleUpgrade(req, socket, head, (ws) => {
      wss.emit('connection', ws, req);
      ws.send(first());
    });
  });

  return {
    server,
    get calls() {
      return calls;
    },
    listen(port, host) {
      return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, host, () => resolve(server.address()));
      });
    },
    close() {
      for (const t of timers) clearTimeout(t);
      for (const client of [...tableSockets.clients, ...jobSockets.clients]) client.terminate();
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

const isMain = process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url);
if (isMain) {
  const i = process.argv.indexOf('--url');
  const target = new URL(i > 0 ? process.argv[i + 1] : process.env.VELMAR_URL || 'http://127.0.0.1:49333');
  const mock = createMockServer();
  mock
    .listen(Number(target.port || 80), target.hostname)
    .then(() => console.log(`velmar mock listening on ${target.origin}`))
    .catch((e) => {
      console.error(`velmar mock: cannot listen on ${target.origin}: ${e.message}`);
      process.exit(1);
    });
  const stop = () => mock.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

// Stand-in for the Velmar program's HTTP side, so the page can be developed and tested
// without building the program. It serves ../../static under /static, keeps a task table
// that it pushes whole over /ws after every change, fakes one download per POST /download
// (NEW -> DOWNLOADING 0.5 -> COMPLETE "clip one.mp4"), and records what the page posted.
// GET /__calls exists only here: it lets a test check what reached the server.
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

export function createMockServer({ stepMs = 500 } = {}) {
  const tasks = new Map();
  let counter = 0;
  const calls = { download: [], openDir: [], losslessCut: [], preview: [] };
  const timers = new Set();
  const wss = new WebSocketServer({ noServer: true });

  const tableJson = () => JSON.stringify({ state: { tasks: Object.fromEntries(tasks) } });
  const broadcast = () => {
    const text = tableJson();
    for (const client of wss.clients) if (client.readyState === 1) client.send(text);
  };
  const later = (ms, fn) => {
    const t = setTimeout(() => {
      timers.delete(t);
      fn();
    }, ms);
    timers.add(t);
  };
  const update = (id, patch) => {
    tasks.set(id, { ...tasks.get(id), ...patch });
    broadcast();
  };

  function fakeDownload(videoUrl, origin) {
    const id = String(counter++);
    tasks.set(id, { status: 'NEW', videoUrl, title: null, thumbnail: null, progress: null, resultPath: null });
    broadcast();
    later(stepMs, () =>
      update(id, { status: 'DOWNLOADING', title: 'Clip one', thumbnail: `${origin}/__thumb.svg`, progress: 0.5 }),
    );
    later(3 * stepMs, () => update(id, { status: 'COMPLETE', resultPath: RESULT_PATH }));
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

      if (p.startsWith('/static/') && (req.method === 'GET' || req.method === 'HEAD')) {
        return serveStatic(res, p.slice('/static/'.length));
      }
      if (p.startsWith('/preview/') && req.method === 'GET') {
        const rel = p.slice('/preview/'.length).split('/').map(decodeURIComponent).join('/');
        calls.preview.push(rel);
        if (rel !== RESULT_PATH) return send(res, 404, 'not found');
        return send(res, 200, PREVIEW_BYTES, 'video/mp4');
      }
      if (p === '/__thumb.svg' && req.method === 'GET') return send(res, 200, THUMB_SVG, 'image/svg+xml');
      if (p === '/__calls' && req.method === 'GET') return send(res, 200, JSON.stringify(calls), 'application/json');

      if (req.method === 'POST' && p === '/download') {
        const body = await readJson(req, res, 'video_url');
        if (!body) return;
        const { video_url: videoUrl, preset = null } = body.value;
        if (preset !== null && typeof preset !== 'string') {
          return send(res, 400, 'Json deserialize error: invalid type, expected a string at line 1 column 1');
        }
        calls.download.push({ contentType: req.headers['content-type'], body: body.value });
        send(res, 200);
        return fakeDownload(videoUrl, origin);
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
      send(res, 404);
    } catch (e) {
      send(res, 500, String(e && e.stack));
    }
  });

  server.on('upgrade', (req, socket, head) => {
    if (new URL(req.url, 'http://mock.invalid').pathname !== '/ws') return socket.destroy();
    wss.handleUpgrade(req, socket, head, (ws) => {
      wss.emit('connection', ws, req);
      ws.send(tableJson());
    });
  });

  return {
    server,
    calls,
    listen(port, host) {
      return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, host, () => resolve(server.address()));
      });
    },
    close() {
      for (const t of timers) clearTimeout(t);
      for (const client of wss.clients) client.terminate();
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

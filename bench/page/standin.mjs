// A stand-in for the program's HTTP side, for the Chromium run: serves a page folder under
// /static, answers /preview, and pushes tables over /ws the way the program's session does:
// one frame in flight, and while it is in flight only the newest table waits behind it.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { WebSocketServer } from 'ws';
import { thumbnailPng } from './thumbs.mjs';

const TYPES = { '.html': 'text/html; charset=utf-8', '.css': 'text/css', '.js': 'text/javascript', '.svg': 'image/svg+xml', '.mp4': 'video/mp4' };


/**
 * `paceMs` > 0 also holds each session to one frame per `paceMs` (the newest table, as always):
 * what the program's session would do if it paced its frames.
 */
export function createStandIn({ staticDir, previewBytes = Buffer.from('not a real video\n'), paceMs = 0 }) {
  const wss = new WebSocketServer({ noServer: true });
  const reports = [];
  const waiters = [];
  let previewRequests = 0;
  let current = '{"state":{"tasks":{}}}';
  let version = 0;
  let framesSent = 0;
  const sessions = new Set();

  // Each session: one frame in flight; when it is written, the newest table (if newer) follows.
  function pump(s) {
    if (s.inFlight || s.sentVersion === version || s.ws.readyState !== 1 || s.paceTimer) return;
    const wait = s.sentAt + paceMs - Date.now();
    if (paceMs > 0 && wait > 0) {
      s.paceTimer = setTimeout(() => {
        s.paceTimer = null;
        pump(s);
      }, wait);
      return;
    }
    s.inFlight = true;
    const v = version;
    s.sentAt = Date.now();
    s.ws.send(current, () => {
      s.inFlight = false;
      s.sentVersion = v;
      framesSent += 1;
      pump(s);
    });
  }
  const publish = (frameText) => {
    current = frameText;
    version += 1;
    for (const s of sessions) pump(s);
  };

  const server = http.createServer((req, res) => {
    const p = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (p === '/__bench/report' && req.method === 'POST') {
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', () => {
        const event = JSON.parse(body);
        reports.push(event);
        for (const w of waiters.splice(0)) w();
        res.writeHead(204).end();
      });
      return;
    }
    if (p.startsWith('/static/thumbs/')) {
      res.writeHead(200, { 'Content-Type': 'image/png' }).end(thumbnailPng(Number.parseInt(path.basename(p), 10)));
      return;
    }
    if (p.startsWith('/static/')) {
      const file = path.join(staticDir, path.normalize(p.slice(8)));
      if (!file.startsWith(staticDir)) return res.writeHead(400).end();
      fs.readFile(file, (err, data) => {
        if (err) return res.writeHead(404).end();
        res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' }).end(data);
      });
      return;
    }
    if (p.startsWith('/preview/')) {
      previewRequests += 1;
      res.writeHead(200, { 'Content-Type': 'video/mp4', 'Content-Length': previewBytes.length }).end(previewBytes);
      return;
    }
    res.writeHead(404).end();
  });
  server.on('upgrade', (req, socket, head) => {
    wss.handleUpgrade(req, socket, head, (ws) => {
      const s = { ws, inFlight: false, sentVersion: -1, sentAt: 0, paceTimer: null };
      sessions.add(s);
      ws.on('close', () => sessions.delete(s));
      pump(s);
    });
  });

  return {
    listen: (port, host) => new Promise((resolve) => server.listen(port, host, resolve)),
    close: () => {
      for (const s of sessions) s.ws.terminate();
      return new Promise((resolve) => server.close(resolve));
    },
    reports,
    get previewRequests() {
      return previewRequests;
    },
    get framesSent() {
      return framesSent;
    },
    /** Resolves with the first report named `what`. */
    async report(what, timeoutMs = 300000) {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const found = reports.find((r) => r.what === what);
        if (found) return found;
        if (Date.now() > deadline) throw new Error(`no "${what}" report from the page`);
        await new Promise((resolve) => {
          waiters.push(resolve);
          setTimeout(resolve, 1000);
        });
      }
    },
    /**
     * Replays recorded frames ({t, text}, t in ms from the start) with their timing. Resolves once
     * the last one has been written to every session, with the time it was handed to the socket.
     */
    async replay(frames) {
      const started = Date.now();
      for (const f of frames) {
        const wait = started + f.t - Date.now();
        if (wait > 0) await new Promise((r) => setTimeout(r, wait));
        publish(f.text);
      }
      const finalVersion = version;
      while ([...sessions].some((s) => s.sentVersion !== finalVersion)) await new Promise((r) => setTimeout(r, 1));
      return { lastSentAt: Math.max(...[...sessions].map((s) => s.sentAt)) };
    },
    /** Publishes `tableOf(tick)` every `tickMs` for `durationMs`. */
    async steady({ tableOf, tickMs = 16, durationMs }) {
      const started = Date.now();
      for (let tick = 0; Date.now() - started < durationMs; tick += 1) {
        publish(tableOf(tick));
        await new Promise((r) => setTimeout(r, tickMs));
      }
    },
    publish,
  };
}

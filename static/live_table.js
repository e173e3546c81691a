// The live task table: one WebSocket to the program's /ws, reconnecting with back-off, and the
// newest table handed on at most once per animation frame. Shared by the page and the extension.
import { latestTableFeed, parseTable } from './task_table.js';

/** Reconnect delay: 0.5 s doubling up to 5 s. */
export function reconnectDelay(attempt) {
  const n = Math.max(0, Math.floor(attempt));
  return Math.min(5000, 500 * 2 ** Math.min(n, 10));
}

/** "ws://host/ws" for an "http://host" origin, "wss://…" for https. */
export function tableSocketUrl(origin) {
  const url = new URL('/ws', origin);
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
  return url.href;
}

/**
 * A schedule for the table feed: the next animation frame, but no sooner than `minIntervalMs`
 * after the previous run. While a playlist streams hundreds of tables a second this keeps the
 * list lively without parsing and painting 60 tables a second; a table after a quiet spell still
 * shows at the next frame.
 */
export function throttledAnimationFrame(minIntervalMs, win = globalThis) {
  let lastRun = -Infinity;
  return (fn) => {
    const run = () =>
      win.requestAnimationFrame((time) => {
        lastRun = win.performance.now();
        fn(time);
      });
    const wait = lastRun + minIntervalMs - win.performance.now();
    if (wait > 0) win.setTimeout(run, wait);
    else run();
  };
}

/** How often a streaming list is redrawn at most: ten times a second reads as live. */
export const TABLE_INTERVAL_MS = 100;

/**
 * Connects to `url` and keeps connected. `onTable(Map)` gets the newest table once per
 * `schedule` tick (by default an animation frame, at most ten a second); `onState` gets
 * 'connecting', 'connected' or 'reconnecting'. `parse` reads a frame (the task table's reader by
 * default; the job feed passes parseJobs).
 * The defaults are the browser's; tests pass their own.
 */
export function connectLiveTable({
  url,
  onTable,
  onState = () => {},
  parse = parseTable,
  WebSocket: Socket = globalThis.WebSocket,
  schedule = throttledAnimationFrame(TABLE_INTERVAL_MS),
  setTimer = (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimer = (t) => globalThis.clearTimeout(t),
}) {
  const feed = latestTableFeed(onTable, schedule, parse);
  let socket = null;
  let attempt = 0;
  let retryTimer = 0;
  let everConnected = false;
  let closed = false;

  function scheduleReconnect() {
    onState('reconnecting');
    const delay = reconnectDelay(attempt);
    attempt += 1;
    retryTimer = setTimer(connect, delay);
  }

  function connect() {
    clearTimer(retryTimer);
    retryTimer = 0;
    if (closed) return;
    onState(everConnected || attempt > 0 ? 'reconnecting' : 'connecting');
    let sock;
    try {
      sock = new Socket(url);
    } catch {
      scheduleReconnect();
      return;
    }
    socket = sock;
    sock.addEventListener('open', () => {
      if (socket !== sock) return;
      attempt = 0;
      everConnected = true;
      onState('connected');
    });
    sock.addEventListener('message', (event) => {
      if (socket === sock && typeof event.data === 'string') feed.push(event.data);
    });
    sock.addEventListener('close', () => {
      if (socket !== sock) return;
      socket = null;
      // A table that arrived just before the close is still the newest known: it is shown.
      if (!closed) scheduleReconnect();
    });
  }

  connect();
  return {
    /** Skips a long back-off, e.g. when the machine is back online or the window is shown again. */
    reconnectSoon() {
      if (retryTimer) connect();
    },
    close() {
      closed = true;
      clearTimer(retryTimer);
      retryTimer = 0;
      const sock = socket;
      socket = null;
      feed.discard();
      if (sock) sock.close();
    },
  };
}

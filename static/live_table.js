// The live task table: one WebSocket to the program's /ws, reconnecting with back-off, and the
// newest table handed on at most once per animation frame. Shared by the page and the extension.
// Paced, it uses /ws/paced instead and answers each table once it has been handed on, so the
// program sends only the newest table when the page is ready for one; a program without that
// endpoint is read over /ws as before.
import { parseJobs } from './jobs.js';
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

/** "ws://host/ws/paced" for the "ws://host/ws" of `tableSocketUrl`; null for any other address. */
export function pacedSocketUrl(url) {
  return /\/ws$/.test(url) ? `${url}/paced` : null;
}

/** What a paced page sends once it has taken in a table; the program reads any text as that. */
export const TABLE_TAKEN = 'taken';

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
 * 'connecting', 'connected' or 'reconnecting'. With `paced`, the paced endpoint beside `url`
 * comes first: each table is answered once handed on (or found not to be one). When a paced
 * socket fails before it opens, `url` is tried at once; if that one opens, the program has no
 * paced endpoint and `url` is used from then on, else the next attempt tries paced again.
 * `parse` reads a frame (the task table's reader by default; the job feed passes parseJobs).
 * The defaults are the browser's; tests pass their own.
 */
export function connectLiveTable({
  url,
  paced = false,
  onTable,
  onState = () => {},
  parse = parseTable,
  WebSocket: Socket = globalThis.WebSocket,
  schedule = throttledAnimationFrame(TABLE_INTERVAL_MS),
  setTimer = (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimer = (t) => globalThis.clearTimeout(t),
}) {
  let socket = null;
  let attempt = 0;
  let retryTimer = 0;
  let everConnected = false;
  let closed = false;
  let pacedUrl = paced ? pacedSocketUrl(url) : null;
  let owedBy = null; // the paced socket whose latest table has not been answered yet
  let plainAfterPaced = false; // this attempt follows a paced one that failed before it opened

  // Answered after the feed's tick, when the newest table has been handed on: the program then
  // sends the newest it has, and nothing piles up while the page is busy or hidden.
  const feed = latestTableFeed(onTable, (flush) =>
    schedule((...args) => {
      flush(...args);
      const owing = owedBy;
      owedBy = null;
      if (owing && owing === socket && owing.readyState === 1) owing.send(TABLE_TAKEN);
    }),
    parse,
  );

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
    const isPaced = pacedUrl !== null && !plainAfterPaced;
    const afterPaced = plainAfterPaced;
    plainAfterPaced = false;
    let sock;
    let opened = false;
    try {
      sock = new Socket(isPaced ? pacedUrl : url);
    } catch {
      scheduleReconnect();
      return;
    }
    socket = sock;
    sock.addEventListener('open', () => {
      if (socket !== sock) return;
      opened = true;
      attempt = 0;
      everConnected = true;
      // The plain endpoint answers where the paced one did not: this program has none.
      if (afterPaced) pacedUrl = null;
      onState('connected');
    });
    sock.addEventListener('message', (event) => {
      if (socket !== sock || typeof event.data !== 'string') return;
      if (isPaced) owedBy = sock;
      feed.push(event.data);
    });
    sock.addEventListener('close', () => {
      if (socket !== sock) return;
      socket = null;
      if (closed) return;
      if (isPaced && !opened) {
        plainAfterPaced = true;
        connect();
        return;
      }
      // A table that arrived just before the close is still the newest known: it is shown.
      scheduleReconnect();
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

/** How long the job feed may stay silent before the lists are shown without jobs. */
export const JOB_FEED_GRACE_MS = 1500;

/**
 * The job feed (/jobs/ws at `url`), kept connected like the table. `onJobs(jobs)` gets each
 * list. `onNoJobs()` is called once, and only while no list has come: when the first connection
 * fails (a program without a job feed) or after `JOB_FEED_GRACE_MS` of silence, so that the
 * table shows as it is meanwhile.
 */
export function connectJobFeed({ url, onJobs, onNoJobs, setTimer = (fn, ms) => globalThis.setTimeout(fn, ms), ...rest }) {
  let known = false;
  const noJobs = () => {
    if (known) return;
    known = true;
    onNoJobs();
  };
  setTimer(noJobs, JOB_FEED_GRACE_MS);
  return connectLiveTable({
    ...rest,
    url,
    setTimer,
    parse: parseJobs,
    onTable: (jobs) => {
      known = true;
      onJobs(jobs);
    },
    onState: (state) => {
      if (state === 'reconnecting') noJobs();
    },
  });
}

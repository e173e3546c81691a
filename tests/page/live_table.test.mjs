// Unit tests for static/live_table.js. Run: node --test live_table.test.mjs
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  JOB_FEED_GRACE_MS,
  TABLE_TAKEN,
  connectJobFeed,
  connectLiveTable,
  pacedSocketUrl,
  reconnectDelay,
  tableSocketUrl,
  throttledAnimationFrame,
} from '../../static/live_table.js';

const frameOf = (ids) =>
  JSON.stringify({ state: { tasks: Object.fromEntries(ids.map((id) => [id, { status: 'NEW', videoUrl: `v${id}` }])) } });

/** Fake sockets, timers and animation frames, all advanced by the test; `options` go to `connect`. */
function harness(options = {}, connect = connectLiveTable) {
  const sockets = [];
  class FakeSocket extends EventTarget {
    constructor(url) {
      super();
      this.url = url;
      this.closed = false;
      this.readyState = 0;
      this.sent = [];
      sockets.push(this);
    }
    send(data) {
      this.sent.push(data);
    }
    open() {
      this.readyState = 1;
      this.dispatchEvent(new Event('open'));
    }
    receive(data) {
      const event = new Event('message');
      event.data = data;
      this.dispatchEvent(event);
    }
    drop() {
      this.readyState = 3;
      this.dispatchEvent(new Event('close'));
    }
    close() {
      this.closed = true;
      this.drop();
    }
  }
  const timers = [];
  const frames = [];
  const tables = [];
  const states = [];
  const live = connect({
    url: 'ws://127.0.0.1:49333/ws',
    onTable: (t) => tables.push([...t.keys()].join()),
    onState: (s) => states.push(s),
    WebSocket: FakeSocket,
    schedule: (fn) => frames.push(fn),
    setTimer: (fn, ms) => timers.push({ fn, ms }) && timers.length,
    clearTimer: (id) => {
      if (id && timers[id - 1]) timers[id - 1].cleared = true;
    },
    ...options,
  });
  return {
    live,
    sockets,
    timers,
    tables,
    states,
    last: () => sockets[sockets.length - 1],
    animationFrame() {
      for (const fn of frames.splice(0)) fn();
    },
    fireTimer() {
      const t = timers.filter((x) => !x.cleared && !x.fired).shift();
      assert.ok(t, 'a reconnect timer is waiting');
      t.fired = true;
      t.fn();
      return t.ms;
    },
  };
}

describe('connection', () => {
  test('reconnect delay starts at half a second, doubles and stops at five', () => {
    assert.deepEqual([0, 1, 2, 3, 4, 5, 50, -3, 2.7].map(reconnectDelay), [500, 1000, 2000, 4000, 5000, 5000, 5000, 500, 2000]);
  });

  test('the socket address follows the origin', () => {
    const cases = [
      ['http://127.0.0.1:49333', 'ws://127.0.0.1:49333/ws'],
      ['https://velmar.example', 'wss://velmar.example/ws'],
    ];
    for (const [origin, url] of cases) assert.equal(tableSocketUrl(origin), url, origin);
  });

  test('a burst of frames shows only the newest table, at the next animation frame', () => {
    const h = harness();
    assert.equal(h.last().url, 'ws://127.0.0.1:49333/ws');
    h.last().open();
    for (let n = 1; n <= 30; n += 1) h.last().receive(frameOf(Array.from({ length: n }, (_, i) => String(i))));
    h.last().receive(new ArrayBuffer(4)); // binary frames are not tables
    assert.deepEqual(h.tables, []);
    h.animationFrame();
    assert.equal(h.tables.length, 1);
    assert.equal(h.tables[0].split(',').length, 30);
  });

  test('a lost connection is retried with growing delays, and a new connection resets them', () => {
    const h = harness();
    assert.deepEqual(h.states, ['connecting']);
    h.last().open();
    h.last().drop();
    assert.equal(h.fireTimer(), 500);
    h.last().drop(); // refused
    assert.equal(h.fireTimer(), 1000);
    h.last().drop();
    assert.equal(h.fireTimer(), 2000);
    h.last().open();
    h.last().drop();
    assert.equal(h.fireTimer(), 500);
    assert.equal(h.sockets.length, 5);
    assert.deepEqual(h.states, [
      'connecting', 'connected', 'reconnecting', 'reconnecting', 'reconnecting', 'reconnecting', 'reconnecting',
      'reconnecting', 'connected', 'reconnecting', 'reconnecting',
    ]);
  });

  test('the table that arrived just before a drop is still shown; later frames of a dead socket are not', () => {
    const h = harness();
    const first = h.last();
    first.open();
    first.receive(frameOf(['1', '2']));
    first.drop();
    first.receive(frameOf(['9']));
    h.animationFrame();
    assert.deepEqual(h.tables, ['1,2']);
  });

  test('reconnectSoon skips the back-off only while one is running', () => {
    const h = harness();
    h.live.reconnectSoon();
    assert.equal(h.sockets.length, 1, 'connected or connecting: nothing to skip');
    h.last().drop();
    h.live.reconnectSoon();
    assert.equal(h.sockets.length, 2);
    assert.equal(h.timers[0].cleared, true, 'the waiting timer is cancelled');
  });

  test('close stops for good and shows nothing more', () => {
    const h = harness();
    const sock = h.last();
    sock.open();
    sock.receive(frameOf(['1']));
    h.live.close();
    assert.equal(sock.closed, true);
    h.animationFrame();
    assert.deepEqual(h.tables, []);
    assert.equal(h.timers.filter((t) => !t.cleared).length, 0, 'no reconnect after close');
    assert.equal(h.sockets.length, 1);
  });
});

describe('paced', () => {
  const PACED = 'ws://127.0.0.1:49333/ws/paced';
  const PLAIN = 'ws://127.0.0.1:49333/ws';

  test('the paced address sits beside /ws', () => {
    assert.equal(pacedSocketUrl(PLAIN), PACED);
    assert.equal(pacedSocketUrl('wss://velmar.example/ws'), 'wss://velmar.example/ws/paced');
    assert.equal(pacedSocketUrl('ws://127.0.0.1:49333/other'), null);
  });

  test('each table is answered once, after the newest has been handed on', () => {
    const h = harness({ paced: true });
    const sock = h.last();
    assert.equal(sock.url, PACED);
    sock.open();
    sock.receive(frameOf(['1']));
    sock.receive(frameOf(['1', '2']));
    assert.deepEqual(sock.sent, [], 'nothing is answered before the table is shown');
    h.animationFrame();
    assert.deepEqual(h.tables, ['1,2']);
    assert.deepEqual(sock.sent, [TABLE_TAKEN]);
    h.animationFrame();
    assert.deepEqual(sock.sent, [TABLE_TAKEN], 'no table, no answer');
    sock.receive('not a table');
    h.animationFrame();
    assert.deepEqual(sock.sent, [TABLE_TAKEN, TABLE_TAKEN], 'a frame that is no table is answered too');
    sock.receive(new ArrayBuffer(4));
    h.animationFrame();
    assert.equal(sock.sent.length, 2, 'binary frames are neither tables nor answered');
  });

  test('without a paced endpoint the program is read over /ws from then on', () => {
    const h = harness({ paced: true });
    h.last().drop(); // refused before it opened
    assert.equal(h.sockets.length, 2, 'the plain address is tried at once');
    assert.equal(h.last().url, PLAIN);
    h.last().open();
    h.last().receive(frameOf(['7']));
    h.animationFrame();
    assert.deepEqual(h.tables, ['7']);
    assert.deepEqual(h.last().sent, [], 'tables on /ws are not answered');
    h.last().drop();
    assert.equal(h.fireTimer(), 500);
    assert.equal(h.last().url, PLAIN);
    assert.equal(h.states.at(-1), 'reconnecting');
  });

  test('when neither address answers, the next attempt tries paced again', () => {
    const h = harness({ paced: true });
    h.last().drop();
    h.last().drop();
    assert.equal(h.sockets.length, 2);
    assert.equal(h.fireTimer(), 500);
    assert.equal(h.last().url, PACED);
    h.last().open();
    assert.equal(h.states.at(-1), 'connected');
  });

  test('a table from a dropped socket is shown but answered on no socket', () => {
    const h = harness({ paced: true });
    const first = h.last();
    first.open();
    first.receive(frameOf(['1']));
    first.drop();
    h.fireTimer();
    const second = h.last();
    assert.equal(second.url, PACED, 'a paced socket that had opened is retried as paced');
    second.open();
    h.animationFrame();
    assert.deepEqual(h.tables, ['1']);
    assert.deepEqual(first.sent, []);
    assert.deepEqual(second.sent, []);
    second.receive(frameOf(['2']));
    h.animationFrame();
    assert.deepEqual(second.sent, [TABLE_TAKEN]);
  });

  test('after close nothing is answered', () => {
    const h = harness({ paced: true });
    const sock = h.last();
    sock.open();
    sock.receive(frameOf(['1']));
    h.live.close();
    h.animationFrame();
    assert.deepEqual(sock.sent, []);
  });
});

describe('redraw pace', () => {
  /** A window whose clock, timers and animation frames the test moves by hand. */
  function fakeWindow() {
    let now = 1000;
    let timers = [];
    let frames = [];
    return {
      performance: { now: () => now },
      setTimeout: (fn, ms) => timers.push({ fn, at: now + ms }),
      requestAnimationFrame: (fn) => frames.push(fn),
      /** Moves the clock on by `ms`, running due timers, then one animation frame. */
      advance(ms) {
        now += ms;
        const due = timers.filter((t) => t.at <= now);
        timers = timers.filter((t) => t.at > now);
        for (const t of due) t.fn();
        const run = frames;
        frames = [];
        for (const fn of run) fn(now);
      },
    };
  }

  test('the first run comes at the next animation frame, later ones no sooner than the interval', () => {
    const win = fakeWindow();
    const schedule = throttledAnimationFrame(100, win);
    const runs = [];
    const ask = () => schedule(() => runs.push(win.performance.now()));
    ask();
    win.advance(16);
    assert.deepEqual(runs, [1016]);
    ask(); // a table right after the last redraw waits out the interval
    for (let k = 0; k < 5; k += 1) win.advance(16);
    assert.deepEqual(runs, [1016]);
    for (let k = 0; k < 2; k += 1) win.advance(16);
    assert.deepEqual(runs, [1016, 1128]);
    win.advance(500); // after a quiet spell the next table shows at once
    ask();
    win.advance(16);
    assert.deepEqual(runs, [1016, 1128, 1644]);
  });
});

describe('job feed', () => {
  const jobsFrame = (ids) => JSON.stringify({ jobs: ids.map((id) => ({ id, url: `https://v.test/${id}`, state: 'running' })) });

  /** A job feed on fake sockets and timers; `timerFor(ms)` fires the waiting timer of that delay. */
  function feed() {
    const lists = [];
    let noJobs = 0;
    const h = harness({ onJobs: (jobs) => lists.push(jobs.map((j) => j.id).join()), onNoJobs: () => (noJobs += 1) }, connectJobFeed);
    return {
      ...h,
      lists,
      noJobs: () => noJobs,
      timerFor(ms) {
        const t = h.timers.find((x) => x.ms === ms && !x.cleared && !x.fired);
        assert.ok(t, `a timer of ${ms} ms is waiting`);
        t.fired = true;
        t.fn();
      },
    };
  }

  test('a list before the grace period: the jobs show and the lists never go on without them', () => {
    const f = feed();
    f.last().open();
    f.last().receive(jobsFrame([3, 2]));
    f.animationFrame();
    assert.deepEqual(f.lists, ['3,2']);
    f.timerFor(JOB_FEED_GRACE_MS);
    f.last().drop(); // a later loss of the feed keeps the jobs known
    assert.equal(f.noJobs(), 0);
  });

  test('a program without a job feed, or one that stays silent, is told once', () => {
    const cases = [
      // name, what happens before the first word, then the rest of the grace period
      ['the first connection fails', (f) => f.last().drop(), (f) => f.timerFor(JOB_FEED_GRACE_MS)],
      ['silence for the grace period', (f) => f.last().open() || f.timerFor(JOB_FEED_GRACE_MS), () => {}],
    ];
    for (const [name, happen, later] of cases) {
      const f = feed();
      happen(f);
      assert.equal(f.noJobs(), 1, name);
      if (f.last().readyState === 1) f.last().drop();
      f.timerFor(500); // the next attempt fails too
      f.last().drop();
      later(f);
      assert.equal(f.noJobs(), 1, `${name}: told once`);
      // A feed that comes later still delivers its lists.
      f.timerFor(1000);
      f.last().open();
      f.last().receive(jobsFrame([7]));
      f.animationFrame();
      assert.deepEqual(f.lists, ['7'], name);
    }
  });
});

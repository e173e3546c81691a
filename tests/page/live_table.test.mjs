// Unit tests for static/live_table.js. Run: node --test live_table.test.mjs
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { connectLiveTable, reconnectDelay, tableSocketUrl, throttledAnimationFrame } from '../../static/live_table.js';

const frameOf = (ids) =>
  JSON.stringify({ state: { tasks: Object.fromEntries(ids.map((id) => [id, { status: 'NEW', videoUrl: `v${id}` }])) } });

/** Fake sockets, timers and animation frames, all advanced by the test. */
function harness() {
  const sockets = [];
  class FakeSocket extends EventTarget {
    constructor(url) {
      super();
      this.url = url;
      this.closed = false;
      sockets.push(this);
    }
    open() {
      this.dispatchEvent(new Event('open'));
    }
    receive(data) {
      const event = new Event('message');
      event.data = data;
      this.dispatchEvent(event);
    }
    drop() {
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
  const live = connectLiveTable({
    url: 'ws://127.0.0.1:49333/ws',
    onTable: (t) => tables.push([...t.keys()].join()),
    onState: (s) => states.push(s),
    WebSocket: FakeSocket,
    schedule: (fn) => frames.push(fn),
    setTimer: (fn, ms) => timers.push({ fn, ms }) && timers.length,
    clearTimer: (id) => {
      if (id && timers[id - 1]) timers[id - 1].cleared = true;
    },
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

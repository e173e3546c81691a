// Unit tests for static/task_table.js. Run: node --test task_table.test.mjs
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  compareIdsNewestFirst,
  latestTableFeed,
  mergeOrder,
  parseTable,
  sameTask,
  sortedTasks,
} from '../../static/task_table.js';

const task = (status, extra = {}) => ({
  status, videoUrl: 'https://v.example/x', title: null, thumbnail: null, progress: null, resultPath: null, ...extra,
});
const table = (ids) => new Map(ids.map((id) => [id, task('NEW')]));

describe('task order', () => {
  test('newest id first, compared as numbers', () => {
    const ids = ['9', '10', '0', '2', '100', '11', '1'];
    assert.deepEqual([...ids].sort(compareIdsNewestFirst), ['100', '11', '10', '9', '2', '1', '0']);
  });

  test('ids beyond 2^53 still order exactly', () => {
    const cases = [
      ['9007199254740993', '9007199254740992', -1], // 2^53 + 1 and 2^53: equal as Numbers
      ['9007199254740992', '9007199254740993', 1],
      ['9007199254740993', '9007199254740993', 0],
      ['18446744073709551615', '18446744073709551614', -1], // the top of a 64-bit counter
      ['100000000000000000000', '99999999999999999999', -1],
    ];
    for (const [a, b, expected] of cases) assert.equal(compareIdsNewestFirst(a, b), expected, `${a} vs ${b}`);
  });

  test('a leading zero does not make a smaller number look newer', () => {
    assert.deepEqual(['010', '9', '11'].sort(compareIdsNewestFirst), ['11', '010', '9']);
  });

  test('ids that are not counters go after numeric ones', () => {
    assert.deepEqual(['b', '3', 'a', '12', '-1', '1.5'].sort(compareIdsNewestFirst), ['12', '3', '-1', '1.5', 'a', 'b']);
  });

  test('sortedTasks pairs each id with its task whatever the member order', () => {
    const tasks = new Map([['9', { t: 'nine' }], ['10', { t: 'ten' }], ['1', { t: 'one' }]]);
    assert.deepEqual(sortedTasks(tasks), [['10', { t: 'ten' }], ['9', { t: 'nine' }], ['1', { t: 'one' }]]);
    assert.deepEqual(sortedTasks(new Map()), []);
  });
});

describe('order kept across tables', () => {
  test('the same set of ids keeps the very same order array, whatever the member order', () => {
    const previous = ['12', '10', '3'];
    const result = mergeOrder(previous, table(['3', '12', '10']));
    assert.equal(result.order, previous, 'no new array, so nothing was sorted');
    assert.deepEqual([result.added, result.removed], [[], []]);
  });

  test('new ids are merged into place and gone ids dropped', () => {
    const cases = [
      ['first table', [], ['1', '3', '2'], ['3', '2', '1'], ['3', '2', '1'], []],
      ['newest on top', ['3', '2', '1'], ['1', '2', '3', '4'], ['4', '3', '2', '1'], ['4'], []],
      ['one in the middle', ['10', '2'], ['2', '10', '5'], ['10', '5', '2'], ['5'], []],
      ['removed and added at once', ['9', '8', '7'], ['7', '9', '11', '1'], ['11', '9', '7', '1'], ['11', '1'], ['8']],
      ['all gone', ['2', '1'], [], [], [], ['2', '1']],
      ['same size, other ids', ['2', '1'], ['3', '1'], ['3', '1'], ['3'], ['2']],
      ['non-counters last', ['5'], ['5', 'x', '6'], ['6', '5', 'x'], ['6', 'x'], []],
    ];
    for (const [name, previous, ids, order, added, removed] of cases) {
      const result = mergeOrder(previous, table(ids));
      assert.deepEqual(result, { order, added, removed }, name);
    }
  });

  test('merged order equals a full sort for a large random table', () => {
    let seed = 7;
    const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
    let order = [];
    let live = [];
    for (let round = 0; round < 50; round += 1) {
      live = live.filter(() => random() > 0.1);
      for (let k = Math.floor(random() * 40); k > 0; k -= 1) live.push(String(Math.floor(random() * 100000)));
      live = [...new Set(live)];
      order = mergeOrder(order, table(live)).order;
      assert.deepEqual(order, [...live].sort(compareIdsNewestFirst), `round ${round}`);
    }
  });
});

describe('table frames', () => {
  test('reads every task field, defaulting missing ones', () => {
    const frame = JSON.stringify({
      state: {
        tasks: {
          4: { status: 'DOWNLOADING', videoUrl: 'https://v/4', title: 'T', thumbnail: null, progress: 0.25, resultPath: null },
          5: { status: 'COMPLETE', videoUrl: 'https://v/5' },
          6: { status: 7, videoUrl: 1, title: 2, thumbnail: {}, progress: '0.5', resultPath: [] },
        },
      },
    });
    assert.deepEqual(parseTable(frame), new Map([
      ['4', { status: 'DOWNLOADING', videoUrl: 'https://v/4', title: 'T', thumbnail: null, progress: 0.25, resultPath: null }],
      ['5', { status: 'COMPLETE', videoUrl: 'https://v/5', title: null, thumbnail: null, progress: null, resultPath: null }],
      ['6', { status: 'NEW', videoUrl: '', title: null, thumbnail: null, progress: null, resultPath: null }],
    ]));
  });

  test('the empty table is an empty list, not an error', () => {
    assert.deepEqual(parseTable('{"state":{"tasks":{}}}'), new Map());
  });

  test('ids that are also object member names stay ordinary tasks', () => {
    const tasks = parseTable('{"state":{"tasks":{"__proto__":{"status":"NEW","videoUrl":"a"},"constructor":{"status":"FAILED","videoUrl":"b"}}}}');
    assert.deepEqual([...tasks.keys()].sort(), ['__proto__', 'constructor']);
    assert.equal(tasks.get('__proto__').videoUrl, 'a');
    assert.equal(tasks.get('constructor').status, 'FAILED');
  });

  test('frames that are not a table are rejected', () => {
    for (const bad of ['', 'not json', 'null', '[]', '{}', '{"state":{}}', '{"state":{"tasks":[]}}', '{"state":{"tasks":"x"}}']) {
      assert.equal(parseTable(bad), null, JSON.stringify(bad));
    }
  });

  test('tasks are the same only when all six fields are', () => {
    const base = task('DOWNLOADING', { title: 'T', thumbnail: 'https://t', progress: 0.5, resultPath: 'a.mp4' });
    assert.equal(sameTask(base, { ...base }), true);
    const changes = [
      { status: 'COMPLETE' }, { videoUrl: 'https://v.example/y' }, { title: 'U' }, { title: null },
      { thumbnail: null }, { progress: 0.51 }, { progress: null }, { resultPath: 'b.mp4' },
    ];
    for (const change of changes) assert.equal(sameTask(base, { ...base, ...change }), false, JSON.stringify(change));
  });
});

describe('newest frame only', () => {
  const frameOf = (ids) => JSON.stringify({ state: { tasks: Object.fromEntries(ids.map((id) => [id, task('NEW')])) } });

  /** A schedule that runs callbacks only when the test says a frame has come. */
  function manualSchedule() {
    const queue = [];
    return {
      schedule: (fn) => queue.push(fn),
      queued: () => queue.length,
      tick() {
        const run = queue.splice(0);
        for (const fn of run) fn();
      },
    };
  }

  test('a burst between two ticks is shown once, as its last table', () => {
    const ticks = manualSchedule();
    const shown = [];
    const feed = latestTableFeed((t) => shown.push([...t.keys()]), ticks.schedule);
    for (let n = 1; n <= 100; n += 1) feed.push(frameOf(Array.from({ length: n }, (_, i) => String(i))));
    assert.equal(ticks.queued(), 1, 'one tick asked for, not one per frame');
    assert.deepEqual(shown, [], 'nothing shown before the tick');
    ticks.tick();
    assert.equal(shown.length, 1);
    assert.equal(shown[0].length, 100);
    ticks.tick();
    assert.equal(shown.length, 1, 'an idle tick shows nothing again');
  });

  test('frames after a tick are shown at the next one', () => {
    const ticks = manualSchedule();
    const shown = [];
    const feed = latestTableFeed((t) => shown.push([...t.keys()].join()), ticks.schedule);
    feed.push(frameOf(['1']));
    ticks.tick();
    feed.push(frameOf(['1', '2']));
    feed.push(frameOf(['1', '2', '3']));
    ticks.tick();
    assert.deepEqual(shown, ['1', '1,2,3']);
  });

  test('superseded frames are never parsed, and a bad newest frame shows nothing', () => {
    const ticks = manualSchedule();
    const shown = [];
    const feed = latestTableFeed((t) => shown.push(t.size), ticks.schedule);
    const realParse = JSON.parse;
    let parses = 0;
    JSON.parse = (...args) => {
      parses += 1;
      return realParse(...args);
    };
    try {
      for (let i = 0; i < 50; i += 1) feed.push(frameOf(['1', '2']));
      feed.push('not a table');
      ticks.tick();
    } finally {
      JSON.parse = realParse;
    }
    assert.equal(parses, 1);
    assert.deepEqual(shown, []);
  });

  test('a discarded frame is not shown', () => {
    const ticks = manualSchedule();
    const shown = [];
    const feed = latestTableFeed((t) => shown.push(t.size), ticks.schedule);
    feed.push(frameOf(['1']));
    feed.discard();
    ticks.tick();
    assert.deepEqual(shown, []);
  });
});

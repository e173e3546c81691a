// Unit tests for static/finished_tasks.js. Run: node --test finished_tasks.test.mjs
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createFinishedFilter, createUndoQueue, finishedAnnouncement, newlyFinished } from '../../static/finished_tasks.js';

const task = (status, videoUrl, extra = {}) => ({
  status, videoUrl, title: null, thumbnail: null, progress: null, resultPath: null, ...extra,
});
const table = (entries) => new Map(Object.entries(entries));

describe('announcements', () => {
  test('only tasks seen running and now finished are news', () => {
    const previous = table({
      1: task('DOWNLOADING', 'https://v.example/1', { title: 'One' }),
      2: task('POST_PROCESSING', 'https://v.example/2'),
      3: task('COMPLETE', 'https://v.example/3'),
      4: task('DOWNLOADING', 'https://v.example/4'),
      5: task('NEW', 'https://v.example/5'),
      7: task('EXTRACTING', 'https://v.example/7'),
    });
    const next = table({
      1: task('COMPLETE', 'https://v.example/1', { title: 'One' }), // finished: news
      2: task('FAILED', 'https://v.example/2'), // failed: news
      3: task('COMPLETE', 'https://v.example/3'), // finished before: old news
      4: task('DOWNLOADING', 'https://v.example/4'), // still running
      6: task('COMPLETE', 'https://v.example/6'), // first seen finished
      7: task('COMPLETE', 'https://v.example/other'), // the id now names another task
    });
    assert.deepEqual(newlyFinished(previous, next).map(([id]) => id), ['1', '2']);
    assert.deepEqual(newlyFinished(new Map(), next), []);
  });

  test('the sentence names one task and counts several', () => {
    const done = (title) => ['x', task('COMPLETE', `https://v.example/${title}`, { title })];
    const failed = (title) => ['x', task('FAILED', `https://v.example/${title}`, { title })];
    const cases = [
      [[], ''],
      [[done('Harbour')], 'Download finished: Harbour.'],
      [[failed('Gone')], 'Download failed: Gone.'],
      [[done('A'), done('B')], '2 downloads finished.'],
      [[done('A'), failed('B')], 'Download finished: A. Download failed: B.'],
      [[done('A'), done('B'), done('C'), failed('D'), failed('E')], '3 downloads finished. 2 downloads failed.'],
      [[['x', task('COMPLETE', 'https://v.example/untitled')]], 'Download finished: https://v.example/untitled.'],
    ];
    for (const [finished, expected] of cases) assert.equal(finishedAnnouncement(finished), expected, expected);
  });
});

describe('clearing finished cards', () => {
  const tasks = table({
    4: task('DOWNLOADING', 'https://v.example/4'),
    3: task('COMPLETE', 'https://v.example/3', { resultPath: '3.mp4' }),
    2: task('FAILED', 'https://v.example/2'),
    1: task('NEW', 'https://v.example/1'),
  });

  test('clear hides the finished tasks and nothing else', () => {
    const filter = createFinishedFilter();
    assert.equal(filter.clearable(tasks), 2);
    assert.deepEqual([...filter.visible(tasks).keys()], ['1', '2', '3', '4']);
    assert.equal(filter.clear(tasks), 2);
    assert.deepEqual([...filter.visible(tasks).keys()], ['1', '4']);
    assert.equal(filter.clearable(tasks), 0);
    assert.equal(filter.clear(tasks), 0, 'clearing again hides nothing new');
    assert.equal(tasks.size, 4, 'the table itself is untouched');
  });

  test('a cleared task shows again once it is another task, and is then forgotten', () => {
    const cases = [
      ['same task', task('COMPLETE', 'https://v.example/3', { resultPath: '3.mp4' }), false, 2],
      ['id reused for another link', task('COMPLETE', 'https://v.example/new', { resultPath: '3.mp4' }), true, 1],
      ['downloading again', task('DOWNLOADING', 'https://v.example/3'), true, 1],
      ['another result', task('COMPLETE', 'https://v.example/3', { resultPath: 'other.mp4' }), true, 1],
    ];
    for (const [name, changed, shown, remembered] of cases) {
      const filter = createFinishedFilter();
      filter.clear(tasks);
      const next = new Map(tasks).set('3', changed);
      assert.equal(filter.visible(next).has('3'), shown, name);
      assert.equal(filter.size, remembered, name);
    }
  });

  test('an undone clear shows exactly the cards it hid', () => {
    const filter = createFinishedFilter();
    filter.hide([['4', tasks.get('4')]]);
    const ids = filter.clearableIds(tasks);
    assert.deepEqual(ids, ['2', '3']);
    filter.clear(tasks);
    assert.deepEqual([...filter.visible(tasks).keys()], ['1']);
    filter.unhide(ids);
    assert.deepEqual([...filter.visible(tasks).keys()], ['1', '2', '3'], 'the removed job\'s card stays hidden');
  });

  test('tasks that left the table are forgotten, so the filter never outgrows it', () => {
    const filter = createFinishedFilter();
    filter.clear(tasks);
    assert.equal(filter.size, 2);
    filter.visible(new Map());
    assert.equal(filter.size, 0);
  });

  test('hidden cards of a removed job stay hidden whatever their state, also while their tasks sit outside the part shown', () => {
    const filter = createFinishedFilter();
    filter.hide([['4', tasks.get('4')], ['1', tasks.get('1')]]);
    assert.deepEqual([...filter.visible(tasks).keys()], ['2', '3']);
    const part = new Map([['3', tasks.get('3')]]);
    filter.visible(part, tasks);
    assert.equal(filter.size, 2, 'still in the whole table: remembered');
    filter.visible(part);
    assert.equal(filter.size, 0);
  });

  test('saved keys bring the same view back; damaged ones are ignored', () => {
    const first = createFinishedFilter();
    first.clear(tasks);
    const again = createFinishedFilter(JSON.parse(JSON.stringify(first.keys())));
    assert.deepEqual([...again.visible(tasks).keys()], ['1', '4']);
    for (const saved of [null, 'x', [['3']], [[1, 2, 3]], {}]) {
      assert.deepEqual([...createFinishedFilter(saved).visible(tasks).keys()], ['1', '2', '3', '4'], JSON.stringify(saved));
    }
  });
});

/** Timers run by hand: `run()` fires all that are due. */
function handTimers() {
  const timers = new Map();
  let n = 0;
  return {
    setTimer: (fn) => {
      n += 1;
      timers.set(n, fn);
      return n;
    },
    clearTimer: (t) => timers.delete(t),
    run() {
      for (const [t, fn] of [...timers]) {
        timers.delete(t);
        fn();
      }
    },
  };
}

describe('removals that can be undone', () => {
  test('an entry is sent once: when its time runs out or the page closes, never after its undo', () => {
    const cases = [
      ['time runs out', (q, clock) => clock.run(), [[[1], false], [[2, 3], false]]],
      ['page closes', (q) => q.flush(), [[[1], true], [[2, 3], true]]],
      ['page closes, then the time would run out', (q, clock) => { q.flush(); clock.run(); }, [[[1], true], [[2, 3], true]]],
      ['first undone', (q, clock, keys) => { assert.deepEqual(q.undo(keys[0]), { ids: [1] }); clock.run(); q.flush(); }, [[[2, 3], false]]],
      ['undo after sending', (q, clock, keys) => { clock.run(); assert.equal(q.undo(keys[0]), null); }, [[[1], false], [[2, 3], false]]],
    ];
    for (const [name, act, expected] of cases) {
      const clock = handTimers();
      const sent = [];
      const q = createUndoQueue({ commit: (entry, { keepalive }) => sent.push([entry.ids, keepalive]), ...clock });
      const keys = [q.add({ ids: [1] }), q.add({ ids: [2, 3] })];
      assert.deepEqual([...q.ids()], [1, 2, 3], name);
      act(q, clock, keys);
      assert.deepEqual(sent, expected, name);
      assert.equal(q.ids().size, 0, name);
    }
  });
});

// Unit tests for static/task_list.js, in a jsdom document. Run: node --test task_list.test.mjs
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createTaskList } from '../../static/task_list.js';
import { freshDocument, fakeIntersectionObserver, watchMutations } from './dom_fixture.mjs';

const task = (status, extra = {}) => ({
  status, videoUrl: 'https://videos.example/watch', title: null, thumbnail: null, progress: null, resultPath: null, ...extra,
});
const tableOf = (entries) => new Map(entries);

function setUp(options = {}) {
  const doc = freshDocument();
  const list = doc.getElementById('list');
  const io = fakeIntersectionObserver();
  const tasks = createTaskList(list, { IntersectionObserver: io.IntersectionObserver, playerDelayMs: 0, ...options });
  const shownIds = () => [...list.children].map((li) => li.dataset.id);
  const li = (id) => list.querySelector(`li[data-id="${id}"]`);
  return { doc, list, io, tasks, shownIds, li };
}

describe('order', () => {
  test('newest first whatever the member order, new cards in place, gone cards removed', () => {
    const { tasks, shownIds, li } = setUp();
    tasks.render(tableOf([['2', task('NEW')], ['10', task('NEW')], ['9', task('NEW')]]));
    assert.deepEqual(shownIds(), ['10', '9', '2']);
    const nodes = Object.fromEntries(['10', '9', '2'].map((id) => [id, li(id)]));

    const cases = [
      [['2', '10', '9', '11', '3', '1'], ['11', '10', '9', '3', '2', '1']],
      [['11', '9', '3', '1'], ['11', '9', '3', '1']],
      [['12', '13', '11', '9', '3', '1', '0'], ['13', '12', '11', '9', '3', '1', '0']],
      [['4'], ['4']],
      [[], []],
      [['9', '5'], ['9', '5']],
    ];
    for (const [ids, expected] of cases) {
      const result = tasks.render(tableOf(ids.map((id) => [id, task('NEW')])));
      assert.deepEqual(shownIds(), expected, ids.join());
      assert.deepEqual(tasks.ids(), expected);
      assert.equal(result.total, expected.length);
    }
    assert.notEqual(li('9'), nodes['9'], 'a task that left and came back gets a fresh card');
  });

  test('existing cards are never moved when others come and go', () => {
    const { list, tasks, li } = setUp();
    tasks.render(tableOf([['5', task('NEW')], ['3', task('NEW')], ['1', task('NEW')]]));
    const kept = [li('5'), li('3'), li('1')];
    const mutations = watchMutations(list);
    tasks.render(tableOf([['6', task('NEW')], ['5', task('NEW')], ['4', task('NEW')], ['1', task('NEW')], ['0', task('NEW')]]));
    const removedNodes = mutations.take().flatMap((r) => [...r.removedNodes]);
    assert.deepEqual(removedNodes.map((n) => n.dataset.id), ['3'], 'only the gone card left the list');
    assert.equal(li('5'), kept[0]);
    assert.equal(li('1'), kept[2]);
  });

  test('counts active tasks', () => {
    const { tasks } = setUp();
    const result = tasks.render(tableOf([
      ['1', task('COMPLETE')], ['2', task('FAILED')], ['3', task('DOWNLOADING')], ['4', task('NEW')], ['5', task('EXTRACTING')],
    ]));
    assert.deepEqual(result, { total: 5, active: 3 });
    assert.equal(tasks.active, 3);
  });
});

describe('incremental updates', () => {
  test('a card whose task did not change is not touched, whatever happens around it', () => {
    const { list, tasks, li } = setUp();
    const still = task('DOWNLOADING', { title: 'Still', progress: 0.3 });
    tasks.render(tableOf([['1', still], ['2', task('DOWNLOADING', { title: 'Moving', progress: 0.1 })], ['3', task('NEW')]]));
    const stillCard = watchMutations(li('1'));
    const movingCard = watchMutations(li('2'));
    const whole = watchMutations(list);
    tasks.render(tableOf([['1', { ...still }], ['2', task('DOWNLOADING', { title: 'Moving', progress: 0.6 })], ['3', task('NEW')]]));
    assert.deepEqual(stillCard.take(), []);
    assert.ok(movingCard.take().length > 0, 'the changed card was updated, so the watcher works');
    tasks.render(tableOf([['1', { ...still }], ['2', task('DOWNLOADING', { title: 'Moving', progress: 0.6 })], ['3', task('NEW')]]));
    whole.take();
    tasks.render(tableOf([['1', { ...still }], ['2', task('DOWNLOADING', { title: 'Moving', progress: 0.6 })], ['3', task('NEW')]]));
    assert.deepEqual(whole.take(), [], 'an unchanged table touches nothing at all');
  });
});

describe('players on demand', () => {
  const finished = (n) =>
    tableOf(Array.from({ length: n }, (_, i) => [String(i), task('COMPLETE', { title: `Clip ${i}`, resultPath: `Clip ${i}.mp4` })]));

  test('no finished card has a player until it is reported in view', () => {
    const { tasks, io, li, list } = setUp({ previewMargin: '50px 0px' });
    tasks.render(finished(5));
    assert.equal(list.querySelectorAll('video').length, 0);
    assert.equal(io.watched().length, 5);
    assert.equal(io.instances[0].options.rootMargin, '50px 0px');
    io.reveal(li('3'), false);
    assert.equal(list.querySelectorAll('video').length, 0, 'a report of leaving the view builds nothing');
    io.reveal(li('3'));
    assert.equal(li('3').querySelectorAll('video').length, 1);
    assert.equal(list.querySelectorAll('video').length, 1);
    assert.equal(io.watched().length, 4, 'a card with its player is no longer watched');
  });

  test('a built player survives later tables, and a card that leaves is no longer watched', () => {
    const { tasks, io, li } = setUp();
    const table = finished(3);
    tasks.render(table);
    io.reveal(li('2'));
    const player = li('2').querySelector('video');
    const next = new Map(table);
    next.set('3', task('DOWNLOADING', { progress: 0.5 }));
    next.set('2', { ...table.get('2'), title: 'Renamed' });
    next.delete('0');
    tasks.render(next);
    assert.equal(li('2').querySelector('video'), player);
    assert.equal(io.watched().includes(li('1')), true);
    assert.equal(io.watched().length, 1, 'card 0 is gone, card 2 has its player');
  });

  test('a task that finishes later is watched from then on', () => {
    const { tasks, io, li } = setUp();
    tasks.render(tableOf([['1', task('DOWNLOADING', { progress: 0.9 })]]));
    assert.equal(io.watched().length, 0);
    tasks.render(tableOf([['1', task('COMPLETE', { resultPath: 'a.ogg' })]]));
    assert.deepEqual(io.watched(), [li('1')]);
    io.reveal(li('1'));
    assert.equal(li('1').querySelector('audio').getAttribute('src'), '/preview/a.ogg');
  });

  test('a card that only passes through the view gets no player; one that stays does', () => {
    const timers = new Map();
    let nextTimer = 1;
    const { tasks, io, li, list } = setUp({
      playerDelayMs: 250,
      setTimer: (fn, ms) => {
        timers.set(nextTimer, { fn, ms });
        return nextTimer++;
      },
      clearTimer: (id) => timers.delete(id),
    });
    const fire = () => {
      const due = [...timers.values()];
      timers.clear();
      for (const t of due) t.fn();
    };
    tasks.render(finished(3));
    io.reveal(li('2'));
    assert.deepEqual([...timers.values()].map((t) => t.ms), [250]);
    io.reveal(li('2'), false); // pushed out by newer cards before the delay ran out
    assert.equal(timers.size, 0);
    fire();
    assert.equal(list.querySelectorAll('video').length, 0);

    io.reveal(li('1'));
    io.reveal(li('1')); // reported twice while in view: still one timer
    assert.equal(timers.size, 1);
    fire();
    assert.equal(li('1').querySelectorAll('video').length, 1);
    assert.equal(io.watched().includes(li('1')), false);

    io.reveal(li('0'));
    tasks.render(new Map([...finished(3)].filter(([id]) => id !== '0'))); // gone while waiting
    assert.equal(timers.size, 0);
    assert.equal(list.querySelectorAll('video').length, 1);
  });

  test('with a result check, a file is asked about once, when its card is in view; a missing one gets no player', async () => {
    const asked = [];
    const { tasks, io, li } = setUp({
      checkResult: async (src) => {
        asked.push(src);
        return src.includes('gone') ? false : src.includes('unknown') ? null : true;
      },
    });
    tasks.render(tableOf([
      ['3', task('COMPLETE', { resultPath: 'here.mp4' })],
      ['2', task('COMPLETE', { resultPath: 'gone.mp3' })],
      ['1', task('COMPLETE', { resultPath: 'gone.html' })],
      ['0', task('COMPLETE', { resultPath: 'unknown.mp4' })],
    ]));
    assert.deepEqual(asked, [], 'nothing is asked before a card is seen');
    assert.equal(io.watched().length, 4, 'a file that is not played is checked too');
    for (const id of ['3', '2', '1', '0']) io.reveal(li(id));
    await new Promise((r) => setImmediate(r));
    assert.deepEqual(asked, ['/preview/here.mp4', '/preview/gone.mp3', '/preview/gone.html', '/preview/unknown.mp4']);
    assert.ok(li('3').querySelector('video'), 'found: its player');
    assert.ok(li('0').querySelector('video'), 'not known (the program did not say): the player, which says if it fails');
    for (const id of ['2', '1']) {
      assert.equal(li(id).querySelector('audio, a'), null, id);
      assert.equal(li(id).querySelector('.task-note').textContent, 'This file is no longer in the download folder.', id);
    }
    assert.equal(io.watched().length, 0);
    tasks.render(tableOf([['3', task('COMPLETE', { resultPath: 'here.mp4', title: 'renamed' })]]));
    assert.equal(asked.length, 4, 'asked once per file');
  });

  test('without IntersectionObserver every player is built at once', () => {
    const { tasks, list } = setUp({ IntersectionObserver: undefined });
    // jsdom has no IntersectionObserver of its own, so the fallback is what runs here.
    tasks.render(finished(3));
    assert.equal(list.querySelectorAll('video').length, 3);
  });

  test('destroy empties the list and stops watching', () => {
    const { tasks, io, list } = setUp();
    tasks.render(finished(3));
    tasks.destroy();
    assert.equal(list.children.length, 0);
    assert.equal(io.watched().length, 0);
    assert.equal(tasks.total, 0);
  });
});

// Unit tests for static/task_card.js, in a jsdom document. Run: node --test task_card.test.mjs
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createTaskCard, showMissing, showPlayer, updateTaskCard } from '../../static/task_card.js';
import { freshDocument, watchMutations } from './dom_fixture.mjs';

const task = (status, extra = {}) => ({
  status, videoUrl: 'https://videos.example/watch?v=1', title: null, thumbnail: null, progress: null, resultPath: null, ...extra,
});

function cardFor(t, options) {
  const doc = freshDocument();
  const card = createTaskCard(doc, '7', options);
  doc.getElementById('list').append(card.root);
  updateTaskCard(card, t);
  return card;
}

/** What a person (or a screen reader) gets from the card. */
function view(card) {
  const q = (sel) => card.root.querySelector(sel);
  const shown = (sel) => Boolean(q(sel)) && !q(sel).closest('[hidden]');
  return {
    id: card.root.dataset.id,
    status: card.root.dataset.status,
    title: q('.task-title').textContent,
    url: shown('.task-url') ? q('.task-url').textContent : null,
    badge: q('.badge').textContent,
    progress: shown('.task-progress') ? q('.pct').textContent : null,
    valuenow: q('.bar').getAttribute('aria-valuenow'),
    valuetext: q('.bar').getAttribute('aria-valuetext'),
    transfer: shown('.task-transfer') ? q('.task-transfer').textContent : null,
    note: shown('.task-note') ? q('.task-note').textContent : null,
    file: shown('.task-result') ? q('.file-name').textContent : null,
  };
}

describe('card content', () => {
  test('each state shows its badge, progress, note and result', () => {
    const cases = [
      ['queued, no title yet', task('NEW'),
        { title: 'https://videos.example/watch?v=1', url: null, badge: 'Queued', progress: null, valuenow: null, note: null, file: null }],
      ['downloading', task('DOWNLOADING', { title: 'Clip', progress: 0.29 }),
        { title: 'Clip', url: 'https://videos.example/watch?v=1', badge: 'Downloading', progress: '29%', valuenow: '29', note: null, file: null }],
      ['downloading, size unknown', task('DOWNLOADING', { title: 'Clip' }),
        { title: 'Clip', url: 'https://videos.example/watch?v=1', badge: 'Downloading', progress: '', valuenow: null, note: null, file: null }],
      ['post-processing', task('POST_PROCESSING', { title: 'Clip', progress: 0.5, downloadedBytes: 9, totalBytes: 9 }),
        { title: 'Clip', url: 'https://videos.example/watch?v=1', badge: 'Processing', progress: 'Converting…', valuenow: null, valuetext: 'Converting…', note: null, file: null }],
      ['failed', task('FAILED', { title: 'Clip', progress: 0.1 }),
        { title: 'Clip', url: 'https://videos.example/watch?v=1', badge: 'Failed', progress: null, valuenow: null, note: 'The download failed.', file: null }],
      ['complete without a file', task('COMPLETE', { title: 'Clip' }),
        { title: 'Clip', url: 'https://videos.example/watch?v=1', badge: 'Complete', progress: null, valuenow: null, note: 'Finished. The file is in the download folder.', file: null }],
      ['complete', task('COMPLETE', { title: 'Clip', resultPath: 'List/Clip #1.mp3' }),
        { title: 'Clip', url: 'https://videos.example/watch?v=1', badge: 'Complete', progress: null, valuenow: null, note: null, file: 'Clip #1.mp3' }],
    ];
    for (const [name, t, expected] of cases) {
      const { valuetext, transfer, ...rest } = view(cardFor(t));
      assert.deepEqual(rest, { id: '7', status: t.status, ...(({ valuetext: _, ...e }) => e)(expected) }, name);
      if ('valuetext' in expected) assert.equal(valuetext, expected.valuetext, name);
      assert.equal(transfer, null, `${name}: nothing moved, no line`);
    }
  });

  test('what a video has moved: a share from its fragments or the estimate when no exact progress, bytes, speed and time left', () => {
    const bytes = { downloadedBytes: 1_200_000, totalBytes: 3_900_000, speed: 2_100_000, eta: 540 };
    const cases = [
      ['exact', task('DOWNLOADING', { progress: 0.307, ...bytes }), ['30%', '30', '30%', '1.2 MB of 3.9 MB, 2.1 MB/s, 9 min left']],
      ['a stream by fragments', task('DOWNLOADING', { fragmentIndex: 3, fragmentCount: 12, downloadedBytes: 1_200_000, totalBytesEstimate: 3_900_000, speed: 2_100_000, eta: 40 }),
        ['25%', '25', '25%', '1.2 MB of about 3.9 MB, 2.1 MB/s, 40 sec left']],
      ['a stream by its estimate', task('DOWNLOADING', { downloadedBytes: 2_000_000, totalBytesEstimate: 4_000_000 }), ['50%', '50', '50%', '2 MB of about 4 MB']],
      ['fragments only', task('DOWNLOADING', { fragmentIndex: 1, fragmentCount: 4 }), ['25%', '25', '25%', null]],
      ['a stopped video keeps its bytes, no speed', task('STOPPED', { ...bytes }), [null, null, null, '1.2 MB of 3.9 MB']],
    ];
    for (const [name, t, [progress, valuenow, valuetext, transfer]] of cases) {
      const v = view(cardFor(t));
      assert.deepEqual([v.progress, v.valuenow, progress === null ? null : v.valuetext, v.transfer], [progress, valuenow, valuetext, transfer], name);
    }
  });

  test('a card updated through every state ends exactly like a card built in the last one', () => {
    const steps = [
      task('NEW'),
      task('DOWNLOADING', { title: 'Clip', thumbnail: 'https://i.example/t.jpg', progress: 0.1 }),
      task('DOWNLOADING', { title: 'Clip', thumbnail: 'https://i.example/t.jpg', progress: null }),
      task('POST_PROCESSING', { title: 'Clip', thumbnail: 'https://i.example/t.jpg' }),
      task('COMPLETE', { title: 'Clip', thumbnail: 'https://i.example/t.jpg', resultPath: 'Clip.webm' }),
      task('FAILED', { title: 'Clip', thumbnail: 'https://i.example/t.jpg', progress: 0.4 }),
      task('DOWNLOADING', { title: 'Clip', thumbnail: null, progress: 0.75 }),
    ];
    const moving = cardFor(steps[0]);
    for (const step of steps.slice(1)) {
      updateTaskCard(moving, step);
      const fresh = cardFor(step);
      assert.deepEqual(view(moving), view(fresh), JSON.stringify(step));
      assert.equal(moving.root.querySelector('.task-media').children.length, fresh.root.querySelector('.task-media').children.length);
      assert.equal(moving.root.classList.contains('has-video'), fresh.root.classList.contains('has-video'));
    }
  });

  test('only web thumbnails are loaded, lazily', () => {
    const card = cardFor(task('NEW', { thumbnail: 'https://i.example/t.jpg' }));
    const img = card.root.querySelector('.thumb-img');
    assert.equal(img.getAttribute('src'), 'https://i.example/t.jpg');
    assert.equal(img.getAttribute('loading'), 'lazy');
    updateTaskCard(card, task('NEW', { thumbnail: 'javascript:alert(1)' }));
    assert.equal(img.hidden, true);
    assert.equal(cardFor(task('NEW', { thumbnail: 'file:///etc/passwd' })).root.querySelector('.thumb-img'), null);
  });

  test('the cutter button hands over the result path', () => {
    const opened = [];
    const card = cardFor(task('COMPLETE', { title: 'Clip', resultPath: 'a/Clip.mp4' }), { onOpenInCutter: (p) => opened.push(p) });
    const button = card.root.querySelector('button.cut');
    assert.equal(button.getAttribute('aria-label'), 'Open in LosslessCut: Clip');
    button.click();
    assert.deepEqual(opened, ['a/Clip.mp4']);
  });

  test('with result links, every finished media file is a link to a new tab and no player is waiting', () => {
    const cases = [
      ['video', 'Clips/Night #2?.mp4', 'http://127.0.0.1:49333/preview/Clips/Night%20%232%3F.mp4', 'Open Night #2?.mp4'],
      ['audio', 'song.mp3', 'http://127.0.0.1:49333/preview/song.mp3', 'Open song.mp3'],
      ['image', 'cover.webp', 'http://127.0.0.1:49333/preview/cover.webp', 'Open cover.webp'],
    ];
    for (const [name, resultPath, href, text] of cases) {
      const card = cardFor(task('COMPLETE', { title: 'Clip', resultPath }), { origin: 'http://127.0.0.1:49333', resultLinks: true });
      const link = card.root.querySelector('.task-result a');
      assert.equal(link.getAttribute('href'), href, name);
      assert.equal(link.textContent, text, name);
      assert.equal(link.target, '_blank', name);
      assert.match(link.rel, /noopener/, name);
      assert.equal(card.pendingPlayer, null, name);
      assert.equal(showPlayer(card), null, name);
      assert.equal(card.root.querySelector('button.cut'), null, `${name}: no cutter without a handler`);
      assert.equal(card.root.querySelector('.task-actions').hidden, true, `${name}: nothing left in the actions`);
      assert.equal(card.root.querySelector('.task-result').hidden, false, name);
      assert.equal(card.root.classList.contains('has-video'), false, `${name}: the thumbnail stays`);
    }
  });

  test('without a cutter handler there is no cutter button, with players or links', () => {
    for (const resultLinks of [false, true]) {
      const card = cardFor(task('COMPLETE', { title: 'Clip', resultPath: 'Clip.mp4' }), { resultLinks });
      assert.equal(card.root.querySelector('button.cut'), null, String(resultLinks));
    }
  });
});

describe('updates touch only what changed', () => {
  test('the same task again changes nothing in the document', () => {
    const t = task('DOWNLOADING', { title: 'Clip', thumbnail: 'https://i.example/t.jpg', progress: 0.4 });
    const card = cardFor(t);
    const mutations = watchMutations(card.root);
    assert.equal(updateTaskCard(card, { ...t }), false);
    assert.deepEqual(mutations.take(), []);
  });

  test('a progress step inside the same whole percent changes nothing; the next percent only the bar', () => {
    const card = cardFor(task('DOWNLOADING', { title: 'Clip', progress: 0.401 }));
    const mutations = watchMutations(card.root);
    assert.equal(updateTaskCard(card, task('DOWNLOADING', { title: 'Clip', progress: 0.409 })), true);
    assert.deepEqual(mutations.take(), []);
    updateTaskCard(card, task('DOWNLOADING', { title: 'Clip', progress: 0.41 }));
    const touched = new Set(mutations.take().map((r) => (r.target.nodeType === 3 ? r.target.parentNode : r.target).className));
    assert.deepEqual([...touched].sort(), ['bar', 'bar-fill', 'pct']);
  });

  test('bytes moving under the same state and percent rewrite only their line; the bar waits for the next percent', () => {
    const t = task('DOWNLOADING', { title: 'Clip', fragmentIndex: 3, fragmentCount: 12, downloadedBytes: 1_000_000, totalBytesEstimate: 4_000_000, speed: 1000 });
    const card = cardFor(t);
    const mutations = watchMutations(card.root);
    assert.equal(updateTaskCard(card, { ...t, downloadedBytes: 1_100_000, speed: 2000 }), true, 'the table\'s fields alone are not the whole task');
    const touched = new Set(mutations.take().map((r) => (r.target.nodeType === 3 ? r.target.parentNode : r.target).className));
    assert.deepEqual([...touched], ['task-transfer']);
    assert.equal(card.root.querySelector('.task-transfer').textContent, '1.1 MB of about 4 MB, 2 kB/s');
    updateTaskCard(card, { ...t, fragmentIndex: 4 });
    assert.equal(card.root.querySelector('.pct').textContent, '33%');
    assert.equal(card.root.querySelector('.bar').getAttribute('aria-valuenow'), '33');
  });

  test('a new title rewrites the title parts but not the badge or the bar', () => {
    const card = cardFor(task('DOWNLOADING', { progress: 0.5 }));
    const mutations = watchMutations(card.root);
    updateTaskCard(card, task('DOWNLOADING', { title: 'Named', progress: 0.5 }));
    const touched = new Set(mutations.take().map((r) => (r.target.nodeType === 3 ? r.target.parentNode : r.target).className));
    assert.ok(!touched.has('badge badge-downloading') && !touched.has('pct') && !touched.has('bar-fill'), [...touched].join(' | '));
    assert.equal(card.root.querySelector('.bar').getAttribute('aria-label'), 'Progress of Named');
  });
});

describe('previews', () => {
  test('a playable result waits for showPlayer, then gets a player that fetches nothing', () => {
    const cases = [
      ['Clip one.mp4', 'video', '/preview/Clip%20one.mp4', 'https://i.example/t.jpg'],
      ['Songs/Night #2?.mp3', 'audio', '/preview/Songs/Night%20%232%3F.mp3', null],
    ];
    for (const [resultPath, kind, src, poster] of cases) {
      const card = cardFor(task('COMPLETE', { title: 'Clip', thumbnail: 'https://i.example/t.jpg', resultPath }));
      assert.equal(card.root.querySelector('video, audio'), null, `${kind}: no player yet`);
      assert.ok(card.root.querySelector(`.preview-slot-${kind}`), `${kind}: room reserved`);
      assert.ok(card.pendingPlayer, kind);
      const player = showPlayer(card);
      assert.equal(player.tagName.toLowerCase(), kind);
      assert.equal(player.getAttribute('src'), src);
      assert.equal(player.preload, 'none');
      assert.equal(player.controls, true);
      assert.equal(player.getAttribute('aria-label'), 'Play Clip');
      if (kind === 'video') assert.equal(player.getAttribute('poster'), poster);
      assert.equal(card.root.querySelector('.preview-slot'), null, `${kind}: placeholder gone`);
      assert.equal(showPlayer(card), null, `${kind}: built once`);
      assert.equal(card.root.querySelectorAll('video, audio').length, 1);
    }
  });

  test('the player asks for the whole file once it is played', () => {
    const card = cardFor(task('COMPLETE', { resultPath: 'a.mp3' }));
    const player = showPlayer(card);
    player.dispatchEvent(new player.ownerDocument.defaultView.Event('play'));
    assert.equal(player.preload, 'auto');
  });

  test('images are shown at once', () => {
    const card = cardFor(task('COMPLETE', { resultPath: 'cover.jpg' }));
    assert.equal(card.pendingPlayer, null);
    assert.equal(card.root.querySelector('img.preview-image').getAttribute('src'), '/preview/cover.jpg');
  });

  test('a file that is not audio, video or an image is never offered to open, in the page or the popup', () => {
    for (const resultLinks of [false, true]) {
      for (const resultPath of ['clip.html', 'logo.svg', 'notes.txt', 'Sub/page.xhtml']) {
        const name = `${resultPath}, ${resultLinks ? 'links' : 'players'}`;
        const shown = [];
        const card = cardFor(task('COMPLETE', { title: 'Clip', resultPath }), { resultLinks, onShowInFolder: (p) => shown.push(p) });
        assert.equal(card.root.querySelector('a, img.preview, video, audio, iframe, object, embed'), null, name);
        assert.equal(card.pendingPlayer, null, name);
        assert.equal(view(card).file, resultPath.split('/').pop(), `${name}: the file is named`);
        const folder = card.root.querySelector('button.show-folder');
        assert.equal(folder.hidden || Boolean(folder.closest('[hidden]')), false, name);
        assert.equal(folder.getAttribute('aria-label'), 'Show in folder: Clip');
        folder.click();
        assert.deepEqual(shown, [resultPath], name);
      }
    }
    // Such a file is never played either.
    const page = cardFor(task('COMPLETE', { resultPath: 'a.html' }), { onPlay: () => {} });
    assert.equal(page.root.querySelector('button.play').hidden, true);
    // Without a handler there is no button, just the name.
    assert.equal(cardFor(task('COMPLETE', { resultPath: 'a.html' })).root.querySelector('button.show-folder'), null);
  });

  test('a file found missing loses its player and cutter and says so, until another result comes', () => {
    const done = task('COMPLETE', { title: 'Clip', resultPath: 'Clip.mp4' });
    const card = cardFor(done, { onOpenInCutter: () => {} });
    showPlayer(card);
    showMissing(card);
    assert.equal(card.root.querySelector('video'), null);
    assert.equal(view(card).note, 'This file is no longer in the download folder.');
    assert.equal(card.root.querySelector('button.cut').hidden, true);
    updateTaskCard(card, { ...done, title: 'Clip (renamed)' });
    assert.equal(view(card).note, 'This file is no longer in the download folder.', 'a later change keeps the note');
    updateTaskCard(card, { ...done, resultPath: 'Clip (2).mp4' });
    assert.equal(view(card).note, null);
    assert.ok(card.pendingPlayer);
    assert.equal(card.root.querySelector('button.cut').hidden, false);
  });

  test('another page gets previews from the program origin', () => {
    const card = cardFor(task('COMPLETE', { resultPath: 'a b.webm' }), { origin: 'http://127.0.0.1:49333' });
    assert.equal(showPlayer(card).getAttribute('src'), 'http://127.0.0.1:49333/preview/a%20b.webm');
  });

  test('a player survives every later change except a new result', () => {
    const done = task('COMPLETE', { title: 'Clip', resultPath: 'Clip.mp4', progress: 1 });
    const card = cardFor(done);
    const player = showPlayer(card);
    for (const change of [{ title: 'Clip (renamed)' }, { thumbnail: 'https://i.example/u.jpg' }, { progress: 0.5 }]) {
      updateTaskCard(card, { ...done, ...change });
      assert.equal(card.root.querySelector('video'), player, JSON.stringify(change));
    }
    updateTaskCard(card, { ...done, resultPath: 'Clip (2).mp4' });
    assert.equal(card.root.querySelector('video'), null, 'the old file is no longer offered');
    assert.ok(card.pendingPlayer);
  });
});

describe('Play and Show in folder', () => {
  /** The card's buttons a person can reach: shown, not inside anything hidden, in the tab order. */
  const reachable = (card) => [...card.root.querySelectorAll('button')]
    .filter((b) => !b.hidden && !b.closest('[hidden]') && b.tabIndex >= 0)
    .map((b) => b.getAttribute('aria-label'));

  test('every finished media file offers both, in the page and the popup, and hands over its path', () => {
    const cases = [
      ['video', 'Clips/Night #2.mp4', ['Play: Night', 'Show in folder: Night']],
      ['audio', 'song.opus', ['Play: Night', 'Show in folder: Night']],
      ['image', 'cover.webp', ['Play: Night', 'Show in folder: Night']],
      ['a page: never played', 'page.html', ['Show in folder: Night']],
    ];
    for (const resultLinks of [false, true]) {
      for (const [name, resultPath, buttons] of cases) {
        const what = `${name}, ${resultLinks ? 'links' : 'players'}`;
        const asked = [];
        const card = cardFor(task('COMPLETE', { title: 'Night', resultPath }), {
          resultLinks,
          onPlay: (p) => asked.push(['play', p]),
          onShowInFolder: (p) => asked.push(['show', p]),
        });
        assert.deepEqual(reachable(card), buttons, what);
        for (const button of card.root.querySelectorAll('button')) if (!button.hidden) button.click();
        assert.deepEqual(asked, buttons.map((b) => [b.startsWith('Play') ? 'play' : 'show', resultPath]), what);
      }
    }
  });

  test('they follow the card: none before the file is done or without a handler, gone with the file, back with a new one', () => {
    const handlers = { onPlay: () => {}, onShowInFolder: () => {} };
    assert.deepEqual(reachable(cardFor(task('DOWNLOADING', { title: 'Clip', progress: 0.5 }), handlers)), []);
    assert.deepEqual(reachable(cardFor(task('COMPLETE', { title: 'Clip', resultPath: 'Clip.mp4' }))), []);
    const done = task('COMPLETE', { title: 'Clip', resultPath: 'Clip.mp4' });
    const card = cardFor(done, handlers);
    showMissing(card);
    assert.deepEqual(reachable(card), ['Show in folder: Clip'], 'a missing file is not offered to play');
    updateTaskCard(card, { ...done, title: 'Clip (2)', resultPath: 'Clip (2).mp4' });
    assert.deepEqual(reachable(card), ['Play: Clip (2)', 'Show in folder: Clip (2)']);
  });

  /** A card whose player failed to decode its file, and what Play was asked for. */
  function failedPreview({ onPlay = true, focused = false } = {}) {
    const played = [];
    const card = cardFor(task('COMPLETE', { title: 'Clip', thumbnail: 'https://i.example/t.jpg', resultPath: 'Clip.mkv' }), {
      onPlay: onPlay ? (p) => played.push(p) : null,
      onShowInFolder: () => {},
    });
    const player = showPlayer(card);
    if (focused) {
      player.tabIndex = 0;
      player.focus();
    }
    player.dispatchEvent(new player.ownerDocument.defaultView.Event('error'));
    return { card, played, player };
  }

  test('a preview the browser cannot decode says so and offers Play in its place', () => {
    for (const onPlay of [true, false]) {
      const { card, played, player } = failedPreview({ onPlay });
      const box = card.root.querySelector('.task-media .preview-error');
      assert.ok(box, `${onPlay}: the message is in the card`);
      assert.equal(box.querySelector('.preview-error-text').textContent, "This preview can't be played here.");
      assert.equal(player.isConnected, false, `${onPlay}: the broken player goes`);
      assert.equal(card.preview, null);
      assert.equal(card.root.classList.contains('has-video'), false, `${onPlay}: the thumbnail shows again`);
      const offered = box.querySelector('button');
      if (!onPlay) {
        assert.equal(offered, null, 'no Play without a way to play');
        continue;
      }
      assert.equal(offered.getAttribute('aria-label'), 'Play: Clip');
      assert.equal(card.root.ownerDocument.getElementById(offered.getAttribute('aria-describedby')).textContent, "This preview can't be played here.");
      assert.deepEqual(reachable(card), ['Play: Clip', 'Show in folder: Clip'], 'one Play, the one in the message');
      offered.click();
      assert.deepEqual(played, ['Clip.mkv']);
    }
  });

  test('the keyboard on the failed player lands on Play; elsewhere it stays put', () => {
    const cases = [[true, 'Play: Clip'], [false, null]];
    for (const [focused, expected] of cases) {
      const { card } = failedPreview({ focused });
      const active = card.root.ownerDocument.activeElement;
      assert.equal(active.tagName === 'BUTTON' ? active.getAttribute('aria-label') : null, expected, String(focused));
    }
  });

  test('the message stays through later updates, follows a new title, and goes with a new file', () => {
    const { card } = failedPreview();
    const done = card.task;
    updateTaskCard(card, { ...done, title: 'Clip renamed' });
    assert.equal(card.root.querySelector('.preview-error button').getAttribute('aria-label'), 'Play: Clip renamed');
    updateTaskCard(card, { ...done, title: 'Clip renamed', resultPath: 'Clip.mp4' });
    assert.equal(card.root.querySelector('.preview-error'), null);
    assert.ok(card.pendingPlayer);
    assert.deepEqual(reachable(card), ['Play: Clip renamed', 'Show in folder: Clip renamed']);
  });
});

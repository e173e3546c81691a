// Unit tests for static/task_format.js. Run: node --test task_format.test.mjs
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  clampProgress,
  displayTitle,
  fileName,
  isActive,
  mediaKind,
  previewUrl,
  progressPercent,
  progressText,
  safeImageUrl,
  statusInfo,
  taskCountText,
} from '../../static/task_format.js';

describe('progress', () => {
  test('clamped to 0..1; null, NaN and infinities mean unknown', () => {
    const cases = [
      [0, 0], [0.25, 0.25], [1, 1], [1.7, 1], [-0.2, 0],
      [null, null], [undefined, null], [NaN, null], [Infinity, null], [-Infinity, null], ['0.5', null],
    ];
    for (const [input, expected] of cases) assert.equal(clampProgress(input), expected, String(input));
  });

  test('percent text rounds down and never passes 100%', () => {
    const cases = [
      [0, '0%'], [0.5, '50%'], [0.25, '25%'], [0.999, '99%'], [1, '100%'], [3.2, '100%'],
      [0.29, '29%'], [0.57, '57%'], [0.0000512, '0%'], [-1, '0%'], [null, ''], [NaN, ''],
    ];
    for (const [input, expected] of cases) assert.equal(progressText(input), expected, String(input));
    assert.equal(progressPercent(null), null);
    assert.equal(progressPercent(0.5), 50);
  });
});

describe('finished files', () => {
  test('preview URLs encode each path segment and keep sub-folders', () => {
    const cases = [
      ['clip.mp4', '/preview/clip.mp4'],
      ['clip one.mp4', '/preview/clip%20one.mp4'],
      ['a#b?c.mp3', '/preview/a%23b%3Fc.mp3'],
      ['100% & more.ogg', '/preview/100%25%20%26%20more.ogg'],
      ['Café – 日本.webm', '/preview/Caf%C3%A9%20%E2%80%93%20%E6%97%A5%E6%9C%AC.webm'],
      ['Playlist name/01 intro.mp3', '/preview/Playlist%20name/01%20intro.mp3'],
      ['a/b c/d#e.mkv', '/preview/a/b%20c/d%23e.mkv'],
    ];
    for (const [resultPath, expected] of cases) assert.equal(previewUrl(resultPath), expected, resultPath);
  });

  test('preview URLs for another page name the program\'s origin', () => {
    assert.equal(previewUrl('a b/c.mp3', 'http://127.0.0.1:49333'), 'http://127.0.0.1:49333/preview/a%20b/c.mp3');
  });

  test('media kind follows the extension, ignoring case and folder names', () => {
    const cases = [
      ['clip.mp4', 'video'], ['CLIP.MP4', 'video'], ['a.webm', 'video'], ['a.mkv', 'video'], ['a.mov', 'video'],
      ['song.mp3', 'audio'], ['song.ogg', 'audio'], ['song.opus', 'audio'], ['song.m4a', 'audio'], ['x.flac', 'audio'],
      ['cover.jpg', 'image'], ['cover.JPEG', 'image'], ['cover.png', 'image'], ['cover.webp', 'image'],
      ['notes.txt', 'link'], ['archive.zip', 'link'], ['noext', 'link'], ['.mp4', 'link'],
      ['folder.mp4/readme', 'link'], ['mix.mp3.part', 'link'], ['list/ep 1.mp3', 'audio'],
      // Never opened: each could run script on the program's origin, whatever a site named it.
      ['clip.html', 'link'], ['clip.htm', 'link'], ['logo.svg', 'link'], ['page.xhtml', 'link'], ['x.xml', 'link'],
      ['run.js', 'link'], ['clip.mp4.html', 'link'],
    ];
    for (const [p, kind] of cases) assert.equal(mediaKind(p), kind, p);
  });

  test('file name is the last segment', () => {
    assert.equal(fileName('a/b/c d.mp3'), 'c d.mp3');
    assert.equal(fileName('clip.mp4'), 'clip.mp4');
  });
});

describe('card text', () => {
  test('title, or the URL while no title is known', () => {
    const cases = [
      [{ title: 'Clip', videoUrl: 'https://v' }, 'Clip'],
      [{ title: null, videoUrl: 'https://v' }, 'https://v'],
      [{ title: '   ', videoUrl: 'https://v' }, 'https://v'],
    ];
    for (const [task, expected] of cases) assert.equal(displayTitle(task), expected);
  });

  test("each of the six states, and a stopped job's tasks, has its own badge text and tone", () => {
    const states = ['NEW', 'EXTRACTING', 'DOWNLOADING', 'POST_PROCESSING', 'FAILED', 'COMPLETE', 'STOPPED'];
    const infos = states.map(statusInfo);
    assert.equal(new Set(infos.map((i) => i.label)).size, 7);
    assert.equal(new Set(infos.map((i) => i.tone)).size, 7);
    assert.equal(statusInfo('STOPPED').label, 'Stopped');
    assert.equal(statusInfo('FAILED').label, 'Failed');
    assert.equal(statusInfo('COMPLETE').label, 'Complete');
    assert.equal(statusInfo('SOMETHING_NEW').tone, 'unknown');
  });

  test('thumbnails are shown only for web images', () => {
    const cases = [
      ['https://i.example/t.jpg', true], ['http://i.example/t.jpg', true],
      ['javascript:alert(1)', false], ['data:image/png;base64,AA', false], ['file:///etc/passwd', false], [null, false],
    ];
    for (const [url, shown] of cases) assert.equal(safeImageUrl(url) !== null, shown, String(url));
  });
});

describe('list summary', () => {
  test('only finished, failed and stopped tasks are at rest', () => {
    const cases = [
      ['NEW', true], ['EXTRACTING', true], ['DOWNLOADING', true], ['POST_PROCESSING', true], ['FAILED', false], ['COMPLETE', false],
      ['STOPPED', false], ['LATER', true],
    ];
    for (const [status, active] of cases) assert.equal(isActive(status), active, status);
  });

  test('count text names items and active ones', () => {
    const cases = [[0, 0, ''], [1, 0, '1 item'], [1, 1, '1 item · 1 active'], [7, 3, '7 items · 3 active'], [200, 0, '200 items']];
    for (const [total, active, text] of cases) assert.equal(taskCountText(total, active), text, `${total}/${active}`);
  });
});

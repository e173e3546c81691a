// Unit tests for the page's pure helpers (static/tasks.js). Run: node --test tasks.test.mjs
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  DEFAULT_PRESET,
  PRESETS,
  clampProgress,
  compareIdsNewestFirst,
  displayTitle,
  fileName,
  mediaKind,
  parseTable,
  pickDroppedUrl,
  presetDescription,
  presetGroups,
  presetLabel,
  previewUrl,
  progressPercent,
  progressText,
  reconnectDelay,
  requestErrorMessage,
  restorePreset,
  safeImageUrl,
  sortedTasks,
  statusInfo,
} from '../../static/tasks.js';

// The names the server understands; the page must offer exactly these.
const SERVER_PRESETS = [
  'mp3', 'ogg', 'mp4', '720p', 'audio', 'video', 'mp3meta', 'oggmeta', 'mp3thumbnail',
  'oggthumbnail', 'mp3allmeta', 'oggallmeta', 'sponsorblock', 'mp3sponsorblock', 'oggsponsorblock',
];

describe('presets', () => {
  test('offers exactly the fifteen server presets, each once', () => {
    assert.deepEqual(PRESETS.map((p) => p.name).sort(), [...SERVER_PRESETS].sort());
  });

  test('every preset has its own readable label and a description', () => {
    const labels = SERVER_PRESETS.map(presetLabel);
    assert.equal(new Set(labels).size, 15, `labels must be distinct: ${labels}`);
    for (const name of SERVER_PRESETS) {
      const label = presetLabel(name);
      assert.notEqual(label, name, `${name} needs a human label`);
      assert.match(label, /^[A-Z]/, `${name}: "${label}"`);
      assert.ok(presetDescription(name).length > 10, `${name} needs a description`);
    }
  });

  test('labels name the format the preset produces', () => {
    const cases = [
      ['mp3', /MP3/], ['ogg', /Ogg Vorbis/], ['mp4', /MP4/], ['720p', /720p/], ['audio', /Audio/],
      ['video', /Video/], ['mp3meta', /MP3.*metadata/], ['oggmeta', /Ogg Vorbis.*metadata/],
      ['mp3thumbnail', /MP3.*cover/], ['oggthumbnail', /Ogg Vorbis.*cover/],
      ['mp3allmeta', /MP3.*cover.*metadata/], ['oggallmeta', /Ogg Vorbis.*cover.*metadata/],
      ['sponsorblock', /sponsor/i], ['mp3sponsorblock', /MP3.*non-music/], ['oggsponsorblock', /Ogg Vorbis.*non-music/],
    ];
    for (const [name, re] of cases) assert.match(presetLabel(name), re, name);
  });

  test('groups keep every preset exactly once', () => {
    const grouped = presetGroups().flatMap((g) => g.presets.map((p) => p.name));
    assert.deepEqual(grouped.sort(), [...SERVER_PRESETS].sort());
  });

  test('a stored choice is restored only when it is a known preset', () => {
    assert.equal(DEFAULT_PRESET, 'video');
    const cases = [['oggallmeta', 'oggallmeta'], ['720p', '720p'], [null, 'video'], ['MP3', 'video'], [' mp3', 'video'], ['', 'video'], ['toString', 'video']];
    for (const [stored, expected] of cases) assert.equal(restorePreset(stored), expected, String(stored));
  });
});

describe('task order', () => {
  test('newest id first, compared as numbers', () => {
    const ids = ['9', '10', '0', '2', '100', '11', '1'];
    assert.deepEqual([...ids].sort(compareIdsNewestFirst), ['100', '11', '10', '9', '2', '1', '0']);
  });

  test('ids beyond 2^53 still order exactly', () => {
    const a = '9007199254740993'; // 2^53 + 1: equal to 2^53 as a Number
    const b = '9007199254740992';
    assert.equal(compareIdsNewestFirst(a, b), -1);
    assert.equal(compareIdsNewestFirst(b, a), 1);
    assert.equal(compareIdsNewestFirst(a, a), 0);
  });

  test('ids that are not counters go after numeric ones', () => {
    assert.deepEqual(['b', '3', 'a', '12'].sort(compareIdsNewestFirst), ['12', '3', 'a', 'b']);
  });

  test('sortedTasks pairs each id with its task whatever the member order', () => {
    const tasks = { 9: { t: 'nine' }, 10: { t: 'ten' }, 1: { t: 'one' } };
    assert.deepEqual(sortedTasks(tasks), [['10', { t: 'ten' }], ['9', { t: 'nine' }], ['1', { t: 'one' }]]);
    assert.deepEqual(sortedTasks({}), []);
  });
});

describe('table frames', () => {
  test('reads every task field, defaulting missing ones', () => {
    const frame = JSON.stringify({
      state: {
        tasks: {
          4: { status: 'DOWNLOADING', videoUrl: 'https://v/4', title: 'T', thumbnail: null, progress: 0.25, resultPath: null },
          5: { status: 'COMPLETE', videoUrl: 'https://v/5' },
        },
      },
    });
    assert.deepEqual(parseTable(frame), {
      4: { status: 'DOWNLOADING', videoUrl: 'https://v/4', title: 'T', thumbnail: null, progress: 0.25, resultPath: null },
      5: { status: 'COMPLETE', videoUrl: 'https://v/5', title: null, thumbnail: null, progress: null, resultPath: null },
    });
  });

  test('the empty table is an empty list, not an error', () => {
    assert.deepEqual(parseTable('{"state":{"tasks":{}}}'), {});
  });

  test('frames that are not a table are rejected', () => {
    for (const bad of ['', 'not json', 'null', '[]', '{}', '{"state":{}}', '{"state":{"tasks":[]}}', '{"state":{"tasks":"x"}}']) {
      assert.equal(parseTable(bad), null, JSON.stringify(bad));
    }
  });
});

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

  test('media kind follows the extension, ignoring case and folder names', () => {
    const cases = [
      ['clip.mp4', 'video'], ['CLIP.MP4', 'video'], ['a.webm', 'video'], ['a.mkv', 'video'], ['a.mov', 'video'],
      ['song.mp3', 'audio'], ['song.ogg', 'audio'], ['song.opus', 'audio'], ['song.m4a', 'audio'], ['x.flac', 'audio'],
      ['cover.jpg', 'image'], ['cover.JPEG', 'image'], ['cover.png', 'image'], ['cover.webp', 'image'],
      ['notes.txt', 'link'], ['archive.zip', 'link'], ['noext', 'link'], ['.mp4', 'link'],
      ['folder.mp4/readme', 'link'], ['mix.mp3.part', 'link'], ['list/ep 1.mp3', 'audio'],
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

  test('each of the six states has its own badge text and tone', () => {
    const states = ['NEW', 'EXTRACTING', 'DOWNLOADING', 'POST_PROCESSING', 'FAILED', 'COMPLETE'];
    const infos = states.map(statusInfo);
    assert.equal(new Set(infos.map((i) => i.label)).size, 6);
    assert.equal(new Set(infos.map((i) => i.tone)).size, 6);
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

describe('input and connection helpers', () => {
  test('a dropped link comes from the uri-list first, skipping comments, else from the text', () => {
    const cases = [
      [{ uriList: '# from a browser\r\nhttps://a.example/v\r\nhttps://b.example/w', text: 'ignored' }, 'https://a.example/v'],
      [{ uriList: '', text: '  https://c.example/x \n' }, 'https://c.example/x'],
      [{ uriList: '# only a comment', text: '' }, null],
      [{}, null],
    ];
    for (const [input, expected] of cases) assert.equal(pickDroppedUrl(input), expected, JSON.stringify(input));
  });

  test('reconnect delay starts at half a second, doubles and stops at five', () => {
    assert.deepEqual([0, 1, 2, 3, 4, 5, 50].map(reconnectDelay), [500, 1000, 2000, 4000, 5000, 5000, 5000]);
  });

  test('request errors carry the server text, flattened and shortened', () => {
    assert.equal(
      requestErrorMessage('Starting the download', 400, 'Json deserialize error: missing field `video_url` at line 1 column 2\n'),
      'Starting the download failed (400): Json deserialize error: missing field `video_url` at line 1 column 2',
    );
    assert.equal(requestErrorMessage('Opening the folder', 500, ''), 'Opening the folder failed (HTTP 500).');
    const long = requestErrorMessage('X', 413, 'y'.repeat(1000));
    assert.ok(long.length < 340 && long.endsWith('…'), long.length);
  });
});

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  bytesText,
  durationText,
  jobTransferText,
  queuePositionText,
  retryAtText,
  sizeProgressText,
  speedText,
  summedBytes,
  taskTransferText,
  transferFraction,
} from '../../static/transfer_format.js';

const EN = 'en-US';
const tasksOf = (list) => new Map(list.map((t, i) => [String(i), t]));
const dl = (extra) => ({ status: 'DOWNLOADING', progress: null, ...extra });

describe('sizes, speeds and times', () => {
  test('bytes read in decimal units with one decimal; nothing for unknown values', () => {
    const cases = [
      [0, '0 bytes'],
      [1, '1 byte'],
      [999, '999 bytes'],
      [1000, '1 kB'],
      [1500, '1.5 kB'],
      [999_949, '999.9 kB'],
      [999_950, '1 MB'],
      [1_234_567, '1.2 MB'],
      [3_900_000_000, '3.9 GB'],
      [2_500_000_000_000, '2.5 TB'],
      [null, ''],
      [undefined, ''],
      [-5, ''],
      [1.5, ''],
      ['12', ''],
    ];
    for (const [bytes, text] of cases) assert.equal(bytesText(bytes, EN), text, String(bytes));
    assert.equal(bytesText(1_234_567, 'de'), '1,2 MB', 'the browser language writes the numbers');
  });

  test('speeds per second; times left in seconds, rounded-up minutes, then hours and minutes', () => {
    const speeds = [[0, '0 byte/s'], [800, '800 byte/s'], [2_100_000, '2.1 MB/s'], [1_500, '1.5 kB/s'], [null, ''], [NaN, '']];
    for (const [bps, text] of speeds) assert.equal(speedText(bps, EN), text, String(bps));
    const times = [[0, '0 sec'], [40, '40 sec'], [59.2, '1 min'], [61, '2 min'], [540, '9 min'], [3599, '1 hr'], [3600, '1 hr'], [3900, '1 hr 5 min'], [null, ''], [-1, '']];
    for (const [seconds, text] of times) assert.equal(durationText(seconds, EN), text, String(seconds));
  });

  test('a size says "about" only when the total is an estimate, and stands alone when no total is known', () => {
    const cases = [
      [1_200_000, 3_900_000, null, '1.2 MB of 3.9 MB'],
      [1_200_000, 3_900_000, 4_000_000, '1.2 MB of 3.9 MB'],
      [1_200_000, null, 3_900_000, '1.2 MB of about 3.9 MB'],
      [1_200_000, 0, 3_900_000, '1.2 MB of about 3.9 MB'],
      [1_200_000, null, null, '1.2 MB'],
      [null, 3_900_000, null, ''],
      [0, 500, null, '0 bytes of 500 bytes'],
    ];
    for (const [done, total, estimate, text] of cases) assert.equal(sizeProgressText(done, total, estimate, EN), text, text);
  });
});

describe('a video', () => {
  test('its share done: exact progress, else fragments, else bytes against the estimate, else unknown', () => {
    const cases = [
      ['exact progress', dl({ progress: 0.37, fragmentIndex: 9, fragmentCount: 10 }), 0.37],
      ['progress beyond the end', dl({ progress: 1.4 }), 1],
      ['fragments only', dl({ fragmentIndex: 3, fragmentCount: 12 }), 0.25],
      ['fragments before the estimate', dl({ fragmentIndex: 3, fragmentCount: 12, downloadedBytes: 10, totalBytesEstimate: 20 }), 0.25],
      ['no fragment count yet', dl({ fragmentIndex: 3, fragmentCount: 0, downloadedBytes: 10, totalBytesEstimate: 40 }), 0.25],
      ['estimate', dl({ downloadedBytes: 300, totalBytesEstimate: 1200 }), 0.25],
      ['more than the estimate', dl({ downloadedBytes: 1300, totalBytesEstimate: 1200 }), 1],
      ['bytes without a total', dl({ downloadedBytes: 300 }), null],
      ['nothing', dl({}), null],
    ];
    for (const [name, task, fraction] of cases) assert.equal(transferFraction(task), fraction, name);
  });

  test('its line: bytes, and while downloading its speed and time left; converting says so', () => {
    const cases = [
      ['exact', dl({ downloadedBytes: 1_200_000, totalBytes: 3_900_000, speed: 2_100_000, eta: 540 }), '1.2 MB of 3.9 MB, 2.1 MB/s, 9 min left'],
      ['estimate', dl({ downloadedBytes: 1_200_000, totalBytesEstimate: 3_900_000, speed: 2_100_000, eta: 40 }), '1.2 MB of about 3.9 MB, 2.1 MB/s, 40 sec left'],
      ['eta unknown', dl({ downloadedBytes: 1_200_000, totalBytes: 3_900_000, speed: 2_100_000, eta: null }), '1.2 MB of 3.9 MB, 2.1 MB/s'],
      ['fragments only', dl({ fragmentIndex: 3, fragmentCount: 12 }), ''],
      ['speed alone', dl({ speed: 500 }), '500 byte/s'],
      ['stopped: no speed', { status: 'STOPPED', downloadedBytes: 1_200_000, totalBytes: 3_900_000, speed: 2_100_000, eta: 9 }, '1.2 MB of 3.9 MB'],
      ['converting', { status: 'POST_PROCESSING', downloadedBytes: 5, totalBytes: 5 }, 'Converting…'],
      ['nothing known', dl({ downloadedBytes: null, totalBytes: null, speed: null, eta: null }), ''],
    ];
    for (const [name, task, text] of cases) assert.equal(taskTransferText(task, EN), text, name);
  });
});

describe('a playlist', () => {
  test('bytes summed; a total only when every video has one; "about" when any is estimated', () => {
    const cases = [
      ['exact', [{ status: 'COMPLETE', downloadedBytes: 100, totalBytes: 100 }, dl({ downloadedBytes: 50, totalBytes: 200 })], { done: 150, total: 300, estimated: false }],
      ['an estimate', [{ status: 'COMPLETE', downloadedBytes: 100, totalBytes: 100 }, dl({ downloadedBytes: 50, totalBytesEstimate: 200 })], { done: 150, total: 300, estimated: true }],
      ['a video without total', [dl({ downloadedBytes: 100, totalBytes: 100 }), dl({ downloadedBytes: 50 })], { done: 150, total: null, estimated: false }],
      ['a finished video counts whole', [{ status: 'COMPLETE', downloadedBytes: 90, totalBytes: 100 }], { done: 100, total: 100, estimated: false }],
      ['more than the total counts as the total', [dl({ downloadedBytes: 150, totalBytes: 100 })], { done: 100, total: 100, estimated: false }],
      ['nothing known', [dl({}), dl({})], null],
    ];
    for (const [name, list, sum] of cases) assert.deepEqual(summedBytes(list), sum, name);
  });

  test('its head: videos done, bytes, summed speed and the time the rest takes at that speed', () => {
    const cases = [
      ['one video says nothing', [dl({ downloadedBytes: 5, totalBytes: 10, speed: 1 })], ''],
      [
        'running, with an estimate',
        [
          { status: 'COMPLETE', downloadedBytes: 1_000_000_000, totalBytes: 1_000_000_000 },
          dl({ downloadedBytes: 200_000_000, totalBytesEstimate: 1_400_000_000, speed: 1_000_000 }),
          dl({ downloadedBytes: 200_000_000, totalBytes: 600_000_000, speed: 1_100_000 }),
        ],
        '1 of 3 done, 1.4 GB of about 3 GB, 2.1 MB/s, 13 min left',
      ],
      ['no speed yet', [dl({ downloadedBytes: 1000, totalBytes: 2000 }), dl({})], '0 of 2 done, 1 kB'],
      ['stopped videos add no speed', [{ status: 'COMPLETE', totalBytes: 1000 }, { status: 'STOPPED', downloadedBytes: 500, totalBytes: 1000, speed: 9 }], '1 of 2 done, 1.5 kB of 2 kB'],
      ['nothing but counts', [{ status: 'COMPLETE' }, dl({})], '1 of 2 done'],
    ];
    for (const [name, list, text] of cases) assert.equal(jobTransferText(tasksOf(list), EN), text, name);
    assert.equal(jobTransferText(null, EN), '');
  });
});

describe('waiting jobs', () => {
  test('the first in line is next, the others are numbered', () => {
    assert.deepEqual([1, 2, 10].map(queuePositionText), ['Next in line', 'Number 2 in line', 'Number 10 in line']);
  });

  test('a job that tries again by itself says when, in the local time', () => {
    assert.equal(retryAtText('2026-12-18T14:05:00.000Z', 'en-GB', 'UTC'), 'Trying again at 14:05.');
    assert.equal(retryAtText('2026-12-18T14:05:00.000Z', 'en-US', 'UTC'), 'Trying again at 2:05 PM.');
    assert.equal(retryAtText('not a time', EN, 'UTC'), '');
    assert.equal(retryAtText(null, EN, 'UTC'), '');
  });
});

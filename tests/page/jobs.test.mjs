// Unit tests for static/jobs.js. Run: node --test jobs.test.mjs
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  arrangeJobs,
  failureText,
  foldAttempts,
  interruptedNotice,
  interruptedToResume,
  isJobEnded,
  jobStateInfo,
  jobTitle,
  jobsSocketUrl,
  newlyStopped,
  parseJobs,
  pausedText,
  readJob,
  shownStatus,
  sectionJobs,
  stoppedAnnouncement,
  waitingInLine,
} from '../../static/jobs.js';

const job = (id, state, extra = {}) => readJob({ id, url: `https://videos.example/${id}`, state, liveTasks: true, tasks: [], ...extra });
const jt = (id, status = 'DOWNLOADING', extra = {}) => ({ id, title: `T${id}`, thumbnail: null, status, progress: null, resultPath: null, ...extra });
const task = (status, videoUrl, extra = {}) => ({ status, videoUrl, title: null, thumbnail: null, progress: null, resultPath: null, ...extra });
const table = (entries) => new Map(Object.entries(entries));
/** What a test reads back: per live job its task ids and statuses, then the free ids. */
const shape = ({ live, history, free }) => ({
  live: live.map(({ job: j, tasks }) => [j.id, [...tasks].map(([id, t]) => `${id}:${t.status}`)]),
  history: history.map(({ job: j, tasks }) => [j.id, [...tasks].map(([id, t]) => `${id}:${t.status}`)]),
  free: [...free.keys()],
});

describe('reading the feed', () => {
  test('a frame that is not a job list is null; unusable jobs and tasks are dropped, the rest filled in', () => {
    for (const bad of ['', 'nope', '{}', '{"jobs":{}}', '[]', 'null']) assert.equal(parseJobs(bad), null, bad);
    const jobs = parseJobs(JSON.stringify({
      jobs: [
        { id: 3, url: 'https://a', state: 'failed', reason: 'ERROR: x', hint: { kind: 'private', text: '' }, rootTaskId: 4, tasks: [{ id: 5, status: 'COMPLETE' }, null, { title: 'no id' }] },
        { id: '4' }, null, { id: 2.5 },
      ],
    }));
    assert.equal(jobs.length, 1);
    const [j] = jobs;
    assert.equal(j.hint, null, 'a hint with no text is no hint');
    assert.deepEqual(j.tasks, [{ id: '5', title: null, thumbnail: null, status: 'COMPLETE', progress: null, resultPath: null }]);
    assert.deepEqual([j.liveTasks, j.retryOf, j.options, j.preset, j.rootTaskId], [false, null, {}, null, null], 'a root id is a string, as task ids are');
    assert.equal(readJob({ id: 1, rootTaskId: '12' }).rootTaskId, '12');
    assert.deepEqual([3, -1, 1.5, '2', undefined].map((runs) => readJob({ id: 1, runs }).runs), [3, 0, 0, 0, 0], 'runs: a count, 0 before the first');
  });

  test('what a task has moved is kept field by field, each only when it is a count', () => {
    const all = { downloadedBytes: 5, totalBytes: 9, totalBytesEstimate: 10, speed: 3, eta: 2, fragmentIndex: 1, fragmentCount: 4 };
    const cases = [
      ['everything', all, all],
      ['a stream: bytes and an estimate', { downloadedBytes: 5, totalBytes: null, totalBytesEstimate: 10 }, { downloadedBytes: 5, totalBytesEstimate: 10 }],
      ['nulls and nonsense are left out', { downloadedBytes: -1, totalBytes: 2.5, speed: '3', eta: null, fragmentIndex: NaN }, {}],
    ];
    const moved = (t) => Object.fromEntries(Object.entries(t).filter(([k]) => k in all));
    for (const [name, fields, kept] of cases) assert.deepEqual(moved(readJob({ id: 1, tasks: [{ id: 1, ...fields }] }).tasks[0]), kept, name);
  });

  test('the feed lives beside the table on the same server', () => {
    assert.equal(jobsSocketUrl('http://127.0.0.1:49333'), 'ws://127.0.0.1:49333/jobs/ws');
  });
});

describe('what a card says', () => {
  test('a failure shows the hint, else the first line of the reason without its prefix', () => {
    const cases = [
      [{ hint: { kind: 'private', text: 'This video is private.' }, reason: 'ERROR: [youtube] x: Private video' }, 'This video is private.'],
      [{ reason: '\n\nERROR: [generic] x: Unable to extract title\nmore lines' }, '[generic] x: Unable to extract title'],
      [{ reason: 'Cancelled' }, 'Cancelled'],
      [{ reason: 'Velmar was closed before this download finished' }, 'Velmar was closed before this download finished'],
      [{ reason: null }, ''],
    ];
    for (const [fields, expected] of cases) assert.equal(failureText(job(1, 'failed', fields)), expected, JSON.stringify(fields));
  });

  test('unfinished tasks of a failed, cancelled or interrupted job say STOPPED; finished ones keep their state', () => {
    const cases = [
      ['failed', 'DOWNLOADING', 'STOPPED'], ['cancelled', 'NEW', 'STOPPED'], ['interrupted', 'POST_PROCESSING', 'STOPPED'],
      ['interrupted', 'EXTRACTING', 'STOPPED'], ['failed', 'COMPLETE', 'COMPLETE'], ['failed', 'FAILED', 'FAILED'],
      ['running', 'DOWNLOADING', 'DOWNLOADING'], ['succeeded', 'POST_PROCESSING', 'POST_PROCESSING'], ['queued', 'NEW', 'NEW'],
      ['paused', 'DOWNLOADING', 'STOPPED'], ['paused', 'EXTRACTING', 'STOPPED'], ['paused', 'COMPLETE', 'COMPLETE'],
    ];
    for (const [state, status, shown] of cases) assert.equal(shownStatus(state, status), shown, `${state} ${status}`);
  });

  test('a job goes by its one video\'s title, else its link; a playlist counts what is done', () => {
    const one = new Map([['1', task('COMPLETE', 'u', { title: ' Song ' })]]);
    assert.equal(jobTitle(job(1, 'running'), one), 'Song');
    assert.equal(jobTitle(job(1, 'running'), new Map()), 'https://videos.example/1');
    const three = new Map([['1', task('COMPLETE', 'u')], ['2', task('STOPPED', 'u')], ['3', task('COMPLETE', 'u')]]);
    assert.equal(jobTitle(job(1, 'failed'), three), 'https://videos.example/1');
  });
});

describe('paused jobs', () => {
  test('a paused job is labelled, and neither at work nor finished', () => {
    assert.deepEqual(jobStateInfo('paused'), { label: 'Paused', tone: 'stopped' });
    const cases = [['queued', false], ['running', false], ['paused', false], ['succeeded', true], ['failed', true], ['cancelled', true], ['interrupted', true]];
    for (const [state, ended] of cases) assert.equal(isJobEnded(state), ended, state);
  });

  test('what it keeps: bytes when every video gives them, else the mean progress of its videos, else nothing', () => {
    const t = (status, progress, extra = {}) => ({ status, progress, ...extra });
    const cases = [
      ['no videos', [], 'Paused.'],
      ['nothing known', [t('STOPPED', null)], 'Paused.'],
      ['one video', [t('STOPPED', 0.37)], 'Paused — 37 %'],
      ['rounded down', [t('STOPPED', 0.999)], 'Paused — 99 %'],
      ['a done video counts whole, one not begun as nothing', [t('COMPLETE', null), t('STOPPED', 0.5), t('STOPPED', null)], 'Paused — 50 %'],
      ['progress beyond the ends', [t('STOPPED', 1.7), t('STOPPED', -3)], 'Paused — 50 %'],
      ['bytes', [t('COMPLETE', 1, { downloadedBytes: 1e9, totalBytes: 1e9 }), t('STOPPED', 0.1, { downloadedBytes: 2e8, totalBytes: 2.9e9 })], 'Paused — 1.2 GB of 3.9 GB'],
      ['small sizes', [t('STOPPED', 0.5, { downloadedBytes: 512, totalBytes: 1500 })], 'Paused — 512 bytes of 1.5 kB'],
      ['a stream\'s estimate', [t('COMPLETE', 1, { downloadedBytes: 1e9, totalBytes: 1e9 }), t('STOPPED', null, { downloadedBytes: 2e8, totalBytesEstimate: 2.9e9 })], 'Paused — 1.2 GB of about 3.9 GB'],
      ['bytes without any total', [t('STOPPED', 0.3, { downloadedBytes: 2e8 })], 'Paused — 30 %'],
      ['bytes of only some videos', [t('STOPPED', 0.2, { downloadedBytes: 2, totalBytes: 10 }), t('STOPPED', 0.6)], 'Paused — 40 %'],
      ['no size known yet', [t('STOPPED', 0.25, { downloadedBytes: 0, totalBytes: 0 })], 'Paused — 25 %'],
    ];
    for (const [name, list, text] of cases) assert.equal(pausedText(new Map(list.map((x, i) => [String(i), x]))), text, name);
    assert.equal(pausedText(null), 'Paused.');
  });

  test('its tasks count as stopped: the table\'s root goes, its videos say STOPPED', () => {
    const t = table({ 1: task('EXTRACTING', 'https://videos.example/9'), 2: task('DOWNLOADING', 'https://videos.example/v', { progress: 0.37 }) });
    const paused = job(9, 'paused', { rootTaskId: '1', tasks: [jt('2')] });
    assert.deepEqual(shape(arrangeJobs(t, [paused])), { live: [[9, ['2:STOPPED']]], history: [], free: [] });
  });
});

describe('jobs and the live table', () => {
  test('without a job feed every task is free, as before jobs existed', () => {
    const t = table({ 1: task('NEW', 'u') });
    assert.deepEqual(shape(arrangeJobs(t, null)), { live: [], history: [], free: ['1'] });
  });

  test('live jobs take their tasks from the table, newest first; earlier runs keep their own, whatever the ids', () => {
    const t = table({
      1: task('COMPLETE', 'https://v/1', { title: 'fresh', resultPath: 'a.mp4' }),
      2: task('DOWNLOADING', 'https://v/2', { progress: 0.5 }),
      3: task('COMPLETE', 'https://elsewhere'), // no listed job has it
    });
    const jobs = [
      job(9, 'failed', { tasks: [jt('1', 'DOWNLOADING'), jt('2', 'NEW')] }),
      job(4, 'failed', { liveTasks: false, tasks: [jt('1', 'COMPLETE', { resultPath: 'old.mp3' }), jt('2', 'DOWNLOADING')] }),
    ];
    const arranged = arrangeJobs(t, jobs);
    assert.deepEqual(shape(arranged), {
      live: [[9, ['2:STOPPED', '1:COMPLETE']]],
      history: [[4, ['1:COMPLETE', '2:STOPPED']]],
      free: ['3'],
    });
    assert.equal(arranged.live[0].tasks.get('1').title, 'fresh', 'the table is fresher than the job');
    assert.equal(arranged.history[0].tasks.get('1').resultPath, 'old.mp3', 'not the table\'s task 1');
  });

  test('a job\'s root is the task the program names, not a task of the same link; it shows only while the job is open', () => {
    const link = 'https://videos.example/same';
    const t = table({
      10: task('EXTRACTING', link),
      12: task('NEW', link),
      14: task('FAILED', 'https://videos.example/nothing-to-run'), // yt-dlp could not be started
      9: task('NEW', 'https://videos.example/done'), // a root whose job no longer names it
    });
    const jobs = [
      job(1, 'running', { url: link, rootTaskId: '12' }), job(2, 'running', { url: link, rootTaskId: '10' }),
      job(3, 'failed', { url: 'https://videos.example/nothing-to-run', rootTaskId: '14' }),
      job(4, 'succeeded', { url: 'https://videos.example/done', rootTaskId: '8' }),
    ];
    assert.deepEqual(shape(arrangeJobs(t, jobs)), {
      live: [[4, []], [3, []], [2, ['10:EXTRACTING']], [1, ['12:NEW']]],
      history: [],
      free: ['9'],
    });
    // An earlier run's root id is this run's id of another task.
    const earlier = readJob({ id: 5, url: link, state: 'interrupted', liveTasks: false, rootTaskId: '10', tasks: [] });
    assert.deepEqual(shape(arrangeJobs(t, [earlier])).free, ['9', '10', '12', '14']);
  });

  test('the root shows only until the job\'s first video does', () => {
    const link = 'https://videos.example/one';
    const t = table({ 4: task('EXTRACTING', link), 5: task('NEW', link, { title: 'The video' }) });
    const running = (extra) => job(1, 'running', { url: link, rootTaskId: '4', ...extra });
    assert.deepEqual(shape(arrangeJobs(t, [running()])).live, [[1, ['5:NEW']]], 'the feed has not listed 5 yet');
    assert.deepEqual(shape(arrangeJobs(t, [running({ tasks: [jt('5', 'NEW')] })])), { live: [[1, ['5:NEW']]], history: [], free: [] });
    t.delete('5');
    assert.deepEqual(shape(arrangeJobs(t, [running()])).live, [[1, ['4:EXTRACTING']]]);
    // Ended, before the table has let go of the root: the job's head says it all, and the root
    // shows nowhere.
    assert.deepEqual(shape(arrangeJobs(t, [job(1, 'failed', { url: link, rootTaskId: '4' })])), { live: [[1, []]], history: [], free: [] });
  });

  test('a video the table has before the feed lists it joins the running job it most likely belongs to', () => {
    const t = table({
      3: task('COMPLETE', 'https://old'), // older than what the feed lists: a job beyond its window
      20: task('DOWNLOADING', 'https://v/a'), 21: task('DOWNLOADING', 'https://v/b'),
      30: task('NEW', 'https://v/new'),
    });
    const jobs = [job(5, 'running', { tasks: [jt('20')] }), job(6, 'running', { tasks: [jt('21')] }), job(7, 'succeeded', { tasks: [] })];
    assert.deepEqual(shape(arrangeJobs(t, jobs)).live, [[7, []], [6, ['30:NEW', '21:DOWNLOADING']], [5, ['20:DOWNLOADING']]]);
    assert.deepEqual(shape(arrangeJobs(t, jobs)).free, ['3']);
    // With nothing running, such a task stays free.
    assert.deepEqual(shape(arrangeJobs(t, [job(5, 'failed', { tasks: [jt('20')] })])).free, ['3', '21', '30']);
  });

  test('a video from the table carries what the job feed says it has moved; the table says its state', () => {
    const t = table({ 2: task('DOWNLOADING', 'https://v/2', { progress: null }), 3: task('DOWNLOADING', 'https://v/3', { progress: 0.6 }) });
    const moved = { downloadedBytes: 500, totalBytesEstimate: 2000, speed: 100, eta: 15, fragmentIndex: 3, fragmentCount: 12 };
    const jobs = [job(9, 'running', { tasks: [jt('2', 'NEW', moved), jt('3', 'DOWNLOADING', { progress: 0.5 })] })];
    const { tasks } = arrangeJobs(t, jobs).live[0];
    assert.deepEqual(tasks.get('2'), { ...t.get('2'), ...moved });
    assert.equal(tasks.get('3').progress, 0.6);
    assert.equal('downloadedBytes' in tasks.get('3'), false);
    const paused = arrangeJobs(t, [job(9, 'paused', { tasks: [jt('2', 'DOWNLOADING', moved)] })]).live[0].tasks.get('2');
    assert.deepEqual([paused.status, paused.downloadedBytes, paused.totalBytesEstimate], ['STOPPED', 500, 2000], 'a paused video keeps its bytes');
  });

  test('a task the job lists but the table no longer has shows its last known state', () => {
    const arranged = arrangeJobs(new Map(), [job(2, 'interrupted', { tasks: [jt('8', 'DOWNLOADING', { title: 'Half' })] })]);
    assert.deepEqual(shape(arranged).live, [[2, ['8:STOPPED']]]);
    assert.equal(arranged.live[0].tasks.get('8').title, 'Half');
  });
});

describe('interrupted jobs and news', () => {
  test('the notice offers interrupted jobs not yet resumed nor dismissed, oldest first', () => {
    const jobs = [job(9, 'interrupted'), job(3, 'interrupted'), job(5, 'interrupted'), job(6, 'failed'), job(10, 'running', { retryOf: 5 })];
    assert.deepEqual(interruptedToResume(jobs, new Set([9])).map((j) => j.id), [3]);
    assert.deepEqual(interruptedToResume(jobs, new Set()).map((j) => j.id), [3, 9]);
    assert.equal(interruptedNotice(1), '1 download was interrupted when Velmar closed');
    assert.equal(interruptedNotice(4), '4 downloads were interrupted when Velmar closed');
  });

  test('jobs that fail or are cancelled while watched are news; jobs that ended before are not', () => {
    const before = [job(1, 'running'), job(2, 'queued'), job(3, 'running'), job(6, 'failed')];
    // 7 failed before the page saw it open (a link refused at once); 4 is an older failure that
    // moved into the list when another job was removed.
    const after = [job(1, 'failed'), job(2, 'cancelled'), job(3, 'succeeded'), job(4, 'failed'), job(6, 'failed'), job(7, 'failed'), job(8, 'succeeded')];
    const news = newlyStopped(before, after);
    assert.deepEqual(news.map((j) => j.id), [1, 2, 7]);
    assert.deepEqual(newlyStopped(null, after), [], 'the first list is history, not news');
    const title = (j) => `job ${j.id}`;
    assert.equal(stoppedAnnouncement(news, title), '2 downloads failed. Download cancelled: job 2.');
    assert.equal(stoppedAnnouncement(news.slice(0, 2), title), 'Download failed: job 1. Download cancelled: job 2.');
    assert.equal(stoppedAnnouncement([job(1, 'failed'), job(2, 'failed')], title), '2 downloads failed.');
    assert.equal(stoppedAnnouncement([], title), '');
  });

  test('a job paused while watched is news once; resuming and pausing again is news again', () => {
    const title = (j) => `job ${j.id}`;
    const frames = [[job(1, 'running'), job(2, 'queued')], [job(1, 'paused'), job(2, 'paused')], [job(1, 'paused'), job(2, 'paused')], [job(1, 'queued'), job(2, 'paused')], [job(1, 'paused'), job(2, 'paused')]];
    const said = frames.slice(1).map((next, i) => stoppedAnnouncement(newlyStopped(frames[i], next), title));
    assert.deepEqual(said, ['2 downloads paused.', '', '', 'Download paused: job 1.']);
    assert.equal(stoppedAnnouncement([job(1, 'failed'), job(2, 'cancelled'), job(3, 'paused')], title), 'Download failed: job 1. Download cancelled: job 2. Download paused: job 3.');
  });
});

describe('attempts and the queue', () => {
  test('a retried job and its later attempts are one entry under the newest; the earlier ones inside it, newest first', () => {
    const cases = [
      ['no retries', [job(1, 'failed'), job(2, 'succeeded')], {}],
      ['one retry', [job(1, 'failed'), job(2, 'running', { retryOf: 1 })], { 2: [1] }],
      ['a chain', [job(3, 'succeeded', { retryOf: 2 }), job(1, 'failed'), job(2, 'cancelled', { retryOf: 1 })], { 3: [2, 1] }],
      ['the earlier attempt is gone', [job(2, 'failed', { retryOf: 1 }), job(3, 'failed', { retryOf: 2 })], { 3: [2] }],
      ['two tries of the same job: each its own entry, the earlier attempt under the newest', [job(1, 'failed'), job(2, 'failed', { retryOf: 1 }), job(3, 'queued', { retryOf: 1 })], { 3: [1] }],
    ];
    for (const [name, jobs, expected] of cases) {
      const { earlier, hidden } = foldAttempts(jobs);
      const got = Object.fromEntries([...earlier].map(([id, list]) => [id, list.map((j) => j.id)]));
      assert.deepEqual(got, expected, name);
      assert.deepEqual([...hidden].sort(), Object.values(expected).flat().sort(), `${name}: hidden`);
    }
    assert.deepEqual(foldAttempts(null), { earlier: new Map(), hidden: new Set() });
  });

  test('waiting jobs in the order they start, oldest first, each with its place; one waiting to try again by itself has none', () => {
    const entry = (j) => ({ job: j, tasks: new Map() });
    const entries = [
      entry(job(9, 'queued')), entry(job(8, 'running')), entry(job(4, 'queued', { retryAt: '2026-12-18T14:05:00Z' })),
      entry(job(5, 'queued')), entry(job(2, 'paused')), entry(job(7, 'queued')),
    ];
    const { waiting, rest } = waitingInLine(entries);
    assert.deepEqual(waiting.map((e) => [e.job.id, e.position]), [[4, null], [5, 1], [7, 2], [9, 3]]);
    assert.deepEqual(rest.map((e) => e.job.id), [8, 2], 'the rest keep their order');
    assert.equal(readJob({ id: 1, retryAt: '2026-12-18T14:05:00Z' }).retryAt, '2026-12-18T14:05:00Z');
    assert.equal(readJob({ id: 1, retryAt: 5 }).retryAt, null);
  });

  test('the page\'s sections: waiting jobs from this run or an earlier one, and the rest with their earlier attempts folded in', () => {
    const t = table({ 1: task('DOWNLOADING', 'https://v/1') });
    const jobs = [
      job(9, 'queued'), job(8, 'running', { retryOf: 6, tasks: [jt('1')] }), job(7, 'queued'),
      job(6, 'failed', { reason: 'ERROR: x' }),
      job(3, 'queued', { liveTasks: false }), job(2, 'succeeded', { liveTasks: false, retryOf: 1 }), job(1, 'cancelled', { liveTasks: false }),
    ];
    const { waiting, live, history } = sectionJobs(arrangeJobs(t, jobs), jobs);
    assert.deepEqual(waiting.map((e) => [e.job.id, e.position]), [[3, 1], [7, 2], [9, 3]]);
    assert.deepEqual(live.map((e) => [e.job.id, e.earlier.map((j) => j.id), [...e.tasks.keys()]]), [[8, [6], ['1']]]);
    assert.deepEqual(history.map((e) => [e.job.id, e.earlier.map((j) => j.id)]), [[2, [1]]]);
    assert.deepEqual(sectionJobs({ live: [], history: [], free: new Map() }, null), { waiting: [], live: [], history: [] });
  });
});

// Unit tests for static/job_list.js, in a jsdom document. Run: node --test job_list.test.mjs
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createJobList, jobActions, jobMessage } from '../../static/job_list.js';
import { jobSummary, retryLabel } from '../../static/dialogs.js';
import { readJob } from '../../static/jobs.js';
import { fakeIntersectionObserver, freshDocument } from './dom_fixture.mjs';

const job = (id, state, extra = {}) => readJob({ id, url: `https://videos.example/${id}`, state, liveTasks: true, tasks: [], ...extra });
const task = (status, extra = {}) => ({ status, videoUrl: 'https://videos.example/v', title: null, thumbnail: null, progress: null, resultPath: null, ...extra });
const tasksOf = (entries) => new Map(entries);

function setUp(on) {
  const doc = freshDocument();
  const list = doc.getElementById('list');
  const io = fakeIntersectionObserver();
  const jobs = createJobList(list, { on, IntersectionObserver: io.IntersectionObserver, playerDelayMs: 0 });
  const group = (id) => list.querySelector(`li.job[data-job="${id}"]`);
  const visibleButtons = (id) => [...group(id).querySelectorAll('.job-actions button')].filter((b) => !b.hidden).map((b) => b.getAttribute('aria-label'));
  return { doc, list, jobs, group, visibleButtons };
}

describe('buttons and messages per state', () => {
  test('open jobs can be paused or cancelled, paused ones resumed; ended ones resumed or retried (unless retried already), looked into and removed', () => {
    const cases = [
      ['queued', false, ['pause', 'cancel']], ['running', false, ['pause', 'cancel']], ['paused', false, ['resume', 'cancel']],
      ['paused', true, ['resume', 'cancel']], ['succeeded', false, ['details', 'remove']],
      ['failed', false, ['resume', 'start-over', 'details', 'remove']], ['cancelled', false, ['retry', 'details', 'remove']],
      ['interrupted', false, ['resume', 'start-over', 'details', 'remove']], ['failed', true, ['details', 'remove']],
      ['interrupted', true, ['details', 'remove']],
    ];
    for (const [state, retried, actions] of cases) assert.deepEqual(jobActions(job(1, state), retried), actions, `${state} ${retried}`);
  });

  test('a failure says the hint, a cancel that the user cancelled, a queued job why it waits, a finished one nothing', () => {
    const cases = [
      [job(1, 'failed', { hint: { kind: 'private', text: 'This video is private.' } }), false, 'This video is private.'],
      [job(1, 'failed', { reason: 'ERROR: boom\nmore' }), true, 'boom. Tried again above.'],
      [job(1, 'interrupted', { reason: 'Velmar was closed before this download finished' }), false, 'Velmar was closed before this download finished.'],
      [job(1, 'interrupted', { reason: 'Velmar was closed before this download finished' }), true, 'Velmar was closed before this download finished. Tried again above.'],
      [job(1, 'failed', { hint: { kind: 'private', text: 'This video is private.' } }), true, 'This video is private. Tried again above.'],
      [job(1, 'queued'), false, 'Waiting until fewer downloads are running.'],
      [job(1, 'succeeded'), false, ''], [job(1, 'running'), false, ''], [job(1, 'cancelled', { reason: 'Cancelled' }), false, 'You cancelled this download.'],
      [job(1, 'cancelled', { reason: 'Cancelled' }), true, 'You cancelled this download. Tried again above.'],
    ];
    for (const [j, retried, text] of cases) assert.equal(jobMessage(j, retried), text, `${j.state} ${j.reason}`);
  });

  test('a paused job says what it keeps of its videos, not why yt-dlp stopped', () => {
    const paused = job(1, 'paused', { reason: 'Paused' });
    const cases = [
      [null, 'Paused.'],
      [tasksOf([['1', task('STOPPED', { progress: 0.37 })]]), 'Paused — 37 %'],
      [tasksOf([['1', task('COMPLETE', { progress: 1 })], ['2', task('STOPPED', { progress: 0.5 })]]), 'Paused — 75 %'],
    ];
    for (const [tasks, text] of cases) assert.equal(jobMessage(paused, false, tasks), text);
    assert.equal(jobMessage(paused, true, null), 'Paused.', 'a retry of it does not change what it keeps');
  });

  test('a job waiting to try again by itself says when, not that it waits for room', () => {
    assert.match(jobMessage(job(1, 'queued', { retryAt: '2026-12-18T14:05:00Z' }), false), /^Trying again at \d{1,2}:05( [AP]M)?\.$/);
    assert.equal(jobMessage(job(1, 'queued', { retryAt: 'soon' }), false), 'Waiting until fewer downloads are running.');
  });
  test('the automatic retry choices read as counts', () => {
    assert.deepEqual([0, 1, 2, 7].map(retryLabel), ['Never', 'Once', 'Up to 2 times', 'Up to 7 times']);
  });

  test('the details of a cancelled job say the user cancelled it, not how yt-dlp was stopped', () => {
    assert.equal(jobSummary(job(1, 'cancelled', { reason: 'Cancelled', exitCode: 1, signal: null })), 'You cancelled this download.');
    assert.equal(jobSummary(job(1, 'cancelled', { reason: 'Cancelled', exitCode: null, signal: 9 })), 'You cancelled this download.');
    assert.equal(jobSummary(job(1, 'failed', { exitCode: 1, signal: null })), 'Failed · yt-dlp exit code 1');
  });
});

describe('groups', () => {
  test('one group per job, newest first, each with its cards; a job with none yet is a card of its own', () => {
    const { list, jobs, group, visibleButtons } = setUp({ cancel() {}, retry() {}, details() {}, remove() {} });
    const result = jobs.render([
      { job: job(12, 'running'), tasks: tasksOf([['5', task('DOWNLOADING', { title: 'A', progress: 0.5 })], ['4', task('COMPLETE', { title: 'B' })]]) },
      { job: job(9, 'failed', { hint: { kind: 'private', text: 'This video is private.' } }), tasks: new Map() },
    ]);
    assert.deepEqual([...list.children].map((li) => li.dataset.job), ['12', '9']);
    assert.deepEqual(result, { total: 3, active: 1 });
    assert.deepEqual([...group(12).querySelectorAll('li.task')].map((li) => li.dataset.id), ['5', '4']);
    assert.equal(group(12).querySelector('.job-count').textContent, '1 of 2 done');
    assert.deepEqual(visibleButtons(12), ['Cancel: https://videos.example/12'], 'one Cancel for the whole playlist');
    assert.equal(group(9).querySelector('.job-tasks').hidden, true);
    assert.equal(group(9).querySelector('.job-message').textContent, 'This video is private.');
    assert.equal(group(9).querySelector('.badge').textContent, 'Failed');
    assert.deepEqual(visibleButtons(9), ['Start over: https://videos.example/9', 'Details: https://videos.example/9', 'Remove: https://videos.example/9']);
    const labelledBy = group(9).getAttribute('aria-labelledby');
    assert.equal(list.ownerDocument.getElementById(labelledBy).textContent, 'https://videos.example/9');
  });

  test('a playlist\'s head sums its videos\' bytes and speeds', () => {
    const { jobs, group } = setUp({ cancel() {} });
    const tasks = tasksOf([
      ['5', task('DOWNLOADING', { progress: null, downloadedBytes: 200_000_000, totalBytesEstimate: 1_400_000_000, speed: 1_000_000 })],
      ['4', task('COMPLETE', { downloadedBytes: 1_000_000_000, totalBytes: 1_000_000_000 })],
      ['3', task('DOWNLOADING', { progress: 0.33, downloadedBytes: 200_000_000, totalBytes: 600_000_000, speed: 1_100_000 })],
    ]);
    jobs.render([{ job: job(12, 'running'), tasks }]);
    assert.equal(group(12).querySelector('.job-count').textContent, '1 of 3 done, 1.4 GB of about 3 GB, 2.1 MB/s, 13 min left');
  });

  test('a job tried again holds its earlier attempts, each with its state and why it ended, behind one disclosure', () => {
    const { jobs, group, list } = setUp({ cancel() {}, remove() {} });
    const failed = job(3, 'failed', { hint: { kind: 'forbidden', text: 'The site refused the download' } });
    const cancelled = job(5, 'cancelled', { reason: 'Cancelled', retryOf: 3 });
    const newest = job(8, 'running', { retryOf: 5 });
    jobs.render([{ job: newest, tasks: new Map(), earlier: [cancelled, failed] }]);
    const details = group(8).querySelector('details.job-attempts');
    assert.ok(details, 'a disclosure');
    assert.equal(details.open, false);
    assert.equal(details.querySelector('summary').textContent, 'Earlier attempts (2)');
    assert.deepEqual([...details.querySelectorAll('li')].map((li) => li.textContent), ['Cancelled: You cancelled this download.', 'Failed: The site refused the download.']);
    details.open = true;
    jobs.render([{ job: job(8, 'failed', { retryOf: 5, reason: 'ERROR: again' }), tasks: new Map(), earlier: [cancelled, failed] }]);
    assert.equal(group(8).querySelector('details.job-attempts'), details, 'kept, and open as the user left it');
    assert.equal(details.open, true);
    assert.equal(list.querySelectorAll('li.job').length, 1, 'one entry for all attempts');
    jobs.render([{ job: job(8, 'failed'), tasks: new Map() }]);
    assert.equal(group(8).querySelector('details.job-attempts').hidden, true, 'no earlier attempts, no disclosure');
  });

  test('a list of waiting jobs shows the oldest first, as they will start', () => {
    const doc = freshDocument();
    const list = doc.getElementById('list');
    const jobs = createJobList(list, { oldestFirst: true });
    const entry = (id, position) => ({ job: job(id, 'queued'), tasks: new Map(), position });
    jobs.render([entry(9, 3), entry(4, 1), entry(7, 2)]);
    const shown = () => [...list.children].map((li) => [li.dataset.job, li.querySelector('.job-count').textContent]);
    assert.deepEqual(shown(), [['4', 'Next in line'], ['7', 'Number 2 in line'], ['9', 'Number 3 in line']]);
    jobs.render([entry(9, 2), entry(7, 1), entry(11, 3)]);
    assert.deepEqual(shown(), [['7', 'Next in line'], ['9', 'Number 2 in line'], ['11', 'Number 3 in line']]);
    assert.deepEqual(jobs.ids(), [7, 9, 11]);
  });

  test('a job keeps its group and cards as it moves on, and loses them when it leaves', () => {
    const { list, jobs, group } = setUp({ cancel() {}, retry() {} });
    const tasks = tasksOf([['5', task('DOWNLOADING', { title: 'Song', progress: 0.5 })]]);
    jobs.render([{ job: job(3, 'running'), tasks }]);
    const li = group(3);
    const card = li.querySelector('li.task');
    assert.equal(li.querySelector('.job-title').textContent, 'Song', 'one video: the job goes by its title');
    jobs.render([{ job: job(4, 'queued'), tasks: new Map() }, { job: job(3, 'cancelled', { reason: 'Cancelled' }), tasks: tasksOf([['5', task('STOPPED', { title: 'Song' })]]) }]);
    assert.equal(group(3), li);
    assert.equal(li.querySelector('li.task'), card);
    assert.equal(card.querySelector('.badge').textContent, 'Stopped');
    assert.equal(li.dataset.state, 'cancelled');
    assert.equal(group(4).querySelector('.job-message').textContent, 'Waiting until fewer downloads are running.');
    jobs.render([{ job: job(4, 'running'), tasks: new Map() }]);
    assert.equal(group(3), null);
    assert.equal(list.children.length, 1);
  });

  test('a press calls its handler once while it is on its way, with the job as it is now', async () => {
    const calls = [];
    let finish;
    const { jobs, group } = setUp({
      cancel: (j) => {
        calls.push(j.state);
        return new Promise((resolve) => {
          finish = resolve;
        });
      },
    });
    jobs.render([{ job: job(1, 'queued'), tasks: new Map() }]);
    jobs.render([{ job: job(1, 'running'), tasks: new Map() }]);
    const button = group(1).querySelector('button.job-cancel');
    button.click();
    button.click();
    assert.deepEqual(calls, ['running']);
    assert.equal(button.getAttribute('aria-disabled'), 'true');
    finish();
    await new Promise((r) => setImmediate(r));
    assert.equal(button.hasAttribute('aria-disabled'), false);
    button.click();
    assert.equal(calls.length, 2);
  });

  test('links and reasons from the server stay text', () => {
    const { jobs, group } = setUp({ retry() {} });
    const hostile = '<img src=x onerror="window.hit=1">';
    jobs.render([{ job: job(1, 'failed', { url: `https://x.example/${hostile}`, reason: `ERROR: ${hostile}` }), tasks: new Map() }]);
    assert.equal(group(1).querySelector('img'), null);
    assert.equal(group(1).querySelector('.job-message').textContent, `${hostile}.`);
    assert.equal(group(1).querySelector('.job-title').textContent, `https://x.example/${hostile}`);
  });

  test('buttons without a handler are never there', () => {
    const { jobs, group } = setUp({ retry() {} });
    jobs.render([{ job: job(1, 'failed'), tasks: new Map() }]);
    assert.deepEqual([...group(1).querySelectorAll('button')].map((b) => b.textContent), ['Start over', 'Retry']);
  });

  test('Pause and Resume take each other\'s place, keep the keyboard there, and reach their handlers', async () => {
    const calls = [];
    const on = Object.fromEntries(['pause', 'resume', 'cancel', 'retry', 'details', 'remove'].map((name) => [name, (j) => calls.push(`${name} ${j.id}`)]));
    const { doc, jobs, group, visibleButtons } = setUp(on);
    const song = tasksOf([['5', task('DOWNLOADING', { title: 'Song', progress: 0.37 })]]);
    const stopped = tasksOf([['5', task('STOPPED', { title: 'Song', progress: 0.37 })]]);
    const shown = (state, tasks = stopped) => {
      jobs.render([{ job: job(1, state, state === 'paused' ? { reason: 'Paused' } : {}), tasks }]);
      return visibleButtons(1);
    };
    const slot = (label) => [...group(1).querySelectorAll('.job-actions button')].filter((b) => !b.hidden).find((b) => b.textContent === label);

    assert.deepEqual(shown('running', song), ['Pause: Song', 'Cancel: Song']);
    slot('Pause').focus();
    slot('Pause').click();
    assert.deepEqual(shown('paused'), ['Resume: Song', 'Cancel: Song']);
    assert.equal(doc.activeElement, slot('Resume'), 'the keyboard stays where Pause was');
    assert.equal(group(1).querySelector('.job-message').textContent, 'Paused — 37 %');
    assert.equal(group(1).querySelector('.badge').textContent, 'Paused');
    slot('Resume').click();
    assert.deepEqual(shown('running', song), ['Pause: Song', 'Cancel: Song']);
    assert.equal(doc.activeElement, slot('Pause'));
    assert.deepEqual(shown('failed'), ['Resume: Song', 'Start over: Song', 'Details: Song', 'Remove: Song']);
    assert.equal(doc.activeElement, slot('Resume'));
    slot('Start over').click();
    await new Promise((r) => setImmediate(r));
    slot('Resume').click();
    assert.deepEqual(calls, ['pause 1', 'resume 1', 'retry 1', 'resume 1']);
  });
});

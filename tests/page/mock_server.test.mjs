// The mock server stands in for the program in the browser tests, so its answers must be the
// program's: the jobs, probe and settings routes checked against what the program promises.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { createMockServer, optionsError } from './mock_server.mjs';

let mock;
let base;

before(async () => {
  mock = createMockServer({ stepMs: 20 });
  const { port } = await mock.listen(0, '127.0.0.1');
  base = `http://127.0.0.1:${port}`;
});
after(() => mock.close());

async function call(method, path, body) {
  const init = { method };
  if (body !== undefined) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = typeof body === 'string' ? body : JSON.stringify(body);
  }
  const res = await fetch(base + path, init);
  const text = await res.text();
  const type = res.headers.get('content-type') || '';
  return { status: res.status, type, location: res.headers.get('location'), json: type.startsWith('application/json') ? JSON.parse(text) : null, text };
}

// A minute only stops a hung test; a loaded machine is never that slow.
async function waitFor(what, check) {
  const deadline = Date.now() + 60000;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

const jobState = async (id) => (await call('GET', `/jobs/${id}`)).json.state;

describe('POST /jobs', () => {
  test('refuses bad bodies with a JSON error naming the problem', async () => {
    const cases = [
      ['no url', { preset: null }, /link is missing/],
      ['empty url', { url: '  ' }, /link is missing/],
      ['url over 8 KiB', { url: 'https://x.example/' + 'a'.repeat(8200) }, /8 KiB/],
      ['unknown preset', { url: 'https://x.example/', preset: 'flac' }, /Known presets: mp3, ogg/],
      ['unknown member', { url: 'https://x.example/', extra: 1 }, /"extra"/],
      ['not JSON', '{"url":', /not valid JSON/],
    ];
    for (const [name, body, message] of cases) {
      const res = await call('POST', '/jobs', body);
      assert.equal(res.status, 400, name);
      assert.match(res.type, /^application\/json/, name);
      assert.match(res.json.error, message, name);
    }
  });

  test('options: each accepted value, and refused ones named', () => {
    const good = [
      {}, { maxHeight: 720 }, { items: '1-3,7,10:' }, { items: '-5:' }, { cookiesFrom: 'vivaldi' }, { fragments: 16 },
      { playlistFolder: true }, { subtitles: { languages: ['en', 'pt-BR', 'zh_Hans'], automatic: true, embed: false } },
    ];
    for (const options of good) assert.equal(optionsError(options), null, JSON.stringify(options));
    const bad = [
      [{ maxHeight: 900 }, /maxHeight/], [{ items: '1-3;rm' }, /items/], [{ items: 'a' }, /items/], [{ items: '1,,2' }, /items/],
      [{ cookiesFrom: 'safari' }, /cookiesFrom/], [{ fragments: 0 }, /fragments/], [{ fragments: 2.5 }, /fragments/],
      [{ playlistFolder: false }, /playlistFolder/], [{ subtitles: { languages: ['en/../x'] } }, /languages/],
      [{ subtitles: { languages: [] } }, /languages/], [{ format: 'best' }, /"format"/], [{ subtitles: { languages: ['en'], burn: true } }, /"burn"/],
    ];
    for (const [options, message] of bad) assert.match(optionsError(options), message, JSON.stringify(options));
  });

  test('a job runs to success and says so in its log; Location names it', async () => {
    const res = await call('POST', '/jobs', { url: 'https://videos.example/watch?v=ok', preset: 'mp3', options: { maxHeight: 720 } });
    assert.equal(res.status, 201);
    assert.equal(res.location, `/jobs/${res.json.id}`);
    assert.deepEqual([res.json.preset, res.json.options, res.json.retryOf, res.json.liveTasks], ['mp3', { maxHeight: 720 }, null, true]);
    await waitFor('success', async () => (await jobState(res.json.id)) === 'succeeded');
    const job = (await call('GET', `/jobs/${res.json.id}`)).json;
    assert.deepEqual(job.tasks.map((t) => [t.title, t.status, t.resultPath]), [['Clip one', 'COMPLETE', 'clip one.mp4']]);
    assert.equal(job.exitCode, 0);
    const log = await call('GET', `/jobs/${job.id}/log`);
    assert.match(log.type, /^text\/plain; charset=utf-8/);
    assert.match(log.text, /Successfully converted/);
  });
});

describe('job control', () => {
  test('cancel, retry and delete answer 202/201/204, and 409 or 404 where the state forbids', async () => {
    const held = (await call('POST', '/jobs', { url: 'https://videos.example/hold-playlist?n=2' })).json;
    await waitFor('its tasks', async () => (await call('GET', `/jobs/${held.id}`)).json.tasks.length === 2);
    assert.equal((await call('POST', `/jobs/${held.id}/retry`)).status, 409);
    assert.equal((await call('DELETE', `/jobs/${held.id}`)).status, 409);
    const cancelled = await call('POST', `/jobs/${held.id}/cancel`);
    assert.equal(cancelled.status, 202);
    assert.equal(cancelled.json.state, 'cancelled');
    assert.equal(cancelled.json.reason, 'Cancelled');
    // The tasks keep their last state; the job ended.
    assert.deepEqual(cancelled.json.tasks.map((t) => t.status), ['COMPLETE', 'DOWNLOADING']);
    assert.deepEqual((await call('POST', `/jobs/${held.id}/cancel`)).json, { error: 'This job has already ended.' });

    const retry = await call('POST', `/jobs/${held.id}/retry`);
    assert.equal(retry.status, 201);
    assert.equal(retry.json.retryOf, held.id);
    assert.equal(retry.json.url, held.url);
    await call('POST', `/jobs/${retry.json.id}/cancel`);
    assert.equal((await call('DELETE', `/jobs/${held.id}`)).status, 204);
    for (const [method, path] of [['GET', ''], ['DELETE', ''], ['POST', '/cancel'], ['POST', '/retry'], ['GET', '/log']]) {
      const res = await call(method, `/jobs/${held.id}${path}`);
      assert.deepEqual([res.status, res.json], [404, { error: 'No such job.' }], `${method} ${path}`);
    }
  });

  test('pause and resume keep the job and its id; 409 where the state forbids; the feed lists paused jobs', async () => {
    const held = (await call('POST', '/jobs', { url: 'https://videos.example/hold-playlist?n=2' })).json;
    await waitFor('its tasks', async () => (await call('GET', `/jobs/${held.id}`)).json.tasks.length === 2);
    assert.equal((await call('GET', `/jobs/${held.id}`)).json.runs, 1);
    const cannotResume = { error: 'Only a paused, interrupted or failed job can be resumed.' };
    assert.deepEqual([(await call('POST', `/jobs/${held.id}/resume`)).status, (await call('POST', `/jobs/${held.id}/resume`)).json], [409, cannotResume]);

    const paused = await call('POST', `/jobs/${held.id}/pause`);
    assert.deepEqual([paused.status, paused.json.id, paused.json.state, paused.json.reason], [202, held.id, 'paused', 'Paused']);
    assert.deepEqual(Object.keys(paused.json).slice(Object.keys(paused.json).indexOf('retryOf'), -3), ['retryOf', 'runs']);
    const again = await call('POST', `/jobs/${held.id}/pause`);
    assert.deepEqual([again.status, again.json], [409, { error: 'Only a queued or running job can be paused.' }]);
    assert.equal((await call('POST', `/jobs/${held.id}/retry`)).status, 409);
    assert.equal((await call('GET', '/__calls')).json.pause.length, 2);

    // Listed with the open jobs however many ended ones come after it.
    const ws = new WebSocket(`${base.replace('http', 'ws')}/jobs/ws`);
    const frames = [];
    ws.on('message', (data) => frames.push(JSON.parse(String(data))));
    await waitFor('the first frame', () => frames.length === 1);
    ws.close();
    assert.equal(frames[0].jobs.find((j) => j.id === held.id).state, 'paused');

    const resumed = await call('POST', `/jobs/${held.id}/resume`);
    assert.equal(resumed.status, 202);
    assert.equal(resumed.json.id, held.id);
    assert.ok(['queued', 'running'].includes(resumed.json.state), resumed.json.state);
    assert.equal(resumed.json.reason, null);
    await waitFor('its second run to hold', async () => {
      const job = (await call('GET', `/jobs/${held.id}`)).json;
      return job.runs === 2 && job.tasks.length === 2 && job.tasks[1].status === 'DOWNLOADING';
    });

    await call('POST', `/jobs/${held.id}/pause`);
    const cancelled = await call('POST', `/jobs/${held.id}/cancel`);
    assert.deepEqual([cancelled.status, cancelled.json.state], [202, 'cancelled']);
    for (const action of ['pause', 'resume']) {
      assert.equal((await call('POST', `/jobs/${held.id}/${action}`)).status, 409, action);
    }
    assert.deepEqual((await call('POST', '/jobs/999/resume')).json, { error: 'No such job.' });
    assert.equal((await call('GET', '/jobs/999/pause')).status, 405);
  });

  test('a queued job pauses without starting; paused jobs delete; failed and interrupted ones resume', async () => {
    await call('PUT', '/settings', { maxParallelJobs: 1 });
    const first = (await call('POST', '/jobs', { url: 'https://videos.example/hold-a' })).json;
    const second = (await call('POST', '/jobs', { url: 'https://videos.example/hold-b' })).json;
    assert.deepEqual((await call('POST', `/jobs/${second.id}/pause`)).json.state, 'paused');
    await call('POST', `/jobs/${first.id}/cancel`);
    assert.equal(await jobState(second.id), 'paused');
    assert.equal((await call('GET', `/jobs/${second.id}`)).json.runs, 0);
    assert.equal((await call('DELETE', `/jobs/${second.id}`)).status, 204);
    await call('PUT', '/settings', { maxParallelJobs: 0 });

    await call('POST', '/__seed', { jobs: [{ id: 80, state: 'interrupted', url: 'https://videos.example/hold-c' }, { id: 81, state: 'failed', reason: 'x' }, { id: 82 }] });
    assert.equal((await call('POST', '/jobs/82/resume')).status, 409);
    const resumed = await call('POST', '/jobs/80/resume');
    assert.deepEqual([resumed.status, resumed.json.id, resumed.json.runs], [202, 80, 2]);
    await waitFor('the held video', async () => (await call('GET', '/jobs/80')).json.tasks.length === 1);
    assert.equal((await call('POST', '/jobs/81/resume')).status, 202);
    await call('POST', '/jobs/80/cancel');
  });

  test('a failure ends with yt-dlp\'s reason and the hint', async () => {
    const job = (await call('POST', '/jobs', { url: 'https://videos.example/private-one' })).json;
    await waitFor('the failure', async () => (await jobState(job.id)) === 'failed');
    const failed = (await call('GET', `/jobs/${job.id}`)).json;
    assert.equal(failed.exitCode, 1);
    assert.match(failed.reason, /^ERROR: .*Private video/);
    assert.equal(failed.hint.kind, 'private');
  });

  test('a limit of 2 holds the others as queued, first come first served, and no task until they start', async () => {
    assert.equal((await call('PUT', '/settings', { maxParallelJobs: 2 })).status, 200);
    const ids = [];
    for (let i = 0; i < 4; i += 1) ids.push((await call('POST', '/jobs', { url: `https://videos.example/hold-${i}` })).json.id);
    assert.deepEqual(await Promise.all(ids.map(jobState)), ['running', 'running', 'queued', 'queued']);
    assert.deepEqual((await call('GET', `/jobs/${ids[2]}`)).json.tasks, []);
    await call('POST', `/jobs/${ids[0]}/cancel`);
    assert.deepEqual(await Promise.all(ids.map(jobState)), ['cancelled', 'running', 'running', 'queued']);
    await call('PUT', '/settings', { maxParallelJobs: 0 });
    assert.equal(await jobState(ids[3]), 'running');
    for (const id of ids) await call('POST', `/jobs/${id}/cancel`);
  });

  test('settings refuse unknown keys and values out of range', async () => {
    for (const body of [{ maxParallelJobs: 17 }, { maxParallelJobs: -1 }, { maxParallelJobs: '2' }, { parallel: 2 }]) {
      const res = await call('PUT', '/settings', body);
      assert.equal(res.status, 400, JSON.stringify(body));
      assert.equal(typeof res.json.error, 'string');
    }
    assert.deepEqual((await call('GET', '/settings')).json, { maxParallelJobs: 0, autoRetry: 0 });
  });
});

describe('lists and the feed', () => {
  test('GET /jobs pages back newest first; /jobs/ws sends the list at once and after changes', async () => {
    await call('POST', '/__reset');
    await call('POST', '/__seed', { jobs: [{ id: 50, state: 'interrupted' }, { id: 51, state: 'failed', reason: 'x' }, { id: 52 }] });
    assert.deepEqual((await call('GET', '/jobs?limit=2')).json.jobs.map((j) => j.id), [52, 51]);
    assert.deepEqual((await call('GET', '/jobs?limit=2&before=51')).json.jobs.map((j) => j.id), [50]);
    assert.equal((await call('GET', '/jobs?limit=0')).status, 400);
    assert.ok((await call('GET', '/jobs')).json.jobs.every((j) => j.liveTasks === false));

    const ws = new WebSocket(`${base.replace('http', 'ws')}/jobs/ws`);
    const frames = [];
    ws.on('message', (data) => frames.push(JSON.parse(String(data))));
    await waitFor('the first frame', () => frames.length === 1);
    assert.deepEqual(frames[0].jobs.map((j) => j.id), [52, 51, 50]);
    const job = (await call('POST', '/jobs', { url: 'https://videos.example/watch?v=feed' })).json;
    await waitFor('the job to end in the feed', () => frames.at(-1).jobs[0].id === job.id && frames.at(-1).jobs[0].state === 'succeeded');
    ws.close();
  });
});

describe('POST /probe', () => {
  test('answers a video, a playlist, a refusal with its hint, and a bad body', async () => {
    const video = await call('POST', '/probe', { url: 'https://videos.example/watch?v=1', cookiesFrom: null });
    assert.equal(video.status, 200);
    assert.equal(video.json.kind, 'video');
    assert.deepEqual(video.json.entries, []);
    const list = await call('POST', '/probe', { url: 'https://videos.example/playlist?n=5' });
    assert.deepEqual([list.json.kind, list.json.count, list.json.entries.map((e) => e.index)], ['playlist', 5, [1, 2, 3, 4, 5]]);
    const refused = await call('POST', '/probe', { url: 'https://videos.example/signin-wall' });
    assert.equal(refused.status, 422);
    assert.equal(refused.json.hint.kind, 'bot-check');
    assert.equal((await call('POST', '/probe', { url: 'https://videos.example/signin-wall', cookiesFrom: 'firefox' })).status, 200);
    assert.equal((await call('POST', '/probe', { url: 'https://videos.example/', cookiesFrom: 'netscape' })).status, 400);
    assert.equal((await call('POST', '/probe', { cookiesFrom: null })).status, 400);
  });

  test('a slow probe stops when its client goes away', async () => {
    const aborter = new AbortController();
    const pending = fetch(`${base}/probe`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ url: 'https://videos.example/slow' }), signal: aborter.signal,
    }).catch((e) => e.name);
    await waitFor('the probe to arrive', async () => (await call('GET', '/__calls')).json.probe.some((p) => p.body.url.endsWith('slow')));
    aborter.abort();
    assert.equal(await pending, 'AbortError');
    await waitFor('the probe to be stopped', async () => (await call('GET', '/__calls')).json.probe.find((p) => p.body.url.endsWith('slow')).aborted);
  });
});

describe('cross-origin policy', () => {
  test('an extension gets its preflight and its origin back; another site is refused', async () => {
    const extension = 'moz-extension://5c0ffee0-7e1a-4d3b-9a61-0a11ce5e1e5a';
    const pre = await fetch(`${base}/jobs`, { method: 'OPTIONS', headers: { Origin: extension, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'content-type' } });
    assert.equal(pre.status, 200);
    assert.equal(pre.headers.get('access-control-allow-origin'), extension);
    assert.equal(pre.headers.get('access-control-allow-headers'), 'content-type');
    const got = await fetch(`${base}/settings`, { headers: { Origin: extension } });
    assert.equal(got.headers.get('access-control-allow-origin'), extension);
    const refused = await fetch(`${base}/jobs`, { method: 'POST', headers: { Origin: 'https://evil.example', 'Content-Type': 'application/json' }, body: '{"url":"x"}' });
    assert.deepEqual([refused.status, await refused.text()], [400, 'Origin is not allowed to make this request']);
    const calls = (await call('GET', '/__calls')).json;
    assert.ok(!calls.jobs.some((j) => j.url === 'x'), 'the route did not run');
  });
});

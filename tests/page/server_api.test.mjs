// Unit tests for static/server_api.js. Run: node --test server_api.test.mjs
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  cancelJob,
  createJob,
  desktopTools,
  failureMessage,
  forgetJobs,
  jobLog,
  openFolder,
  openInLosslessCut,
  pauseJob,
  playFile,
  post,
  probeLink,
  putSettings,
  removeJob,
  request,
  requestErrorMessage,
  resultExists,
  resumeJob,
  retryJob,
  showFile,
  startDownload,
} from '../../static/server_api.js';

/** A fetch that records each call and answers with `status`, `body` and its content type. */
function fakeFetch(status, body = '', type = '') {
  const calls = [];
  const fetchImpl = async (url, init) => {
    calls.push({ url, init });
    return { ok: status >= 200 && status < 300, status, text: async () => body, headers: new Headers(type ? { 'Content-Type': type } : {}) };
  };
  return { calls, fetchImpl };
}

describe('requests', () => {
  test('each action posts to its path on the given origin, JSON only when it has a body', async () => {
    const cases = [
      ['download', (f) => startDownload('', 'https://v.example/1', 'mp3', f), '/download', { video_url: 'https://v.example/1', preset: 'mp3' }],
      ['download without preset', (f) => startDownload('http://127.0.0.1:49333', 'x', null, f), 'http://127.0.0.1:49333/download', { video_url: 'x', preset: null }],
      ['open folder', (f) => openFolder('', f), '/open-dir', undefined],
      ['cutter', (f) => openInLosslessCut('http://127.0.0.1:49333', 'a/b c.mp4', f), 'http://127.0.0.1:49333/lossless-cut', { file: 'a/b c.mp4' }],
    ];
    for (const [name, call, url, body] of cases) {
      const { calls, fetchImpl } = fakeFetch(200);
      assert.deepEqual(await call(fetchImpl), { ok: true, status: 200, text: '' }, name);
      assert.equal(calls.length, 1, name);
      assert.equal(calls[0].url, url, name);
      assert.equal(calls[0].init.method, 'POST', name);
      if (body === undefined) {
        assert.equal(calls[0].init.body, undefined, name);
        assert.equal(calls[0].init.headers, undefined, name);
      } else {
        assert.deepEqual(JSON.parse(calls[0].init.body), body, name);
        assert.equal(calls[0].init.headers['Content-Type'], 'application/json', name);
      }
    }
  });

  test('a refusal carries the server text; an unreachable program rejects', async () => {
    const { fetchImpl } = fakeFetch(400, 'Json deserialize error: missing field `video_url` at line 1 column 2');
    assert.deepEqual(await post('', '/download', {}, fetchImpl), {
      ok: false, status: 400, text: 'Json deserialize error: missing field `video_url` at line 1 column 2',
    });
    const refused = async () => {
      throw new TypeError('Failed to fetch');
    };
    await assert.rejects(openFolder('', refused), TypeError);
  });
});

describe('error messages', () => {
  test('request errors carry the server text, flattened and shortened', () => {
    assert.equal(
      requestErrorMessage('Starting the download', 400, 'Json deserialize error: missing field `video_url` at line 1 column 2\n'),
      'Starting the download failed (400): Json deserialize error: missing field `video_url` at line 1 column 2',
    );
    assert.equal(requestErrorMessage('Opening the folder', 500, ''), 'Opening the folder failed (HTTP 500).');
    assert.equal(requestErrorMessage('X', 404, ' a \n\t b '), 'X failed (404): a b');
    const long = requestErrorMessage('X', 413, 'y'.repeat(1000));
    assert.ok(long.length < 340 && long.endsWith('…'), long.length);
  });
});

describe('jobs, settings and probes', () => {
  test('each route gets its method, path and JSON body', async () => {
    const signal = new AbortController().signal;
    const cases = [
      ['create', (f) => createJob('', 'https://v/1', null, { maxHeight: 720 }, f), 'POST', '/jobs', { url: 'https://v/1', preset: null, options: { maxHeight: 720 } }],
      ['cancel', (f) => cancelJob('http://127.0.0.1:49333', 12, f), 'POST', 'http://127.0.0.1:49333/jobs/12/cancel', undefined],
      ['retry', (f) => retryJob('', 7, f), 'POST', '/jobs/7/retry', undefined],
      ['pause', (f) => pauseJob('', 7, f), 'POST', '/jobs/7/pause', undefined],
      ['resume', (f) => resumeJob('http://127.0.0.1:49333', 7, f), 'POST', 'http://127.0.0.1:49333/jobs/7/resume', undefined],
      ['remove', (f) => removeJob('', 7, f), 'DELETE', '/jobs/7', undefined],
      ['log', (f) => jobLog('', 7, f), 'GET', '/jobs/7/log', undefined],
      ['settings', (f) => putSettings('', { maxParallelJobs: 2 }, f), 'PUT', '/settings', { maxParallelJobs: 2 }],
      ['probe', (f) => probeLink('', 'https://v/2', '', { fetchImpl: f, signal }), 'POST', '/probe', { url: 'https://v/2', cookiesFrom: null }],
      ['forget', (f) => forgetJobs('', [3, 1], f), 'POST', '/jobs/forget', { ids: [3, 1] }],
      ['play', (f) => playFile('', 7, '12', f), 'POST', '/jobs/7/tasks/12/play', undefined],
      ['show', (f) => showFile('http://127.0.0.1:49333', 7, 'a/b', f), 'POST', 'http://127.0.0.1:49333/jobs/7/tasks/a%2Fb/show', undefined],
      ['desktop tools', (f) => desktopTools('', f), 'GET', '/desktop-tools', undefined],
    ];
    for (const [name, call, method, url, body] of cases) {
      const { calls, fetchImpl } = fakeFetch(200, '{}', 'application/json');
      assert.deepEqual((await call(fetchImpl)).data, {}, name);
      assert.equal(calls[0].url, url, name);
      assert.equal(calls[0].init.method, method, name);
      assert.deepEqual(calls[0].init.body === undefined ? undefined : JSON.parse(calls[0].init.body), body, name);
      assert.equal(calls[0].init.keepalive, undefined, `${name}: only a request sent while the page closes outlives it`);
    }
  });

  test('removals sent while the page closes outlive it', async () => {
    const cases = [
      ['remove', (f) => removeJob('', 7, f, true)],
      ['forget', (f) => forgetJobs('', [7], f, true)],
    ];
    for (const [name, call] of cases) {
      const { calls, fetchImpl } = fakeFetch(204);
      await call(fetchImpl);
      assert.equal(calls[0].init.keepalive, true, name);
    }
  });

  test('a JSON error names its problem; other bodies are kept as text', async () => {
    const cases = [
      [fakeFetch(409, '{"error":"This job has already ended."}', 'application/json'), 'Cancelling failed (409): This job has already ended.'],
      [fakeFetch(400, '{"error":"Unknown option \\"x\\"."}', 'application/json; charset=utf-8'), 'Cancelling failed (400): Unknown option "x".'],
      [fakeFetch(404, ''), 'Cancelling failed (HTTP 404).'],
      [fakeFetch(500, '{"not": "json error"} and more', 'text/plain'), 'Cancelling failed (500): {"not": "json error"} and more'],
    ];
    for (const [{ fetchImpl }, message] of cases) {
      const answer = await request('', 'POST', '/jobs/1/cancel', undefined, { fetchImpl });
      assert.equal(failureMessage('Cancelling', answer), message);
    }
  });

  test('a result is missing only on 404; other trouble is not known', async () => {
    const cases = [[200, true], [206, true], [404, false], [403, null], [500, null]];
    for (const [status, expected] of cases) {
      const { calls, fetchImpl } = fakeFetch(status);
      assert.equal(await resultExists('/preview/a.mp4', fetchImpl), expected, String(status));
      assert.equal(calls[0].init.method, 'HEAD');
    }
    assert.equal(await resultExists('/preview/a.mp4', async () => { throw new TypeError('Failed to fetch'); }), null);
  });
});

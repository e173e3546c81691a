// Unit tests for static/server_api.js. Run: node --test server_api.test.mjs
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openFolder, openInLosslessCut, post, requestErrorMessage, startDownload } from '../../static/server_api.js';

/** A fetch that records each call and answers with `status` and `body`. */
function fakeFetch(status, body = '') {
  const calls = [];
  const fetchImpl = async (url, init) => {
    calls.push({ url, init });
    return { ok: status >= 200 && status < 300, status, text: async () => body };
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

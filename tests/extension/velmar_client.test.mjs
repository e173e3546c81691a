// Unit tests for extension/velmar_client.js. Run: node --test velmar_client.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importStaged } from './staged.mjs';

const { NOT_RUNNING, VELMAR_ORIGIN, isWebAddress, sendToVelmar } = await importStaged('velmar_client.js');

function fakeFetch(answer) {
  const calls = [];
  const fetchImpl = async (url, init) => {
    calls.push({ url, init });
    if (answer instanceof Error) throw answer;
    return {
      ok: answer.status >= 200 && answer.status < 300,
      status: answer.status,
      text: async () => answer.body ?? '',
      headers: new Headers(answer.type ? { 'Content-Type': answer.type } : {}),
    };
  };
  return { calls, fetchImpl };
}

test('a download goes to Velmar\'s one address with the link and preset', async () => {
  assert.equal(VELMAR_ORIGIN, 'http://127.0.0.1:49333');
  const { calls, fetchImpl } = fakeFetch({ status: 200 });
  assert.deepEqual(await sendToVelmar('https://videos.example/watch?v=1', 'mp3', fetchImpl), { ok: true });
  assert.equal(calls.length, 1);
  assert.equal(calls[0].url, 'http://127.0.0.1:49333/download');
  assert.equal(calls[0].init.method, 'POST');
  assert.deepEqual(JSON.parse(calls[0].init.body), { video_url: 'https://videos.example/watch?v=1', preset: 'mp3' });
});

test('with options the download is a job; without, the same request as ever', async () => {
  const { calls, fetchImpl } = fakeFetch({ status: 201, body: '{"id":3}', type: 'application/json' });
  const options = { maxHeight: 720, cookiesFrom: 'firefox' };
  assert.deepEqual(await sendToVelmar('https://videos.example/watch?v=1', 'mp3', fetchImpl, options), { ok: true });
  assert.equal(calls[0].url, 'http://127.0.0.1:49333/jobs');
  assert.deepEqual(JSON.parse(calls[0].init.body), { url: 'https://videos.example/watch?v=1', preset: 'mp3', options });
  await sendToVelmar('https://videos.example/watch?v=2', 'mp3', fetchImpl, {});
  assert.equal(calls[1].url, 'http://127.0.0.1:49333/download');

  const refused = fakeFetch({ status: 400, body: '{"error":"Unknown option \\"x\\"."}', type: 'application/json' });
  assert.deepEqual(await sendToVelmar('https://videos.example/watch?v=1', 'mp3', refused.fetchImpl, { maxHeight: 720 }), {
    ok: false, running: true, message: 'Sending the link to Velmar failed (400): Unknown option "x".',
  });
});

test('every failure comes back as a sentence, never as a rejection', async () => {
  const cases = [
    ['nothing listens', new TypeError('NetworkError when attempting to fetch resource.'), { ok: false, running: false, message: NOT_RUNNING }],
    ['refused body', { status: 400, body: 'Json deserialize error: missing field `video_url` at line 1 column 2' },
      { ok: false, running: true, message: 'Sending the link to Velmar failed (400): Json deserialize error: missing field `video_url` at line 1 column 2' }],
    ['server error without text', { status: 500 }, { ok: false, running: true, message: 'Sending the link to Velmar failed (HTTP 500).' }],
  ];
  for (const [name, answer, expected] of cases) {
    const { fetchImpl } = fakeFetch(answer);
    assert.deepEqual(await sendToVelmar('https://videos.example/watch?v=1', 'video', fetchImpl), expected, name);
  }
  assert.equal(NOT_RUNNING, 'Velmar is not running. Start it, then try again.');
});

test('only http and https addresses are worth sending', () => {
  const cases = [
    ['https://videos.example/watch?v=1', true], ['HTTP://videos.example/', true], ['http://127.0.0.1:8000/clip', true],
    ['about:newtab', false], ['moz-extension://abc/popup.html', false], ['file:///home/me/clip.mp4', false],
    ['blob:https://videos.example/1', false], ['https://', false], ['', false], [undefined, false], [null, false],
  ];
  for (const [url, expected] of cases) assert.equal(isWebAddress(url), expected, String(url));
});

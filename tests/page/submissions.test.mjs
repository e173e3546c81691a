// Unit tests for static/submissions.js. Run: node --test submissions.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createSubmissions } from '../../static/submissions.js';

test('only the very same link and preset is held back while it is on its way', () => {
  const s = createSubmissions();
  const steps = [
    ['begin', 'https://v.example/1', 'mp3', true, 1],
    ['begin', 'https://v.example/1', 'mp3', false, 1], // double press
    ['begin', 'https://v.example/1', 'ogg', true, 2], // same link, other format
    ['begin', 'https://v.example/2', 'mp3', true, 3], // another link
    ['end', 'https://v.example/1', 'mp3', undefined, 2],
    ['begin', 'https://v.example/1', 'mp3', true, 3], // answered, so it may go again
    ['end', 'https://v.example/9', 'mp3', undefined, 3], // ending what never began changes nothing
  ];
  for (const [op, url, preset, result, size] of steps) {
    assert.equal(s[op](url, preset), result, `${op} ${url} ${preset}`);
    assert.equal(s.size, size, `${op} ${url} ${preset}: size`);
  }
});

test('pairs are told apart exactly, whatever their characters', () => {
  const s = createSubmissions();
  // A naive "url + preset" key would make these two the same request.
  assert.equal(s.begin('https://v.example/a', 'mp3'), true);
  assert.equal(s.begin('https://v.example/am', 'p3'), true);
  assert.equal(s.begin('x', null), true);
  assert.equal(s.begin('x', 'null'), true);
  assert.equal(s.size, 4);
});

// Unit tests for static/page_address.js, a classic script run here against a stand-in location.
// Run: node --test page_address.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import vm from 'node:vm';

const SOURCE = fs.readFileSync(new URL('../../static/page_address.js', import.meta.url), 'utf8');

/** Runs the script as the page would, opened at `href`; returns where it sent the browser. */
function openedAt(href) {
  const replaced = [];
  const location = { href, replace: (to) => replaced.push(to) };
  vm.runInNewContext(SOURCE, { window: { location }, URL });
  assert.ok(replaced.length <= 1, `${href}: one replace at most`);
  return replaced[0] ?? null;
}

test('a loopback name other than 127.0.0.1 is replaced, keeping everything else', () => {
  const cases = [
    ['http://localhost:49333/static/index.html', 'http://127.0.0.1:49333/static/index.html'],
    ['http://LocalHost:49333/static/index.html?x=1#list', 'http://127.0.0.1:49333/static/index.html?x=1#list'],
    ['http://velmar.localhost:49333/static/', 'http://127.0.0.1:49333/static/'],
    ['http://[::1]:49333/static/index.html', 'http://127.0.0.1:49333/static/index.html'],
    ['http://localhost:8080/static/index.html', 'http://127.0.0.1:8080/static/index.html'],
  ];
  for (const [href, expected] of cases) assert.equal(openedAt(href), expected, href);
});

test('the right address, other hosts and other schemes are left alone', () => {
  const cases = [
    'http://127.0.0.1:49333/static/index.html',
    'http://example.org/static/index.html',
    'http://localhost.example.org:49333/',
    'http://notlocalhost:49333/',
    'https://localhost:49333/',
    'file:///home/me/static/index.html',
    'not a url',
  ];
  for (const href of cases) assert.equal(openedAt(href), null, href);
});

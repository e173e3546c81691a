// Unit tests for static/page_address.js. Run: node --test page_address.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loopbackAddress } from '../../static/page_address.js';

test('a loopback name other than 127.0.0.1 is replaced, keeping everything else', () => {
  const cases = [
    ['http://localhost:49333/static/index.html', 'http://127.0.0.1:49333/static/index.html'],
    ['http://LocalHost:49333/static/index.html?x=1#list', 'http://127.0.0.1:49333/static/index.html?x=1#list'],
    ['http://velmar.localhost:49333/static/', 'http://127.0.0.1:49333/static/'],
    ['http://[::1]:49333/static/index.html', 'http://127.0.0.1:49333/static/index.html'],
    ['http://localhost:8080/static/index.html', 'http://127.0.0.1:8080/static/index.html'],
  ];
  for (const [href, expected] of cases) assert.equal(loopbackAddress(href), expected, href);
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
  for (const href of cases) assert.equal(loopbackAddress(href), null, href);
});

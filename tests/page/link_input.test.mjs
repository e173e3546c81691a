// Unit tests for static/link_input.js. Run: node --test link_input.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pickDroppedUrl } from '../../static/link_input.js';

test('a dropped link comes from the uri-list first, skipping comments, else from the text', () => {
  const cases = [
    [{ uriList: '# from a browser\r\nhttps://a.example/v\r\nhttps://b.example/w', text: 'ignored' }, 'https://a.example/v'],
    [{ uriList: '', text: '  https://c.example/x \n' }, 'https://c.example/x'],
    [{ uriList: '  \n\nhttps://d.example/y', text: '' }, 'https://d.example/y'],
    [{ uriList: '# only a comment', text: '' }, null],
    [{ uriList: '# only a comment', text: 'https://e.example/z' }, 'https://e.example/z'],
    [{}, null],
    [undefined, null],
  ];
  for (const [input, expected] of cases) assert.equal(pickDroppedUrl(input), expected, JSON.stringify(input));
});

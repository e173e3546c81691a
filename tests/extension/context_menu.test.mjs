// Unit tests for extension/context_menu.js. Run: node --test context_menu.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importStaged } from './staged.mjs';

const { MENU_CONTEXTS, MENU_ROOT, menuItems, presetOfItem, targetOf } = await importStaged('context_menu.js');
const { PRESETS, presetGroups } = await importStaged('shared/presets.js');

test('one root, then every preset by its label, groups apart', () => {
  const items = menuItems();
  assert.deepEqual(items[0], { id: MENU_ROOT, title: 'Download with Velmar', contexts: [...MENU_CONTEXTS] });
  const children = items.slice(1);
  assert.ok(children.every((item) => item.parentId === MENU_ROOT));
  const presets = children.filter((item) => item.type !== 'separator');
  assert.deepEqual(presets.map((item) => item.title), PRESETS.map((p) => p.label));
  assert.deepEqual(presets.map((item) => presetOfItem(item.id)), PRESETS.map((p) => p.name));
  assert.equal(children.filter((item) => item.type === 'separator').length, presetGroups().length - 1);
  assert.equal(new Set(items.map((item) => item.id)).size, items.length, 'ids are unique');
  assert.deepEqual(MENU_CONTEXTS, ['link', 'video', 'audio', 'page', 'frame']);
});

test('only preset items name a preset', () => {
  const cases = [[MENU_ROOT, null], ['velmar-preset-separator-1', null], ['velmar-preset-mp3', 'mp3'], ['other-extension-item', null], [42, null]];
  for (const [id, expected] of cases) assert.equal(presetOfItem(id), expected, String(id));
});

test('a click means the link, else a web media source, else the frame, else the page', () => {
  const page = 'https://blog.example/post';
  const cases = [
    ['link', { linkUrl: 'https://videos.example/watch?v=1', pageUrl: page }, 'https://videos.example/watch?v=1'],
    ['video inside a link', { linkUrl: 'https://videos.example/watch?v=2', srcUrl: 'https://cdn.example/v.mp4', pageUrl: page }, 'https://videos.example/watch?v=2'],
    ['video with a file source', { srcUrl: 'https://cdn.example/v.mp4', pageUrl: page }, 'https://cdn.example/v.mp4'],
    ['streaming player', { srcUrl: 'blob:https://videos.example/0f3c', pageUrl: 'https://videos.example/watch?v=3' }, 'https://videos.example/watch?v=3'],
    ['embedded player', { srcUrl: 'blob:https://player.example/1', frameUrl: 'https://player.example/embed/4', pageUrl: page }, 'https://player.example/embed/4'],
    ['audio as data', { srcUrl: 'data:audio/ogg;base64,AAAA', pageUrl: page }, page],
    ['page', { pageUrl: page }, page],
    ['mail link', { linkUrl: 'mailto:someone@example.org', pageUrl: page }, page],
    ['nothing web', { pageUrl: 'about:reader?url=x' }, null],
  ];
  for (const [name, info, expected] of cases) assert.equal(targetOf(info), expected, name);
});

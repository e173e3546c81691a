// Unit tests for extension/preset_choice.js. Run: node --test preset_choice.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importStaged } from './staged.mjs';

const { loadChoices, loadPreset, saveChoices, savePreset } = await importStaged('preset_choice.js');

/** The part of browser.storage.local that the module uses, backed by a Map. */
function memoryStorage({ failing = false } = {}) {
  const data = new Map();
  return {
    data,
    async get(key) {
      if (failing) throw new Error('storage is off');
      return data.has(key) ? { [key]: data.get(key) } : {};
    },
    async set(values) {
      if (failing) throw new Error('storage is off');
      for (const [k, v] of Object.entries(values)) data.set(k, v);
    },
  };
}

test('the last choice comes back; a stale or damaged one gives the default', async () => {
  const storage = memoryStorage();
  assert.equal(await loadPreset(storage), 'video', 'nothing chosen yet');
  await savePreset('mp3', storage);
  assert.equal(await loadPreset(storage), 'mp3');
  for (const stored of ['flac', 42, null, 'MP3']) {
    storage.data.set('preset', stored);
    assert.equal(await loadPreset(storage), 'video', String(stored));
  }
  await savePreset('not a preset', storage);
  assert.equal(storage.data.get('preset'), 'video', 'only known presets are stored');
});

test('storage that fails costs only the memory of the choice', async () => {
  const storage = memoryStorage({ failing: true });
  await savePreset('mp3', storage);
  assert.equal(await loadPreset(storage), 'video');
});

test('the quality cap and cookie browser come back checked; anything else stored is dropped', async () => {
  const storage = memoryStorage();
  assert.deepEqual(await loadChoices(storage), { maxHeight: null, cookiesFrom: null });
  await saveChoices({ maxHeight: 720, cookiesFrom: 'chromium' }, storage);
  assert.deepEqual(await loadChoices(storage), { maxHeight: 720, cookiesFrom: 'chromium' });
  for (const stored of [{ maxHeight: 721, cookiesFrom: 'safari' }, 'x', null, { maxHeight: '720' }]) {
    storage.data.set('choices', stored);
    assert.deepEqual(await loadChoices(storage), { maxHeight: null, cookiesFrom: null }, JSON.stringify(stored));
  }
  await saveChoices({ maxHeight: 333, cookiesFrom: '../profile' }, storage);
  assert.deepEqual(storage.data.get('choices'), { maxHeight: null, cookiesFrom: null }, 'only valid choices are stored');
  assert.deepEqual(await loadChoices(memoryStorage({ failing: true })), { maxHeight: null, cookiesFrom: null });
});

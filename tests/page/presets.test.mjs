// Unit tests for static/presets.js. Run: node --test presets.test.mjs
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  DEFAULT_PRESET,
  PRESETS,
  fillPresetSelect,
  isKnownPreset,
  presetDescription,
  presetGroups,
  presetLabel,
  restorePreset,
} from '../../static/presets.js';
import { freshDocument } from './dom_fixture.mjs';

// The names the server understands; the page must offer exactly these.
const SERVER_PRESETS = [
  'mp3', 'ogg', 'mp4', '720p', 'audio', 'video', 'mp3meta', 'oggmeta', 'mp3thumbnail',
  'oggthumbnail', 'mp3allmeta', 'oggallmeta', 'sponsorblock', 'mp3sponsorblock', 'oggsponsorblock',
];

describe('presets', () => {
  test('offers exactly the fifteen server presets, each once', () => {
    assert.deepEqual(PRESETS.map((p) => p.name).sort(), [...SERVER_PRESETS].sort());
  });

  test('every preset has its own readable label and a description', () => {
    const labels = SERVER_PRESETS.map(presetLabel);
    assert.equal(new Set(labels).size, 15, `labels must be distinct: ${labels}`);
    for (const name of SERVER_PRESETS) {
      const label = presetLabel(name);
      assert.notEqual(label, name, `${name} needs a human label`);
      assert.match(label, /^[A-Z]/, `${name}: "${label}"`);
      assert.ok(presetDescription(name).length > 10, `${name} needs a description`);
    }
  });

  test('labels name the format the preset produces', () => {
    const cases = [
      ['mp3', /MP3/], ['ogg', /Ogg Vorbis/], ['mp4', /MP4/], ['720p', /720p/], ['audio', /Audio/],
      ['video', /Video/], ['mp3meta', /MP3.*metadata/], ['oggmeta', /Ogg Vorbis.*metadata/],
      ['mp3thumbnail', /MP3.*cover/], ['oggthumbnail', /Ogg Vorbis.*cover/],
      ['mp3allmeta', /MP3.*cover.*metadata/], ['oggallmeta', /Ogg Vorbis.*cover.*metadata/],
      ['sponsorblock', /sponsor/i], ['mp3sponsorblock', /MP3.*non-music/], ['oggsponsorblock', /Ogg Vorbis.*non-music/],
    ];
    for (const [name, re] of cases) assert.match(presetLabel(name), re, name);
  });

  test('unknown names have no description and are labelled by their own text', () => {
    for (const name of ['MP3', 'toString', '__proto__', '']) {
      assert.equal(isKnownPreset(name), false, name);
      assert.equal(presetDescription(name), '', name);
      assert.equal(presetLabel(name), name, name);
    }
    assert.equal(isKnownPreset(undefined), false);
  });

  test('groups keep every preset exactly once', () => {
    const grouped = presetGroups().flatMap((g) => g.presets.map((p) => p.name));
    assert.deepEqual(grouped.sort(), [...SERVER_PRESETS].sort());
  });

  test('a stored choice is restored only when it is a known preset', () => {
    assert.equal(DEFAULT_PRESET, 'video');
    const cases = [['oggallmeta', 'oggallmeta'], ['720p', '720p'], [null, 'video'], ['MP3', 'video'], [' mp3', 'video'], ['', 'video'], ['toString', 'video']];
    for (const [stored, expected] of cases) assert.equal(restorePreset(stored), expected, String(stored));
  });
});

describe('preset chooser', () => {
  test('one optgroup per group, options in preset order, described by their titles', () => {
    const doc = freshDocument('<select id="s"></select>');
    const select = doc.getElementById('s');
    fillPresetSelect(select, 'mp3meta');
    const groups = [...select.querySelectorAll('optgroup')];
    assert.deepEqual(groups.map((g) => g.label), presetGroups().map((g) => g.label));
    const options = [...select.options];
    assert.deepEqual(options.map((o) => o.value), PRESETS.map((p) => p.name));
    assert.deepEqual(options.map((o) => o.textContent), PRESETS.map((p) => p.label));
    assert.deepEqual(options.map((o) => o.title), PRESETS.map((p) => p.description));
    assert.equal(select.value, 'mp3meta');
  });

  test('a stale stored choice selects the default', () => {
    for (const stored of [null, 'flac', '']) {
      const doc = freshDocument('<select id="s"></select>');
      const select = doc.getElementById('s');
      fillPresetSelect(select, stored);
      assert.equal(select.value, DEFAULT_PRESET, String(stored));
    }
  });
});

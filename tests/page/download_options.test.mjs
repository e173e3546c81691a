// Unit tests for static/download_options.js. Run: node --test download_options.test.mjs
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildOptions,
  choicesToRemember,
  formatDuration,
  itemsSpec,
  knownBrowsers,
  languageLabel,
  linkFromAddress,
  optionsPageUrl,
  parseItems,
  parseLanguageCodes,
  pickHeight,
  playlistEntries,
  qualityChoices,
  restoreChoices,
  subtitleChoices,
} from '../../static/download_options.js';

const entriesOf = (...indices) => indices.map((index) => ({ index, title: `E${index}`, duration: null }));

describe('quality', () => {
  test('only the caps among the heights found, Best first; a playlist, which lists none, gets every cap', () => {
    const values = (probe) => qualityChoices(probe).map((c) => c.value);
    const cases = [
      [{ kind: 'video', heights: [1080, 720, 480, 240] }, [null, 1080, 720, 480]],
      [{ kind: 'video', heights: [4320, 2160, 900, 360] }, [null, 2160, 360]],
      [{ kind: 'video', heights: [] }, [null]],
      [{ kind: 'video', heights: null }, [null]],
      [{ kind: 'playlist', heights: [] }, [null, 2160, 1440, 1080, 720, 480, 360]],
      [{ kind: 'playlist', heights: [720] }, [null, 720]],
    ];
    for (const [probe, expected] of cases) assert.deepEqual(values(probe), expected, JSON.stringify(probe));
    assert.deepEqual(qualityChoices({ heights: [720] }).map((c) => c.label), ['Best', 'Up to 720p']);
  });

  test('the remembered cap, else the tallest offered below it, else Best', () => {
    const choices = qualityChoices({ heights: [1080, 480] });
    const cases = [[1080, 1080], [720, 480], [360, null], [null, null], [2160, 1080]];
    for (const [remembered, picked] of cases) assert.equal(pickHeight(choices, remembered), picked, String(remembered));
  });
});

describe('playlist items', () => {
  test('selected entries become runs; everything selected is no items at all', () => {
    const entries = entriesOf(1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12);
    const cases = [
      [[1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12], null],
      [[1, 2, 3, 7], '1-3,7'],
      [[1, 2, 3, 10, 11, 12], '1-3,10-12'],
      [[5, 7], '5-7'], // 6 is no entry (unavailable): it does not break the run
      [[2, 4, 12], '2,4,12'],
      [[], ''],
    ];
    for (const [selected, spec] of cases) assert.equal(itemsSpec(entries, new Set(selected)).spec, spec, selected.join());
    assert.equal(itemsSpec(entries, new Set([1, 3])).count, 2);
  });

  test('a spec longer than the program takes is flagged', () => {
    const entries = entriesOf(...Array.from({ length: 2000 }, (_, i) => i + 1));
    const everyOther = new Set(entries.filter((e) => e.index % 2).map((e) => e.index));
    const { spec, tooLong } = itemsSpec(entries, everyOther);
    assert.ok(spec.length > 1000 && tooLong);
    assert.equal(itemsSpec(entries, new Set([1, 2000])).tooLong, false);
  });

  test('typed ranges select the entries they cover; nonsense is explained', () => {
    const entries = entriesOf(1, 2, 3, 5, 6, 7, 8);
    const picked = (text) => {
      const r = parseItems(text, entries);
      return r.error ? `error: ${r.error}` : [...r.selected].sort((a, b) => a - b).join();
    };
    const cases = [
      ['1-3, 7', '1,2,3,7'], ['6-', '6,7,8'], ['2:5', '2,3,5'], [' 8 ,1 ', '1,8'], ['3-3', '3'], ['1-100', '1,2,3,5,6,7,8'],
      ['', /^error: Type the numbers/], ['a-3', /^error: “a-3” is not a number/], ['1-3;7', /not a number/], ['5-2', /runs backwards; write it as 2-5/],
      ['4', /no videos numbered 4/], ['-3', /not a number/],
    ];
    for (const [text, expected] of cases) {
      if (expected instanceof RegExp) assert.match(picked(text), expected, text);
      else assert.equal(picked(text), expected, text);
    }
  });

  test('entries without a usable index are left out, the rest in playlist order', () => {
    const probe = { entries: [{ index: 3, title: ' C ', duration: 61 }, null, { index: 1, title: '', duration: 'x' }, { index: 3 }, { index: 0 }, { title: 'no index' }] };
    assert.deepEqual(playlistEntries(probe), [{ index: 1, title: null, duration: null }, { index: 3, title: 'C', duration: 61 }]);
  });
});

describe('options sent and remembered', () => {
  test('only chosen options are sent, each in the form the program checks', () => {
    const cases = [
      [{}, {}],
      [{ maxHeight: 720 }, { maxHeight: 720 }],
      [{ maxHeight: 900, fragments: 1, cookiesFrom: 'safari', items: '' }, {}],
      [{ items: '1-3,7', playlistFolder: true }, { items: '1-3,7', playlistFolder: true }],
      [{ languages: [{ code: 'en', automatic: false }, { code: 'fr', automatic: true }], embed: true },
        { subtitles: { languages: ['en', 'fr'], automatic: true, embed: true } }],
      [{ languages: [{ code: 'de', automatic: false }], embed: false }, { subtitles: { languages: ['de'], automatic: false, embed: false } }],
      [{ cookiesFrom: 'firefox', fragments: 8 }, { cookiesFrom: 'firefox', fragments: 8 }],
    ];
    for (const [choice, options] of cases) assert.deepEqual(buildOptions(choice), options, JSON.stringify(choice));
  });

  test('remembered choices come back checked, whatever was stored', () => {
    const options = buildOptions({ maxHeight: 1080, languages: [{ code: 'en', automatic: false }], embed: false, cookiesFrom: 'brave', fragments: 4, playlistFolder: true, items: '1-2' });
    const again = restoreChoices(JSON.parse(JSON.stringify(choicesToRemember(options))));
    assert.deepEqual(again, { maxHeight: 1080, languages: ['en'], embed: false, cookiesFrom: 'brave', fragments: 4, playlistFolder: true });
    const defaults = { maxHeight: null, languages: [], embed: true, cookiesFrom: null, fragments: null, playlistFolder: false };
    for (const stored of [null, 'x', [], { maxHeight: '720', languages: ['en/..', 7], cookiesFrom: 'toString', fragments: 99, playlistFolder: 'yes' }]) {
      assert.deepEqual(restoreChoices(stored), defaults, JSON.stringify(stored));
    }
  });

  test('subtitles: the site\'s own languages first, then automatic ones it has none of; odd codes are dropped', () => {
    assert.deepEqual(subtitleChoices({ subtitles: ['en', 'de', 'en', 'x/y'], automaticSubtitles: ['en', 'fr'] }), [
      { code: 'en', automatic: false }, { code: 'de', automatic: false }, { code: 'fr', automatic: true },
    ]);
    assert.deepEqual(subtitleChoices({ subtitles: null }), []);
    const names = new Intl.DisplayNames(['en'], { type: 'language' });
    assert.equal(languageLabel('de', names), 'German (de)');
    assert.equal(languageLabel('zz-qq-not', names), 'zz-qq-not');
    assert.equal(languageLabel('en', null), 'en');
  });

  test('typed subtitle languages: codes once each, whatever the separators; anything else is explained', () => {
    const cases = [
      ['en', ['en']],
      [' en, pt-BR  de ', ['en', 'pt-BR', 'de']],
      ['en,EN,en', ['en']],
      ['', []],
      [Array.from({ length: 20 }, (_, i) => `l${i}`).join(','), Array.from({ length: 20 }, (_, i) => `l${i}`)],
    ];
    for (const [text, codes] of cases) assert.deepEqual(parseLanguageCodes(text), { codes }, text);
    const refused = [
      ['en/de', /“en\/de” is not a language code/],
      ['-en', /“-en” is not a language code/],
      ['en;rm -rf', /“en;rm” is not a language code/],
      [Array.from({ length: 21 }, (_, i) => `l${i}`).join(' '), /At most 20 subtitle languages/],
    ];
    for (const [text, error] of refused) assert.match(parseLanguageCodes(text).error ?? '', error, text);
  });

  test('browsers: the known ones, once each, in a stable order', () => {
    assert.deepEqual(knownBrowsers(['chromium', 'safari', 'firefox', 'firefox']), ['firefox', 'chromium']);
    assert.deepEqual(knownBrowsers(null), []);
  });
});

describe('text', () => {
  test('durations read as clocks', () => {
    const cases = [[0, '0:00'], [5, '0:05'], [205, '3:25'], [3723, '1:02:03'], [59.6, '1:00'], [null, ''], [-1, ''], [NaN, '']];
    for (const [s, text] of cases) assert.equal(formatDuration(s), text, String(s));
  });

  test('the page opens its panel for a link named in its address, and only then', () => {
    const link = 'https://videos.example/watch?v=a&list=b#t=3';
    const href = optionsPageUrl('http://127.0.0.1:49333', link);
    assert.equal(href, 'http://127.0.0.1:49333/static/index.html?options=https%3A%2F%2Fvideos.example%2Fwatch%3Fv%3Da%26list%3Db%23t%3D3');
    assert.equal(linkFromAddress(href), link);
    for (const other of ['http://127.0.0.1:49333/static/index.html', 'http://127.0.0.1:49333/static/index.html?options=%20', 'not a url']) {
      assert.equal(linkFromAddress(other), null, other);
    }
  });
});

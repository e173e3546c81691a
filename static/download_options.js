// Choosing what to download: the quality menu from a probe, playlist entries to yt-dlp's
// playlist-item syntax and back, the options body of POST /jobs, and the choices remembered
// between visits. Pure; shared by the page and the browser extension.

/** The height caps the program accepts, tallest first. */
export const HEIGHTS = Object.freeze([2160, 1440, 1080, 720, 480, 360]);

/** The browsers whose cookies the program can read, with the names people know them by. */
export const BROWSER_NAMES = Object.freeze({
  firefox: 'Firefox',
  chromium: 'Chromium',
  chrome: 'Google Chrome',
  brave: 'Brave',
  edge: 'Microsoft Edge',
  opera: 'Opera',
  vivaldi: 'Vivaldi',
});

export const browserName = (key) => BROWSER_NAMES[key] ?? String(key);

/** Only browsers the program knows, each once, in the program's order. */
export function knownBrowsers(list) {
  const given = new Set(Array.isArray(list) ? list : []);
  return Object.keys(BROWSER_NAMES).filter((b) => given.has(b));
}

export const MAX_ITEMS_LENGTH = 1000;
export const MAX_LANGUAGES = 20;
const LANGUAGE = /^[A-Za-z0-9_-]{1,32}$/;

/**
 * The quality menu: "Best" first (value null), then the caps among the heights the probe found,
 * tallest first. A playlist's probe lists no formats, so it offers every cap.
 */
export function qualityChoices(probe) {
  const found = new Set((probe && Array.isArray(probe.heights) ? probe.heights : []).filter(Number.isInteger));
  const heights = probe && probe.kind === 'playlist' && found.size === 0 ? HEIGHTS : HEIGHTS.filter((h) => found.has(h));
  return [{ value: null, label: 'Best' }, ...heights.map((h) => ({ value: h, label: `Up to ${h}p` }))];
}

/** The remembered cap if offered, else the tallest offered below it, else Best. */
export function pickHeight(choices, remembered) {
  if (!Number.isInteger(remembered)) return null;
  const offered = choices.map((c) => c.value).filter((v) => v !== null);
  if (offered.includes(remembered)) return remembered;
  return offered.find((h) => h < remembered) ?? null;
}

/** The entries a probe lists, each once, with a positive index, in playlist order. */
export function playlistEntries(probe) {
  const seen = new Set();
  const out = [];
  for (const e of probe && Array.isArray(probe.entries) ? probe.entries : []) {
    if (!e || !Number.isSafeInteger(e.index) || e.index < 1 || seen.has(e.index)) continue;
    seen.add(e.index);
    out.push({
      index: e.index,
      title: typeof e.title === 'string' && e.title.trim() ? e.title.trim() : null,
      duration: typeof e.duration === 'number' && Number.isFinite(e.duration) ? e.duration : null,
    });
  }
  return out.sort((a, b) => a.index - b.index);
}

/**
 * The `items` option for the selected entry indices: null when every entry is selected (the
 * whole playlist), else runs of neighbouring entries as "a-b" joined by commas. Indices missing
 * from `entries` (unavailable videos) never break a run. `tooLong` when the text passes what the
 * program accepts.
 */
export function itemsSpec(entries, selected) {
  const count = entries.filter((e) => selected.has(e.index)).length;
  if (count === entries.length) return { spec: null, count, tooLong: false };
  const parts = [];
  let start = null;
  let end = null;
  for (const { index } of entries) {
    if (selected.has(index)) {
      if (start === null) start = index;
      end = index;
    } else if (start !== null) {
      parts.push(start === end ? `${start}` : `${start}-${end}`);
      start = null;
    }
  }
  if (start !== null) parts.push(start === end ? `${start}` : `${start}-${end}`);
  const spec = parts.join(',');
  return { spec, count, tooLong: spec.length > MAX_ITEMS_LENGTH };
}

/**
 * Reads what a person types to pick entries ("1-5, 8, 12-", "3:7") into the set of entry indices
 * it covers. An open end runs to the last entry. Returns {selected} or {error}.
 */
export function parseItems(text, entries) {
  const indices = entries.map((e) => e.index);
  const last = indices.length ? indices[indices.length - 1] : 0;
  const parts = String(text).split(/[\s,]+/).filter(Boolean);
  if (!parts.length) return { error: 'Type the numbers of the videos, for example 1-5, 8, 12-.' };
  const selected = new Set();
  for (const part of parts) {
    const m = /^(\d+)(?:([-:])(\d*))?$/.exec(part);
    if (!m) return { error: `“${part}” is not a number or a range such as 3-7.` };
    const from = Number(m[1]);
    const to = m[2] ? (m[3] ? Number(m[3]) : last) : from;
    if (to < from) return { error: `“${part}” runs backwards; write it as ${to}-${from}.` };
    for (const i of indices) if (i >= from && i <= to) selected.add(i);
  }
  if (!selected.size) return { error: `The playlist has no videos numbered ${String(text).trim()}.` };
  return { selected };
}

/** "3:25", "1:02:03"; '' when unknown. */
export function formatDuration(seconds) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 0) return '';
  const s = Math.round(seconds);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = String(s % 60).padStart(2, '0');
  return h ? `${h}:${String(m).padStart(2, '0')}:${sec}` : `${m}:${sec}`;
}

/** A language code with its name where the browser knows it: "German (de)". */
export function languageLabel(code, displayNames = null) {
  let name = null;
  try {
    name = displayNames ? displayNames.of(code) : null;
  } catch {
    name = null;
  }
  return name && name !== code ? `${name} (${code})` : code;
}

/**
 * The subtitle languages to offer: the site's own first, then automatic ones it has no own
 * subtitles for, each {code, automatic}.
 */
export function subtitleChoices(probe) {
  const valid = (list) => (Array.isArray(list) ? list.filter((c) => typeof c === 'string' && LANGUAGE.test(c)) : []);
  const own = [...new Set(valid(probe && probe.subtitles))];
  const ownSet = new Set(own);
  const auto = [...new Set(valid(probe && probe.automaticSubtitles))].filter((c) => !ownSet.has(c));
  return [...own.map((code) => ({ code, automatic: false })), ...auto.map((code) => ({ code, automatic: true }))];
}

/**
 * Reads typed subtitle language codes ("en, pt-BR de") into a list, each once (yt-dlp compares
 * them without regard to case). Returns {codes} or {error}; nothing typed is no codes.
 */
export function parseLanguageCodes(text) {
  const codes = [];
  const seen = new Set();
  for (const code of String(text).split(/[\s,]+/).filter(Boolean)) {
    if (!LANGUAGE.test(code) || code.startsWith('-')) return { error: `“${code}” is not a language code: use letters, digits and dashes, such as en or pt-BR.` };
    if (seen.has(code.toLowerCase())) continue;
    seen.add(code.toLowerCase());
    codes.push(code);
  }
  if (codes.length > MAX_LANGUAGES) return { error: `At most ${MAX_LANGUAGES} subtitle languages.` };
  return { codes };
}

/**
 * The options of POST /jobs for what is chosen; only what differs from the defaults is sent.
 * `choice`: {maxHeight, items, languages: [{code, automatic}], embed, cookiesFrom, fragments,
 * playlistFolder}.
 */
export function buildOptions(choice) {
  const options = {};
  if (HEIGHTS.includes(choice.maxHeight)) options.maxHeight = choice.maxHeight;
  if (typeof choice.items === 'string' && choice.items) options.items = choice.items;
  const languages = (choice.languages || []).slice(0, MAX_LANGUAGES);
  if (languages.length) {
    options.subtitles = {
      languages: languages.map((l) => l.code),
      automatic: languages.some((l) => l.automatic),
      embed: choice.embed !== false,
    };
  }
  if (choice.cookiesFrom && Object.hasOwn(BROWSER_NAMES, choice.cookiesFrom)) options.cookiesFrom = choice.cookiesFrom;
  if (Number.isInteger(choice.fragments) && choice.fragments >= 2 && choice.fragments <= 16) options.fragments = choice.fragments;
  if (choice.playlistFolder === true) options.playlistFolder = true;
  return options;
}

/** The remembered choices, checked: stored data may be old or tampered with. */
export function restoreChoices(stored) {
  const s = stored && typeof stored === 'object' ? stored : {};
  return {
    maxHeight: HEIGHTS.includes(s.maxHeight) ? s.maxHeight : null,
    languages: Array.isArray(s.languages) ? s.languages.filter((c) => typeof c === 'string' && LANGUAGE.test(c)).slice(0, MAX_LANGUAGES) : [],
    embed: s.embed !== false,
    cookiesFrom: typeof s.cookiesFrom === 'string' && Object.hasOwn(BROWSER_NAMES, s.cookiesFrom) ? s.cookiesFrom : null,
    fragments: Number.isInteger(s.fragments) && s.fragments >= 2 && s.fragments <= 16 ? s.fragments : null,
    playlistFolder: s.playlistFolder === true,
  };
}

/** What to remember of a download's options (not the items: they belong to one playlist). */
export function choicesToRemember(options) {
  return {
    maxHeight: options.maxHeight ?? null,
    languages: options.subtitles ? options.subtitles.languages : [],
    embed: options.subtitles ? options.subtitles.embed : true,
    cookiesFrom: options.cookiesFrom ?? null,
    fragments: options.fragments ?? null,
    playlistFolder: options.playlistFolder === true,
  };
}

/** The page's address that opens its options panel for `url`. */
export function optionsPageUrl(origin, url) {
  const page = new URL('/static/index.html', origin);
  page.searchParams.set('options', url);
  return page.href;
}

/** The link an address asks the page to open its options panel for, or null. */
export function linkFromAddress(href) {
  try {
    const value = new URL(href).searchParams.get('options');
    return value && value.trim() ? value.trim() : null;
  } catch {
    return null;
  }
}

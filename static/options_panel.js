// The options panel: looks inside the link (POST /probe, which can take seconds and can be
// stopped), then offers what it found: the qualities, a playlist's videos to pick, subtitles,
// the browser to take cookies from and how many pieces to fetch at once. Its Download sends
// POST /jobs with those options. The elements, the server origin and the storage of remembered
// choices come in as parameters.
import * as api from './server_api.js';
import { safeImageUrl } from './task_format.js';
import {
  MAX_LANGUAGES,
  browserName,
  buildOptions,
  choicesToRemember,
  formatDuration,
  itemsSpec,
  knownBrowsers,
  languageLabel,
  parseItems,
  parseLanguageCodes,
  pickHeight,
  playlistEntries,
  qualityChoices,
  restoreChoices,
  subtitleChoices,
} from './download_options.js';

/** Playlist rows drawn per turn of the event loop: typing and clicks get in between. */
const ENTRY_CHUNK = 200;
const FRAGMENT_CHOICES = [null, 2, 4, 8, 16];

/**
 * `els`: the panel's elements (see index.html) and `url`, the link field. `storage`: {load(),
 * save(choices)}. `announce(text)`: a polite message for screen readers. `onDownload(options)`
 * sends the download and resolves to true once it is accepted.
 */
export function createOptionsPanel({ els, origin = '', storage, announce = () => {}, onDownload }) {
  const doc = els.panel.ownerDocument;
  const win = doc.defaultView;
  const languageNames = typeof Intl !== 'undefined' && Intl.DisplayNames
    ? new Intl.DisplayNames([doc.documentElement.lang || 'en'], { type: 'language' })
    : null;
  let remembered = restoreChoices(storage.load());
  let controller = null;
  let asked = 0;
  let probe = null; // the last probe's answer
  let probeFor = null; // the link it was for
  let lookingAt = null; // the link of the last look, answered or not
  let entries = [];
  let selected = new Set();
  let drawing = 0;
  let browsersAsked = false;

  const currentUrl = () => els.url.value.trim();
  const isPlaylist = () => Boolean(probe && probe.kind === 'playlist');
  const fresh = () => Boolean(probe && probeFor === currentUrl());

  function option(value, text) {
    const o = doc.createElement('option');
    o.value = value;
    o.textContent = text;
    return o;
  }

  els.fragments.replaceChildren(...FRAGMENT_CHOICES.map((n) => option(n ? String(n) : '', n ? `${n} at once` : 'One at a time (usual)')));
  els.cookies.replaceChildren(option('', "Don't use cookies"));

  async function loadBrowsers() {
    if (browsersAsked) return;
    browsersAsked = true;
    let browsers = [];
    try {
      const answer = await api.cookieBrowsers(origin);
      if (answer.ok && answer.data) browsers = knownBrowsers(answer.data.browsers);
    } catch {
      browsers = [];
    }
    const keep = els.cookies.value || remembered.cookiesFrom || '';
    els.cookies.replaceChildren(option('', browsers.length ? "Don't use cookies" : 'No browsers found on this computer'), ...browsers.map((b) => option(b, browserName(b))));
    els.cookies.disabled = browsers.length === 0;
    els.cookies.value = browsers.includes(keep) ? keep : '';
  }

  // ------------------------------------------------------------ looking inside the link

  function setStatus(text) {
    if (els.status.textContent !== text) els.status.textContent = text;
  }

  function probing(busy) {
    els.busy.hidden = !busy;
    els.stop.hidden = !busy;
    els.again.hidden = busy;
    els.panel.setAttribute('aria-busy', String(busy));
  }

  function clearFindings() {
    probe = null;
    probeFor = null;
    drawing += 1;
    els.error.hidden = true;
    els.summary.hidden = true;
    els.qualityField.hidden = true;
    els.subtitlesField.hidden = true;
    els.subtitleCodesField.hidden = true;
    showCodesError('');
    els.entriesField.hidden = true;
    els.entries.replaceChildren();
    entries = [];
    selected = new Set();
  }

  async function look(cookiesFrom) {
    const url = currentUrl();
    if (!url) return;
    if (controller) controller.abort();
    const mine = ++asked;
    lookingAt = url;
    controller = new AbortController();
    clearFindings();
    setStatus('Looking inside the link… This can take a few seconds.');
    probing(true);
    let answer;
    try {
      answer = await api.probeLink(origin, url, cookiesFrom, { signal: controller.signal });
    } catch (e) {
      if (mine !== asked) return;
      probing(false);
      setStatus(e && e.name === 'AbortError'
        ? 'Stopped looking. The options below still apply, or look again.'
        : api.UNREACHABLE);
      return;
    }
    if (mine !== asked) return;
    controller = null;
    probing(false);
    if (answer.ok && answer.data && typeof answer.data === 'object') {
      show(url, answer.data);
    } else if (answer.status === 422 && answer.data) {
      setStatus('yt-dlp cannot download this link.');
      els.errorText.textContent = String(answer.data.error || '').split(/\r?\n/).find((l) => l.trim()) || 'No reason given.';
      const hint = answer.data.hint && typeof answer.data.hint.text === 'string' ? answer.data.hint.text : '';
      els.errorHint.textContent = hint;
      els.errorHint.hidden = !hint;
      els.error.hidden = false;
    } else {
      setStatus(api.failureMessage('Looking inside the link', answer));
    }
  }

  function stop() {
    if (controller) controller.abort();
    controller = null;
    els.again.hidden = false;
    els.again.focus();
  }

  function show(url, data) {
    probe = data;
    probeFor = url;
    const title = typeof data.title === 'string' && data.title.trim() ? data.title.trim() : url;
    els.title.textContent = title;
    const thumb = safeImageUrl(data.thumbnail);
    els.thumb.hidden = !thumb;
    if (thumb) els.thumb.src = thumb;
    else els.thumb.removeAttribute('src');
    const listed = playlistEntries(data);
    const meta = [];
    if (typeof data.uploader === 'string' && data.uploader.trim()) meta.push(data.uploader.trim());
    if (data.kind === 'playlist') {
      const n = Number.isInteger(data.count) ? data.count : listed.length;
      meta.push(n === 1 ? 'Playlist of 1 video' : `Playlist of ${n} videos`);
    }
    const length = formatDuration(data.duration);
    if (length) meta.push(length);
    els.meta.textContent = meta.join(' · ');
    const live = data.live === 'is_live'
      ? 'This is live now: it is recorded from now until it ends.'
      : data.live === 'is_upcoming' ? 'This has not started yet: a download fails until it does.' : '';
    els.live.textContent = live;
    els.live.hidden = !live;
    els.summary.hidden = false;

    const qualities = qualityChoices(data);
    els.quality.replaceChildren(...qualities.map((c) => option(c.value === null ? '' : String(c.value), c.label)));
    const height = pickHeight(qualities, remembered.maxHeight);
    els.quality.value = height === null ? '' : String(height);
    els.qualityField.hidden = false;

    const languages = subtitleChoices(data);
    els.subtitleLanguages.replaceChildren(...languages.map((l) => {
      const label = doc.createElement('label');
      label.className = 'check';
      const box = doc.createElement('input');
      box.type = 'checkbox';
      box.value = l.code;
      box.dataset.automatic = String(l.automatic);
      box.checked = remembered.languages.includes(l.code);
      label.append(box, ` ${languageLabel(l.code, languageNames)}${l.automatic ? ', made automatically' : ''}`);
      return label;
    }));
    els.subtitlesEmbed.checked = remembered.embed;
    // A flat look at a playlist lists no subtitles: its videos' languages are typed instead.
    const typed = data.kind === 'playlist' && languages.length === 0;
    els.subtitleCodesField.hidden = !typed;
    if (typed) {
      els.subtitleCodes.value = remembered.languages.join(', ');
      els.subtitlesAutomatic.checked = false;
    }
    els.subtitlesField.hidden = languages.length === 0 && !typed;

    if (data.kind === 'playlist') {
      entries = listed;
      selected = new Set(entries.map((e) => e.index));
      els.playlistFolder.checked = remembered.playlistFolder;
      els.entriesField.hidden = false;
      drawEntries();
      showCount();
    }
    setStatus(data.kind === 'playlist' ? `Found a playlist: ${title}.` : `Found: ${title}.`);
  }

  // ------------------------------------------------------------ the playlist's videos

  const rowTemplate = (() => {
    const li = doc.createElement('li');
    li.className = 'entry';
    const label = doc.createElement('label');
    const box = doc.createElement('input');
    box.type = 'checkbox';
    const index = doc.createElement('span');
    index.className = 'entry-index';
    const title = doc.createElement('span');
    title.className = 'entry-title';
    const duration = doc.createElement('span');
    duration.className = 'entry-duration';
    label.append(box, index, title, duration);
    li.append(label);
    return li;
  })();

  function row(entry) {
    const li = rowTemplate.cloneNode(true);
    const [box, index, title, duration] = li.firstChild.childNodes;
    box.value = String(entry.index);
    box.checked = selected.has(entry.index);
    index.textContent = `${entry.index}.`;
    title.textContent = entry.title ?? 'Untitled';
    duration.textContent = formatDuration(entry.duration);
    return li;
  }

  // A long playlist is drawn a slice at a time, so the page answers while it grows.
  function drawEntries() {
    const mine = ++drawing;
    els.entries.replaceChildren();
    let i = 0;
    const step = () => {
      if (mine !== drawing) return;
      const part = doc.createDocumentFragment();
      const end = Math.min(entries.length, i + ENTRY_CHUNK);
      for (; i < end; i += 1) part.append(row(entries[i]));
      els.entries.append(part);
      if (i < entries.length) win.setTimeout(step, 0);
    };
    step();
  }

  function showCount(error = '') {
    const { count, tooLong } = itemsSpec(entries, selected);
    let text = `${count} of ${entries.length} selected.`;
    if (tooLong) text += ' That is too many separate groups for one download: select fewer gaps.';
    if (error) text = error;
    els.entriesCount.textContent = text;
    els.entriesCount.dataset.kind = error || tooLong ? 'error' : '';
    return { count, tooLong };
  }

  function selectAll(all) {
    selected = all ? new Set(entries.map((e) => e.index)) : new Set();
    syncBoxes();
    const { count } = showCount();
    announce(all ? `All ${count} videos selected.` : 'No videos selected.');
  }

  function syncBoxes() {
    for (const box of els.entries.querySelectorAll('input[type="checkbox"]')) box.checked = selected.has(Number(box.value));
  }

  function applyRange() {
    const result = parseItems(els.entriesRange.value, entries);
    if (result.error) {
      showCount(result.error);
      els.entriesRange.setAttribute('aria-invalid', 'true');
      announce(result.error);
      return;
    }
    els.entriesRange.removeAttribute('aria-invalid');
    selected = result.selected;
    syncBoxes();
    const { count } = showCount();
    announce(count === 1 ? '1 video selected.' : `${count} videos selected.`);
  }

  // ------------------------------------------------------------ what is sent

  function chosenLanguages() {
    return [...els.subtitleLanguages.querySelectorAll('input:checked')].map((b) => ({ code: b.value, automatic: b.dataset.automatic === 'true' }));
  }

  function showCodesError(text) {
    els.subtitleCodesError.textContent = text;
    els.subtitleCodesError.hidden = !text;
    if (text) els.subtitleCodes.setAttribute('aria-invalid', 'true');
    else els.subtitleCodes.removeAttribute('aria-invalid');
  }

  /** The subtitle languages chosen, ticked or typed: {languages} or {error}. */
  function subtitleLanguages() {
    if (els.subtitleCodesField.hidden) return { languages: chosenLanguages() };
    const { codes, error } = parseLanguageCodes(els.subtitleCodes.value);
    if (error) return { error };
    const automatic = els.subtitlesAutomatic.checked;
    return { languages: codes.map((code) => ({ code, automatic })) };
  }

  /** The options as chosen now, or {error} when they cannot be sent. */
  function currentOptions() {
    const known = fresh();
    let items = null;
    if (known && isPlaylist()) {
      const { spec, count, tooLong } = itemsSpec(entries, selected);
      if (count === 0) return { error: 'Select at least one video of the playlist.' };
      if (tooLong) return { error: 'Too many separate groups of videos for one download: select fewer gaps.' };
      items = spec;
    }
    let languages = [];
    if (known) {
      const chosen = subtitleLanguages();
      if (chosen.error) return { error: chosen.error, field: 'subtitles' };
      languages = chosen.languages;
    }
    return {
      options: buildOptions({
        maxHeight: known && els.quality.value ? Number(els.quality.value) : null,
        items,
        languages,
        embed: els.subtitlesEmbed.checked,
        cookiesFrom: els.cookies.value || null,
        fragments: els.fragments.value ? Number(els.fragments.value) : null,
        playlistFolder: known && isPlaylist() && els.playlistFolder.checked,
      }),
    };
  }

  async function download() {
    const { options, error, field } = currentOptions();
    showCodesError('');
    if (error) {
      announce(error);
      if (field === 'subtitles') {
        showCodesError(error);
        els.subtitleCodes.focus();
      } else if (isPlaylist()) showCount(error);
      return false;
    }
    // Only what was on offer is remembered: a video without subtitles keeps the languages.
    const chosen = choicesToRemember(options);
    const next = { ...remembered, cookiesFrom: chosen.cookiesFrom, fragments: chosen.fragments };
    if (fresh()) {
      if (els.quality.options.length > 1) next.maxHeight = chosen.maxHeight;
      if (!els.subtitlesField.hidden) Object.assign(next, { languages: chosen.languages, embed: els.subtitlesEmbed.checked });
      if (isPlaylist()) next.playlistFolder = chosen.playlistFolder;
    }
    els.download.setAttribute('aria-disabled', 'true');
    try {
      const ok = await onDownload(options);
      if (ok) {
        remembered = next;
        storage.save(remembered);
        close({ focusToggle: false });
      }
      return ok;
    } finally {
      els.download.removeAttribute('aria-disabled');
    }
  }

  // ------------------------------------------------------------ opening and closing

  function isOpen() {
    return !els.panel.hidden;
  }

  /**
   * Opens the panel and looks inside the link. Opened from the page's address (another page
   * may have put the link there), the first look goes without the user's cookies.
   */
  async function open({ fromAddress = false } = {}) {
    els.panel.hidden = false;
    els.toggle.setAttribute('aria-expanded', 'true');
    els.heading.focus();
    if (!browsersAsked) els.fragments.value = remembered.fragments ? String(remembered.fragments) : '';
    await loadBrowsers();
    look(fromAddress ? null : els.cookies.value || null);
  }

  function close({ focusToggle = true } = {}) {
    if (controller) controller.abort();
    controller = null;
    asked += 1;
    lookingAt = null;
    probing(false);
    els.again.hidden = true;
    setStatus('');
    clearFindings();
    els.panel.hidden = true;
    els.toggle.setAttribute('aria-expanded', 'false');
    if (focusToggle && !els.toggle.hidden) els.toggle.focus();
  }

  /** The link field changed: what was found no longer applies. */
  function linkChanged() {
    if (!isOpen() || lookingAt === null || lookingAt === currentUrl()) return;
    lookingAt = null;
    if (controller) controller.abort();
    controller = null;
    asked += 1;
    clearFindings();
    probing(false);
    setStatus('The link changed. Look again to see what it holds.');
  }

  els.toggle.addEventListener('click', () => (isOpen() ? close() : open()));
  // Not a dialog: the link field and the page stay reachable while it is open. Escape closes it
  // and returns to the button that opened it.
  els.panel.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !e.defaultPrevented) {
      e.preventDefault();
      close();
    }
  });
  els.close.addEventListener('click', () => close());
  els.stop.addEventListener('click', stop);
  els.again.addEventListener('click', () => look(els.cookies.value || null));
  els.download.addEventListener('click', () => {
    if (els.download.getAttribute('aria-disabled') !== 'true') download();
  });
  els.entriesAll.addEventListener('click', () => selectAll(true));
  els.entriesNone.addEventListener('click', () => selectAll(false));
  els.entriesApply.addEventListener('click', applyRange);
  els.entriesRange.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      applyRange();
    }
  });
  els.entries.addEventListener('change', (e) => {
    const box = e.target;
    const index = Number(box.value);
    if (box.checked) selected.add(index);
    else selected.delete(index);
    showCount();
  });
  els.subtitleCodes.addEventListener('input', () => showCodesError(''));
  els.subtitleLanguages.addEventListener('change', (e) => {
    if (e.target.checked && chosenLanguages().length > MAX_LANGUAGES) {
      e.target.checked = false;
      announce(`At most ${MAX_LANGUAGES} subtitle languages.`);
    }
  });

  return { open, close, isOpen, linkChanged, download };
}

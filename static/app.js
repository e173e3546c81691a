// Velmar page: the download form, the live task list from /ws and the desktop actions.
import {
  DEFAULT_PRESET,
  clampProgress,
  displayTitle,
  fileName,
  mediaKind,
  parseTable,
  pickDroppedUrl,
  presetDescription,
  presetGroups,
  previewUrl,
  progressPercent,
  progressText,
  reconnectDelay,
  requestErrorMessage,
  restorePreset,
  safeImageUrl,
  sortedTasks,
  statusInfo,
} from './tasks.js';

const PRESET_KEY = 'velmar.preset';
const UNREACHABLE = 'Velmar could not be reached. Is the program still running?';

const $ = (id) => document.getElementById(id);
const els = {
  form: $('download-form'),
  url: $('url'),
  preset: $('preset'),
  presetDescription: $('preset-description'),
  start: $('start'),
  formMessage: $('form-message'),
  openFolder: $('open-folder'),
  connection: $('connection'),
  connectionText: $('connection-text'),
  list: $('tasks'),
  empty: $('empty'),
  count: $('task-count'),
  overlay: $('drop-overlay'),
  toasts: $('toasts'),
};

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// ---------------------------------------------------------------- presets

function storedPreset() {
  try {
    return localStorage.getItem(PRESET_KEY);
  } catch {
    return null; // storage can be disabled; the default is fine then
  }
}

function rememberPreset(name) {
  try {
    localStorage.setItem(PRESET_KEY, name);
  } catch {
    /* not fatal: the choice just isn't remembered */
  }
}

function fillPresets() {
  for (const group of presetGroups()) {
    const optgroup = document.createElement('optgroup');
    optgroup.label = group.label;
    for (const p of group.presets) {
      const option = el('option', '', p.label);
      option.value = p.name;
      option.title = p.description;
      optgroup.append(option);
    }
    els.preset.append(optgroup);
  }
  els.preset.value = restorePreset(storedPreset());
  const describe = () => {
    els.presetDescription.textContent = presetDescription(els.preset.value);
  };
  describe();
  els.preset.addEventListener('change', () => {
    rememberPreset(els.preset.value);
    describe();
  });
}

// ---------------------------------------------------------------- messages

let formMessageTimer = 0;

function showFormMessage(text, kind) {
  clearTimeout(formMessageTimer);
  els.formMessage.textContent = text;
  els.formMessage.dataset.kind = kind;
  els.formMessage.hidden = false;
  els.url.setAttribute('aria-invalid', kind === 'error' ? 'true' : 'false');
  if (kind === 'success') formMessageTimer = setTimeout(hideFormMessage, 5000);
}

function hideFormMessage() {
  clearTimeout(formMessageTimer);
  els.formMessage.hidden = true;
  els.formMessage.textContent = '';
  els.url.removeAttribute('aria-invalid');
}

function toast(text, kind = 'info') {
  const item = el('div', `toast toast-${kind}`);
  if (kind === 'error') item.setAttribute('role', 'alert');
  const msg = el('span', 'toast-text', text);
  const close = el('button', 'toast-close', '×');
  close.type = 'button';
  close.setAttribute('aria-label', 'Dismiss message');
  const remove = () => item.remove();
  close.addEventListener('click', remove);
  item.append(msg, close);
  els.toasts.append(item);
  while (els.toasts.children.length > 3) els.toasts.firstElementChild.remove();
  setTimeout(remove, kind === 'error' ? 9000 : 4000);
}

// ---------------------------------------------------------------- requests

async function post(path, body) {
  const init = { method: 'POST' };
  if (body !== undefined) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(body);
  }
  const res = await fetch(path, init);
  const text = res.ok ? '' : await res.text().catch(() => '');
  return { ok: res.ok, status: res.status, text };
}

let starting = false;

async function startDownload(rawUrl) {
  const url = String(rawUrl || '').trim();
  if (!url) {
    showFormMessage('Paste a video or playlist link first.', 'error');
    els.url.focus();
    return;
  }
  if (starting) return; // a double Enter should not start the same download twice
  starting = true;
  els.form.setAttribute('aria-busy', 'true');
  els.start.classList.add('is-busy');
  const preset = els.preset.value || DEFAULT_PRESET;
  rememberPreset(preset);
  try {
    const res = await post('/download', { video_url: url, preset });
    if (res.ok) {
      // Only clear what was sent: the user may already be typing the next link.
      if (els.url.value.trim() === url) els.url.value = '';
      showFormMessage(`Download started: ${url}`, 'success');
    } else {
      showFormMessage(requestErrorMessage('Starting the download', res.status, res.text), 'error');
    }
  } catch {
    showFormMessage(UNREACHABLE, 'error');
  } finally {
    starting = false;
    els.form.removeAttribute('aria-busy');
    els.start.classList.remove('is-busy');
  }
}

async function openFolder() {
  try {
    const res = await post('/open-dir');
    if (res.ok) toast('Opening the download folder…');
    else toast(requestErrorMessage('Opening the folder', res.status, res.text), 'error');
  } catch {
    toast(UNREACHABLE, 'error');
  }
}

async function openInLosslessCut(resultPath) {
  try {
    const res = await post('/lossless-cut', { file: resultPath });
    if (res.ok) toast(`Opening “${fileName(resultPath)}” in LosslessCut…`);
    else if (res.status === 500 && !res.text) toast('LosslessCut could not be started. Is it installed?', 'error');
    else toast(requestErrorMessage('Opening in LosslessCut', res.status, res.text), 'error');
  } catch {
    toast(UNREACHABLE, 'error');
  }
}

// ---------------------------------------------------------------- task cards

const SVG_NS = 'http://www.w3.org/2000/svg';

function placeholderIcon() {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  svg.classList.add('thumb-icon');
  const path = document.createElementNS(SVG_NS, 'path');
  path.setAttribute('d', 'M4 6.5A1.5 1.5 0 0 1 5.5 5h13A1.5 1.5 0 0 1 20 6.5v11a1.5 1.5 0 0 1-1.5 1.5h-13A1.5 1.5 0 0 1 4 17.5zM10 9.5v5l4.5-2.5z');
  svg.append(path);
  return svg;
}

/**
 * One card per task. Cards live across table updates and only touch what changed,
 * because a table arrives on every progress line and a playing <video> must survive it.
 */
class TaskCard {
  constructor(id) {
    this.id = id;
    this.task = null;
    this.mediaPath = null;

    this.root = el('li', 'task');
    this.root.dataset.id = id;

    this.thumb = el('div', 'task-thumb');
    this.thumb.append(placeholderIcon());
    this.img = null;

    const main = el('div', 'task-main');
    const head = el('div', 'task-head');
    this.title = el('h3', 'task-title');
    this.badge = el('span', 'badge');
    head.append(this.title, this.badge);
    this.url = el('p', 'task-url');
    this.url.hidden = true;

    this.progress = el('div', 'task-progress');
    this.bar = el('div', 'bar');
    this.bar.setAttribute('role', 'progressbar');
    this.bar.setAttribute('aria-valuemin', '0');
    this.bar.setAttribute('aria-valuemax', '100');
    this.fill = el('div', 'bar-fill');
    this.bar.append(this.fill);
    this.pct = el('span', 'pct');
    this.progress.append(this.bar, this.pct);

    this.note = el('p', 'task-note');
    main.append(head, this.url, this.progress, this.note);

    this.result = el('div', 'task-result');
    this.media = el('div', 'task-media');
    const actions = el('div', 'task-actions');
    this.file = el('span', 'file-name');
    this.cut = el('button', 'button button-secondary button-small cut', 'Open in LosslessCut');
    this.cut.type = 'button';
    this.cut.addEventListener('click', () => {
      if (this.task && this.task.resultPath) openInLosslessCut(this.task.resultPath);
    });
    actions.append(this.file, this.cut);
    this.result.append(this.media, actions);

    this.root.append(this.thumb, main, this.result);
  }

  update(task) {
    const prev = this.task || {};
    this.task = task;
    const title = displayTitle(task);

    if (title !== this.title.textContent) {
      this.title.textContent = title;
      this.title.title = title;
      this.cut.setAttribute('aria-label', `Open in LosslessCut: ${title}`);
    }
    // The URL line is only worth showing once a real title took its place.
    const urlLine = title !== task.videoUrl ? task.videoUrl : '';
    if (urlLine !== this.url.textContent) {
      this.url.textContent = urlLine;
      this.url.title = urlLine;
      this.url.hidden = !urlLine;
    }
    if (task.thumbnail !== prev.thumbnail) this.setThumbnail(safeImageUrl(task.thumbnail));

    if (task.status !== prev.status) {
      const info = statusInfo(task.status);
      this.root.dataset.status = task.status;
      this.badge.className = `badge badge-${info.tone}`;
      this.badge.textContent = info.label;
    }

    this.updateProgress(task);
    this.updateResult(task, title);
  }

  setThumbnail(url) {
    if (!url) {
      if (this.img) this.img.hidden = true;
      this.thumb.classList.remove('has-image');
      return;
    }
    if (!this.img) {
      this.img = el('img', 'thumb-img');
      this.img.alt = '';
      this.img.decoding = 'async';
      this.img.referrerPolicy = 'no-referrer';
      this.img.addEventListener('load', () => this.thumb.classList.add('has-image'));
      this.img.addEventListener('error', () => {
        this.img.hidden = true;
        this.thumb.classList.remove('has-image');
      });
      this.thumb.append(this.img);
    }
    this.img.hidden = false;
    this.img.src = url;
  }

  updateProgress(task) {
    const downloading = task.status === 'DOWNLOADING';
    const busy = downloading || task.status === 'POST_PROCESSING';
    this.progress.hidden = !busy;
    if (!busy) return;
    const pct = downloading ? progressPercent(task.progress) : null;
    if (pct === null) {
      this.bar.classList.add('indeterminate');
      this.bar.removeAttribute('aria-valuenow');
      this.fill.style.width = '';
      const text = downloading ? 'Downloading…' : 'Processing…';
      this.bar.setAttribute('aria-valuetext', text);
      this.pct.textContent = downloading ? '' : text;
    } else {
      this.bar.classList.remove('indeterminate');
      this.bar.setAttribute('aria-valuenow', String(pct));
      this.bar.setAttribute('aria-valuetext', progressText(task.progress));
      this.fill.style.width = `${clampProgress(task.progress) * 100}%`;
      this.pct.textContent = progressText(task.progress);
    }
    this.bar.setAttribute('aria-label', `Progress of ${displayTitle(task)}`);
  }

  updateResult(task, title) {
    const path = task.status === 'COMPLETE' && task.resultPath ? task.resultPath : null;
    let note = '';
    if (task.status === 'FAILED') note = 'The download failed.';
    else if (task.status === 'COMPLETE' && !path) note = 'Finished. The file is in the download folder.';
    if (note !== this.note.textContent) this.note.textContent = note;
    this.note.hidden = !note;

    this.result.hidden = !path;
    if (path === this.mediaPath) return; // keep the player (and its playback) as it is
    this.mediaPath = path;
    this.media.replaceChildren();
    this.root.classList.toggle('has-video', Boolean(path) && mediaKind(path) === 'video');
    if (!path) return;
    this.media.append(buildPreview(path, title, safeImageUrl(task.thumbnail)));
    this.file.textContent = fileName(path);
    this.file.title = path;
  }
}

function buildPreview(path, title, poster) {
  const src = previewUrl(path);
  const kind = mediaKind(path);
  if (kind === 'video' || kind === 'audio') {
    const player = document.createElement(kind);
    player.className = `preview preview-${kind}`;
    player.controls = true;
    player.preload = 'metadata';
    if (kind === 'video' && poster) player.poster = poster;
    player.setAttribute('aria-label', `Play ${title}`);
    player.setAttribute('src', src);
    player.addEventListener('error', () => {
      if (player.nextElementSibling) return;
      player.after(el('p', 'preview-error', 'This file cannot be played here. Open the folder or use LosslessCut.'));
    });
    return player;
  }
  if (kind === 'image') {
    const img = el('img', 'preview preview-image');
    img.alt = title;
    img.loading = 'lazy';
    img.setAttribute('src', src);
    return img;
  }
  const link = el('a', 'preview preview-link', `Save ${fileName(path)}`);
  link.setAttribute('href', src);
  link.download = fileName(path); // keeps the window on this page instead of navigating to the file
  return link;
}

const cards = new Map();

function render(tasks) {
  const ordered = sortedTasks(tasks);
  const live = new Set(ordered.map(([id]) => id));

  for (const [id, card] of cards) {
    if (!live.has(id)) {
      card.root.remove();
      cards.delete(id);
    }
  }

  let ref = els.list.firstElementChild;
  let active = 0;
  for (const [id, task] of ordered) {
    let card = cards.get(id);
    if (!card) {
      card = new TaskCard(id);
      cards.set(id, card);
    }
    card.update(task);
    if (task.status !== 'COMPLETE' && task.status !== 'FAILED') active += 1;
    // Move a node only when it is out of place, so players never leave the document.
    if (card.root !== ref) els.list.insertBefore(card.root, ref);
    else ref = ref.nextElementSibling;
  }

  const total = ordered.length;
  els.empty.hidden = total > 0;
  els.list.hidden = total === 0;
  els.count.textContent = total ? `${total} ${total === 1 ? 'item' : 'items'}${active ? ` · ${active} active` : ''}` : '';
}

// ---------------------------------------------------------------- live connection

let socket = null;
let attempt = 0;
let retryTimer = 0;
let everConnected = false;

function setConnection(state) {
  els.connection.dataset.state = state;
  const text = { connecting: 'Connecting…', connected: 'Connected', reconnecting: 'Reconnecting…' }[state];
  els.connectionText.textContent = text;
  els.connection.title =
    state === 'reconnecting' ? 'Lost the connection to Velmar; trying again. The list may be out of date.' : '';
  document.body.classList.toggle('is-offline', state !== 'connected');
}

function wsUrl() {
  return `${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/ws`;
}

function connect() {
  clearTimeout(retryTimer);
  retryTimer = 0;
  setConnection(everConnected || attempt > 0 ? 'reconnecting' : 'connecting');
  let sock;
  try {
    sock = new WebSocket(wsUrl());
  } catch {
    scheduleReconnect();
    return;
  }
  socket = sock;
  sock.addEventListener('open', () => {
    if (socket !== sock) return;
    attempt = 0;
    everConnected = true;
    setConnection('connected');
  });
  sock.addEventListener('message', (event) => {
    if (socket !== sock || typeof event.data !== 'string') return;
    const tasks = parseTable(event.data);
    if (tasks) render(tasks);
  });
  sock.addEventListener('close', () => {
    if (socket !== sock) return;
    socket = null;
    scheduleReconnect();
  });
}

function scheduleReconnect() {
  setConnection('reconnecting');
  const delay = reconnectDelay(attempt);
  attempt += 1;
  retryTimer = setTimeout(connect, delay);
}

// Waiting out a long back-off is pointless once the machine is back online or the window is looked at again.
function reconnectSoon() {
  if (retryTimer) connect();
}

// ---------------------------------------------------------------- drag and drop, paste

let dragDepth = 0;

function carriesText(dt) {
  const types = Array.from((dt && dt.types) || []);
  return types.includes('text/uri-list') || types.includes('text/plain');
}

function showOverlay(show) {
  els.overlay.hidden = !show;
}

function wireDragAndDrop() {
  // Every drop is handled here: otherwise the window would navigate to a dropped link or file.
  document.addEventListener('dragenter', (e) => {
    e.preventDefault();
    dragDepth += 1;
    if (carriesText(e.dataTransfer)) showOverlay(true);
  });
  document.addEventListener('dragover', (e) => {
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = carriesText(e.dataTransfer) ? 'copy' : 'none';
  });
  document.addEventListener('dragleave', () => {
    dragDepth = Math.max(0, dragDepth - 1);
    if (dragDepth === 0) showOverlay(false);
  });
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    dragDepth = 0;
    showOverlay(false);
    const dt = e.dataTransfer;
    if (!dt) return;
    const url = pickDroppedUrl({ uriList: dt.getData('text/uri-list'), text: dt.getData('text/plain') });
    if (!url) {
      showFormMessage('Drop a link to a video or playlist (files cannot be downloaded).', 'error');
      return;
    }
    els.url.value = url;
    startDownload(url);
  });
}

function isEditable(target) {
  return target instanceof HTMLElement && (target.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName));
}

// Pasting while nothing is focused fills the link field, so Ctrl+V then Enter is enough.
function wireGlobalPaste() {
  document.addEventListener('paste', (e) => {
    if (isEditable(e.target)) return;
    const text = pickDroppedUrl({ text: e.clipboardData ? e.clipboardData.getData('text/plain') : '' });
    if (!text) return;
    e.preventDefault();
    els.url.value = text;
    els.url.focus();
  });
}

// ---------------------------------------------------------------- start

function init() {
  fillPresets();
  render({});
  els.form.addEventListener('submit', (e) => {
    e.preventDefault();
    startDownload(els.url.value);
  });
  els.url.addEventListener('input', () => {
    if (els.formMessage.dataset.kind === 'error') hideFormMessage();
  });
  els.openFolder.addEventListener('click', openFolder);
  wireDragAndDrop();
  wireGlobalPaste();
  window.addEventListener('online', reconnectSoon);
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden) reconnectSoon();
  });
  connect();
  els.url.focus();
}

init();

// Velmar page: the download form, the live task list from /ws and the desktop actions.
// The list, the cards, the table feed and the requests live in shared modules that the browser
// extension uses too; this file is the page's own glue.
import { DEFAULT_PRESET, fillPresetSelect, presetDescription, presetLabel } from './presets.js';
import { fileName, taskCountText } from './task_format.js';
import { createTaskList } from './task_list.js';
import { connectLiveTable, tableSocketUrl } from './live_table.js';
import { pickDroppedUrl } from './link_input.js';
import * as api from './server_api.js';
import { createSubmissions } from './submissions.js';
import { createFinishedFilter, finishedAnnouncement, newlyFinished } from './finished_tasks.js';

const PRESET_KEY = 'velmar.preset';
// The page is served by the program itself, so requests go to the page's own origin.
const ORIGIN = '';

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
  tasksHeading: $('tasks-heading'),
  empty: $('empty'),
  emptyTitle: document.querySelector('#empty .empty-title'),
  emptyText: document.querySelector('#empty .empty-text'),
  count: $('task-count'),
  clearFinished: $('clear-finished'),
  overlay: $('drop-overlay'),
  toasts: $('toasts'),
  toastAlerts: $('toast-alerts'),
  announcer: $('announcer'),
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
  fillPresetSelect(els.preset, storedPreset());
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

// Errors go to the alert region, everything else to the polite one; neither sits inside the other.
function toast(text, kind = 'info') {
  const item = el('div', `toast toast-${kind}`);
  const msg = el('span', 'toast-text', text);
  const close = el('button', 'toast-close', '×');
  close.type = 'button';
  close.setAttribute('aria-label', 'Dismiss message');
  const remove = () => item.remove();
  close.addEventListener('click', remove);
  item.append(msg, close);
  (kind === 'error' ? els.toastAlerts : els.toasts).append(item);
  const shown = [...document.querySelectorAll('.toast')];
  for (const old of shown.slice(0, Math.max(0, shown.length - 3))) old.remove();
  setTimeout(remove, kind === 'error' ? 9000 : 4000);
}

// ---------------------------------------------------------------- requests

const sending = createSubmissions();

function showSending() {
  const busy = sending.size > 0;
  if (busy) els.form.setAttribute('aria-busy', 'true');
  else els.form.removeAttribute('aria-busy');
  els.start.classList.toggle('is-busy', busy);
}

async function startDownload(rawUrl) {
  const url = String(rawUrl || '').trim();
  if (!url) {
    showFormMessage('Paste a video or playlist link first.', 'error');
    els.url.focus();
    return;
  }
  const preset = els.preset.value || DEFAULT_PRESET;
  // Another link, or the same one in another format, goes out at once; the very same request
  // twice is a double press, and the user is told so instead of getting two copies.
  if (!sending.begin(url, preset)) {
    showFormMessage(`Already sending this link as “${presetLabel(preset)}”. It will show below in a moment.`, 'info');
    return;
  }
  showSending();
  rememberPreset(preset);
  try {
    const res = await api.startDownload(ORIGIN, url, preset);
    if (res.ok) {
      // Only clear what was sent: the user may already be typing the next link.
      if (els.url.value.trim() === url) els.url.value = '';
      showFormMessage(`Download started: ${url}`, 'success');
    } else {
      showFormMessage(api.requestErrorMessage('Starting the download', res.status, res.text), 'error');
    }
  } catch {
    showFormMessage(api.UNREACHABLE, 'error');
  } finally {
    sending.end(url, preset);
    showSending();
  }
}

async function openFolder() {
  try {
    const res = await api.openFolder(ORIGIN);
    if (res.ok) toast('Opening the download folder…');
    else toast(api.requestErrorMessage('Opening the folder', res.status, res.text), 'error');
  } catch {
    toast(api.UNREACHABLE, 'error');
  }
}

async function openInLosslessCut(resultPath) {
  try {
    const res = await api.openInLosslessCut(ORIGIN, resultPath);
    if (res.ok) toast(`Opening “${fileName(resultPath)}” in LosslessCut…`);
    else if (res.status === 500 && !res.text) toast('LosslessCut could not be started. Is it installed?', 'error');
    else toast(api.requestErrorMessage('Opening in LosslessCut', res.status, res.text), 'error');
  } catch {
    toast(api.UNREACHABLE, 'error');
  }
}

// ---------------------------------------------------------------- task list

const taskList = createTaskList(els.list, { origin: ORIGIN, onOpenInCutter: openInLosslessCut });
const cleared = createFinishedFilter();
let lastTable = new Map();
let shownTotal = -1;
let shownCount = null;
let shownClearable = -1;
let shownCleared = null;

function render(tasks) {
  const news = finishedAnnouncement(newlyFinished(lastTable, tasks));
  if (news) announce(news);
  lastTable = tasks;
  const { total, active } = taskList.render(cleared.visible(tasks));
  if (total !== shownTotal) {
    shownTotal = total;
    els.empty.hidden = total > 0;
    els.list.hidden = total === 0;
  }
  const count = taskCountText(total, active);
  if (count !== shownCount) {
    shownCount = count;
    els.count.textContent = count;
  }
  const clearable = cleared.clearable(tasks);
  if (clearable !== shownClearable) {
    shownClearable = clearable;
    els.clearFinished.hidden = clearable === 0;
  }
  const anyCleared = cleared.size > 0;
  if (anyCleared !== shownCleared) {
    shownCleared = anyCleared;
    els.emptyTitle.textContent = anyCleared ? 'All clear' : 'No downloads yet';
    els.emptyText.textContent = anyCleared
      ? 'Cleared downloads are still in the download folder. New ones show up here.'
      : 'Paste a video or playlist link above to start one. Finished files can be played right here.';
  }
}

// The text is replaced, not appended: a polite region reads the newest news once.
function announce(text) {
  els.announcer.textContent = text;
}

// Hides finished cards from this page only; the program keeps its table.
function clearFinished() {
  const n = cleared.clear(lastTable);
  render(lastTable);
  announce(n === 1 ? 'Cleared 1 finished download.' : `Cleared ${n} finished downloads.`);
  els.tasksHeading.focus(); // the button just disappeared; keep the keyboard user in the list
}

// ---------------------------------------------------------------- live connection

const CONNECTION_TEXT = { connecting: 'Connecting…', connected: 'Connected', reconnecting: 'Reconnecting…' };

function setConnection(state) {
  els.connection.dataset.state = state;
  // A status region is read out whenever its text is written, even with the
  // same words: every reconnect attempt must not repeat it.
  if (els.connectionText.textContent !== CONNECTION_TEXT[state]) els.connectionText.textContent = CONNECTION_TEXT[state];
  els.connection.title =
    state === 'reconnecting' ? 'Lost the connection to Velmar; trying again. The list may be out of date.' : '';
  document.body.classList.toggle('is-offline', state !== 'connected');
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
  render(new Map());
  els.form.addEventListener('submit', (e) => {
    e.preventDefault();
    startDownload(els.url.value);
  });
  els.url.addEventListener('input', () => {
    if (els.formMessage.dataset.kind === 'error') hideFormMessage();
  });
  els.openFolder.addEventListener('click', openFolder);
  els.clearFinished.addEventListener('click', clearFinished);
  wireDragAndDrop();
  wireGlobalPaste();
  const live = connectLiveTable({ url: tableSocketUrl(location.origin), paced: true, onTable: render, onState: setConnection });
  // Waiting out a long back-off is pointless once the machine is back online or the window is looked at again.
  window.addEventListener('online', live.reconnectSoon);
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden) live.reconnectSoon();
  });
  els.url.focus();
}

init();

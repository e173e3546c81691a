// The toolbar popup: send the current tab (or any link) to Velmar with a preset, and watch
// Velmar's downloads live. The form, list, cards and live table are the page's own modules.
import { DEFAULT_PRESET, fillPresetSelect, presetDescription, presetLabel } from './shared/presets.js';
import { taskCountText } from './shared/task_format.js';
import { createTaskList } from './shared/task_list.js';
import { connectLiveTable, tableSocketUrl } from './shared/live_table.js';
import { openFolder } from './shared/server_api.js';
import { createSubmissions } from './shared/submissions.js';
import { createFinishedFilter, finishedAnnouncement, newlyFinished } from './shared/finished_tasks.js';
import { NOT_RUNNING, VELMAR_ORIGIN, isWebAddress, sendToVelmar } from './velmar_client.js';
import { loadPreset, savePreset } from './preset_choice.js';

const $ = (id) => document.getElementById(id);
const els = {
  form: $('download-form'),
  url: $('url'),
  preset: $('preset'),
  presetDescription: $('preset-description'),
  start: $('start'),
  formMessage: $('form-message'),
  notice: $('notice'),
  noticeText: $('notice-text'),
  retry: $('retry'),
  connection: $('connection'),
  connectionText: $('connection-text'),
  list: $('tasks'),
  tasksHeading: $('tasks-heading'),
  empty: $('empty'),
  emptyTitle: document.querySelector('#empty .empty-title'),
  count: $('task-count'),
  clearFinished: $('clear-finished'),
  openFolder: $('open-folder'),
  announcer: $('announcer'),
};

// ---------------------------------------------------------------- "not running" notice

let connected = false;
let everConnected = false;
/** The download that could not be sent because Velmar was not running; "Try again" sends it. */
let unsent = null;

function showNotice() {
  const show = !connected || unsent !== null;
  const text = connected ? 'Velmar is running again. Press “Try again” to send the link.' : NOT_RUNNING;
  if (show && els.noticeText.textContent !== text) els.noticeText.textContent = text;
  els.notice.hidden = !show;
}

// ---------------------------------------------------------------- sending

const sending = createSubmissions();

function showFormMessage(text, kind) {
  els.formMessage.textContent = text;
  els.formMessage.dataset.kind = kind;
  els.formMessage.hidden = false;
  els.url.setAttribute('aria-invalid', kind === 'error' ? 'true' : 'false');
}

function hideFormMessage() {
  els.formMessage.hidden = true;
  els.formMessage.textContent = '';
  els.url.removeAttribute('aria-invalid');
}

async function send(url, preset) {
  if (!sending.begin(url, preset)) {
    showFormMessage(`Already sending this link as “${presetLabel(preset)}”.`, 'info');
    return;
  }
  els.form.setAttribute('aria-busy', 'true');
  els.start.classList.add('is-busy');
  try {
    const result = await sendToVelmar(url, preset);
    if (result.ok) {
      unsent = null;
      showFormMessage(`Sent to Velmar as “${presetLabel(preset)}”.`, 'success');
    } else if (!result.running) {
      unsent = { url, preset };
      hideFormMessage();
      // Said again even when the notice is already up, so a screen reader hears that it failed.
      els.noticeText.textContent = '';
    } else {
      unsent = null;
      showFormMessage(result.message, 'error');
    }
  } finally {
    sending.end(url, preset);
    if (!sending.size) {
      els.form.removeAttribute('aria-busy');
      els.start.classList.remove('is-busy');
    }
    showNotice();
  }
}

function submit() {
  const url = els.url.value.trim();
  if (!url) {
    showFormMessage('Type or paste a video or playlist link first.', 'error');
    els.url.focus();
    return;
  }
  const preset = els.preset.value || DEFAULT_PRESET;
  savePreset(preset);
  send(url, preset);
}

async function openDownloadFolder() {
  try {
    const res = await openFolder(VELMAR_ORIGIN);
    showFormMessage(res.ok ? 'Opening the download folder…' : `Opening the folder failed (HTTP ${res.status}).`, res.ok ? 'success' : 'error');
  } catch {
    connected = false;
    showNotice();
  }
}

// ---------------------------------------------------------------- live list

const taskList = createTaskList(els.list, { origin: VELMAR_ORIGIN, resultLinks: true });
let cleared = createFinishedFilter();
let lastTable = new Map();

function render(tasks) {
  const news = finishedAnnouncement(newlyFinished(lastTable, tasks));
  if (news) els.announcer.textContent = news;
  lastTable = tasks;
  const { total, active } = taskList.render(cleared.visible(tasks));
  els.empty.hidden = total > 0;
  els.list.hidden = total === 0;
  els.count.textContent = taskCountText(total, active);
  els.clearFinished.hidden = cleared.clearable(tasks) === 0;
  els.emptyTitle.textContent = cleared.size ? 'All clear' : 'No downloads yet';
}

// The popup closes and opens again all the time; what was cleared stays cleared for the session.
const sessionStore = browser.storage.session;

async function restoreCleared() {
  try {
    cleared = createFinishedFilter((await sessionStore.get('cleared')).cleared);
  } catch {
    /* a fresh view is fine */
  }
}

function clearFinished() {
  const n = cleared.clear(lastTable);
  render(lastTable);
  if (sessionStore) sessionStore.set({ cleared: cleared.keys() }).catch(() => {});
  els.announcer.textContent = n === 1 ? 'Cleared 1 finished download.' : `Cleared ${n} finished downloads.`;
  els.tasksHeading.focus();
}

function setConnection(state) {
  connected = state === 'connected';
  if (connected) everConnected = true;
  els.connection.dataset.state = state;
  const text =
    state === 'connected' ? 'Connected' : state === 'connecting' ? 'Connecting…' : everConnected ? 'Reconnecting…' : 'Not running';
  // Written only when it changes, so each retry is not read out again.
  if (els.connectionText.textContent !== text) els.connectionText.textContent = text;
  document.body.classList.toggle('is-offline', !connected);
  if (state !== 'connecting') showNotice();
}

// ---------------------------------------------------------------- start

async function currentTabUrl() {
  try {
    const [tab] = await browser.tabs.query({ active: true, currentWindow: true });
    return tab && isWebAddress(tab.url) ? tab.url : '';
  } catch {
    return '';
  }
}

async function init() {
  const [url, preset] = await Promise.all([currentTabUrl(), loadPreset(), restoreCleared()]);
  fillPresetSelect(els.preset, preset);
  const describe = () => {
    els.presetDescription.textContent = presetDescription(els.preset.value);
  };
  describe();
  els.preset.addEventListener('change', () => {
    savePreset(els.preset.value);
    describe();
  });
  els.url.value = url;
  els.url.focus();
  els.url.select(); // typing replaces the offered address; Enter sends it
  els.url.addEventListener('input', () => {
    if (els.formMessage.dataset.kind === 'error') hideFormMessage();
  });
  els.form.addEventListener('submit', (e) => {
    e.preventDefault();
    submit();
  });
  els.clearFinished.addEventListener('click', clearFinished);
  // A finished file opens in a tab of its own; a popup is no place to play it. tabs.create works
  // wherever the popup runs, where a target=_blank link may not.
  els.list.addEventListener('click', (e) => {
    const link = e.target.closest('a.preview-open');
    if (!link || e.button !== 0 || e.ctrlKey || e.shiftKey || e.metaKey || e.altKey) return;
    e.preventDefault();
    browser.tabs.create({ url: link.href }).catch(() => window.open(link.href, '_blank', 'noopener'));
  });
  els.openFolder.addEventListener('click', openDownloadFolder);
  // No render of an empty table here: it would make the restored "cleared" marks look stale and
  // drop them before Velmar's first table arrives. The document starts out as the empty view.

  const live = connectLiveTable({ url: tableSocketUrl(VELMAR_ORIGIN), onTable: render, onState: setConnection });
  els.retry.addEventListener('click', () => {
    live.reconnectSoon();
    if (unsent) send(unsent.url, unsent.preset);
  });
  window.addEventListener('pagehide', () => {
    live.close();
    taskList.destroy();
  });
}

init();

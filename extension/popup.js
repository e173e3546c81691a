// The toolbar popup: send the current tab (or any link) to Velmar with a preset (and, if chosen,
// a quality cap and a browser's cookies), and watch Velmar's downloads live: running jobs can be
// paused or cancelled, paused and failed ones resumed or started over. The form, lists, cards and
// live feeds are the page's own modules.
import { DEFAULT_PRESET, fillPresetSelect, presetDescription, presetLabel } from './shared/presets.js';
import { taskCountText } from './shared/task_format.js';
import { createTaskList } from './shared/task_list.js';
import { connectJobFeed, connectLiveTable, tableSocketUrl } from './shared/live_table.js';
import * as api from './shared/server_api.js';
import { createSubmissions } from './shared/submissions.js';
import { UNDO_MS, createFinishedFilter, createUndoQueue, finishedAnnouncement, newlyFinished } from './shared/finished_tasks.js';
import {
  arrangeJobs,
  isJobEnded,
  jobTitle,
  jobsSocketUrl,
  newlyStopped,
  retriedIds,
  stoppedAnnouncement,
} from './shared/jobs.js';
import { createJobList } from './shared/job_list.js';
import { guardRepeatClicks } from './shared/click_guard.js';
import { HEIGHTS, browserName, buildOptions, knownBrowsers, optionsPageUrl } from './shared/download_options.js';
import { NOT_RUNNING, VELMAR_ORIGIN, isWebAddress, sendToVelmar } from './velmar_client.js';
import { loadChoices, loadPreset, saveChoices, savePreset } from './preset_choice.js';

const $ = (id) => document.getElementById(id);
const els = {
  form: $('download-form'),
  url: $('url'),
  preset: $('preset'),
  presetDescription: $('preset-description'),
  quality: $('quality'),
  cookies: $('cookies-from'),
  moreOptions: $('more-options'),
  start: $('start'),
  formMessage: $('form-message'),
  notice: $('notice'),
  noticeText: $('notice-text'),
  retry: $('retry'),
  connection: $('connection'),
  connectionText: $('connection-text'),
  list: $('tasks'),
  jobs: $('jobs'),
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

/** "Sent to Velmar as “Audio, MP3”, up to 720p, with cookies from Firefox." */
function sentMessage(preset, options) {
  let text = `Sent to Velmar as “${presetLabel(preset)}”`;
  if (options.maxHeight) text += `, up to ${options.maxHeight}p`;
  if (options.cookiesFrom) text += `, with cookies from ${browserName(options.cookiesFrom)}`;
  return `${text}.`;
}

async function send(url, preset, options = {}) {
  const what = `${preset} ${JSON.stringify(options)}`;
  if (!sending.begin(url, what)) {
    showFormMessage(`Already sending this link as “${presetLabel(preset)}”.`, 'info');
    return;
  }
  els.form.setAttribute('aria-busy', 'true');
  els.start.classList.add('is-busy');
  try {
    const result = await sendToVelmar(url, preset, undefined, options);
    if (result.ok) {
      unsent = null;
      showFormMessage(sentMessage(preset, options), 'success');
    } else if (!result.running) {
      unsent = { url, preset, options };
      hideFormMessage();
      // Said again even when the notice is already up, so a screen reader hears that it failed.
      els.noticeText.textContent = '';
    } else {
      unsent = null;
      showFormMessage(result.message, 'error');
    }
  } finally {
    sending.end(url, what);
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
  send(url, preset, chosenOptions());
}

// ---------------------------------------------------------------- quality and cookies

function chosenOptions() {
  return buildOptions({ maxHeight: els.quality.value ? Number(els.quality.value) : null, cookiesFrom: els.cookies.value || null });
}

function option(value, text) {
  const o = document.createElement('option');
  o.value = value;
  o.textContent = text;
  return o;
}

function fillQuality(maxHeight) {
  els.quality.replaceChildren(option('', 'Best'), ...HEIGHTS.map((h) => option(String(h), `Up to ${h}p`)));
  els.quality.value = maxHeight ? String(maxHeight) : '';
}

let remembered = { maxHeight: null, cookiesFrom: null };
let browsersKnown = false;

/** The browsers whose cookies Velmar can read on this computer; asked once Velmar answers. */
async function fillBrowsers() {
  if (browsersKnown) return;
  let browsers = [];
  try {
    const answer = await api.cookieBrowsers(VELMAR_ORIGIN);
    if (!answer.ok || !answer.data) return;
    browsers = knownBrowsers(answer.data.browsers);
    browsersKnown = true;
  } catch {
    return;
  }
  const keep = els.cookies.value || remembered.cookiesFrom || '';
  els.cookies.replaceChildren(option('', browsers.length ? "Don't use cookies" : 'No browsers found'), ...browsers.map((b) => option(b, browserName(b))));
  els.cookies.disabled = browsers.length === 0;
  els.cookies.value = browsers.includes(keep) ? keep : '';
}

function rememberChoices() {
  const options = chosenOptions();
  remembered = { maxHeight: options.maxHeight ?? null, cookiesFrom: options.cookiesFrom ?? (browsersKnown ? null : remembered.cookiesFrom) };
  saveChoices(remembered);
}

/** The page's options panel, for the link in the field, in a tab of its own. */
async function moreOptions() {
  const url = els.url.value.trim();
  if (!url) {
    showFormMessage('Type or paste a video or playlist link first.', 'error');
    els.url.focus();
    return;
  }
  const address = optionsPageUrl(VELMAR_ORIGIN, url);
  try {
    await browser.tabs.create({ url: address });
  } catch {
    window.open(address, '_blank', 'noopener');
  }
}

async function openDownloadFolder() {
  try {
    const res = await api.openFolder(VELMAR_ORIGIN);
    showFormMessage(res.ok ? 'Opening the download folder…' : `Opening the folder failed (HTTP ${res.status}).`, res.ok ? 'success' : 'error');
  } catch {
    connected = false;
    showNotice();
  }
}

/** The job and task whose finished file is `resultPath`, newest first; null if none is listed. */
function ownerOf(resultPath) {
  for (const job of lastJobs || []) {
    const task = (job.tasks || []).find((t) => t.resultPath === resultPath);
    if (task) return { job, task };
  }
  return null;
}

// Velmar opens the file with the desktop's player, or the file manager with it selected.
async function fileRequest(action, call, owner) {
  try {
    const answer = await call(VELMAR_ORIGIN, owner.job.id, owner.task.id);
    if (!answer.ok) showFormMessage(api.failureMessage(action, answer), 'error');
  } catch {
    connected = false;
    showNotice();
  }
}

async function playFile(resultPath) {
  const owner = ownerOf(resultPath);
  if (owner) await fileRequest('Playing the file', api.playFile, owner);
  else showFormMessage("Velmar can't tell which download this file belongs to. Use Show in folder to open it.", 'error');
}

// Without a job to name the file by, the folder.
async function showInFolder(resultPath) {
  const owner = ownerOf(resultPath);
  if (owner) await fileRequest('Showing the file', api.showFile, owner);
  else await openDownloadFolder();
}

// ---------------------------------------------------------------- live list

const cardOptions = { origin: VELMAR_ORIGIN, resultLinks: true, onPlay: playFile, onShowInFolder: showInFolder };
const taskList = createTaskList(els.list, cardOptions);
const jobList = createJobList(els.jobs, { ...cardOptions, on: { pause: pauseJob, resume: resumeJob, cancel: cancelJob, retry: retryJob, remove: removeJob } });
let cleared = createFinishedFilter();
let clearedJobs = new Set();
let lastTable = new Map();
let lastJobs = null;
let jobsKnown = false;
let entries = [];

let tableKnown = false;
let freeShown = new Map();

function onTable(tasks) {
  const news = finishedAnnouncement(newlyFinished(lastTable, tasks));
  if (news) els.announcer.textContent = news;
  lastTable = tasks;
  tableKnown = true;
  render();
}

const titleOf = (job) => {
  const entry = entries.find((e) => e.job.id === job.id);
  return jobTitle(job, entry ? entry.tasks : null);
};

function onJobs(jobs) {
  const news = stoppedAnnouncement(newlyStopped(lastJobs, jobs), titleOf);
  lastJobs = jobs;
  jobsKnown = true;
  render();
  if (news) els.announcer.textContent = news;
}

function render() {
  // Nothing is drawn before Velmar's first table: an empty one would make the restored "cleared"
  // marks look stale and drop them. Nor before the job feed answers (briefly, at start), so
  // tasks do not show outside the groups they are about to join.
  if (!jobsKnown || !tableKnown) return;
  const retried = retriedIds(lastJobs);
  // Of earlier runs, only what still asks for something: paused jobs and failures not yet retried.
  const asks = (j) => j.state === 'paused' || ((j.state === 'failed' || j.state === 'interrupted') && !retried.has(j.id));
  const jobs = lastJobs && lastJobs.filter((j) => !clearedJobs.has(j.id) && (j.liveTasks || asks(j)));
  const arranged = arrangeJobs(lastTable, jobs);
  entries = [...arranged.live, ...arranged.history];
  const shownJobs = jobList.render(entries, retried);
  freeShown = arranged.free;
  const free = taskList.render(cleared.visible(arranged.free, lastTable));
  const total = shownJobs.total + free.total;
  els.empty.hidden = total > 0;
  els.jobs.hidden = entries.length === 0;
  els.list.hidden = free.total === 0;
  els.count.textContent = taskCountText(total, shownJobs.active + free.active);
  els.clearFinished.hidden = cleared.clearable(arranged.free) + endedJobs().length === 0;
  els.emptyTitle.textContent = cleared.size || clearedJobs.size ? 'All clear' : 'No downloads yet';
}

const endedJobs = () => entries.filter((e) => isJobEnded(e.job.state));

// The popup closes and opens again all the time; what was cleared stays cleared for the session.
const sessionStore = browser.storage.session;

async function restoreCleared() {
  try {
    const saved = await sessionStore.get(['cleared', 'clearedJobs']);
    cleared = createFinishedFilter(saved.cleared);
    clearedJobs = new Set(Array.isArray(saved.clearedJobs) ? saved.clearedJobs.filter(Number.isSafeInteger) : []);
  } catch {
    /* a fresh view is fine */
  }
}

function liveTasksOf(job) {
  if (!job.liveTasks) return [];
  return job.tasks.filter((t) => lastTable.has(t.id)).map((t) => [t.id, lastTable.get(t.id)]);
}

function saveCleared() {
  if (sessionStore) sessionStore.set({ cleared: cleared.keys(), clearedJobs: [...clearedJobs] }).catch(() => {});
}

// Ended jobs are hidden at once and forgotten by Velmar once the undo time is over (or the popup
// closes); their files stay.
function clearFinished() {
  const ended = endedJobs().map((e) => e.job);
  const tasks = ended.flatMap(liveTasksOf);
  const free = cleared.clearableIds(freeShown);
  for (const job of ended) clearedJobs.add(job.id);
  cleared.hide(tasks);
  const n = cleared.clear(freeShown) + ended.length;
  render();
  saveCleared();
  els.tasksHeading.focus();
  offerUndo(
    { kind: 'forget', ids: ended.map((j) => j.id), taskIds: [...tasks.map(([id]) => id), ...free] },
    n === 1 ? 'Cleared 1 finished download. Its file stays in the download folder.' : `Cleared ${n} finished downloads. Their files stay in the download folder.`,
    'Brought back the cleared downloads.',
  );
}

// ---------------------------------------------------------------- removals that can be undone

const removals = createUndoQueue({ commit: sendRemoval });
let undoing = null;
let undoTimer = 0;
let undoBar = null;

/** Hides `entry` until its undo time is over and offers Undo under the heading. */
function offerUndo(entry, text, undoneText) {
  const key = removals.add(entry);
  undoing = { key, entry, undoneText };
  if (!undoBar) {
    // Built when first needed: the popup usually closes without ever removing anything.
    undoBar = document.createElement('div');
    undoBar.className = 'undo-bar';
    const words = document.createElement('p');
    words.className = 'undo-text';
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'button button-secondary button-small';
    button.textContent = 'Undo';
    button.addEventListener('click', undo);
    undoBar.append(words, button);
    els.tasksHeading.parentElement.after(undoBar);
  }
  undoBar.firstElementChild.textContent = text;
  undoBar.hidden = false;
  els.announcer.textContent = text;
  clearTimeout(undoTimer);
  undoTimer = setTimeout(hideUndo, UNDO_MS);
}

function hideUndo() {
  undoing = null;
  if (undoBar) undoBar.hidden = true;
}

function undo() {
  if (!undoing) return;
  const { key, entry, undoneText } = undoing;
  hideUndo();
  if (!removals.undo(key)) return;
  bringBack(entry);
  els.tasksHeading.focus(); // the Undo button just went
  els.announcer.textContent = undoneText;
}

function bringBack(entry) {
  for (const id of entry.ids) clearedJobs.delete(id);
  cleared.unhide(entry.taskIds);
  saveCleared();
  render();
}

async function sendRemoval(entry, { keepalive }) {
  if (!entry.ids.length) return;
  try {
    const answers = entry.kind === 'forget'
      ? [await api.forgetJobs(VELMAR_ORIGIN, entry.ids, undefined, keepalive)]
      : await Promise.all(entry.ids.map((id) => api.removeJob(VELMAR_ORIGIN, id, undefined, keepalive)));
    const refused = answers.find((a) => !a.ok);
    if (!refused || keepalive) return;
    showFormMessage(api.failureMessage(entry.kind === 'forget' ? 'Clearing' : 'Removing', refused), 'error');
    bringBack(entry);
  } catch {
    /* Velmar is gone; the notice says so */
  }
}

async function jobRequest(action, call, job) {
  try {
    const answer = await call(VELMAR_ORIGIN, job.id);
    if (!answer.ok) showFormMessage(api.failureMessage(action, answer), 'error');
    return answer;
  } catch {
    connected = false;
    showNotice();
    return null;
  }
}

function cancelJob(job) {
  return jobRequest('Cancelling', api.cancelJob, job);
}

function pauseJob(job) {
  return jobRequest('Pausing', api.pauseJob, job);
}

async function resumeJob(job) {
  // Named as it is now: the new run's first card may not know its title yet.
  const title = titleOf(job);
  const answer = await jobRequest('Resuming', api.resumeJob, job);
  if (answer && answer.ok) els.announcer.textContent = `Resumed: ${title}.`;
}

async function retryJob(job) {
  const answer = await jobRequest('Trying again', api.retryJob, job);
  if (answer && answer.ok) els.announcer.textContent = `Started again: ${titleOf(job)}.`;
}

// The job goes at once; Velmar is asked once the undo time is over (or the popup closes).
function removeJob(job) {
  const title = titleOf(job);
  const hide = liveTasksOf(job);
  clearedJobs.add(job.id);
  cleared.hide(hide);
  saveCleared();
  render();
  els.tasksHeading.focus();
  offerUndo({ kind: 'remove', ids: [job.id], taskIds: hide.map(([id]) => id) }, `Removed “${title}”.`, `Brought back “${title}”.`);
}

function setConnection(state) {
  connected = state === 'connected';
  if (connected) {
    everConnected = true;
    fillBrowsers();
  }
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
  const [url, preset, choices] = await Promise.all([currentTabUrl(), loadPreset(), loadChoices(), restoreCleared()]);
  fillPresetSelect(els.preset, preset);
  remembered = choices;
  fillQuality(choices.maxHeight);
  els.cookies.replaceChildren(option(choices.cookiesFrom || '', choices.cookiesFrom ? browserName(choices.cookiesFrom) : "Don't use cookies"));
  els.quality.addEventListener('change', rememberChoices);
  els.cookies.addEventListener('change', rememberChoices);
  els.moreOptions.addEventListener('click', moreOptions);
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
  guardRepeatClicks(document);
  // No render of an empty table here: it would make the restored "cleared" marks look stale and
  // drop them before Velmar's first table arrives. The document starts out as the empty view.

  const live = connectLiveTable({ url: tableSocketUrl(VELMAR_ORIGIN), onTable, onState: setConnection });
  // A Velmar without a job feed fails this at once; the list then shows its table as it is.
  const jobsFeed = connectJobFeed({
    url: jobsSocketUrl(VELMAR_ORIGIN),
    onJobs,
    onNoJobs: () => {
      jobsKnown = true;
      render();
    },
  });
  els.retry.addEventListener('click', () => {
    live.reconnectSoon();
    jobsFeed.reconnectSoon();
    if (unsent) send(unsent.url, unsent.preset, unsent.options);
  });
  window.addEventListener('pagehide', () => {
    removals.flush();
    live.close();
    jobsFeed.close();
    taskList.destroy();
    jobList.destroy();
  });
}

init();

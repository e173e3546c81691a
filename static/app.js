// Velmar page: the download form, the live task list from /ws and the desktop actions.
// The list, the cards, the table feed and the requests live in shared modules that the browser
// extension uses too; this file is the page's own glue.
import { DEFAULT_PRESET, fillPresetSelect, presetDescription, presetLabel } from './presets.js';
import { fileName, previewUrl, taskCountText } from './task_format.js';
import { createTaskList } from './task_list.js';
import { connectJobFeed, connectLiveTable, tableSocketUrl } from './live_table.js';
import { pickDroppedUrl } from './link_input.js';
import * as api from './server_api.js';
import { createSubmissions, finishedFilesOf } from './submissions.js';
import { UNDO_MS, createFinishedFilter, createUndoQueue, finishedAnnouncement, newlyFinished } from './finished_tasks.js';
import {
  arrangeJobs,
  interruptedNotice,
  interruptedToResume,
  isJobEnded,
  jobTitle,
  jobsSocketUrl,
  newlyStopped,
  retriedIds,
  sectionJobs,
  stoppedAnnouncement,
} from './jobs.js';
import { createJobList } from './job_list.js';
import { createDetailsDialog, createReplaceDialog, createSettingsDialog, parallelLabel } from './dialogs.js';
import { createOptionsPanel } from './options_panel.js';
import { linkFromAddress } from './download_options.js';
import { guardRepeatClicks } from './click_guard.js';

const PRESET_KEY = 'velmar.preset';
const DISMISSED_KEY = 'velmar.dismissedInterrupted';
const OPTIONS_KEY = 'velmar.options';
// The page is served by the program itself, so requests go to the page's own origin.
const ORIGIN = '';

const $ = (id) => document.getElementById(id);
const els = {
  form: $('download-form'),
  url: $('url'),
  preset: $('preset'),
  presetDescription: $('preset-description'),
  start: $('start'),
  optionsToggle: $('options-toggle'),
  formMessage: $('form-message'),
  openFolder: $('open-folder'),
  connection: $('connection'),
  connectionText: $('connection-text'),
  list: $('tasks'),
  jobs: $('jobs'),
  history: $('history'),
  historyHeading: $('history-heading'),
  waiting: $('waiting'),
  waitingHeading: $('waiting-heading'),
  interrupted: $('interrupted'),
  interruptedText: $('interrupted-text'),
  resumeAll: $('resume-all'),
  dismissInterrupted: $('dismiss-interrupted'),
  openSettings: $('open-settings'),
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
// `action` ({label, run, ms}) adds a button (Undo) and keeps the message up for `ms`.
function toast(text, kind = 'info', action = null) {
  const item = el('div', `toast toast-${kind}`);
  const msg = el('span', 'toast-text', text);
  const close = el('button', 'toast-close', '×');
  close.type = 'button';
  close.setAttribute('aria-label', 'Dismiss message');
  const remove = () => item.remove();
  close.addEventListener('click', remove);
  item.append(msg);
  if (action) {
    const button = el('button', 'button button-small toast-action', action.label);
    button.type = 'button';
    button.addEventListener('click', () => {
      remove();
      action.run();
    });
    item.append(button);
  }
  item.append(close);
  (kind === 'error' ? els.toastAlerts : els.toasts).append(item);
  const shown = [...document.querySelectorAll('.toast')];
  for (const old of shown.slice(0, Math.max(0, shown.length - 3))) old.remove();
  setTimeout(remove, action ? action.ms : kind === 'error' ? 9000 : 4000);
  return item;
}

// ---------------------------------------------------------------- requests

const sending = createSubmissions();

function showSending() {
  const busy = sending.size > 0;
  if (busy) els.form.setAttribute('aria-busy', 'true');
  else els.form.removeAttribute('aria-busy');
  els.start.classList.toggle('is-busy', busy);
}

/**
 * Before a download of a link whose earlier download's file is still in the folder, asks whether
 * to replace it: 'replace', 'keep', 'cancel', or 'none' when there is nothing to replace.
 */
async function askBeforeReplacing(url, opener) {
  for (const path of finishedFilesOf(url, lastJobs)) {
    if ((await api.resultExists(previewUrl(path, ORIGIN))) === true) return replaceDialog.ask(fileName(path), opener);
  }
  return 'none';
}

// A second copy gets the video's id in its name instead of replacing the first.
const KEEP_BOTH = Object.freeze({ fileNames: 'title-id' });

async function startDownload(rawUrl) {
  const url = String(rawUrl || '').trim();
  if (!url) {
    showFormMessage('Paste a video or playlist link first.', 'error');
    els.url.focus();
    return;
  }
  const choice = await askBeforeReplacing(url, els.start);
  if (choice === 'cancel') return;
  if (choice === 'keep') {
    await startDownloadWithOptions(KEEP_BOTH, { url, asked: true });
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
      showOptionsToggle();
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

/** POST /jobs with the options panel's choices; resolves to true once the job is accepted. */
async function startDownloadWithOptions(chosen, { url = els.url.value.trim(), asked = false } = {}) {
  let options = chosen;
  if (!url) {
    showFormMessage('Paste a video or playlist link first.', 'error');
    els.url.focus();
    return false;
  }
  if (!asked) {
    const choice = await askBeforeReplacing(url, els.url);
    if (choice === 'cancel') return false;
    if (choice === 'keep') options = { ...options, ...KEEP_BOTH };
  }
  const preset = els.preset.value || DEFAULT_PRESET;
  const what = `${preset} ${JSON.stringify(options)}`;
  if (!sending.begin(url, what)) {
    showFormMessage('Already sending this link with these options. It will show below in a moment.', 'info');
    return false;
  }
  showSending();
  rememberPreset(preset);
  try {
    const answer = await api.createJob(ORIGIN, url, preset, options);
    if (!answer.ok) {
      showFormMessage(api.failureMessage('Starting the download', answer), 'error');
      return false;
    }
    if (els.url.value.trim() === url) els.url.value = '';
    showOptionsToggle();
    showFormMessage(`Download started: ${url}`, 'success');
    els.url.focus();
    return true;
  } catch {
    showFormMessage(api.UNREACHABLE, 'error');
    return false;
  } finally {
    sending.end(url, what);
    showSending();
  }
}

// ---------------------------------------------------------------- options

function loadChoices() {
  try {
    return JSON.parse(localStorage.getItem(OPTIONS_KEY) || 'null');
  } catch {
    return null;
  }
}

function saveChoices(choices) {
  try {
    localStorage.setItem(OPTIONS_KEY, JSON.stringify(choices));
  } catch {
    /* not fatal: the choices just aren't remembered */
  }
}

const optionsPanel = createOptionsPanel({
  els: {
    url: els.url,
    toggle: els.optionsToggle,
    panel: $('options-panel'),
    heading: $('options-heading'),
    close: $('options-close'),
    status: $('probe-status'),
    busy: $('probe-busy'),
    stop: $('probe-stop'),
    again: $('probe-again'),
    error: $('probe-error'),
    errorText: $('probe-error-text'),
    errorHint: $('probe-error-hint'),
    summary: $('probe-summary'),
    thumb: $('probe-thumb'),
    title: $('probe-title'),
    meta: $('probe-meta'),
    live: $('probe-live'),
    qualityField: $('quality-field'),
    quality: $('quality'),
    cookies: $('cookies-from'),
    fragments: $('fragments'),
    subtitlesField: $('subtitles-field'),
    subtitleLanguages: $('subtitle-languages'),
    subtitlesEmbed: $('subtitles-embed'),
    subtitleCodesField: $('subtitle-codes-field'),
    subtitleCodes: $('subtitle-codes'),
    subtitleCodesError: $('subtitle-codes-error'),
    subtitlesAutomatic: $('subtitles-automatic'),
    entriesField: $('entries-field'),
    entriesAll: $('entries-all'),
    entriesNone: $('entries-none'),
    entriesRange: $('entries-range'),
    entriesApply: $('entries-range-apply'),
    entriesCount: $('entries-count'),
    entries: $('entries'),
    playlistFolder: $('playlist-folder'),
    download: $('options-download'),
  },
  origin: ORIGIN,
  storage: { load: loadChoices, save: saveChoices },
  announce: (text) => announce(text),
  onDownload: startDownloadWithOptions,
});

/** "Options" is offered once there is a link to look into. */
function showOptionsToggle() {
  const none = els.url.value.trim() === '';
  if (els.optionsToggle.hidden !== none) els.optionsToggle.hidden = none;
  if (none && optionsPanel.isOpen()) optionsPanel.close({ focusToggle: false });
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

// ---------------------------------------------------------------- task list and jobs

/** The job and task whose finished file is `resultPath`, newest first; null if none is listed. */
function ownerOf(resultPath) {
  for (const job of lastJobs || []) {
    const task = (job.tasks || []).find((t) => t.resultPath === resultPath);
    if (task) return { job, task };
  }
  return null;
}

// The file manager with the file selected; without a job to name it by, the folder.
async function showInFolder(resultPath) {
  const owner = ownerOf(resultPath);
  if (!owner) {
    await openFolder();
    return;
  }
  try {
    const answer = await api.showFile(ORIGIN, owner.job.id, owner.task.id);
    if (!answer.ok) toast(api.failureMessage('Showing the file', answer), 'error');
  } catch {
    toast(api.UNREACHABLE, 'error');
  }
}

// The desktop's own player, which decodes what the browser cannot.
async function playFile(resultPath) {
  const owner = ownerOf(resultPath);
  if (!owner) {
    toast("Velmar can't tell which download this file belongs to. Use Show in folder to open it.", 'error');
    return;
  }
  try {
    const answer = await api.playFile(ORIGIN, owner.job.id, owner.task.id);
    if (!answer.ok) toast(api.failureMessage('Playing the file', answer), 'error');
  } catch {
    toast(api.UNREACHABLE, 'error');
  }
}

// LosslessCut is offered only where the program found it installed.
async function askDesktopTools() {
  try {
    const answer = await api.desktopTools(ORIGIN);
    document.body.classList.toggle('has-cutter', Boolean(answer.ok && answer.data && answer.data.losslessCut === true));
  } catch {
    /* not fatal: the cutter stays hidden */
  }
}

const cardOptions = { origin: ORIGIN, onOpenInCutter: openInLosslessCut, onPlay: playFile, onShowInFolder: showInFolder };
const taskList = createTaskList(els.list, cardOptions);
const jobActions = {
  pause: pauseJob,
  resume: resumeJob,
  cancel: cancelJob,
  retry: retryJob,
  details: (job, button) => details.show(job, button, titleOf(job)),
  remove: removeJob,
};
const jobList = createJobList(els.jobs, { ...cardOptions, on: jobActions });
// Jobs of earlier runs: their files may have been moved or deleted since, so each is checked
// (one HEAD request) when its card first comes into view.
const historyList = createJobList(els.history, { ...cardOptions, on: jobActions, checkResult: (src) => api.resultExists(src) });
// Queued jobs, in the order they will start.
const waitingList = createJobList(els.waiting, { ...cardOptions, on: jobActions, oldestFirst: true });
const cleared = createFinishedFilter();
/** Ended jobs hidden by "Clear finished", from this page only. */
const clearedJobs = new Set();
let lastTable = new Map();
/** The job feed's newest list; null until it first answers (or when the program has none). */
let lastJobs = null;
let jobsKnown = false;
let arranged = { live: [], history: [], free: new Map() };
let shownTotal = -1;
let shownCount = null;
let shownClearable = -1;
let shownCleared = null;
let shownHistory = null;
let shownJobs = null;

const titleOf = (job) => {
  const entry = [...arranged.live, ...arranged.history].find((e) => e.job.id === job.id);
  return jobTitle(job, entry ? entry.tasks : null);
};

function onTable(tasks) {
  const news = finishedAnnouncement(newlyFinished(lastTable, tasks));
  if (news) announce(news);
  lastTable = tasks;
  render();
}

function onJobs(jobs) {
  const news = stoppedAnnouncement(newlyStopped(lastJobs, jobs), titleOf);
  lastJobs = jobs;
  jobsKnown = true;
  render();
  if (news) announce(news);
}

function render() {
  // Until the job feed has answered (briefly, at start), tasks wait rather than show outside
  // the groups they are about to join.
  if (!jobsKnown) return;
  const jobs = lastJobs && lastJobs.filter((j) => !clearedJobs.has(j.id));
  arranged = arrangeJobs(lastTable, jobs);
  const retried = retriedIds(lastJobs);
  const sections = sectionJobs(arranged, jobs);
  const moving = focusedJobButton();
  const live = jobList.render(sections.live, retried);
  const history = historyList.render(sections.history, retried);
  const waiting = waitingList.render(sections.waiting, retried);
  if (moving) followMovedJob(moving);
  const free = taskList.render(cleared.visible(arranged.free, lastTable));
  const total = live.total + history.total + free.total + waiting.total;
  const active = live.active + history.active + free.active + waiting.active;
  if (els.waiting.hidden !== (sections.waiting.length === 0)) {
    els.waiting.hidden = sections.waiting.length === 0;
    els.waitingHeading.hidden = els.waiting.hidden;
  }
  if (total !== shownTotal) {
    shownTotal = total;
    els.empty.hidden = total > 0;
  }
  const listsShown = `${sections.live.length > 0}/${free.total > 0}/${sections.history.length > 0}`;
  if (listsShown !== shownJobs) {
    shownJobs = listsShown;
    els.jobs.hidden = sections.live.length === 0;
    els.list.hidden = free.total === 0;
    els.history.hidden = sections.history.length === 0;
  }
  // The heading only says something when there is a list above it to tell apart.
  const historyHeading = sections.history.length > 0 && sections.live.length + free.total + sections.waiting.length > 0;
  if (historyHeading !== shownHistory) {
    shownHistory = historyHeading;
    els.historyHeading.hidden = !historyHeading;
  }
  const count = taskCountText(total, active);
  if (count !== shownCount) {
    shownCount = count;
    els.count.textContent = count;
  }
  const clearable = cleared.clearable(arranged.free) + endedJobs().length;
  if (clearable !== shownClearable) {
    shownClearable = clearable;
    els.clearFinished.hidden = clearable === 0;
  }
  const anyCleared = cleared.size > 0 || clearedJobs.size > 0;
  if (anyCleared !== shownCleared) {
    shownCleared = anyCleared;
    els.emptyTitle.textContent = anyCleared ? 'No downloads in the list' : 'No downloads yet';
    els.emptyText.textContent = anyCleared
      ? 'Cleared downloads are still in the download folder. New ones show up here.'
      : 'Paste a video or playlist link above to start one. Finished files can be played right here.';
  }
  showInterrupted();
}

/** The job whose button has the keyboard, and which of its shown buttons that is; or null. */
function focusedJobButton() {
  const button = document.activeElement;
  const li = button?.closest?.('li.job');
  if (!li || !button.closest('.job-actions')) return null;
  const shown = [...li.querySelectorAll('.job-actions button')].filter((b) => !b.hidden);
  return { id: li.dataset.job, index: Math.max(0, shown.indexOf(button)) };
}

// A job leaving the queue (paused, cancelled, started) moves to another list; a button pressed
// there must not drop the keyboard onto the page's start.
function followMovedJob({ id, index }) {
  if (document.activeElement && document.activeElement !== document.body) return;
  const li = document.querySelector(`li.job[data-job="${id}"]`);
  const shown = li ? [...li.querySelectorAll('.job-actions button')].filter((b) => !b.hidden) : [];
  if (shown.length) shown[Math.min(index, shown.length - 1)].focus();
}

const endedJobs = () => [...arranged.live, ...arranged.history].filter((e) => isJobEnded(e.job.state));

// The text is replaced, not appended: a polite region reads the newest news once.
function announce(text) {
  els.announcer.textContent = text;
}

/** The table's own tasks of a job, to keep hidden once the job itself is gone from view. */
function liveTasksOf(job) {
  if (!job.liveTasks) return [];
  return job.tasks.filter((t) => lastTable.has(t.id)).map((t) => [t.id, lastTable.get(t.id)]);
}

// Hides finished cards and ended jobs at once; once the undo time is over the program forgets
// those jobs too (their files stay), so they do not come back with the next start.
function clearFinished() {
  const ended = endedJobs().map((e) => e.job);
  const tasks = ended.flatMap(liveTasksOf);
  const free = cleared.clearableIds(arranged.free);
  for (const job of ended) clearedJobs.add(job.id);
  cleared.hide(tasks);
  const n = cleared.clear(arranged.free) + ended.length;
  render();
  els.tasksHeading.focus(); // the button just disappeared; keep the keyboard user in the list
  const undo = holdBack({ kind: 'forget', ids: ended.map((j) => j.id), taskIds: [...tasks.map(([id]) => id), ...free] });
  const text = n === 1
    ? 'Cleared 1 finished download. Its file stays in the download folder.'
    : `Cleared ${n} finished downloads. Their files stay in the download folder.`;
  toast(text, 'info', { label: 'Undo', run: () => undo('Brought back the cleared downloads.'), ms: UNDO_MS });
}

// ---------------------------------------------------------------- removals that can be undone

const removals = createUndoQueue({ commit: sendRemoval });

/** Hides `entry`'s jobs and tasks until its undo; returns the undo, which takes `said`. */
function holdBack(entry) {
  const key = removals.add(entry);
  return (said) => {
    if (!removals.undo(key)) return;
    bringBack(entry);
    // The Undo button is gone with its message; the keyboard goes to what came back.
    const button = entry.kind === 'remove' && [...document.querySelectorAll(`li.job[data-job="${entry.ids[0]}"] .job-actions button`)].find((b) => !b.hidden);
    (button || els.tasksHeading).focus();
    announce(said);
  };
}

function bringBack(entry) {
  for (const id of entry.ids) clearedJobs.delete(id);
  cleared.unhide(entry.taskIds);
  render();
}

async function sendRemoval(entry, { keepalive }) {
  if (!entry.ids.length) return;
  try {
    const answers = entry.kind === 'forget'
      ? [await api.forgetJobs(ORIGIN, entry.ids, undefined, keepalive)]
      : await Promise.all(entry.ids.map((id) => api.removeJob(ORIGIN, id, undefined, keepalive)));
    const refused = answers.find((a) => !a.ok);
    if (!refused) return;
    // A job that was started again meanwhile cannot be removed: it shows again, with why.
    toast(api.failureMessage(entry.kind === 'forget' ? 'Clearing' : 'Removing', refused), 'error');
    bringBack(entry);
  } catch {
    if (!keepalive) toast(api.UNREACHABLE, 'error');
  }
}

// ---------------------------------------------------------------- job actions

async function jobRequest(action, call, job) {
  try {
    const answer = await call(ORIGIN, job.id);
    if (!answer.ok) toast(api.failureMessage(action, answer), 'error');
    return answer;
  } catch {
    toast(api.UNREACHABLE, 'error');
    return null;
  }
}

// The job feed says when it has ended, and the announcement comes from there.
function cancelJob(job) {
  return jobRequest('Cancelling', api.cancelJob, job);
}

// The feed says when it is paused, and the announcement comes from there.
function pauseJob(job) {
  return jobRequest('Pausing', api.pauseJob, job);
}

async function resumeJob(job) {
  // Named as it is now: the new run's first card may not know its title yet.
  const title = titleOf(job);
  const answer = await jobRequest('Resuming', api.resumeJob, job);
  if (answer && answer.ok) announce(`Resumed: ${title}.`);
  return answer;
}

async function retryJob(job) {
  const answer = await jobRequest('Trying again', api.retryJob, job);
  if (answer && answer.ok) announce(`Started again: ${titleOf(job)}.`);
  return answer;
}

/**
 * Where the keyboard goes once job `id` has left `list`: the first button of the job after it,
 * else of the one before it, else the list's heading. The neighbours are noted now, because the
 * job feed may take the job out of the list before its removal is answered.
 */
function refocusAfterRemoving(list, id) {
  const li = list.querySelector(`li.job[data-job="${id}"]`);
  const near = [li?.nextElementSibling, li?.previousElementSibling].filter(Boolean).map((n) => n.dataset.job);
  return () => {
    for (const jobId of near) {
      const next = list.querySelector(`li.job[data-job="${jobId}"]`);
      const button = next && [...next.querySelectorAll('.job-actions button')].find((b) => !b.hidden);
      if (button) {
        button.focus();
        return;
      }
    }
    els.tasksHeading.focus();
  };
}

/** The job and the earlier attempts it tried again: one entry in the list, removed as one. */
function attemptsOf(job) {
  const byId = new Map((lastJobs || []).map((j) => [j.id, j]));
  const out = [job];
  for (let at = byId.get(job.retryOf); at && !out.includes(at); at = byId.get(at.retryOf)) out.push(at);
  return out;
}

// The card goes at once; the program is asked once the undo time is over.
function removeJob(job) {
  const title = titleOf(job);
  const attempts = attemptsOf(job);
  const hide = attempts.flatMap(liveTasksOf);
  const refocus = refocusAfterRemoving(job.liveTasks ? els.jobs : els.history, job.id);
  for (const attempt of attempts) clearedJobs.add(attempt.id);
  cleared.hide(hide);
  render();
  refocus();
  const undo = holdBack({ kind: 'remove', ids: attempts.map((a) => a.id), taskIds: hide.map(([id]) => id) });
  toast(`Removed “${title}”.`, 'info', {
    label: 'Undo',
    run: () => undo(`Brought back “${title}”.`),
    ms: UNDO_MS,
  });
}

// ---------------------------------------------------------------- interrupted downloads

function loadDismissed() {
  try {
    const ids = JSON.parse(localStorage.getItem(DISMISSED_KEY) || '[]');
    return new Set(Array.isArray(ids) ? ids.filter(Number.isSafeInteger) : []);
  } catch {
    return new Set();
  }
}

const dismissed = loadDismissed();
let shownInterrupted = null;

function showInterrupted() {
  const n = interruptedToResume(lastJobs, dismissed).length;
  if (n === shownInterrupted) return;
  shownInterrupted = n;
  els.interrupted.hidden = n === 0;
  if (n) els.interruptedText.textContent = `${interruptedNotice(n)}.`;
}

function dismissInterrupted() {
  for (const job of interruptedToResume(lastJobs, dismissed)) dismissed.add(job.id);
  try {
    // Only ids the journal still lists are worth keeping.
    const known = new Set((lastJobs || []).map((j) => j.id));
    localStorage.setItem(DISMISSED_KEY, JSON.stringify([...dismissed].filter((id) => known.has(id))));
  } catch {
    /* not fatal: the notice comes back next time */
  }
  render();
  els.tasksHeading.focus();
}

async function resumeAll() {
  const jobs = interruptedToResume(lastJobs, dismissed);
  els.resumeAll.disabled = true;
  let started = 0;
  for (const job of jobs) {
    const answer = await jobRequest('Resuming', api.resumeJob, job);
    if (answer && answer.ok) started += 1;
  }
  els.resumeAll.disabled = false;
  announce(started === 1 ? 'Resumed 1 download.' : `Resumed ${started} downloads.`);
  if (started === jobs.length) els.tasksHeading.focus();
}

// ---------------------------------------------------------------- dialogs

const details = createDetailsDialog({
  origin: ORIGIN,
  dialog: $('details-dialog'),
  heading: $('details-heading'),
  link: $('details-link'),
  summary: $('details-summary'),
  log: $('details-log'),
  status: $('details-status'),
  copy: $('details-copy'),
  close: $('details-close'),
});

const replaceDialog = createReplaceDialog({
  dialog: $('replace-dialog'),
  text: $('replace-text'),
  replace: $('replace-replace'),
  keep: $('replace-keep'),
  cancel: $('replace-cancel'),
});

const settings = createSettingsDialog({
  origin: ORIGIN,
  dialog: $('settings-dialog'),
  form: $('settings-form'),
  select: $('max-parallel'),
  retrySelect: $('auto-retry'),
  status: $('settings-status'),
  cancel: $('settings-cancel'),
  save: $('settings-save'),
  onSaved: (n) => toast(n === 0 ? 'Saved: downloads are no longer limited.' : `Saved: ${parallelLabel(n)}.`),
});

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
    showOptionsToggle();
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
    showOptionsToggle();
    optionsPanel.linkChanged();
    els.url.focus();
  });
}

// ---------------------------------------------------------------- start

function init() {
  fillPresets();
  els.form.addEventListener('submit', (e) => {
    e.preventDefault();
    // With the panel open, Enter downloads with its options; without it, as always.
    if (optionsPanel.isOpen()) optionsPanel.download();
    else startDownload(els.url.value);
  });
  els.url.addEventListener('input', () => {
    if (els.formMessage.dataset.kind === 'error') hideFormMessage();
    showOptionsToggle();
    optionsPanel.linkChanged();
  });
  els.openFolder.addEventListener('click', openFolder);
  els.clearFinished.addEventListener('click', clearFinished);
  els.resumeAll.addEventListener('click', resumeAll);
  els.dismissInterrupted.addEventListener('click', dismissInterrupted);
  els.openSettings.addEventListener('click', () => settings.show(els.openSettings));
  guardRepeatClicks(document);
  askDesktopTools();
  // Removals still waiting for their undo time are sent as the page goes.
  window.addEventListener('pagehide', () => removals.flush());
  wireDragAndDrop();
  wireGlobalPaste();
  const live = connectLiveTable({ url: tableSocketUrl(location.origin), paced: true, onTable, onState: setConnection });
  // A program without a job feed fails this at once; the page then shows the table as it is.
  const jobsFeed = connectJobFeed({
    url: jobsSocketUrl(location.origin),
    onJobs,
    onNoJobs: () => {
      jobsKnown = true;
      render();
    },
  });
  // Waiting out a long back-off is pointless once the machine is back online or the window is looked at again.
  const reconnect = () => {
    live.reconnectSoon();
    jobsFeed.reconnectSoon();
  };
  window.addEventListener('online', reconnect);
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden) reconnect();
  });
  showOptionsToggle(); // the browser may have kept a link in the field across a reload
  els.url.focus();
  // Another page (the browser extension's "More options…") can open the panel for a link.
  const asked = linkFromAddress(location.href);
  if (asked) {
    history.replaceState(null, '', location.pathname);
    els.url.value = asked;
    showOptionsToggle();
    optionsPanel.open({ fromAddress: true });
  }
}

init();

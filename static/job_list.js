// The jobs list: one group per job (its state, what went wrong, its buttons) holding the cards
// of its videos, newest job first. Each group keeps its own task list, so a playlist of
// thousands of videos is drawn and updated the way the plain task list is. Shared by the page
// and the browser extension: the list element, the server origin and the actions come in as
// parameters.
import { mergeOrder } from './task_table.js';
import { createTaskList } from './task_list.js';
import { failureText, isJobOpen, jobStateInfo, jobTitle, pausedText } from './jobs.js';
import { jobTransferText, queuePositionText, retryAtText } from './transfer_format.js';

// [action, label, tooltip, handler]. Pause and Resume come first and take each other's place,
// so the button just pressed never turns into Cancel or Remove under the pointer. Remove keeps a
// place of its own at the end, held empty while it is not offered, so no other button is ever
// where Remove comes to be (and a quick second click on whatever moved under the pointer is
// dropped by click_guard.js).
const ACTIONS = Object.freeze([
  ['pause', 'Pause', 'Stop for now; what is downloaded is kept', 'pause'],
  ['resume', 'Resume', 'Go on from what is already downloaded', 'resume'],
  ['start-over', 'Start over', 'Start this download again from the beginning', 'retry'],
  ['cancel', 'Cancel', 'Stop this download', 'cancel'],
  ['retry', 'Retry', 'Start this download again', 'retry'],
  ['details', 'Details', 'What yt-dlp said', 'details'],
  ['remove', 'Remove', 'Remove from the list; the files stay in the download folder', 'remove'],
]);

let serial = 0;

function el(doc, tag, className, text) {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

/** Which buttons a job offers in its state. */
export function jobActions(job, retried) {
  if (isJobOpen(job.state)) return ['pause', 'cancel'];
  if (job.state === 'paused') return ['resume', 'cancel'];
  if (job.state === 'succeeded' || retried) return ['details', 'remove'];
  // Whatever a failed job left on disk is not known here, so it may always try to resume.
  if (job.state === 'failed' || job.state === 'interrupted') return ['resume', 'start-over', 'details', 'remove'];
  return ['retry', 'details', 'remove'];
}

// yt-dlp's messages and the program's reasons may end without a full stop;
// another sentence may follow them.
const sentence = (text) => (text && !/[.!?:…]$/.test(text) ? `${text}.` : text);

/** Why an attempt ended, for the list of a job's earlier attempts and the line under its head. */
function endedWhy(job) {
  if (job.state === 'failed' || job.state === 'interrupted') return sentence(failureText(job));
  // yt-dlp's "Interrupted by user" reads as if something broke; the user stopped it.
  if (job.state === 'cancelled') return 'You cancelled this download.';
  return '';
}

/**
 * The line under a job's head: why it stopped, why it waits (or when it tries again by itself),
 * or what a paused one keeps of its videos (`tasks`, as the list shows them). A retry is newer,
 * so it is listed above.
 */
export function jobMessage(job, retried, tasks = null) {
  if (job.state === 'queued') return (job.retryAt && retryAtText(job.retryAt)) || 'Waiting until fewer downloads are running.';
  if (job.state === 'paused') return pausedText(tasks);
  const why = endedWhy(job);
  return retried ? `${why} Tried again above.`.trim() : why;
}

/** "Failed: The site refused the download." for one of a job's earlier attempts. */
export function attemptText(job) {
  const why = endedWhy(job);
  const label = jobStateInfo(job.state).label;
  return why ? `${label}: ${why}` : label;
}

/**
 * Renders jobs into `list` (a <ul>), which this function owns from now on, newest first (oldest
 * first with `oldestFirst`, as waiting jobs start). `on.pause(job)`,
 * `on.resume(job)`, `on.cancel(job)`, `on.retry(job)` (Retry and Start over),
 * `on.details(job, button)` and `on.remove(job)` run for the buttons (a button whose handler is
 * missing is never shown); each may return a promise, during which its button is marked busy
 * and ignores presses. A focused button that its job's new state hides hands the focus to the
 * button that takes its place. Task options (`origin`, `onOpenInCutter`, `onPlay`, `onShowInFolder`,
 * `resultLinks`, `checkResult`, `IntersectionObserver`, timers) go to each group's task list;
 * `checkResult` only to groups of earlier runs, whose files may have been moved since.
 */
export function createJobList(list, { on = {}, checkResult = null, oldestFirst = false, ...taskOptions } = {}) {
  const doc = list.ownerDocument;
  const items = new Map();
  let order = [];

  function press(item, name, button) {
    const handler = on[name];
    if (!handler || button.getAttribute('aria-disabled') === 'true') return;
    button.setAttribute('aria-disabled', 'true');
    Promise.resolve(handler(item.job, button)).finally(() => button.removeAttribute('aria-disabled'));
  }

  function createItem(job) {
    const li = el(doc, 'li', 'job');
    li.dataset.job = String(job.id);
    const head = el(doc, 'div', 'job-head');
    const badge = el(doc, 'span', 'badge');
    const title = el(doc, 'p', 'job-title');
    serial += 1;
    title.id = `job-title-${serial}`;
    const count = el(doc, 'span', 'job-count');
    const actions = el(doc, 'div', 'job-actions');
    head.append(badge, title, count, actions);
    const message = el(doc, 'p', 'job-message');
    message.hidden = true;
    const tasksList = el(doc, 'ul', 'task-list job-tasks');
    tasksList.hidden = true;
    const attempts = el(doc, 'details', 'job-attempts');
    attempts.hidden = true;
    const attemptsSummary = el(doc, 'summary', 'job-attempts-summary');
    const attemptsList = el(doc, 'ul', 'job-attempts-list');
    attempts.append(attemptsSummary, attemptsList);
    li.append(head, message, attempts, tasksList);
    li.setAttribute('aria-labelledby', title.id);
    const item = {
      job,
      li,
      badge,
      title,
      count,
      message,
      tasksList,
      attempts,
      attemptsSummary,
      attemptsList,
      buttons: new Map(),
      shown: { state: null, title: null, count: null, message: null, actions: null, empty: null, label: null, attempts: '' },
      tasks: createTaskList(tasksList, { ...taskOptions, checkResult: job.liveTasks ? null : checkResult }),
    };
    for (const [name, label, tip, handler] of ACTIONS) {
      if (!on[handler]) continue;
      const button = el(doc, 'button', `button button-secondary button-small job-${name}`, label);
      button.type = 'button';
      button.title = tip;
      button.hidden = true;
      if (name === 'pause' || name === 'resume') button.dataset.pair = 'pause';
      button.addEventListener('click', () => press(item, handler, button));
      actions.append(button);
      item.buttons.set(name, button);
    }
    return item;
  }

  function updateAttempts(item, earlier) {
    const texts = earlier.map(attemptText);
    const key = texts.join('\n');
    if (key === item.shown.attempts) return;
    item.shown.attempts = key;
    item.attempts.hidden = texts.length === 0;
    item.attemptsSummary.textContent = `Earlier attempts (${texts.length})`;
    item.attemptsList.replaceChildren(...texts.map((t) => el(doc, 'li', 'job-attempt', t)));
  }

  function updateItem(item, { job, tasks, earlier = [], position = null }, retried) {
    item.job = job;
    const shown = item.shown;
    const info = jobStateInfo(job.state);
    if (job.state !== shown.state) {
      shown.state = job.state;
      item.li.dataset.state = job.state;
      item.badge.className = `badge badge-${info.tone}`;
      item.badge.textContent = info.label;
    }
    const name = jobTitle(job, tasks);
    if (name !== shown.title) {
      shown.title = name;
      item.title.textContent = name;
      item.title.title = job.url;
      for (const button of item.buttons.values()) button.setAttribute('aria-label', `${button.textContent}: ${name}`);
      item.tasksList.setAttribute('aria-label', `Videos of ${name}`);
    }
    // A waiting job's place in line stands where a playlist's head counts its videos.
    const count = position ? queuePositionText(position) : jobTransferText(tasks);
    if (count !== shown.count) {
      shown.count = count;
      item.count.textContent = count;
      item.count.hidden = !count;
    }
    const message = jobMessage(job, retried, tasks);
    if (message !== shown.message) {
      shown.message = message;
      item.message.textContent = message;
      item.message.hidden = !message;
    }
    const actions = jobActions(job, retried).join();
    if (actions !== shown.actions) {
      shown.actions = actions;
      const wanted = new Set(actions.split(','));
      const visible = () => [...item.buttons.values()].filter((b) => !b.hidden);
      const focused = visible().indexOf(doc.activeElement);
      for (const [action, button] of item.buttons) button.hidden = !wanted.has(action);
      if (focused >= 0 && doc.activeElement.hidden) {
        const now = visible();
        if (now.length) now[Math.min(focused, now.length - 1)].focus();
      }
    }
    // One video's card names it, so the head only names a job of several (or none yet).
    const single = tasks.size === 1;
    if (single !== shown.single) {
      shown.single = single;
      item.li.classList.toggle('job-single', single);
    }
    updateAttempts(item, earlier);
    const result = item.tasks.render(tasks);
    const empty = result.total === 0;
    if (empty !== shown.empty) {
      shown.empty = empty;
      item.tasksList.hidden = empty;
    }
    return result;
  }

  function drop(id) {
    const item = items.get(id);
    items.delete(id);
    item.tasks.destroy();
    item.li.remove();
  }

  /**
   * Shows `entries` ([{job, tasks, earlier, position}], tasks a Map as the task list takes it,
   * `earlier` the job's earlier attempts, `position` its place in line); `retried` is the set
   * of job ids that a later job retried. Returns {total, active}: cards shown (a job with no
   * card yet counts as one) and those still at work.
   */
  function render(entries, retried = new Set()) {
    const byId = new Map(entries.map((e) => [String(e.job.id), e]));
    const merged = mergeOrder(order, byId);
    for (const id of merged.removed) drop(id);
    if (merged.added.length) {
      let next = null;
      let run = null;
      for (const id of merged.added) items.set(id, createItem(byId.get(id).job));
      const shown = oldestFirst ? [...merged.order].reverse() : merged.order;
      for (let i = shown.length - 1; i >= 0; i -= 1) {
        const item = items.get(shown[i]);
        if (item.li.parentNode === list) {
          if (run) list.insertBefore(run, next);
          run = null;
          next = item.li;
        } else {
          if (!run) run = doc.createDocumentFragment();
          run.prepend(item.li);
        }
      }
      if (run) list.insertBefore(run, next);
    }
    order = merged.order;
    let total = 0;
    let active = 0;
    for (const id of order) {
      const entry = byId.get(id);
      const { job } = entry;
      const result = updateItem(items.get(id), entry, retried.has(job.id));
      total += Math.max(1, result.total);
      active += result.total === 0 ? (isJobOpen(job.state) ? 1 : 0) : result.active;
    }
    return { total, active };
  }

  return {
    render,
    /** The group of job `id` (a number), or undefined. */
    item: (id) => items.get(String(id)),
    /** Job ids in the order shown. */
    ids: () => (oldestFirst ? [...order].reverse() : order).map(Number),
    destroy() {
      for (const id of order) drop(id);
      order = [];
    },
  };
}

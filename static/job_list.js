// The jobs list: one group per job (its state, what went wrong, its buttons) holding the cards
// of its videos, newest job first. Each group keeps its own task list, so a playlist of
// thousands of videos is drawn and updated the way the plain task list is. Shared by the page
// and the browser extension: the list element, the server origin and the actions come in as
// parameters.
import { mergeOrder } from './task_table.js';
import { createTaskList } from './task_list.js';
import { failureText, isJobOpen, jobProgressText, jobStateInfo, jobTitle, pausedText } from './jobs.js';

// [action, label, tooltip, handler]. Pause and Resume come first and take each other's place,
// so the button just pressed never turns into Cancel or Remove under the pointer.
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

/**
 * The line under a job's head: why it stopped, why it waits, or what a paused one keeps of its
 * videos (`tasks`, as the list shows them). A retry is newer, so it is listed above.
 */
export function jobMessage(job, retried, tasks = null) {
  if (job.state === 'queued') return 'Waiting until fewer downloads are running.';
  if (job.state === 'paused') return pausedText(tasks);
  let why = '';
  if (job.state === 'failed' || job.state === 'interrupted') why = sentence(failureText(job));
  // yt-dlp's "Interrupted by user" reads as if something broke; the user stopped it.
  else if (job.state === 'cancelled') why = 'You cancelled this download.';
  return retried ? `${why} Tried again above.`.trim() : why;
}

/**
 * Renders jobs into `list` (a <ul>), which this function owns from now on. `on.pause(job)`,
 * `on.resume(job)`, `on.cancel(job)`, `on.retry(job)` (Retry and Start over),
 * `on.details(job, button)` and `on.remove(job)` run for the buttons (a button whose handler is
 * missing is never shown); each may return a promise, during which its button is marked busy
 * and ignores presses. A focused button that its job's new state hides hands the focus to the
 * button that takes its place. Task options (`origin`, `onOpenInCutter`, `onShowInFolder`,
 * `resultLinks`, `checkResult`, `IntersectionObserver`, timers) go to each group's task list;
 * `checkResult` only to groups of earlier runs, whose files may have been moved since.
 */
export function createJobList(list, { on = {}, checkResult = null, ...taskOptions } = {}) {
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
    li.append(head, message, tasksList);
    li.setAttribute('aria-labelledby', title.id);
    const item = {
      job,
      li,
      badge,
      title,
      count,
      message,
      tasksList,
      buttons: new Map(),
      shown: { state: null, title: null, count: null, message: null, actions: null, empty: null, label: null },
      tasks: createTaskList(tasksList, { ...taskOptions, checkResult: job.liveTasks ? null : checkResult }),
    };
    for (const [name, label, tip, handler] of ACTIONS) {
      if (!on[handler]) continue;
      const button = el(doc, 'button', `button button-secondary button-small job-${name}`, label);
      button.type = 'button';
      button.title = tip;
      button.hidden = true;
      button.addEventListener('click', () => press(item, handler, button));
      actions.append(button);
      item.buttons.set(name, button);
    }
    return item;
  }

  function updateItem(item, job, tasks, retried) {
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
    const count = jobProgressText(tasks);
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
   * Shows `entries` ([{job, tasks}], tasks a Map as the task list takes it); `retried` is the set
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
      for (let i = merged.order.length - 1; i >= 0; i -= 1) {
        const item = items.get(merged.order[i]);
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
      const { job, tasks } = byId.get(id);
      const result = updateItem(items.get(id), job, tasks, retried.has(job.id));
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
    ids: () => order.map(Number),
    destroy() {
      for (const id of order) drop(id);
      order = [];
    },
  };
}

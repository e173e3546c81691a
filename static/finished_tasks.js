// Finished downloads: what to tell a screen reader when tasks finish, the "Clear finished"
// view that hides finished cards from one page without touching the program's table, and the
// removals that wait for their undo time before the program is asked. Shared by the page and the
// browser extension.
import { displayTitle } from './task_format.js';

const isFinished = (status) => status === 'COMPLETE' || status === 'FAILED';

/**
 * Tasks that were seen unfinished in `previous` and are finished in `next`, as [id, task] pairs.
 * Tasks that come already finished (the first table after connecting) are not news.
 */
export function newlyFinished(previous, next) {
  const out = [];
  for (const [id, task] of next) {
    const before = previous.get(id);
    if (before && !isFinished(before.status) && isFinished(task.status) && before.videoUrl === task.videoUrl) {
      out.push([id, task]);
    }
  }
  return out;
}

/** One short sentence for a polite live region, or '' when nothing finished. */
export function finishedAnnouncement(finished) {
  const done = finished.filter(([, t]) => t.status === 'COMPLETE').map(([, t]) => displayTitle(t));
  const failed = finished.filter(([, t]) => t.status === 'FAILED').map(([, t]) => displayTitle(t));
  const part = (titles, one, many) => {
    if (!titles.length) return '';
    return titles.length === 1 ? `${one}: ${titles[0]}.` : `${titles.length} ${many}.`;
  };
  return [part(done, 'Download finished', 'downloads finished'), part(failed, 'Download failed', 'downloads failed')]
    .filter(Boolean)
    .join(' ');
}

/** A task is remembered as cleared with what made it that task, so a reused id shows again. */
const signature = (task) => JSON.stringify([task.videoUrl, task.status, task.resultPath]);

/**
 * The cards the user cleared. Keys are given back (`keys()`) and taken (`restore`) so a view that
 * closes and opens again, like the extension's popup, can keep them.
 */
export function createFinishedFilter(saved = []) {
  const cleared = new Map(Array.isArray(saved) ? saved.filter((e) => Array.isArray(e) && e.length === 2) : []);
  return {
    /** Hides every finished task of `tasks`; returns how many were newly hidden. */
    clear(tasks) {
      let n = 0;
      for (const [id, task] of tasks) {
        if (isFinished(task.status) && cleared.get(id) !== signature(task)) {
          cleared.set(id, signature(task));
          n += 1;
        }
      }
      return n;
    },
    /** Hides the given [id, task] pairs whatever their state (the cards of a removed job). */
    hide(entries) {
      for (const [id, task] of entries) cleared.set(id, signature(task));
    },
    /**
     * `tasks` without the cleared ones. Cleared entries whose task is gone from `all` (the whole
     * table, when `tasks` is a part of it) or has changed are forgotten, so the filter never
     * grows past the table.
     */
    visible(tasks, all = tasks) {
      const out = new Map();
      for (const [id, task] of tasks) if (cleared.get(id) !== signature(task)) out.set(id, task);
      for (const [id, sig] of cleared) {
        const task = all.get(id);
        if (!task || signature(task) !== sig) cleared.delete(id);
      }
      return out;
    },
    /** The ids of the finished tasks of `tasks` still shown, i.e. what "Clear finished" would hide. */
    clearableIds(tasks) {
      const ids = [];
      for (const [id, task] of tasks) if (isFinished(task.status) && cleared.get(id) !== signature(task)) ids.push(id);
      return ids;
    },
    /** How many finished tasks of `tasks` are still shown. */
    clearable(tasks) {
      return this.clearableIds(tasks).length;
    },
    /** Shows the given task ids again (an undone clear or removal). */
    unhide(ids) {
      for (const id of ids) cleared.delete(id);
    },
    get size() {
      return cleared.size;
    },
    keys: () => [...cleared],
  };
}

// Removals that can still be taken back. What is removed is hidden at once and the program is
// asked only when the undo time has run out (or when the view goes away, whichever comes first),
// so Undo never has to bring anything back from the program.

/** How long a removal can be undone. */
export const UNDO_MS = 6000;

/**
 * `commit(entry, {keepalive})` sends an entry ({ids, ...}) to the program; keepalive is true when
 * the page is being closed. Timers come in as parameters for tests.
 */
export function createUndoQueue({
  commit,
  delayMs = UNDO_MS,
  setTimer = (fn, ms) => setTimeout(fn, ms),
  clearTimer = (t) => clearTimeout(t),
}) {
  const pending = new Map();
  let serial = 0;

  function send(key, keepalive) {
    const held = pending.get(key);
    if (!held) return;
    pending.delete(key);
    clearTimer(held.timer);
    commit(held.entry, { keepalive });
  }

  return {
    /** Holds `entry` back for the undo time; returns its key. */
    add(entry) {
      serial += 1;
      const key = serial;
      pending.set(key, { entry, timer: setTimer(() => send(key, false), delayMs) });
      return key;
    },
    /** Takes the entry back; returns it, or null when it was already sent. */
    undo(key) {
      const held = pending.get(key);
      if (!held) return null;
      pending.delete(key);
      clearTimer(held.timer);
      return held.entry;
    },
    /** Sends everything held back now (the page is closing). */
    flush() {
      for (const key of [...pending.keys()]) send(key, true);
    },
    /** The ids of all entries held back. */
    ids() {
      const out = new Set();
      for (const { entry } of pending.values()) for (const id of entry.ids) out.add(id);
      return out;
    },
  };
}

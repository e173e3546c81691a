// The task table as the program pushes it over /ws: reading a frame, ordering the tasks, and
// keeping only the newest frame while the page is busy. Shared by the page and the browser
// extension: no DOM, no page globals.

const DECIMAL = /^\d+$/;

// Counters have no leading zeros, but a stray one must not make "010" newer than "9".
const withoutLeadingZeros = (digits) => digits.replace(/^0+(?=\d)/, '');

/**
 * Orders task ids newest first. Ids are decimal counters, so "10" is newer than "9"; comparing
 * length then digits keeps that exact past 2^53 without BigInt. Anything else goes last.
 */
export function compareIdsNewestFirst(a, b) {
  const an = DECIMAL.test(a);
  const bn = DECIMAL.test(b);
  if (an && bn) {
    const x = withoutLeadingZeros(a);
    const y = withoutLeadingZeros(b);
    if (x.length !== y.length) return x.length > y.length ? -1 : 1;
    return x > y ? -1 : x < y ? 1 : 0;
  }
  if (an !== bn) return an ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

/** [id, task] pairs newest first; the table's member order is arbitrary. */
export function sortedTasks(tasks) {
  return [...tasks.keys()].sort(compareIdsNewestFirst).map((id) => [id, tasks.get(id)]);
}

const text = (v) => (typeof v === 'string' ? v : null);

/**
 * Reads one frame into a Map from task id to task, every field present. Returns null when the
 * frame is not a task table, so a stray frame never wipes the list. A Map, not an object, so an
 * id such as "__proto__" stays an ordinary key.
 */
export function parseTable(frameText) {
  let doc;
  try {
    doc = JSON.parse(frameText);
  } catch {
    return null;
  }
  const tasks = doc && typeof doc === 'object' && doc.state && doc.state.tasks;
  if (!tasks || typeof tasks !== 'object' || Array.isArray(tasks)) return null;
  const out = new Map();
  for (const [id, t] of Object.entries(tasks)) {
    if (!t || typeof t !== 'object') continue;
    out.set(id, {
      status: typeof t.status === 'string' ? t.status : 'NEW',
      videoUrl: text(t.videoUrl) ?? '',
      title: text(t.title),
      thumbnail: text(t.thumbnail),
      progress: typeof t.progress === 'number' ? t.progress : null,
      resultPath: text(t.resultPath),
    });
  }
  return out;
}

/** True when two parsed tasks would show the same card. */
export function sameTask(a, b) {
  return (
    a.status === b.status &&
    a.videoUrl === b.videoUrl &&
    a.title === b.title &&
    a.thumbnail === b.thumbnail &&
    a.progress === b.progress &&
    a.resultPath === b.resultPath
  );
}

/**
 * The newest-first id order for `tasks`, given the order shown so far. When no task came or went,
 * the previous array itself comes back and nothing is sorted; otherwise only the new ids are
 * sorted and merged in. `added` and `removed` say what changed.
 */
export function mergeOrder(previous, tasks) {
  if (previous.length === tasks.size && previous.every((id) => tasks.has(id))) {
    return { order: previous, added: [], removed: [] };
  }
  const kept = [];
  const removed = [];
  for (const id of previous) (tasks.has(id) ? kept : removed).push(id);
  const known = new Set(kept);
  const added = [...tasks.keys()].filter((id) => !known.has(id)).sort(compareIdsNewestFirst);
  const order = [];
  let i = 0;
  let j = 0;
  while (i < kept.length && j < added.length) {
    order.push(compareIdsNewestFirst(added[j], kept[i]) < 0 ? added[j++] : kept[i++]);
  }
  while (i < kept.length) order.push(kept[i++]);
  while (j < added.length) order.push(added[j++]);
  return { order, added, removed };
}

/**
 * Keeps only the newest frame's text and hands its table to `onTable` at most once per tick of
 * `schedule` (requestAnimationFrame on a page). Frames that are superseded before the tick are
 * never parsed; a frame that is not a table (`parse` gives null) is dropped. The job feed uses
 * the same with its own `parse`.
 */
export function latestTableFeed(onTable, schedule, parse = parseTable) {
  let pending = null;
  let queued = false;
  const flush = () => {
    queued = false;
    const frameText = pending;
    pending = null;
    if (frameText === null) return;
    const tasks = parse(frameText);
    if (tasks) onTable(tasks);
  };
  return {
    push(frameText) {
      pending = frameText;
      if (!queued) {
        queued = true;
        schedule(flush);
      }
    },
    /** Drops a frame that has not been shown yet (the list is going away). */
    discard() {
      pending = null;
    },
  };
}

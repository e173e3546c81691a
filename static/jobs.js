// Jobs as the program's journal reports them over /jobs/ws, and how they meet the live task
// table of /ws: which tasks belong to which job, what a job's cards say once it has ended, and
// which interrupted jobs to offer to resume. Pure; shared by the page and the browser extension.
import { compareIdsNewestFirst } from './task_table.js';
import { clampProgress, isActive, progressPercent } from './task_format.js';
import { TRANSFER_FIELDS, TRANSFER_TEXTS, bytesText, summedBytes } from './transfer_format.js';

/** Badge text and tone per job state. */
export const JOB_STATES = Object.freeze({
  queued: Object.freeze({ label: 'Waiting', tone: 'new' }),
  running: Object.freeze({ label: 'Running', tone: 'downloading' }),
  succeeded: Object.freeze({ label: 'Done', tone: 'complete' }),
  failed: Object.freeze({ label: 'Failed', tone: 'failed' }),
  cancelled: Object.freeze({ label: 'Cancelled', tone: 'stopped' }),
  interrupted: Object.freeze({ label: 'Interrupted', tone: 'stopped' }),
  paused: Object.freeze({ label: 'Paused', tone: 'stopped' }),
});

export function jobStateInfo(state) {
  return Object.hasOwn(JOB_STATES, state) ? JOB_STATES[state] : { label: String(state || 'Unknown'), tone: 'unknown' };
}

/** Queued and running jobs are at work or about to be. */
export function isJobOpen(state) {
  return state === 'queued' || state === 'running';
}

/** Neither at work nor waiting to resume: what "Clear finished" may take away. */
export function isJobEnded(state) {
  return !isJobOpen(state) && state !== 'paused';
}

/** Not at work without its downloads finishing: its cards must not claim to be still at work. */
export function isJobStopped(state) {
  return state === 'failed' || state === 'cancelled' || state === 'interrupted' || state === 'paused';
}

/** "ws://host/jobs/ws" for an "http://host" origin. */
export function jobsSocketUrl(origin) {
  const url = new URL('/jobs/ws', origin);
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
  return url.href;
}

const text = (v) => (typeof v === 'string' ? v : null);
const number = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const byteCount = (v) => (Number.isSafeInteger(v) && v >= 0 ? v : null);

// What the job feed says a task has moved (the live table has none of it): only the fields
// that are counts, so a task that never moved anything has none of them.
function transferOf(t) {
  const out = {};
  if (!t) return out;
  for (const key of TRANSFER_FIELDS) if (byteCount(t[key]) !== null) out[key] = t[key];
  return out;
}

function readTask(t) {
  const out = {
    id: typeof t.id === 'string' ? t.id : String(t.id),
    title: text(t.title),
    thumbnail: text(t.thumbnail),
    status: typeof t.status === 'string' ? t.status : 'NEW',
    progress: number(t.progress),
    resultPath: text(t.resultPath),
  };
  return Object.assign(out, transferOf(t));
}

/** One job with every field present and of its type, or null when it has no usable id. */
export function readJob(j) {
  if (!j || typeof j !== 'object' || !Number.isSafeInteger(j.id)) return null;
  const hint = j.hint && typeof j.hint === 'object' && typeof j.hint.text === 'string' && j.hint.text.trim()
    ? { kind: text(j.hint.kind), text: j.hint.text }
    : null;
  return {
    id: j.id,
    url: text(j.url) ?? '',
    preset: text(j.preset),
    options: j.options && typeof j.options === 'object' && !Array.isArray(j.options) ? j.options : {},
    state: typeof j.state === 'string' ? j.state : 'queued',
    createdAt: text(j.createdAt),
    startedAt: text(j.startedAt),
    endedAt: text(j.endedAt),
    exitCode: number(j.exitCode),
    signal: number(j.signal),
    reason: text(j.reason),
    hint,
    retryOf: Number.isSafeInteger(j.retryOf) ? j.retryOf : null,
    runs: Number.isSafeInteger(j.runs) && j.runs >= 0 ? j.runs : 0,
    retryAt: text(j.retryAt),
    liveTasks: j.liveTasks === true,
    rootTaskId: typeof j.rootTaskId === 'string' && j.rootTaskId ? j.rootTaskId : null,
    tasks: Array.isArray(j.tasks) ? j.tasks.filter((t) => t && typeof t === 'object' && t.id != null).map(readTask) : [],
  };
}

/** Reads one /jobs/ws frame (or a GET /jobs answer) into an array of jobs; null if it is not one. */
export function parseJobs(frameText) {
  let doc;
  try {
    doc = JSON.parse(frameText);
  } catch {
    return null;
  }
  if (!doc || typeof doc !== 'object' || !Array.isArray(doc.jobs)) return null;
  return doc.jobs.map(readJob).filter(Boolean);
}

/**
 * What a failed job's card says: the hint when the program has one, else the first line of
 * yt-dlp's reason without its "ERROR:" prefix.
 */
export function failureText(job) {
  if (job.hint) return job.hint.text;
  const line = String(job.reason || '')
    .split(/\r?\n/)
    .map((l) => l.trim())
    .find(Boolean);
  return line ? line.replace(/^ERROR:\s*/, '') : '';
}

/** The status a job's task card shows: unfinished work of a stopped job is "STOPPED". */
export function shownStatus(jobState, status) {
  return isJobStopped(jobState) && isActive(status) ? 'STOPPED' : status;
}

function newestTaskId(ids) {
  let best = null;
  for (const id of ids) if (best === null || compareIdsNewestFirst(id, best) < 0) best = id;
  return best;
}

/**
 * Splits the live task table between the jobs. Returns {live, history, free}:
 * - live: jobs of this run of the program, newest first, each {job, tasks: Map}, its tasks taken
 *   from the table (fresher than the job's copy) in the order shown; until its first video
 *   shows, and while the job is open, the job's own root task (the request, while yt-dlp looks
 *   at the link) as the program names it in `rootTaskId`, never shown outside the job;
 * - history: jobs of earlier runs, newest first, with the tasks they recorded (their ids may be
 *   this run's ids of other tasks, so they are never looked up in the table);
 * - free: a Map of the table's tasks that belong to no listed job.
 * The two feeds are separate sockets, so the table can show a job's new task a moment before
 * the job feed lists it: a task newer than every task listed goes to the running job it most
 * likely belongs to, so it does not flash up outside its group until the next frame.
 * With `jobs` null (no job feed) every task is free.
 */
export function arrangeJobs(table, jobs) {
  if (!jobs) return { live: [], history: [], free: table };
  const byNewest = [...jobs].sort((a, b) => b.id - a.id);
  const owner = new Map(); // task id -> live entry
  const roots = new Set();
  const live = [];
  const history = [];
  for (const job of byNewest) {
    const tasks = new Map();
    if (job.liveTasks) {
      const entry = { job, tasks, ids: [] };
      for (const t of job.tasks) {
        if (owner.has(t.id)) continue;
        owner.set(t.id, entry);
        entry.ids.push(t.id);
      }
      const root = job.rootTaskId;
      if (root !== null && table.has(root) && !owner.has(root)) {
        owner.set(root, entry);
        entry.ids.push(root);
        roots.add(root);
      }
      live.push(entry);
    } else {
      const videoUrl = job.tasks.length === 1 ? job.url : '';
      for (const t of job.tasks) {
        tasks.set(t.id, { status: shownStatus(job.state, t.status), videoUrl, title: t.title, thumbnail: t.thumbnail, progress: t.progress, resultPath: t.resultPath, ...transferOf(t) });
      }
      history.push({ job, tasks });
    }
  }

  const listedNewest = newestTaskId(owner.keys());
  const running = live.filter((e) => e.job.state === 'running');
  if (running.length) {
    // Oldest first: a job's newest task moves on with each one it is given.
    const unowned = [...table.keys()].filter((id) => !owner.has(id)).sort((a, b) => -compareIdsNewestFirst(a, b));
    for (const id of unowned) {
      if (listedNewest !== null && compareIdsNewestFirst(id, listedNewest) >= 0) continue;
      let best = null;
      let bestNewest = null;
      for (const entry of running) {
        const newest = newestTaskId(entry.ids);
        if (newest !== null && compareIdsNewestFirst(newest, id) <= 0) continue; // must be older than the task
        if (best === null || (newest !== null && (bestNewest === null || compareIdsNewestFirst(newest, bestNewest) < 0))) {
          best = entry;
          bestNewest = newest;
        }
      }
      if (best) {
        owner.set(id, best);
        best.ids.push(id);
      }
    }
  }

  const free = new Map();
  for (const [id, task] of table) if (!owner.has(id)) free.set(id, task);
  const out = live.map(({ job, tasks, ids }) => {
    const known = new Map(job.tasks.map((t) => [t.id, t]));
    // The root says "fetching info" until the first video shows; then the group says it all.
    // Once the job has ended, its head says how: a root the table still holds (its removal may
    // come a moment later, or never for a yt-dlp that could not start) adds nothing.
    const videos = ids.filter((id) => !roots.has(id));
    const shownIds = videos.length || !isJobOpen(job.state) ? videos : ids;
    for (const id of shownIds.sort(compareIdsNewestFirst)) {
      const task = table.get(id);
      // The table is fresher about state and progress; only the feed knows bytes and speed.
      if (task) tasks.set(id, { ...task, ...transferOf(known.get(id)), status: shownStatus(job.state, task.status) });
      else {
        // Listed by the job but not (or no longer) in the table: its last known state.
        const t = known.get(id);
        tasks.set(id, { status: shownStatus(job.state, t.status), videoUrl: '', title: t.title, thumbnail: t.thumbnail, progress: t.progress, resultPath: t.resultPath, ...transferOf(t) });
      }
    }
    return { job, tasks };
  });
  return { live: out, history, free };
}

/** The title a job goes by: its one video's title once known, else its link. */
export function jobTitle(job, tasks) {
  if (tasks && tasks.size === 1) {
    const [task] = tasks.values();
    if (task.title && task.title.trim()) return task.title.trim();
  }
  return job.url || `Download ${job.id}`;
}

/**
 * What a paused job's card says it keeps: its bytes when every video has a total (yt-dlp's
 * estimate for a stream, said as such), else the mean progress of its videos (a finished one
 * counts whole, one not begun as nothing), else nothing.
 */
export function pausedText(tasks, locale = undefined) {
  const list = tasks ? [...tasks.values()] : [];
  if (!list.length) return 'Paused.';
  const bytes = summedBytes(list);
  if (bytes && bytes.total > 0) {
    const kept = (bytes.estimated ? TRANSFER_TEXTS.sizeOfAbout : TRANSFER_TEXTS.sizeOf)(bytesText(bytes.done, locale), bytesText(bytes.total, locale));
    return `Paused — ${kept}`;
  }
  const parts = list.map((t) => (t.status === 'COMPLETE' ? 1 : clampProgress(t.progress)));
  if (parts.every((p) => p === null)) return 'Paused.';
  const mean = parts.reduce((sum, p) => sum + (p ?? 0), 0) / parts.length;
  return `Paused — ${progressPercent(mean)} %`;
}

/** Ids of the jobs that a later job retried. */
export function retriedIds(jobs) {
  const out = new Set();
  for (const job of jobs || []) if (job.retryOf !== null) out.add(job.retryOf);
  return out;
}

/**
 * A job tried again is one entry: its newest attempt, with the earlier ones inside it. Returns
 * {earlier: Map from the newest attempt's id to its earlier attempts (newest first), hidden: the
 * ids of those earlier attempts}. An attempt tried twice goes under its newest retry.
 */
export function foldAttempts(jobs) {
  const byId = new Map((jobs || []).map((j) => [j.id, j]));
  const earlier = new Map();
  const hidden = new Set();
  for (const job of [...byId.values()].sort((a, b) => b.id - a.id)) {
    if (hidden.has(job.id)) continue;
    const list = [];
    for (let at = byId.get(job.retryOf); at && !hidden.has(at.id); at = byId.get(at.retryOf)) {
      hidden.add(at.id);
      list.push(at);
    }
    if (list.length) earlier.set(job.id, list);
  }
  return { earlier, hidden };
}

/**
 * Splits entries ({job, ...}) into the queued ones, oldest first as they will start, each given
 * its `position` in line (null for one waiting to try again by itself at `retryAt`, which is
 * not in line), and the rest in their order.
 */
export function waitingInLine(entries) {
  const waiting = entries.filter((e) => e.job.state === 'queued').sort((a, b) => a.job.id - b.job.id);
  let position = 0;
  return {
    waiting: waiting.map((e) => ({ ...e, position: e.job.retryAt ? null : (position += 1) })),
    rest: entries.filter((e) => e.job.state !== 'queued'),
  };
}

/**
 * What the page shows where, from arrangeJobs' result and the jobs it was given: `waiting`, the
 * queued jobs of any run in the order they start (see waitingInLine); `live` and `history`,
 * the other jobs, each entry given `earlier`, its earlier attempts, and none of those attempts
 * shown on their own.
 */
export function sectionJobs(arranged, jobs) {
  const { earlier, hidden } = foldAttempts(jobs);
  const fold = (entries) => entries.filter((e) => !hidden.has(e.job.id)).map((e) => ({ ...e, earlier: earlier.get(e.job.id) ?? [] }));
  const live = waitingInLine(fold(arranged.live));
  const history = waitingInLine(fold(arranged.history));
  const { waiting } = waitingInLine([...live.waiting, ...history.waiting]);
  return { waiting, live: live.rest, history: history.rest };
}

/** Interrupted jobs not yet resumed nor dismissed, oldest first (the order to resume them in). */
export function interruptedToResume(jobs, dismissed) {
  const retried = retriedIds(jobs);
  return (jobs || [])
    .filter((j) => j.state === 'interrupted' && !retried.has(j.id) && !dismissed.has(j.id))
    .sort((a, b) => a.id - b.id);
}

export function interruptedNotice(n) {
  return n === 1 ? '1 download was interrupted when Velmar closed' : `${n} downloads were interrupted when Velmar closed`;
}

/**
 * Jobs that have failed, been cancelled or paused since `previous`, for one sentence in a polite live
 * region: those seen open then, and those newer than any seen then (ids only grow), since a job
 * that fails at once may be first seen ended. Nothing is news in the first list (`previous`
 * null), and an older ended job that moves into the list when another is removed is not either.
 */
export function newlyStopped(previous, next) {
  if (!previous) return [];
  const wasOpen = new Set(previous.filter((j) => isJobOpen(j.state)).map((j) => j.id));
  const seen = new Set(previous.map((j) => j.id));
  const newest = previous.reduce((most, j) => Math.max(most, j.id), 0);
  return (next || []).filter(
    (j) => (j.state === 'failed' || j.state === 'cancelled' || j.state === 'paused') && (wasOpen.has(j.id) || (!seen.has(j.id) && j.id > newest)),
  );
}

export function stoppedAnnouncement(jobs, titleOf) {
  const failed = jobs.filter((j) => j.state === 'failed');
  const cancelled = jobs.filter((j) => j.state === 'cancelled');
  const paused = jobs.filter((j) => j.state === 'paused');
  const part = (list, one, many) => {
    if (!list.length) return '';
    return list.length === 1 ? `${one}: ${titleOf(list[0])}.` : `${list.length} ${many}.`;
  };
  return [
    part(failed, 'Download failed', 'downloads failed'),
    part(cancelled, 'Download cancelled', 'downloads cancelled'),
    part(paused, 'Download paused', 'downloads paused'),
  ]
    .filter(Boolean)
    .join(' ');
}

// What a download has moved so far, in words a person reads: sizes, speeds, time left, a share
// done, and the same summed over a playlist. Numbers go through Intl so they read as the
// browser's language writes them; the sentences are kept here, whole, in one place. Pure;
// shared by the page and the browser extension. `locale` is undefined for the browser's own.

const TEXTS = Object.freeze({
  sizeOf: (done, total) => `${done} of ${total}`,
  sizeOfAbout: (done, total) => `${done} of about ${total}`,
  left: (time) => `${time} left`,
  videosDone: (done, total) => `${done} of ${total} done`,
  converting: 'Converting…',
  queueNext: 'Next in line',
  queuePosition: (n) => `Number ${n} in line`,
  retryAt: (time) => `Trying again at ${time}.`,
});
export { TEXTS as TRANSFER_TEXTS };

/** What a task has moved, as the job feed gives it: each a count, or absent. */
export const TRANSFER_FIELDS = Object.freeze(['downloadedBytes', 'totalBytes', 'totalBytesEstimate', 'speed', 'eta', 'fragmentIndex', 'fragmentCount']);

/** Whether two tasks have moved the same. */
export function sameTransfer(a, b) {
  return TRANSFER_FIELDS.every((key) => a[key] === b[key]);
}

const count = (v) => (Number.isSafeInteger(v) && v >= 0 ? v : null);
const rate = (v) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : null);

// Formatters are costly to build and these run for every card once a second.
const formatters = new Map();
function unitFormat(locale, unit, display = 'short', digits = 1) {
  const key = `${locale}|${unit}|${display}|${digits}`;
  let f = formatters.get(key);
  if (!f) {
    f = new Intl.NumberFormat(locale, { style: 'unit', unit, unitDisplay: display, maximumFractionDigits: digits });
    formatters.set(key, f);
  }
  return f;
}
function listFormat(locale, style = 'short') {
  const key = `${locale}|list|${style}`;
  let f = formatters.get(key);
  if (!f) {
    f = new Intl.ListFormat(locale, { type: 'unit', style });
    formatters.set(key, f);
  }
  return f;
}

const UNITS = ['kilobyte', 'megabyte', 'gigabyte', 'terabyte'];

// Decimal units (as file managers and yt-dlp's sizes are read), one decimal from a kilobyte on.
function scaled(bytes) {
  let value = bytes;
  let unit = -1;
  while (value >= 999.95 && unit < UNITS.length - 1) {
    value /= 1000;
    unit += 1;
  }
  return { value, unit };
}

/** "512 bytes", "1.5 kB", "3.9 GB"; '' when unknown. */
export function bytesText(bytes, locale = undefined) {
  const n = count(bytes);
  if (n === null) return '';
  const { value, unit } = scaled(n);
  // "512 byte" is how the short form reads in English; the long one is a plain plural.
  return unit < 0 ? unitFormat(locale, 'byte', 'long', 0).format(n) : unitFormat(locale, UNITS[unit]).format(value);
}

/** "2.1 MB/s"; '' when unknown. */
export function speedText(bytesPerSecond, locale = undefined) {
  const n = rate(bytesPerSecond);
  if (n === null) return '';
  const { value, unit } = scaled(n);
  return unit < 0 ? unitFormat(locale, 'byte-per-second', 'short', 0).format(Math.round(value)) : unitFormat(locale, `${UNITS[unit]}-per-second`).format(value);
}

/** "40 sec", "9 min" (minutes rounded up: a countdown should not reach nothing early), "1 hr 5 min". */
export function durationText(seconds, locale = undefined) {
  const n = rate(seconds);
  if (n === null) return '';
  const s = Math.ceil(n);
  if (s < 60) return unitFormat(locale, 'second', 'short', 0).format(s);
  const minutes = Math.ceil(s / 60);
  if (minutes < 60) return unitFormat(locale, 'minute', 'short', 0).format(minutes);
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  const h = unitFormat(locale, 'hour', 'short', 0).format(hours);
  return rest ? listFormat(locale, 'narrow').format([h, unitFormat(locale, 'minute', 'short', 0).format(rest)]) : h;
}

/** "1.2 MB of 3.9 MB", "1.2 MB of about 3.9 MB" (only an estimate known), "1.2 MB"; '' when nothing is. */
export function sizeProgressText(done, total, estimate, locale = undefined) {
  const d = count(done);
  if (d === null) return '';
  const exact = count(total);
  const about = count(estimate);
  if (exact) return TEXTS.sizeOf(bytesText(d, locale), bytesText(exact, locale));
  if (about) return TEXTS.sizeOfAbout(bytesText(d, locale), bytesText(about, locale));
  return bytesText(d, locale);
}

/**
 * How much of a task is done, 0..1, or null when nothing says: its exact progress, else the
 * fragments fetched of a stream's, else its bytes against yt-dlp's estimate of the total.
 */
export function transferFraction(task) {
  const p = task.progress;
  if (typeof p === 'number' && Number.isFinite(p)) return Math.min(1, Math.max(0, p));
  const index = count(task.fragmentIndex);
  const fragments = count(task.fragmentCount);
  if (index !== null && fragments) return Math.min(1, index / fragments);
  const done = count(task.downloadedBytes);
  const estimate = count(task.totalBytesEstimate);
  if (done !== null && estimate) return Math.min(1, done / estimate);
  return null;
}

/** The line under a video's bar: its bytes, and while it downloads its speed and time left. */
export function taskTransferText(task, locale = undefined) {
  if (task.status === 'POST_PROCESSING') return TEXTS.converting;
  const parts = [sizeProgressText(task.downloadedBytes, task.totalBytes, task.totalBytesEstimate, locale)];
  if (task.status === 'DOWNLOADING') {
    parts.push(speedText(task.speed, locale));
    const eta = durationText(task.eta, locale);
    if (eta) parts.push(TEXTS.left(eta));
  }
  const shown = parts.filter(Boolean);
  return shown.length ? listFormat(locale).format(shown) : '';
}

/**
 * The bytes of several videos together: {done, total, estimated}, total null unless every video
 * has one (exact or estimated), `estimated` when any is only an estimate. A finished video whose
 * count stopped short counts whole. Null when no video has a count.
 */
export function summedBytes(tasks) {
  let done = 0;
  let total = 0;
  let known = false;
  let allTotals = true;
  let estimated = false;
  for (const t of tasks) {
    const d = count(t.downloadedBytes);
    const exact = count(t.totalBytes) || null;
    const about = count(t.totalBytesEstimate) || null;
    const whole = exact ?? about;
    if (whole === null) allTotals = false;
    else total += whole;
    if (exact === null && about !== null) estimated = true;
    if (t.status === 'COMPLETE' && whole !== null) {
      done += whole;
      known = true;
    } else if (d !== null) {
      done += whole !== null ? Math.min(d, whole) : d;
      known = true;
    }
  }
  return known ? { done, total: allTotals ? total : null, estimated } : null;
}

/**
 * A playlist's head: "3 of 12 done, 1.4 GB of about 3 GB, 2.1 MB/s, 9 min left". Speeds are
 * summed over the videos downloading now, and the time left is what remains at that speed.
 * '' for a job of one video, whose card says it all.
 */
export function jobTransferText(tasks, locale = undefined) {
  const list = tasks ? [...tasks.values()] : [];
  if (list.length < 2) return '';
  const finished = list.filter((t) => t.status === 'COMPLETE').length;
  const parts = [TEXTS.videosDone(finished, list.length)];
  const bytes = summedBytes(list);
  if (bytes) {
    const done = bytesText(bytes.done, locale);
    if (bytes.total === null) parts.push(done);
    else parts.push((bytes.estimated ? TEXTS.sizeOfAbout : TEXTS.sizeOf)(done, bytesText(bytes.total, locale)));
  }
  let speed = null;
  for (const t of list) {
    const s = rate(t.speed);
    if (t.status === 'DOWNLOADING' && s !== null) speed = (speed ?? 0) + s;
  }
  if (speed !== null) {
    parts.push(speedText(speed, locale));
    if (speed > 0 && bytes && bytes.total !== null) parts.push(TEXTS.left(durationText(Math.max(0, bytes.total - bytes.done) / speed, locale)));
  }
  return listFormat(locale).format(parts);
}

/** Where a waiting job stands: "Next in line" for the first, "Number 2 in line" after. */
export function queuePositionText(position) {
  return position <= 1 ? TEXTS.queueNext : TEXTS.queuePosition(position);
}

/** "Trying again at 14:05." for a job that waits to try again by itself; '' for a bad time. */
export function retryAtText(iso, locale = undefined, timeZone = undefined) {
  const when = typeof iso === 'string' ? new Date(iso) : null;
  if (!when || Number.isNaN(when.getTime())) return '';
  return TEXTS.retryAt(new Intl.DateTimeFormat(locale, { hour: 'numeric', minute: '2-digit', timeZone }).format(when));
}

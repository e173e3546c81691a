// What a task card says about a task: badge, progress, title, preview address. Pure functions,
// shared by the page and the browser extension.

/** Badge text and CSS modifier per task state. */
export const STATUSES = Object.freeze({
  NEW: Object.freeze({ label: 'Queued', tone: 'new' }),
  EXTRACTING: Object.freeze({ label: 'Fetching info', tone: 'extracting' }),
  DOWNLOADING: Object.freeze({ label: 'Downloading', tone: 'downloading' }),
  POST_PROCESSING: Object.freeze({ label: 'Processing', tone: 'processing' }),
  FAILED: Object.freeze({ label: 'Failed', tone: 'failed' }),
  COMPLETE: Object.freeze({ label: 'Complete', tone: 'complete' }),
  // Not a state of the program's table: the page shows it for the unfinished tasks of a job
  // that failed, was cancelled or was cut short by the program closing.
  STOPPED: Object.freeze({ label: 'Stopped', tone: 'stopped' }),
});

export function statusInfo(status) {
  return Object.hasOwn(STATUSES, status) ? STATUSES[status] : { label: String(status || 'Unknown'), tone: 'unknown' };
}

/** A task still has work ahead of it unless it finished, failed or its job stopped. */
export function isActive(status) {
  return status !== 'COMPLETE' && status !== 'FAILED' && status !== 'STOPPED';
}

/** "3 items · 1 active"; empty for an empty list. */
export function taskCountText(total, active) {
  if (!total) return '';
  return `${total} ${total === 1 ? 'item' : 'items'}${active ? ` · ${active} active` : ''}`;
}

/** Progress is a raw fraction that may be null, NaN or beyond 1; returns 0..1 or null. */
export function clampProgress(progress) {
  if (typeof progress !== 'number' || !Number.isFinite(progress)) return null;
  return Math.min(1, Math.max(0, progress));
}

/** Whole percent, rounded down so a running download never claims "100%" too early. */
export function progressPercent(progress) {
  const p = clampProgress(progress);
  return p === null ? null : Math.floor(p * 100 + 1e-9);
}

export function progressText(progress) {
  const pct = progressPercent(progress);
  return pct === null ? '' : `${pct}%`;
}

export function displayTitle(task) {
  const title = task && typeof task.title === 'string' ? task.title.trim() : '';
  if (title) return title;
  return (task && task.videoUrl) || 'Untitled';
}

/** Only web images are shown; other schemes in a thumbnail field are ignored. */
export function safeImageUrl(url) {
  return typeof url === 'string' && /^https?:\/\//i.test(url) ? url : null;
}

/**
 * "<origin>/preview/<path>" with each segment percent-encoded, so '#', '?', spaces and unicode
 * survive. The page passes no origin (same server); the extension passes the program's.
 */
export function previewUrl(resultPath, origin = '') {
  const segments = String(resultPath)
    .split('/')
    .filter((s) => s !== '' && s !== '.');
  return `${origin}/preview/` + segments.map(encodeURIComponent).join('/');
}

export function fileName(resultPath) {
  const segments = String(resultPath).split('/').filter(Boolean);
  return segments.length ? segments[segments.length - 1] : String(resultPath);
}

const VIDEO_EXT = new Set(['mp4', 'm4v', 'webm', 'mkv', 'mov', 'ogv', '3gp']);
const AUDIO_EXT = new Set(['mp3', 'm4a', 'ogg', 'oga', 'opus', 'wav', 'flac', 'aac', 'weba', 'mka']);
const IMAGE_EXT = new Set(['jpg', 'jpeg', 'png', 'gif', 'webp', 'avif', 'bmp']);

/**
 * Which element shows a finished file: 'video', 'audio', 'image' or 'link'. Only the first three
 * are ever offered to open: anything else (a page, an SVG, a script a hostile site got saved)
 * could run on the program's own origin.
 */
export function mediaKind(resultPath) {
  const name = fileName(resultPath);
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return 'link';
  const ext = name.slice(dot + 1).toLowerCase();
  if (VIDEO_EXT.has(ext)) return 'video';
  if (AUDIO_EXT.has(ext)) return 'audio';
  if (IMAGE_EXT.has(ext)) return 'image';
  return 'link';
}

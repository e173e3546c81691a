// Pure helpers for the Velmar page: no DOM, no network, so they run in node too.

/** Download presets, in the order the chooser shows them. `name` is what the server expects. */
export const PRESETS = Object.freeze([
  { name: 'video', group: 'Video', label: 'Video, as is (default)', description: 'Video in the format the site offers' },
  { name: 'mp4', group: 'Video', label: 'Video, MP4', description: 'Video re-encoded to MP4' },
  { name: '720p', group: 'Video', label: 'Video, MP4 up to 720p', description: 'Video up to 720p, re-encoded to MP4' },
  { name: 'sponsorblock', group: 'Video', label: 'Video, MP4 without sponsors', description: 'Video up to 1080p as MP4, sponsor segments removed' },
  { name: 'audio', group: 'Audio', label: 'Audio, best format', description: 'Audio only, in the best format available' },
  { name: 'mp3', group: 'Audio', label: 'Audio, MP3', description: 'Audio only, as MP3' },
  { name: 'ogg', group: 'Audio', label: 'Audio, Ogg Vorbis', description: 'Audio only, as Ogg Vorbis' },
  { name: 'mp3meta', group: 'Audio with tags', label: 'MP3 + metadata', description: 'MP3 with embedded metadata' },
  { name: 'oggmeta', group: 'Audio with tags', label: 'Ogg Vorbis + metadata', description: 'Ogg Vorbis with embedded metadata' },
  { name: 'mp3thumbnail', group: 'Audio with tags', label: 'MP3 + cover', description: 'MP3 with a square cover picture' },
  { name: 'oggthumbnail', group: 'Audio with tags', label: 'Ogg Vorbis + cover', description: 'Ogg Vorbis with a square cover picture' },
  { name: 'mp3allmeta', group: 'Audio with tags', label: 'MP3 + cover + metadata', description: 'MP3 with a cover picture and metadata' },
  { name: 'oggallmeta', group: 'Audio with tags', label: 'Ogg Vorbis + cover + metadata', description: 'Ogg Vorbis with a cover picture and metadata' },
  { name: 'mp3sponsorblock', group: 'Music only', label: 'MP3, non-music parts cut', description: 'MP3 with non-music segments removed' },
  { name: 'oggsponsorblock', group: 'Music only', label: 'Ogg Vorbis, non-music parts cut', description: 'Ogg Vorbis with non-music segments removed' },
].map(Object.freeze));

/** "video" is what the server does anyway when no preset is named, so it is the natural default. */
export const DEFAULT_PRESET = 'video';

const PRESET_BY_NAME = new Map(PRESETS.map((p) => [p.name, p]));

export function isKnownPreset(name) {
  return typeof name === 'string' && PRESET_BY_NAME.has(name);
}

export function presetDescription(name) {
  const preset = PRESET_BY_NAME.get(name);
  return preset ? preset.description : '';
}

export function presetLabel(name) {
  const preset = PRESET_BY_NAME.get(name);
  return preset ? preset.label : String(name);
}

/** Presets grouped for <optgroup>, keeping the order of PRESETS. */
export function presetGroups() {
  const groups = new Map();
  for (const p of PRESETS) {
    if (!groups.has(p.group)) groups.set(p.group, []);
    groups.get(p.group).push(p);
  }
  return [...groups].map(([label, presets]) => ({ label, presets }));
}

/** A stored choice may be stale or tampered with; fall back to the default then. */
export function restorePreset(stored) {
  return isKnownPreset(stored) ? stored : DEFAULT_PRESET;
}

/** Badge text and CSS modifier per task state. */
export const STATUSES = Object.freeze({
  NEW: Object.freeze({ label: 'Queued', tone: 'new' }),
  EXTRACTING: Object.freeze({ label: 'Fetching info', tone: 'extracting' }),
  DOWNLOADING: Object.freeze({ label: 'Downloading', tone: 'downloading' }),
  POST_PROCESSING: Object.freeze({ label: 'Processing', tone: 'processing' }),
  FAILED: Object.freeze({ label: 'Failed', tone: 'failed' }),
  COMPLETE: Object.freeze({ label: 'Complete', tone: 'complete' }),
});

export function statusInfo(status) {
  return Object.hasOwn(STATUSES, status) ? STATUSES[status] : { label: String(status || 'Unknown'), tone: 'unknown' };
}

const DECIMAL = /^\d+$/;

/**
 * Orders task ids newest first. Ids are decimal counters, so "10" is newer than "9";
 * BigInt keeps that true past 2^53. Anything that is not a counter goes last.
 */
export function compareIdsNewestFirst(a, b) {
  const an = DECIMAL.test(a);
  const bn = DECIMAL.test(b);
  if (an && bn) {
    const x = BigInt(a);
    const y = BigInt(b);
    return x > y ? -1 : x < y ? 1 : 0;
  }
  if (an !== bn) return an ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

/** The table's member order is arbitrary; returns [id, task] pairs newest first. */
export function sortedTasks(tasks) {
  return Object.keys(tasks || {})
    .sort(compareIdsNewestFirst)
    .map((id) => [id, tasks[id]]);
}

/**
 * Reads one WebSocket frame. Returns the tasks object, or null when the frame is not a
 * task table, so a stray frame never wipes the list.
 */
export function parseTable(text) {
  let doc;
  try {
    doc = JSON.parse(text);
  } catch {
    return null;
  }
  const tasks = doc && typeof doc === 'object' && doc.state && doc.state.tasks;
  if (!tasks || typeof tasks !== 'object' || Array.isArray(tasks)) return null;
  const out = {};
  for (const [id, t] of Object.entries(tasks)) {
    if (!t || typeof t !== 'object') continue;
    out[id] = {
      status: typeof t.status === 'string' ? t.status : 'NEW',
      videoUrl: typeof t.videoUrl === 'string' ? t.videoUrl : '',
      title: typeof t.title === 'string' ? t.title : null,
      thumbnail: typeof t.thumbnail === 'string' ? t.thumbnail : null,
      progress: typeof t.progress === 'number' ? t.progress : null,
      resultPath: typeof t.resultPath === 'string' ? t.resultPath : null,
    };
  }
  return out;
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

/** "/preview/<path>" with each segment percent-encoded, so '#', '?', spaces and unicode survive. */
export function previewUrl(resultPath) {
  const segments = String(resultPath)
    .split('/')
    .filter((s) => s !== '' && s !== '.');
  return '/preview/' + segments.map(encodeURIComponent).join('/');
}

export function fileName(resultPath) {
  const segments = String(resultPath).split('/').filter(Boolean);
  return segments.length ? segments[segments.length - 1] : String(resultPath);
}

const VIDEO_EXT = new Set(['mp4', 'm4v', 'webm', 'mkv', 'mov', 'ogv', '3gp']);
const AUDIO_EXT = new Set(['mp3', 'm4a', 'ogg', 'oga', 'opus', 'wav', 'flac', 'aac', 'weba', 'mka']);
const IMAGE_EXT = new Set(['jpg', 'jpeg', 'png', 'gif', 'webp', 'avif', 'bmp']);

/** Which element shows a finished file: 'video', 'audio', 'image' or 'link'. */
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

/**
 * Picks the link out of a drop or paste. uri-list lines starting with '#' are comments;
 * plain text is taken as it is (trimmed), since the server accepts any text yt-dlp understands.
 */
export function pickDroppedUrl({ uriList = '', text = '' } = {}) {
  for (const line of String(uriList).split(/\r?\n/)) {
    const l = line.trim();
    if (l && !l.startsWith('#')) return l;
  }
  const t = String(text).trim();
  return t || null;
}

/** Reconnect delay: 0.5 s doubling up to 5 s. */
export function reconnectDelay(attempt) {
  const n = Math.max(0, Math.floor(attempt));
  return Math.min(5000, 500 * 2 ** Math.min(n, 10));
}

/** Message for a failed request: the server's own text when it sent one. */
export function requestErrorMessage(action, status, bodyText) {
  const detail = String(bodyText || '').trim().replace(/\s+/g, ' ');
  const clipped = detail.length > 300 ? detail.slice(0, 299) + '…' : detail;
  return clipped ? `${action} failed (${status}): ${clipped}` : `${action} failed (HTTP ${status}).`;
}

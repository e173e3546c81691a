// Requests to the program: start a download, open the folder, open a file in the cutter, and
// the jobs, settings and probe routes.
// Shared by the page (origin '') and the browser extension (the program's origin).

export const UNREACHABLE = 'Velmar could not be reached. Is the program still running?';

/** Message for a failed request: the server's own text when it sent one. */
export function requestErrorMessage(action, status, bodyText) {
  const detail = String(bodyText || '').trim().replace(/\s+/g, ' ');
  const clipped = detail.length > 300 ? detail.slice(0, 299) + '…' : detail;
  return clipped ? `${action} failed (${status}): ${clipped}` : `${action} failed (HTTP ${status}).`;
}

/**
 * POSTs `body` as JSON (or nothing) to `origin + path`. Resolves to {ok, status, text}, where
 * text is the error body; rejects only when the program cannot be reached.
 */
export async function post(origin, path, body, fetchImpl = globalThis.fetch) {
  const init = { method: 'POST' };
  if (body !== undefined) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(body);
  }
  const res = await fetchImpl(`${origin}${path}`, init);
  const text = res.ok ? '' : await res.text().catch(() => '');
  return { ok: res.ok, status: res.status, text };
}

export const startDownload = (origin, videoUrl, preset, fetchImpl) =>
  post(origin, '/download', { video_url: videoUrl, preset }, fetchImpl);

export const openFolder = (origin, fetchImpl) => post(origin, '/open-dir', undefined, fetchImpl);

export const openInLosslessCut = (origin, resultPath, fetchImpl) =>
  post(origin, '/lossless-cut', { file: resultPath }, fetchImpl);

/**
 * Sends `method` to `origin + path` with `body` as JSON (if given) and reads the answer:
 * {ok, status, data, text}, where data is the parsed JSON answer (null for any other) and text
 * the body as sent. Rejects only when the program cannot be reached or `signal` aborts.
 */
export async function request(origin, method, path, body, { fetchImpl = globalThis.fetch, signal, keepalive } = {}) {
  const init = { method };
  if (signal) init.signal = signal;
  // A request sent while the page closes must outlive it.
  if (keepalive) init.keepalive = true;
  if (body !== undefined) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(body);
  }
  const res = await fetchImpl(`${origin}${path}`, init);
  const text = method === 'HEAD' ? '' : await res.text().catch(() => '');
  const type = (res.headers && res.headers.get && res.headers.get('Content-Type')) || '';
  let data = null;
  if (/^application\/([a-z0-9.+-]+\+)?json/i.test(type) || (!type && /^\s*[{[]/.test(text))) {
    try {
      data = JSON.parse(text);
    } catch {
      data = null;
    }
  }
  return { ok: res.ok, status: res.status, data, text };
}

/** What a refused request says: the server's {"error": …} when it sent one, else its text. */
export function answerErrorText(answer) {
  const error = answer.data && typeof answer.data.error === 'string' ? answer.data.error : null;
  return error ?? answer.text;
}

export const failureMessage = (action, answer) => requestErrorMessage(action, answer.status, answerErrorText(answer));

const jobPath = (id) => `/jobs/${encodeURIComponent(id)}`;

/** POST /jobs: a download with options. The answer's data is the new job. */
export const createJob = (origin, url, preset, options, fetchImpl) =>
  request(origin, 'POST', '/jobs', { url, preset, options }, { fetchImpl });
export const cancelJob = (origin, id, fetchImpl) => request(origin, 'POST', `${jobPath(id)}/cancel`, undefined, { fetchImpl });
export const retryJob = (origin, id, fetchImpl) => request(origin, 'POST', `${jobPath(id)}/retry`, undefined, { fetchImpl });
/** The same job goes on from what its last run left on disk. */
export const resumeJob = (origin, id, fetchImpl) => request(origin, 'POST', `${jobPath(id)}/resume`, undefined, { fetchImpl });
export const pauseJob = (origin, id, fetchImpl) => request(origin, 'POST', `${jobPath(id)}/pause`, undefined, { fetchImpl });
export const removeJob = (origin, id, fetchImpl, keepalive = false) => request(origin, 'DELETE', jobPath(id), undefined, { fetchImpl, keepalive });
/** POST /jobs/forget: ended jobs leave the history (their files stay); others are skipped. */
export const forgetJobs = (origin, ids, fetchImpl, keepalive = false) =>
  request(origin, 'POST', '/jobs/forget', { ids }, { fetchImpl, keepalive });
const taskPath = (id, taskId) => `${jobPath(id)}/tasks/${encodeURIComponent(taskId)}`;
/** Opens a video's finished file with the desktop's default application. */
export const playFile = (origin, id, taskId, fetchImpl) => request(origin, 'POST', `${taskPath(id, taskId)}/play`, undefined, { fetchImpl });
/** Opens the file manager with a video's finished file selected. */
export const showFile = (origin, id, taskId, fetchImpl) => request(origin, 'POST', `${taskPath(id, taskId)}/show`, undefined, { fetchImpl });
/** Which desktop programs Velmar can hand a file to: {losslessCut}. */
export const desktopTools = (origin, fetchImpl) => request(origin, 'GET', '/desktop-tools', undefined, { fetchImpl });
export const jobLog = (origin, id, fetchImpl) => request(origin, 'GET', `${jobPath(id)}/log`, undefined, { fetchImpl });
export const getSettings = (origin, fetchImpl) => request(origin, 'GET', '/settings', undefined, { fetchImpl });
export const putSettings = (origin, settings, fetchImpl) => request(origin, 'PUT', '/settings', settings, { fetchImpl });
export const cookieBrowsers = (origin, fetchImpl) => request(origin, 'GET', '/cookie-browsers', undefined, { fetchImpl });

/** POST /probe; `signal` stops it (the program stops its yt-dlp when the request goes away). */
export const probeLink = (origin, url, cookiesFrom, { signal, fetchImpl } = {}) =>
  request(origin, 'POST', '/probe', { url, cookiesFrom: cookiesFrom || null }, { signal, fetchImpl });

/** Whether a finished file is still in the download folder: true, false, or null if unknown. */
export async function resultExists(previewSrc, fetchImpl = globalThis.fetch) {
  try {
    const res = await fetchImpl(previewSrc, { method: 'HEAD', cache: 'no-store' });
    if (res.ok) return true;
    return res.status === 404 ? false : null;
  } catch {
    return null;
  }
}

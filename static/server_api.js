// Requests to the program: start a download, open the folder, open a file in the cutter.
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

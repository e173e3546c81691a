// Talking to the Velmar program from the extension: its one address, and a download request that
// always ends in a sentence a person can act on. Used by the popup and the background script.
import { createJob, failureMessage, requestErrorMessage, startDownload } from './shared/server_api.js';

/** The program listens here and nowhere else; the manifest grants exactly this origin. */
export const VELMAR_ORIGIN = 'http://127.0.0.1:49333';

export const NOT_RUNNING = 'Velmar is not running. Start it, then try again.';

/** Only web addresses are worth sending; about:, file: and the extension's own pages are not. */
export function isWebAddress(url) {
  return typeof url === 'string' && /^https?:\/\/[^/]/i.test(url);
}

/**
 * Asks Velmar to download `url` with `preset`, and with `options` (POST /jobs) when there are
 * any; without, exactly as before options existed (POST /download). Resolves to {ok: true} or
 * {ok: false, running, message}; never rejects, so no caller can forget to say what went wrong.
 */
export async function sendToVelmar(url, preset, fetchImpl = globalThis.fetch, options = {}) {
  const withOptions = options && Object.keys(options).length > 0;
  let answer;
  try {
    answer = withOptions
      ? await createJob(VELMAR_ORIGIN, url, preset, options, fetchImpl)
      : await startDownload(VELMAR_ORIGIN, url, preset, fetchImpl);
  } catch {
    // fetch rejects only when nothing answered: the program is not running.
    return { ok: false, running: false, message: NOT_RUNNING };
  }
  if (answer.ok) return { ok: true };
  const message = withOptions
    ? failureMessage('Sending the link to Velmar', answer)
    : requestErrorMessage('Sending the link to Velmar', answer.status, answer.text);
  return { ok: false, running: true, message };
}

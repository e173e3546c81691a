// Downloads being sent right now. A second, different submission while one is on its way is sent
// at once; only the very same link with the very same preset is held back, since that is a double
// press rather than a wish for two copies. Shared by the page and the browser extension.

const key = (url, preset) => JSON.stringify([url, preset]);

export function createSubmissions() {
  const sending = new Set();
  return {
    /** Marks the pair as on its way; false when the same pair is already being sent. */
    begin(url, preset) {
      const k = key(url, preset);
      if (sending.has(k)) return false;
      sending.add(k);
      return true;
    },
    /** The answer for the pair came (or the request failed). */
    end(url, preset) {
      sending.delete(key(url, preset));
    },
    /** How many requests are on their way. */
    get size() {
      return sending.size;
    },
  };
}

/**
 * The finished files of earlier downloads of `url` among `jobs` (the job feed's list), newest
 * first: a new download of the same link would write over them.
 */
export function finishedFilesOf(url, jobs) {
  const out = [];
  for (const job of jobs || []) {
    if (job.state !== 'succeeded' || job.url !== url) continue;
    for (const task of job.tasks || []) if (task.status === 'COMPLETE' && task.resultPath) out.push(task.resultPath);
  }
  return out;
}

// The page's dialogs: a job's details (its log, with Copy), the settings (the parallel
// download limit) and the question before a download would replace a finished file. Native modal dialogs: the rest of the page is inert and Escape closes them;
// Tab wraps around inside them, and focus goes back to the button that opened them. Elements
// and the server origin come in as parameters.
import * as api from './server_api.js';
import { jobStateInfo } from './jobs.js';

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

/**
 * Keeps Tab and Shift+Tab inside `root`, wrapping at either end. A browser's modal dialog lets
 * focus leave for its own toolbar; in Velmar's window there is none, and focus would be lost.
 */
export function keepFocusInside(root) {
  root.addEventListener('keydown', (e) => {
    if (e.key !== 'Tab' || e.altKey || e.ctrlKey || e.metaKey) return;
    const stops = [...root.querySelectorAll(FOCUSABLE)].filter((el) => !el.disabled && el.getClientRects().length > 0);
    if (!stops.length) return;
    const active = root.ownerDocument.activeElement;
    const [first, last] = [stops[0], stops[stops.length - 1]];
    const outside = !root.contains(active) || active === root;
    if (e.shiftKey && (active === first || outside)) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && (active === last || outside)) {
      e.preventDefault();
      first.focus();
    }
  });
}

/** Opens `dialog` modally and gives focus back to `opener` when it closes. */
export function openModal(dialog, opener, focusFirst = null) {
  const restore = () => {
    if (opener && opener.isConnected) opener.focus();
    else dialog.ownerDocument.getElementById('tasks-heading')?.focus();
  };
  dialog.addEventListener('close', restore, { once: true });
  if (!dialog.open) dialog.showModal();
  if (focusFirst) focusFirst.focus();
}

/** Choices of the limit: 0 is no limit. */
export const PARALLEL_CHOICES = Object.freeze([0, 1, 2, 3, 4, 5, 6, 8, 10, 12, 16]);

export function parallelLabel(n) {
  if (n === 0) return 'No limit';
  return n === 1 ? '1 at a time' : `${n} at a time`;
}

/** How often a download that failed for a passing cause may resume by itself (the program takes 0 to 10). */
export const RETRY_CHOICES = Object.freeze([0, 1, 2, 3, 5, 10]);

export function retryLabel(n) {
  if (n === 0) return 'Never';
  return n === 1 ? 'Once' : `Up to ${n} times`;
}

function fillChoices(doc, select, choices, label) {
  for (const n of choices) {
    const option = doc.createElement('option');
    option.value = String(n);
    option.textContent = label(n);
    select.append(option);
  }
}

// A value the program holds that the list lacks (set by a script) is shown as it is.
function choose(doc, select, n, label) {
  if (![...select.options].some((o) => o.value === String(n))) {
    const option = doc.createElement('option');
    option.value = String(n);
    option.textContent = label(n);
    select.append(option);
  }
  select.value = String(n);
}

const clock = (iso) => {
  const d = iso ? new Date(iso) : null;
  return d && !Number.isNaN(d.getTime()) ? d.toLocaleString() : null;
};

/** One line on how a job ended, for the details dialog. */
export function jobSummary(job) {
  const parts = [jobStateInfo(job.state).label];
  // A cancelled yt-dlp ends with an exit code or a signal that only say how it was stopped.
  if (job.state === 'cancelled') parts[0] = 'You cancelled this download.';
  else {
    if (job.exitCode !== null && job.state !== 'succeeded') parts.push(`yt-dlp exit code ${job.exitCode}`);
    if (job.signal !== null) parts.push(`signal ${job.signal}`);
  }
  const started = clock(job.startedAt);
  const ended = clock(job.endedAt);
  if (started) parts.push(`started ${started}`);
  if (ended) parts.push(`ended ${ended}`);
  return parts.join(' · ');
}

async function copyText(doc, text, pre) {
  try {
    await doc.defaultView.navigator.clipboard.writeText(text);
    return true;
  } catch {
    // Without the clipboard API (or its permission) the old way still works in most browsers.
    const range = doc.createRange();
    range.selectNodeContents(pre);
    const selection = doc.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
    try {
      return doc.execCommand('copy');
    } catch {
      return false;
    }
  }
}

/** The details dialog; `show(job, opener)` opens it for a job and loads its log. */
export function createDetailsDialog({ origin, dialog, heading, link, summary, log, status, copy, close }) {
  const doc = dialog.ownerDocument;
  let current = 0;
  keepFocusInside(dialog);
  copy.addEventListener('click', async () => {
    const ok = await copyText(doc, log.textContent, log);
    status.textContent = ok ? 'Copied to the clipboard.' : 'Could not copy: select the text and press Ctrl+C.';
  });
  close.addEventListener('click', () => dialog.close());
  return {
    async show(job, opener, title) {
      const asked = ++current;
      heading.textContent = `Details: ${title}`;
      link.textContent = job.url;
      summary.textContent = job.hint ? `${jobSummary(job)}. ${job.hint.text}` : jobSummary(job);
      log.textContent = 'Loading…';
      status.textContent = '';
      copy.disabled = true;
      openModal(dialog, opener, close);
      try {
        const answer = await api.jobLog(origin, job.id);
        if (asked !== current) return;
        log.textContent = answer.ok ? answer.text || '(Nothing was written.)' : api.failureMessage('Loading the details', answer);
        copy.disabled = !answer.ok;
      } catch {
        if (asked === current) log.textContent = api.UNREACHABLE;
      }
    },
  };
}

/** The settings dialog; `show(opener)` reads the settings and opens it. */
export function createSettingsDialog({ origin, dialog, form, select, retrySelect, status, cancel, save, onSaved }) {
  const doc = dialog.ownerDocument;
  keepFocusInside(dialog);
  fillChoices(doc, select, PARALLEL_CHOICES, parallelLabel);
  fillChoices(doc, retrySelect, RETRY_CHOICES, retryLabel);
  cancel.addEventListener('click', () => dialog.close());
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const value = Number(select.value);
    save.disabled = true;
    status.textContent = 'Saving…';
    try {
      const answer = await api.putSettings(origin, { maxParallelJobs: value, autoRetry: Number(retrySelect.value) });
      if (answer.ok) {
        status.textContent = '';
        dialog.close();
        onSaved(value);
      } else {
        status.textContent = api.failureMessage('Saving', answer);
      }
    } catch {
      status.textContent = api.UNREACHABLE;
    } finally {
      save.disabled = false;
    }
  });
  return {
    async show(opener) {
      status.textContent = '';
      save.disabled = true;
      openModal(dialog, opener, select);
      try {
        const answer = await api.getSettings(origin);
        const n = answer.ok && answer.data ? answer.data.maxParallelJobs : null;
        const retries = answer.ok && answer.data ? answer.data.autoRetry : null;
        if (!Number.isInteger(n) || !Number.isInteger(retries)) {
          status.textContent = answer.ok ? 'Velmar sent settings this page does not understand.' : api.failureMessage('Reading the settings', answer);
          return;
        }
        choose(doc, select, n, parallelLabel);
        choose(doc, retrySelect, retries, retryLabel);
        save.disabled = false;
      } catch {
        status.textContent = api.UNREACHABLE;
      }
    },
  };
}

/**
 * The question asked before a download whose file is already in the download folder:
 * `ask(file, opener)` resolves to 'replace', 'keep' (keep both: the new file gets the video's id
 * in its name) or 'cancel' (also Escape). Nothing is replaced without an answer.
 */
export function createReplaceDialog({ dialog, text, replace, keep, cancel }) {
  keepFocusInside(dialog);
  let choice = 'cancel';
  const choose = (value) => () => {
    choice = value;
    dialog.close();
  };
  replace.addEventListener('click', choose('replace'));
  keep.addEventListener('click', choose('keep'));
  cancel.addEventListener('click', choose('cancel'));
  return {
    ask(file, opener) {
      choice = 'cancel';
      text.textContent = `“${file}” is already in the download folder. Downloading this link again would replace it.`;
      replace.textContent = `Replace “${file}”`;
      const answer = new Promise((resolve) => dialog.addEventListener('close', () => resolve(choice), { once: true }));
      // Cancel first: Enter on a dialog that just popped up must not replace anything.
      openModal(dialog, opener, cancel);
      return answer;
    },
  };
}

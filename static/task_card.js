// One task card: built once per task, then updated in place, touching only the parts whose own
// values changed, because a table arrives for every progress line and a playing preview must
// survive it. Shared by the page and the browser extension: the document, the server origin and
// the cutter action come in as parameters.
import { sameTask } from './task_table.js';
import {
  displayTitle,
  fileName,
  mediaKind,
  previewUrl,
  progressPercent,
  safeImageUrl,
  statusInfo,
} from './task_format.js';
import { TRANSFER_TEXTS, sameTransfer, taskTransferText, transferFraction } from './transfer_format.js';

const SVG_NS = 'http://www.w3.org/2000/svg';
const MISSING = 'This file is no longer in the download folder.';
const UNPLAYABLE = "This preview can't be played here.";
const PLACEHOLDER_ICON =
  'M4 6.5A1.5 1.5 0 0 1 5.5 5h13A1.5 1.5 0 0 1 20 6.5v11a1.5 1.5 0 0 1-1.5 1.5h-13A1.5 1.5 0 0 1 4 17.5zM10 9.5v5l4.5-2.5z';

function el(doc, tag, className, text) {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// Cloning one finished skeleton is much cheaper than building 30 nodes per card by hand.
const skeletons = new WeakMap();

function skeleton(doc) {
  let li = skeletons.get(doc);
  if (li) return li;
  li = el(doc, 'li', 'task');

  const thumb = el(doc, 'div', 'task-thumb');
  const svg = doc.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('class', 'thumb-icon');
  const path = doc.createElementNS(SVG_NS, 'path');
  path.setAttribute('d', PLACEHOLDER_ICON);
  svg.append(path);
  thumb.append(svg);

  const main = el(doc, 'div', 'task-main');
  const head = el(doc, 'div', 'task-head');
  head.append(el(doc, 'h3', 'task-title'), el(doc, 'span', 'badge'));
  const url = el(doc, 'p', 'task-url');
  url.hidden = true;
  const progress = el(doc, 'div', 'task-progress');
  progress.hidden = true;
  const bar = el(doc, 'div', 'bar');
  bar.setAttribute('role', 'progressbar');
  bar.setAttribute('aria-valuemin', '0');
  bar.setAttribute('aria-valuemax', '100');
  bar.append(el(doc, 'div', 'bar-fill'));
  progress.append(bar, el(doc, 'span', 'pct'));
  // Rewritten about once a second while bytes move: not a live region, or a screen reader
  // would read every step. The bar's value says the share done to whoever asks.
  const transfer = el(doc, 'p', 'task-transfer');
  transfer.hidden = true;
  const note = el(doc, 'p', 'task-note');
  note.hidden = true;
  main.append(head, url, progress, transfer, note);

  const result = el(doc, 'div', 'task-result');
  result.hidden = true;
  const actions = el(doc, 'div', 'task-actions');
  const play = el(doc, 'button', 'button button-secondary button-small play', 'Play');
  play.type = 'button';
  play.hidden = true;
  const cut = el(doc, 'button', 'button button-secondary button-small cut', 'Open in LosslessCut');
  cut.type = 'button';
  const folder = el(doc, 'button', 'button button-secondary button-small show-folder', 'Show in folder');
  folder.type = 'button';
  folder.hidden = true;
  actions.append(el(doc, 'span', 'file-name'), play, cut, folder);
  result.append(el(doc, 'div', 'task-media'), actions);

  li.append(thumb, main, result);
  skeletons.set(doc, li);
  return li;
}

/**
 * Builds the card of task `id`, empty until the first updateTaskCard. `origin` prefixes preview
 * addresses ('' on the program's own page); `onOpenInCutter(resultPath)` runs for the
 * "Open in LosslessCut" button, which only exists when it is given. With `resultLinks` a finished
 * file is a link that opens it in a new tab instead of a player (the extension's popup is too
 * small for players). `onPlay(resultPath)` runs for "Play" (the desktop's own player), offered
 * for audio, video and images; `onShowInFolder(resultPath)` for "Show in folder", offered for
 * every finished file. A finished file that is not audio, video or an image is never offered to
 * open. A button whose handler is missing is never built.
 */
export function createTaskCard(doc, id, { origin = '', onOpenInCutter = null, onPlay = null, onShowInFolder = null, resultLinks = false } = {}) {
  const root = skeleton(doc).cloneNode(true);
  root.dataset.id = id;
  const [thumb, main, result] = root.children;
  const [head, url, progress, transfer, note] = main.children;
  const [bar, pct] = progress.children;
  const [media, actions] = result.children;
  const card = {
    id,
    root,
    origin,
    resultLinks,
    thumb,
    img: null,
    title: head.children[0],
    badge: head.children[1],
    url,
    progress,
    bar,
    fill: bar.firstElementChild,
    pct,
    transfer,
    note,
    result,
    media,
    actions,
    file: actions.children[0],
    play: actions.children[1],
    cut: actions.children[2],
    folder: actions.children[3],
    /** The task as last shown; null before the first update. */
    task: null,
    /** What each part of the card shows now, so a frame rewrites only what differs. */
    shown: { title: null, urlLine: '', thumbnail: null, status: null, progress: 'hidden', transfer: '', note: '', path: null },
    /** The preview element once built (a <video>, <audio>, <img> or link). */
    preview: null,
    /** A player waiting to be built, set while the card has a playable result but no player. */
    pendingPlayer: null,
    /** True once the shown result was found missing from the download folder. */
    missing: false,
    /** The Play offered in place of a preview the browser could not decode, or null. */
    unplayable: null,
    onPlay,
  };
  if (onPlay) {
    card.play.addEventListener('click', () => {
      if (card.shown.path) onPlay(card.shown.path);
    });
  } else {
    card.play.remove();
  }
  if (onOpenInCutter) {
    card.cut.addEventListener('click', () => {
      if (card.shown.path) onOpenInCutter(card.shown.path);
    });
  } else {
    card.cut.remove();
  }
  if (onShowInFolder) {
    card.folder.addEventListener('click', () => {
      if (card.shown.path) onShowInFolder(card.shown.path);
    });
  } else {
    card.folder.remove();
  }
  card.hasCutter = Boolean(onOpenInCutter);
  card.hasFolder = Boolean(onShowInFolder);
  card.hasPlay = Boolean(onPlay);
  return card;
}

/**
 * Shows `task` on the card. Returns false, having touched nothing, when the task is the one
 * already shown. A new playable result leaves `card.pendingPlayer` set: call showPlayer once
 * the card is in view.
 */
export function updateTaskCard(card, task) {
  if (card.task && sameTask(card.task, task) && sameTransfer(card.task, task)) return false;
  card.task = task;
  const shown = card.shown;
  const doc = card.root.ownerDocument;

  const title = displayTitle(task);
  const titleChanged = title !== shown.title;
  if (titleChanged) {
    shown.title = title;
    card.title.textContent = title;
    card.title.title = title;
    card.cut.setAttribute('aria-label', `Open in LosslessCut: ${title}`);
    card.folder.setAttribute('aria-label', `Show in folder: ${title}`);
    card.play.setAttribute('aria-label', `Play: ${title}`);
    if (card.unplayable) card.unplayable.setAttribute('aria-label', `Play: ${title}`);
  }

  // The URL line is only worth showing once a real title took its place.
  const urlLine = title !== task.videoUrl ? task.videoUrl : '';
  if (urlLine !== shown.urlLine) {
    shown.urlLine = urlLine;
    card.url.textContent = urlLine;
    card.url.title = urlLine;
    card.url.hidden = !urlLine;
  }

  const thumbnail = safeImageUrl(task.thumbnail);
  if (thumbnail !== shown.thumbnail) {
    shown.thumbnail = thumbnail;
    setThumbnail(card, doc, thumbnail);
  }

  if (task.status !== shown.status) {
    shown.status = task.status;
    const info = statusInfo(task.status);
    card.root.dataset.status = task.status;
    card.badge.className = `badge badge-${info.tone}`;
    card.badge.textContent = info.label;
  }

  updateProgress(card, task, titleChanged);
  updateResult(card, task, title, thumbnail);
  return true;
}

function setThumbnail(card, doc, url) {
  if (!url) {
    if (card.img) card.img.hidden = true;
    card.thumb.classList.remove('has-image');
    return;
  }
  if (!card.img) {
    const img = el(doc, 'img', 'thumb-img');
    img.alt = '';
    img.setAttribute('loading', 'lazy');
    img.setAttribute('decoding', 'async');
    img.referrerPolicy = 'no-referrer';
    img.addEventListener('load', () => card.thumb.classList.add('has-image'));
    img.addEventListener('error', () => {
      img.hidden = true;
      card.thumb.classList.remove('has-image');
    });
    card.img = img;
    card.thumb.append(img);
  }
  card.img.hidden = false;
  card.img.src = url;
}

// The bar moves in whole percents: finer steps would rewrite the card for nothing anyone sees.
// A stream has no exact progress: its share comes from its fragments or yt-dlp's estimate.
function updateProgress(card, task, titleChanged) {
  const downloading = task.status === 'DOWNLOADING';
  const busy = downloading || task.status === 'POST_PROCESSING';
  const pct = downloading ? progressPercent(transferFraction(task)) : null;
  let state = 'hidden';
  if (busy) state = pct !== null ? pct : downloading ? 'downloading' : 'processing';
  const shown = card.shown;
  const wasHidden = shown.progress === 'hidden';
  if (state !== shown.progress) {
    shown.progress = state;
    card.progress.hidden = !busy;
    if (!busy) {
      card.bar.removeAttribute('aria-valuenow');
      card.bar.removeAttribute('aria-valuetext');
    } else if (pct === null) {
      const text = downloading ? 'Downloading…' : TRANSFER_TEXTS.converting;
      card.bar.classList.add('indeterminate');
      card.bar.removeAttribute('aria-valuenow');
      card.bar.setAttribute('aria-valuetext', text);
      card.fill.style.transform = '';
      card.pct.textContent = downloading ? '' : text;
    } else {
      card.bar.classList.remove('indeterminate');
      card.bar.setAttribute('aria-valuenow', String(pct));
      card.bar.setAttribute('aria-valuetext', `${pct}%`);
      card.fill.style.transform = `scaleX(${pct / 100})`;
      card.pct.textContent = `${pct}%`;
    }
  }
  if (busy && (titleChanged || wasHidden)) card.bar.setAttribute('aria-label', `Progress of ${shown.title}`);

  // Converting says so on the bar; a stopped video still says what it kept.
  const transfer = downloading || task.status === 'STOPPED' ? taskTransferText(task) : '';
  if (transfer !== shown.transfer) {
    shown.transfer = transfer;
    card.transfer.textContent = transfer;
    card.transfer.hidden = !transfer;
  }
}

function updateResult(card, task, title, thumbnail) {
  const shown = card.shown;
  const path = task.status === 'COMPLETE' && task.resultPath ? task.resultPath : null;
  let note = '';
  if (task.status === 'FAILED') note = 'The download failed.';
  else if (task.status === 'COMPLETE' && !path) note = 'Finished. The file is in the download folder.';
  else if (card.missing && path === shown.path) note = MISSING;
  if (note !== shown.note) {
    shown.note = note;
    card.note.textContent = note;
    card.note.hidden = !note;
  }

  if (path === shown.path) return; // keep the player (and its playback) as it is
  shown.path = path;
  const doc = card.root.ownerDocument;
  card.preview = null;
  card.pendingPlayer = null;
  card.missing = false;
  delete card.root.dataset.missing;
  card.result.hidden = !path;
  const kind = path ? mediaKind(path) : null;
  // A video player shows its own poster, so the thumbnail goes; a link leaves it in place.
  card.root.classList.toggle('has-video', kind === 'video' && !card.resultLinks);
  if (!path) {
    card.media.replaceChildren();
    return;
  }
  const openable = kind !== 'link';
  card.file.textContent = fileName(path);
  card.file.title = path;
  card.file.hidden = card.resultLinks && openable; // an "Open" link names the file itself
  card.cut.hidden = false;
  card.play.hidden = !openable;
  card.folder.hidden = false;
  card.unplayable = null;
  card.actions.hidden = !(card.file.hidden === false || card.hasCutter || card.hasFolder || (openable && card.hasPlay));
  const src = previewUrl(path, card.origin);
  if (!openable) {
    // Not audio, video or an image: the file stays in the folder, never opened from here.
    card.media.replaceChildren();
    return;
  }
  if (card.resultLinks) {
    card.preview = openLink(doc, src, path, title);
    card.media.replaceChildren(card.preview);
    return;
  }
  if (kind === 'video' || kind === 'audio') {
    // Reserve the player's room now so the list does not jump when it is built.
    card.pendingPlayer = { kind, src, title, poster: kind === 'video' ? thumbnail : null };
    card.media.replaceChildren(el(doc, 'div', `preview-slot preview-slot-${kind}`));
    return;
  }
  card.preview = imagePreview(doc, src, title);
  card.media.replaceChildren(card.preview);
}

/**
 * Says that the card's finished file is no longer in the download folder: its player or link
 * goes, and so does anything that would open it. "Show in folder" stays: the program says why.
 */
export function showMissing(card) {
  if (!card.shown.path || card.missing) return;
  card.missing = true;
  card.preview = null;
  card.pendingPlayer = null;
  card.root.classList.remove('has-video');
  card.media.replaceChildren();
  card.cut.hidden = true;
  card.play.hidden = true;
  card.unplayable = null;
  card.file.hidden = false;
  card.actions.hidden = false;
  card.shown.note = MISSING;
  card.note.textContent = card.shown.note;
  card.note.hidden = false;
  card.root.dataset.missing = 'true';
}

function openLink(doc, src, path, title) {
  const link = el(doc, 'a', 'preview preview-open', `Open ${fileName(path)}`);
  link.setAttribute('href', src);
  link.target = '_blank';
  link.rel = 'noopener noreferrer';
  link.title = `Open “${title}” in a new tab`;
  return link;
}

function imagePreview(doc, src, title) {
  const img = el(doc, 'img', 'preview preview-image');
  img.alt = title;
  img.setAttribute('loading', 'lazy');
  img.setAttribute('decoding', 'async');
  img.setAttribute('src', src);
  return img;
}

/**
 * Builds the card's waiting player, if any. It fetches nothing until it is played
 * (preload "none"), so a list of finished files costs no requests. Returns the player or null.
 */
export function showPlayer(card) {
  const pending = card.pendingPlayer;
  if (!pending) return null;
  card.pendingPlayer = null;
  const doc = card.root.ownerDocument;
  const player = doc.createElement(pending.kind);
  player.className = `preview preview-${pending.kind}`;
  player.controls = true;
  player.preload = 'none';
  if (pending.poster) player.poster = pending.poster;
  player.setAttribute('aria-label', `Play ${pending.title}`);
  player.setAttribute('src', pending.src);
  player.addEventListener('play', () => {
    player.preload = 'auto';
  }, { once: true });
  player.addEventListener('error', () => {
    if (card.preview === player) showUnplayable(card, pending.title);
  });
  card.preview = player;
  card.media.replaceChildren(player);
  // The file may have failed before anyone listened.
  if (player.error) showUnplayable(card, pending.title);
  return player;
}

/**
 * The browser cannot decode the file: the player goes and the card says so, offering the
 * desktop's player instead. The keyboard, if it was on the player, moves to that offer.
 */
function showUnplayable(card, title) {
  const doc = card.root.ownerDocument;
  const hadFocus = card.preview && card.preview === doc.activeElement;
  const box = el(doc, 'div', 'preview-error');
  const text = el(doc, 'p', 'preview-error-text', UNPLAYABLE);
  text.id = `unplayable-${card.id}`;
  box.append(text);
  card.preview = null;
  card.unplayable = null;
  if (card.onPlay) {
    const play = el(doc, 'button', 'button button-small preview-play', 'Play');
    play.type = 'button';
    play.setAttribute('aria-label', `Play: ${title}`);
    play.setAttribute('aria-describedby', text.id);
    const path = card.shown.path;
    play.addEventListener('click', () => card.onPlay(path));
    box.append(play);
    card.unplayable = play;
    card.play.hidden = true; // one Play per card is enough
  }
  card.root.classList.remove('has-video');
  card.media.replaceChildren(box);
  const next = [card.unplayable, card.folder].find((b) => b && b.isConnected && !b.hidden);
  if (hadFocus && next) next.focus();
}

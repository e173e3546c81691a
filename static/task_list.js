// The task list: one card per task, newest first, kept in step with each table by touching only
// the cards whose tasks changed. Players are built when their card comes into view. Shared by the
// page and the browser extension: the list element and the server origin come in as parameters.
import { mergeOrder } from './task_table.js';
import { createTaskCard, showMissing, showPlayer, updateTaskCard } from './task_card.js';
import { isActive, previewUrl } from './task_format.js';

/**
 * Renders tables into `list` (a <ul> or <ol>), which this function owns from now on.
 * Options: `origin` for preview addresses ('' on the program's own page), `onOpenInCutter`,
 * `onPlay`, `onShowInFolder`, `resultLinks` (finished files as links to open in a new tab rather than
 * players), `checkResult(previewSrc)`, which resolves to false when a finished file is no longer
 * in the download folder (asked once per file, when its card first comes into view; for files
 * of earlier runs, which may have been moved away since),
 * `scrollRoot` (the element that scrolls the list; null for the window), `previewMargin`, how
 * far outside the view a player is already built, and `playerDelayMs`, how long a card must
 * stay in view before its player is built. Without IntersectionObserver every player is built
 * at once.
 */
export function createTaskList(
  list,
  {
    origin = '',
    onOpenInCutter = null,
    onPlay = null,
    onShowInFolder = null,
    resultLinks = false,
    checkResult = null,
    scrollRoot = null,
    previewMargin = '200px 0px',
    // While a playlist streams, each finished card is pushed out of view by the next ones within
    // a fraction of a second; building a player (with its controls) for each would cost more than
    // the rest of the list together.
    playerDelayMs = 250,
    IntersectionObserver: Observer = list.ownerDocument.defaultView?.IntersectionObserver,
    setTimer = (fn, ms) => list.ownerDocument.defaultView.setTimeout(fn, ms),
    clearTimer = (id) => list.ownerDocument.defaultView.clearTimeout(id),
  } = {},
) {
  const doc = list.ownerDocument;
  const cards = new Map();
  const cardOf = new WeakMap(); // card root -> card, for the observer
  const dwelling = new Map(); // card root -> timer that builds its player
  let order = [];
  let active = 0;

  const needsCheck = (card) => Boolean(checkResult && card.shown.path && card.checkedPath !== card.shown.path);

  // The player waits for the answer, so a missing file never gets one.
  function reveal(card) {
    if (!needsCheck(card)) {
      showPlayer(card);
      return;
    }
    const path = card.shown.path;
    card.checkedPath = path;
    Promise.resolve(checkResult(previewUrl(path, origin))).then((exists) => {
      if (card.shown.path !== path) return;
      if (exists === false) showMissing(card);
      else showPlayer(card);
    });
  }

  function buildPlayer(root) {
    dwelling.delete(root);
    observer.unobserve(root);
    const card = cardOf.get(root);
    if (card) reveal(card);
  }

  function stopDwelling(root) {
    if (!dwelling.has(root)) return;
    clearTimer(dwelling.get(root));
    dwelling.delete(root);
  }

  const observer = Observer
    ? new Observer(
        (entries) => {
          for (const { target, isIntersecting } of entries) {
            if (!isIntersecting) stopDwelling(target);
            else if (playerDelayMs <= 0) buildPlayer(target);
            else if (!dwelling.has(target)) dwelling.set(target, setTimer(() => buildPlayer(target), playerDelayMs));
          }
        },
        { root: scrollRoot, rootMargin: previewMargin },
      )
    : null;

  function watchForPlayer(card) {
    if (!card.pendingPlayer && !needsCheck(card)) return;
    if (observer) observer.observe(card.root);
    else reveal(card);
  }

  function drop(id) {
    const card = cards.get(id);
    cards.delete(id);
    if (observer) {
      observer.unobserve(card.root);
      stopDwelling(card.root);
    }
    card.root.remove();
  }

  /** Shows `tasks` (a Map from id to task, as parseTable gives). Returns {total, active}. */
  function render(tasks) {
    const merged = mergeOrder(order, tasks);
    for (const id of merged.removed) drop(id);
    if (merged.added.length) {
      // Filled before they go in, so the document sees each new card once.
      for (const id of merged.added) {
        const card = createTaskCard(doc, id, { origin, onOpenInCutter, onPlay, onShowInFolder, resultLinks });
        updateTaskCard(card, tasks.get(id));
        cards.set(id, card);
        cardOf.set(card.root, card);
      }
      // Walk from the end so each new card goes in front of its already placed successor;
      // runs of new cards go in as one fragment.
      let next = null;
      let run = null;
      for (let i = merged.order.length - 1; i >= 0; i -= 1) {
        const card = cards.get(merged.order[i]);
        if (card.root.parentNode === list) {
          if (run) list.insertBefore(run, next);
          run = null;
          next = card.root;
        } else {
          if (!run) run = doc.createDocumentFragment();
          run.prepend(card.root);
        }
      }
      if (run) list.insertBefore(run, next);
      for (const id of merged.added) watchForPlayer(cards.get(id));
    }
    order = merged.order;

    active = 0;
    for (const id of order) {
      const card = cards.get(id);
      const task = tasks.get(id);
      if (isActive(task.status)) active += 1;
      if (updateTaskCard(card, task)) watchForPlayer(card);
    }
    return { total: order.length, active };
  }

  return {
    render,
    /** The card of task `id`, or undefined. */
    card: (id) => cards.get(id),
    /** Ids in the order shown. */
    ids: () => order.slice(),
    get total() {
      return order.length;
    },
    get active() {
      return active;
    },
    /** Stops watching for players and empties the list. */
    destroy() {
      if (observer) observer.disconnect();
      for (const root of [...dwelling.keys()]) stopDwelling(root);
      for (const id of order) cards.get(id).root.remove();
      cards.clear();
      order = [];
      active = 0;
    },
  };
}

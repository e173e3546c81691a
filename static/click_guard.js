// A quick second click where a button was just pressed is meant for that button. When the press
// changed the page (Cancel turns into Retry, a notice goes and the list moves up, a retried job
// pushes the list down), whatever control now sits under the pointer was never aimed at, so such
// a click is dropped. Keyboard presses are never touched: they go to the focused control only.
// Shared by the page and the browser extension.

/** How long after a press a click at the same point is taken for a repeat of it. */
export const REPEAT_MS = 1000;
/** How far the pointer may move (CSS pixels) and still count as the same point. */
export const REPEAT_RADIUS = 6;

const CONTROL = 'button, a[href], input, select, summary, [role="button"]';

/**
 * Whether a click on `control` at (x, y) at time `t` is a stray repeat of the last press `last`
 * ({control, x, y, t}). A control may name its counterpart (data-pair): Pause and Resume take
 * each other's place on purpose, so the second click is meant for it.
 */
export function isStrayRepeat(last, control, x, y, t, windowMs = REPEAT_MS, radius = REPEAT_RADIUS) {
  if (!last || !control || control === last.control) return false;
  if (t - last.t > windowMs || t < last.t) return false;
  if (Math.abs(x - last.x) > radius || Math.abs(y - last.y) > radius) return false;
  const pair = control.dataset?.pair;
  return !(pair && pair === last.control.dataset?.pair && control.parentNode === last.control.parentNode);
}

/** Drops stray repeat clicks anywhere in `doc`. Returns a function that stops guarding. */
export function guardRepeatClicks(doc, { windowMs = REPEAT_MS, radius = REPEAT_RADIUS } = {}) {
  let last = null;
  const onClick = (e) => {
    // detail 0: a click made with the keyboard (or by a script), not with the pointer.
    if (!e.isTrusted || e.detail === 0) return;
    const control = e.target instanceof doc.defaultView.Element ? e.target.closest(CONTROL) : null;
    // Points on the page, not in the window: a click after scrolling is aimed anew.
    if (isStrayRepeat(last, control, e.pageX, e.pageY, e.timeStamp, windowMs, radius)) {
      e.preventDefault();
      e.stopImmediatePropagation();
      return;
    }
    // A click beside any control is no press: the last one still counts from its own time.
    if (control) last = { control, x: e.pageX, y: e.pageY, t: e.timeStamp };
  };
  doc.addEventListener('click', onClick, true);
  return () => doc.removeEventListener('click', onClick, true);
}

// Loaded into the page under measurement, before the page's own script. Reports when the page is
// connected and when its list shows the final table: `expect` cards, all finished, nothing else.
// Configuration: window.__velmarBench = { expect, report } set by an earlier script.
(() => {
  const cfg = window.__velmarBench || {};
  const events = (window.__velmarBenchEvents = []);
  const report = (what) => {
    const event = { what, at: Date.now(), frames: received.frames, chars: received.bytes };
    events.push(event);
    if (cfg.report) fetch(cfg.report, { method: 'POST', mode: 'no-cors', body: JSON.stringify(event) }).catch(() => {});
  };
  // Counts what reaches the page over its sockets, before the page's own handlers see it.
  const received = { frames: 0, bytes: 0 };
  const NativeSocket = window.WebSocket;
  window.WebSocket = class extends NativeSocket {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (e) => {
        received.frames += 1;
        received.bytes += typeof e.data === 'string' ? e.data.length : 0;
      });
    }
  };
  let connected = false;
  let settled = false;
  // A cheap poll rather than a MutationObserver, which would add its own cost to every change.
  const check = () => {
    if (!connected) {
      const c = document.getElementById('connection');
      if (c && c.dataset.state === 'connected') {
        connected = true;
        report('connected');
      }
    }
    if (!settled && cfg.expect) {
      const cards = document.querySelectorAll('li.task');
      if (cards.length === cfg.expect && document.querySelectorAll('li.task[data-status="COMPLETE"]').length === cfg.expect) {
        settled = true;
        requestAnimationFrame(() => setTimeout(() => report('settled'), 0)); // after the frame that shows it
      }
    }
    if (!settled) setTimeout(check, 25);
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', check);
  else check();
})();

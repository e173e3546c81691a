// A fresh jsdom document for the DOM-building modules, plus a stand-in IntersectionObserver
// that a test drives by hand (jsdom does no layout, so nothing is ever "in view" by itself).
import { JSDOM } from 'jsdom';

export function freshDocument(body = '<ul id="list"></ul>') {
  const dom = new JSDOM(`<!doctype html><html><body>${body}</body></html>`);
  return dom.window.document;
}

/** Records every mutation under `node` until `take()` is called. */
export function watchMutations(node) {
  const Observer = node.ownerDocument.defaultView.MutationObserver;
  const observer = new Observer(() => {});
  observer.observe(node, { subtree: true, childList: true, attributes: true, characterData: true });
  return {
    take() {
      const records = observer.takeRecords();
      return records;
    },
    stop() {
      observer.disconnect();
    },
  };
}

/** IntersectionObserver whose `reveal(element)` reports that element as in view. */
export function fakeIntersectionObserver() {
  const instances = [];
  class FakeObserver {
    constructor(callback, options) {
      this.callback = callback;
      this.options = options;
      this.targets = new Set();
      instances.push(this);
    }
    observe(target) {
      this.targets.add(target);
    }
    unobserve(target) {
      this.targets.delete(target);
    }
    disconnect() {
      this.targets.clear();
    }
  }
  return {
    IntersectionObserver: FakeObserver,
    instances,
    watched: () => instances.flatMap((o) => [...o.targets]),
    reveal(target, isIntersecting = true) {
      for (const o of instances) {
        if (o.targets.has(target)) o.callback([{ target, isIntersecting }], o);
      }
    },
  };
}

// What the page's browser tests against the mock share: the mock on the program's address and
// one Chromium for the file's tests, both started before them and stopped after; the mock's
// state reset before each test; a JSON POST and a wait for a condition.
import { after, before, beforeEach } from 'node:test';
import { chromium } from 'playwright-core';
import { createMockServer } from './mock_server.mjs';

export const BASE = 'http://127.0.0.1:49333';
export const PAGE = `${BASE}/static/index.html`;
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The mock and a browser for this test file; `browser()` is the browser once it is up. */
export function mockAndBrowser({ stepMs = 100 } = {}) {
  let browser = null;
  const mock = createMockServer({ stepMs });
  before(async () => {
    await mock.listen(49333, '127.0.0.1');
    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
    });
  });
  after(async () => {
    await browser?.close();
    await mock.close();
  });
  beforeEach(() => post('/__reset'));
  return { mock, browser: () => browser };
}

export async function post(pathname, body) {
  const res = await fetch(`${BASE}${pathname}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body ?? {}),
  });
  const text = await res.text();
  return { status: res.status, json: text ? JSON.parse(text) : null };
}

/** Polls `check` until it gives a truthy value. */
export async function eventually(what, check) {
  for (let i = 0; i < 600; i += 1) {
    const value = await check();
    if (value) return value;
    await sleep(50);
  }
  throw new Error(`never happened: ${what}`);
}

/** Loads the page in `page` and waits until its first job list has arrived. */
export async function loadListed(page) {
  const listed = new Promise((resolve) => {
    page.on('websocket', (ws) => {
      if (new URL(ws.url()).pathname === '/jobs/ws') ws.once('framereceived', resolve);
    });
  });
  await page.goto(PAGE);
  await listed;
}

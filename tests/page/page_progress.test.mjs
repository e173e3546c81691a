// Browser tests of what the page says about downloads under way: a stream's share done, bytes a
// paused job keeps, the queue, attempts of one download shown as one, and room for the link at
// the window's default width. Chromium (playwright-core) against mock_server.mjs, in this process.
// Run isolated from tests/page: ../../scripts/isolated.sh node --test page_progress.test.mjs
import { after, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { createMockServer } from './mock_server.mjs';

const PORT = 49333;
const BASE = `http://127.0.0.1:${PORT}`;
const PAGE = `${BASE}/static/index.html`;
const WAIT = 30000;

let mock;
let browser;

async function api(method, pathname, body) {
  const res = await fetch(`${BASE}${pathname}`, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  return { status: res.status, json: text ? JSON.parse(text) : null };
}

const startJob = async (url) => (await api('POST', '/jobs', { url })).json.id;

async function openPage({ width = 800, height = 600 } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await page.goto(PAGE);
  await page.locator('#connection[data-state="connected"]').waitFor({ timeout: WAIT });
  return { context, page, problems };
}

const group = (page, id) => page.locator(`li.job[data-job="${id}"]`);

before(async () => {
  // Steps short enough for a stream's fragments to pass by quickly, long enough to see each.
  mock = createMockServer({ stepMs: 250 });
  await mock.listen(PORT, '127.0.0.1');
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
});

after(async () => {
  await browser?.close();
  await mock?.close();
});

beforeEach(async () => {
  await api('POST', '/__reset');
});

describe('progress a person can read', () => {
  test('a stream\'s card shows a share that rises, from its fragments, on the bar and as text, with its bytes', { timeout: 60000 }, async () => {
    const { context, page, problems } = await openPage();
    // Every percent the card shows, as the page shows it.
    await page.evaluate(() => {
      window.seenPercents = [];
      new MutationObserver(() => {
        const pct = document.querySelector('li.task[data-status="DOWNLOADING"] .pct');
        const bar = document.querySelector('li.task[data-status="DOWNLOADING"] .bar');
        if (!pct || !pct.textContent) return;
        const last = window.seenPercents[window.seenPercents.length - 1];
        const now = { text: pct.textContent, valuenow: bar.getAttribute('aria-valuenow'), indeterminate: bar.classList.contains('indeterminate') };
        if (!last || last.text !== now.text) window.seenPercents.push(now);
      }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    const id = await startJob('https://videos.example/stream-of-fragments');
    await page.waitForFunction(() => window.seenPercents.length >= 3, null, { timeout: WAIT });
    const seen = await page.evaluate(() => window.seenPercents);
    const values = seen.map((s) => Number(/^(\d+)%$/.exec(s.text)?.[1]));
    assert.ok(values.every((v, i) => Number.isInteger(v) && (i === 0 || v > values[i - 1])), `rising percents: ${JSON.stringify(seen)}`);
    for (const s of seen) {
      assert.equal(s.valuenow, s.text.replace('%', ''), 'the bar gives screen readers the same value');
      assert.equal(s.indeterminate, false, 'no sliding bar once a share is known');
    }
    await group(page, id).locator('.task-transfer', { hasText: / of about 4 MB, 2 MB\/s/ }).first().waitFor({ timeout: WAIT });
    assert.equal(await page.locator('li.task .task-transfer[aria-live]').count(), 0, 'the moving bytes are not read out at every step');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a paused job says how many bytes it keeps', { timeout: 60000 }, async () => {
    const { context, page, problems } = await openPage();
    const id = await startJob('https://videos.example/hold-bytes');
    await group(page, id).locator('li.task[data-status="DOWNLOADING"]').waitFor({ timeout: WAIT });
    assert.equal((await api('POST', `/jobs/${id}/pause`)).status, 202);
    await group(page, id).locator('.job-message', { hasText: 'Paused — 1.4 MB of 3.9 MB' }).waitFor({ timeout: WAIT });
    assert.equal(await group(page, id).locator('li.task .task-transfer').innerText(), '1.4 MB of 3.9 MB');
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('the queue and attempts', () => {
  test('queued jobs wait under "Waiting" in the order they start, each with its place; one trying again by itself says when', { timeout: 60000 }, async () => {
    const { context, page, problems } = await openPage();
    await api('PUT', '/settings', { maxParallelJobs: 1 });
    const running = await startJob('https://videos.example/hold-first');
    const queued = [];
    for (const name of ['second', 'third', 'fourth']) queued.push(await startJob(`https://videos.example/hold-${name}`));
    await api('POST', '/__seed', { jobs: [{ id: 50, state: 'queued', url: 'https://videos.example/again', retryAt: '2099-01-01T14:05:00Z' }] });
    const waiting = page.getByRole('list', { name: 'Waiting' });
    await waiting.locator('li.job[data-job="50"]').waitFor({ timeout: WAIT });
    const shown = await waiting.locator(':scope > li.job').evaluateAll((lis) => lis.map((li) => [Number(li.dataset.job), li.querySelector('.job-count').textContent]));
    assert.deepEqual(shown, [[queued[0], 'Next in line'], [queued[1], 'Number 2 in line'], [queued[2], 'Number 3 in line'], [50, '']]);
    assert.match(await group(page, 50).locator('.job-message').innerText(), /^Trying again at \d{1,2}:\d{2}/);
    assert.equal(await page.locator(`#jobs > li.job[data-job="${running}"]`).count(), 1, 'the running job stays among the downloads');
    assert.equal(await page.locator('#waiting-heading').isVisible(), true);
    // The first in line starts: the others move up.
    assert.equal((await api('POST', `/jobs/${running}/cancel`)).status, 202);
    await page.locator(`#jobs > li.job[data-job="${queued[0]}"][data-state="running"]`).waitFor({ timeout: WAIT });
    await waiting.locator(`li.job[data-job="${queued[1]}"] .job-count`, { hasText: 'Next in line' }).waitFor({ timeout: WAIT });
    // Paused from the keyboard, a waiting job leaves the queue, and the keyboard goes with it.
    await waiting.locator(`li.job[data-job="${queued[2]}"] button.job-pause`).focus();
    await page.keyboard.press('Enter');
    await page.locator(`#jobs > li.job[data-job="${queued[2]}"][data-state="paused"]`).waitFor({ timeout: WAIT });
    await page.waitForFunction((id) => document.activeElement?.matches(`#jobs > li.job[data-job="${id}"] button.job-resume`), queued[2], { timeout: WAIT })
      .catch(async (e) => assert.fail(`${e.message}: the focus is on ${await page.evaluate(() => document.activeElement?.outerHTML)}`));
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a download tried again is one entry, its earlier attempts inside it with their state and reason', { timeout: 60000 }, async () => {
    const { context, page, problems } = await openPage();
    const first = await startJob('https://videos.example/broken-once');
    await page.locator(`li.job[data-job="${first}"][data-state="failed"]`).waitFor({ timeout: WAIT });
    const second = (await api('POST', `/jobs/${first}/retry`)).json.id;
    await page.locator(`li.job[data-job="${second}"][data-state="failed"]`).waitFor({ timeout: WAIT });
    const third = (await api('POST', `/jobs/${second}/retry`)).json.id;
    await group(page, third).waitFor({ timeout: WAIT });
    const disclosure = group(page, third).locator('details.job-attempts');
    await disclosure.locator('summary', { hasText: 'Earlier attempts (2)' }).waitFor({ timeout: WAIT });
    assert.equal(await group(page, first).count(), 0, 'no entry of its own');
    assert.equal(await group(page, second).count(), 0, 'no entry of its own');
    await disclosure.locator('summary').focus();
    await page.keyboard.press('Enter');
    const attempts = await disclosure.locator('li').allInnerTexts();
    assert.deepEqual(attempts, Array(2).fill('Failed: The site refused the download: update yt-dlp, and for content that needs signing in use cookies from your browser.'));
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('room for the link', () => {
  test('at 800 px with the options open, the link field keeps most of the form\'s width', { timeout: 60000 }, async () => {
    const { context, page, problems } = await openPage({ width: 800, height: 600 });
    await page.locator('#url').fill('https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PL1234567890');
    await page.locator('#options-toggle').click();
    await page.locator('#options-panel').waitFor();
    const [field, form] = await page.evaluate(() => [document.querySelector('#url'), document.querySelector('#download-form')].map((e) => e.getBoundingClientRect().width));
    assert.ok(field >= 0.6 * form, `the link field is ${field} px of a ${form} px form`);
    assert.deepEqual(problems, []);
    await context.close();
  });
});

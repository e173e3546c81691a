// Another website and hostile downloads against the real Velmar, in Debian's chromium driven by
// playwright-core. The scenario and what it asserts are shared with Firefox: foreign_site.mjs.
// Run through scripts/isolated.sh, with VELMAR_BIN naming the program.
import { after, before, describe, test } from 'node:test';
import { chromium } from 'playwright-core';
import {
  ATTEMPTS, EMBED_PAGE, HOSTILE_FILES, PROXY_PORT, VELMAR,
  assertEachRefused, assertNothingReached, assertOpenedByClick, startScenario, waitUntil,
} from './foreign_site.mjs';

let scenario;
let browser;

before(async () => {
  scenario = await startScenario();
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      // Loopback addresses too go through the proxy.
      `--proxy-server=http://127.0.0.1:${PROXY_PORT}`, '--proxy-bypass-list=<-loopback>',
    ],
  });
});

after(async () => {
  await browser?.close();
  await scenario?.stop();
});

describe('another site', () => {
  test('cannot embed, run or fetch what Velmar serves, and Velmar refuses each attempt', { timeout: 180000 }, async () => {
    scenario.forget();
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(EMBED_PAGE);
    const outcomes = await waitUntil('every attempt to end', async () => {
      const seen = await page.evaluate(() => window.outcomes);
      return Object.keys(seen).length === ATTEMPTS.length ? seen : null;
    });
    const frameTexts = {};
    for (const frame of page.frames().slice(1)) frameTexts[frame.url()] = await frame.evaluate(() => document.body?.textContent ?? '');
    await assertEachRefused(scenario, outcomes, frameTexts);
    await context.close();
  });

  test('opens a downloaded clip in a new tab by a click, and it plays', { timeout: 120000 }, async () => {
    scenario.forget();
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(EMBED_PAGE);
    const [tab] = await Promise.all([context.waitForEvent('page'), page.click('#open')]);
    await assertOpenedByClick(scenario);
    await waitUntil('the player', () => tab.evaluate(() => !!document.querySelector('video')).catch(() => false));
    await tab.evaluate(() => {
      const video = document.querySelector('video');
      video.muted = true;
      return video.play();
    });
    await waitUntil('the clip to play', () => tab.evaluate(() => document.querySelector('video').currentTime > 0.2));
    await context.close();
  });
});

describe('a downloaded file opened in a tab', () => {
  for (const name of Object.keys(HOSTILE_FILES)) {
    test(`${name} runs no script and never reaches the API`, { timeout: 120000 }, async () => {
      scenario.forget();
      const context = await browser.newContext();
      const page = await context.newPage();
      await page.goto(`${VELMAR}/preview/${name}`, { waitUntil: 'load' });
      assertNothingReached(scenario, name);
      await context.close();
    });
  }
});

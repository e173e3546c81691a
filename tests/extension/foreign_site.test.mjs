// Another website and hostile downloads against the real Velmar, in Debian's firefox-esr driven
// by puppeteer-core over WebDriver BiDi. The scenario and what it asserts are shared with
// Chromium: tests/page/foreign_site.mjs. Run through scripts/isolated.sh, with VELMAR_BIN naming
// the program.
import { after, before, describe, test } from 'node:test';
import puppeteer from 'puppeteer-core';
import {
  ATTEMPTS, EMBED_PAGE, HOSTILE_FILES, PROXY_PORT, VELMAR,
  assertEachRefused, assertNothingReached, assertOpenedByClick, startScenario, waitUntil,
} from '../page/foreign_site.mjs';

let scenario;
let browser;

before(async () => {
  scenario = await startScenario();
  browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: '/usr/bin/firefox-esr',
    headless: true,
    extraPrefsFirefox: {
      // Every http:// address, loopback included, goes through the proxy.
      'network.proxy.type': 1,
      'network.proxy.http': '127.0.0.1',
      'network.proxy.http_port': PROXY_PORT,
      'network.proxy.allow_hijacking_localhost': true,
      'network.proxy.no_proxies_on': '',
    },
  });
});

after(async () => {
  await browser?.close();
  await scenario?.stop();
});

/** The tab whose address starts with `prefix`, once the browser has one. */
const tabAt = (prefix) => waitUntil(`a tab at ${prefix}`, async () => {
  for (const p of await browser.pages()) if (p.url().startsWith(prefix)) return p;
  return null;
});

describe('another site', () => {
  test('cannot embed, run or fetch what Velmar serves, and Velmar refuses each attempt', { timeout: 180000 }, async () => {
    scenario.forget();
    const page = await browser.newPage();
    await page.goto(EMBED_PAGE);
    const outcomes = await waitUntil('every attempt to end', async () => {
      const seen = await page.evaluate(() => window.outcomes);
      return Object.keys(seen).length === ATTEMPTS.length ? seen : null;
    });
    const frameTexts = {};
    for (const frame of page.frames().slice(1)) frameTexts[frame.url()] = await frame.evaluate(() => document.body?.textContent ?? '');
    await assertEachRefused(scenario, outcomes, frameTexts);
    await page.close();
  });

  test('opens a downloaded clip in a new tab by a click, and it plays', { timeout: 120000 }, async () => {
    scenario.forget();
    const page = await browser.newPage();
    await page.goto(EMBED_PAGE);
    await page.click('#open');
    await assertOpenedByClick(scenario);
    const tab = await tabAt(`${VELMAR}/preview/clip.webm`);
    await waitUntil('the player', () => tab.evaluate(() => !!document.querySelector('video')).catch(() => false));
    await tab.evaluate(() => {
      const video = document.querySelector('video');
      video.muted = true;
      return video.play();
    });
    await waitUntil('the clip to play', () => tab.evaluate(() => document.querySelector('video').currentTime > 0.2));
    await tab.close();
    await page.close();
  });
});

describe('a downloaded file opened in a tab', () => {
  for (const name of Object.keys(HOSTILE_FILES)) {
    test(`${name} runs no script and never reaches the API`, { timeout: 120000 }, async () => {
      scenario.forget();
      const page = await browser.newPage();
      await page.goto(`${VELMAR}/preview/${name}`, { waitUntil: 'load' });
      assertNothingReached(scenario, name);
      await page.close();
    });
  }
});

// Browser tests of what a finished file offers on the page: Play and Show in folder ask the program
// for that video's file by its job and task, a refusal shows as an error message, and a preview the
// browser cannot decode says so and offers Play instead. Driven by playwright-core in Debian's
// chromium against mock_server.mjs, started here. Run from tests/page: node --test page_files.test.mjs
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, loadListed, mockAndBrowser, post } from './browser_fixture.mjs';

const fixture = mockAndBrowser({ stepMs: 100 });
const { mock } = fixture;

/** A finished job of an earlier run, its one video `title` saved as `file`. */
const finished = (id, taskId, title, file) => ({
  id,
  url: `https://videos.example/watch?v=files-${id}`,
  state: 'succeeded',
  tasks: [{ id: taskId, title, status: 'COMPLETE', progress: 1, resultPath: file }],
});

/** A page at 800x600 whose POSTs are recorded, once the job list has arrived. */
async function openPage(prepare = async () => {}) {
  const context = await fixture.browser().newContext({ viewport: { width: 800, height: 600 } });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  const sent = [];
  page.on('request', (req) => {
    if (req.method() === 'POST') sent.push(`POST ${new URL(req.url()).pathname}`);
  });
  await prepare(page);
  await loadListed(page);
  return { context, page, sent, problems };
}

const group = (page, id) => page.locator(`li.job[data-job="${id}"]`);
const alerts = (page) => page.locator('#toast-alerts .toast-error');

describe('a finished file', () => {
  test('Play and Show in folder ask for that video by its job and task, and a refusal is shown', { timeout: 120000 }, async () => {
    // The mock keeps files across resets, so each case has its own.
    const cases = [
      ['Play', 'play', true, null],
      ['Play', 'play', false, 'Playing the file failed (500): No application could be started to open the file.'],
      ['Show in folder', 'show', true, null],
      ['Show in folder', 'show', false, 'Showing the file failed (500): No application could be started to open the file.'],
    ];
    for (const [label, route, opens, error] of cases) {
      const name = `${label}, ${opens ? 'opened' : 'refused'}`;
      await post('/__reset');
      const file = `files ${route} ${opens}.mp4`;
      await post('/__seed', { files: [file], desktop: { opens }, jobs: [finished(70, 'v7', 'Night walk', file)] });
      const { context, page, sent, problems } = await openPage();
      const button = group(page, 70).getByRole('button', { name: `${label}: Night walk` });
      // Reached from the keyboard like every other control.
      await button.focus();
      await page.keyboard.press('Enter');
      await eventually(`${name}: the request`, () => sent.includes(`POST /jobs/70/tasks/v7/${route}`));
      await eventually(`${name}: the answer`, () => mock.calls[route].length === 1);
      if (error) {
        await alerts(page).filter({ hasText: error }).waitFor();
      } else {
        // The answer reached the page once a later request of its own has come back.
        await page.evaluate(() => fetch('/desktop-tools'));
        assert.equal(await alerts(page).count(), 0, name);
      }
      assert.deepEqual(mock.calls[route], [{ job: 70, task: 'v7' }], name);
      assert.deepEqual([mock.calls.openDir, mock.calls.preview.length], [[], 0], `${name}: neither the folder nor the preview`);
      assert.deepEqual(problems, [], name);
      await context.close();
    }
  });

  test('a preview the browser cannot decode says so and offers Play, which the keyboard lands on', { timeout: 120000 }, async () => {
    const file = 'files broken.mp4';
    await post('/__seed', { files: [file], jobs: [finished(71, 'v8', 'Broken clip', file)] });
    // Bytes no browser decodes, sent as a video.
    const { context, page, sent, problems } = await openPage((p) => p.route('**/preview/**', (r) => r.fulfill({
      status: 200, contentType: 'video/mp4', body: Buffer.from('this is not a video at all\n'.repeat(64)),
    })));
    const card = group(page, 71).locator('li.task');
    const video = card.locator('video');
    await video.waitFor();
    await video.evaluate((v) => {
      v.tabIndex = 0;
      v.focus();
      v.play().catch(() => {});
    });
    await card.getByText("This preview can't be played here.").waitFor();
    assert.equal(await card.locator('video').count(), 0, 'the broken player goes');
    const offered = card.locator('.preview-error').getByRole('button', { name: 'Play: Broken clip' });
    assert.equal(await offered.evaluate((b) => b === document.activeElement), true, 'the keyboard is on Play');
    assert.equal(await card.getByRole('button', { name: 'Play: Broken clip' }).count(), 1, 'one Play in the card');
    await page.keyboard.press('Enter');
    await eventually('the play request', () => sent.includes('POST /jobs/71/tasks/v8/play'));
    // The card still fits the 800 px window.
    const [cardBox, offeredBox] = [await card.boundingBox(), await offered.boundingBox()];
    assert.ok(offeredBox.x + offeredBox.width <= cardBox.x + cardBox.width, 'Play sits inside its card');
    assert.ok(cardBox.x + cardBox.width <= 800, 'the card fits the window');
    assert.deepEqual(problems, []);
    await context.close();
  });
});

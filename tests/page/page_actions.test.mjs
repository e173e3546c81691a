// Browser tests of the page's actions that change or remove something: a quick second click never
// lands on another button, Remove and "Clear finished" can be undone, and a download that would
// replace a finished file asks first. Driven by playwright-core in Debian's chromium against
// mock_server.mjs, started here. Run from tests/page: node --test page_actions.test.mjs
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, eventually, loadListed, mockAndBrowser, post, sleep } from './browser_fixture.mjs';
import { REPEAT_MS } from '../../static/click_guard.js';

const fixture = mockAndBrowser({ stepMs: 100 });
const { mock } = fixture;

/** A page at 800x600 whose changing requests (not GETs other than logs) are recorded. */
async function openPage() {
  const context = await fixture.browser().newContext({ viewport: { width: 800, height: 600 } });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  const sent = [];
  page.on('request', (req) => {
    const p = new URL(req.url()).pathname;
    if (req.method() !== 'GET' && req.method() !== 'HEAD') sent.push(`${req.method()} ${p}`);
    else if (p.endsWith('/log')) sent.push(`GET ${p}`);
  });
  await loadListed(page);
  return { context, page, sent, problems };
}

const group = (page, id) => page.locator(`li.job[data-job="${id}"]`);

async function centre(locator) {
  const box = await locator.boundingBox();
  return [box.x + box.width / 2, box.y + box.height / 2];
}

const earlier = (id, state, extra = {}) => ({
  id,
  url: `https://videos.example/watch?v=earlier-${id}`,
  state,
  exitCode: state === 'failed' ? 1 : null,
  reason: state === 'interrupted' ? 'Velmar was closed before this download finished' : null,
  tasks: state === 'succeeded' ? [{ id: String(id), title: `Earlier ${id}`, status: 'COMPLETE', progress: 1, resultPath: `earlier ${id}.mp4` }] : [],
  ...extra,
});

describe('a quick second click', () => {
  // Each case: what to set up, the button to press, and the one request that press sends.
  const cases = [
    {
      name: 'Cancel',
      async setup(page) {
        const job = (await post('/jobs', { url: 'https://videos.example/watch?v=hold-a' })).json;
        await page.locator(`li.job[data-job="${job.id}"][data-state="running"]`).waitFor();
        await page.locator(`li.job[data-job="${job.id}"] li.task[data-status="DOWNLOADING"]`).waitFor();
        return { button: group(page, job.id).getByRole('button', { name: /^Cancel/ }), request: `POST /jobs/${job.id}/cancel` };
      },
      done: (page) => page.locator('li.job[data-state="cancelled"]').waitFor(),
    },
    {
      name: 'Retry',
      async setup(page) {
        const job = (await post('/jobs', { url: 'https://videos.example/watch?v=hold-b' })).json;
        await page.locator(`li.job[data-job="${job.id}"][data-state="running"]`).waitFor();
        await post(`/jobs/${job.id}/cancel`);
        await page.locator(`li.job[data-job="${job.id}"][data-state="cancelled"]`).waitFor();
        return { button: group(page, job.id).getByRole('button', { name: /^Retry/ }), request: `POST /jobs/${job.id}/retry` };
      },
      done: (page) => page.locator('li.job[data-state="running"]').waitFor(),
    },
    {
      name: 'Dismiss',
      async setup(page) {
        await post('/__seed', { jobs: [earlier(30, 'succeeded'), earlier(31, 'cancelled'), earlier(32, 'interrupted'), earlier(33, 'interrupted')] });
        const notice = page.getByRole('region', { name: /interrupted/ });
        await notice.waitFor();
        return { button: notice.getByRole('button', { name: 'Dismiss' }), request: null };
      },
      done: (page) => page.locator('#interrupted').waitFor({ state: 'hidden' }),
    },
  ];
  for (const { name, setup, done } of cases) {
    test(`after ${name}, clicks at the same point 0.3 s and 0.6 s later do nothing else`, { timeout: 180000 }, async () => {
      // The repeats must come within the guard's time of the press, as a person's would; a
      // machine too busy to click that quickly has not made the case, which is then made again.
      for (let attempt = 1; ; attempt += 1) {
        await post('/__reset');
        const { context, page, sent, problems } = await openPage();
        await page.evaluate(() => {
          window.clickTimes = [];
          window.addEventListener('click', (e) => window.clickTimes.push(e.timeStamp), true);
        });
        const { button, request } = await setup(page);
        const [x, y] = await centre(button);
        const before = sent.length;
        await page.mouse.click(x, y);
        await done(page);
        await sleep(300);
        await page.mouse.click(x, y);
        await sleep(300);
        await page.mouse.click(x, y);
        // Whatever the clicks reached has had its answer once the page is idle again.
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
        const times = await page.evaluate(() => window.clickTimes);
        assert.equal(times.length, 3, 'three clicks reached the page');
        if (times[2] - times[0] >= REPEAT_MS && attempt < 5) {
          await context.close();
          continue;
        }
        assert.ok(times[2] - times[0] < REPEAT_MS, `the clicks never came within ${REPEAT_MS} ms in ${attempt} tries`);
        assert.deepEqual(sent.slice(before), request ? [request] : []);
        assert.equal(await page.locator('.toast-action').count(), 0, 'nothing was removed');
        assert.equal(await page.locator('dialog[open]').count(), 0, 'no dialog opened');
        assert.deepEqual(problems, []);
        await context.close();
        return;
      }
    });
  }

  test('Pause and Resume still take turns under the pointer', { timeout: 60000 }, async () => {
    const { context, page, sent } = await openPage();
    const job = (await post('/jobs', { url: 'https://videos.example/watch?v=hold-c' })).json;
    await page.locator(`li.job[data-job="${job.id}"][data-state="running"]`).waitFor();
    const [x, y] = await centre(group(page, job.id).getByRole('button', { name: /^Pause/ }));
    await page.mouse.click(x, y);
    await page.locator(`li.job[data-job="${job.id}"][data-state="paused"]`).waitFor();
    await page.mouse.click(x, y);
    await eventually('the resume', () => sent.includes(`POST /jobs/${job.id}/resume`));
    await context.close();
  });
});

describe('undo', () => {
  test('Remove hides the job at once; Undo brings it back and nothing is deleted; without Undo the DELETE comes', { timeout: 60000 }, async () => {
    await post('/__seed', { jobs: [earlier(40, 'succeeded'), earlier(41, 'succeeded')] });
    const { context, page, sent, problems } = await openPage();
    await group(page, 41).waitFor();
    await group(page, 41).getByRole('button', { name: /^Remove/ }).click();
    await group(page, 41).waitFor({ state: 'detached' });
    const toast = page.locator('.toast', { hasText: 'Removed “Earlier 41”.' });
    await toast.waitFor();
    const undo = toast.getByRole('button', { name: 'Undo' });
    await undo.focus();
    await page.keyboard.press('Enter');
    await group(page, 41).waitFor();
    assert.equal(await page.locator('#announcer').textContent(), 'Brought back “Earlier 41”.');

    // The other one is removed for good: once its DELETE came, the undone one's time is over too.
    await group(page, 40).getByRole('button', { name: /^Remove/ }).click();
    await eventually('the DELETE of job 40', () => sent.includes('DELETE /jobs/40'));
    assert.deepEqual(sent.filter((r) => r.startsWith('DELETE')), ['DELETE /jobs/40']);
    assert.equal((await (await fetch(`${BASE}/jobs/40`)).status), 404);
    assert.equal(await group(page, 41).isVisible(), true);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a download tried again goes with its earlier attempts, which never show on their own', { timeout: 60000 }, async () => {
    await post('/__seed', { jobs: [earlier(44, 'failed'), earlier(45, 'succeeded', { retryOf: 44 })] });
    const { context, page, sent } = await openPage();
    await group(page, 45).getByRole('button', { name: /^Remove/ }).click();
    await page.locator('.toast', { hasText: 'Removed' }).waitFor();
    assert.equal(await page.locator('li.job').count(), 0, 'the earlier attempt stays out of sight');
    await eventually('both DELETEs', () => sent.includes('DELETE /jobs/45') && sent.includes('DELETE /jobs/44'));
    assert.deepEqual((await (await fetch(`${BASE}/jobs`)).json()).jobs, []);
    await context.close();
  });

  test('a removal still waiting is sent when the page closes', { timeout: 60000 }, async () => {
    await post('/__seed', { jobs: [earlier(50, 'succeeded')] });
    const { context, page } = await openPage();
    await group(page, 50).getByRole('button', { name: /^Remove/ }).click();
    await page.locator('.toast', { hasText: 'Removed' }).waitFor();
    await page.goto('about:blank');
    await eventually('the DELETE', () => mock.calls.remove.includes(50));
    await context.close();
  });

  test('"Clear finished" says what it did, can be undone, and then makes the program forget the ended jobs', { timeout: 60000 }, async () => {
    await post('/__seed', { jobs: [earlier(60, 'succeeded'), earlier(61, 'failed'), earlier(62, 'cancelled')] });
    const { context, page, sent } = await openPage();
    const running = (await post('/jobs', { url: 'https://videos.example/watch?v=hold-d' })).json;
    await group(page, running.id).waitFor();
    await group(page, 62).waitFor();
    const clear = page.getByRole('button', { name: 'Clear finished' });

    await clear.click();
    const toast = page.locator('.toast', { hasText: 'Cleared 3 finished downloads. Their files stay in the download folder.' });
    await toast.waitFor();
    assert.equal(await page.locator('li.job').count(), 1);
    await toast.getByRole('button', { name: 'Undo' }).click();
    await group(page, 60).waitFor();
    assert.equal(await page.locator('li.job').count(), 4);

    await clear.click();
    await eventually('the forget', () => sent.includes('POST /jobs/forget'));
    assert.deepEqual(mock.calls.forget, [{ ids: [62, 61, 60] }], 'sent once, after the undo time');
    const left = (await (await fetch(`${BASE}/jobs`)).json()).jobs.map((j) => j.id);
    assert.deepEqual(left, [running.id]);
    await post(`/jobs/${running.id}/cancel`);
    await context.close();
  });
});

describe('a download that would replace a finished file', () => {
  const LINK = 'https://videos.example/watch?v=again';
  const seed = (files, resultPath = 'again.mp4') => post('/__seed', {
    files,
    jobs: [earlier(70, 'succeeded', { url: LINK, preset: null, tasks: [{ id: '1', title: 'Again', status: 'COMPLETE', progress: 1, resultPath }] })],
  });
  // [choice, what the form's Download sends, what the options panel's Download sends (the
  // file names option of each POST /jobs)]
  const choices = [
    ['Replace “again.mp4”', { download: [LINK] }, { jobs: [null] }],
    ['Keep both', { jobs: ['title-id'] }, { jobs: ['title-id'] }],
    ['Cancel', {}, {}],
    ['Escape', {}, {}],
  ];
  const sentOf = () => {
    const c = mock.calls;
    const out = {};
    if (c.download.length) out.download = c.download.map((d) => d.body.video_url);
    if (c.jobs.length) out.jobs = c.jobs.map((j) => j.options?.fileNames ?? null);
    return out;
  };

  for (const [choice, fromForm, fromPanel] of choices) {
    for (const [where, expected] of [['form', fromForm], ['options panel', fromPanel]]) {
      test(`${where}: ${choice}`, { timeout: 60000 }, async () => {
        await seed(['again.mp4']);
        const { context, page, problems } = await openPage();
        await page.locator('#url').fill(LINK);
        if (where === 'form') await page.getByRole('button', { name: 'Download', exact: true }).click();
        else {
          await page.getByRole('button', { name: 'Options' }).click();
          await page.getByRole('button', { name: 'Download with these options' }).click();
        }
        const dialog = page.getByRole('dialog', { name: 'This file is already in the download folder' });
        await dialog.waitFor();
        assert.match(await dialog.innerText(), /again\.mp4/);
        if (choice === 'Escape') await page.keyboard.press('Escape');
        else await dialog.getByRole('button', { name: choice, exact: true }).click();
        await dialog.waitFor({ state: 'hidden' });
        if (Object.keys(expected).length) await eventually('the request', () => Object.keys(sentOf()).length);
        else await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
        assert.deepEqual(sentOf(), expected);
        assert.deepEqual(problems, []);
        await context.close();
      });
    }
  }

  test('no question when the finished file is gone from the folder', { timeout: 60000 }, async () => {
    await seed([], 'moved away.mp4');
    const { context, page } = await openPage();
    await page.locator('#url').fill(LINK);
    await page.getByRole('button', { name: 'Download', exact: true }).click();
    await eventually('the download', () => mock.calls.download.length === 1);
    assert.equal(await page.locator('dialog[open]').count(), 0);
    await context.close();
  });
});

describe('files you can use', () => {
  test('"Show in folder" asks the program for that video\'s file and shows its refusal', { timeout: 60000 }, async () => {
    // The mock keeps files across resets, so each case has its own.
    const cases = [
      ['the file is there', 'notes here.html', true, null],
      ['the file is gone', 'notes gone.html', false, 'Showing the file failed (404): The file is no longer in the folder.'],
    ];
    for (const [name, file, there, error] of cases) {
      await post('/__reset');
      const files = there ? [file] : [];
      const tasks = [{ id: '7', title: 'Notes', status: 'COMPLETE', progress: 1, resultPath: file }];
      await post('/__seed', { files, jobs: [earlier(90, 'succeeded', { tasks })] });
      const { context, page, sent } = await openPage();
      await group(page, 90).getByRole('button', { name: 'Show in folder: Notes' }).click();
      await eventually(`${name}: the request`, () => sent.includes('POST /jobs/90/tasks/7/show'));
      if (error) await page.locator('#toast-alerts .toast-error', { hasText: error }).waitFor();
      else {
        await eventually(`${name}: the answer`, () => mock.calls.show.length === 1);
        await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
        assert.equal(await page.locator('#toast-alerts .toast').count(), 0, name);
      }
      assert.deepEqual(mock.calls.openDir, [], `${name}: not just the folder`);
      await context.close();
    }
  });

  test('"Open in LosslessCut" shows only when the program says it is installed', { timeout: 60000 }, async () => {
    const cases = [[true, 1], [false, 0]];
    for (const [installed, cutters] of cases) {
      await post('/__reset');
      await post('/__seed', { desktop: { losslessCut: installed }, files: ['earlier 80.mp4'], jobs: [earlier(80, 'succeeded')] });
      const { context, page } = await openPage();
      const card = group(page, 80).locator('li.task');
      await card.locator('video, audio').waitFor({ state: 'attached' });
      await eventually(`the cutter ${installed ? 'shown' : 'hidden'}`, async () =>
        (await card.getByRole('button', { name: /^Open in LosslessCut/ }).count()) === cutters &&
        (await card.getByRole('button', { name: /^Open in LosslessCut/ }).isVisible()) === installed);
      await context.close();
    }
  });
});

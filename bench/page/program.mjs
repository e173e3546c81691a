// The real program in a scratch working directory, with a fake yt-dlp that prints the playlist
// burst as fast as it can, finished files in ./out and thumbnails under ./static/thumbs.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { PLAYLIST_URL, fakeYtDlpOutput, videoFile } from './frames.mjs';
import { thumbnailPng } from './thumbs.mjs';

export const ORIGIN = 'http://127.0.0.1:49333';
export const thumbnail = (i) => `${ORIGIN}/static/thumbs/${i}.png`;

/**
 * Lays out the working directory. `page` is the static folder to serve (copied), or null for
 * none, so the window shows a 404 and keeps no socket of its own. `inject` is HTML put after the
 * page's <title>.
 */
export function prepareWorkdir({ videos, lines, page = null, inject = '', extraFiles = {} }) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velmar-bench-'));
  const staticDir = path.join(work, 'static');
  if (page) fs.cpSync(path.resolve(page), staticDir, { recursive: true });
  fs.mkdirSync(path.join(staticDir, 'thumbs'), { recursive: true });
  for (const [name, data] of Object.entries(extraFiles)) fs.writeFileSync(path.join(staticDir, name), data);
  if (page && inject) {
    const index = path.join(staticDir, 'index.html');
    fs.writeFileSync(index, fs.readFileSync(index, 'utf8').replace('</title>', `</title>\n${inject}`));
  }
  for (let i = 1; i <= videos; i += 1) fs.writeFileSync(path.join(staticDir, 'thumbs', `${i}.png`), thumbnailPng(i));
  // Real little videos, so a page that fetches metadata for every result pays what it would.
  const outDir = path.join(work, 'out');
  fs.mkdirSync(outDir);
  const sample = path.join(work, 'sample.mp4');
  try {
    execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=10:duration=1', '-pix_fmt', 'yuv420p', sample]);
  } catch {
    fs.writeFileSync(sample, '');
  }
  for (let i = 1; i <= videos; i += 1) fs.copyFileSync(sample, path.join(outDir, videoFile(i)));
  fs.writeFileSync(path.join(work, 'burst.jsonl'), fakeYtDlpOutput({ videos, lines, thumbnail, outDir }));
  fs.mkdirSync(path.join(work, 'fakebin'));
  fs.writeFileSync(path.join(work, 'fakebin', 'yt-dlp'),
    `#!/bin/sh\ncat "${work}/burst.jsonl"\ndate +%s%3N > "${work}/fake-ended"\n`, { mode: 0o755 });
  return {
    work,
    fakeEndedAt: () => Number(fs.readFileSync(path.join(work, 'fake-ended'), 'utf8')),
    remove: () => fs.rmSync(work, { recursive: true, force: true }),
  };
}

/** Starts the program in `work` (own process group) and waits until it serves the page. */
export async function startProgram(bin, work) {
  const app = spawn(path.resolve(bin), [], {
    cwd: work,
    detached: true,
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, PATH: `${path.join(work, 'fakebin')}:${process.env.PATH}`, NO_AT_BRIDGE: '1' },
  });
  let output = '';
  app.stdout.on('data', (c) => (output += c));
  app.stderr.on('data', (c) => (output += c));
  const stop = () => {
    try {
      process.kill(-app.pid, 'SIGKILL');
    } catch {
      /* gone already */
    }
  };
  process.on('exit', stop);
  const deadline = Date.now() + 60000;
  while (!output.includes('Web view started.')) {
    if (app.exitCode !== null || Date.now() > deadline) throw new Error(`the program did not start:\n${output}`);
    await new Promise((r) => setTimeout(r, 50));
  }
  return { pid: app.pid, stop, output: () => output };
}

/** Asks the program to download the benchmark playlist. */
export async function startDownload(videoUrl) {
  const res = await fetch(`${ORIGIN}/download`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ video_url: videoUrl, preset: null }),
  });
  if (!res.ok) throw new Error(`download refused: ${res.status}`);
}

/** True for the table that ends the burst: `videos` finished tasks and nothing else. */
export function isFinalTable(text, videos) {
  return !/"status":"(NEW|EXTRACTING|DOWNLOADING|POST_PROCESSING)"/.test(text) && text.split('"status":"COMPLETE"').length - 1 === videos;
}

/** Records every frame a fast reader gets from the real program during the burst ({t, text}, t in ms). */
async function recordBurst(opt) {
  const dir = prepareWorkdir({ videos: opt.videos, lines: opt.lines, page: null });
  const app = await startProgram(opt.bin, dir.work);
  try {
    const frames = [];
    const ws = new WebSocket(`${opt.origin.replace('http', 'ws')}/ws`);
    await new Promise((resolve, reject) => {
      ws.once('open', resolve);
      ws.once('error', reject);
    });
    let start = 0;
    const done = new Promise((resolve) => {
      ws.on('message', (data) => {
        if (!start) return; // the table from before the download
        const text = data.toString();
        frames.push({ t: Date.now() - start, text });
        if (isFinalTable(text, opt.videos)) resolve();
      });
    });
    await new Promise((r) => setTimeout(r, 200));
    start = Date.now();
    await startDownload(PLAYLIST_URL);
    await done;
    ws.close();
    return { frames, fakeRunMs: dir.fakeEndedAt() - start };
  } finally {
    app.stop();
    dir.remove();
  }
}

/** The burst from `opt.recording` when that file exists; else recorded now (and kept there). */
export async function loadOrRecordBurst(opt) {
  if (opt.recording && fs.existsSync(opt.recording)) return JSON.parse(fs.readFileSync(opt.recording, 'utf8'));
  const recording = await recordBurst(opt);
  if (opt.recording) fs.writeFileSync(opt.recording, JSON.stringify(recording));
  return recording;
}

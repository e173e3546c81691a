// The extension as it ships: assembled by scripts/extension.sh into a fresh folder, so tests
// import the very files (and shared modules) that go into the package.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

/** Stages the extension into a new temporary folder and returns its path. */
export function stageExtension() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmar-extension-'));
  execFileSync('bash', [path.join(REPO, 'scripts/extension.sh'), 'stage', dir], { stdio: 'inherit' });
  return dir;
}

let staged = null;

/** Imports one module of the staged extension, e.g. importStaged('context_menu.js'). */
export async function importStaged(file) {
  if (!staged) {
    staged = stageExtension();
    process.on('exit', () => fs.rmSync(staged, { recursive: true, force: true }));
  }
  return import(pathToFileURL(path.join(staged, file)).href);
}

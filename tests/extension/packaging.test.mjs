// Tests for scripts/extension.sh: the package it assembles must hold every file its pages and
// modules ask for. web-ext lint checks the files the manifest names, but not what the modules
// import, so a shared module of static/ that gains an import the script does not copy would break
// the popup only in the browser. Run: node --test packaging.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { REPO, stageExtension } from './staged.mjs';

const staged = stageExtension();
process.on('exit', () => fs.rmSync(staged, { recursive: true, force: true }));

/** Every file under `dir`, as paths relative to it. */
function filesUnder(dir) {
  return fs.readdirSync(dir, { recursive: true }).filter((f) => fs.statSync(path.join(dir, f)).isFile());
}

/** The specifiers of a module's static imports and re-exports, including multi-line ones. */
function importsOf(source) {
  const out = [];
  const pattern = /\b(?:import|export)\s*(?:[\w$*{}\s,]*?\s*from\s*)?(['"])([^'"]+)\1/g;
  for (const m of source.matchAll(pattern)) out.push(m[2]);
  return out;
}

/** Local references of an HTML page: script sources, stylesheets, images. */
function referencesOf(html) {
  return [...html.matchAll(/\b(?:src|href)="([^"#?]+)"/g)].map((m) => m[1]).filter((ref) => !/^[a-z][\w+.-]*:/i.test(ref));
}

test('import lists are read whole, whatever their layout', () => {
  const cases = [
    ["import { a } from './a.js';", ['./a.js']],
    ["import {\n  a,\n  b as c,\n} from \"./b.js\";", ['./b.js']],
    ["import * as api from './api.js';\nimport './side.js';", ['./api.js', './side.js']],
    ["export { x } from './x.js';\nconst important = 'from here';", ['./x.js']],
  ];
  for (const [source, expected] of cases) assert.deepEqual(importsOf(source), expected, source);
});

test('every module the package imports is in the package', () => {
  const missing = [];
  const modules = filesUnder(staged).filter((f) => f.endsWith('.js'));
  assert.ok(modules.includes('popup.js') && modules.includes(path.join('shared', 'task_list.js')), modules.join(' '));
  for (const file of modules) {
    for (const spec of importsOf(fs.readFileSync(path.join(staged, file), 'utf8'))) {
      if (!spec.startsWith('.')) {
        missing.push(`${file}: ${spec} is not a file of the package`);
        continue;
      }
      if (!fs.existsSync(path.resolve(staged, path.dirname(file), spec))) missing.push(`${file}: ${spec}`);
    }
  }
  assert.deepEqual(missing, []);
});

test('every file the popup page refers to is in the package', () => {
  const html = fs.readFileSync(path.join(staged, 'popup.html'), 'utf8');
  const refs = referencesOf(html);
  assert.ok(refs.includes('popup.js') && refs.includes('shared/common.css'), refs.join(' '));
  assert.deepEqual(refs.filter((ref) => !fs.existsSync(path.join(staged, ref))), []);
});

test('shared modules are the page\'s own files, not edited copies', () => {
  const shared = filesUnder(path.join(staged, 'shared'));
  assert.ok(shared.length > 0);
  for (const f of shared) {
    assert.ok(
      fs.readFileSync(path.join(staged, 'shared', f)).equals(fs.readFileSync(path.join(REPO, 'static', f))),
      `shared/${f} differs from static/${f}`,
    );
  }
  assert.equal(fs.existsSync(path.join(REPO, 'extension', 'shared')), false, 'no second copy kept in extension/');
});

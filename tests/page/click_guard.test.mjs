// Unit tests for static/click_guard.js. Run: node --test click_guard.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { freshDocument } from './dom_fixture.mjs';
import { isStrayRepeat } from '../../static/click_guard.js';

test('a click at the same point soon after a press counts as stray only on another control, Pause/Resume aside', () => {
  const doc = freshDocument('<div id="a"><button id="pause" data-pair="pause"></button><button id="resume" data-pair="resume-x"></button><button id="resume2" data-pair="pause"></button><button id="cancel"></button></div><div id="b"><button id="other" data-pair="pause"></button></div>');
  const $ = (id) => doc.getElementById(id);
  const press = (id) => ({ control: $(id), x: 100, y: 50, t: 1000 });
  const cases = [
    ['no press before', null, 'cancel', 100, 50, 1300, false],
    ['the same button again', press('cancel'), 'cancel', 100, 50, 1300, false],
    ['another button, 0.3 s later', press('cancel'), 'pause', 100, 50, 1300, true],
    ['another button, 0.6 s later, moved a little', press('cancel'), 'pause', 104, 46, 1600, true],
    ['another button, after the window', press('cancel'), 'pause', 100, 50, 2001, false],
    ['another button, elsewhere', press('cancel'), 'pause', 120, 50, 1300, false],
    ['nothing under the pointer', press('cancel'), null, 100, 50, 1300, false],
    ['the counterpart in the same row', press('pause'), 'resume2', 100, 50, 1300, false],
    ['another pair name', press('pause'), 'resume', 100, 50, 1300, true],
    ['a counterpart of another row', press('pause'), 'other', 100, 50, 1300, true],
  ];
  for (const [name, last, target, x, y, t, stray] of cases) {
    assert.equal(isStrayRepeat(last, target && $(target), x, y, t), stray, name);
  }
});

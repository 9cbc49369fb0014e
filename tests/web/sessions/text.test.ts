// The message box's text rules: the lines label and the walk back through what was said.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { historyWalker, linesLabel, withLines } from '../../../web/sessions/text';

test('the lines label and the message that carries it', () => {
  const cases: [number, number, string][] = [
    [12, 12, 'shop · src/app.ts:12'],
    [10, 14, 'shop · src/app.ts:10–14'],
  ];
  for (const [from, to, want] of cases) assert.equal(linesLabel({ repo: 'shop', path: 'src/app.ts', from, to }), want);
  assert.equal(withLines({ repo: 'shop', path: 'a.ts', from: 12, to: 12 }, 'Why?'), 'Lines: shop · a.ts:12\n\nWhy?');
  assert.equal(withLines(null, 'Why?'), 'Why?');
});

test('the history walk: back from the newest, forward to the draft, only from the first or last line', () => {
  const said = ['one', 'two\nlines', 'three'];
  const w = historyWalker(() => said);
  const edge = { onFirstLine: true, onLastLine: true };
  assert.equal(w.key('ArrowDown', 'draft', edge), null, 'not walking: ArrowDown is the box’s own');
  assert.equal(w.key('ArrowUp', 'draft', { onFirstLine: false, onLastLine: true }), null, 'not on the first line');
  const steps = [
    w.key('ArrowUp', 'draft', edge),
    w.key('ArrowUp', 'three', edge),
    w.key('ArrowUp', 'two\nlines', edge),
    w.key('ArrowUp', 'one', edge),
    w.key('ArrowDown', 'one', edge),
    w.key('ArrowDown', 'two\nlines', { onFirstLine: false, onLastLine: true }),
    w.key('ArrowDown', 'three', edge),
    w.key('ArrowDown', 'draft', edge),
  ];
  assert.deepEqual(steps, ['three', 'two\nlines', 'one', null, 'two\nlines', 'three', 'draft', null]);
  w.key('ArrowUp', 'typed', edge);
  w.leave();
  assert.equal(w.key('ArrowDown', 'typed more', edge), null, 'typing left the walk');
  assert.equal(historyWalker(() => []).key('ArrowUp', 'x', edge), null);
});

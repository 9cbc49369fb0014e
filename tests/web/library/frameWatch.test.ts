// Frames take turns to load, so the hang watch can tell which one a script that never yields holds up.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadTurn } from '../../../web/library/frames/watch';

test('one frame loads at a time: the next goes when the one loading ends or leaves; a frame gone while queued never goes', () => {
  const went: string[] = [];
  const a = loadTurn(() => went.push('a'));
  const b = loadTurn(() => went.push('b'));
  const c = loadTurn(() => went.push('c'));
  const d = loadTurn(() => went.push('d'));
  assert.deepEqual(went, ['a']);
  c(); // unmounted before its turn
  a(); // loaded
  assert.deepEqual(went, ['a', 'b']);
  b();
  b(); // ending twice passes nothing on
  assert.deepEqual(went, ['a', 'b', 'd']);
  d();
  const e = loadTurn(() => went.push('e'));
  assert.deepEqual(went, ['a', 'b', 'd', 'e']);
  e();
});

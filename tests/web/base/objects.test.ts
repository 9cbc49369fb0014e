import assert from 'node:assert/strict';
import { test } from 'node:test';
import { freezeData, isFrozenData } from '../../../web/base/objects';

test('freezeData freezes plain data all the way down, so a change in place throws', () => {
  const card = { id: 'c1', moves: [{ column: 'ready', at: 't' }], fields: { a: { r: 'x' } }, none: null };
  const board = freezeData({ version: 2, tasks: [card, { id: 'c0' }], assistant: { tabs: [{ id: '1' }] } });
  const changes: [string, () => unknown][] = [
    ['a key set', () => ((card as Record<string, unknown>).title = 'x')],
    ['a key removed', () => delete (card as Record<string, unknown>).none],
    ['a list pushed', () => board.tasks.push(card)],
    ['a list reversed', () => board.tasks.reverse()],
    ['a list sorted', () => board.tasks.sort((a, b) => (a.id < b.id ? -1 : 1))],
    ['a nested list pushed', () => card.moves.push({ column: 'done', at: 'u' })],
    ['a nested entry set', () => (card.moves[0]!.column = 'done')],
    ['a nested map assigned', () => Object.assign(card.fields.a, { s: 'y' })],
    ['a top-level record changed', () => board.assistant.tabs.pop()],
  ];
  for (const [name, change] of changes) assert.throws(change, TypeError, name);
  for (const o of [board, board.tasks, card, card.moves, card.moves[0]!, card.fields, card.fields.a, board.assistant.tabs[0]!]) {
    assert.ok(Object.isFrozen(o) && isFrozenData(o));
  }
  assert.deepEqual(card.moves, [{ column: 'ready', at: 't' }]);
});

test('what is not plain data is left as it is, and what holds it never counts as frozen data', () => {
  const at = new Date(0);
  const map = new Map([[1, 2]]);
  const fn = () => 1;
  const value = freezeData({
    tasks: [
      { id: 'd', at },
      { id: 'm', map },
      { id: 'f', fn },
      { id: 'ok', list: [1] },
    ],
  });
  at.setTime(5);
  map.set(3, 4);
  assert.equal(at.getTime(), 5);
  for (const holder of value.tasks.slice(0, 3)) assert.ok(Object.isFrozen(holder) && !isFrozenData(holder), holder.id);
  assert.ok(!isFrozenData(value) && !isFrozenData(value.tasks));
  assert.ok(isFrozenData(value.tasks[3]!) && isFrozenData((value.tasks[3] as { list: number[] }).list));
  // Primitives and null come back as given.
  for (const v of [null, 3, 'text', undefined]) assert.equal(freezeData(v), v);
});

test('an object another module froze shallowly is still frozen all the way down', () => {
  const outside = Object.freeze({ list: [1] });
  freezeData({ tasks: [{ id: 'c1', outside }] });
  assert.throws(() => outside.list.push(2), TypeError);
  assert.ok(isFrozenData(outside));
});

// The Library tree's arrow keys: where the focus goes, and which folder opens or closes.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { treeKey, type Row } from '../../../web/libraryView/tree';

const doc = (name: string, depth: number, folder: string): Row => ({ type: 'item', depth, item: { kind: 'document', name, title: name }, folder });
// plans (open) / plans/old (closed), an item in plans, one at the top.
const rows: Row[] = [
  { type: 'folder', depth: 0, path: 'plans', open: true },
  { type: 'folder', depth: 1, path: 'plans/old', open: false },
  doc('q1', 1, 'plans'),
  { type: 'folder', depth: 0, path: 'empty', open: true },
  doc('readme', 0, ''),
];

test('treeKey moves, opens, closes and climbs like a desktop tree', () => {
  const cases: [number, string, ReturnType<typeof treeKey>][] = [
    [0, 'ArrowDown', { focus: 1 }],
    [4, 'ArrowDown', null], // the last row stays
    [2, 'ArrowUp', { focus: 1 }],
    [0, 'ArrowUp', null],
    [3, 'Home', { focus: 0 }],
    [0, 'End', { focus: 4 }],
    [1, 'ArrowRight', { open: 'plans/old' }], // a closed folder opens
    [0, 'ArrowRight', { focus: 1 }], // an open one enters its first row
    [3, 'ArrowRight', null], // an open folder with nothing inside
    [2, 'ArrowRight', null], // an item
    [0, 'ArrowLeft', { close: 'plans' }], // an open folder closes
    [1, 'ArrowLeft', { focus: 0 }], // a closed one goes to its parent
    [2, 'ArrowLeft', { focus: 0 }], // an item goes to its folder
    [4, 'ArrowLeft', null], // at the top level there is no parent
    [0, 'Enter', null], // the row's own button takes Enter
    [9, 'ArrowDown', null],
  ];
  for (const [at, key, want] of cases) assert.deepEqual(treeKey(rows, at, key), want, `${key} at ${at}`);
});

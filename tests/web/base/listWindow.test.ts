// Which tiles a long column draws, where its hidden tiles stand, where a scroll must go to show a card, and where a drop
// among tiles that are not drawn lands.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { dropTarget } from '../../../web/boardView/drag';
import { drawnRange, estimateOf, FIRST_ESTIMATE_PX, indexAt, listHeight, scrollToShow, slotsOf, tileTops } from '../../../web/base/listWindow';

const ids = (n: number) => Array.from({ length: n }, (_, i) => `c${i}`);
const GAP = 6;

test('tops: measured heights where known, the estimate elsewhere, one gap between tiles', () => {
  const measured = new Map([
    ['c0', 40],
    ['c2', 100],
  ]);
  assert.equal(estimateOf(new Map()), FIRST_ESTIMATE_PX);
  assert.equal(estimateOf(measured), 70);
  const tops = tileTops(ids(4), measured, 70, GAP);
  assert.deepEqual([...tops], [0, 46, 122, 228, 304]);
  assert.equal(listHeight(tops, GAP), 298);
  assert.equal(listHeight(tileTops([], measured, 70, GAP), GAP), 0);
});

test('the tile at a height, and the range drawn for a view', () => {
  // Ten tiles of 50 px, 6 px apart: tile i spans [56i, 56i + 50].
  const tops = tileTops(ids(10), new Map(), 50, GAP);
  for (const [y, want] of [
    [-10, 0],
    [0, 0],
    [49, 0],
    [52, 1], // in the gap after tile 0: the next tile
    [56, 1],
    [553, 9],
    [600, 10], // past the end
  ] as const) {
    assert.equal(indexAt(tops, GAP, y), want, `y ${y}`);
  }
  for (const [top, height, margin, want] of [
    [0, 100, 0, { start: 0, end: 2 }],
    [112, 100, 0, { start: 2, end: 4 }],
    [112, 100, 60, { start: 1, end: 5 }],
    [460, 100, 0, { start: 8, end: 10 }], // scrolled to the end
    [0, 2000, 0, { start: 0, end: 10 }], // a view taller than the list
  ] as const) {
    assert.deepEqual(drawnRange(tops, GAP, top, height, margin), want, `view ${top}+${height}, margin ${margin}`);
  }
  assert.deepEqual(drawnRange(tileTops([], new Map(), 50, GAP), GAP, 0, 500), { start: 0, end: 0 });
});

test('scrolling to show a tile moves as little as it can', () => {
  const tops = tileTops(ids(10), new Map([['c5', 300]]), 50, GAP);
  // Tile 3 spans [168, 218]; tile 5 spans [280, 580]; tile 8 spans [698, 748].
  for (const [i, top, height, want, why] of [
    [3, 100, 200, 100, 'already whole in view'],
    [3, 200, 200, 168, 'above: its top at the top'],
    [8, 100, 200, 548, 'below: its bottom at the bottom'],
    [5, 0, 200, 280, 'taller than the view: its top at the top'],
    [0, 500, 200, 0, 'the first tile'],
  ] as const) {
    assert.equal(scrollToShow(tops, GAP, i, top, height), want, why);
  }
});

test("a drop among tiles that are not drawn lands by the column's cards", () => {
  // 5,000 tiles of 50 px in a list scrolled so its first tile would be 200,000 px above the page's top.
  const all = ids(5000);
  const tops = tileTops(all, new Map(), 50, GAP);
  const slots = slotsOf(all, tops, GAP, 100 - 56 * 3000);
  assert.deepEqual(slots[3000], { id: 'c3000', top: 100, bottom: 150 });
  const column = {
    id: 'backlog',
    rect: { left: 0, right: 132, top: 0, bottom: 800 },
    cards: slots.map((s) => ({ id: s.id, rect: { left: 0, right: 132, top: s.top, bottom: s.bottom } })),
  };
  for (const [y, dragged, want] of [
    [110, 'c0', 'c3000'], // the upper half of c3000
    [140, 'c0', 'c3001'], // its lower half
    [140, 'c3001', 'c3002'], // the dragged card itself is passed over
    [100 + 56 * 1999 + 40, 'c0', null], // below the last tile: the end
  ] as const) {
    assert.deepEqual(dropTarget([column], dragged, 60, y), { column: 'backlog', before: want }, `y ${y}`);
  }
});

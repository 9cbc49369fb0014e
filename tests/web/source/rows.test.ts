// Where a long file's rows sit when only some are drawn: the tops with widgets counted in, and the widest line.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { drawnRange, indexAt } from '../../../web/base/listWindow';
import { lineTops, WIDGET_ESTIMATE_PX, widestColumns } from '../../../web/source/rows';

test('lineTops: rows of one height, a widget under its line at its measured height or the estimate', () => {
  assert.deepEqual([...lineTops(3, 18, [], new Map())], [0, 18, 36, 54]);
  // Line 2 has a measured widget of 50 px, line 3 one not yet measured; widgets on lines the file lacks count nothing.
  const tops = lineTops(4, 18, [2, 3, 9, 0], new Map([[2, 50]]));
  assert.deepEqual([...tops], [0, 18, 18 + 18 + 50, 18 + 18 + 50 + 18 + WIDGET_ESTIMATE_PX, 18 * 4 + 50 + WIDGET_ESTIMATE_PX]);
  assert.deepEqual([...lineTops(0, 18, [], new Map())], [0]);

  // A view at the end of a 5,000-line file draws its last rows, and the row of a line far down is found by its top.
  const long = lineTops(5000, 18, [4990], new Map([[4990, 100]]));
  const r = drawnRange(long, 0, long[5000]! - 600, 600, 400);
  assert.equal(r.end, 5000);
  assert.ok(r.start > 4900 && r.start < 4990, String(r.start));
  assert.equal(indexAt(long, 0, long[4989]! + 18 + 50), 4989, "a point in line 4990's widget belongs to line 4990");
  assert.equal(indexAt(long, 0, long[4990]!), 4990);
});

test('widestColumns counts tabs to the next stop of eight', () => {
  const cases: [string[], number][] = [
    [[], 0],
    [['ab', 'abcd', ''], 4],
    [['\tx'], 9],
    [['abc\tx', 'abcdefgh'], 9],
    [['a\t\t'], 16],
  ];
  for (const [lines, want] of cases) assert.equal(widestColumns(lines), want, JSON.stringify(lines));
});

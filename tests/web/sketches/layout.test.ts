// The two layouts and the scene's geometry on small sketches whose answers can be worked out by hand.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { parseSketch, type SketchDoc } from '../../../web/sketches/format';
import { arrangeSketch, layoutSketch, layoutSketchInSlices, lcg } from '../../../web/sketches/layout';
import { arrowEnds, boxSize, buildScene, SKETCH_THEME } from '../../../web/sketches/scene';
import { nextTurn } from '../../../web/base/steps';

const sketch = (
  nodes: [string, string?][],
  edges: [string, string, string?][] = [],
  positions: Record<string, { x: number; y: number }> = {},
  groups: string[] = [],
): SketchDoc =>
  parseSketch({
    version: 1,
    name: 's',
    title: 'S',
    rev: 0,
    nodes: nodes.map(([id, group]) => ({ id, label: id.toUpperCase(), ...(group ? { group } : {}) })),
    edges: edges.map(([from, to, label]) => ({ from, to, ...(label ? { label } : {}) })),
    groups: groups.map((id) => ({ id, label: id })),
    positions,
  });
const W = boxSize('A', 0.52).w; // 35
const ys = (m: Map<string, { x: number; y: number }>) => [...m.values()].map((p) => p.y);

test('box sizes and arrow ends', () => {
  assert.deepEqual(boxSize('Login', 0.52), { w: 62, h: 34 });
  assert.deepEqual(boxSize('', 0.52), { w: 28, h: 34 });
  const a = { x: 0, y: 0, w: 100, h: 40 };
  const cases: [string, { x: number; y: number; w: number; h: number }, [object, object]][] = [
    [
      'side by side',
      { x: 200, y: 0, w: 100, h: 40 },
      [
        { x: 100, y: 20 },
        { x: 200, y: 20 },
      ],
    ],
    [
      'one above the other',
      { x: 0, y: 100, w: 100, h: 40 },
      [
        { x: 50, y: 40 },
        { x: 50, y: 100 },
      ],
    ],
    [
      'the other centre inside the box',
      { x: 10, y: 0, w: 100, h: 40 },
      [
        { x: 60, y: 20 },
        { x: 50, y: 20 },
      ],
    ],
    [
      'the same place',
      { x: 0, y: 0, w: 100, h: 40 },
      [
        { x: 50, y: 20 },
        { x: 50, y: 20 },
      ],
    ],
  ];
  for (const [name, b, want] of cases) assert.deepEqual(arrowEnds(a, b), want, name);
});

test('the jiggle comes from the fixed generator', () => {
  const next = lcg();
  assert.equal(next(), ((1664525 * 24301 + 1013904223) % 2 ** 32) / 2 ** 32);
});

test('arranging: chains, cycles, loose boxes, label room, lanes and kept boxes', () => {
  const chain = arrangeSketch(
    sketch(
      [['a'], ['b'], ['c']],
      [
        ['a', 'b'],
        ['b', 'c'],
      ],
    ),
    { flow: 'left-to-right' },
  );
  assert.deepEqual(
    [...chain.values()],
    [
      { x: 0, y: 0 },
      { x: W + 52, y: 0 },
      { x: 2 * (W + 52), y: 0 },
    ],
  );

  const down = arrangeSketch(sketch([['a'], ['b']], [['a', 'b']]), { flow: 'top-to-bottom', spacing: 16 });
  assert.deepEqual(
    [...down.values()],
    [
      { x: 0, y: 0 },
      { x: 0, y: 34 + 16 },
    ],
  );

  const cycle = arrangeSketch(
    sketch(
      [['a'], ['b']],
      [
        ['a', 'b'],
        ['b', 'a'],
      ],
    ),
    { flow: 'left-to-right' },
  );
  assert.deepEqual(cycle.get('a'), { x: 0, y: 0 });
  assert.deepEqual(cycle.get('b'), { x: W + 52, y: 0 });

  const ten = arrangeSketch(sketch([...'abcdefghij'].map((id) => [id] as [string])), { flow: 'left-to-right' });
  const perRank = new Map<number, number>();
  for (const p of ten.values()) perRank.set(p.x, (perRank.get(p.x) ?? 0) + 1);
  assert.deepEqual([...perRank.values()], [3, 3, 2, 2]);

  // "calls" needs ceil(5 × 11 × 0.52) + 2 × 16 + 11 = 72 > 52 between the ranks; unlabelled arrows leave the spacing.
  const labelled = arrangeSketch(sketch([['a'], ['b']], [['a', 'b', 'calls']]), { flow: 'left-to-right' });
  assert.equal(labelled.get('b')!.x, W + 72);

  // A named lane reserves inset and band before its boxes ("left-to-right") and inset after; the next lane is spacing on.
  const lanesLr = arrangeSketch(sketch([['a', 'g'], ['b']], [], {}, ['g']), { flow: 'left-to-right' });
  assert.deepEqual(ys(lanesLr), [0, 34 + 22 + 52]);
  const lanesTb = arrangeSketch(sketch([['a', 'g'], ['b']], [], {}, ['g']), { flow: 'top-to-bottom' });
  assert.deepEqual(
    [...lanesTb.values()].map((p) => p.x),
    [0, W + 22 + 52],
  );

  // Kept boxes stay; the block goes before them when more arrows lead into them than out, else after.
  const into = arrangeSketch(sketch([['k'], ['n']], [['n', 'k']], { k: { x: 500, y: 300 } }), { flow: 'left-to-right', keep: ['k'] });
  assert.deepEqual(into.get('k'), { x: 500, y: 300 });
  assert.deepEqual(into.get('n'), { x: 500 - 52 - W, y: 300 });
  const out = arrangeSketch(sketch([['k'], ['n']], [['k', 'n']], { k: { x: 500, y: 300 } }), { flow: 'top-to-bottom', keep: ['k'] });
  assert.deepEqual(out.get('n'), { x: 500, y: 300 + 34 + 52 });

  // Without kept boxes the block lands on the smallest corner the moved boxes had.
  const anchored = arrangeSketch(sketch([['a'], ['b']], [['a', 'b']], { a: { x: 40, y: 9 }, b: { x: -3, y: 70 } }), { flow: 'left-to-right' });
  assert.deepEqual(anchored.get('a'), { x: -3, y: 9 });
});

test('arranging untangles a crossing it can', () => {
  // Two chains whose second ranks start crossed: a→d, b→c sorted by id put c above d.
  const doc = sketch(
    [['a'], ['b'], ['c'], ['d']],
    [
      ['a', 'd'],
      ['b', 'c'],
    ],
  );
  const at = arrangeSketch(doc, { flow: 'left-to-right' });
  assert.ok(at.get('a')!.y < at.get('b')!.y === at.get('d')!.y < at.get('c')!.y, JSON.stringify([...at]));
});

test('showing: placed boxes stay, the rest settle the same way every time, in slices too', async () => {
  const doc = sketch(
    [['a', 'g'], ['b', 'g'], ['c'], ['d'], ['constructor']],
    [
      ['a', 'b'],
      ['b', 'c'],
      ['c', 'a'],
      ['d', 'constructor'],
    ],
    { a: { x: 10.5, y: -4 } },
    ['g'],
  );
  const first = layoutSketch(doc, new Map([['d', { x: 300, y: 300 }]]));
  assert.deepEqual(
    first.nodes.map((n) => n.id),
    ['a', 'b', 'c', 'constructor', 'd'],
  );
  assert.deepEqual(
    first.nodes.find((n) => n.id === 'a'),
    { id: 'a', w: W, h: 34, x: 10.5, y: -4 },
  );
  assert.deepEqual(
    first.nodes.find((n) => n.id === 'd'),
    { id: 'd', w: W, h: 34, x: 300, y: 300 },
  );
  for (const n of first.nodes) assert.ok(Number.isInteger(n.x) || n.id === 'a', n.id);
  assert.deepEqual(layoutSketch(doc, new Map([['d', { x: 300, y: 300 }]])), first);
  let reports = 0;
  const sliced = await layoutSketchInSlices(doc, new Map([['d', { x: 300, y: 300 }]]), 0.52, () => reports++);
  assert.deepEqual(sliced, first);
  assert.deepEqual(
    first.edges.map((e) => `${e.from}>${e.to}`),
    ['a>b', 'b>c', 'c>a', 'd>constructor'],
  );
  // Nothing overlaps much: the collision force keeps boxes apart.
  const [b, c] = ['b', 'c'].map((id) => first.nodes.find((n) => n.id === id)!);
  assert.ok(Math.hypot(b!.x - c!.x, b!.y - c!.y) > 20);
});

test('a large sketch is laid out in slices, reporting progress between them', async () => {
  const n = 400;
  const doc = sketch(
    Array.from({ length: n }, (_, i) => [`n${i}`] as [string]),
    Array.from({ length: n - 1 }, (_, i) => [`n${i}`, `n${i + 1}`] as [string, string]),
  );
  const shares: number[] = [];
  // On a turn of its own: a test before may have spent this turn's slice budget, and the first slice would wait.
  await nextTurn();
  const layout = await layoutSketchInSlices(doc, new Map(), 0.52, (d) => shares.push(d));
  assert.equal(layout.nodes.length, n);
  assert.ok(shares.length > 1, `${shares.length} slices`);
  assert.ok(shares.every((s, i) => s > 0 && s < 1 && (i === 0 || s > shares[i - 1]!)));
});

test('the scene: colours, arrows both ways, regions around their boxes, bounds', () => {
  const doc = parseSketch({
    version: 1,
    name: 's',
    title: 'S',
    rev: 0,
    nodes: [
      { id: 'a', label: 'Login', color: 'teal', group: 'g' },
      { id: 'b', label: 'B', group: 'g' },
      { id: 'c', label: 'C' },
    ],
    edges: [
      { from: 'a', to: 'b', label: 'x', line: 'solid', heads: 'end', color: 'red' },
      { from: 'b', to: 'a', line: 'dashed', heads: 'both' },
      { from: 'b', to: 'c' },
    ],
    groups: [
      { id: 'g', label: 'G', color: 'blue' },
      { id: 'empty', label: 'E' },
    ],
    positions: { a: { x: 0, y: 0 }, b: { x: 100, y: 50 }, c: { x: 300, y: 0 } },
  });
  const scene = buildScene(doc, layoutSketch(doc), SKETCH_THEME);
  assert.deepEqual(scene.byId.get('a'), { id: 'a', x: 0, y: 0, w: 62, h: 34, label: 'Login', fill: '#1d4352', stroke: '#4fb3b0' });
  assert.deepEqual(scene.byId.get('c'), { id: 'c', x: 300, y: 0, w: W, h: 34, label: 'C', fill: '#0f2438' });
  assert.deepEqual(
    scene.edges.map(({ points: _p, ...e }) => e),
    [
      { id: 'a>b', from: 'a', to: 'b', parallel: true, label: 'x', stroke: '#e07474' },
      { id: 'b>a', from: 'b', to: 'a', parallel: true, line: 'dashed', heads: 'both' },
      { id: 'b>c', from: 'b', to: 'c', parallel: false },
    ],
  );
  assert.deepEqual(scene.regions, [
    {
      id: 'group:g',
      label: 'G',
      x: -22,
      y: -56,
      w: 100 + W + 44,
      h: 84 + 44 + 34,
      band: 34,
      members: ['a', 'b'],
      fill: '#234464',
      stroke: '#6bb6ff',
    },
  ]);
  assert.deepEqual(scene.bounds, { x: -22, y: -56, w: 300 + W + 22, h: 84 + 56 + 22 });
  assert.equal(buildScene(sketch([]), layoutSketch(sketch([]))).bounds, null);
});

// Two regions overlap when their drawn rectangles share any area; touching edges do not count.
function overlappingRegions(doc: SketchDoc, corners: Map<string, { x: number; y: number }>): string[] {
  const withCorners = { ...doc, positions: Object.fromEntries(corners) } as SketchDoc;
  const scene = buildScene(withCorners, layoutSketch(withCorners), SKETCH_THEME);
  const out: string[] = [];
  for (let i = 0; i < scene.regions.length; i++)
    for (let j = i + 1; j < scene.regions.length; j++) {
      const a = scene.regions[i]!;
      const b = scene.regions[j]!;
      if (a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h) out.push(`${a.id} × ${b.id}`);
    }
  return out;
}
const cornersOf = (doc: SketchDoc, placed = new Map<string, { x: number; y: number }>()) =>
  new Map(layoutSketch(doc, placed).nodes.map((n) => [n.id, { x: n.x, y: n.y }]));

test('laid-out group regions never overlap', () => {
  const letters = (n: number, from = 0) => Array.from({ length: n }, (_, i) => `b${from + i}`);
  const many = (groups: string[], per: number) => groups.flatMap((g, k) => letters(per, k * per).map((id) => [id, g] as [string, string]));
  const cases: { name: string; doc: SketchDoc; arrange?: 'left-to-right' | 'top-to-bottom'; placed?: Map<string, { x: number; y: number }> }[] = [
    { name: 'two groups of two, unplaced', doc: sketch(many(['g', 'h'], 2), [], {}, ['g', 'h']) },
    {
      name: 'three groups of four joined across',
      doc: sketch(
        many(['g', 'h', 'k'], 4),
        [
          ['b0', 'b4'],
          ['b4', 'b8'],
          ['b1', 'b9'],
        ],
        {},
        ['g', 'h', 'k'],
      ),
    },
    {
      name: 'six groups of three in a ring',
      doc: sketch(
        many(['g1', 'g2', 'g3', 'g4', 'g5', 'g6'], 3),
        letters(18).map((id, i, all) => [id, all[(i + 3) % 18]!] as [string, string]),
        {},
        ['g1', 'g2', 'g3', 'g4', 'g5', 'g6'],
      ),
    },
    {
      name: 'groups mixed with loose boxes',
      doc: sketch(
        [...many(['g', 'h'], 3), ['x'], ['y'], ['z']],
        [
          ['x', 'b0'],
          ['y', 'b3'],
          ['z', 'x'],
        ],
        {},
        ['g', 'h'],
      ),
    },
    {
      name: 'an agent adds a group beside a placed one',
      doc: sketch(
        [
          ['a', 'g'],
          ['b', 'g'],
          ['c', 'h'],
          ['d', 'h'],
        ],
        [['a', 'c']],
        { a: { x: 0, y: 0 }, b: { x: 100, y: 0 } },
        ['g', 'h'],
      ),
    },
    {
      name: 'a new box of a group seeded into another region',
      doc: sketch(
        [
          ['a', 'g'],
          ['b', 'h'],
          ['c', 'g'],
        ],
        [['b', 'c']],
        { a: { x: 0, y: 0 }, b: { x: 0, y: 140 } },
        ['g', 'h'],
      ),
    },
    {
      name: 'arranged top to bottom before kept groups',
      doc: sketch(
        [
          ['a', 'g'],
          ['b', 'h'],
        ],
        [['b', 'a']],
        { a: { x: 0, y: 0 } },
        ['g', 'h'],
      ),
      arrange: 'top-to-bottom',
    },
    {
      name: 'arranged left to right with lanes',
      doc: sketch(
        many(['g', 'h', 'k'], 3),
        [
          ['b0', 'b3'],
          ['b3', 'b6'],
        ],
        {},
        ['g', 'h', 'k'],
      ),
      arrange: 'left-to-right',
    },
  ];
  for (const c of cases) {
    let corners: Map<string, { x: number; y: number }>;
    if (c.arrange) {
      const keep = Object.keys(c.doc.positions);
      corners = arrangeSketch(c.doc, { flow: c.arrange, keep });
    } else corners = cornersOf(c.doc, c.placed);
    assert.deepEqual(overlappingRegions(c.doc, corners), [], c.name);
    // Boxes the file places stay where it puts them.
    for (const [id, p] of Object.entries(c.doc.positions)) assert.deepEqual(corners.get(id), p, `${c.name}: ${id} kept`);
  }
});

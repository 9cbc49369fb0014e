// The sketch canvas without a browser: the camera's geometry (fit, the scale limits, the click tolerance), label
// cutting, the hit tests and the editor's hit order on a small scene, badge places, and drawScene on a 2D context
// that records what it is asked to draw (layer order, one path per colour, no text under 5 px, focus dimming).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { parseSketch, type SketchDoc } from '../../../web/sketches/format';
import { layoutSketch } from '../../../web/sketches/layout';
import { buildScene, SKETCH_THEME, targetOf, sceneHas, sceneIdOf, type SketchScene } from '../../../web/sketches/scene';
import {
  arrowLine,
  clampCamera,
  fitCamera,
  fitLabel,
  movedBeyondClick,
  readableFit,
  screenRect,
  toScreen,
  zoomedBy,
  type Camera,
} from '../../../web/sketches/canvas/geometry';
import { sketchCommand, type KeyPress } from '../../../web/sketches/keys';
import { arrowNear, badgeAt, bandAt, boxAt, connectTarget, handleAt, sceneHit } from '../../../web/sketches/canvas/hits';
import { arrowPlace, badgeRect, boxPlace, drawBadges, sketchPlace, type Badge } from '../../../web/sketches/canvas/badges';
import { createBaseLayer, drawConnectPreview, drawHandles, drawRings, drawScene, LAYER_MARGIN } from '../../../web/sketches/canvas/draw';
import { createKeptPicture, drawPicture, KEPT_FROM } from '../../../web/sketches/canvas/picture';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const theme = SKETCH_THEME;
const one: Camera = { scale: 1, x: 0, y: 0 };

const sketch = (parts: Partial<SketchDoc>): SketchDoc =>
  parseSketch({ version: 1, name: 'flow', title: 'Flow', rev: 1, nodes: [], edges: [], groups: [], positions: {}, ...parts });
const sceneOf = (doc: SketchDoc): SketchScene => buildScene(doc, layoutSketch(doc), theme);

/**
 * a "Alpha" (0,0), b "Beta" (200,0), c "Gamma" (0,200) in group g "Team", d (200,200) red; a→b labelled "go", b→a,
 * a→c. Boxes are 34 high; "Alpha" is 62 wide.
 */
const flow = () =>
  sketch({
    nodes: [
      { id: 'a', label: 'Alpha' },
      { id: 'b', label: 'Beta' },
      { id: 'c', label: 'Gamma', group: 'g' },
      { id: 'd', label: 'Delta', color: 'red' },
    ],
    edges: [
      { from: 'a', to: 'b', label: 'go' },
      { from: 'b', to: 'a' },
      { from: 'a', to: 'c' },
    ],
    groups: [{ id: 'g', label: 'Team' }],
    positions: { a: { x: 0, y: 0 }, b: { x: 200, y: 0 }, c: { x: 0, y: 200 }, d: { x: 200, y: 200 } },
  });

test('fitCamera centres the rectangle in the room the padding leaves, and is not held to the scale limits', () => {
  const size = { width: 400, height: 300 };
  const cases: [string, Parameters<typeof fitCamera>[0], number, Camera][] = [
    ['no rectangle', null, 40, { scale: 1, x: 0, y: 0 }],
    ['wider than high', { x: 0, y: 0, w: 160, h: 40 }, 40, { scale: 2, x: 40, y: 110 }],
    ['higher than wide', { x: 10, y: 10, w: 20, h: 110 }, 40, { scale: 2, x: 160, y: 20 }],
    ['no width: the height decides', { x: 5, y: 0, w: 0, h: 22 }, 40, { scale: 10, x: 150, y: 40 }],
    ['a point: scale 1', { x: 5, y: 5, w: 0, h: 0 }, 40, { scale: 1, x: 195, y: 145 }],
    ['padding larger than the view: scale 1', { x: 0, y: 0, w: 10, h: 10 }, 500, { scale: 1, x: 195, y: 145 }],
    ['tiny: beyond 2000', { x: 0, y: 0, w: 0.01, h: 0.01 }, 0, { scale: 30000, x: 50, y: 0 }],
  ];
  for (const [name, rect, padding, want] of cases) {
    const got = fitCamera(rect, size, padding);
    assert.ok(
      Math.abs(got.scale - want.scale) < 1e-6 && Math.abs(got.x - want.x) < 1e-6 && Math.abs(got.y - want.y) < 1e-6,
      `${name}: ${JSON.stringify(got)}`,
    );
  }
});

test('clampCamera keeps the scale within 0.02 and 2000, the world point at the view centre staying put', () => {
  const size = { width: 400, height: 300 };
  // A reveal of a thing small enough to want 30000× stops at 2000, still centred on it.
  const far = clampCamera(fitCamera({ x: 10, y: 20, w: 0.01, h: 0.01 }, size, 48), size);
  assert.equal(far.scale, 2000);
  assert.deepEqual(toScreen(far, { x: 10.005, y: 20.005 }), { x: 200, y: 150 });
  const near = clampCamera({ scale: 0.001, x: 200, y: 150 }, size);
  assert.equal(near.scale, 0.02);
  assert.deepEqual(toScreen(near, { x: 0, y: 0 }), { x: 200, y: 150 });
  const inside = { scale: 3, x: 1, y: 2 };
  assert.equal(clampCamera(inside, size), inside);
});

test('a readable fit shows the whole drawing while it can, else holds the least scale, centred', () => {
  const size = { width: 800, height: 600 };
  const least = 11 / 13;
  const cases: [string, Parameters<typeof fitCamera>[0], Camera][] = [
    ['fits whole above the least scale', { x: 0, y: 0, w: 360, h: 260 }, fitCamera({ x: 0, y: 0, w: 360, h: 260 }, size, 40)],
    [
      'too large: the least scale, its centre at the view centre',
      { x: -100, y: 50, w: 4000, h: 3000 },
      { scale: least, x: 400 - 1900 * least, y: 300 - 1550 * least },
    ],
    ['too tall only', { x: 0, y: 0, w: 600, h: 3000 }, { scale: least, x: 400 - 300 * least, y: 300 - 1500 * least }],
    ['no drawing', null, { scale: 1, x: 0, y: 0 }],
  ];
  for (const [name, rect, want] of cases) {
    const got = readableFit(rect, size, 40, least);
    assert.ok(
      Math.abs(got.scale - want.scale) < 1e-9 && Math.abs(got.x - want.x) < 1e-9 && Math.abs(got.y - want.y) < 1e-9,
      `${name}: ${JSON.stringify(got)}`,
    );
  }
  // Zooming keeps the world point at the view centre and stays within the limits.
  const c = { scale: 1, x: 100, y: 50 };
  const inward = zoomedBy(c, 1.25, size);
  assert.equal(inward.scale, 1.25);
  assert.ok(Math.abs((400 - inward.x) / 1.25 - (400 - c.x)) < 1e-9 && Math.abs((300 - inward.y) / 1.25 - (300 - c.y)) < 1e-9);
  assert.equal(zoomedBy({ scale: 1900, x: 0, y: 0 }, 1.25, size).scale, 2000);
  assert.equal(zoomedBy({ scale: 0.021, x: 0, y: 0 }, 0.8, size).scale, 0.02);
});

test('the surface keys: undo and redo, zoom with or without Ctrl, removal only with a selection', () => {
  const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
    key,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    ...mods,
  });
  const cases: [string, KeyPress, boolean, ReturnType<typeof sketchCommand>][] = [
    ['Ctrl+Z', press('z', { ctrlKey: true }), false, 'undo'],
    ['Ctrl+Shift+Z', press('Z', { ctrlKey: true, shiftKey: true }), false, 'redo'],
    ['Cmd+Z', press('z', { metaKey: true }), false, 'undo'],
    ['Ctrl+Alt+Z is not undo', press('z', { ctrlKey: true, altKey: true }), false, null],
    ['Ctrl+=', press('=', { ctrlKey: true }), false, 'zoomIn'],
    ['Ctrl++ (Shift held)', press('+', { ctrlKey: true, shiftKey: true }), false, 'zoomIn'],
    ['+ alone', press('+', { shiftKey: true }), false, 'zoomIn'],
    ['- alone', press('-'), false, 'zoomOut'],
    ['Ctrl+-', press('-', { ctrlKey: true }), false, 'zoomOut'],
    ['Ctrl+0', press('0', { ctrlKey: true }), false, 'fit'],
    ['0 alone', press('0'), false, 'fit'],
    ['Alt+-', press('-', { altKey: true }), false, null],
    ['Delete with a selection', press('Delete'), true, 'remove'],
    ['Backspace with a selection', press('Backspace'), true, 'remove'],
    ['Delete with nothing selected', press('Delete'), false, null],
    ['a letter', press('a'), true, null],
  ];
  for (const [name, e, selected, want] of cases) assert.equal(sketchCommand(e, selected), want, name);
});

test('a press that travels up to 4 px (|dx| + |dy|) is a click; beyond it, a pan or a drag', () => {
  for (const [dx, dy, moved] of [
    [0, 0, false],
    [3, 0, false],
    [0, -3, false],
    [2, 2, false],
    [-4, 0, false],
    [5, 0, true],
    [3, 2, true],
    [0, -5, true],
  ] as const)
    assert.equal(movedBeyondClick(dx, dy), moved, `${dx},${dy}`);
});

test('fitLabel: whole, cut with "…", or nothing; line breaks shown as spaces, surrogate pairs kept whole', () => {
  const s = 13;
  const c = 0.52;
  const ch = s * c; // one character's width
  const cases: [string, string, number, string][] = [
    ['one character in one width', 'A', ch, 'A'],
    ['one character in less', 'A', ch - 0.01, ''],
    ['fits exactly: whole, no "…"', 'Login', 5 * ch, 'Login'],
    ['one short: cut', 'Login', 4 * ch, 'Log…'],
    ['two fit: one and "…"', 'Login', 2 * ch, 'L…'],
    ['fewer than two fit: nothing', 'Login', 1.9 * ch, ''],
    ['no room', 'Login', -5, ''],
    ['a line break shows as a space', 'Log\nin', 6 * ch, 'Log in'],
    ['a cut label keeps no line break', 'a\r\nbcdef', 4 * ch, 'a  …'],
    ['a cut after a high surrogate drops it', 'ab😀cd', 4 * ch, 'ab…'],
    ['right-to-left marks count as characters', '\u202Eabc', 4 * ch, '\u202Eabc'],
    ['2,000 characters', 'x'.repeat(2000), 10 * ch, 'x'.repeat(9) + '…'],
  ];
  for (const [name, label, room, want] of cases) assert.equal(fitLabel(label, room, s, c), want, name);
});

test('scene ids read back into targets, and exist only when the scene has them', () => {
  const scene = sceneOf(flow());
  for (const [id, want, exists] of [
    ['diagram:', { kind: 'diagram', id: '' }, true],
    ['group:g', { kind: 'group', id: 'g' }, true],
    ['group:gone', { kind: 'group', id: 'gone' }, false],
    ['a>b', { kind: 'edge', id: 'a>b' }, true],
    ['c>a', { kind: 'edge', id: 'c>a' }, false],
    ['a', { kind: 'node', id: 'a' }, true],
    ['zz', { kind: 'node', id: 'zz' }, false],
  ] as const) {
    assert.deepEqual(targetOf(id), want, id);
    assert.equal(sceneIdOf(targetOf(id)), id);
    assert.equal(sceneHas(scene, id), exists, id);
  }
});

test('hit tests: the box on top, only a region band, the nearest arrow within 6 px, handles within 9 px', () => {
  const doc = sketch({
    nodes: [
      { id: 'a', label: 'Alpha' },
      { id: 'b', label: 'Beta', group: 'g' },
      { id: 'top', label: 'Alpha' },
      { id: 'z', label: 'Alpha' },
    ],
    edges: [
      { from: 'a', to: 'b' },
      { from: 'b', to: 'a' },
      { from: 'a', to: 'z' },
    ],
    groups: [{ id: 'g', label: 'Team' }],
    // top overlaps a by 10 px; z sits on a's spot so a→z has no length.
    positions: { a: { x: 0, y: 0 }, b: { x: 300, y: 0 }, top: { x: 52, y: 0 }, z: { x: 0, y: 0 } },
  });
  const scene = sceneOf(doc);
  const c: Camera = { scale: 2, x: 10, y: 20 };
  const at = (x: number, y: number) => toScreen(c, { x, y });
  // Later boxes are drawn on top; edges count as inside.
  assert.equal(boxAt(scene, c, at(55, 10))?.id, 'z');
  assert.equal(boxAt(scene, c, at(100, 10))?.id, 'top');
  assert.equal(boxAt(scene, c, at(114, 34))?.id, 'top');
  assert.equal(boxAt(scene, c, at(114.5, 34)), null);
  // b's region: band from y = -56 to -22 (world); below the band is the region's body, not hittable.
  assert.equal(bandAt(scene, c, at(300, -40))?.id, 'group:g');
  assert.equal(bandAt(scene, c, at(300, -10)), null);
  // a→b and b→a run 5 px either side of the centre line (screen), so each is hit on its own side.
  const a2b = arrowLine(
    scene.edges.find((e) => e.id === 'a>b')!,
    c,
  )!;
  const b2a = arrowLine(
    scene.edges.find((e) => e.id === 'b>a')!,
    c,
  )!;
  assert.equal(Math.abs(a2b.a.y - b2a.a.y), 10);
  const mid = { x: (a2b.a.x + a2b.b.x) / 2, y: (a2b.a.y + a2b.b.y) / 2 };
  assert.equal(arrowNear(scene, c, mid)?.id, 'a>b');
  assert.equal(arrowNear(scene, c, { x: mid.x, y: mid.y + 6 })?.id, 'a>b');
  assert.equal(arrowNear(scene, c, { x: mid.x, y: (a2b.a.y + b2a.a.y) / 2 })?.id, 'b>a', 'a tie goes to the later arrow');
  assert.equal(arrowNear(scene, c, { x: mid.x, y: a2b.a.y + 6.5 }), null);
  assert.equal(
    arrowLine(
      scene.edges.find((e) => e.id === 'a>z')!,
      c,
    ),
    null,
    'a zero-length arrow has no line',
  );
  assert.equal(arrowNear(scene, c, at(31, 17)), null);
  // Handles: the middle of the right edge, 9 px straight-line reach; none on boxes under 14 px high.
  const aBox = scene.byId.get('a')!;
  const h = at(62, 17);
  assert.equal(handleAt([aBox], c, { x: h.x + 9, y: h.y })?.id, 'a');
  assert.equal(handleAt([aBox], c, { x: h.x + 7, y: h.y + 7 }), null);
  const small: Camera = { scale: 0.4, x: 0, y: 0 };
  assert.equal(handleAt([aBox], small, toScreen(small, { x: 62, y: 17 })), null);
});

test('connectTarget: a box under the pointer, but not the start box or one the start already points to', () => {
  const scene = sceneOf(flow());
  const p = (x: number, y: number) => toScreen(one, { x, y });
  for (const [from, point, want] of [
    ['c', p(210, 10), 'b'],
    ['a', p(210, 10), null],
    ['a', p(10, 10), null],
    ['a', p(120, 100), null],
    ['b', p(10, 210), 'c'],
  ] as const)
    assert.equal(connectTarget(scene, from, one, point)?.id ?? null, want, `${from} at ${JSON.stringify(point)}`);
});

test("the editor's hit order: handle, badge, box, region band, arrow", () => {
  const scene = sceneOf(flow());
  const a = scene.byId.get('a')!;
  const c = scene.byId.get('c')!;
  const region = scene.regions[0]!;
  // A badge over a's handle, another over c's top-left corner (inside c) and one over the region's band.
  const badge = (sceneId: string, at: { x: number; y: number }): Badge => ({
    target: targetOf(sceneId),
    sceneId,
    text: '1',
    fill: '#1f7fcc',
    ink: '#eaf2fa',
    place: { kind: 'corner', at, shift: { x: 0, y: 0 } },
  });
  const badges = [badge('a', { x: 62, y: 17 }), badge('c', { x: 5, y: 205 }), badge('group:g', { x: 30, y: 150 })];
  const hit = (x: number, y: number, handles = [a]) => {
    const h = sceneHit(scene, badges, handles, one, { x, y }, theme);
    return h && [h.kind, h.id, h.grabs];
  };
  assert.deepEqual(hit(62, 17), ['handle', 'a', true]);
  assert.deepEqual(hit(62, 17, []), ['badge', 'a', false]);
  assert.deepEqual(hit(5, 205), ['badge', 'c', false]);
  assert.deepEqual(hit(40, 210), ['box', 'c', true]);
  assert.deepEqual(hit(region.x + region.w - 3, region.y + 3), ['band', 'group:g', true]);
  const arrow = arrowLine(
    scene.edges.find((e) => e.id === 'a>c')!,
    one,
  )!;
  assert.deepEqual(hit(arrow.a.x, (arrow.a.y + arrow.b.y) / 2), ['arrow', 'a>c', false]);
  assert.equal(hit(400, 400), null);
  assert.equal(c.id, 'c');
});

test('badge places: a box corner, beside an arrow label, the sketch corner 13 px out; pills 18 high', () => {
  const scene = sceneOf(flow());
  const a = scene.byId.get('a')!;
  const pill = (place: Badge['place'], text = '1') =>
    badgeRect({ target: { kind: 'node', id: 'a' }, sceneId: 'a', text, fill: '', ink: '', place }, one, theme);
  assert.deepEqual(pill(boxPlace(a)), { x: 62 - 9, y: -9, w: 18, h: 18 });
  // Wider text: 10 × 0.6 per character plus 5 on each side.
  assert.equal(pill(boxPlace(a), '1234')!.w, 34);
  const b = scene.bounds!;
  assert.deepEqual(pill(sketchPlace(scene)!), { x: b.x + b.w + 13 - 9, y: b.y - 13 - 9, w: 18, h: 18 });
  assert.equal(sketchPlace(sceneOf(sketch({}))), null);
  // a→b is horizontal: back is half of "go"'s extent, 2 × 11 × 0.52 / 2 world units; the badge sits that far plus 13 px
  // before the (shifted) middle, towards the start.
  const arrow = scene.edges.find((e) => e.id === 'a>b')!;
  const place = arrowPlace(arrow, theme);
  assert.ok(place.kind === 'arrow' && Math.abs(place.back - 5.72) < 1e-9);
  const line = arrowLine(arrow, one)!;
  const r = pill(place)!;
  assert.ok(Math.abs(r.x + 9 - ((line.a.x + line.b.x) / 2 - 5.72 - 13)) < 1e-9);
  assert.equal(r.y + 9, line.a.y);
  assert.equal(
    badgeAt([{ target: { kind: 'node', id: 'a' }, sceneId: 'a', text: '1', fill: '', ink: '', place }], one, { x: r.x, y: r.y + 18 }, theme)?.sceneId,
    'a',
  );
});

// ---- drawing ----

type Call = {
  op: string;
  args: unknown[];
  fill: unknown;
  stroke: unknown;
  alpha: number;
  width: number;
  dash: number[];
  font: string;
  subpaths: number;
};

/** A 2D context that records each drawing call with the state it was made in and the subpaths of the current path. */
function recorder() {
  const all: Call[] = [];
  const state = {
    fillStyle: '',
    strokeStyle: '',
    globalAlpha: 1,
    lineWidth: 1,
    font: '',
    textAlign: 'start',
    textBaseline: 'alphabetic',
    lineJoin: 'miter',
  };
  let dash: number[] = [];
  let subpaths = 0;
  const record = (op: string, args: unknown[]) =>
    all.push({
      op,
      args,
      fill: state.fillStyle,
      stroke: state.strokeStyle,
      alpha: state.globalAlpha,
      width: state.lineWidth,
      dash,
      font: state.font,
      subpaths,
    });
  const ctx = new Proxy(state as Record<string, unknown>, {
    get(target, key: string) {
      if (key in target) return target[key];
      return (...args: unknown[]) => {
        if (key === 'beginPath') subpaths = 0;
        if (key === 'moveTo' || key === 'roundRect' || key === 'arc') subpaths++;
        if (key === 'setLineDash') dash = args[0] as number[];
        if (['fill', 'stroke', 'fillRect', 'fillText', 'strokeText', 'setTransform', 'setLineDash', 'drawImage'].includes(key)) record(key, args);
      };
    },
    set(target, key: string, v) {
      target[key] = v;
      if (key === 'fillStyle' || key === 'strokeStyle') record(key, [v]);
      return true;
    },
  }) as unknown as CanvasRenderingContext2D;
  const SETS = ['fillStyle', 'strokeStyle', 'setLineDash'];
  return {
    ctx,
    /** The drawing calls. */
    get calls() {
      return all.filter((c) => !SETS.includes(c.op));
    },
    /** With the colour and dash settings between them. */
    all,
  };
}

/** Calls as a person reads a run: a colour set once, then "fill×3"; repeated draws of one op counted together. */
function runs(calls: readonly Call[]): string[] {
  const out: string[] = [];
  let last = '';
  let n = 0;
  const flush = () => {
    if (n) out.push(n > 1 ? `${last}×${n}` : last);
    n = 0;
  };
  for (const c of calls) {
    const key = c.op === 'fillStyle' || c.op === 'strokeStyle' ? `${c.op} ${c.args[0]}` : c.op === 'setLineDash' ? `dash [${c.args[0]}]` : c.op;
    if (key === last && (c.op === 'fill' || c.op === 'stroke')) n++;
    else {
      flush();
      last = key;
      n = 1;
    }
  }
  flush();
  return out;
}

const size = { width: 800, height: 600 };
const draw = (scene: SketchScene, c: Camera, focus: { selectedId?: string | null; hoveredId?: string | null } = {}) => {
  const rec = recorder();
  const n = drawScene(rec.ctx, scene, c, size, { theme, dpr: 2, selectedId: focus.selectedId ?? null, hoveredId: focus.hoveredId ?? null });
  const { calls, all } = rec;
  return { calls, all, n };
};

test('an empty sketch draws only the background, at the device pixel ratio', () => {
  const { calls, n } = draw(sceneOf(sketch({})), one);
  assert.equal(n, 0);
  assert.deepEqual(
    calls.map((c) => [c.op, c.args, c.fill]),
    [
      ['setTransform', [2, 0, 0, 2, 0, 0], ''],
      ['fillRect', [0, 0, 800, 600], theme.background],
    ],
  );
});

test('drawScene draws in layers: background, regions, arrows, arrow labels, box fills, outlines, box labels', () => {
  const { calls, n } = draw(sceneOf(flow()), one);
  assert.equal(n, 4);
  const layer = (c: Call) => {
    if (c.op === 'setTransform' || c.op === 'fillRect') return 'background';
    if (c.alpha === 0.28) return 'region';
    if (c.op === 'fillText' && c.fill === theme.quiet && c.font.startsWith('13px')) return 'region label';
    if (c.width === 1.25) return 'arrows';
    if (c.op === 'strokeText' || (c.op === 'fillText' && c.font.startsWith('11px'))) return 'arrow labels';
    if (c.op === 'fill') return 'box fills';
    if (c.op === 'stroke') return 'box outlines';
    if (c.op === 'fillText') return 'box labels';
    return c.op;
  };
  const order = calls.map(layer).filter((l, i, all) => l !== all[i - 1]);
  assert.deepEqual(order, ['background', 'region', 'region label', 'arrows', 'arrow labels', 'box fills', 'box outlines', 'box labels']);
  // The labels, as drawn: the region's, the arrow's (halo, then text) and the four boxes'.
  assert.deepEqual(
    calls.filter((c) => c.op.endsWith('Text')).map((c) => [c.op, c.args[0]]),
    [
      ['fillText', 'Team'],
      ['strokeText', 'go'],
      ['fillText', 'go'],
      ['fillText', 'Alpha'],
      ['fillText', 'Beta'],
      ['fillText', 'Gamma'],
      ['fillText', 'Delta'],
    ],
  );
});

test('colour runs: consecutive boxes and arrows of one colour set it once; arrows by line style, then their heads', () => {
  const doc = sketch({
    nodes: [
      { id: 'a', label: 'A' },
      { id: 'b', label: 'B' },
      { id: 'c', label: 'C', color: 'blue' },
      { id: 'd', label: 'D', color: 'blue' },
      { id: 'e', label: 'E' },
    ],
    edges: [
      { from: 'a', to: 'b' },
      { from: 'a', to: 'c', line: 'dashed' },
      { from: 'a', to: 'd' },
      { from: 'b', to: 'e', color: 'green', heads: 'none' },
    ],
    positions: { a: { x: 0, y: 0 }, b: { x: 100, y: 0 }, c: { x: 200, y: 0 }, d: { x: 300, y: 0 }, e: { x: 0, y: 100 } },
  });
  const { all: calls } = draw(sceneOf(doc), one);
  assert.deepEqual(runs(calls.filter((c) => c.alpha === 0.7)), [
    // The plain arrows: solid a→b and a→d, dashed a→c (4 on 3 off × 1.25), then the three heads.
    `strokeStyle ${theme.arrow}`,
    `fillStyle ${theme.arrow}`,
    'dash []',
    'stroke×2',
    'dash [5,3.75]',
    'stroke',
    'dash []',
    'fill×3',
    // The green one has no heads.
    `strokeStyle ${theme.colors.green.ink}`,
    `fillStyle ${theme.colors.green.ink}`,
    'dash []',
    'stroke',
    'dash []',
  ]);
  const boxes = calls.slice(
    calls.findLastIndex((c) => c.alpha === 0.7) + 1,
    calls.findIndex((c) => c.op === 'fillText'),
  );
  assert.deepEqual(runs(boxes.filter((c) => c.op !== 'setLineDash')), [
    `fillStyle ${theme.box}`,
    'fill×2',
    `fillStyle ${theme.colors.blue.tint}`,
    'fill×2',
    `fillStyle ${theme.box}`,
    'fill',
    `strokeStyle ${theme.border}`,
    'stroke×2',
    `strokeStyle ${theme.colors.blue.ink}`,
    'stroke×2',
    `strokeStyle ${theme.border}`,
    'stroke',
    `fillStyle ${theme.label}`,
  ]);
});

test('what misses the view is not drawn: regions, boxes, their labels and arrows off screen are skipped', () => {
  const { calls } = draw(sceneOf(flow()), { scale: 1, x: -150, y: 0 });
  // Only b (200..256) and d (200..262) and the arrows reaching b are on the 800 px wide view from x = 150; c's region
  // (-22..84) is not.
  assert.deepEqual(
    calls.filter((c) => c.op === 'fillText').map((c) => c.args[0]),
    ['go', 'Beta', 'Delta'],
  );
  assert.equal(calls.filter((c) => c.op === 'fill' && c.alpha === 1).length, 2);
  assert.equal(calls.filter((c) => c.op === 'stroke' && c.width === 1.25).length, 2);
});

test('below 5 px no text is drawn; boxes and arrows still are', () => {
  for (const [scale, texts] of [
    [0.3, 0],
    [0.4, 5],
    [1, 7],
  ] as const) {
    const { calls } = draw(sceneOf(flow()), { scale, x: 100, y: 100 });
    const drawn = calls.filter((c) => c.op.endsWith('Text'));
    assert.equal(drawn.length, texts, `at ${scale}: ${drawn.map((c) => c.args[0]).join(', ')}`);
    for (const c of drawn) assert.ok(parseFloat(c.font) >= 5, c.font);
    assert.ok(calls.some((c) => c.op === 'fill' && c.fill === theme.box));
    assert.ok(calls.some((c) => c.width === 1.25));
  }
});

test('a box under 2 px on screen is a plain rectangle, in the colour and focus its rounded shape had', () => {
  const scene = sceneOf(flow());
  // Boxes are 34 high: 2.04 px at 0.06, 1.97 px at 0.058. b is selected (lift); c is hovered, so b and d are unlit.
  for (const [scale, shape] of [
    [1, 'rounded'],
    [0.06, 'rounded'],
    [0.058, 'plain'],
    [0.02, 'plain'],
  ] as const) {
    const c = { scale, x: 100, y: 100 };
    const { calls } = draw(scene, c, { selectedId: 'b', hoveredId: 'c' });
    const boxColours = [theme.box, theme.lift, theme.colors.red.tint];
    const fills = calls.filter((k) => (k.op === 'fill' || k.op === 'fillRect') && boxColours.includes(k.fill as string));
    assert.deepEqual(
      fills.map((k) => [k.fill, k.alpha]),
      [
        [theme.lift, 0.42],
        [theme.colors.red.tint, 0.42],
        [theme.box, 1],
        [theme.box, 1],
      ],
      `at ${scale}`,
    );
    const order = ['b', 'd', 'a', 'c'].map((id) => screenRect(c, scene.byId.get(id)!));
    if (shape === 'rounded')
      assert.ok(
        fills.every((k) => k.op === 'fill' && k.subpaths === 1),
        `at ${scale}`,
      );
    else
      assert.deepEqual(
        fills.map((k) => [k.op, ...k.args]),
        order.map((r) => ['fillRect', r.x, r.y, r.w, r.h]),
        `at ${scale}`,
      );
  }
});

test('focus: hovering a box dims the rest, lights its arrows out and in, rings it, and keeps the selection halo', () => {
  const scene = sceneOf(flow());
  const { calls } = draw(scene, one, { selectedId: 'd', hoveredId: 'c' });
  // c's neighbourhood is c and a (a→c); b and d are unlit, drawn first at 0.42.
  const fills = calls.filter((c) => c.op === 'fill' && c.width !== 2.5 && c.width !== 1.25 && c.alpha !== 0.28 && c.alpha !== 0.28 * 0.42);
  assert.deepEqual(
    fills.map((c) => [c.fill, c.alpha]),
    [
      [theme.box, 0.42],
      [theme.colors.red.tint, 0.42],
      [theme.box, 1],
      [theme.box, 1],
    ],
  );
  // The arrows a↔b are out of focus (0.16); a→c is in it, incoming to c, 2.5 px.
  assert.ok(calls.filter((c) => c.width === 1.25).every((c) => c.alpha === 0.16));
  assert.deepEqual(
    calls.filter((c) => c.width === 2.5 && (c.op === 'stroke' || c.op === 'fill')).map((c) => [c.op, c.stroke, c.subpaths]),
    [
      ['stroke', theme.incoming, 1],
      ['fill', theme.incoming, 1],
    ],
  );
  // The region's label stays lit (c is a member); the arrow label is dimmed.
  assert.equal(calls.find((c) => c.op === 'fillText' && c.args[0] === 'go')!.alpha, 0.42);
  // Rings last: halo around the selected box, then the hover ring, then the selection ring on top.
  const rings = calls.filter((c) => c.op === 'stroke').slice(-3);
  assert.deepEqual(
    rings.map((c) => [c.op, c.stroke, c.width]),
    [
      ['stroke', theme.halo.color, 3],
      ['stroke', theme.hover, 1],
      ['stroke', theme.selection, 1],
    ],
  );
});

test('focus: a selected arrow between two boxes shows outgoing; hovering the whole sketch focuses nothing', () => {
  const scene = sceneOf(flow());
  const arrowFocus = draw(scene, one, { selectedId: 'a>c' }).calls;
  assert.deepEqual(
    arrowFocus.filter((c) => c.width === 2.5 && (c.op === 'stroke' || c.op === 'fill')).map((c) => [c.op, c.stroke]),
    [
      ['stroke', theme.outgoing],
      ['fill', theme.outgoing],
    ],
  );
  // No ring on an arrow.
  assert.ok(!arrowFocus.some((c) => c.stroke === theme.selection));
  const none = draw(scene, one, { selectedId: 'a', hoveredId: 'diagram:' }).calls;
  assert.ok(none.filter((c) => c.width === 1.25).every((c) => c.alpha === 0.7));
  assert.ok(!none.some((c) => c.width === 2.5));
  // The selected uncoloured box is filled with lift.
  assert.ok(none.some((c) => c.op === 'fill' && c.fill === theme.lift));
});

test('a pair of arrows each shows its label beside its own line; a label that has no room is left out', () => {
  const doc = sketch({
    nodes: [
      { id: 'a', label: 'A' },
      { id: 'b', label: 'B' },
    ],
    edges: [
      { from: 'a', to: 'b', label: 'there' },
      { from: 'b', to: 'a', label: 'back' },
    ],
    positions: { a: { x: 0, y: 0 }, b: { x: 300, y: 0 } },
  });
  const labels = (scale: number) =>
    draw(sceneOf(doc), { scale, x: 0, y: 0 })
      .calls.filter((c) => c.op === 'fillText' && c.font.includes('px "Space') && (c.args[0] === 'there' || c.args[0] === 'back'))
      .map((c) => [c.args[0], c.args[2]]);
  // At 1: the line a→b runs at y = 17 + 5 (to its right, going right = down on screen), its label 11/2 + 4 further.
  assert.deepEqual(labels(1), [
    ['there', 17 + 5 + 5.5 + 4],
    ['back', 17 - 5 - 5.5 - 4],
  ]);
  // At 0.5 the arrow is 132 px long... still room; at 0.46, 11 × 0.46 = 5.06 px text, the span (≈ 121 px) holds them.
  assert.equal(labels(0.46).length, 2);
  // A long label on a short arrow is left out.
  const long = sketch({ ...doc, edges: [{ from: 'a', to: 'b', label: 'x'.repeat(60) }] });
  assert.equal(draw(sceneOf(long), one).calls.filter((c) => c.op === 'fillText' && c.args[0] === 'x'.repeat(60)).length, 0);
});

/** A base layer whose canvas records; `built` counts the times its bottom layers were drawn. */
function recordedLayer() {
  const rec = recorder();
  const made: { width: number; height: number }[] = [];
  const layer = createBaseLayer((width, height) => {
    made.push({ width, height });
    return { width, height, getContext: () => rec.ctx };
  });
  return {
    layer,
    rec,
    made,
    get built() {
      return rec.calls.filter((c) => c.op === 'fillRect').length;
    },
  };
}

test('a pan copies the bottom layers kept from its first step; a zoom, a resize, a new scene or focus draws them again', () => {
  const flowScene = sceneOf(flow());
  const other = sceneOf(flow());
  const big = { width: 900, height: 600 };
  type Frame = { c: Camera; scene?: SketchScene; size?: typeof size; hoveredId?: string; dpr?: number };
  const at = (x: number, y: number, scale = 1): Camera => ({ scale, x, y });
  // Each frame drawn directly ("direct"), into the layer and then copied ("build") or copied from it ("copy").
  const cases: [string, Frame[], string[]][] = [
    ['a still frame', [{ c: at(0, 0) }, { c: at(0, 0) }], ['direct', 'direct']],
    ['a drag', [{ c: at(0, 0) }, { c: at(3, -1) }, { c: at(10, 4) }, { c: at(0, 0) }], ['direct', 'build', 'copy', 'copy']],
    [
      'a zoom ends the pan; the next pan builds again',
      [{ c: at(0, 0) }, { c: at(1, 0) }, { c: at(1, 0, 1.1) }, { c: at(1, 0, 1.2) }, { c: at(2, 0, 1.2) }],
      ['direct', 'build', 'direct', 'direct', 'build'],
    ],
    [
      'a new scene',
      [{ c: at(0, 0) }, { c: at(1, 0) }, { c: at(2, 0), scene: other }, { c: at(3, 0), scene: other }],
      ['direct', 'build', 'direct', 'build'],
    ],
    ['a resize', [{ c: at(0, 0) }, { c: at(1, 0) }, { c: at(2, 0), size: big }], ['direct', 'build', 'direct']],
    ['a hover', [{ c: at(0, 0) }, { c: at(1, 0) }, { c: at(2, 0), hoveredId: 'a' }], ['direct', 'build', 'direct']],
    [
      'a move by part of a pixel',
      [
        { c: at(0, 0), dpr: 1 },
        { c: at(0.5, 0), dpr: 1 },
        { c: at(1.5, 0), dpr: 1 },
      ],
      ['direct', 'direct', 'build'],
    ],
    ['half a CSS pixel is a whole device pixel at ratio 2', [{ c: at(0, 0) }, { c: at(0.5, 0) }], ['direct', 'build']],
    [
      'beyond the margin the layer is drawn again',
      [{ c: at(0, 0) }, { c: at(1, 0) }, { c: at(1 + LAYER_MARGIN / 2, 0) }, { c: at(2 + LAYER_MARGIN / 2, 0) }],
      ['direct', 'build', 'copy', 'build'],
    ],
  ];
  for (const [name, frames, want] of cases) {
    const l = recordedLayer();
    const got = frames.map((f) => {
      const view = recorder();
      const before = l.built;
      drawScene(view.ctx, f.scene ?? flowScene, f.c, f.size ?? size, {
        theme,
        dpr: f.dpr ?? 2,
        selectedId: null,
        hoveredId: f.hoveredId ?? null,
        layer: l.layer,
      });
      const copied = view.calls.some((c) => c.op === 'drawImage');
      const direct = view.calls.some((c) => c.op === 'fillRect');
      assert.ok(copied !== direct, `${name}: the bottom layers once`);
      return l.built > before ? 'build' : copied ? 'copy' : 'direct';
    });
    assert.deepEqual(got, want, name);
  }
});

test('the kept layer holds the bottom layers with a margin, and a copy shifts them by whole device pixels', () => {
  const scene = sceneOf(flow());
  const l = recordedLayer();
  const c0 = { scale: 1, x: 100, y: 50 };
  const frame = (c: Camera) => {
    const view = recorder();
    drawScene(view.ctx, scene, c, size, { theme, dpr: 2, selectedId: null, hoveredId: null, layer: l.layer });
    return view.calls;
  };
  frame(c0);
  const built = frame({ ...c0, x: 101 });
  const copied = frame({ ...c0, x: 104, y: 48 });
  const m = LAYER_MARGIN / 2;
  assert.deepEqual(l.made, [{ width: 1600 + 2 * LAYER_MARGIN, height: 1200 + 2 * LAYER_MARGIN }]);
  // The layer: background over the view and its margin, the region with its label, the quiet arrows; nothing above.
  const direct = draw(scene, { ...c0, x: 101 }).calls;
  const bottom = direct.slice(
    0,
    direct.findIndex((c) => c.op === 'strokeText'),
  );
  assert.deepEqual(
    l.rec.calls.map((c) => [c.op, c.alpha, c.width]),
    bottom.map((c) => [c.op, c.alpha, c.width]),
  );
  assert.deepEqual(l.rec.calls.find((c) => c.op === 'fillRect')!.args, [0, 0, 800 + 2 * m, 600 + 2 * m]);
  const label = (calls: Call[]) => calls.find((c) => c.op === 'fillText' && c.args[0] === 'Team')!.args;
  const [, x, y] = label(bottom) as [string, number, number];
  assert.deepEqual(label(l.rec.calls), ['Team', x + m, y + m]);
  // The view: the copy first, in device pixels (moved 3 and -2 CSS pixels at ratio 2), then the layers above it.
  for (const [calls, dx, dy] of [
    [built, 0, 0],
    [copied, 6, -4],
  ] as const) {
    assert.deepEqual(calls.find((c) => c.op === 'drawImage')!.args.slice(1), [LAYER_MARGIN - dx, LAYER_MARGIN - dy, 1600, 1200, 0, 0, 1600, 1200]);
    assert.deepEqual(
      calls.slice(0, 3).map((c) => [c.op, c.op === 'setTransform' ? c.args : null]),
      [
        ['setTransform', [1, 0, 0, 1, 0, 0]],
        ['drawImage', null],
        ['setTransform', [2, 0, 0, 2, 0, 0]],
      ],
    );
    assert.ok(!calls.some((c) => c.width === 1.25 || c.alpha === 0.28), 'no quiet arrow or region drawn on the view');
    assert.deepEqual(
      calls.filter((c) => c.op.endsWith('Text')).map((c) => c.args[0]),
      ['go', 'go', 'Alpha', 'Beta', 'Gamma', 'Delta'],
    );
  }
});

// ---- the kept picture of a huge sketch ----

const fixture = JSON.parse(readFileSync(join(process.env.MORVEX_SOURCE!, 'tests', 'fixtures', 'sketch_cases.json'), 'utf8')) as {
  base: Partial<SketchDoc>;
};

/** `n` placed boxes in rows with groups, colours, labels, arrows both ways, dotted and dashed; a few arrows out of view. */
function huge(n: number): SketchDoc {
  return sketch({
    nodes: Array.from({ length: n }, (_, i) => ({
      id: `n${i}`,
      label: `Box ${i}`,
      ...(i % 5 ? {} : { color: 'pink' as const }),
      ...(i % 11 ? {} : { group: `g${i % 3}` }),
    })),
    edges: Array.from({ length: n - 1 }, (_, i) => ({
      from: `n${i}`,
      to: `n${(i * 7 + 1) % n}`,
      ...(i % 4 ? {} : { label: 'calls', color: 'teal', heads: 'both' }),
      ...(i % 6 === 1 ? { line: 'dotted' } : i % 6 === 2 ? { line: 'dashed' } : {}),
    })).filter((e) => e.from !== e.to) as SketchDoc['edges'],
    groups: [0, 1, 2].map((g) => ({ id: `g${g}`, label: `Group ${g}`, ...(g ? { color: 'blue' as const } : {}) })),
    positions: Object.fromEntries(
      Array.from({ length: n }, (_, i) => [`n${i}`, { x: (i % 60) * 180 + (i % 3) * 0.4, y: Math.floor(i / 60) * 90 - 0.5 }]),
    ),
  });
}

/** A kept picture whose canvases record into one recorder; `made` lists each canvas made. */
function recordedPicture(o: { from?: number; sliceMs?: number } = {}) {
  const rec = recorder();
  const made: { width: number; height: number; getContext: () => CanvasRenderingContext2D }[] = [];
  const kept = createKeptPicture((width, height) => {
    const canvas = { width, height, getContext: () => rec.ctx };
    made.push(canvas);
    return canvas;
  });
  Object.assign(kept, o);
  /** Resolves when the picture being drawn is whole. */
  const whole = () => new Promise<void>((resolve) => (kept.onWhole = resolve));
  return { kept, rec, made, whole };
}

test('a huge picture drawn in slices into the kept picture makes the very calls drawing it at once makes', async () => {
  const big = sceneOf(huge(3000));
  const small = sceneOf(flow());
  const shared = sceneOf(sketch(fixture.base));
  const fitted = fitCamera(big.bounds, size, 40);
  const cases: [string, SketchScene, Camera, { selectedId?: string; hoveredId?: string }][] = [
    ['the small sketch', small, { scale: 1, x: 20, y: 30 }, {}],
    ['the small sketch, a box selected', small, one, { selectedId: 'a' }],
    ['the shared fixture, its group hovered', shared, { scale: 0.8, x: 10, y: 10 }, { hoveredId: shared.regions[0]?.id }],
    ['a huge sketch fitted, its boxes tiny', big, fitted, {}],
    ['a huge sketch at full size', big, { scale: 1, x: -400, y: -300 }, {}],
    ['a huge sketch zoomed so labels show, a box hovered', big, { scale: 0.5, x: 0, y: 0 }, { hoveredId: 'n61' }],
    ['a huge sketch fitted, a box selected', big, fitted, { selectedId: 'n7' }],
  ];
  for (const [name, scene, c, focus] of cases) {
    const o = { theme, dpr: 2, selectedId: focus.selectedId ?? null, hoveredId: focus.hoveredId ?? null };
    const once = recorder();
    drawScene(once.ctx, scene, c, size, o);
    // Every shape its own slice, and every scene through the kept picture; the slices run on the window's turns
    // with no frame asked for, and the frame after the picture is whole shows it.
    const p = recordedPicture({ from: 0, sliceMs: 0 });
    let view = recorder();
    const atOnce = drawPicture(view.ctx, scene, c, size, { ...o, kept: p.kept });
    if (!atOnce) {
      await p.whole();
      view = recorder();
      assert.ok(drawPicture(view.ctx, scene, c, size, { ...o, kept: p.kept }), name);
    }
    assert.deepEqual(
      p.made.map((m) => [m.width, m.height]),
      [[1600, 1200]],
      name,
    );
    const [clear, ...drawn] = p.rec.all;
    assert.deepEqual([clear!.op, clear!.args], ['setTransform', [1, 0, 0, 1, 0, 0]], name);
    assert.deepEqual(drawn, once.all, name);
    if (scene === big) assert.ok(!atOnce, `${name}: drawn over several turns`);
    // The whole picture goes on the view at its device pixels; the same picture again is only copied.
    for (const v of [view, recorder()]) {
      if (v !== view) assert.ok(drawPicture(v.ctx, scene, c, size, { ...o, kept: p.kept }), name);
      assert.deepEqual(
        v.calls.map((k) => [k.op, k.op === 'drawImage' ? [k.args[0] === p.made[0], ...k.args.slice(1)] : k.args, k.alpha]),
        [
          ['setTransform', [1, 0, 0, 1, 0, 0], 1],
          ['drawImage', [true, 0, 0], 1],
          ['setTransform', [2, 0, 0, 2, 0, 0], 1],
        ],
        name,
      );
    }
    assert.equal(p.rec.all.length, drawn.length + 1, `${name}: nothing drawn again`);
  }
});

test('a frame during the slices starts the picture again on a new view, focus or scene, and shows the last whole one meanwhile', async () => {
  const scene = sceneOf(huge(4500));
  const edited = sceneOf(huge(4500));
  assert.ok(scene.nodes.length + scene.edges.length >= KEPT_FROM);
  const c0: Camera = { scale: 0.2, x: 10, y: 20 };
  type Frame = { c?: Camera; scene?: SketchScene; hoveredId?: string; size?: typeof size };
  const p = recordedPicture({ sliceMs: 0 });
  /** Draws a frame; answers whether it is whole, the layer calls it started with, and the view's drawImage. */
  const frame = (f: Frame = {}) => {
    const view = recorder();
    const from = p.rec.all.length;
    const whole = drawPicture(view.ctx, f.scene ?? scene, f.c ?? c0, f.size ?? size, {
      theme,
      dpr: 2,
      selectedId: null,
      hoveredId: f.hoveredId ?? null,
      kept: p.kept,
    });
    const started = p.rec.all.slice(from).some((k) => k.op === 'setTransform' && (k.args as number[])[0] === 1);
    const image = view.all.find((k) => k.op === 'drawImage');
    const transform = image ? view.all[view.all.indexOf(image) - 1]!.args : null;
    return { whole, started, image: image ? p.made.indexOf(image.args[0] as never) : null, transform };
  };
  /** Draws frames until the picture is whole, waiting for its slices between them. */
  const untilWhole = async (f: Frame = {}) => {
    if (frame(f).whole) return;
    await p.whole();
  };
  // The first picture: nothing whole to show yet, so the view is the background alone.
  const first = frame();
  assert.deepEqual(first, { whole: false, started: true, image: null, transform: null });
  await p.whole();
  assert.deepEqual(frame(), { whole: true, started: false, image: 0, transform: [1, 0, 0, 1, 0, 0] });
  // Panned and zoomed during the slices: each new view starts again; the last whole picture is moved to where its
  // world now is (by 30 and -10 CSS pixels at ratio 2; then twice the scale about the view's corner).
  const cases: [string, Frame, number[]][] = [
    ['a pan', { c: { ...c0, x: 40, y: 10 } }, [1, 0, 0, 1, 60, -20]],
    ['a zoom', { c: { scale: 0.4, x: 10, y: 20 } }, [2, 0, 0, 2, -20, -40]],
    ['a hover', { hoveredId: 'n3' }, [1, 0, 0, 1, 0, 0]],
    ['an edit', { scene: edited }, [1, 0, 0, 1, 0, 0]],
  ];
  for (const [name, f, transform] of cases) {
    assert.deepEqual(frame(f), { whole: false, started: true, image: 0, transform }, name);
    assert.deepEqual(frame(f), { whole: false, started: false, image: 0, transform }, `${name}: the slices go on`);
  }
  // Back at the whole picture's view: it is shown at once and the slices are dropped: nothing more is drawn.
  assert.deepEqual(frame(), { whole: true, started: false, image: 0, transform: [1, 0, 0, 1, 0, 0] });
  let heard = 0;
  p.kept.onWhole = () => heard++;
  const drawnAtDrop = p.rec.all.length;
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 1));
  assert.deepEqual([p.rec.all.length, heard], [drawnAtDrop, 0]);
  // A new view is drawn whole on the second canvas, which then takes turns with the first.
  const panned = { c: { ...c0, x: 11 } };
  await untilWhole(panned);
  assert.deepEqual(frame(panned), { whole: true, started: false, image: 1, transform: [1, 0, 0, 1, 0, 0] });
  await untilWhole();
  assert.deepEqual(frame(), { whole: true, started: false, image: 0, transform: [1, 0, 0, 1, 0, 0] });
  assert.equal(p.made.length, 2);
  // A resize needs a canvas of the new size.
  const wide = { width: 900, height: 600 };
  await untilWhole({ size: wide });
  assert.deepEqual(
    p.made.map((m) => m.width),
    [1600, 1600, 1800],
  );
});

test("sketches below the kept picture's size are drawn at once on the view, as before", () => {
  const mid = sceneOf(huge(KEPT_FROM / 2 - 100));
  assert.ok(mid.nodes.length + mid.edges.length < KEPT_FROM);
  const p = recordedPicture();
  const view = recorder();
  const once = recorder();
  const c = fitCamera(mid.bounds, size, 40);
  assert.ok(drawPicture(view.ctx, mid, c, size, { theme, dpr: 2, selectedId: null, hoveredId: null, kept: p.kept }));
  drawScene(once.ctx, mid, c, size, { theme, dpr: 2, selectedId: null, hoveredId: null });
  assert.deepEqual(p.made, []);
  assert.deepEqual(view.all, once.all);
});

test('the editor extras: rings per rectangle, handles only on boxes 14 px high, a dashed preview with a head', () => {
  const scene = sceneOf(flow());
  const rec = recorder();
  const { ctx } = rec;
  let from = 0;
  // The calls since the last look.
  const since = () => {
    const c = rec.calls.slice(from);
    from = rec.calls.length;
    return c;
  };
  const a = scene.byId.get('a')!;
  const b = scene.byId.get('b')!;
  drawRings(
    ctx,
    [
      { rect: a, radius: 5 },
      { rect: b, radius: 5 },
    ],
    one,
    theme,
    'selection',
  );
  drawRings(ctx, [{ rect: scene.regions[0]!, radius: 5 }], one, theme, 'hover');
  assert.deepEqual(
    since().map((c) => c.stroke),
    [theme.halo.color, theme.selection, theme.halo.color, theme.selection, theme.hover],
  );
  drawHandles(ctx, [a, b], one, theme);
  drawHandles(ctx, [a], { scale: 0.4, x: 0, y: 0 }, theme);
  assert.deepEqual(
    since().map((c) => [c.op, c.op === 'fill' ? c.fill : c.stroke]),
    [
      ['fill', theme.outgoing],
      ['stroke', theme.background],
      ['fill', theme.outgoing],
      ['stroke', theme.background],
    ],
  );
  drawConnectPreview(ctx, { x: 0, y: 0 }, { x: 20, y: 0 }, one, theme);
  drawConnectPreview(ctx, { x: 0, y: 0 }, { x: 10, y: 0 }, one, theme);
  assert.deepEqual(
    since().map((c) => [c.op, c.dash, c.width]),
    [
      ['stroke', [6, 4], 2.5],
      ['fill', [], 2.5],
      ['stroke', [6, 4], 2.5],
    ],
  );
  const badges: Badge[] = [{ target: { kind: 'node', id: 'a' }, sceneId: 'a', text: '2', fill: '#1f7fcc', ink: '#eaf2fa', place: boxPlace(a) }];
  drawBadges(ctx, badges, one, theme);
  assert.deepEqual(
    since().map((c) => [c.op, c.op === 'stroke' ? c.stroke : c.fill, c.font]),
    [
      ['fill', '#1f7fcc', '500 10px "JetBrains Mono", Menlo, monospace'],
      ['stroke', theme.background, '500 10px "JetBrains Mono", Menlo, monospace'],
      ['fillText', '#eaf2fa', '500 10px "JetBrains Mono", Menlo, monospace'],
    ],
  );
});

test('5,000 boxes with 2,000-character labels and line breaks: drawn, text only where it shows, breaks as spaces', () => {
  const nodes = Array.from({ length: 5000 }, (_, i) => ({ id: `n${i}`, label: 'y'.repeat(1990) + `\n${i}` }));
  const positions = Object.fromEntries(nodes.map((n, i) => [n.id, { x: (i % 100) * 40, y: Math.floor(i / 100) * 40 }]));
  const scene = sceneOf(sketch({ nodes, positions }));
  const far = draw(scene, { scale: 0.02, x: 0, y: 0 });
  assert.equal(far.n, 5000);
  assert.equal(far.calls.filter((c) => c.op === 'fillText').length, 0);
  // At scale 1 the 800 × 600 view shows boxes starting in its first 21 columns and 16 rows (40 apart, edges in).
  const close = draw(scene, { scale: 1, x: 0, y: 0 }).calls.filter((c) => c.op === 'fillText');
  assert.equal(close.length, 21 * 16);
  for (const c of close) assert.match(c.args[0] as string, /^y{1990} \d+$/);
});

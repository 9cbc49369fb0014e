// Test page: a small sketch on the canvas view with the sketch drawing and hit tests, no editor. The page keeps what the
// view reported in `window.canvasTest`. The fragment: "hidden" starts the canvas hidden until "Show" is pressed.
// a "Alpha" at (0, 0), b "Beta" at (200, 40), c "Gamma" at (0, 160); a→b.
import '../../web/styles/app.css';
import { parseSketch } from '../../web/sketches/format';
import { boxesOf, layoutFrom, layoutSketch } from '../../web/sketches/layout';
import { buildScene, SKETCH_THEME } from '../../web/sketches/scene';
import { createCanvasView, type CanvasFocus, type CanvasView } from '../../web/sketches/canvas/camera';
import type { Camera, Size } from '../../web/sketches/canvas/geometry';
import { createBaseLayer, drawScene } from '../../web/sketches/canvas/draw';
import { createKeptPicture, drawPicture } from '../../web/sketches/canvas/picture';
import { arrowNear, boxAt } from '../../web/sketches/canvas/hits';
import { loadSketchFonts } from '../../web/sketches/canvas/fonts';
import type { Pt } from '../../web/sketches/scene';

const doc = parseSketch({
  version: 1,
  name: 'flow',
  title: 'Flow',
  rev: 3,
  nodes: [
    { id: 'a', label: 'Alpha' },
    { id: 'b', label: 'Beta' },
    { id: 'c', label: 'Gamma' },
  ],
  edges: [{ from: 'a', to: 'b' }],
  groups: [],
  positions: { a: { x: 0, y: 0 }, b: { x: 200, y: 40 }, c: { x: 0, y: 160 } },
});
const scene = buildScene(doc, layoutSketch(doc), SKETCH_THEME);
const hidden = location.hash === '#hidden';

document.body.style.margin = '0';
const stage = document.createElement('div');
stage.style.cssText = 'position: fixed; left: 0; right: 0; top: 40px; bottom: 0';
const canvas = document.createElement('canvas');
canvas.id = 'sketch';
canvas.style.cssText = `display: ${hidden ? 'none' : 'block'}; width: 100%; height: 100%`;
stage.append(canvas);
const show = document.createElement('button');
show.id = 'show';
show.textContent = 'Show';
show.style.cssText = 'position: fixed; left: 4px; top: 4px; height: 30px; z-index: 1';
show.onclick = () => (canvas.style.display = 'block');
document.body.append(show, stage);

const seen = {
  frames: 0,
  fontsIn: false,
  selects: [] as (string | null)[],
  backgrounds: [] as Pt[],
  opened: [] as string[],
  view: null as CanvasView | null,
  camera: () => seen.view!.camera(),
  scene,
  /** Kept as the editor keeps it, so a pan copies the bottom layers. */
  layer: createBaseLayer(),
  last: null as { camera: Camera; size: Size; dpr: number; focus: CanvasFocus } | null,
  /** True while the last frame's bottom layers came from the kept layer. */
  fromLayer: () => seen.layer.key !== null,
  /** The pixels of the last frame that differ from the same frame drawn without the kept layer. */
  differing(): number {
    const { camera, size, dpr, focus } = seen.last!;
    const direct = Object.assign(document.createElement('canvas'), { width: canvas.width, height: canvas.height });
    const dctx = direct.getContext('2d')!;
    drawScene(dctx, scene, camera, size, { theme: SKETCH_THEME, dpr, ...focus });
    const a = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data;
    const b = dctx.getImageData(0, 0, canvas.width, canvas.height).data;
    let n = 0;
    for (let i = 0; i < a.length; i += 4) if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2] || a[i + 3] !== b[i + 3]) n++;
    return n;
  },
};
(window as unknown as { canvasTest: typeof seen }).canvasTest = seen;

/** `n` placed boxes in rows, 1.2 arrows a box (some labelled, dotted, both ways), colours and a group. */
function hugeScene(n: number) {
  const huge = parseSketch({
    version: 1,
    name: 'huge',
    title: 'Huge',
    rev: 1,
    nodes: Array.from({ length: n }, (_, i) => ({
      id: `n${i}`,
      label: `Service ${i}`,
      ...(i % 5 ? {} : { color: 'pink' }),
      ...(i % 11 ? {} : { group: 'g' }),
    })),
    edges: Array.from({ length: Math.floor(n * 1.2) }, (_, i) => ({
      from: `n${i % n}`,
      to: `n${(i * 7 + 3 + Math.floor(i / n) * 13) % n}`,
      ...(i % 4 ? {} : { label: 'calls', heads: 'both' }),
      ...(i % 6 === 1 ? { line: 'dotted' } : {}),
    })).filter((e) => e.from !== e.to),
    groups: [{ id: 'g', label: 'Group' }],
    positions: Object.fromEntries(Array.from({ length: n }, (_, i) => [`n${i}`, { x: (i % 100) * 180, y: Math.floor(i / 100) * 90 }])),
  });
  const corners = new Map(Object.entries(huge.positions));
  return buildScene(huge, layoutFrom(boxesOf(huge, SKETCH_THEME.characterWidth), huge.edges, corners), SKETCH_THEME);
}

/**
 * A huge scene drawn through one kept picture at each of `views` in turn, a slice a frame on real canvases until whole:
 * per view, the frames it took and the pixels that differ from the same frame drawn whole at once.
 */
async function keptPictures(n: number, views: { camera: Camera; hoveredId?: string }[]) {
  const big = hugeScene(n);
  const dpr = window.devicePixelRatio || 1;
  const size = { width: 800, height: 600 };
  const make = () => Object.assign(document.createElement('canvas'), { width: size.width * dpr, height: size.height * dpr });
  const view = make().getContext('2d')!;
  // Short slices: each picture takes many turns and frames, whatever the machine's speed.
  const kept = Object.assign(createKeptPicture(), { sliceMs: 2 });
  const out: { frames: number; differing: number }[] = [];
  for (const v of views) {
    const o = { theme: SKETCH_THEME, dpr, selectedId: null, hoveredId: v.hoveredId ?? null };
    let frames = 0;
    for (;;) {
      await new Promise((r) => requestAnimationFrame(r));
      frames++;
      if (drawPicture(view, big, v.camera, size, { ...o, kept })) break;
    }
    const direct = make().getContext('2d')!;
    drawScene(direct, big, v.camera, size, o);
    const a = view.getImageData(0, 0, view.canvas.width, view.canvas.height).data;
    const b = direct.getImageData(0, 0, view.canvas.width, view.canvas.height).data;
    let differing = 0;
    for (let i = 0; i < a.length; i += 4) if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2] || a[i + 3] !== b[i + 3]) differing++;
    out.push({ frames, differing });
  }
  return out;
}
Object.assign(seen, { keptPictures });

const hit = (p: Pt, c: Parameters<typeof boxAt>[1]) => boxAt(scene, c, p)?.id ?? arrowNear(scene, c, p)?.id ?? null;
seen.view = createCanvasView(
  canvas,
  {
    draw(ctx, camera, size, dpr, focus) {
      seen.frames++;
      seen.last = { camera, size, dpr, focus };
      drawScene(ctx, scene, camera, size, { theme: SKETCH_THEME, dpr, ...focus, layer: seen.layer });
    },
    boundsOf: (id) => (id === null ? scene.bounds : (scene.byId.get(id) ?? null)),
    hitTest: hit,
    claimDrag: (p, c) => boxAt(scene, c, p) !== null,
    open: (id) => {
      seen.opened.push(id);
      return false;
    },
    openBackground: (p) => seen.backgrounds.push(p),
  },
  { fitPadding: 40, revealPadding: 48, onSelect: (id) => seen.selects.push(id) },
);
void loadSketchFonts(SKETCH_THEME).then(() => {
  seen.fontsIn = document.fonts.check(`13px ${SKETCH_THEME.fontFamily}`) && document.fonts.check(`500 10px ${SKETCH_THEME.dataFamily}`);
  seen.view!.requestFrame();
});

// Test page: a small sketch on the canvas view with the sketch drawing and hit tests, no editor. The page keeps what the
// view reported in `window.canvasTest`. The fragment: "hidden" starts the canvas hidden until "Show" is pressed.
// a "Alpha" at (0, 0), b "Beta" at (200, 40), c "Gamma" at (0, 160); a→b.
import '../../web/styles/app.css';
import { parseSketch } from '../../web/sketches/format';
import { layoutSketch } from '../../web/sketches/layout';
import { buildScene, SKETCH_THEME } from '../../web/sketches/scene';
import { createCanvasView, type CanvasView } from '../../web/sketches/canvas/camera';
import { drawScene } from '../../web/sketches/canvas/draw';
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
};
(window as unknown as { canvasTest: typeof seen }).canvasTest = seen;

const hit = (p: Pt, c: Parameters<typeof boxAt>[1]) => boxAt(scene, c, p)?.id ?? arrowNear(scene, c, p)?.id ?? null;
seen.view = createCanvasView(
  canvas,
  {
    draw(ctx, camera, size, dpr, focus) {
      seen.frames++;
      drawScene(ctx, scene, camera, size, { theme: SKETCH_THEME, dpr, ...focus });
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

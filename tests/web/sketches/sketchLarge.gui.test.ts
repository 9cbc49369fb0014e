// Sketches large enough to be laid out away from the window's turn, opened from the Library: the picture comes after
// the view has mounted, and the view fits it then, centred at the least scale that keeps labels readable, rather than
// wherever scale 1 would put it. A huge one is laid out in a worker with its progress shown, while
// the rest of the window answers; a huge one with every box placed is read and built in slices, the window answering
// meanwhile.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { privateDesktop, sandbox } from '../../support/desktop';
import { driveApp, until, type Driver } from '../../support/webdriver';
import { budget } from '../../support/budget';

const { x, bus } = privateDesktop();
const CANVAS = '.sketch-surface canvas';
const BOXES = 240;

/** A project open in Library mode holding one sketch. */
function libraryWith(box: ReturnType<typeof sandbox>, sketch: { name: string; nodes: unknown[]; edges: unknown[]; positions?: object }): void {
  const folder = join(box.state, 'projects', 'p1');
  mkdirSync(join(folder, 'events'), { recursive: true });
  mkdirSync(join(folder, 'sketches'), { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'shop', repos: [] }));
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks: [], mode: 'library' }));
  const doc = {
    version: 1,
    name: sketch.name,
    title: sketch.name,
    rev: 1,
    nodes: sketch.nodes,
    edges: sketch.edges,
    groups: [],
    positions: sketch.positions ?? {},
  };
  writeFileSync(join(folder, 'sketches', `${sketch.name}.json`), JSON.stringify(doc, null, 2) + '\n');
  writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));
}

const openInLibrary = (driver: Driver, name: string) =>
  until(
    async () =>
      driver.run<boolean>(
        'const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;',
        `.lib-row[data-name="${name}"] .lib-main`,
      ),
    `${name} in the Library`,
    30000,
  );

/** The canvas's camera once it is fitted to a drawn picture. */
const fitted = (driver: Driver) =>
  until(
    async () => {
      const v = await driver.run<{ k: number; x: number; y: number; w: number; h: number } | null>(
        `
        const c = document.querySelector(arguments[0]); const t = c && c.__zoom; if (!t) return null; const r = c.getBoundingClientRect();
        return t.k !== 1 ? { k: t.k, x: t.x, y: t.y, w: r.width, h: r.height } : null;`,
        CANVAS,
      );
      return v ?? undefined;
    },
    'the fitted picture',
    200000,
  );

/** The drawing's extent on the canvas in CSS px (x0, y0, x1, y1): what is not the background, #0a1929. */
const drawnExtent = (driver: Driver) =>
  driver.run<[number, number, number, number]>(
    `
    const c = document.querySelector(arguments[0]); const d = window.devicePixelRatio || 1;
    const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let x0 = Infinity, y0 = Infinity, x1 = -1, y1 = -1;
    for (let y = 0; y < c.height; y += 2) for (let x = 0; x < c.width; x += 2) {
      const i = (y * c.width + x) * 4;
      if (px[i] === 0x0a && px[i + 1] === 0x19 && px[i + 2] === 0x29) continue;
      x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y);
    }
    return [x0 / d, y0 / d, x1 / d, y1 / d];`,
    CANVAS,
  );

test('a large sketch without positions is fitted once its picture is laid out', { timeout: budget(240000) }, async () => {
  const box = sandbox();
  const nodes = Array.from({ length: BOXES }, (_, i) => ({ id: `n${i}`, label: `Service ${i}` }));
  const edges = nodes.slice(1).map((n, i) => ({ from: `n${Math.floor(i / 3)}`, to: n.id }));
  libraryWith(box, { name: 'big', nodes, edges });
  const app = await driveApp({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address });
  try {
    const { driver } = app;
    await openInLibrary(driver, 'big');
    await until(async () => (await driver.count(CANVAS)) === 1, 'the canvas', 30000);
    // Once the picture is there, every box lies inside the canvas: the camera is d3-zoom's transform on it.
    const view = await fitted(driver);
    // Too large to show whole with readable labels, it is fitted at the least readable scale (11 px labels), centred,
    // and runs on past the canvas's edges, to be panned to.
    assert.ok(Math.abs(view.k - 11 / 13) < 1e-6, `scale ${view.k}`);
    // So large a picture on screen is drawn a slice a frame: the extent is waited for.
    let drawn: number[] = [];
    await until(
      async () => {
        drawn = await drawnExtent(driver);
        const [x0, y0, x1, y1] = drawn as [number, number, number, number];
        return x0 <= 3 && y0 <= 3 && x1 >= view.w - 3 && y1 >= view.h - 3;
      },
      'the picture over the whole canvas',
      60000,
    ).catch((e: unknown) => {
      throw new Error(`drawing at ${drawn.join(', ')} in ${view.w} × ${view.h}: ${String(e)}`);
    });
  } finally {
    await app.stop();
    box.cleanup();
  }
});

const HUGE = 2000;
const LAYING = '.sketch-surface .sketch-laying';

/** `n` boxes named n0… and 1.2 arrows a box, picked the same way every run. */
function agentDrawing(n: number) {
  let seed = 7;
  const next = () => (seed = (Math.imul(1664525, seed) + 1013904223) >>> 0) / 4294967296;
  const nodes = Array.from({ length: n }, (_, i) => ({ id: `n${i}`, label: `Service ${i}` }));
  const pairs = new Set<string>();
  while (pairs.size < n * 1.2) {
    const [a, b] = [Math.floor(next() * n), Math.floor(next() * n)];
    if (a !== b) pairs.add(`n${a} n${b}`);
  }
  const edges = [...pairs].map((p) => ({ from: p.split(' ')[0], to: p.split(' ')[1] }));
  return { nodes, edges };
}

test('a huge sketch is laid out with its progress shown while the window answers, and drawn when done', { timeout: budget(420000) }, async () => {
  const box = sandbox();
  // An agent's drawing, none placed.
  libraryWith(box, { name: 'huge', ...agentDrawing(HUGE) });
  const app = await driveApp({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address });
  try {
    const { driver } = app;
    await until(async () => (await driver.count('.lib-row[data-name="huge"]')) === 1, 'huge in the Library', 30000);
    await openInLibrary(driver, 'huge');
    const said = /^Laying out 2,000 boxes… (\d+)%$/;
    // The page is re-drawn as the share moves on: it is read in one step, not through a kept element.
    const share = async () =>
      Number((await driver.run<string | null>('return document.querySelector(arguments[0])?.textContent ?? null', LAYING))?.match(said)?.[1] ?? NaN);
    const first = await until(async () => ((await share()) >= 0 ? share() : undefined), 'the progress', 60000);
    // The share moves on while the window is free to draw it.
    await until(async () => (await share()) > first, 'the progress moving on', 120000);

    // A person switches to the board while it lays out: the board shows before the layout is done.
    await driver.click('.mode-button[data-mode="board"]');
    await until(async () => driver.run<boolean>("return !!document.querySelector('.board-area')"), 'the board', 30000);

    // Back in the Library the sketch is laid out again, to the end, and drawn fitted.
    await driver.click('.mode-button[data-mode="library"]');
    await openInLibrary(driver, 'huge');
    await until(async () => (await share()) >= 0, 'the progress again', 60000);
    const view = await fitted(driver);
    assert.ok(view.k < 1, `scale ${view.k}`);
    await until(async () => Number.isNaN(await share()), 'the progress gone', 10000);
  } finally {
    await app.stop();
    box.cleanup();
  }
});

const PLACED = 20000;

test(
  'a huge sketch with every box placed is built with its progress shown while the window answers, and drawn when done',
  { timeout: budget(300000) },
  async () => {
    const box = sandbox();
    const { nodes, edges } = agentDrawing(PLACED);
    const positions = Object.fromEntries(nodes.map((n, i) => [n.id, { x: (i % 150) * 200, y: Math.floor(i / 150) * 90 }]));
    libraryWith(box, { name: 'placed', nodes, edges, positions });
    const app = await driveApp({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address });
    try {
      const { driver } = app;
      await until(async () => (await driver.count('.lib-row[data-name="placed"]')) === 1, 'placed in the Library', 60000);
      const said = /^Laying out 20,000 boxes… (\d+)%$/;
      const share = async () =>
        Number(
          (await driver.run<string | null>('return document.querySelector(arguments[0])?.textContent ?? null', LAYING))?.match(said)?.[1] ?? NaN,
        );

      // Nothing has to be laid out, but building the picture of so many boxes takes a while: its progress shows.
      await openInLibrary(driver, 'placed');
      await until(async () => ((await share()) >= 0 ? true : undefined), 'the progress', 120000);
      // A person switches to the board meanwhile: the click is answered and the board shows.
      await driver.click('.mode-button[data-mode="board"]');
      await until(async () => driver.run<boolean>("return !!document.querySelector('.board-area')"), 'the board', 30000);

      // Back in the Library the sketch is read and built again, to the end, and drawn fitted with every box.
      await driver.click('.mode-button[data-mode="library"]');
      await openInLibrary(driver, 'placed');
      const view = await fitted(driver);
      assert.ok(view.k < 1, `scale ${view.k}`);
      await until(async () => Number.isNaN(await share()), 'the progress gone', 60000);
      const says = await driver.run<string>("return document.querySelector('.sketch-says')?.textContent ?? ''");
      assert.match(says, /^Double-click to add a box\./);
      // Its picture shows, drawn a slice a frame: at readable labels its middle fills the canvas (150 columns, 134 rows).
      const whole = (e: number[]) => e[0]! <= 3 && e[1]! <= 3 && e[2]! >= view.w - 3 && e[3]! >= view.h - 3;
      await until(async () => whole(await drawnExtent(driver)), 'the picture, fitted', 60000);
      // Zoomed out to the whole of it, the picture is drawn again inside the canvas.
      for (let i = 0; i < 40 && (await fitted(driver)).k > 0.0201; i++) await driver.click('.sketch-zoom-zoomOut');
      await until(
        async () => {
          const [a, b, c, d] = await drawnExtent(driver);
          return a > 3 || b > 3 || c < view.w - 3 || d < view.h - 3;
        },
        'the whole picture inside the canvas',
        60000,
      );
      // The wheel zooms in on its middle: the picture is drawn again at the new scale, past the canvas's edges.
      const middle = await driver.run<{ x: number; y: number }>(
        'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }',
        CANVAS,
      );
      await driver.send('POST', '/actions', {
        actions: [{ type: 'wheel', id: 'wheel', actions: [{ type: 'scroll', ...middle, deltaX: 0, deltaY: -600, duration: 0 }] }],
      });
      await driver.send('DELETE', '/actions');
      await until(
        async () => {
          const [a, b, c, d] = await drawnExtent(driver);
          return a <= 1 && b <= 1 && c >= view.w - 3 && d >= view.h - 3;
        },
        'the zoomed picture over the whole canvas',
        60000,
      );
    } finally {
      await app.stop();
      box.cleanup();
    }
  },
);

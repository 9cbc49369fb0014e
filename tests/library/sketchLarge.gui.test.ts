// A sketch large enough to be laid out in slices, opened from the Library: its picture comes after the view has
// mounted, and the view fits it then, so the whole sketch is in view rather than a corner of it at scale 1.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { privateDesktop, sandbox } from '../support/desktop';
import { driveApp, until } from '../support/webdriver';

const { x, bus } = privateDesktop();
const CANVAS = '.sketch-surface canvas';
const BOXES = 240;

test('a large sketch without positions is fitted once its picture is laid out', { timeout: 240000 }, async () => {
  const box = sandbox();
  const folder = join(box.state, 'projects', 'p1');
  mkdirSync(join(folder, 'events'), { recursive: true });
  mkdirSync(join(folder, 'sketches'), { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'shop', repos: [] }));
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks: [], mode: 'library' }));
  const nodes = Array.from({ length: BOXES }, (_, i) => ({ id: `n${i}`, label: `Service ${i}` }));
  const edges = nodes.slice(1).map((n, i) => ({ from: `n${Math.floor(i / 3)}`, to: n.id }));
  writeFileSync(join(folder, 'sketches', 'big.json'), JSON.stringify({ version: 1, name: 'big', title: 'Big', rev: 1, nodes, edges, groups: [], positions: {} }, null, 2) + '\n');
  writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));
  const app = await driveApp({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address });
  try {
    const { driver } = app;
    await until(async () => driver.run<boolean>('const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;', '.lib-row[data-name="big"] .lib-main'), 'big in the Library', 30000);
    await until(async () => (await driver.count(CANVAS)) === 1, 'the canvas', 30000);
    // Once the picture is there, every box lies inside the canvas: the camera is d3-zoom's transform on it.
    const view = await until(
      async () => {
        const v = await driver.run<{ k: number; x: number; y: number; w: number; h: number } | null>(`
          const c = document.querySelector(arguments[0]); const t = c.__zoom; const r = c.getBoundingClientRect();
          return t && t.k !== 1 ? { k: t.k, x: t.x, y: t.y, w: r.width, h: r.height } : null;`, CANVAS);
        return v ?? undefined;
      },
      'the fitted picture',
      120000,
    );
    assert.ok(view.k < 1, `scale ${view.k}`);
    // The fit leaves 40 px around the drawing: the scale is that of the room, so nothing of the drawing is cut off.
    const drawn = await driver.run<number[]>(`
      const c = document.querySelector(arguments[0]); const d = window.devicePixelRatio || 1;
      const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let x0 = Infinity, y0 = Infinity, x1 = -1, y1 = -1;
      // The background is #0a1929; anything else is drawing.
      for (let y = 0; y < c.height; y += 2) for (let x = 0; x < c.width; x += 2) {
        const i = (y * c.width + x) * 4;
        if (px[i] === 0x0a && px[i + 1] === 0x19 && px[i + 2] === 0x29) continue;
        x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y);
      }
      return [x0 / d, y0 / d, x1 / d, y1 / d];`, CANVAS);
    const [x0, y0, x1, y1] = drawn as [number, number, number, number];
    assert.ok(x0 >= 30 && y0 >= 30 && x1 <= view.w - 30 && y1 <= view.h - 30, `drawing at ${drawn.join(', ')} in ${view.w} × ${view.h}`);
    assert.ok(x0 <= 45 || y0 <= 45, `the drawing fills the room: ${drawn.join(', ')}`);
  } finally {
    await app.stop();
    box.cleanup();
  }
});

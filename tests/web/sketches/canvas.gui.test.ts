// The sketch canvas's camera in the real app, driven with WebDriver's pointer and wheel as a hand would: the first
// frame fits the sketch, a press on a box never pans and is a click up to 4 px of travel, a drag on empty space pans
// (and draws there), the wheel zooms about the pointer by d3's factor, Ctrl-presses are ignored, a double-click
// reveals with a history entry that Back undoes, and a canvas that starts hidden fits once it has a size.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { privateDesktop, sandbox } from '../../support/desktop';
import { driveApp, until, type Driver } from '../../support/webdriver';
import { budget } from '../../support/budget';

const { x, bus } = privateDesktop();

interface Cam {
  scale: number;
  x: number;
  y: number;
}
const camera = (d: Driver) => d.run<Cam>('return window.canvasTest.camera()');
const seen = <T>(d: Driver, what: string) => d.run<T>(`return window.canvasTest.${what}`);
/** The page point (viewport px) of a world point, through the canvas's zoom transform. */
const pagePoint = async (d: Driver, wx: number, wy: number) => {
  const [left, top, c] = await d.run<[number, number, Cam]>(
    'const r = document.querySelector("#sketch").getBoundingClientRect(); return [r.left, r.top, window.canvasTest.camera()]',
  );
  return { x: Math.round(left + wx * c.scale + c.x), y: Math.round(top + wy * c.scale + c.y) };
};
const near = (a: number, b: number, eps = 1e-6) => Math.abs(a - b) <= eps;

/** Presses at `from`, moves by (dx, dy) in `steps` moves, lets go; `keys` held throughout. */
async function dragBy(d: Driver, from: { x: number; y: number }, dx: number, dy: number, steps = 4, keys: string[] = []) {
  const moves = Array.from({ length: steps }, (_, i) => ({
    type: 'pointerMove',
    duration: 20,
    x: Math.round(from.x + (dx * (i + 1)) / steps),
    y: Math.round(from.y + (dy * (i + 1)) / steps),
  }));
  const pointer = [{ type: 'pointerMove', duration: 0, ...from }, { type: 'pointerDown', button: 0 }, ...moves, { type: 'pointerUp', button: 0 }];
  const actions: unknown[] = [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: pointer }];
  if (keys.length) {
    const pad = pointer.slice(1).map(() => ({ type: 'pause', duration: 0 }));
    actions.unshift({
      type: 'key',
      id: 'kb',
      actions: [...keys.map((value) => ({ type: 'keyDown', value })), ...pad, ...keys.map((value) => ({ type: 'keyUp', value }))],
    });
  }
  await d.send('POST', '/actions', { actions });
  await d.send('DELETE', '/actions');
}

async function doubleClick(d: Driver, at: { x: number; y: number }) {
  const click = [
    { type: 'pointerDown', button: 0 },
    { type: 'pointerUp', button: 0 },
  ];
  await d.send('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [{ type: 'pointerMove', duration: 0, ...at }, ...click, ...click],
      },
    ],
  });
  await d.send('DELETE', '/actions');
}

const settled = async (d: Driver) => {
  // Two frames after the last change: nothing is animating.
  await d.run('return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))');
};

test('the canvas camera under pointer, wheel and history', { timeout: budget(180000) }, async () => {
  const box = sandbox();
  const app = await driveApp({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address });
  try {
    const { driver: d } = app;
    await d.send('POST', '/url', { url: 'morvex://app/test/canvas.html' });
    await until(
      async () => (await seen<number>(d, 'frames').catch(() => 0)) > 0 && (await seen<boolean>(d, 'fontsIn')),
      'the first frame with the fonts in',
      30000,
    );

    // The first sized frame fits the bounds (a, b and c: 0..256 × 0..194 world) with 40 px around.
    const [w, h] = await d.run<[number, number]>('const r = document.querySelector("#sketch").getBoundingClientRect(); return [r.width, r.height]');
    const fit = await camera(d);
    const want = Math.min((w - 80) / 256, (h - 80) / 194);
    assert.ok(near(fit.scale, want), `fit scale ${fit.scale}, want ${want}`);
    assert.equal(await d.run('return getComputedStyle(document.querySelector("#sketch")).touchAction'), 'none');

    // A press on b moving 3 px is a click: b selected, the camera where it was. Moving 5 px selects nothing and, on a
    // box, does not pan either.
    const b = await pagePoint(d, 230, 57);
    await dragBy(d, b, 3, 0, 3);
    await until(async () => (await seen<(string | null)[]>(d, 'selects')).length === 1, 'the click on b');
    assert.deepEqual(await seen(d, 'selects'), ['b']);
    // Apart by more than the double-click time, so the two presses are not a double-click.
    await new Promise((r) => setTimeout(r, 800));
    await dragBy(d, b, 5, 0, 5);
    await settled(d);
    assert.deepEqual(await seen(d, 'selects'), ['b']);
    assert.deepEqual(await camera(d), fit);

    // A drag on empty space pans by exactly the pointer's travel, swallows its click, and draws there: a pixel just
    // inside b's new left edge has b's fill.
    const empty = await pagePoint(d, 120, 140);
    await dragBy(d, empty, 100, 40, 8);
    await settled(d);
    const panned = await camera(d);
    assert.deepEqual([panned.scale, panned.x - fit.x, panned.y - fit.y], [fit.scale, 100, 40]);
    assert.deepEqual(await seen(d, 'selects'), ['b']);
    const pixel = await d.run<number[]>(
      `const c = document.querySelector("#sketch"); const cam = window.canvasTest.camera(); const dpr = window.devicePixelRatio || 1;
       const x = Math.round((200 * cam.scale + cam.x + 3) * dpr), y = Math.round((57 * cam.scale + cam.y) * dpr);
       return [...c.getContext("2d").getImageData(x, y, 1, 1).data]`,
    );
    assert.deepEqual(pixel, [0x0f, 0x24, 0x38, 255]);
    // That frame's regions and arrows were copied from the layer kept for the pan, and it is the same picture, pixel
    // for pixel, as one drawn whole.
    assert.equal(await d.run<boolean>('return window.canvasTest.fromLayer()'), true);
    assert.equal(await d.run<number>('return window.canvasTest.differing()'), 0);

    // Ctrl held: a press on empty space does not pan.
    await dragBy(d, empty, 60, 0, 4, ['\uE009']);
    await settled(d);
    assert.deepEqual(await camera(d), panned);

    // The wheel over a: 2^(−deltaY × 0.002) for pixel deltas, about the pointer (a stays under it).
    const a = await pagePoint(d, 31, 17);
    await d.send('POST', '/actions', {
      actions: [{ type: 'wheel', id: 'wheel', actions: [{ type: 'scroll', x: a.x, y: a.y, deltaX: 0, deltaY: -100, duration: 0 }] }],
    });
    await d.send('DELETE', '/actions');
    const zoomed = await until(async () => {
      const c = await camera(d);
      return c.scale !== panned.scale && c;
    }, 'the wheel zoom');
    assert.ok(near(zoomed.scale / panned.scale, 2 ** 0.2, 1e-9), `factor ${zoomed.scale / panned.scale}`);
    const [left, top] = await d.run<number[]>('const r = document.querySelector("#sketch").getBoundingClientRect(); return [r.left, r.top]');
    const under = { x: (a.x - left! - zoomed.x) / zoomed.scale, y: (a.y - top! - zoomed.y) / zoomed.scale };
    const before = { x: (a.x - left! - panned.x) / panned.scale, y: (a.y - top! - panned.y) / panned.scale };
    assert.ok(near(under.x, before.x, 1e-6) && near(under.y, before.y, 1e-6), `${JSON.stringify(under)} vs ${JSON.stringify(before)}`);

    // A double-click on b reveals it (fitted with 48 px, animated) and pushes one history entry; a second one on the
    // same box pushes none; Back returns to the camera before the first.
    const entries = await d.run<number>('return history.length');
    const beforeReveal = await camera(d);
    await doubleClick(d, await pagePoint(d, 228, 57));
    const revealScale = Math.min(2000, (w - 96) / 56, (h - 96) / 34);
    await until(async () => near((await camera(d)).scale, revealScale, 1e-6), 'the reveal of b').catch(async (e) => {
      console.log(
        JSON.stringify({
          cam: await camera(d),
          revealScale,
          w,
          h,
          opened: await seen(d, 'opened'),
          selects: await seen(d, 'selects'),
          len: await d.run('return history.length'),
          entries,
        }),
      );
      throw e;
    });
    const revealed = await camera(d);
    assert.ok(near(revealed.x, w / 2 - revealScale * 228, 1e-6) && near(revealed.y, h / 2 - revealScale * 57, 1e-6));
    assert.deepEqual(await seen(d, 'opened'), ['b']);
    assert.equal(await d.run('return history.length'), entries + 1);
    assert.equal(await d.run('return history.state.sketchFocus'), 'b');
    await new Promise((r) => setTimeout(r, 800));
    await doubleClick(d, await pagePoint(d, 228, 57));
    await settled(d);
    assert.equal(await d.run('return history.length'), entries + 1);
    await d.run('history.back()');
    await until(async () => {
      const now = await camera(d);
      return near(now.scale, beforeReveal.scale, 1e-6) && near(now.x, beforeReveal.x, 0.5) && near(now.y, beforeReveal.y, 0.5);
    }, 'the camera before the reveal');

    // A double-click on nothing goes to the drawing with its point. Under a heavy load the window system may take the
    // two presses for two clicks (it times them), so a second double-click is allowed, as a person would try again.
    const nothing = await pagePoint(d, 120, 140);
    for (let tries = 0; (await seen<unknown[]>(d, 'backgrounds')).length === 0 && tries < 3; tries++) {
      await doubleClick(d, nothing);
      await until(async () => (await seen<unknown[]>(d, 'backgrounds')).length === 1, 'the background double-click', 3000).catch(() => {});
    }
    const backgrounds = await seen<{ x: number; y: number }[]>(d, 'backgrounds');
    assert.equal(backgrounds.length, 1);
    assert.deepEqual(await seen(d, 'opened'), ['b', 'b']);
  } finally {
    await app.stop();
    box.cleanup();
  }
});

test('a canvas that starts hidden draws nothing, then fits on its first frame with a size', { timeout: budget(120000) }, async () => {
  const box = sandbox();
  const app = await driveApp({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address });
  try {
    const { driver: d } = app;
    await d.send('POST', '/url', { url: 'morvex://app/test/canvas.html#hidden' });
    await until(async () => (await seen<boolean>(d, 'fontsIn').catch(() => false)) === true, 'the page');
    await settled(d);
    assert.equal(await seen(d, 'frames'), 0);
    await d.click('#show');
    await until(async () => (await seen<number>(d, 'frames')) > 0, 'a frame once shown');
    const [w, h] = await d.run<[number, number]>('const r = document.querySelector("#sketch").getBoundingClientRect(); return [r.width, r.height]');
    assert.ok(near((await camera(d)).scale, Math.min((w - 80) / 256, (h - 80) / 194)));
  } finally {
    await app.stop();
    box.cleanup();
  }
});

test(
  'a double-click right after a wheel still reveals: the wheel, live for a moment more, does not stop it',
  { timeout: budget(120000) },
  async () => {
    const box = sandbox();
    const app = await driveApp({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address });
    try {
      const { driver: d } = app;
      await d.send('POST', '/url', { url: 'morvex://app/test/canvas.html' });
      await until(async () => (await seen<number>(d, 'frames').catch(() => 0)) > 0, 'the first frame', 30000);
      const [w, h] = await d.run<[number, number]>('const r = document.querySelector("#sketch").getBoundingClientRect(); return [r.width, r.height]');
      const b = await pagePoint(d, 228, 57);
      const revealScale = Math.min(2000, (w - 96) / 56, (h - 96) / 34);
      // A busy machine can space the two presses past the double-click time: tried again while the budget lasts.
      for (const end = Date.now() + budget(15000); Date.now() < end && (await seen<string[]>(d, 'opened')).length === 0;) {
        // One request: the wheel in the first tick, the double-click in the ticks right after it.
        const click = [
          { type: 'pointerDown', button: 0 },
          { type: 'pointerUp', button: 0 },
        ];
        await d.send('POST', '/actions', {
          actions: [
            { type: 'wheel', id: 'wheel', actions: [{ type: 'scroll', x: b.x, y: b.y, deltaX: 0, deltaY: -1, duration: 0 }] },
            {
              type: 'pointer',
              id: 'mouse',
              parameters: { pointerType: 'mouse' },
              actions: [{ type: 'pause', duration: 0 }, { type: 'pointerMove', duration: 0, ...b }, ...click, ...click],
            },
          ],
        });
        await d.send('DELETE', '/actions');
        await until(async () => (await seen<string[]>(d, 'opened')).length > 0, 'the double-click', 3000).catch(() => {});
      }
      assert.deepEqual(await seen(d, 'opened'), ['b']);
      await until(async () => near((await camera(d)).scale, revealScale, 1e-6), 'the reveal of b to its end');
    } finally {
      await app.stop();
      box.cleanup();
    }
  },
);

test('a huge picture drawn in slices on the kept picture is, pixel for pixel, the one drawn at once', { timeout: budget(240000) }, async () => {
  const box = sandbox();
  const app = await driveApp({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address });
  try {
    const { driver: d } = app;
    await d.send('POST', '/url', { url: 'morvex://app/test/canvas.html' });
    await until(async () => (await seen<boolean>(d, 'fontsIn').catch(() => false)) === true, 'the page', 30000);
    // 20,000 boxes in 200 rows of 100, 18,000 × 18,000 world: fitted, at full size with labels, zoomed in with a box
    // hovered, then the fitted view again (the kept picture is not kept across views: drawn again).
    const fitted = { scale: 0.03, x: 130, y: 30 };
    const views = [
      { camera: fitted },
      { camera: { scale: 1, x: -2000.5, y: -1000 } },
      { camera: { scale: 0.5, x: 0, y: 0 }, hoveredId: 'n101' },
      { camera: fitted },
      { camera: fitted },
    ];
    const got = await d.run<{ frames: number; differing: number }[]>('return window.canvasTest.keptPictures(20000, arguments[0])', views);
    assert.deepEqual(
      got.map((g) => g.differing),
      [0, 0, 0, 0, 0],
      JSON.stringify(got),
    );
    // Each new view was drawn in slices, over more than one frame (how many depends on the machine); the same picture
    // at the same view again is the kept one, shown in its first.
    assert.ok(
      got.slice(0, 4).every((g) => g.frames > 1),
      JSON.stringify(got),
    );
    assert.equal(got[4]!.frames, 1);
  } finally {
    await app.stop();
    box.cleanup();
  }
});

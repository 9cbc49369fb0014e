// The sketch view in the real app, as a person draws: a box dragged (one write), a short press that selects, a pan
// and a wheel zoom that write nothing, undo and redo, an agent's accepted edit that leaves nothing to undo, connecting
// from a box's handle to a box and to empty space, a comment from the assistant with its badge, a removal, a box
// link to something gone, and a file that is not a sketch.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { privateDesktop, sandbox, type Sandbox } from '../../support/desktop';
import { mcpServer } from '../../support/mcp';
import { driveApp, until, type Driver } from '../../support/webdriver';
import { arrowEnds } from '../../../web/sketches/scene';
import { budget, quiet } from '../../support/budget';

const { x, bus } = privateDesktop();
const ENTER = '\uE007';
const CONTROL = '\uE009';
const SHIFT = '\uE008';
const DELETE = '\uE017';

const FLOW = {
  version: 1,
  name: 'flow',
  title: 'Flow',
  rev: 3,
  nodes: [
    { id: 'a', label: 'Alpha' },
    { id: 'b', label: 'Beta' },
    { id: 'c', label: 'Gamma', data: { link: { document: 'gone' } } },
  ],
  edges: [{ from: 'a', to: 'b' }],
  groups: [],
  positions: { a: { x: 0, y: 0 }, b: { x: 200, y: 0 }, c: { x: 400, y: 120 } },
};
// Box widths of the labels (13 px type, 0.52 of it per character, 14 px padding), all 34 high.
const W: Record<string, number> = { a: 62, b: 56, c: 62 };

function withProject(box: Sandbox): string {
  const folder = join(box.state, 'projects', 'p1');
  mkdirSync(join(folder, 'events'), { recursive: true });
  mkdirSync(join(folder, 'sketches'), { recursive: true });
  mkdirSync(join(folder, 'docs'), { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'shop', repos: [] }));
  writeFileSync(
    join(folder, 'board.json'),
    JSON.stringify({ version: 2, tasks: [], mode: 'library', dockOpen: true, assistant: { tabs: [{ id: '1' }] } }),
  );
  writeFileSync(join(folder, 'sketches', 'flow.json'), JSON.stringify(FLOW, null, 2) + '\n');
  writeFileSync(join(folder, 'sketches', 'broken.json'), JSON.stringify({ ...FLOW, name: 'broken', title: 'Broken' }));
  writeFileSync(join(folder, 'docs', 'notes.md'), '# Notes\n');
  writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));
  return folder;
}

interface Cam {
  k: number;
  x: number;
  y: number;
  left: number;
  top: number;
}
const CANVAS = '.sketch-surface canvas';
// The camera is d3-zoom's transform on the canvas; screen points are viewport pixels.
const camera = (driver: Driver) =>
  driver.run<Cam>(
    'const c = document.querySelector(arguments[0]); const t = c.__zoom; const r = c.getBoundingClientRect(); return { k: t.k, x: t.x, y: t.y, left: r.left, top: r.top };',
    CANVAS,
  );
const onScreen = (c: Cam, p: { x: number; y: number }) => ({ x: Math.round(c.left + c.x + p.x * c.k), y: Math.round(c.top + c.y + p.y * c.k) });
const toWorld = (c: Cam, p: { x: number; y: number }) => ({ x: (p.x - c.left - c.x) / c.k, y: (p.y - c.top - c.y) / c.k });

/** The canvas pixel at a viewport point, as "#rrggbb". */
const pixel = (driver: Driver, p: { x: number; y: number }) =>
  driver.run<string>(
    `const c = document.querySelector(arguments[0]); const r = c.getBoundingClientRect(); const d = window.devicePixelRatio || 1;
     const px = c.getContext('2d').getImageData(Math.round((arguments[1] - r.left) * d), Math.round((arguments[2] - r.top) * d), 1, 1).data;
     return '#' + [px[0], px[1], px[2]].map((v) => v.toString(16).padStart(2, '0')).join('');`,
    CANVAS,
    p.x,
    p.y,
  );

/**
 * A viewport point of the canvas with nothing drawn for 40 px around it (background only), away from the toolbar:
 * the sketch's places on screen depend on the window, so empty room is looked for, not assumed.
 */
async function emptySpot(driver: Driver): Promise<{ x: number; y: number }> {
  const found = await driver.run<{ x: number; y: number } | null>(
    `const c = document.querySelector(arguments[0]); const r = c.getBoundingClientRect(); const d = window.devicePixelRatio || 1;
     const ctx = c.getContext('2d');
     const bg = (x, y) => { const p = ctx.getImageData(Math.round((x - r.left) * d), Math.round((y - r.top) * d), 1, 1).data; return p[0] === 10 && p[1] === 25 && p[2] === 41; };
     for (let y = r.top + 80; y < r.bottom - 50; y += 20)
       for (let x = r.left + 60; x < r.right - 60; x += 20) {
         let ok = true;
         for (let dy = -40; ok && dy <= 40; dy += 8) for (let dx = -50; ok && dx <= 50; dx += 10) ok = bg(x + dx, y + dy);
         if (ok) return { x: Math.round(x), y: Math.round(y) };
       }
     return null;`,
    CANVAS,
  );
  assert.ok(found, 'an empty spot on the canvas');
  return found;
}

type Step = { x: number; y: number };
/** Presses at one viewport point, moves through the others in small steps, and lets go. */
async function gesture(driver: Driver, from: Step, to: Step, steps = 8): Promise<void> {
  const moves = Array.from({ length: steps }, (_, i) => ({
    type: 'pointerMove',
    duration: 20,
    x: Math.round(from.x + ((to.x - from.x) * (i + 1)) / steps),
    y: Math.round(from.y + ((to.y - from.y) * (i + 1)) / steps),
  }));
  await driver.send('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', duration: 0, ...from },
          { type: 'pointerDown', button: 0 },
          ...moves,
          { type: 'pause', duration: 60 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ],
  });
  await driver.send('DELETE', '/actions');
}
const hoverAt = async (driver: Driver, p: Step) => {
  await driver.send('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', duration: 0, ...p }] }],
  });
  await driver.send('DELETE', '/actions');
};
const clickAt = (driver: Driver, p: Step) => gesture(driver, p, p, 1);

// The comment card's header as written (the label is upper-cased by the style sheet).
const cardHead = (driver: Driver) =>
  driver.run<string>(
    'const c = document.querySelector(".sketch-comments .review-comment"); return c.querySelector(".anchored-label").textContent + " " + c.querySelector(".anchored-line").textContent;',
  );

// A pause for the canvas's glide to end, as long in the machine's pace as on an idle one.
const sleep = quiet;

test('drawing on a sketch as a person, beside the assistant', { timeout: budget(300000) }, async () => {
  const box = sandbox();
  const folder = withProject(box);
  const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const app = await driveApp(env);
  const file = () =>
    JSON.parse(readFileSync(join(folder, 'sketches', 'flow.json'), 'utf8')) as typeof FLOW & {
      nodes: { id: string; label: string }[];
      edges: { from: string; to: string }[];
    };
  const mcpEnv = { MORVEX_ROLE: 'assistant', HOME: box.env.HOME!, MORVEX_HOME: box.state };
  const says = (driver: Driver) => driver.run<string>('return document.querySelector(".sketch-says")?.textContent ?? ""');
  try {
    const { driver } = app;
    // Room for the sketch beside the rail and the assistant's dock.
    await driver.send('POST', '/window/rect', { width: 1600, height: 1000 });
    const pick = (name: string) =>
      until(
        async () =>
          driver.run<boolean>(
            'const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;',
            `.lib-row[data-name="${name}"] .lib-main`,
          ),
        name,
        30000,
      );

    // A sketch whose file breaks the format: the sentence and the reason, nothing drawn, nothing written; the Library
    // still lists every sketch.
    await pick('broken');
    await until(async () => (await driver.count(CANVAS)) === 1, 'broken drawn while it could be read', 30000);
    const brokenText = JSON.stringify({ ...FLOW, name: 'broken', nodes: [{ id: 'a' }] });
    writeFileSync(join(folder, 'sketches', 'broken.json'), brokenText);
    await pick('notes');
    await until(async () => (await driver.count(CANVAS)) === 0, 'the document shown');
    await pick('broken');
    await until(async () => (await driver.count('.refused .aside')) === 1, 'the refusal', 30000);
    assert.equal(await driver.text('.refused p'), 'Could not read this sketch.');
    assert.match(await driver.text('.refused .aside'), /label/);
    assert.equal(await driver.count(CANVAS), 0);
    assert.equal(readFileSync(join(folder, 'sketches', 'broken.json'), 'utf8'), brokenText);

    await pick('flow');
    await until(async () => (await driver.count(CANVAS)) === 1 && (await camera(driver)).k !== 1, 'the sketch fitted', 30000);
    await sleep(300);
    let cam = await camera(driver);
    const centre = (id: string, doc = FLOW) => onScreen(cam, { x: doc.positions[id as 'a']!.x + W[id]! / 2, y: doc.positions[id as 'a']!.y + 17 });

    // Drag b by (120, 40): one write, b moved by that over the scale, rounded; a and c stay.
    const from = centre('b');
    await gesture(driver, from, { x: from.x + 120, y: from.y + 40 });
    await until(async () => file().rev === 4, 'the drag written');
    await sleep(400);
    const moved = file();
    assert.equal(moved.rev, 4, 'one write');
    assert.deepEqual(moved.positions.b, { x: Math.round(200 + 120 / cam.k), y: Math.round(0 + 40 / cam.k) });
    assert.deepEqual(moved.positions.a, FLOW.positions.a);
    assert.deepEqual(moved.positions.c, FLOW.positions.c);

    // A press that moves 3 px selects b: the toolbar shows, nothing is written.
    const b = onScreen(cam, { x: moved.positions.b.x + W.b! / 2, y: moved.positions.b.y + 17 });
    await gesture(driver, b, { x: b.x + 3, y: b.y }, 3);
    await until(async () => (await driver.count('.sketch-colors[aria-label="Colour"]')) === 1, 'the Colour toolbar');
    assert.equal(file().rev, 4);

    // Pan over empty space: the camera moves by it, nothing written, b stays selected and is drawn where it now is.
    const canvasBox = await driver.run<number[]>(
      'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left, r.top, r.width, r.height];',
      CANVAS,
    );
    const empty = { x: Math.round(canvasBox[0]! + canvasBox[2]! / 2), y: Math.round(canvasBox[1]! + canvasBox[3]! - 40) };
    await gesture(driver, empty, { x: empty.x + 100, y: empty.y + 40 });
    await sleep(200);
    const panned = await camera(driver);
    assert.ok(
      Math.abs(panned.x - cam.x - 100) < 1 && Math.abs(panned.y - cam.y - 40) < 1,
      `the camera moved by the pan: ${JSON.stringify([cam, panned])}`,
    );
    assert.equal(panned.k, cam.k);
    assert.equal(file().rev, 4);
    assert.equal(await driver.count('.sketch-colors'), 1, 'b is still selected');
    cam = panned;
    const inside = onScreen(cam, { x: moved.positions.b.x, y: moved.positions.b.y + 17 });
    // Selected and uncoloured, b is filled with the lift colour.
    assert.equal(await pixel(driver, { x: inside.x + 3, y: inside.y }), '#132c46');

    // A wheel over a zooms about the pointer by 2^(−deltaY × 0.002); a stays under it; nothing written.
    await driver.run(
      'window.__wheel = null; document.querySelector(arguments[0]).addEventListener("wheel", (e) => { window.__wheel = { dy: e.deltaY, mode: e.deltaMode, ctrl: e.ctrlKey }; }, { capture: true });',
      CANVAS,
    );
    const a = onScreen(cam, { x: W.a! / 2, y: 17 });
    const before = toWorld(cam, a);
    await driver.send('POST', '/actions', {
      actions: [{ type: 'wheel', id: 'wheel', actions: [{ type: 'scroll', x: a.x, y: a.y, deltaX: 0, deltaY: -100, duration: 0 }] }],
    });
    await driver.send('DELETE', '/actions');
    await until(async () => (await camera(driver)).k !== cam.k, 'the zoom');
    const wheel = await driver.run<{ dy: number; mode: number; ctrl: boolean }>('return window.__wheel');
    const zoomed = await camera(driver);
    const k = [0.002, 0.05, 1][wheel.mode]! * (wheel.ctrl ? 10 : 1);
    assert.ok(Math.abs(zoomed.k / cam.k - 2 ** (-wheel.dy * k)) < 1e-6, `the wheel factor: ${JSON.stringify([wheel, cam.k, zoomed.k])}`);
    const after = toWorld(zoomed, a);
    assert.ok(Math.abs(after.x - before.x) < 1 && Math.abs(after.y - before.y) < 1, 'a stays under the pointer');
    assert.equal(file().rev, 4);
    cam = zoomed;

    // Undo puts b back, redo moves it again; each is a write.
    await driver.run('document.querySelector(".sketch-surface").focus()');
    await driver.press(CONTROL, 'z');
    await until(async () => file().rev === 5, 'the undo');
    assert.deepEqual(file().positions.b, FLOW.positions.b);
    await driver.press(CONTROL, SHIFT, 'z');
    await until(async () => file().rev === 6, 'the redo');
    assert.deepEqual(file().positions.b, moved.positions.b);

    // An agent's edit accepted from the page shows, and leaves nothing of the person's to undo.
    cam = await camera(driver);
    const spot = toWorld(cam, await emptySpot(driver));
    const dAt = { x: Math.round(spot.x), y: Math.round(spot.y) };
    const edit = mcpServer(folder, mcpEnv);
    try {
      const ops = [
        { op: 'add_node', id: 'd', label: 'Delta' },
        { op: 'move', positions: { d: dAt } },
      ];
      const asked = await edit.call('edit_sketch', { name: 'flow', rev: 6, ops });
      assert.equal(asked.isError, false, asked.text);
    } finally {
      await edit.close();
    }
    await until(async () => (await driver.count('.proposal-card.open .proposal-yes')) === 1 || file().rev === 7, 'the edit put to the person', 30000);
    if (file().rev === 6) await driver.click('.proposal-card.open .proposal-yes');
    await until(async () => file().rev === 7, 'the edit applied', 30000);
    // The dock may have moved the canvas: the point is taken again.
    // Out of the selected b's neighbourhood, Delta is drawn dimmed: no longer the background, at least.
    await until(
      async () => (await pixel(driver, onScreen((cam = await camera(driver)), { x: dAt.x + 4, y: dAt.y + 17 }))) !== '#0a1929',
      'Delta drawn',
      15000,
    );
    await driver.run('document.querySelector(".sketch-surface").focus()');
    await driver.press(CONTROL, 'z');
    await until(async () => (await says(driver)) === 'The sketch changed after your last edit, so there is nothing to undo.', 'nothing to undo');
    assert.equal(file().rev, 7);
    assert.ok(file().nodes.some((n) => n.id === 'd'));

    // From a's handle to c: a→c. To empty space: a field "Name the box"; "Login" makes login and a→login.
    await sleep(300);
    cam = await camera(driver);
    const aCentre = onScreen(cam, { x: W.a! / 2, y: 17 });
    const handle = onScreen(cam, { x: W.a!, y: 17 });
    await hoverAt(driver, aCentre);
    await gesture(driver, handle, onScreen(cam, { x: 400 + W.c! / 2, y: 120 + 17 }));
    await until(async () => file().edges.some((e) => e.from === 'a' && e.to === 'c'), 'a→c');
    await hoverAt(driver, aCentre);
    await gesture(driver, handle, await emptySpot(driver));
    await until(async () => (await driver.count('.sketch__editor')) === 1, 'the name field');
    assert.equal(await driver.run('return document.querySelector(".sketch__editor").placeholder'), 'Name the box');
    await driver.type('.sketch__editor', 'Login' + ENTER);
    await until(async () => file().nodes.some((n) => n.id === 'login'), 'login');
    assert.ok(file().edges.some((e) => e.from === 'a' && e.to === 'login'));
    // Blank names add nothing.
    const rev = file().rev;
    cam = await camera(driver);
    await hoverAt(driver, aCentre);
    await gesture(driver, onScreen(cam, { x: W.a!, y: 17 }), await emptySpot(driver));
    await until(async () => (await driver.count('.sketch__editor')) === 1, 'the name field again');
    await driver.type('.sketch__editor', '   ' + ENTER);
    await until(async () => (await driver.count('.sketch__editor')) === 0, 'the field closed');
    await sleep(400);
    assert.equal(file().rev, rev);

    // a coloured from the toolbar; its swatch shows as chosen.
    cam = await camera(driver);
    await clickAt(driver, onScreen(cam, { x: W.a! / 2, y: 17 }));
    await until(async () => (await driver.count('.sketch-swatch[title="blue"]')) === 1, 'the swatches');
    await driver.click('.sketch-swatch[title="blue"]');
    await until(async () => (file().nodes.find((n) => n.id === 'a') as { color?: string }).color === 'blue', 'a blue');
    await until(
      async () => (await driver.run<string>('return document.querySelector(".sketch-swatch.chosen")?.title ?? ""')) === 'blue',
      'blue chosen',
    );

    // A double-click on a names it in place; Backspace in the field edits the name and removes nothing.
    const aAt = onScreen(cam, { x: W.a! / 2, y: 17 });
    const tap = [
      { type: 'pointerDown', button: 0 },
      { type: 'pointerUp', button: 0 },
    ];
    await driver.send('POST', '/actions', {
      actions: [
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [{ type: 'pointerMove', duration: 0, ...aAt }, ...tap, ...tap],
        },
      ],
    });
    await driver.send('DELETE', '/actions');
    await until(async () => (await driver.count('.sketch__editor')) === 1, 'the rename field');
    assert.deepEqual(
      await driver.run('const e = document.querySelector(".sketch__editor"); return [e.value, e.placeholder, e.getAttribute("aria-label")]'),
      ['Alpha', "The box's name", 'The box’s name'],
    );
    await driver.press('\uE003');
    await driver.type('.sketch__editor', 'Start' + ENTER);
    await until(async () => file().nodes.find((n) => n.id === 'a')?.label === 'Start', 'a renamed');
    assert.equal(await driver.count('.sketch__editor'), 0);

    // A double-click on the arrow a→b labels it.
    const ab = arrowEnds({ ...file().positions.a, w: W.a!, h: 34 }, { ...file().positions.b, w: W.b!, h: 34 });
    const abMid = onScreen(cam, { x: (ab[0].x + ab[1].x) / 2, y: (ab[0].y + ab[1].y) / 2 });
    await driver.send('POST', '/actions', {
      actions: [
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [{ type: 'pointerMove', duration: 0, ...abMid }, ...tap, ...tap],
        },
      ],
    });
    await driver.send('DELETE', '/actions');
    await until(async () => (await driver.count('.sketch__editor')) === 1, 'the label field');
    assert.deepEqual(
      await driver.run('const e = document.querySelector(".sketch__editor"); return [e.value, e.placeholder, e.getAttribute("aria-label")]'),
      ['', 'Label the arrow', 'The arrow’s label'],
    );
    await driver.type('.sketch__editor', 'calls' + ENTER);
    await until(
      async () => (file().edges.find((e) => e.from === 'a' && e.to === 'b') as { label?: string } | undefined)?.label === 'calls',
      'a→b labelled',
    );

    // show_sketch opens it from another item.
    await pick('notes');
    await until(async () => (await driver.count(CANVAS)) === 0, 'the document shown');
    const mcp = mcpServer(folder, mcpEnv);
    try {
      assert.equal((await mcp.call('show_sketch', { name: 'flow' })).isError, false);
      await until(async () => (await driver.count(CANVAS)) === 1, 'flow shown by show_sketch', 30000).catch(async (e) => {
        const { readdirSync } = await import('node:fs');
        for (const f of readdirSync(join(folder, 'events'))) console.log(f, readFileSync(join(folder, 'events', f), 'utf8').slice(-600));
        console.log(readFileSync(join(folder, 'board.json'), 'utf8').slice(0, 400));
        console.log(
          await driver.run(
            'return document.querySelector(".lib-tree")?.innerText + " | " + document.querySelector(".files-error")?.innerText + " | " + document.querySelector(".lib-main-view")?.innerText',
          ),
        );
        throw e;
      });

      // The assistant's comment on b: a badge "1" at b's top-right corner and a card "On Beta".
      const said = await mcp.call('add_sketch_comment', { sketch: 'flow', node: 'b', body: 'Why here?' });
      assert.equal(said.isError, false, said.text);
      await until(async () => (await driver.count('.sketch-comments .review-comment')) === 1, 'the comment card', 30000);
      assert.equal(await cardHead(driver), 'On Beta');
      await sleep(500);
      cam = await camera(driver);
      const bNow = file().positions.b;
      // Left of the "1" inside the 18 px pill centred on b's top-right corner.
      const corner = onScreen(cam, { x: bNow.x + W.b!, y: bNow.y });
      corner.x -= 6;
      assert.equal(await pixel(driver, corner), '#1f7fcc', 'the count badge');

      // A reply sent: the assistant is asked to answer it; an ask that cannot be filed puts the marks back.
      const id = (JSON.parse(said.text) as { comment: string }).comment;
      const stored = () =>
        (
          JSON.parse(readFileSync(join(folder, 'sketches', 'comments', 'flow.json'), 'utf8')) as {
            comments: { id: string; replies: { body: string; pending?: boolean }[] }[];
          }
        ).comments;
      await driver.type(`#sketch-comment-${id} textarea`, 'Because.' + ENTER);
      await until(async () => stored()[0]!.replies.length === 1, 'the reply stored');
      assert.equal(await driver.text('.sketch-comments .rail-count'), '1');
      const log = join(folder, 'events', 'assistant.jsonl');
      // The log's place taken by a folder, so the ask cannot be filed; a line landing in between is kept.
      let logText = '';
      await until(async () => {
        logText = readFileSync(log, 'utf8');
        rmSync(log);
        mkdirSync(log);
        return true;
      }, 'the log made unwritable');
      // A real press: WebDriver's element click, made while the view redraws on the log's change, can land on a node
      // that is no longer in the page, and nothing is sent.
      await driver.pointerClick('.sketch-comments .rail-send');
      await until(
        async () => (await driver.run<string>('return document.querySelector(".sketch-pane .files-error")?.textContent ?? ""')) !== '',
        'the failed ask shown',
      );
      assert.equal(stored()[0]!.replies[0]!.pending, true);
      assert.equal(await driver.text('.sketch-comments .rail-count'), '1');
      rmSync(log, { recursive: true });
      writeFileSync(log, logText);
      await driver.click('.sketch-comments .rail-send');
      await until(
        async () => readFileSync(log, 'utf8').includes(JSON.stringify(`Answer comment ${id} on the sketch "flow".`)),
        'the question asked',
        15000,
      );
      assert.equal(stored()[0]!.replies[0]!.pending, undefined);
      assert.equal(await driver.text('.sketch-comments .rail-count'), '0');

      // b removed with Delete: the card says it is no longer drawn and the badge goes. (The ask opened the dock, so
      // the canvas has moved.)
      await sleep(300);
      cam = await camera(driver);
      const cornerNow = onScreen(cam, { x: bNow.x + W.b!, y: bNow.y });
      corner.x = cornerNow.x - 6;
      corner.y = cornerNow.y;
      await clickAt(driver, onScreen(cam, { x: bNow.x + W.b! / 2, y: bNow.y + 17 }));
      await until(async () => (await driver.count('.sketch-colors')) === 1, 'b selected');
      await driver.press(DELETE);
      await until(async () => !file().nodes.some((n) => n.id === 'b'), 'b removed');
      await until(async () => (await cardHead(driver)) === 'No longer drawn b', 'No longer drawn');
      await sleep(300);
      assert.notEqual(await pixel(driver, corner), '#1f7fcc', 'no badge');

      // c's link badge names a document the project does not have.
      cam = await camera(driver);
      await clickAt(driver, onScreen(cam, { x: 400, y: 120 }));
      await until(async () => (await says(driver)) === 'This box links to the document gone. The project no longer has it.', 'the link sentence');

      // "+" beside the selected c starts a comment on it, stored as a draft of the person's.
      await clickAt(driver, onScreen(cam, { x: 400 + W.c! / 2, y: 120 + 17 }));
      await until(async () => (await driver.count('.sketch-colors')) === 1, 'c selected');
      const plus = onScreen(cam, { x: 400 + W.c!, y: 120 });
      await clickAt(driver, { x: plus.x + 13, y: plus.y - 13 });
      await until(async () => (await driver.count('.sketch-comments .review-comment.draft textarea')) === 1, 'the draft');
      assert.equal(
        await driver.run(
          'const d = document.querySelector(".review-comment.draft"); return d.querySelector(".anchored-label").textContent + " " + d.querySelector(".anchored-line").textContent',
        ),
        'On Gamma',
      );
      await driver.type('.review-comment.draft textarea', 'Where does it go?');
      await driver.run('[...document.querySelectorAll(".review-comment.draft button")].find((b) => b.textContent === "Comment").click()');
      await until(async () => stored().some((c) => (c as { anchor?: { id?: string } }).anchor?.id === 'c'), 'the comment on c stored');
      const mine = stored().find((c) => (c as { anchor?: { id?: string } }).anchor?.id === 'c') as unknown as {
        from: string;
        body: string;
        pending: boolean;
        anchor: unknown;
      };
      assert.deepEqual([mine.from, mine.body, mine.pending, mine.anchor], ['you', 'Where does it go?', true, { kind: 'node', id: 'c' }]);
    } finally {
      await mcp.close();
    }
  } finally {
    await app.stop();
  }
});

test('regions: a box dropped on a band joins its group, a band drags its boxes, a band renames the group', { timeout: budget(180000) }, async () => {
  const box = sandbox();
  const folder = withProject(box);
  const groups = {
    version: 1,
    name: 'groups',
    title: 'Groups',
    rev: 0,
    nodes: [
      { id: 'x', label: 'Ex', group: 'g' },
      { id: 'y', label: 'Why' },
    ],
    edges: [],
    // Read through the engine's own Base64 decoder: the label's bytes come back whole.
    groups: [{ id: 'g', label: 'Cœur ✓ 😀' }],
    positions: { x: { x: 0, y: 0 }, y: { x: 0, y: 200 } },
  };
  writeFileSync(join(folder, 'sketches', 'groups.json'), JSON.stringify(groups));
  const file = () =>
    JSON.parse(readFileSync(join(folder, 'sketches', 'groups.json'), 'utf8')) as typeof groups & {
      nodes: { id: string; group?: string }[];
      groups: { label: string }[];
    };
  const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const app = await driveApp(env);
  try {
    const { driver } = app;
    await driver.send('POST', '/window/rect', { width: 1600, height: 1000 });
    // The window decodes file reads with its engine's Base64 decoder, which gives the bytes Node's does.
    const every = Buffer.from(Uint8Array.from({ length: 1000 }, (_, i) => (i * 7) % 256));
    for (const bytes of [Buffer.alloc(0), Buffer.from('A'), Buffer.from('AB'), every, Buffer.from('\uFEFFCœur ✓ 😀\n')])
      assert.deepEqual(
        await driver.run<number[] | null>(
          'return Uint8Array.fromBase64 ? Array.from(Uint8Array.fromBase64(arguments[0])) : null',
          bytes.toString('base64'),
        ),
        [...bytes],
      );
    await until(
      async () =>
        driver.run<boolean>(
          'const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;',
          '.lib-row[data-name="groups"] .lib-main',
        ),
      'groups',
      30000,
    );
    await until(async () => (await driver.count(CANVAS)) === 1 && (await camera(driver)).k !== 1, 'the sketch fitted', 30000);
    await sleep(300);
    let cam = await camera(driver);
    // "Ex" is 42 wide: the region is (−22, −56) 86 wide, its band 34 high.
    const band = { x: -22 + 43, y: -56 + 17 };

    // y dropped on g's band joins g; where it was dropped is written too.
    await gesture(driver, onScreen(cam, { x: 21, y: 217 }), onScreen(cam, band));
    await until(async () => file().nodes.find((n) => n.id === 'y')?.group === 'g', 'y joined g');
    assert.ok(file().positions.y.y < 200);

    // Dragging the band moves every box of the region by the same amount.
    await sleep(300);
    cam = await camera(driver);
    const before = file();
    const regionTop = Math.min(before.positions.x.y, before.positions.y.y) - 56;
    const regionLeft = Math.min(before.positions.x.x, before.positions.y.x) - 22;
    const grip = onScreen(cam, { x: regionLeft + 10, y: regionTop + 17 });
    await gesture(driver, grip, { x: grip.x + 60, y: grip.y });
    await until(async () => file().rev === before.rev + 1, 'the band dragged');
    const dx = Math.round(60 / cam.k);
    for (const id of ['x', 'y'] as const)
      assert.ok(Math.abs(file().positions[id].x - (before.positions[id].x + dx)) <= 1, `${id} moved with the band`);
    assert.equal(file().nodes.find((n) => n.id === 'x')?.group, 'g');

    // A double-click on the band names the group.
    cam = await camera(driver);
    const now = file();
    const at = onScreen(cam, {
      x: Math.min(now.positions.x.x, now.positions.y.x) - 22 + 10,
      y: Math.min(now.positions.x.y, now.positions.y.y) - 56 + 17,
    });
    const tap = [
      { type: 'pointerDown', button: 0 },
      { type: 'pointerUp', button: 0 },
    ];
    await driver.send('POST', '/actions', {
      actions: [
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [{ type: 'pointerMove', duration: 0, ...at }, ...tap, ...tap],
        },
      ],
    });
    await driver.send('DELETE', '/actions');
    await until(async () => (await driver.count('.sketch__editor')) === 1, 'the group field');
    assert.deepEqual(
      await driver.run('const e = document.querySelector(".sketch__editor"); return [e.value, e.placeholder, e.getAttribute("aria-label")]'),
      ['Cœur ✓ 😀', 'Name the group', 'The group’s name'],
    );
    await driver.press(CONTROL, 'a');
    await driver.type('.sketch__editor', 'Centre' + ENTER);
    await until(async () => file().groups[0]!.label === 'Centre', 'g renamed');
  } finally {
    await app.stop();
  }
});

test(
  'a 30-box sketch at 1280 × 820: readable at fit, panned for the rest, zoomed by controls and keys; Ctrl+Z right after naming; boxes drawn elsewhere show live',
  { timeout: budget(300000) },
  async () => {
    const box = sandbox();
    const folder = withProject(box);
    // Six columns of five, 260 × 150 apart: whole, it would be drawn at well under half size.
    const nodes = Array.from({ length: 30 }, (_, i) => ({ id: `s${i}`, label: `Service ${i}` }));
    const positions = Object.fromEntries(nodes.map((n, i) => [n.id, { x: (i % 6) * 260, y: Math.floor(i / 6) * 150 }]));
    const grid = { version: 1, name: 'grid', title: 'Grid', rev: 0, nodes, edges: [{ from: 's0', to: 's1' }], groups: [], positions };
    const path = join(folder, 'sketches', 'grid.json');
    writeFileSync(path, JSON.stringify(grid, null, 2) + '\n');
    type Grid = typeof grid & { nodes: { id: string; label: string }[]; positions: Record<string, { x: number; y: number }> };
    const file = () => JSON.parse(readFileSync(path, 'utf8')) as Grid;
    const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
    const app = await driveApp(env);
    const least = 11 / 13;
    const near = (a: number, b: number, by = 0.5) => Math.abs(a - b) <= by;
    try {
      const { driver } = app;
      await driver.send('POST', '/window/rect', { width: 1280, height: 820 });
      await until(
        async () =>
          driver.run<boolean>(
            'const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;',
            '.lib-row[data-name="grid"] .lib-main',
          ),
        'grid',
        30000,
      );
      await until(async () => (await driver.count(CANVAS)) === 1 && (await camera(driver)).k !== 1, 'the sketch fitted', 30000);
      await sleep(300);

      // At fit the labels are 11 px (13 px type at the least scale), the drawing centred in the canvas.
      const fit = await camera(driver);
      assert.ok(fit.k * 13 >= 11 - 1e-6, `labels at ${fit.k * 13} px`);
      assert.ok(near(fit.k, least, 1e-6), `the least readable scale: ${fit.k}`);
      const size = await driver.run<{ w: number; h: number }>(
        'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { w: r.width, h: r.height };',
        CANVAS,
      );
      // The grid spans (0, 0) to (1300 + 96, the widest box of the last column, 600 + 34).
      const middle = onScreen(fit, { x: (5 * 260 + 96) / 2, y: (4 * 150 + 34) / 2 });
      assert.ok(near(middle.x, fit.left + size.w / 2, 1) && near(middle.y, fit.top + size.h / 2, 1), `centred: ${JSON.stringify([fit, size])}`);
      // The first and last columns lie past the edges, reached by panning.
      assert.ok(
        onScreen(fit, { x: 5 * 260, y: 0 }).x > fit.left + size.w && onScreen(fit, { x: 0, y: 0 }).x < fit.left,
        'the outer columns are off screen at fit',
      );
      const spot = await emptySpot(driver);
      await gesture(driver, spot, { x: spot.x - 300, y: spot.y });
      await sleep(200);
      const panned = await camera(driver);
      assert.ok(near(panned.x, fit.x - 300, 1) && panned.k === fit.k, `panned: ${JSON.stringify(panned)}`);

      // The zoom controls: in and out about the view's centre, and the fit back.
      const titles = await driver.run<string[]>('return [...document.querySelectorAll(".sketch-zoom button")].map((b) => b.title)');
      assert.deepEqual(titles, ['Zoom in (Ctrl+=)', 'Zoom out (Ctrl+-)', 'Fit the sketch to the view (Ctrl+0)']);
      const centre = (c: Cam) => toWorld(c, { x: c.left + size.w / 2, y: c.top + size.h / 2 });
      await driver.click('.sketch-zoom-zoomIn');
      await until(async () => near((await camera(driver)).k, panned.k * 1.25, 1e-6), 'zoomed in');
      const inward = await camera(driver);
      assert.ok(near(centre(inward).x, centre(panned).x, 0.01) && near(centre(inward).y, centre(panned).y, 0.01), 'about the centre');
      await driver.click('.sketch-zoom-zoomOut');
      await until(async () => near((await camera(driver)).k, panned.k, 1e-6), 'zoomed out');
      await driver.click('.sketch-zoom-fit');
      await until(async () => {
        const c = await camera(driver);
        return near(c.k, fit.k, 1e-6) && near(c.x, fit.x) && near(c.y, fit.y);
      }, 'fitted again');

      // The keys, on the surface: Ctrl with "=", "-", "0", and the keys alone; the window itself does not zoom.
      const width = await driver.run<number>('return window.innerWidth');
      await clickAt(driver, await emptySpot(driver));
      const keys: [string[], number][] = [
        [[CONTROL, '='], fit.k * 1.25],
        [[CONTROL, '-'], fit.k],
        [['-'], fit.k / 1.25],
        [['+'], fit.k],
        [['='], fit.k * 1.25],
        [[CONTROL, '0'], fit.k],
        [['-'], fit.k / 1.25],
        [['0'], fit.k],
      ];
      for (const [chord, k] of keys) {
        await driver.press(...chord);
        await until(async () => near((await camera(driver)).k, k, 1e-6), `${chord.join('+')} to ${k}`);
      }
      assert.equal(await driver.run<number>('return window.innerWidth'), width, 'the window kept its zoom');

      // A box named in place, then Ctrl+Z at once: the name is undone.
      const cam = await camera(driver);
      const at = await emptySpot(driver);
      const tap = [
        { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 },
      ];
      await driver.send('POST', '/actions', {
        actions: [
          {
            type: 'pointer',
            id: 'mouse',
            parameters: { pointerType: 'mouse' },
            actions: [{ type: 'pointerMove', duration: 0, ...at }, ...tap, ...tap],
          },
        ],
      });
      await driver.send('DELETE', '/actions');
      await until(async () => (await driver.count('.sketch__editor')) === 1, 'the name field');
      await driver.type('.sketch__editor', 'Login' + ENTER);
      await until(async () => file().nodes.some((n) => n.id === 'login'), 'login added');
      const named = file().rev;
      await driver.press(CONTROL, 'z');
      await until(async () => file().rev === named + 1, 'the undo written');
      assert.ok(!file().nodes.some((n) => n.id === 'login'), 'login undone');

      // A box written into the file by someone else shows where it was put, without opening the sketch again.
      const free = toWorld(cam, await emptySpot(driver));
      const outside = file();
      const extAt = { x: Math.round(free.x), y: Math.round(free.y) };
      writeFileSync(
        path,
        JSON.stringify(
          {
            ...outside,
            rev: outside.rev + 1,
            nodes: [...outside.nodes, { id: 'ext', label: 'Outside' }],
            positions: { ...outside.positions, ext: extAt },
          },
          null,
          2,
        ) + '\n',
      );
      await until(
        async () => (await pixel(driver, onScreen(await camera(driver), { x: extAt.x + 4, y: extAt.y + 17 }))) !== '#0a1929',
        'the written box drawn',
        15000,
      );

      // An agent's box far off to the right and below: the view comes to it.
      const mcp = mcpServer(folder, { MORVEX_ROLE: 'assistant', HOME: box.env.HOME!, MORVEX_HOME: box.state });
      const farAt = { x: 4000, y: 2500 };
      try {
        const asked = await mcp.call('edit_sketch', {
          name: 'grid',
          rev: file().rev,
          ops: [
            { op: 'add_node', id: 'far', label: 'Far away' },
            { op: 'move', positions: { far: farAt } },
          ],
        });
        assert.equal(asked.isError, false, asked.text);
      } finally {
        await mcp.close();
      }
      await until(
        async () => (await driver.count('.proposal-card.open .proposal-yes')) === 1 || file().nodes.some((n) => n.id === 'far'),
        'the edit put to the person',
        30000,
      );
      if (!file().nodes.some((n) => n.id === 'far')) await driver.click('.proposal-card.open .proposal-yes');
      await until(async () => file().nodes.some((n) => n.id === 'far'), 'the edit applied', 30000);
      await until(
        async () => {
          const c = await camera(driver);
          const r = await driver.run<{ w: number; h: number }>(
            'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { w: r.width, h: r.height };',
            CANVAS,
          );
          const p = onScreen(c, { x: farAt.x + 4, y: farAt.y + 17 });
          return p.x > c.left && p.x < c.left + r.w && p.y > c.top && p.y < c.top + r.h && (await pixel(driver, p)) !== '#0a1929';
        },
        "the agent's box in view",
        15000,
      );
    } finally {
      await app.stop();
    }
  },
);

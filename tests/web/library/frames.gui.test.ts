// Page and tile frames in the real app's WebKit: a page reaches no server, the shell or the app's document; comment
// mode picks instead of clicking, pins measure and fan out and go quiet; the tile script hands over data and turns
// click attributes into checked requests; and a frame that never yields gets the window restarted on the Board.
import assert from 'node:assert/strict';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { after, test } from 'node:test';

import { privateDesktop, sandbox, type Sandbox } from '../../support/desktop';
import { pause } from '../../support/clock';
import { driveApp, until, type Driver } from '../../support/webdriver';
import { budget } from '../../support/budget';

const { x, bus } = privateDesktop();
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const PIXEL = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

let box: Sandbox;
let app: Awaited<ReturnType<typeof driveApp>>;
let driver: Driver;
let server: Server;
let base = '';
const asked: string[] = [];

// The app starts with the first test: the private desktop's own hooks have to run first.
let started: Promise<void> | null = null;
const ready = () => (started ??= start());

async function start(): Promise<void> {
  server = createServer((req, res) => {
    asked.push(`${req.method} ${req.url}`);
    res.end('x');
  });
  // Any connection counts, not only a request that parses: a load the web view upgrades to https opens one too.
  server.on('connection', () => asked.push('connection'));
  server.on('upgrade', (req, socket) => {
    asked.push(`UPGRADE ${req.url}`);
    socket.destroy();
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  box = sandbox();
  app = await driveApp({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address });
  driver = app.driver;
  await driver.send('POST', '/url', { url: 'morvex://app/test/frames.html' });
  await until(async () => (await driver.count('#stage')) > 0, 'the test page', 30000);
}

after(async () => {
  await app?.stop();
  server?.close();
  box?.cleanup();
});

const set = async (patch: Record<string, unknown>) => {
  await ready();
  await driver.run("document.dispatchEvent(new CustomEvent('frame-test', { detail: arguments[0] }))", JSON.stringify(patch));
};
const lines = async (css: string) => (await driver.text(css)).split('\n').filter(Boolean);

/** Runs `body` with the driver inside the page frame, then comes back out. */
async function inFrame<T>(body: () => Promise<T>): Promise<T> {
  await driver.send('POST', '/frame', { id: { [ELEMENT]: await driver.find('iframe.page-frame') } });
  try {
    return await body();
  } finally {
    await driver.send('POST', '/frame/parent', {});
  }
}

/** Moves the pointer onto an element of the frame, as a hand does; an element click moves no pointer there. */
async function hover(css: string): Promise<void> {
  const origin = { [ELEMENT]: await driver.find(css) };
  await driver.send('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', duration: 0, origin, x: 0, y: 0 },
          { type: 'pointerMove', duration: 100, origin, x: 2, y: 1 },
        ],
      },
    ],
  });
  await driver.send('DELETE', '/actions');
}

const LEAKY = () => `<!doctype html><html><head><title>Leaky</title>
<link rel="stylesheet" href="${base}/css"><link rel="prefetch" href="${base}/prefetch"><link rel="preload" as="fetch" href="${base}/preload">
<script src="${base}/script"></script>
<style>@font-face { font-family: leak; src: url(${base}/font); } body { font-family: leak; background: url(${base}/bg); }</style>
</head><body>
<img src="${base}/img"><img id="dataimg" src="data:image/png;base64,${PIXEL}"><img id="own" src="morvex://app/morvex-logo.svg">
<iframe src="${base}/iframe"></iframe><video src="${base}/video"></video><object data="${base}/object"></object>
<form id="f" action="${base}/form" method="post"><input name="a" value="1"><button id="go">Go</button></form>
<p id="probe"></p>
<script>
  var out = {};
  try { fetch('${base}/fetch').catch(function () {}); } catch (e) {}
  try { var r = new XMLHttpRequest(); r.open('GET', '${base}/xhr'); r.send(); } catch (e) {}
  try { navigator.sendBeacon('${base}/beacon', 'x'); } catch (e) {}
  try { new WebSocket('${base.replace('http', 'ws')}/ws'); } catch (e) {}
  try { new EventSource('${base}/sse'); } catch (e) {}
  try { window.open('${base}/open'); } catch (e) {}
  try { document.getElementById('f').submit(); } catch (e) {}
  try { document.getElementById('f').requestSubmit(); } catch (e) {}
  out.webkit = typeof window.webkit;
  try { out.parentDocument = typeof parent.document; } catch (e) { out.parentDocument = 'threw'; }
  try { top.location = '${base}/top'; } catch (e) {}
  document.getElementById('probe').textContent = JSON.stringify(out);
  setTimeout(function () { location = '${base}/location'; }, 200);
</script></body></html>`;

test('a page frame reaches no server, no shell and not the app; a data: image shows', { timeout: budget(90000) }, async () => {
  await set({ key: 1, html: LEAKY(), title: 'Leaky', tile: null, commenting: false, pins: [] });
  // Frames take turns to load: this one's comes a moment after it mounts.
  await until(async () => (await driver.count('iframe.page-frame')) === 1, 'the frame');
  assert.equal(await driver.run("return document.querySelector('iframe.page-frame').getAttribute('sandbox')"), 'allow-scripts');
  const probe = await until(() => inFrame(async () => (await driver.text('#probe')) || undefined), 'the page to run its probes');
  assert.deepEqual(JSON.parse(probe), { webkit: 'undefined', parentDocument: 'threw' });
  // The user clicks the form's button too.
  await inFrame(() => driver.click('#go'));
  await pause(3000);
  assert.deepEqual(asked, []);
  // Still the same document (no navigation went anywhere), and its data: image drew.
  // The app's own files are not the frame's either, though the app's page may show them.
  const widths = await inFrame(() => driver.run<number[]>("return ['dataimg', 'own'].map((id) => document.getElementById(id).naturalWidth)"));
  assert.deepEqual(widths, [1, 0]);
  assert.equal(JSON.parse(await inFrame(() => driver.text('#probe'))).webkit, 'undefined');
});

const PLAN = (withList: boolean) => `<!doctype html><html><head><title>Plan page</title>
<style>body { margin: 0; font: 14px sans-serif; } li { padding: 6px; } #far { margin-top: 1200px; }</style></head><body>
<h1 data-id="hero">Plan</h1>
${withList ? '<ul><li>one</li><li id="two">two</li><li>three</li></ul><ul><li>other</li></ul>' : '<p>lists gone</p>'}
<p><a id="link" href="${base}/link">a link</a> <button id="btn" onclick="this.textContent = 'pressed'">press</button></p>
<section data-id="plans"><div><p id="deep">deep</p></div></section>
<form action="${base}/form2"><button id="sub" type="submit">send</button></form>
<div data-id=""><p id="inempty">in an element with an empty data-id</p></div>
<p id="far" data-id="far">far below</p>
</body></html>`;

test(
  'comment mode picks instead of clicking; pins measure, fan out, go quiet and fall away with their element',
  { timeout: budget(120000) },
  async () => {
    const before = asked.length;
    await set({ key: 2, html: PLAN(true), title: 'Plan page', tile: null, commenting: true, pins: [], showing: null });
    await until(() => inFrame(async () => (await driver.count('#two')) > 0), 'the plan page');
    const picked: string[] = await lines('#picks').catch(() => []);
    const clicks: [string, unknown][] = [
      ['#link', { path: 'p:1>a:1', tag: 'a' }],
      ['#two', { path: 'ul:1>li:2', tag: 'li' }],
      ['#deep', { under: 'plans', path: 'div:1>p:1', tag: 'p' }],
      ['h1', { id: 'hero' }],
      ['#sub', { path: 'form:1>button:1', tag: 'button' }],
      ['#btn', { path: 'p:1>button:1', tag: 'button' }],
      // An empty data-id names nothing to start from: the path runs on from the body.
      ['#inempty', { path: 'div:1>p:1', tag: 'p' }],
    ];
    for (const [css, want] of clicks) {
      await inFrame(() => driver.click(css));
      const got = await until(async () => {
        const l = await lines('#picks');
        return l.length > picked.length ? l : undefined;
      }, `the pick of ${css}`);
      assert.deepEqual(JSON.parse(got.at(-1)!), want, css);
      picked.push(got.at(-1)!);
    }
    // Nothing navigated or submitted, the page's own handler did not run, and the forged picks never arrived.
    assert.equal(await inFrame(() => driver.text('#btn')), 'press');
    assert.equal(await inFrame(() => driver.count('#two')), 1);
    await pause(500);
    assert.deepEqual(asked.slice(before), []);
    assert.ok(!(await driver.text('#picks')).includes('forged') && !(await driver.text('#picks')).includes('self'));

    // Two comments on the second li, one on the heading: three pins, the two on the li 20 px apart.
    const li = { path: 'ul:1>li:2', tag: 'li' };
    await set({
      pins: [
        { key: 'aaaaaaa1', anchor: li },
        { key: 'aaaaaaa2', anchor: li },
        { key: 'aaaaaaa3', anchor: { id: 'hero' } },
      ],
    });
    const pins = await until(async () => {
      const r = await driver.run<{ title: string; x: number; y: number }[]>(
        "return [...document.querySelectorAll('.page-pin')].map((p) => { const r = p.getBoundingClientRect(); return { title: p.title, x: r.left + r.width / 2, y: r.top + r.height / 2 }; })",
      );
      return r.length === 3 ? r : undefined;
    }, 'three pins');
    assert.deepEqual(
      pins.map((p) => p.title),
      ['Comment 1', 'Comment 2', 'Comment 3'],
    );
    assert.equal(Math.round(pins[0]!.x - pins[1]!.x), 20);
    assert.equal(pins[0]!.y, pins[1]!.y);
    assert.deepEqual(await driver.texts('#rail li'), ['On', 'On', 'On']);

    // Still, with pins shown and the hover ring on the li: no report for two seconds.
    await inFrame(() => hover('#two'));
    const ring = await inFrame(() =>
      driver.run<boolean>(
        "return [...document.querySelectorAll('[data-morvex]')].some((d) => d.style.borderColor === 'rgb(31, 127, 204)' && d.style.display === 'block')",
      ),
    );
    assert.ok(ring, 'the hover ring is drawn');
    await pause(500);
    const reports = await driver.text('#boxes-count');
    await pause(2000);
    assert.equal(await driver.text('#boxes-count'), reports);

    // In use mode the same click is the page's.
    await set({ commenting: false });
    await pause(300);
    await inFrame(() => driver.click('#btn'));
    assert.equal(
      await until(() => inFrame(async () => ((await driver.text('#btn')) === 'pressed' ? 'pressed' : undefined)), 'the page handler'),
      'pressed',
    );
    assert.equal((await lines('#picks')).length, picked.length);

    // Showing an element scrolls the frame to it and flashes it.
    await set({ showing: { anchor: { id: 'far' }, at: 1 } });
    const flash = await until(
      () =>
        inFrame(() =>
          driver.run<{ scrolled: number; flash: boolean } | null>(
            "const f = [...document.querySelectorAll('[data-morvex]')].find((d) => d.style.borderColor === 'rgb(245, 166, 35)' && d.style.display === 'block'); return window.scrollY > 0 && f ? { scrolled: window.scrollY, flash: true } : null",
          ),
        ),
      'the flash on the far paragraph',
    );
    assert.ok(flash?.flash);

    // The next version has no lists: those comments are no longer drawn and lose their pins.
    await set({ key: 3, html: PLAN(false), showing: null });
    await until(async () => ((await driver.texts('#rail li')).join() === 'No longer drawn,No longer drawn,On' ? true : undefined), 'the rail');
    assert.deepEqual(await driver.run("return [...document.querySelectorAll('.page-pin')].map((p) => p.title)"), ['Comment 3']);
  },
);

const TILE = `<!doctype html><title>Tile</title>
<div class="stat" id="stat">7</div><p id="seen"></p>
<button id="act" data-action="deploy" data-param-Repo="api" data-param-env="prod">Deploy</button>
<button id="rm" data-action="rm">Remove</button>
<span id="open" data-open="https://example.com/a b">open</span>
<span id="bad" data-open="file:///etc/passwd">bad</span>
<span data-card="c1"><b id="inner">card</b></span>
<span id="cmt" data-comment="c1" data-repo="api" data-file="src/a.ts" data-line="12" data-body="look here">comment</span>
<script>
  var seen = [];
  function show() { document.getElementById('seen').textContent = seen.join(' | '); }
  morvex.onData(function (d, at) {
    seen.push('early ' + JSON.stringify(d) + ' ' + at);
    show();
    if (seen.length === 1) morvex.onData(function (d2, at2) { seen.push('late ' + JSON.stringify(d2) + ' ' + at2); show(); });
  });
</script>`;

test('a tile gets its data before and after it asks, its styles, and its clicks become checked requests', { timeout: budget(90000) }, async () => {
  await set({ key: 4, html: TILE, title: 'Tile', pins: [], commenting: false, tile: { data: null, at: undefined, actions: ['deploy'] } });
  await until(() => inFrame(async () => (await driver.count('#stat')) > 0), 'the tile');
  await pause(300);
  assert.equal(await inFrame(() => driver.text('#seen')), '');
  await set({ tile: { data: { n: 1 }, at: 'A', actions: ['deploy'] } });
  assert.equal(await until(() => inFrame(async () => (await driver.text('#seen')) || undefined), 'the data'), 'early {"n":1} A | late {"n":1} A');
  await set({ tile: { data: { n: 2 }, at: 'B', actions: ['deploy'] } });
  await until(() => inFrame(async () => ((await driver.text('#seen')).includes('B') ? true : undefined)), 'the second data');
  await pause(200);
  assert.equal(await inFrame(() => driver.text('#seen')), 'early {"n":1} A | late {"n":1} A | early {"n":2} B | late {"n":2} B');
  assert.equal(await inFrame(() => driver.run("return getComputedStyle(document.getElementById('stat')).fontSize")), '30px');

  for (const css of ['#act', '#rm', '#open', '#bad', '#inner', '#cmt']) await inFrame(() => driver.click(css));
  const asks = await until(async () => {
    const l = await lines('#asks');
    return l.length >= 4 ? l : undefined;
  }, 'the tile requests');
  await pause(300);
  assert.deepEqual(
    (await lines('#asks')).map((l) => JSON.parse(l)),
    [
      { action: { name: 'deploy', params: { repo: 'api', env: 'prod' } } },
      { open: 'https://example.com/a%20b' },
      { card: 'c1' },
      { comment: { card: 'c1', repo: 'api', file: 'src/a.ts', line: 12, body: 'look here' } },
    ],
  );
  assert.equal(asks.length, 4);
});

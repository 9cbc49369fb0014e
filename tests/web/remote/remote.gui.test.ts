// Remote viewing in the real app: the dock's "Remote" holds a room on a loopback relay (the first relay never
// answers), the pairing area shows the link, its QR code and the viewers, and a scripted viewer that seals with
// node:crypto joins, presses a card's step, types to the assistant and is told when "Stop remote" ends the room.
import assert from 'node:assert/strict';
import { readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { test } from 'node:test';

import { privateDesktop } from '../../support/desktop';
import { openShop } from '../../support/shop';
import { until, type Driver } from '../../support/webdriver';
import { TestRelay } from '../../support/relay';
import { parseLink, ScriptedViewer, type Got } from '../../support/viewer';
import { budget } from '../../support/budget';

const desktop = privateDesktop();
type Json = Record<string, unknown>;

/** A loopback relay that takes the socket and never answers. */
async function silentRelay() {
  const server = createServer(() => {});
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  return { url: `ws://127.0.0.1:${(server.address() as { port: number }).port}`, close: () => server.close() };
}

async function app(relays: string[], cards: Json[]) {
  const a = await openShop(desktop, { board: { tasks: cards, dockHeight: 420 }, active: { relays } });
  return { ...a, column: () => a.saved().tasks[0]?.column };
}

/**
 * Presses "Remote" where it is drawn. At start-up a notice can still push the dock down between finding the button
 * and the press, which then lands on the pane: a person would press again on the button where it now is.
 */
async function pressRemote(d: Driver) {
  for (let i = 0; ; i++) {
    await d.settled('.assistant-remote');
    await d.run(
      'window.__pressed = null; addEventListener("click", (e) => { window.__pressed ??= e.target.closest(".assistant-remote") !== null; }, { capture: true, once: true });',
    );
    await d.click('.assistant-remote');
    const took = await until(() => d.run<boolean | null>('return window.__pressed').then((v) => (v === null ? undefined : { v })), 'the press');
    if (took.v) return;
    if (i === 2) throw new Error('three presses on "Remote" landed elsewhere');
  }
}

const has = async (d: Driver, css: string, text: string) => (await d.count(css)) > 0 && (await d.text(css)).includes(text);

test(
  'Remote: connecting, the second relay held, the pairing area, a viewer joining, a step pressed, a message typed, Stop remote',
  { timeout: budget(300000) },
  async () => {
    const silent = await silentRelay();
    const relay = await TestRelay.start();
    const title = 'Fix the login flow';
    const a = await app(
      [silent.url, relay.url],
      [{ id: 'aaaa0001', title, column: 'backlog', repos: ['shop'], fields: { secretField: 'field value' } }],
    );
    const { driver } = a;
    try {
      assert.equal(await driver.text('.assistant-remote'), 'Remote');
      assert.equal(
        await driver.run<string>('return document.querySelector(".assistant-remote").title'),
        'Show this chat in a browser, through a relay. Early access. Still in development.',
      );
      await pressRemote(driver);
      await until(() => has(driver, '.remote-pairing', 'connecting…'), 'connecting…');
      assert.ok(await has(driver, '.remote-pairing', 'Early access. Still in development.'));
      assert.equal(await driver.text('.assistant-remote'), 'Stop remote');
      await until(async () => (await driver.count('.remote-link')) === 1, 'the link after the first relay is passed over', 20000);
      assert.equal(await driver.text('.remote-viewing'), `0 viewing · via 127.0.0.1:${relay.port} · the link renews itself`);
      const qr = await driver.run<{ w: number; h: number; fill: string }>(
        'const s = document.querySelector(".remote-qr"); const r = s.getBoundingClientRect(); return { w: r.width, h: r.height, fill: s.querySelector("rect").getAttribute("fill") }',
      );
      assert.deepEqual(qr, { w: 96, h: 96, fill: '#fff' });
      const url = await driver.text('.remote-link');
      assert.ok(url.startsWith(`http://127.0.0.1:${relay.port}/#r=`));
      const settings = JSON.parse(readFileSync(join(a.box.state, 'active.json'), 'utf8')) as { roomSecret: string };
      assert.equal(settings.roomSecret.length, 43);
      assert.equal(statSync(join(a.box.state, 'active.json')).mode & 0o777, 0o600);

      const v = await ScriptedViewer.connect(relay.url);
      const link = parseLink(url);
      v.join(link.room, link.token, link.key);
      await until(async () => v.of('proposals').length === 1, 'the viewer admitted');
      assert.deepEqual(
        v.got.map((m) => m.t),
        ['nonce', 'resume', 'urls', 'snapshot', 'board', 'proposals'],
      );
      assert.ok((v.of('urls')[0]!.urls as string[])[0]!.includes(`:${relay.port}/`));
      await until(async () => (await driver.text('.remote-viewing')).startsWith('1 viewing'), '1 viewing');
      const board = v.of('board')[0]!;
      const shown = (board.cards as Got[])[0]!;
      assert.deepEqual(Object.keys(shown).sort(), ['column', 'edge', 'id', 'lastActedAt', 'order', 'repos', 'step', 'ticket', 'title']);
      assert.deepEqual(shown.step, { to: 'ready', label: 'Start' });

      v.send({ t: 'move', id: 'aaaa0001', to: 'ready' });
      await until(async () => a.column() !== 'backlog', 'the card out of Backlog');
      await until(
        async () => (await driver.count('.column[data-column=backlog] .card[data-card="aaaa0001"]')) === 0,
        'the card gone from Backlog on screen',
      );
      v.send({ t: 'move', id: 'aaaa0001', to: 'ready' });
      await until(async () => v.of('refused').length === 1, 'the stale step refused');
      assert.equal(v.of('refused')[0]!.text, 'That button is gone. The card changed on the desktop.');

      v.send({ t: 'say', text: 'hello from the phone' });
      await until(async () => a.messages().some((m) => m.text === 'hello from the phone'), 'the typed text at the fake', 60000);

      const wire = relay.wire();
      for (const clear of [title, 'hello from the phone', 'field value', link.key]) assert.equal(wire.includes(clear), false, `${clear} in clear`);
      assert.ok(!JSON.stringify(v.got).includes('secretField'));

      // New link: the old link is refused, the viewer inside goes on; a card id is never a path.
      await driver.click('.remote-new');
      await until(async () => (await driver.text('.remote-link')) !== url, 'a new link');
      const late = await ScriptedViewer.connect(relay.url);
      late.join(link.room, link.token, link.key);
      await until(async () => late.closed, 'the old link refused');
      assert.deepEqual(late.plain, [{ t: 'refused', text: 'This link has expired. Make a new one in the desktop app.' }]);
      v.send({ t: 'open', id: '../x' });
      await until(async () => v.of('missing').length === 1, 'missing');
      assert.equal(v.of('missing')[0]!.id, '../x');

      // A replayed message drops only its viewer.
      const fresh = parseLink(await driver.text('.remote-link'));
      const w = await ScriptedViewer.connect(relay.url);
      w.join(fresh.room, fresh.token, fresh.key);
      await until(async () => w.of('proposals').length === 1, 'a second viewer in');
      v.send({ t: 'close' }, { n: v.n });
      await until(async () => v.closed, 'the replaying viewer dropped');
      assert.deepEqual(v.plain.at(-1), { t: 'refused', text: 'A message could not be read. Joining again.' });
      await until(async () => (await driver.text('.remote-viewing')).startsWith('1 viewing'), 'one viewer left');

      await driver.click('.assistant-remote');
      await until(async () => w.of('stopped').length === 1, 'the viewer told');
      await until(async () => (await driver.count('.remote-pairing')) === 0, 'the pairing area gone');
      assert.equal(await driver.text('.assistant-remote'), 'Remote');
    } finally {
      await a.stop();
      a.box.cleanup();
      silent.close();
      await relay.close();
    }
  },
);

test(
  'Remote with no relay answering: the problem in the pairing area; a relay over plain ws elsewhere or on [::1] is named and not used',
  { timeout: budget(120000) },
  async () => {
    const silent = await silentRelay();
    const a = await app(
      ['ws://relay.example:9', 'ws://[::1]:9', silent.url],
      [{ id: 'bbbb0001', title: 'A card', column: 'backlog', repos: ['shop'] }],
    );
    const { driver } = a;
    try {
      await pressRemote(driver);
      await until(() => has(driver, '.remote-problem', 'No relay answers. Trying again in 5 s.'), 'no relay answers', 30000);
      assert.ok(await has(driver, '.remote-problem', 'relay.example:9 is not used'), 'the dropped relay named');
      assert.ok(
        await has(
          driver,
          '.remote-problem',
          '[::1]:9 is not used: a relay must be wss:// to a host name, or ws:// to 127.0.0.1 or localhost with a port.',
        ),
        '[::1] named',
      );
    } finally {
      await a.stop();
      a.box.cleanup();
      silent.close();
    }
  },
);

test(
  'a viewer answering a question the desktop already answered is told it is closed; the open one reaches the viewer',
  { timeout: budget(300000) },
  async () => {
    const relay = await TestRelay.start();
    const a = await app([relay.url], [{ id: 'cccc0001', title: 'Old card', column: 'backlog', repos: ['shop'] }]);
    const { driver } = a;
    try {
      await pressRemote(driver);
      await until(async () => (await driver.count('.remote-link')) === 1, 'the link', 45000);
      const link = parseLink(await driver.text('.remote-link'));
      const v = await ScriptedViewer.connect(relay.url);
      v.join(link.room, link.token, link.key);
      await until(async () => v.of('proposals').length === 1, 'the viewer admitted');
      await driver.type('.assistant-input', 'fake: call delete_task {"id":"cccc0001"}\uE007');
      await until(() => has(driver, '.proposal-card.open', 'Allow delete_task?'), 'the delete put to the person', 60000);
      await until(async () => v.of('proposals').some((m) => (m.proposals as Got[]).length === 1), 'the question at the viewer');
      const asked = v.of('proposals').find((m) => (m.proposals as Got[]).length === 1)!.proposals as Got[];
      assert.deepEqual(Object.keys(asked[0]!).sort(), ['consequence', 'id', 'passages', 'tool', 'what']);
      assert.equal(asked[0]!.tool, 'delete_task');
      await driver.run('document.querySelector(".proposal-card.open .proposal-no").click()');
      await until(async () => (await driver.count('.proposal-card.open')) === 0, 'answered on the desktop');
      v.send({ t: 'answer', id: asked[0]!.id, ok: true });
      await until(async () => v.of('refused').length === 1, 'the late answer refused');
      assert.equal(v.of('refused')[0]!.text, 'That question is closed. It was answered on the desktop, or it went away.');
      assert.equal(a.column(), 'backlog');
    } finally {
      await a.stop();
      a.box.cleanup();
      await relay.close();
    }
  },
);

test(
  'a relay replaying a seen join 3,000 times gets no viewer in and nothing sent; a 5 MB text from a viewer is refused',
  { timeout: budget(300000) },
  async () => {
    const relay = await TestRelay.start();
    const a = await app([relay.url], [{ id: 'dddd0001', title: 'A card', column: 'backlog', repos: ['shop'] }]);
    const { driver } = a;
    try {
      await pressRemote(driver);
      await until(async () => (await driver.count('.remote-link')) === 1, 'the link', 45000);
      const link = parseLink(await driver.text('.remote-link'));
      const v = await ScriptedViewer.connect(relay.url);
      v.join(link.room, link.token, link.key);
      await until(async () => v.of('proposals').length === 1, 'the viewer admitted');

      // The relay saw the join with its token in clear, and plays it back from viewers of its own making.
      const seen = JSON.parse(relay.frames.find((f) => f.dir === 'viewer→relay')!.text) as Json;
      const toHost = () => relay.frames.filter((f) => f.dir === 'host→relay').map((f) => JSON.parse(f.text) as Json);
      for (let i = 0; i < 3000; i++) relay.raw(JSON.stringify({ from: `r${i}`, msg: seen }));
      relay.raw(JSON.stringify({ from: 'bare', msg: { t: 'join', room: link.room, token: link.token } }));
      await until(async () => toHost().some((f) => f.to === 'bare'), 'the replays answered', 120000);
      const replayed = toHost().filter((f) => typeof f.to === 'string' && (/^r\d+$/.test(f.to) || f.to === 'bare'));
      assert.equal(replayed.length, 3001);
      assert.ok(replayed.every((f) => f.t === 'refuse' && f.text === 'This link has expired. Make a new one in the desktop app.'));
      assert.equal(toHost().filter((f) => f.t === 'admit').length, 1);
      assert.ok((await driver.text('.remote-viewing')).startsWith('1 viewing'));

      v.send({ t: 'say', text: 'x'.repeat(5 * 1024 * 1024) });
      await until(async () => v.of('refused').length === 1, 'the long text refused', 60000);
      assert.deepEqual(v.of('refused')[0], { t: 'refused', id: null, text: 'The text is longer than 100000 characters.' });
      // The window still answers and the text reached neither the chat nor the agent.
      assert.equal(await driver.run<number>('return 1'), 1);
      assert.equal(await driver.run<boolean>('return document.body.textContent.includes("x".repeat(1000))'), false);
      v.send({ t: 'say', text: 'short and fine' });
      await until(async () => a.messages().some((m) => m.text === 'short and fine'), 'the short text at the fake', 60000);
      assert.ok(!a.messages().some((m) => m.text.length > 100000));
    } finally {
      await a.stop();
      a.box.cleanup();
      await relay.close();
    }
  },
);

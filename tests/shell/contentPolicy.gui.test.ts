// The page's content policy in the real app: an agent's Markdown with a remote image, drawn where a transcript
// draws it, and a remote image, font or connection the page tries, reach no server; the app's own images still load.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createServer as createTcpServer, type AddressInfo } from 'node:net';
import { join } from 'node:path';
import { test } from 'node:test';

import { buildDir, privateDesktop, sandbox } from '../support/desktop';
import { driveApp, until } from '../support/webdriver';
import { pause } from '../support/clock';
import { budget } from '../support/budget';

const { x, bus } = privateDesktop();

/** The app on a fresh state root (with `active` as its active.json when given), waited for on its start screen. */
async function startScreen(active?: Record<string, unknown>) {
  const box = sandbox();
  if (active) writeFileSync(join(box.state, 'active.json'), JSON.stringify(active));
  const app = await driveApp({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address });
  const stop = async () => {
    await app.stop();
    box.cleanup();
  };
  try {
    await until(async () => (await app.driver.count('[data-testid=start-screen]')) > 0, 'the start screen', 30000);
  } catch (e) {
    await stop();
    throw e;
  }
  return { driver: app.driver, stop };
}

// The page's own report of a refused connection, kept in `window.__refused`; a permitted one fails later, on its
// name or its closed port, with no report.
const WATCH_REFUSALS = `window.__refused = [];
       document.addEventListener('securitypolicyviolation', (e) => window.__refused.push(e.blockedURI));`;

test('nothing the page shows or tries reaches a server on the network; its own images load', { timeout: budget(120000) }, async () => {
  const asked: string[] = [];
  const server = createServer((req, res) => {
    asked.push(req.url ?? '');
    res.end('x');
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  const { driver, stop } = await startScreen();
  try {
    // The start screen's logo comes from the app's own scheme.
    await until(
      async () => driver.run<boolean>("const i = document.querySelector('.boot-logo'); return !!i && i.complete && i.naturalWidth > 0"),
      'the logo',
    );
    await driver.run(
      `const base = arguments[0];
       const img = document.createElement('img'); img.src = base + '/?leak=img'; document.body.append(img);
       const style = document.createElement('style');
       style.textContent = "@font-face { font-family: leak; src: url('" + base + "/?leak=font'); } body { font-family: leak; }";
       document.head.append(style);
       fetch(base + '/?leak=fetch').catch(() => {});
       const audio = document.createElement('audio'); audio.src = base + '/?leak=media'; document.body.append(audio);`,
      base,
    );
    await pause(3000);
    assert.deepEqual(asked, []);
  } finally {
    await stop();
    server.close();
  }
});

test(
  'a sealed relay the person lists in active.json may be reached; one not listed is refused by the policy',
  { timeout: budget(120000) },
  async () => {
    const { driver, stop } = await startScreen({ relays: ['wss://relay.example.invalid/room'] });
    try {
      await driver.run(
        `${WATCH_REFUSALS}
       for (const host of ['relay.example.invalid', 'other.example.invalid']) { try { new WebSocket('wss://' + host + '/host'); } catch (e) { window.__refused.push('threw ' + host); } }`,
      );
      await pause(2000);
      const refused = await driver.run<string[]>('return window.__refused');
      assert.ok(
        refused.some((u) => u.includes('other.example.invalid')),
        refused.join(' '),
      );
      assert.ok(!refused.some((u) => u.includes('relay.example.invalid')), refused.join(' '));
    } finally {
      await stop();
    }
  },
);

test(
  'a relay listed on [::1] stays out of the policy: WebKit takes no bracketed host as a source, so the page does not use one',
  { timeout: budget(120000) },
  async () => {
    const reached: number[] = [];
    const server = createTcpServer((c) => {
      reached.push(1);
      c.destroy();
    });
    const port = await new Promise<number>((r) => server.listen(0, '::1', () => r((server.address() as AddressInfo).port)));
    const { driver, stop } = await startScreen({ relays: [`ws://[::1]:${port}`, 'ws://127.0.0.1:9'] });
    try {
      await driver.run(
        `${WATCH_REFUSALS}
       for (const url of ['ws://[::1]:' + arguments[0] + '/host', 'ws://127.0.0.1:9/host']) { try { new WebSocket(url); } catch (e) { window.__refused.push('threw ' + url); } }`,
        port,
      );
      // The listed loopback relay by name is let through (it fails later, on its closed port, with no report).
      await until(
        async () => (await driver.run<string[]>('return window.__refused')).some((u) => u.includes(`[::1]:${port}`)),
        'the [::1] relay refused',
      );
      const refused = await driver.run<string[]>('return window.__refused');
      assert.ok(!refused.some((u) => u.includes('127.0.0.1:9')), refused.join(' '));
      assert.deepEqual(reached, []);
    } finally {
      await stop();
      server.close();
    }
  },
);

test("workers start only from the app's own scripts: a blob: or data: worker is refused", { timeout: budget(120000) }, async () => {
  const { driver, stop } = await startScreen();
  try {
    const script = (JSON.parse(readFileSync(join(buildDir, 'web', 'entries.json'), 'utf8')) as { sketchLayout: { js: string } }).sketchLayout.js;
    const said = await driver.run<string[]>(
      `window.__heard = [];
       const said = [];
       const sources = [['own', arguments[0]], ['blob', URL.createObjectURL(new Blob(['postMessage({ done: 1 })'], { type: 'text/javascript' }))], ['data', 'data:text/javascript,postMessage({ done: 1 })']];
       for (const [name, url] of sources) {
         try {
           const w = new Worker(url);
           w.onmessage = (e) => window.__heard.push(e.data && e.data.failed ? name + ' failed' : name);
           // The app's worker answers a one-box layout.
           w.postMessage({ text: JSON.stringify({ doc: { version: 1, name: 'a', title: 'A', rev: 0, nodes: [{ id: 'a', label: 'A' }], edges: [], groups: [], positions: {} }, placed: [] }), characterWidth: 0.52 });
           said.push(name + ' started');
         } catch (e) {
           said.push(name + ' refused');
         }
       }
       return said;`,
      script,
    );
    assert.deepEqual(said, ['own started', 'blob refused', 'data refused']);
    await until(async () => (await driver.run<string[]>('return window.__heard')).includes('own'), "the app's worker answering", 30000);
    assert.deepEqual([...new Set(await driver.run<string[]>('return window.__heard'))], ['own']);
  } finally {
    await stop();
  }
});

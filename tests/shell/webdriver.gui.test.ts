// End to end: WebKitWebDriver starts the app with --automation and drives its main window like a
// browser: reads the page, clicks, sees a command's answer.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';

import { buildDir, privateDesktop, sandbox } from '../support/desktop';
import { startDriver, until } from '../support/webdriver';
import { budget } from '../support/budget';

const { x, bus } = privateDesktop();

test('WebKitWebDriver drives the main window: read, click, see the answer', { timeout: budget(90000) }, async () => {
  const box = sandbox();
  const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const { proc: driverProc, driver } = await startDriver(env);
  try {
    const created = (await driver.send('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: join(buildDir, 'morvex'), args: ['--automation'] },
        },
      },
    })) as { sessionId: string };
    driver.session = created.sessionId;

    assert.equal(await driver.send('GET', '/url'), 'morvex://app/index.html');
    assert.equal(await driver.send('GET', '/title'), 'Morvex');
    // A fresh state root: the frame shows the start screen.
    await until(
      async () => ((await driver.send('POST', '/elements', { using: 'css selector', value: '[data-testid=start-screen]' })) as unknown[]).length > 0,
      'start screen',
      60000,
    );
    assert.equal(await driver.text('.start-title'), 'Morvex');
    // The app has loaded its page; a refused navigation later never finishes loading, so don't wait
    // minutes for it. (Set only now: a busy machine may take longer than this to start the app.)
    await driver.send('POST', '/timeouts', { pageLoad: 2000 });

    // A button in the page that calls commands over the bridge's page protocol and shows the answers.
    await driver.send('POST', '/execute/sync', {
      script: `
        const button = document.createElement('button');
        button.id = 'ask';
        button.textContent = 'Ask';
        const answer = document.createElement('output');
        answer.id = 'answer';
        document.body.append(button, answer);
        const shown = [];
        document.addEventListener('morvex:deliver', (e) => {
          // The app's own calls are answered in the same batches: only this button's count.
          for (const m of JSON.parse(e.detail)) if ('reply' in m && (m.reply === 'a' || m.reply === 'b')) shown.push(m.reply + '=' + ('err' in m ? m.err : JSON.stringify(m.ok)));
          answer.textContent = shown.sort().join(' | ');
        });
        button.addEventListener('click', () => {
          for (const [id, cmd] of [['a', 'dock_hide'], ['b', 'nope']])
            document.dispatchEvent(new CustomEvent('morvex:call', { detail: JSON.stringify({ id, cmd, args: {} }) }));
        });
        const link = document.createElement('a');
        link.id = 'away';
        link.href = 'http://127.0.0.1:9/elsewhere';
        link.textContent = 'away';
        document.body.append(link);`,
      args: [],
    });
    await driver.send('POST', `/element/${await driver.find('#ask')}/click`, {});
    const answer = await until(
      async () => {
        const t = await driver.text('#answer');
        return t.includes('b=') ? t : undefined;
      },
      'the answer on the page',
      30000,
    );
    assert.equal(answer, 'a=null | b=Command nope not found');

    // The main frame stays on the interface: a link out is refused and the page lives on.
    await driver.send('POST', `/element/${await driver.find('#away')}/click`, {});
    await driver.send('POST', '/url', { url: 'http://127.0.0.1:9/typed' }).catch(() => {});
    assert.equal(await driver.send('GET', '/url'), 'morvex://app/index.html');
    assert.equal(await driver.text('#answer'), 'a=null | b=Command nope not found');
  } finally {
    if (driver.session) await driver.send('DELETE', '').catch(() => {});
    driverProc.kill('SIGTERM');
    box.cleanup();
  }
});

test('the page stays ours: malformed calls are answered, the main frame never stays off the interface', { timeout: budget(120000) }, async () => {
  const box = sandbox();
  const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const { proc: driverProc, driver } = await startDriver(env);
  try {
    const created = (await driver.send('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: join(buildDir, 'morvex'), args: ['--automation'] } } },
    })) as { sessionId: string };
    driver.session = created.sessionId;
    await until(
      async () => ((await driver.send('POST', '/elements', { using: 'css selector', value: '[data-testid=app]' })) as unknown[]).length > 0,
      'the frame',
      60000,
    );
    await driver.send('POST', '/timeouts', { pageLoad: 2000 });

    // Calls over the raw page protocol, answers kept by id.
    const wire = () =>
      driver.send('POST', '/execute/sync', {
        script: `
          window.__answers = {};
          document.addEventListener('morvex:deliver', (e) => {
            for (const m of JSON.parse(e.detail)) if ('reply' in m) window.__answers[m.reply] = 'err' in m ? 'rejected: ' + m.err : 'ok';
          });
          window.__call = (id, cmd, args) => document.dispatchEvent(new CustomEvent('morvex:call', { detail: JSON.stringify({ id, cmd, args }) }));`,
        args: [],
      });
    const answer = (id: string) =>
      until(
        async () => (await driver.send('POST', '/execute/sync', { script: `return window.__answers[${JSON.stringify(id)}]`, args: [] })) as string,
        `answer ${id}`,
        30000,
      );
    await wire();

    // A malformed call of our own page is rejected, so its promise settles.
    await driver.send('POST', '/execute/sync', { script: `window.__call('m1', 'dock_hide', [1]); window.__call('m2', 5, {});`, args: [] });
    assert.equal(await answer('m1'), 'rejected: invalid args for command `dock_hide`: invalid type: sequence, expected a map');
    assert.equal(await answer('m2'), 'rejected: invalid command name: invalid type: integer `5`, expected a string');

    // The page cannot leave its main frame on about:blank: the interface is back at once and answers.
    await driver.send('POST', '/execute/sync', { script: `location.href = 'about:blank'`, args: [] }).catch(() => {});
    // The old page's marker is gone only once the navigation happened, so the check cannot pass before it.
    await until(
      async () =>
        (await driver.send('GET', '/url')) === 'morvex://app/index.html' &&
        ((await driver.send('POST', '/elements', { using: 'css selector', value: '[data-testid=app]' })) as unknown[]).length > 0 &&
        !(await driver.send('POST', '/execute/sync', { script: `return '__answers' in window`, args: [] })),
      'the page back',
      60000,
    );
    await wire();
    await driver.send('POST', '/execute/sync', { script: `window.__call('a1', 'dock_hide', {})`, args: [] });
    assert.equal(await answer('a1'), 'ok');
  } finally {
    if (driver.session) await driver.send('DELETE', '').catch(() => {});
    driverProc.kill('SIGTERM');
    box.cleanup();
  }
});

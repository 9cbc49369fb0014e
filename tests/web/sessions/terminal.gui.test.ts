// The terminal pane in the real app: it shows a card session's screen through a pseudo-terminal,
// keys typed into it reach the agent, copy, paste and the wheel work, and unmounting it leaves the session running.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { buildDir, privateDesktop, sandbox } from '../../support/desktop';
import { driveApp, until } from '../../support/webdriver';

const { x, bus } = privateDesktop();

// A stand-in agent: draws a known screen, then logs every byte of raw input it gets.
const AGENT = `
import os, sys, tty
tty.setraw(0)
os.write(1, b"\\x1b[2J\\x1b[Hfake agent ready\\r\\n> ")
with open(sys.argv[1], "ab", buffering=0) as log:
    while True:
        b = os.read(0, 1024)
        if not b:
            break
        log.write(b)
        if b == b"m":
            os.write(1, b"\x1b[?1000;1006h")
`;
import { quiet, budget } from '../../support/budget';
import { PYTHON } from '../../support/python';

test('terminal pane: the screen shows, keys arrive, unmount leaves the session', { timeout: budget(120000) }, async () => {
  const box = sandbox();
  const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const script = join(box.dir, 'agent.py');
  const input = join(box.dir, 'input.log');
  writeFileSync(script, AGENT);
  writeFileSync(input, '');
  const tmux = (...args: string[]) => spawnSync(join(buildDir, 'morvex-tmux'), ['-u', '-L', 'morvex', ...args], { env, encoding: 'utf8' });
  const made = tmux('-f', '/dev/null', 'new-session', '-d', '-s', 'morvex-c1', '-x', '100', '-y', '30', PYTHON, script, input);
  assert.equal(made.status, 0, made.stderr);

  const app = await driveApp(env);
  try {
    const { driver } = app;
    await driver.send('POST', '/url', { url: 'morvex://app/test/terminal.html#c1' });
    const screen = await until(
      async () => {
        const t = await driver.text('.xterm-rows');
        return t.includes('fake agent ready') ? t : undefined;
      },
      'the agent screen in the pane',
      30000,
    );
    assert.match(screen, /fake agent ready/);
    assert.equal(tmux('list-clients', '-t', '=morvex-c1', '-F', '#{client_tty}').stdout.trim().split('\n').length, 1);

    // Each call releases its modifiers at the end, so Shift holds only for the first Enter.
    await driver.type('.xterm-helper-textarea', 'hi\uE008\uE007');
    await driver.type('.xterm-helper-textarea', '\uE007');
    const got = await until(async () => {
      const t = existsSync(input) ? readFileSync(input, 'latin1') : '';
      return t.length >= 5 ? t : undefined;
    }, 'the typed keys at the agent');
    assert.equal(got, 'hi\x1b\r\r');

    // Ctrl+Shift+V pastes the clipboard into the terminal; the terminal never gets the key itself.
    await driver.click('#copy');
    await driver.type('.xterm-helper-textarea', '\uE009\uE008v\uE000');
    const pasted = await until(async () => {
      const t = readFileSync(input, 'latin1');
      return t.length >= 5 + 'pasted words'.length ? t.slice(5) : undefined;
    }, 'the pasted text at the agent');
    assert.equal(pasted, 'pasted words');

    // A double-click selects a word of the screen; Ctrl+Shift+C copies it, and pasting sends it back.
    // The word's place on screen, from the drawn row's text.
    const at = (await driver.send('POST', '/execute/sync', {
      script: `const walker = document.createTreeWalker(document.querySelector('.xterm-rows'), NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
          const i = n.textContent.indexOf('agent');
          if (i < 0) continue;
          const range = document.createRange();
          range.setStart(n, i);
          range.setEnd(n, i + 5);
          const r = range.getBoundingClientRect();
          return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
        }
        return null;`,
      args: [],
    })) as { x: number; y: number };
    assert.ok(at, 'the word is drawn');
    await driver.send('POST', '/actions', {
      actions: [
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [
            { type: 'pointerMove', origin: 'viewport', ...at },
            { type: 'pointerDown', button: 0 },
            { type: 'pointerUp', button: 0 },
            { type: 'pointerDown', button: 0 },
            { type: 'pointerUp', button: 0 },
          ],
        },
      ],
    });
    await driver.type('.xterm-helper-textarea', '\uE009\uE008c\uE000');
    await driver.type('.xterm-helper-textarea', '\uE009\uE008v\uE000');
    const copied = await until(async () => {
      const t = readFileSync(input, 'latin1').slice(5 + 'pasted words'.length);
      return t.length >= 'agent'.length ? t : undefined;
    }, 'the copied word at the agent');
    assert.equal(copied, 'agent', 'the copy key reaches nothing but the clipboard');

    // Once the program asks for the mouse, a wheel step up over the word reaches it as an SGR report.
    const before = readFileSync(input, 'latin1').length;
    await driver.type('.xterm-helper-textarea', 'm');
    await until(async () => readFileSync(input, 'latin1').length > before || undefined, 'the m at the agent');
    // The program's request for the mouse reaches the pane a moment after the key.
    await quiet(500);
    await driver.send('POST', '/actions', {
      actions: [{ type: 'wheel', id: 'wheel', actions: [{ type: 'scroll', origin: 'viewport', ...at, deltaX: 0, deltaY: -120 }] }],
    });
    const report = await until(
      async () => /\x1b\[<64;(\d+);(\d+)M/.exec(readFileSync(input, 'latin1').slice(before + 1)) ?? undefined,
      'the wheel report',
    );
    assert.ok(Number(report[1]) >= 6 && Number(report[1]) <= 10 && report[2] === '1', `reported at ${report[1]},${report[2]}`);

    const size = () => tmux('list-clients', '-t', '=morvex-c1', '-F', '#{client_width}x#{client_height}').stdout.trim();
    const fitted = size();
    await driver.click('#unmount');
    await until(async () => tmux('list-clients', '-t', '=morvex-c1').stdout.trim() === '', 'the pane closing its client');
    assert.equal(tmux('has-session', '-t', '=morvex-c1').status, 0, 'the session lives on');

    // Mounted again in the same box, the pane attaches at the size fitted before, and shows the screen again.
    await driver.click('#mount');
    await until(async () => (await driver.text('.xterm-rows')).includes('fake agent ready'), 'the agent screen after a new mount', 30000);
    await until(async () => size() === fitted || undefined, `one client at ${fitted}`);
    // The emulator holds as many rows as the client tmux draws for.
    const rows = await driver.run<number>('return document.querySelector(".xterm-rows").children.length;');
    assert.equal(String(rows), fitted.split('x')[1]);
    await driver.click('#unmount');
    await until(async () => tmux('list-clients', '-t', '=morvex-c1').stdout.trim() === '', 'the pane closing its client again');
  } finally {
    await app.stop();
    tmux('kill-server');
    box.cleanup();
  }
});

// The project assistant's chat in the real app: the dock shows tab 1's welcome, a message typed in the box reaches
// the fake Claude Code assistant and its reply is drawn, the tab takes its title, and Ctrl+C interrupts a turn.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { test } from 'node:test';

import { privateDesktop, sandbox } from '../support/desktop';
import { git } from '../support/git';
import { driveApp, until } from '../support/webdriver';
import { jsonLines } from '../support/lines';

const { x, bus } = privateDesktop();
const ENTER = '\uE007';
const CONTROL = '\uE009';
const source = process.env.MORVEX_SOURCE ?? process.cwd();

test('a message typed in the dock reaches the assistant and its reply is drawn; Ctrl+C interrupts the turn', { timeout: 240000 }, async () => {
  const box = sandbox();
  const repo = join(box.dir, 'code', 'shop');
  mkdirSync(repo, { recursive: true });
  git(repo, 'init', '-q', '-b', 'main');
  git(repo, 'config', 'user.email', 't@t');
  git(repo, 'config', 'user.name', 't');
  writeFileSync(join(repo, 'README.md'), '# shop\n');
  git(repo, 'add', '.');
  git(repo, 'commit', '-q', '-m', 'first');
  const folder = join(box.state, 'projects', 'p1');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'shop', repos: [{ name: 'shop', path: repo, defaultBranch: 'main' }] }));
  const welcome = 'Welcome to Morvex. This board is your project.';
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks: [], dockOpen: true, assistant: { tabs: [{ id: '1', intro: welcome }] } }));
  writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));
  const out = join(box.dir, 'out');
  const path = `${resolve(source, 'tests/support/fake-agents')}:${process.env.PATH}`;
  const env = { ...box.env, PATH: path, FAKE_OUT: out, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const app = await driveApp(env);
  const tab = () => (JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8')) as { assistant: { tabs: Record<string, unknown>[] } }).assistant.tabs[0]!;
  try {
    const { driver } = app;
    await until(async () => (await driver.count('.assistant-dock.open .assistant-chat')) === 1, 'the chat in the open dock', 30000);
    // The chat's welcome comes with the assistant's binding, after the first board.
    await until(async () => (await driver.count('.assistant-chat .tx-text')) === 1 && (await driver.text('.assistant-chat .tx-text')) === welcome, 'the welcome', 30000);

    await driver.type('.assistant-input', `Hello from the dock${ENTER}`);
    await until(async () => (await driver.text('.assistant-transcript')).includes('You said: Hello from the dock'), 'the reply', 60000);
    assert.match(await driver.text('.assistant-transcript .tx-user'), /Hello from the dock/);
    assert.equal(await driver.run<string>('return document.querySelector(".assistant-input").value'), '', 'the box is emptied');
    await until(async () => tab().title === 'Hello from the dock', 'the tab titled by the first message');
    assert.equal(typeof tab().claudeSessionId, 'string');

    // A turn that waits: Ctrl+C in the box ends it, and the chat says so.
    await driver.type('.assistant-input', `fake: wait ${join(box.dir, 'never')}${ENTER}`);
    await until(async () => (await driver.count('.assistant-chat[data-state=working]')) === 1, 'the turn working');
    await until(async () => jsonLines(join(out, 'assistant.jsonl')).filter((e) => e.event === 'message').length === 2, 'the message delivered', 30000);
    await driver.click('.assistant-input');
    await driver.press(CONTROL, 'c');
    await until(async () => (await driver.count('.assistant-chat[data-state=idle]')) === 1, 'the turn interrupted');
    assert.ok((await driver.text('.assistant-transcript')).includes('Interrupted. The turn is gone, the conversation is not.'));
  } finally {
    await app.stop();
    box.cleanup();
  }
});

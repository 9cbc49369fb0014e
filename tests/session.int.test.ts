// The card-session commands through morvex-ctl, against real tmux on a private socket folder, with a
// fake `claude` that records its argv and environment and copies its raw terminal input to a file.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { Ctl } from './support/ctl';
import { sandbox } from './support/sandbox';
import { fileText, recordedEnv } from './support/lines';

const build = process.env.MORVEX_BUILD!;

const fakeClaude = `#!/bin/sh
mkdir -p "$FAKE_OUT"
printf '%s\\0' "$@" > "$FAKE_OUT/argv"
env -0 > "$FAKE_OUT/env"
[ -n "$FAKE_EXIT" ] && exit "$FAKE_EXIT"
stty raw -echo
printf '\\033[?2004hREADY\\r\\n'
exec cat >> "$FAKE_OUT/input"
`;

const box = sandbox({ prefix: 'mvx-', env: { ANTHROPIC_API_KEY: undefined } });
const root = box.dir;
const [bin, wt] = [box.sub('bin'), box.sub('wt')];
// The project's folder: its sessions' logs are made only inside one that is there.
box.sub('state/projects/p1');
box.env.PATH = `${bin}:${process.env.PATH}`;
const secret = 'sk-ant-ctl-secret-4242';
let ctl: Ctl;

function tmux(...args: string[]): string {
  const r = spawnSync(join(build, 'morvex-tmux'), ['-u', '-L', 'morvex', ...args], { env: box.env, encoding: 'utf8' });
  return r.stdout;
}

async function until(done: () => boolean, what: string): Promise<void> {
  const end = Date.now() + 10000;
  while (!done()) {
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

const out = (card: string) => join(root, 'out', card);
const logOf = (card: string) => join(box.state, 'projects', 'p1', 'events', `${card}.jsonl`);
const types = (card: string) => [...fileText(logOf(card)).matchAll(/"type":"(\w+)"/g)].map((m) => m[1]);

function start(card: string, extra: Record<string, string> = {}) {
  writeFileSync(join(root, 'prompt'), 'Fix it');
  return ctl.call<string | null>('start_agent', {
    task: card,
    project: 'p1',
    agent: 'claude',
    cwd: wt,
    others: [],
    env: { FAKE_OUT: out(card), MORVEX_TASK: card, ...extra },
    prepared: { settings: '/p/s.json', instructions: '/p/i.md', mcp: '/p/m.json' },
    model: 'sonnet',
    resume: null,
    promptFile: join(root, 'prompt'),
  });
}

async function ready(card: string) {
  await until(() => tmux('capture-pane', '-p', '-t', `=morvex-${card}:0`).includes('READY'), `${card} to read raw`);
}

before(() => {
  writeFileSync(join(bin, 'claude'), fakeClaude);
  chmodSync(join(bin, 'claude'), 0o755);
  writeFileSync(join(box.state, 'active.json'), JSON.stringify({ passLevers: true }));
  ctl = new Ctl({ ...box.env, ANTHROPIC_API_KEY: secret });
});

after(async () => {
  await ctl.close();
  box.cleanup();
});

test('a card agent starts, takes text and interrupts, dies and is killed through morvex-ctl', async () => {
  assert.equal(await ctl.call('tmux_binary'), join(build, 'morvex-tmux'));
  assert.deepEqual(await ctl.call('list_sessions'), []);

  assert.equal(await start('c1'), null);
  await ready('c1');
  assert.deepEqual(await ctl.call('list_sessions'), ['morvex-c1']);
  assert.equal(await ctl.call('has_session', { task: 'c1' }), true);
  assert.deepEqual(
    fileText(join(out('c1'), 'argv'))
      .split('\0')
      .slice(0, -1),
    ['--settings', '/p/s.json', '--append-system-prompt-file', '/p/i.md', '--mcp-config', '/p/m.json', '--model', 'sonnet', '--', 'Fix it'],
  );
  assert.deepEqual(types('c1'), ['started']);
  await assert.rejects(start('c1'), { message: 'duplicate session: morvex-c1' });

  assert.equal(await ctl.call('send_text', { task: 'c1', project: 'p1', text: 'hello', lead: null }), null);
  const pasted = '\x1b[200~hello\x1b[201~\r';
  await until(() => fileText(join(out('c1'), 'input')).length >= pasted.length, 'the paste');
  assert.equal(fileText(join(out('c1'), 'input')), pasted);
  assert.equal(await ctl.call('interrupt', { task: 'c1', project: 'p1', agent: null }), null);
  const keys = pasted + '\x1b' + '\x15'.repeat(8);
  await until(() => fileText(join(out('c1'), 'input')).length >= keys.length, 'the interrupt keys');
  assert.equal(fileText(join(out('c1'), 'input')), keys);
  await assert.rejects(ctl.call('interrupt', { task: 'c1', project: 'p1', agent: 'gpt' }), { message: 'not an agent: gpt' });
  assert.deepEqual(types('c1'), ['started', 'sent', 'interrupted']);

  // With API billing on the agent gets the key under Morvex's name for its key helper (Claude Code would ask before
  // using ANTHROPIC_API_KEY, which is set empty), and no process's command line holds it.
  const env = recordedEnv(join(out('c1'), 'env'));
  assert.equal(env.MORVEX_ANTHROPIC_API_KEY, secret);
  assert.equal(env.ANTHROPIC_API_KEY, '');
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    // A process that ended since the listing holds nothing.
    let cmdline = '';
    try {
      cmdline = readFileSync(join('/proc', pid, 'cmdline'), 'utf8');
    } catch {}
    assert.ok(!cmdline.includes(secret), `process ${pid} has the key in its command line`);
  }

  assert.equal(await start('c2', { FAKE_EXIT: '3' }), null);
  await until(() => types('c2').includes('died'), 'the died line');
  assert.match(fileText(logOf('c2')), /\{"at":\d+,"morvex":\{"type":"died","window":"agent","pane":"%\d+","status":"3","signal":""\}\}\n$/);
  assert.equal(await ctl.call('has_session', { task: 'c2' }), false);
  assert.deepEqual(await ctl.call('list_sessions'), ['morvex-c1']);

  assert.equal(await ctl.call('kill_session', { task: 'c1' }), null);
  assert.equal(await ctl.call('has_session', { task: 'c1' }), false);
  assert.equal(await ctl.call('kill_session', { task: 'c1' }), null);
  await assert.rejects(ctl.call('has_session', { task: '../c1' }), { message: 'not a card id: ../c1' });
  await assert.rejects(ctl.call('has_session', {}), {
    message: 'invalid args `task` for command `has_session`: command has_session missing required key task',
  });
});

test('action windows are listed and killed by address through morvex-ctl', async () => {
  assert.deepEqual(await ctl.call('list_windows'), []);
  tmux('new-session', '-d', '-s', 'morvex-actions', '-n', 'lint-c9', 'sleep 300');
  tmux('new-window', '-d', '-t', 'morvex-actions:', '-n', 'test-c9', 'sleep 300');
  assert.deepEqual(await ctl.call('list_windows'), ['lint-c9', 'test-c9']);

  // No card key: the window of that name in morvex-actions.
  assert.equal(await ctl.call('kill_window', { at: { window: { window: 'lint-c9' } } }), null);
  assert.deepEqual(await ctl.call('list_windows'), ['test-c9']);
  const pane = tmux('list-panes', '-t', '=morvex-actions:=test-c9', '-F', '#{pane_id}').trim();
  assert.equal(await ctl.call('kill_window', { at: { run: { id: pane } } }), null);
  assert.deepEqual(await ctl.call('list_windows'), []);

  const refusals: [unknown, string][] = [
    [{ run: { id: '7' } }, 'not a pane id: 7'],
    [{ window: { card: null, window: 'a b' } }, 'not a window name: a b'],
    [{ window: { card: 'x/y', window: 'w' } }, 'not a card id: x/y'],
    [{ window: { card: 'c9' } }, 'invalid args `at` for command `kill_window`: missing field `window`'],
    [{ window: { window: 3 } }, 'invalid args `at` for command `kill_window`: invalid type: integer `3`, expected a string'],
    [
      { pane: { id: '%1' } },
      'invalid args `at` for command `kill_window`: invalid type: map, expected a tmux address {"window": {"card", "window"}} or {"run": {"id"}}',
    ],
  ];
  for (const [at, message] of refusals) await assert.rejects(ctl.call('kill_window', { at }), { message });
});

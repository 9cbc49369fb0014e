import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync, unlinkSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { test } from 'node:test';
import { hookScript, installHook, shellWord } from '../../../web/events/hook';
import { parseLine } from '../../../web/events/log';
import { setHost } from '../../../web/base/host';
import { resolveHome } from '../../../web/base/paths';
import { tempDir, useTempHome } from '../../support/host';

/** A state root with the hook installed and a fake tmux that records its arguments. */
async function installed() {
  const bin = tempDir('morvex-faketmux-');
  // A quote in the folder name: the script must still call it as one word.
  const dir = join(bin, "it's");
  mkdirSync(dir);
  const tmux = join(dir, 'tmux');
  const record = join(bin, 'calls');
  writeFileSync(tmux, `#!/bin/sh\necho "$@" >> '${record}'\n`);
  chmodSync(tmux, 0o755);
  const { root } = await useTempHome({ commands: { tmux_binary: () => tmux } });
  const script = await installHook();
  const events = join(root, 'projects', 'p', 'events');
  const run = (payload: string, env: Record<string, string> = {}, card = 'c1') =>
    spawnSync('sh', [script, card], {
      input: payload,
      env: { PATH: process.env.PATH!, HOME: tempDir('morvex-home-'), MORVEX_EVENTS: events, ...env },
      encoding: 'utf8',
    });
  const calls = () => (existsSync(record) ? readFileSync(record, 'utf8') : '');
  return { root, script, events, run, calls };
}

test('install_hook writes the script and every agent stop list, not executable', async () => {
  const { root, script } = await installed();
  assert.equal(script, join(root, 'bin', 'morvex-hook'));
  assert.equal(statSync(script).mode & 0o111, 0);
  const stops = Object.fromEntries(
    ['claude', 'codex', 'grok', 'agy', 'opencode'].map((a) => [a, readFileSync(join(root, 'bin', `morvex-stops-${a}`), 'utf8')]),
  );
  assert.deepEqual(stops, {
    claude: 'Stop\nNotification\n',
    codex: 'Stop\n',
    grok: 'Stop\nNotification\n',
    agy: 'Stop\n',
    opencode: 'session.idle\npermission.asked\n',
  });
  assert.match(hookScript("/a b/it's/tmux"), /'\/a b\/it'\\''s\/tmux' -L morvex kill-session -t "morvex-\$1"/);
  assert.equal(shellWord("x'y"), "'x'\\''y'");
});

test("install_hook asks for tmux's path beside the bin folder, and for that folder once", async () => {
  let asked = 0;
  let beside: boolean | null = null;
  const { host, root } = await useTempHome({
    commands: {
      tmux_binary: async () => {
        // Waits a while for the folder's check; an install that checks it after tmux's answer never gets it.
        for (const end = Date.now() + 2000; Date.now() < end && asked === 0;) await new Promise((r) => setTimeout(r, 10));
        beside = asked > 0;
        return '/usr/bin/tmux';
      },
    },
  });
  const make = host.makeFolder.bind(host);
  host.makeFolder = (path, recursive) => (path === join(root, 'bin') && asked++, make(path, recursive));
  assert.equal(await installHook(), join(root, 'bin', 'morvex-hook'));
  assert.deepEqual([beside, asked], [true, 1]);
  assert.match(readFileSync(join(root, 'bin', 'morvex-hook'), 'utf8'), /'\/usr\/bin\/tmux' -L morvex/);
  assert.equal(readFileSync(join(root, 'bin', 'morvex-stops-codex'), 'utf8'), 'Stop\n');
});

test('install_hook writes each file once a run; a new run writes only what is missing or changed', async () => {
  let tmuxAsked = 0;
  const { host, root } = await useTempHome({ commands: { tmux_binary: () => (tmuxAsked++, '/usr/bin/tmux') } });
  const bin = join(root, 'bin');
  const writes: string[] = [];
  let binMade = 0;
  const write = host.writeText.bind(host);
  host.writeText = (path, text, options) => (writes.push(basename(path)), write(path, text, options));
  const make = host.makeFolder.bind(host);
  host.makeFolder = (path, ...rest) => (path === bin && binMade++, make(path, ...rest));

  // One run: three card starts ask for the files; the first writes the six, the others nothing, not even the folder.
  for (let i = 0; i < 3; i++) assert.equal(await installHook(), join(bin, 'morvex-hook'));
  assert.deepEqual(writes.sort(), [
    'morvex-hook',
    'morvex-stops-agy',
    'morvex-stops-claude',
    'morvex-stops-codex',
    'morvex-stops-grok',
    'morvex-stops-opencode',
  ]);
  assert.deepEqual([tmuxAsked, binMade], [1, 1]);
  const script = readFileSync(join(bin, 'morvex-hook'), 'utf8');

  // The next run (a new host bound, the root resolved again): one file gone and one changed meanwhile. Those two are
  // written, the four that hold their text are left as they are.
  unlinkSync(join(bin, 'morvex-hook'));
  writeFileSync(join(bin, 'morvex-stops-codex'), 'Edited\n');
  const kept = statSync(join(bin, 'morvex-stops-claude')).ino;
  writes.length = 0;
  setHost(host);
  await resolveHome();
  await installHook();
  assert.deepEqual(writes.sort(), ['morvex-hook', 'morvex-stops-codex']);
  assert.equal(readFileSync(join(bin, 'morvex-hook'), 'utf8'), script);
  assert.equal(readFileSync(join(bin, 'morvex-stops-codex'), 'utf8'), 'Stop\n');
  assert.equal(statSync(join(bin, 'morvex-stops-claude')).ino, kept);
  assert.equal(binMade, 2);

  // A failed write is not remembered: the next start tries again.
  writes.length = 0;
  setHost(host);
  await resolveHome();
  unlinkSync(join(bin, 'morvex-hook'));
  host.writeText = (path, text, options) => (
    writes.push(basename(path)),
    path.endsWith('morvex-hook') ? Promise.reject(new Error('disk full')) : write(path, text, options)
  );
  await assert.rejects(installHook(), /disk full/);
  host.writeText = (path, text, options) => (writes.push(basename(path)), write(path, text, options));
  await installHook();
  assert.deepEqual(writes, ['morvex-hook', 'morvex-hook']);
  assert.equal(readFileSync(join(bin, 'morvex-hook'), 'utf8'), script);
});

test('the script appends the payload as one hook line, with the agent when set', async () => {
  const { run, events } = await installed();
  assert.equal(run('{"hook_event_name":"PostToolUse",\n"tool_name":"Edit"}\n').status, 0);
  assert.equal(run('{"hook_event_name":"session.status"}', { MORVEX_AGENT: 'opencode' }).status, 0);
  const text = readFileSync(join(events, 'c1.jsonl'), 'utf8');
  const lines = text.split('\n');
  assert.equal(lines.length, 3);
  assert.match(lines[0]!, /^\{"at":\d+,"hook":\{"hook_event_name":"PostToolUse","tool_name":"Edit"\}\}$/);
  assert.match(lines[1]!, /^\{"at":\d+,"agent":"opencode","hook":/);
  assert.deepEqual(parseLine(lines[1]!)!.hook, { hook_event_name: 'UserPromptSubmit' });
});

test('a hook line after a writer killed mid-line is a line of its own', async () => {
  const { run, events } = await installed();
  const log = join(events, 'c1.jsonl');
  mkdirSync(events, { recursive: true });
  // [case, the log before, the lines after the hook line ran]
  const table: [string, string, RegExp[]][] = [
    [
      'torn last line',
      '{"at":1,"morvex":{"type":"sent"}}\n{"at":2,"morvex":{"ty',
      [/^\{"at":1,/, /^\{"at":2,"morvex":\{"ty$/, /^\{"at":\d+,"hook":\{"hook_event_name":"Stop"\}\}$/],
    ],
    ['whole lines', '{"at":1,"morvex":{"type":"sent"}}\n', [/^\{"at":1,/, /^\{"at":\d+,"hook":/]],
    ['empty log', '', [/^\{"at":\d+,"hook":/]],
  ];
  for (const [name, before, after] of table) {
    writeFileSync(log, before);
    assert.equal(run('{"hook_event_name":"Stop"}', { OS: 'Windows_NT' }).status, 0, name);
    const text = readFileSync(log, 'utf8');
    assert.ok(text.endsWith('}\n'), `${name}: ${JSON.stringify(text)}`);
    const lines = text.slice(0, -1).split('\n');
    assert.equal(lines.length, after.length, `${name}: ${JSON.stringify(text)}`);
    lines.forEach((l, i) => assert.match(l, after[i]!, name));
  }
});

test('a stop ends the card session only when no app instance lives', async () => {
  const { root, run, calls } = await installed();
  // [payload, env, running entries, killed]
  const stop = '{"hook_event_name":"Stop","session_id":"s"}';
  const table: [string, string, Record<string, string>, string[], boolean][] = [
    ['a Stop, nothing running', stop, {}, [], true],
    ['a Stop, one live instance', stop, {}, [String(process.pid)], false],
    ['a Stop, a dead instance and a stray entry', stop, {}, ['999999', 'notes'], true],
    ['a blank after the colon is no stop', '{"hook_event_name": "Stop"}', {}, [], false],
    ['not a stop event', '{"hook_event_name":"PostToolUse"}', {}, [], false],
    ['Notification stops Claude Code', '{"hook_event_name":"Notification"}', {}, [], true],
    ['but not Codex', '{"hook_event_name":"Notification"}', { MORVEX_AGENT: 'codex' }, [], false],
    ['OpenCode idles by its own name', '{"hook_event_name":"session.idle"}', { MORVEX_AGENT: 'opencode' }, [], true],
    ['an agent without a stop list', stop, { MORVEX_AGENT: 'gemini' }, [], false],
    ['on Windows nothing is ended', stop, { OS: 'Windows_NT' }, [], false],
  ];
  const running = join(root, 'running');
  for (const [name, payload, env, entries, killed] of table) {
    spawnSync('rm', ['-rf', running]);
    mkdirSync(running);
    for (const e of entries) writeFileSync(join(running, e), '');
    const before = calls();
    const r = run(payload, env);
    assert.equal(r.status, 0, `${name}: ${r.stderr}`);
    assert.equal(calls().slice(before.length), killed ? '-L morvex kill-session -t morvex-c1\n' : '', name);
  }
});

test('without MORVEX_EVENTS the log and the running markers are under ~/.morvex', async () => {
  const { script } = await installed();
  const home = tempDir('morvex-home-');
  mkdirSync(join(home, '.morvex', 'running'), { recursive: true });
  writeFileSync(join(home, '.morvex', 'running', String(process.pid)), '');
  const r = spawnSync('sh', [script, 'c9'], { input: '{"hook_event_name":"Stop"}', env: { PATH: process.env.PATH!, HOME: home }, encoding: 'utf8' });
  assert.equal(r.status, 0);
  assert.match(readFileSync(join(home, '.morvex', 'events', 'c9.jsonl'), 'utf8'), /"hook":\{"hook_event_name":"Stop"\}/);
});

test('a card id that breaks the id rule writes nothing and ends nothing', async () => {
  const { run, events, calls } = await installed();
  for (const bad of ['../x', '-t', '.hidden', 'a..b', 'a b', '']) {
    assert.equal(run('{"hook_event_name":"Stop"}', {}, bad).status, 0);
  }
  assert.equal(existsSync(events), false);
  assert.equal(calls(), '');
});

test('a link planted at the log or the events folder is not written through; the stop is still handled', async () => {
  const { run, events, calls } = await installed();
  const outside = tempDir('morvex-outside-');
  const target = join(outside, 'victim');
  // [case, what is planted]
  const table: [string, () => void][] = [
    ['a link at the log', () => (mkdirSync(events, { recursive: true }), symlinkSync(target, join(events, 'c1.jsonl')))],
    ['a link at the events folder', () => symlinkSync(outside, events)],
  ];
  for (const [name, plant] of table) {
    rmSync(events, { recursive: true, force: true });
    writeFileSync(target, 'before\n');
    plant();
    const before = calls();
    const r = run('{"hook_event_name":"Stop"}');
    assert.equal(r.status, 0, `${name}: ${r.stderr}`);
    assert.equal(readFileSync(target, 'utf8'), 'before\n', name);
    assert.deepEqual(readdirSync(outside).sort(), ['victim'], name);
    assert.equal(calls().slice(before.length), '-L morvex kill-session -t morvex-c1\n', name);
  }
});

// Headless agent turns through morvex-ctl, with the fake CLIs of tests/support/fake-agents.
import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';

import { Ctl, type Line } from './support/ctl';
import { sandbox } from './support/sandbox';
import { fileText } from './support/lines';

const fakes = resolve('tests/support/fake-agents');
const box = sandbox({ prefix: 'mvx-', env: { PATH: `${fakes}:${process.env.PATH}`, ANTHROPIC_API_KEY: 'sk-app-own' } });
const root = box.dir;
const wt = box.sub('wt');
let ctl: Ctl;

const out = (id: string) => join(root, 'out', id);
const events = (id: string) => ctl.lines.filter((l): l is Extract<Line, { event: string }> => 'event' in l && l.event.startsWith(`claude:${id}`));
const ended = async (id: string) => (await ctl.line((l) => 'event' in l && l.event === `claude:${id}:exit`)) as Extract<Line, { event: string }>;
const alive = (pid: string) => {
  try {
    process.kill(Number(pid), 0);
    return true;
  } catch {
    return false;
  }
};

async function until(done: () => boolean, what: string): Promise<void> {
  const end = Date.now() + 15000;
  while (!done()) {
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

function codexTurn(id: string, run: string, extra: Record<string, unknown> = {}) {
  return ctl.call('action_turn', {
    id,
    agent: 'codex',
    cwd: wt,
    env: { FAKE_OUT: out(id), FAKE_RUN: run, MORVEX_TASK: 'c1' },
    prompt: `Review $(touch ${root}/pwned); "quoted" 'single'; done`,
    turn: { card: 'c1', action: 'Review' },
    home: join(box.state, 'codex-action'),
    ...extra,
  });
}

before(() => {
  ctl = new Ctl(box.env);
});

after(async () => {
  await ctl.close();
  box.cleanup();
});

test('a Codex action turn streams its lines in order between two turns events, then exits', async () => {
  const go = join(root, 'go');
  const script = `printf 'first\\n'; while [ ! -e '${go}' ]; do sleep 0.05; done; printf 'a\\r\\nb\\n\\377x\\nlast'`;
  const from = ctl.lines.length;
  assert.equal(await codexTurn('t-1', script), null);
  // The fake waits for a file made only once the first line arrived: lines are streamed, not collected.
  await ctl.line((l) => 'event' in l && l.event === 'claude:t-1' && l.payload === 'first');
  assert.deepEqual(await ctl.call('turns_running'), [{ card: 'c1', action: 'Review' }]);
  writeFileSync(go, '');
  await ended('t-1');
  const seen = ctl.lines.slice(from).filter((l) => 'event' in l && (l.event === 'turns' || l.event.startsWith('claude:t-1')));
  assert.deepEqual(seen, [
    { event: 'turns', payload: null },
    { event: 'claude:t-1', payload: 'first' },
    { event: 'claude:t-1', payload: 'a' },
    { event: 'claude:t-1', payload: 'b' },
    { event: 'claude:t-1', payload: '\ufffdx' },
    { event: 'claude:t-1', payload: 'last' },
    { event: 'turns', payload: null },
    { event: 'claude:t-1:exit', payload: { code: 0, error: null } },
  ]);
  assert.deepEqual(await ctl.call('turns_running'), []);

  // The prompt reaches the program on stdin literally; the variables as TOML overrides and in its environment.
  assert.equal(fileText(join(out('t-1'), 'stdin')), `Review $(touch ${root}/pwned); "quoted" 'single'; done`);
  assert.equal(existsSync(join(root, 'pwned')), false);
  const argv = fileText(join(out('t-1'), 'argv'))
    .split('\0')
    .slice(0, -1);
  assert.deepEqual(argv.slice(0, 4), ['exec', '--json', '--sandbox', 'workspace-write']);
  assert.ok(argv.includes('mcp_servers.morvex.env.MORVEX_TASK="c1"'));
  assert.equal(JSON.parse(fileText(join(out('t-1'), 'config'))).mcp_servers.morvex.env.FAKE_RUN, script);
  assert.match(fileText(join(out('t-1'), 'env')), new RegExp(`\\0CODEX_HOME=${join(box.state, 'codex-action')}\\0`));
  assert.equal(fileText(join(out('t-1'), 'cwd')), wt);
  assert.match(fileText(join(out('t-1'), 'fd0')), /^pipe:/);
});

test('killing a turn kills its whole group; a turn fed at start takes no input', async () => {
  const pidFile = join(root, 'sleep.pid');
  assert.equal(await codexTurn('t-2', `sleep 1000 & echo $! > '${pidFile}'; echo started; wait`), null);
  await until(() => fileText(pidFile).trim() !== '', 'the sleep to start');
  const sleeper = fileText(pidFile).trim();
  assert.ok(alive(sleeper));
  await assert.rejects(ctl.call('claude_write', { id: 't-2', data: 'more' }), { message: 'that session takes no input' });
  await assert.rejects(codexTurn('t-2', 'true'), { message: 'a turn called t-2 is already running' });
  assert.equal(await ctl.call('claude_kill', { id: 't-2' }), null);
  const end = await ended('t-2');
  assert.deepEqual(end, { event: 'claude:t-2:exit', payload: { code: null, error: null } });
  await until(() => !alive(sleeper), 'the sleep to die with its group');
  assert.deepEqual(await ctl.call('turns_running'), []);

  assert.equal(await ctl.call('claude_kill', { id: 'nobody' }), null);
  await assert.rejects(ctl.call('claude_write', { id: 'nobody', data: 'x' }), { message: 'no such session' });
});

test('the Claude assistant keeps its input open; claude_write feeds it in order and is never listed', async () => {
  const files = { settings: join(root, 's.json'), instructions: join(root, 'i.md'), mcp: join(root, 'm.json') };
  writeFileSync(files.settings, '{}');
  writeFileSync(files.instructions, 'Be the assistant.');
  writeFileSync(files.mcp, JSON.stringify({ mcpServers: {} }));
  assert.equal(await ctl.call('assistant', { id: 'a-1', agent: 'claude', cwd: wt, env: { FAKE_OUT: out('a-1') }, ...files, model: 'opus' }), null);
  assert.deepEqual(await ctl.call('turns_running'), []);
  const texts = Array.from({ length: 50 }, (_, i) => `m${i} ${'x'.repeat(2000)}`);
  const line = (text: string) => JSON.stringify({ type: 'user', message: { role: 'user', content: [{ type: 'text', text }] } }) + '\n';
  for (const t of texts) assert.equal(await ctl.call('claude_write', { id: 'a-1', data: line(t) }), null);
  const results = () =>
    events('a-1')
      .map((e) => JSON.parse(e.payload as string))
      .filter((o) => o.type === 'result');
  await until(() => results().length >= 50, 'the replies');
  assert.deepEqual(
    results().map((r) => r.result),
    texts.map((t) => `You said: ${t}`),
  );
  assert.match(fileText(join(out('a-1'), 'fd0')), /^pipe:/);
  assert.equal(await ctl.call('claude_kill', { id: 'a-1' }), null);
  assert.deepEqual((await ended('a-1')).payload, { code: null, error: null });
  await assert.rejects(ctl.call('claude_write', { id: 'a-1', data: 'x' }), { message: 'no such session' });
});

test('a Claude turn reads the null device, and API keys arrive empty while billing is off', async () => {
  assert.equal(
    await ctl.call('action_turn', {
      id: 't-3',
      agent: 'claude',
      cwd: wt,
      env: { FAKE_OUT: out('t-3'), ANTHROPIC_API_KEY: 'sk-caller' },
      prompt: 'hello',
      turn: ['', 'Summarise'],
      mcp: '/m.json',
    }),
    null,
  );
  assert.deepEqual((await ended('t-3')).payload, { code: 0, error: null });
  assert.equal(fileText(join(out('t-3'), 'fd0')), '/dev/null');
  assert.match(fileText(join(out('t-3'), 'env')), /\0ANTHROPIC_API_KEY=\0|^ANTHROPIC_API_KEY=\0/);
  assert.deepEqual(
    fileText(join(out('t-3'), 'argv'))
      .split('\0')
      .slice(0, -1),
    [
      '--permission-mode',
      'acceptEdits',
      '--output-format',
      'stream-json',
      '--verbose',
      '--mcp-config',
      '/m.json',
      '-p',
      '--allowedTools',
      'mcp__morvex__*',
      '--',
      'hello',
    ],
  );
  assert.equal(fileText(join(out('t-3'), 'prompt')), 'hello');
});

test('a Claude turn takes a prompt that starts with "-" as the prompt, never as an option', async () => {
  const prompts = ['- a\n- b', '-x', '--permission-mode=bypassPermissions', '--', '-p'];
  for (const [i, prompt] of prompts.entries()) {
    const id = `t-dash-${i}`;
    assert.equal(
      await ctl.call('action_turn', {
        id,
        agent: 'claude',
        cwd: wt,
        env: { FAKE_OUT: out(id) },
        prompt,
        turn: ['', 'Summarise'],
        mcp: '/m.json',
        allow: ['Read'],
      }),
      null,
    );
    assert.deepEqual((await ended(id)).payload, { code: 0, error: null }, `${prompt}: ${JSON.stringify(events(id))}`);
    assert.equal(fileText(join(out(id), 'prompt')), prompt);
  }
});

test('bad input starts, registers and sends nothing', async () => {
  const base = { id: 'bad', agent: 'codex', cwd: wt, env: {}, prompt: 'p', turn: { card: 'c1', action: 'A' }, home: '/h' };
  const cases: [Record<string, unknown>, string][] = [
    [{ agent: 'gpt' }, 'not an agent: gpt'],
    [{ home: null }, 'a Codex turn needs its home'],
    [{ env: { '1X': 'v' } }, 'not an environment variable name: 1X'],
    [{ agent: 'grok', env: { 'A-B': 'v' } }, 'not an environment variable name: A-B'],
    [{ model: '-x' }, 'not a model: -x'],
    [{ id: 'a b' }, 'not a turn id: a b'],
    [{ id: '../x' }, 'not a turn id: ../x'],
    [{ cwd: undefined }, 'invalid args `cwd` for command `action_turn`: command action_turn missing required key cwd'],
    [{ turn: ['c1'] }, 'invalid args `turn` for command `action_turn`: invalid length 1, expected struct Turn with 2 elements'],
    [{ turn: { card: 'c1' } }, 'invalid args `turn` for command `action_turn`: missing field `action`'],
  ];
  const from = ctl.lines.length;
  for (const [change, message] of cases) {
    const args = { ...base, ...change };
    if ('cwd' in change && change.cwd === undefined) delete (args as Record<string, unknown>).cwd;
    await assert.rejects(ctl.call('action_turn', args), { message }, JSON.stringify(change));
  }
  await assert.rejects(ctl.call('assistant', { id: 'bad', agent: 'grok', cwd: wt, env: {} }), { message: 'grok runs no project assistant' });
  await assert.rejects(ctl.call('assistant', { id: 'bad', agent: 'codex', cwd: wt, env: {} }), {
    message: 'a Codex assistant turn needs its prompt',
  });
  await assert.rejects(ctl.call('assistant', { id: 'bad', agent: 'codex', cwd: wt, env: {}, prompt: 'p', resume: '-r' }), {
    message: 'not a session id: -r',
  });
  assert.deepEqual(ctl.lines.slice(from), []);
  assert.deepEqual(await ctl.call('turns_running'), []);
});

test('with billing on, a turn gets its own agent API variables and none of the other agents', async () => {
  const keys = {
    ANTHROPIC_API_KEY: 'sk-anthropic',
    OPENAI_API_KEY: 'sk-openai',
    XAI_API_KEY: 'sk-xai',
    GEMINI_API_KEY: 'sk-gemini',
    OPENROUTER_API_KEY: 'sk-openrouter',
    GROK_CODE_XAI_API_KEY: 'sk-grok-code',
  };
  const billed = sandbox({ prefix: 'mvx-', env: { PATH: `${fakes}:${process.env.PATH}`, ...keys } });
  writeFileSync(join(billed.state, 'active.json'), JSON.stringify({ passLevers: true }));
  const own = new Ctl(billed.env);
  try {
    const cwd = billed.sub('wt');
    const at = (id: string) => join(billed.dir, 'out', id);
    const mcp = join(billed.dir, 'm.json');
    writeFileSync(mcp, JSON.stringify({ mcpServers: {} }));
    const extra: Record<string, object> = { codex: { home: join(billed.state, 'codex-action') }, claude: { mcp } };
    const turn = (agent: string) => ({ agent, cwd, prompt: 'p', turn: { card: 'c1', action: 'A' }, ...extra[agent] });
    const cases: [string, string, Record<string, unknown>, (keyof typeof keys)[]][] = [
      ['codex turn', 'action_turn', turn('codex'), ['OPENAI_API_KEY']],
      ['claude turn', 'action_turn', turn('claude'), ['ANTHROPIC_API_KEY']],
      ['grok turn', 'action_turn', turn('grok'), ['XAI_API_KEY', 'GROK_CODE_XAI_API_KEY']],
      ['agy turn', 'action_turn', turn('agy'), ['GEMINI_API_KEY']],
      ['opencode turn', 'action_turn', turn('opencode'), ['ANTHROPIC_API_KEY', 'OPENAI_API_KEY', 'XAI_API_KEY', 'OPENROUTER_API_KEY']],
      ['codex assistant', 'assistant', { agent: 'codex', cwd, prompt: 'p' }, ['OPENAI_API_KEY']],
    ];
    for (const [i, [what, command, args, mine]] of cases.entries()) {
      const id = `b-${i}`;
      const done = own.line((l) => 'event' in l && l.event === `claude:${id}:exit`);
      assert.equal(await own.call(command, { id, env: { FAKE_OUT: at(id) }, ...args }), null, what);
      await done;
      const env = new Map(
        fileText(join(at(id), 'env'))
          .split('\0')
          .filter(Boolean)
          .map((e) => [e.slice(0, e.indexOf('=')), e.slice(e.indexOf('=') + 1)]),
      );
      const got = Object.keys(keys)
        .filter((k) => env.has(k))
        .sort();
      assert.deepEqual(got, [...mine].sort(), what);
      for (const k of mine) assert.equal(env.get(k), keys[k], `${what}: ${k}`);
    }
  } finally {
    await own.close();
    billed.cleanup();
  }
});

// Cards of Codex, Grok Build, OpenCode and Antigravity started through morvex-ctl in real tmux reach
// the fake CLIs of tests/support/fake-agents with the arguments, variables and prompt they expect.
import assert from 'node:assert/strict';
import { existsSync, lstatSync, mkdirSync, readFileSync, readlinkSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';

import { Ctl } from '../support/ctl';
import { sandbox } from '../support/sandbox';
import { fileText, recordedEnv } from '../support/lines';

const fakes = resolve('tests/support/fake-agents');
const box = sandbox({
  prefix: 'mvx-',
  env: {
    PATH: `${fakes}:${process.env.PATH}`,
    OPENAI_API_KEY: undefined,
    XAI_API_KEY: undefined,
    GEMINI_API_KEY: undefined,
    ANTHROPIC_API_KEY: undefined,
  },
});
const root = box.dir;
const wt = box.sub('wt');
const wtA = join(wt, 'a');
const wtB = join(wt, 'b');
const promptFile = join(root, 'prompt');
const prompt = `Fix $(touch ${root}/pwned); 'now' "quoted"\nsecond line`;
let ctl: Ctl;

async function until(done: () => boolean, what: string): Promise<void> {
  const end = Date.now() + 15000;
  while (!done()) {
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

const out = (card: string) => join(root, 'out', card);

/** What the fake recorded for a card, once it ran. */
async function recorded(card: string) {
  await until(() => fileText(join(out(card), 'mode')) !== '', `${card}'s agent to start`);
  const vars = recordedEnv(join(out(card), 'env'));
  return {
    argv: fileText(join(out(card), 'argv'))
      .split('\0')
      .slice(0, -1),
    env: vars,
    cwd: fileText(join(out(card), 'cwd')),
    mode: fileText(join(out(card), 'mode')),
    prompt: existsSync(join(out(card), 'prompt')) ? fileText(join(out(card), 'prompt')) : null,
    config: JSON.parse(fileText(join(out(card), 'config')) || '{}'),
  };
}

function start(card: string, agent: string, extra: Record<string, unknown>) {
  return ctl.call<string | null>('start_agent', {
    task: card,
    project: 'p1',
    agent,
    cwd: wtA,
    others: [wtB],
    env: { FAKE_OUT: out(card), MORVEX_TASK: card },
    prepared: {},
    model: null,
    resume: null,
    promptFile,
    ...extra,
  });
}

before(() => {
  for (const d of [wtA, wtB, join(box.state, 'projects', 'p1')]) mkdirSync(d, { recursive: true });
  writeFileSync(promptFile, prompt);
  ctl = new Ctl(box.env);
});

after(async () => {
  await ctl.close();
  box.cleanup();
});

test('a Codex card gets its overrides as TOML, its home and its prompt; resuming puts the id first', async () => {
  const odd = 'q"\\\n\t';
  assert.equal(
    await start('cx1', 'codex', { env: { FAKE_OUT: out('cx1'), MORVEX_TASK: 'cx1', V: odd }, prepared: { writable: [`${wtA}.git`] } }),
    null,
  );
  const r = await recorded('cx1');
  assert.deepEqual(r.argv, [
    '--cd',
    wtA,
    '--add-dir',
    wtB,
    '--add-dir',
    `${wtA}.git`,
    '-c',
    `mcp_servers.morvex.env.FAKE_OUT="${out('cx1')}"`,
    '-c',
    'mcp_servers.morvex.env.MORVEX_TASK="cx1"',
    '-c',
    'mcp_servers.morvex.env.V="q\\"\\\\\\n\\t"',
    '--sandbox',
    'workspace-write',
    '--ask-for-approval',
    'never',
    '--dangerously-bypass-hook-trust',
    '--',
    prompt,
  ]);
  assert.deepEqual(r.config, { mcp_servers: { morvex: { env: { FAKE_OUT: out('cx1'), MORVEX_TASK: 'cx1', V: odd } } } });
  assert.equal(r.mode, 'card');
  assert.equal(r.prompt, prompt);
  assert.equal(r.cwd, wtA);
  assert.equal(r.env.CODEX_HOME, join(box.state, 'codex'));
  assert.equal(r.env.OPENAI_API_KEY, '');
  assert.equal(existsSync(join(root, 'pwned')), false);

  assert.equal(await start('cx2', 'codex', { resume: 's9', model: 'gpt-5', promptFile: null }), null);
  const again = await recorded('cx2');
  assert.deepEqual(again.argv, [
    'resume',
    '--cd',
    wtA,
    '--add-dir',
    wtB,
    '-c',
    `mcp_servers.morvex.env.FAKE_OUT="${out('cx2')}"`,
    '-c',
    'mcp_servers.morvex.env.MORVEX_TASK="cx2"',
    '--model',
    'gpt-5',
    '--sandbox',
    'workspace-write',
    '--ask-for-approval',
    'never',
    '--dangerously-bypass-hook-trust',
    '--',
    's9',
  ]);
  assert.equal(again.prompt, null);

  await assert.rejects(start('cx3', 'codex', { env: { '1X': 'v' } }), { message: 'not an environment variable name: 1X' });
});

test('a Grok Build card resumes with its model, rules and allow rules, in its own home', async () => {
  assert.equal(await start('gk1', 'grok', { resume: 's1', model: 'm', prepared: { allow: ['Bash'], rules: 'Two repos.' } }), null);
  const r = await recorded('gk1');
  assert.deepEqual(r.argv, ['--resume', 's1', '-m', 'm', '--rules', 'Two repos.', '--allow', 'Bash', '--', prompt]);
  assert.equal(r.env.GROK_HOME, join(box.state, 'grok'));
  assert.equal(readlinkSync(join(box.state, 'grok', 'auth.json')), join(box.home, '.grok', 'auth.json'));
  await assert.rejects(start('gk2', 'grok', { prepared: { allow: ['-x'] } }), { message: 'not a allow rule: -x' });
});

test('an OpenCode card gets its prompt fresh, or its session and prompt path when resuming', async () => {
  const config = join(wt, '_oc');
  assert.equal(await start('oc1', 'opencode', { model: 'anthropic/x', prepared: { config } }), null);
  const r = await recorded('oc1');
  assert.deepEqual(r.argv, ['--model', 'anthropic/x', `--prompt=${prompt}`]);
  assert.equal(r.prompt, prompt);
  assert.equal(r.env.OPENCODE_CONFIG_DIR, config);
  assert.equal(r.env.MORVEX_OPENCODE_SESSION, undefined);
  // The card's own configuration reaches OpenCode as text beside the shared folder, quotes and all.
  const content = JSON.stringify({ instructions: [join(wt, "it's", 'morvex.md')], permission: { bash: 'allow' } });
  assert.equal(await start('oc3', 'opencode', { prepared: { config, content, sessions: join(wt, 'sessions') } }), null);
  const own = await recorded('oc3');
  assert.deepEqual([own.env.OPENCODE_CONFIG_CONTENT, own.env.MORVEX_OPENCODE_SESSIONS], [content, join(wt, 'sessions')]);

  assert.equal(await start('oc2', 'opencode', { model: 'anthropic/x', resume: 'ses_1', prepared: { config } }), null);
  const again = await recorded('oc2');
  assert.deepEqual(again.argv, ['--session', 'ses_1', '--model', 'anthropic/x']);
  assert.equal(again.env.MORVEX_OPENCODE_SESSION, 'ses_1');
  assert.equal(again.env.MORVEX_OPENCODE_PROMPT, promptFile);
  await assert.rejects(start('oc3', 'opencode', {}), { message: 'an OpenCode card needs its config folder' });
});

test('an Antigravity card trusts its worktrees in the user settings, kept whole and through a link', async () => {
  const settings = join(box.home, '.gemini', 'antigravity-cli', 'settings.json');
  const real = join(box.home, 'dotfiles', 'agy.json');
  mkdirSync(join(box.home, 'dotfiles'), { recursive: true });
  mkdirSync(join(box.home, '.gemini', 'antigravity-cli'), { recursive: true });
  writeFileSync(real, JSON.stringify({ theme: 'dark', trustedWorkspaces: [wtB], zeta: 1 }));
  symlinkSync(real, settings);
  const config = join(wt, '_agent-agy');

  assert.equal(await start('ag1', 'agy', { resume: 'c1', prepared: { config } }), null);
  const r = await recorded('ag1');
  assert.deepEqual(r.argv, ['--add-dir', config, '--add-dir', wtB, '--conversation', 'c1', `--prompt-interactive=${prompt}`]);
  assert.ok(lstatSync(settings).isSymbolicLink());
  assert.equal(readFileSync(real, 'utf8'), JSON.stringify({ theme: 'dark', trustedWorkspaces: [wtB, wtA], zeta: 1 }, null, 2));

  const before = statSync(real).mtimeMs;
  await new Promise((r) => setTimeout(r, 30));
  assert.equal(await start('ag2', 'agy', { prepared: { config } }), null);
  await recorded('ag2');
  assert.equal(statSync(real).mtimeMs, before);

  writeFileSync(real, '{"trustedWorkspaces": "/x"}');
  await assert.rejects(start('ag3', 'agy', { prepared: { config } }), { message: `${settings}: trustedWorkspaces is not a list` });
  assert.equal(readFileSync(real, 'utf8'), '{"trustedWorkspaces": "/x"}');
});

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { Ctl } from './support/ctl';

const build = process.env.MORVEX_BUILD!;

// The agents' key variables are cleared so the machine running the tests cannot leak into answers.
const keyVars = [
  'ANTHROPIC_API_KEY', 'ANTHROPIC_AUTH_TOKEN', 'ANTHROPIC_BASE_URL', 'CLAUDE_CODE_USE_BEDROCK', 'CLAUDE_CODE_USE_VERTEX',
  'OPENAI_API_KEY', 'CODEX_API_KEY', 'CODEX_ACCESS_TOKEN', 'OPENAI_BASE_URL', 'XAI_API_KEY', 'GROK_CODE_XAI_API_KEY',
  'GROK_CLI_CHAT_PROXY_BASE_URL', 'GEMINI_API_KEY', 'GOOGLE_GENERATIVE_AI_API_KEY', 'OPENROUTER_API_KEY',
];
function env(extra: Record<string, string> = {}): NodeJS.ProcessEnv {
  const e = { ...process.env };
  for (const k of keyVars) delete e[k];
  return { ...e, ...extra };
}

test('morvex-ctl answers the host facts', async () => {
  const ctl = new Ctl(env({ XAI_API_KEY: 'x', GEMINI_API_KEY: '', OPENROUTER_API_KEY: 'r' }));
  try {
    const os = await ctl.call<{ name: string; version: string; arch: string }>('machine_os');
    assert.deepEqual(Object.keys(os), ['name', 'version', 'arch']);
    const arch = spawnSync('uname', ['-m'], { encoding: 'utf8' }).stdout.trim();
    assert.equal(os.arch, arch);
    const release = readFileSync('/etc/os-release', 'utf8');
    assert.equal(os.name, /^NAME="?([^"\n]*)"?$/m.exec(release)?.[1]);
    assert.equal(await ctl.call('bundle_kind'), null);
    const mcp = await ctl.call<string>('mcp_server');
    assert.equal(mcp, join(build, 'morvex'));
    assert.deepEqual(await ctl.call('billing_env'), ['XAI_API_KEY', 'XAI_API_KEY', 'OPENROUTER_API_KEY']);
    assert.equal(await ctl.call('owns_agents'), false);
    assert.equal(await ctl.call('machine_agents'), null);
  } finally {
    assert.equal(await ctl.close(), 0);
  }
});

test('the path mcp_server answers runs the MCP role', async () => {
  const ctl = new Ctl(env());
  const mcp = await ctl.call<string>('mcp_server');
  await ctl.close();
  // Whatever the MCP server's state, "--mcp" must take the MCP road, never start the desktop.
  const r = spawnSync(mcp, ['--mcp'], { input: '', encoding: 'utf8', env: env({ DISPLAY: '' }), timeout: 10000 });
  assert.notEqual(r.status, 101, r.stderr);
  assert.doesNotMatch(r.stderr, /display|gtk/i);
});

test('morvex-ctl refuses bad calls with the sentences and keeps serving', async () => {
  const ctl = new Ctl(env());
  try {
    await assert.rejects(ctl.call('machine_o'), { message: 'Command machine_o not found' });
    // A plug-in operation the window may call but this host does not serve; one it may not call.
    await assert.rejects(ctl.call('plugin:menu|new'), { message: 'Command plugin:menu|new not found' });
    await assert.rejects(ctl.call('plugin:nothing|here'), {
      message: 'plugin:nothing|here not allowed on window "main"',
    });
    // Unknown keys are ignored.
    assert.equal(await ctl.call('owns_agents', { extra: 1 }), false);
    // Lines that are no request get an answer too.
    assert.deepEqual(await ctl.raw('not json'), { id: null, error: 'bad request: not a JSON object' });
    assert.deepEqual(await ctl.raw('{"id":"x9"}'), { id: 'x9', error: 'bad request: no "cmd" text' });
    assert.deepEqual(await ctl.raw('{"id":"x10","cmd":"owns_agents","args":null}'), { id: 'x10', ok: false });
    assert.equal(await ctl.call('machine_agents'), null);
  } finally {
    assert.equal(await ctl.close(), 0);
  }
});

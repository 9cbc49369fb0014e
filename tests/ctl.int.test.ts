import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { Ctl } from './support/ctl';
import { budget } from './support/budget';

const build = process.env.MORVEX_BUILD!;

// The agents' key variables are cleared so the machine running the tests cannot leak into answers.
const keyVars = [
  'ANTHROPIC_API_KEY',
  'ANTHROPIC_AUTH_TOKEN',
  'ANTHROPIC_BASE_URL',
  'CLAUDE_CODE_USE_BEDROCK',
  'CLAUDE_CODE_USE_VERTEX',
  'OPENAI_API_KEY',
  'CODEX_API_KEY',
  'CODEX_ACCESS_TOKEN',
  'OPENAI_BASE_URL',
  'XAI_API_KEY',
  'GROK_CODE_XAI_API_KEY',
  'GROK_CLI_CHAT_PROXY_BASE_URL',
  'GEMINI_API_KEY',
  'GOOGLE_GENERATIVE_AI_API_KEY',
  'OPENROUTER_API_KEY',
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
  const r = spawnSync(mcp, ['--mcp'], { input: '', encoding: 'utf8', env: env({ DISPLAY: '' }), timeout: budget(10000) });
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

test('morvex-ctl carries the texts a call names as bytes, and they read back as the JSON text gives them', async () => {
  const repo = mkdtempSync(join(tmpdir(), 'morvex-raw-'));
  const ctl = new Ctl(env());
  try {
    spawnSync('git', ['init', '-q', repo]);
    const listing = Array.from({ length: 40_000 }, (_, i) => `src/dir${i >> 7}/file${i}.ts\0`).join('');
    const cases: [string, Buffer][] = [
      ['empty', Buffer.alloc(0)],
      ['NUL-ended pieces', Buffer.from('a\0b\0\0c\0')],
      ['not UTF-8', Buffer.from([0x61, 0xff, 0x2f, 0x00, 0xe2, 0x82, 0x78, 0xed, 0xa0, 0x80, 0x00])],
      ['a leading byte order mark', Buffer.from('\ufeffbom\0')],
      ['one reader chunk exactly', Buffer.alloc(65536, 'x')],
      ['the writer queue exactly', Buffer.alloc(1 << 20, 'y')],
      ['a large listing', Buffer.from(listing)],
    ];
    const blobs = cases.map(([, bytes]) => {
      const r = spawnSync('git', ['-C', repo, 'hash-object', '-w', '--stdin'], { input: bytes, encoding: 'utf8' });
      return r.stdout.trim();
    });
    const show = (hash: string, raw?: string[]) =>
      ctl.call<Record<string, unknown>>('git_run', { dir: repo, args: ['cat-file', '-p', hash] }, undefined, { raw });
    // Asked all at once, the answers come back to back: each one's bytes end where the next answer's line starts.
    const [plain, bytes] = await Promise.all([Promise.all(blobs.map((b) => show(b))), Promise.all(blobs.map((b) => show(b, ['stdout', 'stderr'])))]);
    cases.forEach(([what], i) => assert.deepEqual(bytes[i], plain[i], what));
    assert.equal(plain[1]!.stdout as string, 'a\0b\0\0c\0');
    assert.equal(plain[2]!.stdout as string, 'a\ufffd/\0\ufffdx\ufffd\ufffd\ufffd\0');
    assert.equal(plain[3]!.stdout as string, '\ufeffbom\0');
    // A name the answer lacks, a failed run and an error answer are as before.
    assert.deepEqual(await show('0'.repeat(40), ['stdout', 'nothing']), await show('0'.repeat(40)));
    await assert.rejects(ctl.call('git_run', { dir: repo, args: ['-c', 'x=y', 'status'] }, undefined, { raw: ['stdout'] }));
    assert.deepEqual(await ctl.raw('{"id":"r1","cmd":"owns_agents","raw":"stdout"}'), {
      id: 'r1',
      error: 'bad request: "raw" is not a list of texts',
    });
    assert.deepEqual(await ctl.raw('{"id":"r2","cmd":"owns_agents","raw":["stdout"]}'), { id: 'r2', ok: false });
  } finally {
    assert.equal(await ctl.close(), 0);
    rmSync(repo, { recursive: true, force: true });
  }
});

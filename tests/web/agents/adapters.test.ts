import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, test } from 'node:test';
import { agyHookLine } from '../../../web/agents/antigravity';
import { CLAUDE_EVENTS } from '../../../web/agents/claude';
import { codexModels, codexTrustRoot } from '../../../web/agents/codex';
import { parseCodexTrusted } from '../../../web/agents/files';
import { hookCommand, hookConfig, oncePerRun } from '../../../web/agents/common';
import { grokDefault, grokModels, grokRules } from '../../../web/agents/grok';
import { opencodeAllow, opencodeModels } from '../../../web/agents/opencode';
import { AGENT_NEEDS } from '../../../web/agents/needs';
import { adapterOf, agentList, resetAgents, sessionIdOf, sessionIdPatch, type PrepareArgs } from '../../../web/agents/registry';
import { setHost } from '../../../web/base/host';
import type { Found } from '../../../web/base/prereq';
import { resolveHome } from '../../../web/base/paths';
import { LEADS } from '../../../web/sessions/sessions';
import { gitOk, makeRepo, nodeHost, tempDir, type Command } from '../../support/host';
import { PYTHON } from '../../support/python';

const EXE = '/opt/Morvex/morvex';
const fakes = resolve('tests/support/fake-agents');

/** Whether the fake Codex, which keeps trust as the real one does, would start in the folder without asking. */
function codexTrusts(codexHome: string, folder: string): boolean {
  const code = `import sys; sys.path.insert(0, ${JSON.stringify(fakes)}); import fake_agent; print(fake_agent.codex_trusted(${JSON.stringify(folder)}))`;
  const r = spawnSync(PYTHON, ['-c', code], { encoding: 'utf8', env: { ...process.env, CODEX_HOME: codexHome } });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.trim() === 'True';
}

/** A state root (its name holds a quote and a blank) with the native side faked, and a user home. */
async function world(commands: Record<string, Command> = {}) {
  resetAgents();
  const root = join(tempDir(), "it's a root");
  for (const p of ['p1', 'p2']) mkdirSync(join(root, 'projects', p), { recursive: true });
  const home = tempDir('morvex-user-');
  const host = nodeHost({
    home,
    commands: {
      morvex_home: () => root,
      mcp_server: () => EXE,
      tmux_binary: () => '/bin/true',
      codex_link_auth: () => null,
      billing_env: () => [],
      ...commands,
    },
  });
  setHost(host);
  await resolveHome();
  return { root, home, host };
}

const args = (root: string, extra: Partial<PrepareArgs> = {}): PrepareArgs => ({
  projectId: 'p1',
  taskId: 'c1',
  primary: join(root, 'projects', 'p1', 'work', 'c1', 'api'),
  others: [],
  allow: [],
  own: 'Own words.',
  notes: '',
  ...extra,
});

const json = (path: string) => JSON.parse(readFileSync(path, 'utf8'));

/** Runs a hook command as the agent would: through sh, the payload on standard input. */
function runHook(command: string, payload: string, events: string) {
  return spawnSync('sh', ['-c', command], {
    input: payload,
    env: { PATH: process.env.PATH!, HOME: tempDir(), MORVEX_TASK: 'c1', MORVEX_EVENTS: events },
    encoding: 'utf8',
  });
}
const logLines = (events: string) =>
  readFileSync(join(events, 'c1.jsonl'), 'utf8')
    .trimEnd()
    .split('\n')
    .map((l) => JSON.parse(l));

describe('the registry', () => {
  test('lookup, order and the fixed facts of each agent', async () => {
    await world();
    assert.equal(adapterOf().id, 'claude');
    assert.equal(adapterOf('').id, 'claude');
    assert.throws(() => adapterOf('gemini'), { message: 'not an agent: gemini' });
    const rows = agentList().map((a) => [
      a.id,
      a.label,
      a.modelPlaceholder,
      a.trustDialog,
      a.events.stops.join(','),
      a.prerequisite.tool,
      a.prerequisite.needs,
      a.turn.readsAllow,
      a.turn.runsCommands,
    ]);
    assert.deepEqual(rows, [
      ['claude', 'Claude Code', 'Model ID', true, 'Stop,Notification', 'claude', '2.1.250', true, false],
      ['codex', 'Codex', 'Model slug', false, 'Stop', 'codex', '0.151.0', false, true],
      ['grok', 'Grok Build', 'Model name', false, 'Stop,Notification', 'grok', '1.0.44', false, true],
      ['agy', 'Antigravity', 'Model slug', false, 'Stop', 'agy', '1.2.14', false, true],
      ['opencode', 'OpenCode', 'provider/model', false, 'session.idle,permission.asked', 'opencode', '1.18.33', false, true],
    ]);
    assert.deepEqual(
      agentList().map((a) => [a.prerequisite.upgrade.other, a.prerequisite.loginFix ?? null]),
      [
        [{ command: 'claude update' }, null],
        [adapterOf('codex').prerequisite.install.other, { command: 'codex login' }],
        [{ command: 'grok update' }, { command: 'grok login' }],
        [{ command: 'agy update' }, null],
        [{ command: 'opencode upgrade' }, { command: 'opencode auth login' }],
      ],
    );
    assert.deepEqual(
      agentList().map((a) => (a.prerequisite.install.other as { label: string }).label),
      ["Anthropic's install page", "OpenAI's install page", "xAI's install page", "Google's install page", "OpenCode's install page"],
    );
  });

  // The check reads the table before the adapters load; a capability missing there makes defaultAgent pick wrongly.
  test("the check's table names the same agents, in order, with their labels, prerequisites and capabilities", () => {
    const facts = (a: { id: string; label: string; prerequisite: object; assistant?: unknown; turn?: unknown }) => [
      a.id,
      a.label,
      a.prerequisite,
      a.assistant !== undefined,
      a.turn !== undefined,
    ];
    assert.deepEqual(AGENT_NEEDS.map(facts), agentList().map(facts));
    const found = { agents: { claude: { version: '2.1.250', loggedIn: false }, codex: { version: '1.0.0', loggedIn: true } } } as unknown as Found;
    assert.deepEqual(
      AGENT_NEEDS.map((a) => a.loggedIn(found)),
      agentList().map((a) => a.loggedIn(found)),
    );
    assert.deepEqual(
      agentList().map((a) => a.loggedIn(found)),
      [false, true, null, null, null],
    );
  });

  test('session ids: own keys for Claude Code and Codex, the sessionIds map for the others', () => {
    const card = { sessionIds: { grok: 'g0', agy: 'a0' }, claudeSessionId: 'c0' };
    const cases: [string, string | null, Record<string, unknown>][] = [
      ['claude', 's1', { claudeSessionId: 's1' }],
      ['codex', 's2', { codexSessionId: 's2' }],
      ['claude', null, { claudeSessionId: undefined }],
      ['grok', 's3', { sessionIds: { grok: 's3', agy: 'a0' } }],
      ['opencode', 's4', { sessionIds: { grok: 'g0', agy: 'a0', opencode: 's4' } }],
      ['agy', '', { sessionIds: { grok: 'g0' } }],
      ['agy', null, { sessionIds: { grok: 'g0' } }],
      ['someday', 'x', { sessionIds: { grok: 'g0', agy: 'a0', someday: 'x' } }],
    ];
    for (const [agent, id, patch] of cases) assert.deepEqual(sessionIdPatch(card, agent, id), patch, `${agent} ${id}`);
    assert.deepEqual(card.sessionIds, { grok: 'g0', agy: 'a0' }, 'the record itself is not changed');
    const reads: [string | undefined, string | null][] = [
      [undefined, 'c0'],
      ['codex', null],
      ['grok', 'g0'],
      ['opencode', null],
    ];
    for (const [agent, id] of reads) assert.equal(sessionIdOf(card, agent), id);
    assert.equal(sessionIdOf({ claudeSessionId: '' }, 'claude'), null);
  });
});

describe('hook configurations', () => {
  test('events in order, matchers only where given, one command each', () => {
    const config = hookConfig(CLAUDE_EVENTS.slice(0, 2), 'run');
    assert.deepEqual(config, {
      SessionStart: [{ matcher: 'startup|resume', hooks: [{ type: 'command', command: 'run' }] }],
      UserPromptSubmit: [{ hooks: [{ type: 'command', command: 'run' }] }],
    });
  });

  test("each agent's hook file lists its events with matchers, and its command appends a hook line", async () => {
    const { root } = await world();
    const claude = await adapterOf('claude').prepare(args(root));
    const codexFile = await adapterOf('codex').events.install();
    const grokFile = await adapterOf('grok').events.install();
    const cases: [string, string, [string, string | undefined][]][] = [
      [
        'claude',
        claude.settings as string,
        [
          ['SessionStart', 'startup|resume'],
          ['UserPromptSubmit', undefined],
          ['PostToolUse', undefined],
          ['PostToolUseFailure', undefined],
          ['PermissionRequest', undefined],
          ['Notification', 'permission_prompt'],
          ['Stop', undefined],
          ['StopFailure', undefined],
          ['SessionEnd', 'logout|prompt_input_exit|other'],
        ],
      ],
      [
        'codex',
        codexFile,
        [
          ['SessionStart', 'startup|resume'],
          ['UserPromptSubmit', undefined],
          ['PostToolUse', undefined],
          ['Stop', undefined],
          ['SessionEnd', 'other'],
        ],
      ],
      [
        'grok',
        grokFile,
        [
          ['SessionStart', undefined],
          ['UserPromptSubmit', undefined],
          ['PostToolUse', undefined],
          ['PostToolUseFailure', undefined],
          ['Notification', 'permission_prompt'],
          ['Stop', undefined],
          ['StopFailure', undefined],
          ['StopCancelled', undefined],
          ['SessionEnd', undefined],
        ],
      ],
    ];
    assert.equal(codexFile, join(root, 'codex', 'hooks.json'));
    assert.equal(grokFile, join(root, 'grok', 'hooks', 'morvex.json'));
    for (const [agent, file, events] of cases) {
      const text = readFileSync(file, 'utf8');
      assert.ok(text.startsWith('{\n  "hooks"') && !text.endsWith('\n'), `${agent}: two-space indent, no final newline`);
      const hooks = JSON.parse(text).hooks as Record<string, { matcher?: string; hooks: { type: string; command: string }[] }[]>;
      assert.deepEqual(
        Object.entries(hooks).map(([name, [entry]]) => [name, entry!.matcher]),
        events,
        agent,
      );
      const command = hooks.Stop![0]!.hooks[0]!.command;
      const card = agent === 'claude' ? 'c1' : '"$MORVEX_TASK"';
      assert.equal(command, `sh '${root.replace("'", "'\\''")}/bin/morvex-hook' ${card}`);
      const events2 = join(tempDir(), 'events');
      const ran = runHook(command, '{"hook_event_name":"SessionStart","session_id":"s1"}', events2);
      assert.equal(ran.status, 0, ran.stderr);
      assert.deepEqual(logLines(events2)[0].hook, { hook_event_name: 'SessionStart', session_id: 's1' }, agent);
    }
  });
});

describe('Claude Code prepare', () => {
  test('settings with the allowed patterns and reachable folders, a per-card instructions file, the shared MCP file', async () => {
    const { root } = await world();
    const a = args(root, { others: ['/w/web', '/w/docs'], allow: ['Bash(npm test:*)'], notes: 'A trap.' });
    const prepared = await adapterOf('claude').prepare(a);
    const hooks = join(root, 'projects', 'p1', 'hooks');
    assert.deepEqual(prepared, { settings: join(hooks, 'c1.json'), instructions: join(hooks, 'c1.md'), mcp: join(root, 'mcp.json') });
    const settings = json(prepared.settings as string);
    assert.deepEqual(settings.permissions, {
      allow: ['mcp__morvex__*', 'Bash(npm test:*)'],
      additionalDirectories: ['/w/web', '/w/docs', join(root, 'projects', 'p1', 'work', 'c1', '_scratch')],
    });
    const text = readFileSync(prepared.instructions as string, 'utf8');
    assert.ok(text.includes('## This project\n\nOwn words.\n') && text.includes('A trap.'));
    // Another project's start right after does not change what this card reads.
    await adapterOf('claude').prepare(args(root, { projectId: 'p2', own: 'Other words.' }));
    assert.equal(readFileSync(prepared.instructions as string, 'utf8'), text);
  });

  test('an apiKeyHelper only when API billing passes the application its ANTHROPIC_API_KEY', async () => {
    const cases: [string, object | null, string[], boolean][] = [
      ['billing off', { passLevers: false }, ['ANTHROPIC_API_KEY'], false],
      ['no settings file', null, ['ANTHROPIC_API_KEY'], false],
      ['billing on, no Anthropic key', { passLevers: true }, ['OPENAI_API_KEY'], false],
      ['billing on with the key', { passLevers: true }, ['OPENAI_API_KEY', 'ANTHROPIC_API_KEY'], true],
    ];
    for (const [what, active, vars, helper] of cases) {
      const { root } = await world({ billing_env: () => vars });
      if (active) writeFileSync(join(root, 'active.json'), JSON.stringify(active));
      const settings = json((await adapterOf('claude').prepare(args(root))).settings as string);
      assert.equal(settings.apiKeyHelper, helper ? 'printenv MORVEX_ANTHROPIC_API_KEY' : undefined, what);
    }
  });

  test('the key check reads the settings once, and asks the host for its variables beside that read', async () => {
    let asked = false;
    const { root, host } = await world({ billing_env: () => ((asked = true), ['ANTHROPIC_API_KEY']) });
    const active = join(root, 'active.json');
    writeFileSync(active, JSON.stringify({ passLevers: true }));
    const exists = host.fileExists.bind(host);
    const readText = host.readText.bind(host);
    const checked: string[] = [];
    let askedBeforeRead: boolean | null = null;
    host.fileExists = (path) => (checked.push(path), exists(path));
    host.readText = async (path) => {
      if (path === active) {
        // The read waits a while for the host's variables to be asked; a check run after it never is.
        for (const end = Date.now() + 500; Date.now() < end && !asked;) await new Promise((r) => setTimeout(r, 10));
        askedBeforeRead = asked;
      }
      return readText(path);
    };
    const settings = json((await adapterOf('claude').prepare(args(root))).settings as string);
    assert.equal(settings.apiKeyHelper, 'printenv MORVEX_ANTHROPIC_API_KEY');
    assert.equal(askedBeforeRead, true);
    assert.equal(checked.includes(active), false, 'no existence check before the read');
  });

  test("the card's instructions are written while its hook settings are made", async () => {
    let instructionsFirst: boolean | null = null;
    const { root } = await world({
      billing_env: async () => {
        // The key check is part of the hook settings; it waits a while for the instructions beside them.
        const md = join(root, 'projects', 'p1', 'hooks', 'c1.md');
        for (const end = Date.now() + 2000; Date.now() < end && !existsSync(md);) await new Promise((r) => setTimeout(r, 10));
        instructionsFirst = existsSync(md);
        return ['ANTHROPIC_API_KEY'];
      },
    });
    writeFileSync(join(root, 'active.json'), JSON.stringify({ passLevers: true }));
    const prepared = await adapterOf('claude').prepare(args(root));
    assert.equal(instructionsFirst, true);
    assert.equal(json(prepared.settings as string).apiKeyHelper, 'printenv MORVEX_ANTHROPIC_API_KEY');
  });

  test('the hook settings are written beside the hook script, which has landed when prepare answers', async () => {
    let settingsFirst: boolean | null = null;
    const { root } = await world({
      tmux_binary: async () => {
        // The script's install waits a while here for the settings naming it; settings written after it never come.
        const settings = join(root, 'projects', 'p1', 'hooks', 'c1.json');
        for (const end = Date.now() + 2000; Date.now() < end && !existsSync(settings);) await new Promise((r) => setTimeout(r, 10));
        settingsFirst = existsSync(settings);
        return '/bin/true';
      },
    });
    const prepared = await adapterOf('claude').prepare(args(root));
    assert.equal(settingsFirst, true);
    const script = join(root, 'bin', 'morvex-hook');
    assert.ok(existsSync(script));
    assert.deepEqual(json(prepared.settings as string).hooks, hookConfig(CLAUDE_EVENTS, hookCommand(script, 'c1')));
  });

  test("the worktree's local settings go only when they hold Morvex's old hooks", async () => {
    const cases: [string, boolean][] = [
      ['{"hooks":{"Stop":[{"hooks":[{"command":"sh ~/.morvex/bin/morvex-hook c1"}]}]}}', false],
      ['{"permissions":{"allow":["Bash"]}}', true],
    ];
    for (const [content, kept] of cases) {
      const { root } = await world();
      const a = args(root);
      const local = join(a.primary, '.claude', 'settings.local.json');
      mkdirSync(join(a.primary, '.claude'), { recursive: true });
      writeFileSync(local, content);
      await adapterOf('claude').prepare(a);
      assert.equal(existsSync(local), kept, content);
    }
  });
});

describe('Codex prepare', () => {
  test("writable holds each worktree's git common dir, then the scratch folder: no other card's log nor the assistant's", async () => {
    const repoA = await makeRepo();
    const repoB = await makeRepo();
    const { root } = await world({ git_run: (a) => gitRun(a) });
    const wa = join(tempDir(), 'wa');
    const wb = join(tempDir(), 'wb');
    await gitOk(repoA, 'worktree', 'add', '-q', wa, '-b', 'morvex/c1');
    await gitOk(repoB, 'worktree', 'add', '-q', wb, '-b', 'morvex/c1');
    const prepared = await adapterOf('codex').prepare(args(root, { primary: wa, others: [wb] }));
    assert.deepEqual(prepared, {
      writable: [join(repoA, '.git'), join(repoB, '.git'), join(root, 'projects', 'p1', 'work', 'c1', '_scratch')],
    });
    // The repositories are trusted, not the worktrees: every card's worktree of them starts without asking.
    assert.deepEqual(parseCodexTrusted(readFileSync(join(root, 'codex', 'config.toml'), 'utf8')), [repoA, repoB]);
    await assert.rejects(adapterOf('codex').prepare(args(root, { primary: tempDir() })), /rev-parse/);
  });

  test('two cards started back to back in different repositories both start without the trust screen', async () => {
    const { root } = await world({ git_run: (a) => gitRun(a) });
    const card = async (id: string) => {
      const repo = await makeRepo();
      const wt = join(tempDir('morvex-wt-'), id);
      await gitOk(repo, 'worktree', 'add', '-q', '-b', `morvex/${id}`, wt);
      return { repo, wt, args: args(root, { taskId: id, primary: wt }) };
    };
    const a = await card('c1');
    const b = await card('c2');
    await Promise.all([adapterOf('codex').prepare(a.args), adapterOf('codex').prepare(b.args)]);
    for (const c of [a, b]) assert.ok(codexTrusts(join(root, 'codex'), c.wt), c.wt);
    // A later card of the first repository asks nothing either.
    const later = join(tempDir('morvex-wt-'), 'c3');
    await gitOk(a.repo, 'worktree', 'add', '-q', '-b', 'morvex/c3', later);
    assert.ok(codexTrusts(join(root, 'codex'), later));
  });

  test('where Codex keeps a worktree trust', () => {
    const cases: [string, string, string][] = [
      ['/w/c1/a', '/r/a/.git', '/r/a'],
      ['/w/c1/a', '/r/a/.git/', '/r/a'],
      ['/r/a', '/r/a/.git', '/r/a'],
      ['/w/c1/bare', '/r/bare.git', '/w/c1/bare'],
    ];
    for (const [wt, common, want] of cases) assert.equal(codexTrustRoot(wt, common), want, `${wt} ${common}`);
  });

  test('the model list keeps listed entries in priority order, fetched once per run', async () => {
    const cases: [string | null, string[]][] = [
      [
        JSON.stringify({
          models: [
            { slug: 'b', priority: 2, visibility: 'list' },
            { slug: 'h', priority: 0, visibility: 'hide' },
            { slug: 'a', priority: 1, visibility: 'list' },
          ],
        }),
        ['a', 'b'],
      ],
      ['not json', []],
      [null, []],
    ];
    for (const [text, want] of cases) assert.deepEqual(codexModels(text), want);
    let asked = 0;
    const list = oncePerRun(async () => {
      asked++;
      throw new Error('down');
    }, [] as string[]);
    assert.deepEqual(await list(), []);
    assert.deepEqual(await list(), []);
    assert.equal(asked, 1, 'a failed answer is reused too');
  });
});

describe('Grok Build', () => {
  test('rules name the other worktrees only when there are any', () => {
    assert.equal(grokRules([]), null);
    assert.equal(grokRules(['/w/b', '/w/c']), 'This task has more repos. Their worktrees are at: /w/b, /w/c. Work in them by path.');
  });

  test('prepare writes the shared home and answers allow and rules', async () => {
    const { root, home } = await world();
    mkdirSync(join(home, '.grok'));
    writeFileSync(join(home, '.grok', 'config.toml'), '[ui]\ndefault = "x"\n[models]\n  default  =  "grok-code"\n');
    const one = await adapterOf('grok').prepare(args(root, { allow: ['Bash'] }));
    assert.deepEqual(one, { allow: ['Bash'] });
    const three = await adapterOf('grok').prepare(args(root, { others: ['/w/b', '/w/c'] }));
    assert.deepEqual(three, { allow: [], rules: 'This task has more repos. Their worktrees are at: /w/b, /w/c. Work in them by path.' });
    assert.equal(
      readFileSync(join(root, 'grok', 'config.toml'), 'utf8'),
      `[models]\ndefault = "grok-code"\n\n[mcp_servers.morvex]\ncommand = "${EXE}"\nargs = ["--mcp"]\n\n[permission]\nallow = ["MCPTool(morvex__*)"]\n\n[folder_trust]\nenabled = false\n`,
    );
    assert.ok(readFileSync(join(root, 'grok', 'AGENTS.md'), 'utf8').includes('Own words.'));
  });

  test('model names and defaults', () => {
    assert.deepEqual(grokModels('Models:\n  * grok-code\n- grok-4 \n*nope\nDefault model: grok-code\n'), ['grok-code', 'grok-4']);
    const cases: [string, string | null][] = [
      ['[models]\ndefault = "a"\ndefault = "b"\n', 'a'],
      ['default = "a"\n[models]\n', null],
      ['[models]\n[other]\ndefault = "a"\n', null],
    ];
    for (const [text, want] of cases) assert.equal(grokDefault(text), want);
  });
});

describe('Antigravity', () => {
  test("prepare writes the card's home, and each hook wraps the payload with its name and prints {}", async () => {
    const { root } = await world();
    const prepared = await adapterOf('agy').prepare(args(root));
    const folder = join(root, 'projects', 'p1', 'work', 'c1', '_agent-agy');
    assert.deepEqual(prepared, { config: folder });
    assert.deepEqual(json(join(folder, '.agents', 'mcp_config.json')), { mcpServers: { morvex: { command: EXE, args: ['--mcp'] } } });
    const gemini = readFileSync(join(folder, 'GEMINI.md'), 'utf8');
    assert.ok(gemini.startsWith(`## Where you work\n\nThis task's code is in \`${args(root).primary}\`.`));
    assert.ok(gemini.includes('Own words.') && gemini.trimEnd().endsWith('`complete` is one of them.'));
    const hooks = json(join(folder, '.agents', 'hooks.json')).morvex;
    assert.deepEqual(Object.keys(hooks), ['PreInvocation', 'PostToolUse', 'Stop']);
    assert.equal(hooks.PostToolUse[0].matcher, '*');
    const events = join(tempDir(), 'events');
    const ran = runHook(hooks.Stop[0].command, '{"conversationId":"k1"}\n', events);
    assert.equal(ran.stdout, '{}');
    assert.deepEqual(logLines(events)[0].hook, { hook_event_name: 'Stop', payload: { conversationId: 'k1' } });
    assert.equal(hooks.Stop[0].command, agyHookLine(join(root, 'bin', 'morvex-hook'), 'Stop'));
  });
});

describe('OpenCode', () => {
  test('allowed patterns translate to permissions', () => {
    const cases: [string[], Record<string, unknown>][] = [
      [['Bash(npm test:*)', 'mcp__github'], { bash: { 'npm test*': 'allow' }, 'github_*': 'allow' }],
      [['Bash', 'Bash(ls:*)'], { bash: 'allow' }],
      [['Edit', 'mcp__github__create_issue', 'Read', 'WebFetch(domain:x)'], { edit: 'allow', github_create_issue: 'allow' }],
      [['Bash(git status)', 'Write'], { bash: { 'git status': 'allow' }, edit: 'allow' }],
      [[], {}],
    ];
    for (const [patterns, want] of cases) assert.deepEqual(opencodeAllow(patterns), want, patterns.join(' '));
  });

  test('cards share one configuration folder with the plugin; each gets its own configuration as text', async () => {
    const { root } = await world();
    const prepared = await adapterOf('opencode').prepare(args(root, { others: ['/w/web'], allow: ['Edit'] }));
    const shared = join(root, 'opencode');
    const folder = join(root, 'projects', 'p1', 'work', 'c1', '_agent-opencode');
    assert.deepEqual(Object.keys(prepared), ['config', 'content', 'sessions']);
    assert.deepEqual([prepared.config, prepared.sessions], [shared, join(folder, 'sessions')]);
    const config = JSON.parse(prepared.content as string);
    assert.deepEqual(config.instructions, [join(folder, 'morvex.md')]);
    assert.ok(readFileSync(join(folder, 'morvex.md'), 'utf8').includes('Own words.'));
    assert.deepEqual(config.mcp, { morvex: { type: 'local', command: [EXE, '--mcp'] } });
    assert.deepEqual(config.permission, {
      edit: 'allow',
      'morvex_*': 'allow',
      external_directory: { '/w/web/**': 'allow', [`${join(root, 'projects', 'p1', 'work', 'c1', '_scratch')}/**`]: 'allow' },
    });
    assert.ok(readFileSync(join(shared, 'plugin', 'morvex.js'), 'utf8').includes(JSON.stringify(join(root, 'bin', 'morvex-hook'))));
    // A second card: the same folder (OpenCode installs its plugin package once), its own configuration.
    const other = await adapterOf('opencode').prepare(args(root, { taskId: 'c2' }));
    assert.equal(other.config, shared);
    assert.deepEqual(JSON.parse(other.content as string).instructions, [join(root, 'projects', 'p1', 'work', 'c2', '_agent-opencode', 'morvex.md')]);
    assert.equal(existsSync(join(folder, 'plugin')), false, 'no plugin folder per card');
  });

  test('model lines and the default', () => {
    assert.deepEqual(opencodeModels('default: anthropic/claude\nanthropic/claude-sonnet\n  openai/gpt-5 \nbad line/x\nx:y/z\nnoslash\n'), [
      'anthropic/claude-sonnet',
      'openai/gpt-5',
    ]);
  });
});

describe('sending', () => {
  test('only Claude Code passes the lead; no live session fails with the sentence', async () => {
    const sent: unknown[] = [];
    let live = true;
    await world({ has_window: () => live, send_text: (a) => (sent.push(a.lead), null) });
    for (const a of agentList()) await a.send('c1', 'p1', 'hello', 'app');
    assert.deepEqual(sent, [LEADS.app, null, null, null, null]);
    await adapterOf('claude').send('c1', 'p1', 'hello', 'you');
    assert.equal(sent.at(-1), LEADS.you);
    live = false;
    await assert.rejects(adapterOf('grok').send('c1', 'p1', 'x', 'you'), {
      message: 'No live session for this task, so there is nothing to send the review to. Move it back to Development to start one.',
    });
  });
});

/** `git_run` for the Node host: real git in the folder. */
async function gitRun(a: Record<string, unknown>) {
  const { git } = await import('../../support/host');
  return git(String(a.dir), a.args as string[]);
}

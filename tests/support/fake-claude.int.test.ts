// The fake Claude Code that the end-to-end walk runs, in a real tmux pane against a real `morvex --mcp`:
// its probes, the trust prompt, hooks with matchers, its session file as the transcript reader reads it,
// bracketed paste, and each mode of work.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, test } from 'node:test';

import { reduceClaude } from '../../web/agents/transcript/claude';
import { EMPTY_TRANSCRIPT, type Entry } from '../../web/agents/transcript/entries';
import { LEADS } from '../../web/sessions/sessions';
import { until } from './clock';
import { jsonLines, wholeLines } from './lines';
import { sandbox } from './sandbox';

const build = process.env.MORVEX_BUILD!;
const fake = resolve('tests/support/fake-agents/claude');
const box = sandbox({
  prefix: 'mvx-fake-claude-',
  env: {
    FAKE_RUN: undefined,
    FAKE_EXIT: undefined,
    FAKE_CLAUDE_MODE: undefined,
    FAKE_NOTE: undefined,
    TMUX: undefined,
    ANTHROPIC_API_KEY: undefined,
  },
  gitUser: { name: 'Fake', email: 'fake@example.com' },
});
const { dir: root, home, env } = box;
const project = join(box.state, 'projects', 'p1');
const events = join(project, 'events');
const out = box.sub('out');
const hooks = join(root, 'hooks.jsonl');
Object.assign(env, { MORVEX_PROJECT: project, MORVEX_EVENTS: events, FAKE_OUT: out });
mkdirSync(events, { recursive: true });
after(() => {
  tmux('kill-server');
  // Killed sessions still run their SessionEnd hooks for a moment: the clean-up retries its removal.
  box.cleanup();
});

function tmux(...args: string[]) {
  return spawnSync(join(build, 'morvex-tmux'), ['-L', 'fake', ...args], { env, encoding: 'utf8' });
}

function git(dir: string, ...args: string[]): string {
  const r = spawnSync('git', ['-C', dir, ...args], { env, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.trim();
}

/** A repository on the branch `card` with one commit, and a project that names it. */
function repo(name: string): string {
  const dir = join(root, 'code', name);
  mkdirSync(dir, { recursive: true });
  git(dir, 'init', '-q', '-b', 'main');
  git(dir, 'commit', '-q', '--allow-empty', '-m', 'first');
  git(dir, 'checkout', '-q', '-b', 'card');
  writeFileSync(join(project, 'project.json'), JSON.stringify({ name: 'Alpha', repos: [{ name, path: dir, defaultBranch: 'main' }] }));
  return dir;
}

const ALL_EVENTS = [
  'SessionStart',
  'UserPromptSubmit',
  'PostToolUse',
  'PostToolUseFailure',
  'PermissionRequest',
  'Notification',
  'Stop',
  'StopFailure',
  'SessionEnd',
];

/** Settings whose hooks append each payload to `hooks`, with the matchers the app writes, plus `extra` groups. */
function settings(extra: Record<string, unknown[]> = {}): string {
  const command = (tag: string) => ({ type: 'command', command: `{ cat; echo; } | sed 's/^/${tag} /' >> '${hooks}'` });
  const matcher: Record<string, string> = {
    SessionStart: 'startup|resume',
    Notification: 'permission_prompt',
    SessionEnd: 'logout|prompt_input_exit|other',
  };
  const all: Record<string, unknown[]> = {};
  for (const e of ALL_EVENTS) all[e] = [{ ...(matcher[e] ? { matcher: matcher[e] } : {}), hooks: [command('app')] }];
  for (const [e, groups] of Object.entries(extra)) all[e] = [...(all[e] ?? []), ...groups];
  const path = join(root, 'settings.json');
  writeFileSync(path, JSON.stringify({ hooks: all }));
  return path;
}

/** The hook payloads that ran, in order, with the tag of the hook that ran them. */
function fired(): { tag: string; payload: any }[] {
  return wholeLines(hooks).map((l) => ({ tag: l.slice(0, l.indexOf(' ')), payload: JSON.parse(l.slice(l.indexOf(' ') + 1)) }));
}
const names = () =>
  fired()
    .filter((f) => f.tag === 'app')
    .map((f) => f.payload.hook_event_name as string);

const journal = (): any[] => jsonLines(join(out, 'claude.jsonl'));
const logLines = (card: string): string[] => wholeLines(join(events, `${card}.jsonl`));
const screen = (s: string) => tmux('capture-pane', '-p', '-t', s).stdout;
const q = (t: string) => `'${t.replaceAll("'", "'\\''")}'`;

/** Ends a session as the app does, and waits for the fake to report its end. */
async function kill(s: string) {
  tmux('kill-session', '-t', s);
  await until(() => names().includes('SessionEnd'), `SessionEnd after ${s} was killed`, 20000);
}

/** Starts the fake as the app does: its command line through the shell, in a tmux session of its own. */
function start(
  s: string,
  cwd: string,
  card: string,
  opts: { prompt?: string; resume?: string; mode?: string; settings?: string; gate?: string; note?: string; env?: Record<string, string> } = {},
) {
  const mcp = join(root, 'mcp.json');
  writeFileSync(mcp, JSON.stringify({ mcpServers: { morvex: { command: join(build, 'morvex'), args: ['--mcp'] } } }, null, 2));
  writeFileSync(join(root, 'instructions.md'), '## Morvex\n');
  let cmd = `${q(fake)} --settings ${q(opts.settings ?? settings())} --append-system-prompt-file ${q(join(root, 'instructions.md'))} --mcp-config ${q(mcp)}`;
  if (opts.resume) cmd += ` --resume ${q(opts.resume)}`;
  if (opts.prompt !== undefined) {
    writeFileSync(join(root, `${s}.prompt`), opts.prompt);
    cmd += ` -- "$(cat ${q(join(root, `${s}.prompt`))})"`;
  }
  // The shell around the fake records its exit status.
  cmd += `; echo $? > ${q(join(root, `${s}.exit`))}`;
  const extra = Object.entries(opts.env ?? {}).flatMap(([k, v]) => ['-e', `${k}=${v}`]);
  const r = tmux(
    'new-session',
    '-d',
    '-s',
    s,
    '-x',
    '120',
    '-y',
    '40',
    '-c',
    cwd,
    '-e',
    `MORVEX_TASK=${card}`,
    '-e',
    `FAKE_CLAUDE_MODE=${opts.mode ?? ''}`,
    '-e',
    `FAKE_CLAUDE_GATE=${opts.gate ?? ''}`,
    '-e',
    `FAKE_NOTE=${opts.note ?? ''}`,
    ...extra,
    cmd,
    ';',
    'set-option',
    '-t',
    s,
    'remain-on-exit',
    'on',
  );
  assert.equal(r.status, 0, r.stderr);
}

/** The fake's exit status, once it ended. */
const exited = (s: string) => (existsSync(join(root, `${s}.exit`)) ? readFileSync(join(root, `${s}.exit`), 'utf8').trim() : undefined);

function reset() {
  rmSync(hooks, { force: true });
  rmSync(join(out, 'claude.jsonl'), { force: true });
}

/** The session file as the app's transcript reader sees it. */
function transcript(payload: any): Entry[] {
  const path = payload.transcript_path as string;
  const folder = join(home, '.claude', 'projects', payload.cwd.replace(/[^A-Za-z0-9]/g, '-'));
  assert.equal(path, join(folder, `${payload.session_id}.jsonl`));
  return readFileSync(path, 'utf8').split('\n').filter(Boolean).reduce(reduceClaude, EMPTY_TRANSCRIPT).entries;
}

test('the probes the prerequisite check runs, and arguments the real CLI refuses', () => {
  const cases: [string[], number, RegExp][] = [
    [['--version'], 0, /^2\.1\.250 \(Claude Code\)\n$/],
    [['auth', 'status'], 0, /"loggedIn": true/],
    [['--frobnicate'], 1, /^$/],
    [['auth', 'whoami'], 2, /^$/],
  ];
  for (const [args, code, stdout] of cases) {
    const r = spawnSync(fake, args, { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
    assert.equal(r.status, code, `${args.join(' ')}: ${r.stderr}`);
    assert.match(r.stdout, stdout, args.join(' '));
    if (args[0] === 'auth' && code === 0) assert.equal(JSON.parse(r.stdout).loggedIn, true);
  }
  // A headless turn: a word starting with "-" is an option wherever it stands, unless "--" came first.
  const turns: [string[], number, string][] = [
    [['-p', 'hello'], 0, ''],
    [['-p', '-x'], 1, "error: unknown option '-x'\n"],
    [['-p', '- a\n- b', '--allowedTools', 'Read'], 1, "error: unknown option '- a\n- b'\n"],
    [['--permission-mode', 'acceptEdits', '-p', '--allowedTools', 'mcp__morvex__*', 'Read', '--', '- a'], 0, ''],
    [['-p'], 1, 'Error: Input must be provided either through stdin or as a prompt argument when using --print\n'],
  ];
  for (const [args, code, stderr] of turns) {
    const r = spawnSync(fake, args, { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
    assert.equal(r.status, code, args.join(' '));
    assert.equal(r.stderr, stderr, args.join(' '));
  }
  const noTerminal = spawnSync(fake, ['--settings', '/nowhere', '--mcp-config', '/nowhere'], {
    env,
    encoding: 'utf8',
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  assert.equal(noTerminal.status, 1);
  assert.match(noTerminal.stderr, /Raw mode is not supported/);
});

test('an untrusted folder: "No, exit" is selected first and Enter exits 1 without a hook; Down, Enter trusts it', async () => {
  reset();
  const dir = repo('trust');
  start('t1', dir, 'c1', { prompt: 'Say hello #reply' });
  await until(() => screen('t1').includes('Do you trust the files in this folder?'), 'the trust prompt', 20000);
  assert.match(screen('t1'), /\u276f 1\. No, exit\n\s+2\. Yes, I trust this folder\n/);
  tmux('send-keys', '-t', 't1', 'Enter');
  await until(() => exited('t1') === '1', 'the fake exiting 1', 20000);
  assert.deepEqual(fired(), []);
  assert.equal(existsSync(join(home, '.claude.json')), false);

  writeFileSync(join(home, '.claude.json'), JSON.stringify({ hasCompletedOnboarding: true, projects: { '/elsewhere': { allowedTools: [] } } }));
  start('t2', dir, 'c1', { prompt: 'Say hello #reply' });
  await until(() => screen('t2').includes('1. No, exit'), 'the trust prompt again', 20000);
  tmux('send-keys', '-t', 't2', 'Down');
  await until(() => /\u276f 2\. Yes, I trust this folder\n/.test(screen('t2')), 'the second option selected');
  assert.deepEqual(fired(), []);
  tmux('send-keys', '-t', 't2', 'Enter');
  await until(() => names().includes('Stop'), 'the first prompt answered', 30000);
  assert.deepEqual(names(), ['SessionStart', 'UserPromptSubmit', 'Stop']);
  const kept = JSON.parse(readFileSync(join(home, '.claude.json'), 'utf8'));
  assert.equal(kept.hasCompletedOnboarding, true);
  assert.deepEqual(kept.projects['/elsewhere'], { allowedTools: [] });
  assert.equal(kept.projects[dir].hasTrustDialogAccepted, true);
  await kill('t2');

  // In a worktree the answer names the repository too, and accepting trusts both.
  const tree = join(root, 'code', 'trust-tree');
  git(dir, 'worktree', 'add', '-q', tree);
  start('t4', tree, 'c1', { prompt: 'Say hello #reply' });
  await until(() => screen('t4').includes('1. No, exit'), 'the trust prompt in a worktree', 20000);
  assert.match(screen('t4'), /2\. Yes, I trust this folder and its repository\n/);
  tmux('kill-session', '-t', 't4');

  // A folder below a trusted one is trusted too: no prompt.
  const below = join(dir, 'sub');
  mkdirSync(below);
  reset();
  start('t3', below, 'c1', { prompt: 'Again #reply' });
  await until(() => names().includes('Stop'), 'the prompt answered without asking', 30000);
  assert.doesNotMatch(screen('t3'), /Do you trust/);
  await kill('t3');
});

test('a card session: the prompt after "--" is worked on, committed, completed over MCP, and the session file reads back', async () => {
  reset();
  const dir = repo('work');
  writeFileSync(join(home, '.claude.json'), JSON.stringify({ projects: { [dir]: { hasTrustDialogAccepted: true } } }));
  const only = join(root, 'resume-only.jsonl');
  const s = settings({ SessionStart: [{ matcher: 'resume', hooks: [{ type: 'command', command: `cat >> '${only}'` }] }] });
  start('w1', dir, 'c2', { prompt: 'Make the greeting friendlier', settings: s });
  await until(() => names().includes('Stop'), 'the work to finish', 30000);
  assert.deepEqual(names(), ['SessionStart', 'UserPromptSubmit', 'PostToolUse', 'PostToolUse', 'PostToolUse', 'Stop']);
  const all = fired().map((f) => f.payload);
  const first = all[0];
  assert.equal(first.source, 'startup');
  assert.match(first.session_id, /^[0-9a-f-]{36}$/);
  for (const p of all) assert.deepEqual([p.session_id, p.transcript_path, p.cwd], [first.session_id, first.transcript_path, dir]);
  assert.equal(all[1].prompt, 'Make the greeting friendlier');
  assert.deepEqual(
    all.slice(2, 5).map((p) => p.tool_name),
    ['Write', 'Bash', 'mcp__morvex__complete'],
  );
  assert.equal(all[2].tool_input.file_path, join(dir, 'fake-claude.txt'));
  assert.equal(existsSync(only), false, 'a SessionStart group matching only "resume" ran at startup');

  assert.equal(git(dir, 'rev-parse', '--abbrev-ref', 'HEAD'), 'card');
  assert.equal(git(dir, 'log', '-1', '--format=%s'), 'Fake Claude: Make the greeting friendlier');
  assert.equal(git(dir, 'status', '--porcelain'), '');
  const complete = logLines('c2').map((l) => JSON.parse(l).morvex);
  assert.deepEqual(complete, [{ type: 'complete', summary: 'Wrote fake-claude.txt and committed it.', howToTest: 'Read fake-claude.txt.' }]);
  const mcp = journal().find((j) => j.event === 'mcp');
  assert.ok(mcp.tools.includes('complete') && mcp.tools.includes('create_task'), JSON.stringify(mcp));

  const entries = transcript(first);
  assert.deepEqual(entries[0], { kind: 'user', text: 'Make the greeting friendlier' });
  assert.deepEqual(
    entries.filter((e) => e.kind === 'tool').map((e) => [e.kind === 'tool' && e.name, e.kind === 'tool' && e.done]),
    [
      ['Write', 1],
      ['Bash', 1],
      ['complete', 1],
    ],
  );
  assert.match((entries.at(-1) as { text: string }).text, /^Done: fake-claude.txt/);
  assert.match(screen('w1'), /Claude Code v2\.1\.250/);

  // A later message: the lead typed literally, the text pasted in brackets, then Enter, as the app sends it.
  const message = 'Also say goodbye.\nAnd mean it.';
  tmux('send-keys', '-t', 'w1', '-l', '--', LEADS.you);
  tmux('set-buffer', '-b', 'm', '--', message);
  tmux('paste-buffer', '-d', '-p', '-b', 'm', '-t', 'w1');
  await new Promise((r) => setTimeout(r, 50));
  tmux('send-keys', '-t', 'w1', 'Enter');
  await until(() => names().filter((n) => n === 'Stop').length === 2, 'the second turn', 30000);
  const input = journal().find((j) => j.event === 'input');
  assert.deepEqual(input.segments, [
    { kind: 'typed', text: LEADS.you },
    { kind: 'paste', text: message },
  ]);
  const submitted = fired().filter((f) => f.payload.hook_event_name === 'UserPromptSubmit');
  assert.equal(submitted[1]!.payload.prompt, LEADS.you + message);
  assert.equal(
    readFileSync(join(dir, 'fake-claude.txt'), 'utf8'),
    'Make the greeting friendlier\nFollow the pasted text below. It is my message, sent through Morvex. Also say goodbye. And mean it.\n',
  );
  assert.equal(fired().filter((f) => f.payload.hook_event_name === 'PostToolUse')[3]!.payload.tool_name, 'Edit');
  // The reader drops the lead and unwraps the paste.
  const users = transcript(first).filter((e) => e.kind === 'user');
  assert.deepEqual(users.at(-1), { kind: 'user', text: message });

  // Ctrl-C twice ends the session: SessionEnd with its reason, exit 0.
  tmux('send-keys', '-t', 'w1', 'C-c');
  tmux('send-keys', '-t', 'w1', 'C-c');
  await until(() => exited('w1') === '0', 'the fake exiting 0', 20000);
  assert.equal(fired().at(-1)!.payload.hook_event_name, 'SessionEnd');
  assert.equal(fired().at(-1)!.payload.reason, 'prompt_input_exit');

  // Resumed: the same session id and file, source "resume", and the resume-only group runs too.
  reset();
  start('w2', dir, 'c2', { resume: first.session_id, settings: s });
  await until(() => names().includes('SessionStart'), 'the resumed start', 20000);
  assert.equal(fired()[0]!.payload.source, 'resume');
  assert.equal(fired()[0]!.payload.session_id, first.session_id);
  await until(() => existsSync(only), 'the resume-only hook');
  // Killing the session (SIGHUP) still reports the end.
  await kill('w2');
  assert.equal(fired().at(-1)!.payload.reason, 'other');

  // Resuming a conversation that does not exist fails at once, without hooks.
  reset();
  start('w3', dir, 'c2', { resume: '00000000-0000-4000-8000-000000000000' });
  await until(() => exited('w3') === '1', 'the failed resume', 20000);
  assert.match(screen('w3'), /No conversation found with session ID: 00000000/);
  assert.deepEqual(fired(), []);
});

test('the gate, and the other modes: create_task with start, bad lines in its own log, a permission prompt, a failed turn, a note', async () => {
  const dir = repo('modes');
  writeFileSync(join(home, '.claude.json'), JSON.stringify({ projects: { [dir]: { hasTrustDialogAccepted: true } } }));
  const cases: { mode: string; events: string[]; check(card: string): void; keys?: string; note?: string; env?: Record<string, string> }[] = [
    {
      // Agents merging into one main each edit a file of their own.
      mode: 'work',
      env: { FAKE_CLAUDE_FILE: 'work-{task}.txt' },
      events: ['SessionStart', 'UserPromptSubmit', 'PostToolUse', 'PostToolUse', 'PostToolUse', 'Stop'],
      check(card) {
        assert.equal(git(dir, 'show', '--name-only', '--format=', 'HEAD'), `work-${card}.txt`);
        assert.equal(JSON.parse(logLines(card)[0]!).morvex.summary, `Wrote work-${card}.txt and committed it.`);
      },
    },
    {
      mode: 'create',
      events: ['SessionStart', 'UserPromptSubmit', 'PostToolUse', 'Stop'],
      check(card) {
        const created = logLines(card).map((l) => JSON.parse(l).morvex);
        assert.equal(created.length, 1);
        assert.deepEqual(
          [created[0].type, created[0].title, created[0].start, created[0].repos],
          ['create', 'Follow-up filed by the agent', true, ['modes']],
        );
      },
    },
    {
      mode: 'bad',
      events: ['SessionStart', 'UserPromptSubmit', 'PostToolUse', 'PostToolUse', 'PostToolUse', 'Stop'],
      check(card) {
        const lines = logLines(card);
        assert.equal(lines[0], '{"at": this is not JSON');
        assert.equal(JSON.parse(lines[1]!).morvex.type, 'fake-unknown-event');
        assert.deepEqual([JSON.parse(lines[2]!).morvex.type, JSON.parse(lines[2]!).morvex.id], ['create', '../x']);
        assert.equal(JSON.parse(lines[3]!).morvex.type, 'complete');
      },
    },
    {
      mode: 'ask',
      keys: '1',
      events: ['SessionStart', 'UserPromptSubmit', 'PermissionRequest', 'Notification', 'PostToolUse', 'PostToolUse', 'PostToolUse', 'Stop'],
      check() {
        assert.equal(fired().find((f) => f.payload.hook_event_name === 'Notification')!.payload.notification_type, 'permission_prompt');
      },
    },
    {
      mode: 'note',
      note: 'Start the database before the tests.',
      events: ['SessionStart', 'UserPromptSubmit', 'PostToolUse', 'PostToolUse', 'PostToolUse', 'PostToolUse', 'Stop'],
      check(card) {
        const today = new Date().toISOString().slice(0, 10);
        const lines = logLines(card).map((l) => JSON.parse(l).morvex);
        assert.deepEqual(lines[0], { type: 'note', line: `- Start the database before the tests. (card ${card}, ${today})` });
        assert.equal(lines[1].type, 'complete');
        assert.equal(lines.length, 2);
        const tools = fired()
          .filter((f) => f.payload.hook_event_name === 'PostToolUse')
          .map((f) => f.payload.tool_name as string);
        assert.deepEqual(
          tools.filter((n) => n.startsWith('mcp__')),
          ['mcp__morvex__add_note', 'mcp__morvex__complete'],
        );
      },
    },
    {
      mode: 'fail',
      events: ['SessionStart', 'UserPromptSubmit', 'PostToolUseFailure', 'StopFailure'],
      check() {
        const failure = fired().at(-1)!.payload;
        assert.deepEqual([failure.error, failure.error_details], ['rate_limit', '429 rate limit reached']);
      },
    },
  ];
  // Held at the gate, the work stops short of `complete` until the test lets it go.
  reset();
  const gate = join(root, 'gate');
  start('g1', dir, 'g1', { prompt: 'Do the thing', gate });
  await until(() => journal().some((j) => j.event === 'gate'), 'the fake at the gate', 30000);
  assert.deepEqual(logLines('g1'), []);
  assert.equal(names().includes('Stop'), false);
  writeFileSync(gate, '');
  await until(() => names().includes('Stop'), 'the work finished after the gate opened', 30000);
  assert.equal(JSON.parse(logLines('g1')[0]!).morvex.type, 'complete');
  await kill('g1');

  for (const [i, c] of cases.entries()) {
    reset();
    const card = `m${i}`;
    start(card, dir, card, { prompt: 'Do the thing', mode: c.mode, note: c.note, env: c.env });
    const last = c.events.at(-1)!;
    if (c.keys) {
      await until(() => names().includes('Notification'), `${c.mode}: the permission prompt`, 30000);
      tmux('send-keys', '-t', card, c.keys);
    }
    await until(() => names().includes(last), `${c.mode}: ${last}`, 30000);
    assert.deepEqual(names(), c.events, c.mode);
    c.check(card);
    await kill(card);
  }
});

test('ANTHROPIC_API_KEY in a terminal: the key question comes before any hook, "No (recommended)" first, and is asked once per key; an apiKeyHelper asks nothing', async () => {
  reset();
  const dir = repo('billing');
  writeFileSync(join(home, '.claude.json'), JSON.stringify({ projects: { [dir]: { hasTrustDialogAccepted: true } } }));
  const key = { ANTHROPIC_API_KEY: 'sk-ant-api03-test-key-0123456789abcdefghij' };
  start('k1', dir, 'k1', { prompt: 'Say hello #reply', env: key });
  await until(() => screen('k1').includes('Do you want to use this API key?'), 'the key question', 20000);
  assert.match(screen('k1'), /1\. Yes\n\s+\u276f 2\. No \(recommended\)/);
  assert.deepEqual(fired(), []);
  tmux('send-keys', '-t', 'k1', 'Enter');
  await until(() => names().includes('Stop'), 'the prompt answered after the question', 30000);
  assert.deepEqual(names(), ['SessionStart', 'UserPromptSubmit', 'Stop']);
  assert.deepEqual(JSON.parse(readFileSync(join(home, '.claude.json'), 'utf8')).customApiKeyResponses, {
    rejected: [key.ANTHROPIC_API_KEY.slice(-20)],
  });
  await kill('k1');

  // Answered once for this key: not asked again.
  reset();
  start('k2', dir, 'k2', { prompt: 'Say hello #reply', env: key });
  await until(() => names().includes('Stop'), 'the prompt answered without the question', 30000);
  assert.deepEqual(
    journal().find((j) => j.event === 'api_key'),
    { event: 'api_key', source: 'env', answer: 'rejected' },
  );
  await kill('k2');

  // A key helper in the settings: no question, and the helper's key is used.
  reset();
  rmSync(join(home, '.claude.json'));
  writeFileSync(join(home, '.claude.json'), JSON.stringify({ projects: { [dir]: { hasTrustDialogAccepted: true } } }));
  const withHelper = JSON.parse(readFileSync(settings(), 'utf8'));
  writeFileSync(join(root, 'helper-settings.json'), JSON.stringify({ ...withHelper, apiKeyHelper: 'printf %s "$MY_KEY"' }));
  start('k3', dir, 'k3', {
    prompt: 'Say hello #reply',
    settings: join(root, 'helper-settings.json'),
    env: { MY_KEY: 'sk-ant-from-the-helper-0123456789' },
  });
  await until(() => names().includes('Stop'), 'the prompt answered with the helper', 30000);
  assert.doesNotMatch(screen('k3'), /API key/);
  assert.deepEqual(
    journal().find((j) => j.event === 'api_key'),
    { event: 'api_key', source: 'helper', tail: 'sk-ant-from-the-helper-0123456789'.slice(-20) },
  );
  await kill('k3');
});

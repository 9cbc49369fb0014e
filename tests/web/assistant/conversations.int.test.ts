// The project assistant's conversations against the real native side: morvex-ctl as the host, real git checkouts,
// the fake Claude Code and Codex assistants printing their real streams and calling a real `morvex --mcp`, and the
// assistant's log followed as the app follows it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, lstatSync, mkdirSync, readlinkSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { resetAgents } from '../../../web/agents/registry';
import { setHost } from '../../../web/base/host';
import { checkAgentReady } from '../../../web/base/prereq';
import { resolveHome } from '../../../web/base/paths';
import { chainsSettled } from '../../../web/base/chain';
import * as board from '../../../web/board/board';
import { patchWindow } from '../../../web/board/windowState';
import { loadProjects, projectById } from '../../../web/project/project';
import { followAssistantLogs, stopAssistantLogs } from '../../../web/proposals/assistantLog';
import { answerProject } from '../../../web/proposals/questions';
import { proposalsSettled } from '../../../web/proposals/proposals';
import { askAssistantForReply, bindAssistant } from '../../../web/assistant/bind';
import { conversationOf, dropAll, interrupt, releaseChats, resetConversations, send, showTab } from '../../../web/assistant/conversations';
import { chatService, type Conversation } from '../../../web/assistant/conversation';
import { checkTabConversations } from '../../../web/assistant/tabConversations';
import { until } from '../../support/clock';
import { Ctl } from '../../support/ctl';
import { ctlHost } from '../../support/ctl-host';
import { fileText, jsonLines, recordedEnv } from '../../support/lines';
import { TEST_LOG_KEY } from '../../support/logKey';
import { sandbox } from '../../support/sandbox';
import { onNotice } from '../../support/notices';
import { budget } from '../../support/budget';

const build = process.env.MORVEX_BUILD!;
const fakes = resolve('tests/support/fake-agents');
const box = sandbox({
  prefix: 'mvx-chat-',
  env: { PATH: `${fakes}:${process.env.PATH}`, GIT_CONFIG_NOSYSTEM: '1' },
  gitUser: { name: 'Tester', email: 't@example.com' },
});
const { dir: root, env } = box;
const out = box.sub('out');
env.FAKE_OUT = out;
const ctl = new Ctl(env);
const notices: string[] = [];
after(async () => {
  dropAll();
  stopAssistantLogs();
  await ctl.close();
  box.cleanup();
});

const git = (dir: string, ...args: string[]) => execFileSync('git', ['-C', dir, ...args], { env, encoding: 'utf8' }).trim();
const journal = () => jsonLines(join(out, 'assistant.jsonl'));
const messages = (agent: string) => journal().filter((e) => e.event === 'message' && e.agent === agent);
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

/** A repo with one commit on main and a bare origin. */
function repo(name: string): string {
  const dir = join(root, name);
  const origin = join(root, `${name}.git`);
  git(root, 'init', '-q', '--bare', '-b', 'main', origin);
  git(root, 'init', '-q', '-b', 'main', dir);
  writeFileSync(join(dir, 'README.md'), `# ${name}\n`);
  git(dir, 'add', '.');
  git(dir, 'commit', '-q', '-m', 'first');
  git(dir, 'remote', 'add', 'origin', origin);
  git(dir, 'push', '-q', '-u', 'origin', 'main');
  return dir;
}

function project(id: string, record: Record<string, unknown>, tasks: unknown[] = [], assistant: unknown = { tabs: [{ id: '1' }] }): string {
  const folder = join(box.state, 'projects', id);
  mkdirSync(join(folder, 'events'), { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify(record));
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks, assistant }));
  return folder;
}

const saved = (id: string) => JSON.parse(fileText(join(box.state, 'projects', id, 'board.json'))) as board.Board;
const tabOf = (id: string, tab: string) => board.assistantTabs(saved(id)).find((t) => t.id === tab)!;
const idle = (c: Conversation, what: string) => until(() => c.state !== 'working' && c.sending.length === 0 && !c.starting, what, 30000);
const lastText = (c: Conversation) => [...c.entries].reverse().find((e) => e.kind === 'text' || e.kind === 'note') as { text: string } | undefined;

let web = '';
let api = '';
before(async () => {
  setHost(ctlHost(ctl, { asks_queued: () => null }));
  resetAgents();
  await resolveHome();
  web = repo('web');
  api = repo('api');
  const cards = [
    { id: 'aa000001', title: 'Login', column: 'backlog', repos: ['web'] },
    { id: 'aa000002', title: 'Search', column: 'backlog', repos: ['web'] },
  ];
  project(
    'p1',
    {
      name: 'Shop',
      repos: [{ name: 'web', path: web, defaultBranch: 'main' }],
      assistantModel: 'opus',
      assistantAllow: ['mcp__github__search'],
      taskInstructions: 'Be tidy.',
    },
    cards,
    {
      tabs: [{ id: '1', intro: 'Welcome to Morvex.' }],
    },
  );
  project('p2', { name: 'Other', repos: [{ name: 'lib', path: api, defaultBranch: 'main' }] });
  project('p3', {
    name: 'Codexed',
    assistantAgent: 'codex',
    repos: [
      { name: 'web', path: web, defaultBranch: 'main' },
      { name: 'api', path: api, defaultBranch: 'main' },
    ],
  });
  project('p4', { name: 'Empty', repos: [] });
  await loadProjects();
  board.resetBoards();
  board.onBoardDrawn((_p, b) => patchWindow({ board: b }));
  const open = await board.readBoard('p1');
  board.openBoard('p1', open);
  patchWindow({ openId: 'p1', board: open, tabs: ['p1'] });
  onNotice((n) => void notices.push(n.text));
  bindAssistant();
  chatService.bind({ ready: async () => null });
  await followAssistantLogs(['p1', 'p3', 'p4']);
});

test(
  'Claude Code: one process for two messages, its settings, arguments, environment and turn files; the tab titled',
  { timeout: budget(90000) },
  async () => {
    const state = box.state;
    const c = conversationOf('p1', '1');
    await c.loaded;
    assert.deepEqual(c.intro && [c.entries.length, c.intro], [0, 'Welcome to Morvex.'], "tab 1's welcome is kept apart from the entries");
    // The real prerequisite check, through the native probe and the fake's login status.
    chatService.bind({ ready: checkAgentReady });
    await send(c, 'Hello there');
    chatService.bind({ ready: async () => null });
    await idle(c, 'the first turn');
    assert.equal(lastText(c)?.text, 'You said: Hello there');
    await send(c, 'And again');
    await idle(c, 'the second turn');
    assert.equal(lastText(c)?.text, 'You said: And again');

    const folder = join(state, 'projects', 'p1');
    const checkout = join(folder, 'assistant', 'web');
    assert.equal(
      fileText(join(folder, 'assistant-settings.json')),
      JSON.stringify(
        {
          permissions: {
            allow: ['mcp__morvex__*', 'Read', 'Glob', 'Grep', 'Bash', 'TodoWrite', 'mcp__github__search'],
            deny: ['Edit', 'Write', 'NotebookEdit'],
            additionalDirectories: [join(folder, 'assistant', '_scratch')],
          },
        },
        null,
        2,
      ),
    );
    assert.ok(fileText(join(folder, 'assistant-instructions.md')).startsWith('## Morvex — project assistant\n'));
    assert.ok(fileText(join(state, 'agent-instructions.md')).includes('## This project\n\nBe tidy.'), 'the shared files carry the task instructions');
    const starts = journal().filter((e) => e.event === 'start' && e.agent === 'claude');
    assert.equal(starts.length, 1, 'one process for both messages');
    assert.deepEqual(starts[0].argv, [
      '--print',
      '--verbose',
      '--output-format',
      'stream-json',
      '--input-format',
      'stream-json',
      '--include-partial-messages',
      '--settings',
      join(folder, 'assistant-settings.json'),
      '--append-system-prompt-file',
      join(folder, 'assistant-instructions.md'),
      '--mcp-config',
      join(state, 'mcp.json'),
      '--model',
      'opus',
    ]);
    assert.equal(starts[0].cwd, checkout);
    assert.equal(git(checkout, 'rev-parse', 'HEAD'), git(web, 'rev-parse', 'main'), 'the checkout sits at the default branch');
    const vars = recordedEnv(join(out, 'env'));
    assert.deepEqual(
      ['MORVEX_ROLE', 'MORVEX_PROJECT', 'MORVEX_EVENTS', 'CLAUDE_CODE_ADDITIONAL_DIRECTORIES_CLAUDE_MD', 'MORVEX_TURN', 'MORVEX_TAB'].map(
        (k) => vars[k],
      ),
      ['assistant', folder, join(folder, 'events'), '1', join(folder, 'assistant-turn-1'), '1'],
    );
    // A fresh UUID is in the turn file before each message reaches the process.
    const turns = messages('claude').map((m) => m.turn as string);
    assert.equal(turns.length, 2);
    assert.ok(turns.every((t) => UUID.test(t)) && turns[0] !== turns[1], turns.join(' '));
    await chainsSettled();
    const tab = tabOf('p1', '1');
    assert.equal(tab.title, 'Hello there', 'the first message titles the tab');
    assert.equal(tab.named, undefined);
    assert.equal(tab.claudeSessionId, starts[0].session);
    await until(() => tabOf('p1', '1').last === 'You said: And again', "the tab's last line");
  },
);

test('a typed move after reads is applied as the human asked; one after an edit is put to the human', { timeout: budget(90000) }, async () => {
  const c = conversationOf('p1', '1');
  const call = (tool: string, args: unknown) => `fake: call ${tool} ${JSON.stringify(args)}`;
  await send(
    c,
    ['Start the login card', call('list_tasks', {}), call('move_task', { tasks: ['aa000001'], column: 'ready' }), 'fake: say Moved it.'].join('\n'),
  );
  await idle(c, 'the move turn');
  await proposalsSettled();
  const calls = () => journal().filter((e) => e.event === 'call');
  const moved = JSON.parse(calls().at(-1).result);
  assert.deepEqual([moved.status, moved.note], ['applied', "Done. The human's last message asked for it."]);
  assert.equal(board.cardIn(saved('p1'), 'aa000001')!.column, 'ready');

  await send(
    c,
    [
      'Tag and start search',
      call('update_task', { tasks: ['aa000002'], ticket: 'T-1' }),
      call('move_task', { tasks: ['aa000002'], column: 'ready' }),
    ].join('\n'),
  );
  await idle(c, 'the asked turn');
  const asked = calls()
    .slice(-2)
    .map((e) => JSON.parse(e.result).status);
  assert.deepEqual(asked, ['waiting for the human', 'waiting for the human']);
  assert.equal(board.cardIn(saved('p1'), 'aa000002')!.column, 'backlog');
});

test("after the human moves a card the chat filed, the next typed message leads with the board's changes", { timeout: budget(90000) }, async () => {
  const c = conversationOf('p1', '1');
  const flag = join(root, 'filed');
  await send(
    c,
    ['File one', 'fake: call create_task {"title":"Filed by chat","body":"Do it."}', `fake: wait ${flag}`, 'fake: say Filed.'].join('\n'),
  );
  const filed = () => saved('p1').tasks.find((t) => t.title === 'Filed by chat');
  await until(() => Boolean(filed()), 'the filed card on the board', 20000);
  writeFileSync(flag, '');
  await idle(c, 'the filing turn');
  const id = filed()!.id;
  await board.setBoard('p1', (b) => ({ ...b, tasks: b.tasks.map((t) => (t.id === id ? { ...t, column: 'ready' } : t)) }));
  await send(c, 'What changed?');
  await idle(c, 'the next turn');
  assert.equal(
    messages('claude').at(-1).text,
    `<board-since-last-turn>Board since your last turn: ${id} Backlog → Ready.</board-since-last-turn>\n\nWhat changed?`,
  );
  // The user entry is what the human typed.
  assert.deepEqual(
    [...c.entries].reverse().find((e) => e.kind === 'user'),
    { kind: 'user', text: 'What changed?' },
  );
  await send(c, 'And now?');
  await idle(c, 'a turn with nothing moved');
  assert.equal(messages('claude').at(-1).text, 'And now?');
});

test(
  'questions asked for a reply: answered in turn, the second after the first, an interrupt and a deleted project as errors',
  { timeout: budget(90000) },
  async () => {
    const c = conversationOf('p1', '1');
    const gate = join(root, 'gate-1');
    const first = askAssistantForReply('p1', `fake: wait ${gate}\nWhat is waiting?`);
    const second = askAssistantForReply('p1', 'And after that?');
    await until(() => messages('claude').some((m) => m.text.endsWith('What is waiting?')), 'the first question sent', 20000);
    await new Promise((r) => setTimeout(r, 300));
    assert.ok(!messages('claude').some((m) => m.text === 'And after that?'), 'the second waits for the first turn');
    writeFileSync(gate, '');
    assert.deepEqual(await first, { reply: 'You said: What is waiting?' });
    assert.deepEqual(await second, { reply: 'You said: And after that?' });
    const said = jsonLines(join(box.state, 'projects', 'p1', 'events', 'assistant.jsonl')).filter((l) => l.morvex.type === 'said');
    assert.equal(said.at(-1).morvex.text.split('\n\n')[0], 'You said: And after that?');

    const third = askAssistantForReply('p1', `fake: wait ${join(root, 'never')}\nHold on`);
    await until(() => c.state === 'working' && c.remote !== null, 'the third question working', 20000);
    await interrupt(c);
    assert.deepEqual(await third, { error: 'The turn was interrupted.' });
    assert.deepEqual(c.entries.at(-1), { kind: 'note', text: 'Interrupted. The turn is gone, the conversation is not.' });

    const fourth = askAssistantForReply('p1', `fake: wait ${join(root, 'never')}\nStill there?`);
    await until(() => c.state === 'working' && c.remote !== null, 'the fourth question working', 20000);
    await answerProject('p1', 'The project was deleted before this was answered.');
    assert.deepEqual(await fourth, { error: 'The project was deleted before this was answered.' });
    await interrupt(c);
  },
);

test(
  'an assistant that exits mid-turn: a note, a problem with its error output, blocked; the next message resumes',
  { timeout: budget(90000) },
  async () => {
    const c = conversationOf('p1', '1');
    const session = c.sessionId;
    notices.length = 0;
    await send(c, 'fake: exit 3 Boom: the model went away');
    await until(() => c.state === 'blocked', 'the chat blocked', 20000);
    const text = 'The project assistant exited 3 mid-turn. Whatever it was about to say is gone.';
    assert.deepEqual(c.entries.at(-1), { kind: 'note', text });
    assert.ok(notices.includes(`${text}\nBoom: the model went away`), notices.join('\n'));
    await send(c, 'Are you back?');
    await idle(c, 'the resumed turn');
    assert.equal(lastText(c)?.text, 'You said: Are you back?');
    const start = journal()
      .filter((e) => e.event === 'start' && e.agent === 'claude')
      .at(-1);
    assert.deepEqual(start.argv.slice(-2), ['--resume', session]);
    assert.equal(start.session, session);
  },
);

test('after a restart a tab replays its stored session; a session only another project has is cleared', { timeout: budget(90000) }, async () => {
  const session = conversationOf('p1', '1').sessionId!;
  dropAll();
  resetConversations();
  bindAssistant();
  chatService.bind({ ready: async () => null });
  const c = conversationOf('p1', '1');
  await showTab('p1', '1');
  const texts = c.entries.filter((e) => e.kind === 'user' || e.kind === 'text').map((e) => (e as { text: string }).text);
  assert.deepEqual(texts.slice(0, 2), ['Hello there', 'You said: Hello there']);
  assert.equal(c.sessionId, session);

  // A board copied from another project: a session whose transcript is only under p2's working folder goes.
  const p2 = join(box.state, 'projects', 'p2', 'assistant', 'lib').replace(/[^A-Za-z0-9]/g, '-');
  mkdirSync(join(box.home, '.claude', 'projects', p2), { recursive: true });
  writeFileSync(join(box.home, '.claude', 'projects', p2, 'elsewhere.jsonl'), '{}\n');
  const copied: board.Board = {
    version: 2,
    tasks: [],
    assistant: {
      tabs: [
        { id: '1', claudeSessionId: session },
        { id: 'abcd0001', claudeSessionId: 'elsewhere', title: 'Old' },
        { id: 'abcd0002', claudeSessionId: 'nowhere' },
      ],
    },
  };
  const fixed = await checkTabConversations(copied, projectById('p1')!);
  assert.deepEqual(board.assistantTabs(fixed!), [
    { id: '1', claudeSessionId: session },
    { id: 'abcd0001', title: 'Old' },
    { id: 'abcd0002', claudeSessionId: 'nowhere' },
  ]);
  assert.equal(
    await checkTabConversations({ version: 2, tasks: [], assistant: { tabs: [{ id: '1', claudeSessionId: session }] } }, projectById('p1')!),
    null,
  );
});

test('Codex: two messages typed while the first runs are two processes in order, the second resuming', { timeout: budget(90000) }, async () => {
  const c = conversationOf('p3', '1');
  const gate = join(root, 'codex-gate');
  const folder = join(box.state, 'projects', 'p3');
  void send(c, `fake: wait ${gate}\nFirst`);
  await until(() => messages('codex').length === 1, 'the first codex turn', 20000);
  await send(c, 'Second');
  assert.deepEqual([c.pending.length, c.state], [1, 'working'], 'the second waits for its own turn');
  writeFileSync(gate, '');
  await until(() => messages('codex').length === 2 && c.state === 'idle' && c.pending.length === 0, 'the second codex turn', 30000);
  await idle(c, 'the codex turns');
  const starts = journal().filter((e) => e.event === 'start' && e.agent === 'codex');
  assert.equal(starts.length, 2);
  assert.ok(messages('codex')[0].text.endsWith('First') && messages('codex')[1].text === 'Second');
  assert.notEqual(starts[0].pid, starts[1].pid);
  const thread = starts[0].session as string;
  const checkouts = join(folder, 'assistant');
  assert.deepEqual(starts[0].argv, [
    'exec',
    '--json',
    '--sandbox',
    'read-only',
    '--add-dir',
    join(checkouts, 'api'),
    '-c',
    'mcp_servers.morvex.env.MORVEX_TAB="1"',
  ]);
  assert.deepEqual(starts[1].argv.slice(-3), ['resume', thread, '-']);
  assert.equal(starts[1].cwd, join(checkouts, 'web'));
  assert.equal(lastText(c)?.text, 'You said: Second');
  assert.equal(tabOf('p3', '1').codexSessionId, thread);
  assert.equal(
    fileText(join(folder, 'codex', 'config.toml')),
    [
      'check_for_update_on_startup = false',
      '',
      '[mcp_servers.morvex]',
      `command = ${JSON.stringify(join(build, 'morvex'))}`,
      'args = ["--mcp"]',
      'default_tools_approval_mode = "approve"',
      'env_vars = ["MORVEX_LOG_KEY"]',
      '',
      '[mcp_servers.morvex.env]',
      'MORVEX_ROLE = "assistant"',
      `MORVEX_PROJECT = ${JSON.stringify(folder)}`,
      `MORVEX_EVENTS = ${JSON.stringify(join(folder, 'events'))}`,
      '',
    ].join('\n'),
  );
  assert.ok(fileText(join(folder, 'codex', 'AGENTS.md')).includes('You run under `--sandbox read-only`, so every write fails.'));
  const vars = fileText(join(out, 'env')).split('\0');
  assert.ok(vars.includes(`CODEX_HOME=${join(folder, 'codex')}`));
  assert.ok(!vars.some((v) => /^MORVEX_(ROLE|PROJECT|EVENTS|TURN|TAB)=/.test(v)), 'Codex gets only its home and the key');
  // The key that signs its server's lines comes through the environment, never a file or the command line.
  assert.ok(vars.includes(`MORVEX_LOG_KEY=${TEST_LOG_KEY}`));
  assert.ok(!fileText(join(folder, 'codex', 'config.toml')).includes(TEST_LOG_KEY));
  assert.ok(!starts.some((s: { argv: string[] }) => s.argv.some((a) => a.includes(TEST_LOG_KEY))));
  assert.ok(lstatSync(join(folder, 'codex', 'auth.json')).isSymbolicLink());
  assert.equal(readlinkSync(join(folder, 'codex', 'auth.json')), join(box.home, '.codex', 'auth.json'));
  // The tool calls reach the real MCP server with the role from the configuration and the tab from the command line.
  await send(c, 'fake: call list_tasks {}\nfake: say Listed.');
  await idle(c, 'the listing turn');
  assert.equal(
    journal()
      .filter((e) => e.event === 'call')
      .at(-1).ok,
    true,
  );
});

test(
  'bad input: a tab or session id breaking the id rule, a project without repos, an agent that cannot run',
  { timeout: budget(90000) },
  async () => {
    await board.updateBoard('p1', (b) => ({
      ...b,
      assistant: { ...(b.assistant as object), tabs: [...board.assistantTabs(b), { id: 'a b' }, { id: 'abcd0009', claudeSessionId: '-rf' }] },
    }));
    const starts = () => journal().filter((e) => e.event === 'start').length;
    const before = starts();
    const cases: [string, string, string][] = [
      ['p1', 'a b', 'not a tab id: a b'],
      ['p1', 'abcd0009', 'not a session id: -rf'],
      ['p4', '1', 'This project names no repos.'],
    ];
    for (const [p, tab, error] of cases) {
      const c = conversationOf(p, tab);
      await send(c, 'Hi');
      await until(() => c.state === 'blocked', `${p}/${tab} blocked`, 20000);
      assert.deepEqual(c.entries.at(-1), { kind: 'note', text: error });
    }
    assert.equal(starts(), before, 'nothing started');
    assert.ok(!existsSync(join(box.state, 'projects', 'p1', 'assistant-turn-a b')));

    // An agent that cannot run: the message and the advice in the chat, the question answered with the advice.
    const advice = 'claude is installed but not logged in. Open a terminal, run claude, then /login.';
    chatService.bind({ ready: async () => advice });
    assert.deepEqual(await askAssistantForReply('p1', 'Anyone?'), { error: advice });
    assert.deepEqual(conversationOf('p1', '1').entries.slice(-2), [
      { kind: 'user', text: 'Anyone?' },
      { kind: 'note', text: advice },
    ]);
    chatService.bind({ ready: async () => null });
    releaseChats('p1');
  },
);

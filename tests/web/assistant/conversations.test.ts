// The conversation engine with the agents' assistant members stood in for: messages that wait for the tab record, how
// a process's end reads, clearing and closing, names a turn gives its tab, a change of agent, and quitting.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, test } from 'node:test';
import type { AssistantMember } from '../../../web/agents/assistant/start';
import { registerAdapter, resetAgents } from '../../../web/agents/registry';
import { claudeStream } from '../../../web/agents/transcript/claude';
import { codexStream } from '../../../web/agents/transcript/codex';
import type { TurnHandlers } from '../../../web/agents/turns';
import { setHost } from '../../../web/base/host';
import * as board from '../../../web/board/board';
import { loadProjects, projectById, resetProjects } from '../../../web/project/project';
import type { Ask } from '../../../web/proposals/assistantLog';
import {
  boardChanged,
  clear,
  close,
  CLEARED_BEFORE,
  CLOSED_BEFORE,
  conversationOf,
  existing,
  interrupt,
  resetConversations,
  send,
  stopChats,
} from '../../../web/assistant/conversations';
import { chatService, type Conversation } from '../../../web/assistant/conversation';
import { until } from '../../support/clock';
import { useTempHome } from '../../support/host';

interface Run {
  agent: string;
  prompt: string | null | undefined;
  resume: string | null | undefined;
  on: TurnHandlers;
  written: string[];
  killed: boolean;
}

const claudeLine = {
  init: (session: string) => JSON.stringify({ type: 'system', subtype: 'init', session_id: session }),
  text: (text: string) => JSON.stringify({ type: 'assistant', message: { content: [{ type: 'text', text }] } }),
  tool: (name: string, input: unknown) =>
    JSON.stringify({ type: 'assistant', message: { content: [{ type: 'tool_use', id: `t-${name}`, name, input }] } }),
  result: (session: string) => JSON.stringify({ type: 'result', subtype: 'success', is_error: false, result: '', session_id: session }),
};

/** Stands doubles in for the assistant members of both agents; answers the runs they were asked for. */
function standIns(): Run[] {
  const runs: Run[] = [];
  for (const [agent, oneTurn] of [
    ['claude', false],
    ['codex', true],
  ] as const) {
    const member: AssistantMember = {
      start: async (a, on) => {
        const run: Run = { agent, prompt: a.prompt, resume: a.resume, on, written: [], killed: false };
        runs.push(run);
        return { write: async (d) => void run.written.push(d), kill: async () => void (run.killed = true) };
      },
      oneTurnPerProcess: oneTurn,
      instructions: async () => '',
      reading: (entries, line) => (oneTurn ? codexStream(entries, line) : claudeStream(entries, line)),
      replay: () => [],
      transcript: async () => null,
      readsAllow: !oneTurn,
      prompt: { tools: '', noWrites: '', shellRead: '' },
    };
    registerAdapter({ id: agent, assistant: member });
  }
  return runs;
}

interface Heard {
  sessions: string[];
  titles: [string, string | undefined][];
  answered: [string, string, boolean][];
  problems: string[];
  asks: Ask[];
}

async function setUp(record: Record<string, unknown> = {}, assistant: unknown = { tabs: [{ id: '1' }] }) {
  const { host, root } = await useTempHome({ commands: { asks_queued: () => null } });
  const folder = join(root, 'projects', 'p1');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'Shop', repos: [], ...record }));
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks: [], assistant }));
  await loadProjects();
  const runs = standIns();
  const heard: Heard = { sessions: [], titles: [], answered: [], problems: [], asks: [] };
  chatService.bind({
    ready: async () => null,
    cards: () => null,
    onSession: async (_c, id) => void heard.sessions.push(id),
    onTitle: async (_c, title, by) => void heard.titles.push([title, by]),
    onActivity: async () => {},
    onAnswered: async (_c, ask, text, failed) => {
      heard.asks = heard.asks.filter((a) => a.id !== ask);
      heard.answered.push([ask, text, failed]);
    },
    onProblem: (_c, text) => void heard.problems.push(text),
    asks: () => heard.asks,
  });
  const saved = () => JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8')) as board.Board;
  return { host, runs, heard, saved };
}

afterEach(() => {
  resetConversations();
  resetAgents();
  resetProjects();
  board.resetBoards();
});

/** The tab's conversation once its record is read. */
async function loaded(tab = '1'): Promise<Conversation> {
  const c = conversationOf('p1', tab);
  await c.loaded;
  return c;
}

const turnEnds = (c: Conversation) => until(() => c.state !== 'working' && c.sending.length === 0, 'the turn to end');

test('a message sent before the tab record is read waits for it, then goes with the recorded session', async () => {
  const { host, runs, heard } = await setUp({}, { tabs: [{ id: '1', claudeSessionId: 's-old', title: 'Kept' }] });
  let release!: () => void;
  const held = new Promise<void>((r) => (release = r));
  setHost({ ...host, readText: async (p) => (p.endsWith('board.json') ? held.then(() => host.readText(p)) : host.readText(p)) });
  const c = conversationOf('p1', '1');
  await send(c, 'Early');
  assert.deepEqual([c.unread, c.pending.map((m) => m.text), c.state, runs.length], [true, ['Early'], 'working', 0]);
  release();
  await until(() => runs.length === 1 && runs[0]!.written.length === 1, 'the message delivered');
  assert.equal(runs[0]!.resume, 's-old');
  assert.equal(JSON.parse(runs[0]!.written[0]!).message.content[0].text, 'Early');
  assert.deepEqual([c.titled, heard.titles], [true, []], 'a titled tab keeps its title');
});

test("a process's end: nothing for a clean exit between turns or a kill of the app's own; otherwise blocked with its note", async () => {
  const cases: [string, { code: number | null; error: string | null }, boolean, string | null][] = [
    ['clean exit, no turn', { code: 0, error: null }, false, null],
    ['exit between turns', { code: 2, error: null }, false, 'The project assistant exited 2.'],
    ['killed mid-turn', { code: null, error: null }, true, 'The project assistant was killed mid-turn. Whatever it was about to say is gone.'],
  ];
  for (const [what, ended, midTurn, note] of cases) {
    const { runs, heard } = await setUp();
    const c = await loaded();
    await send(c, 'Hi');
    const run = runs[0]!;
    run.on.line(claudeLine.init('s1'));
    if (!midTurn) {
      run.on.line(claudeLine.text('Done.'));
      run.on.line(claudeLine.result('s1'));
    }
    run.on.stderr('boom');
    run.on.ended(ended);
    assert.equal(c.state, note ? 'blocked' : 'idle', what);
    assert.deepEqual(c.entries.at(-1)?.kind === 'note' ? c.entries.at(-1) : null, note && { kind: 'note', text: note }, what);
    assert.deepEqual(heard.problems, note ? [`${note}\nboom`] : [], what);
    resetConversations();
  }
  // A process the application killed itself says nothing when it ends.
  const { runs, heard } = await setUp();
  const c = await loaded();
  await send(c, 'Hi');
  await interrupt(c);
  runs[0]!.on.ended({ code: null, error: null });
  assert.deepEqual([runs[0]!.killed, heard.problems, c.state], [true, [], 'idle']);
});

test('a turn names its tab once with name_chat: 48 characters at most, and the first message titles an untitled tab', async () => {
  const { runs, heard } = await setUp();
  const c = await loaded();
  await send(c, 'Plan the release\nwith details');
  const run = runs[0]!;
  run.on.line(claudeLine.tool('mcp__morvex__name_chat', { title: 'x'.repeat(49) }));
  run.on.line(claudeLine.tool('mcp__morvex__name_chat', { title: ' Release plan ' }));
  run.on.line(claudeLine.text('Named.'));
  run.on.line(claudeLine.result('s1'));
  await turnEnds(c);
  assert.deepEqual(heard.titles, [
    ['Plan the release', undefined],
    ['Release plan', 'assistant'],
  ]);
  assert.deepEqual(heard.sessions, ['s1']);
});

test('clearing forgets the session, entries, welcome and title and answers the asks; closing answers and drops', async () => {
  const { runs, heard, saved } = await setUp({}, { tabs: [{ id: '1', intro: 'Welcome.', title: 'Old' }] });
  const c = conversationOf('p1', '1');
  await c.loaded;
  assert.equal(c.intro, 'Welcome.');
  // A welcome written after the conversation was made (the first project's) shows as the board changes.
  const other = await loaded('2');
  boardChanged('p1', {
    version: 2,
    tasks: [],
    assistant: {
      tabs: [
        { id: '1', intro: 'Welcome.' },
        { id: '2', intro: 'Later.' },
      ],
    },
  });
  assert.equal(other.intro, 'Later.');
  heard.asks = [{ id: 'a1b2c3d4', text: 'Why?' }];
  await send(c, 'Why?', 'a1b2c3d4');
  runs[0]!.on.line(claudeLine.init('s1'));
  await clear(c);
  assert.deepEqual(heard.answered, [['a1b2c3d4', CLEARED_BEFORE, true]]);
  assert.deepEqual([c.entries, c.intro, c.sessionId, c.turnRan, c.titled, runs[0]!.killed], [[], null, null, false, false, true]);
  assert.deepEqual(heard.sessions.at(-1), '');
  assert.deepEqual(heard.titles.at(-1), ['', undefined]);
  assert.equal(board.assistantTabs(saved())[0]!.intro, undefined, "the welcome leaves the tab's record");

  heard.asks = [{ id: 'a1b2c3d5', text: 'And?' }];
  await send(c, 'And?', 'a1b2c3d5');
  await close(c);
  assert.deepEqual(heard.answered.at(-1), ['a1b2c3d5', CLOSED_BEFORE, true]);
  assert.equal(existing('p1', '1'), null);
  assert.notEqual(conversationOf('p1', '1'), c);
});

test('an idle conversation follows a change of the assistant agent; a Codex message while a turn runs waits for it', async () => {
  const { runs } = await setUp({}, { tabs: [{ id: '1', claudeSessionId: 's-c', codexSessionId: 't-x' }] });
  const c = conversationOf('p1', '1');
  await c.loaded;
  assert.equal(c.agent, 'claude');
  const record = projectById('p1')!;
  record.assistantAgent = 'codex';
  await send(c, 'First');
  assert.deepEqual([c.agent, runs.length, runs[0]!.agent, runs[0]!.prompt, runs[0]!.resume], ['codex', 1, 'codex', 'First', 't-x']);
  await send(c, 'Second');
  assert.deepEqual([runs.length, c.pending.map((m) => m.text)], [1, ['Second']]);
  runs[0]!.on.line(JSON.stringify({ type: 'item.completed', item: { type: 'agent_message', text: 'One.' } }));
  runs[0]!.on.line(JSON.stringify({ type: 'turn.completed' }));
  await until(() => runs.length === 2, 'the second turn');
  assert.equal(runs[1]!.prompt, 'Second');
  // A finished Codex turn's exit is no news.
  runs[0]!.on.ended({ code: 0, error: null });
  assert.equal(c.state, 'working');
});

test('once quitting began, lines are ignored and nothing is sent', async () => {
  const { runs } = await setUp();
  const c = await loaded();
  await send(c, 'Hi');
  stopChats();
  runs[0]!.on.line(claudeLine.text('Too late'));
  await send(c, 'More');
  assert.deepEqual([c.entries.map((e) => e.kind), runs[0]!.written.length], [['user'], 1]);
});

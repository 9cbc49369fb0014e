// The conversation rules that need no process: tab titles, chat names, the move a typed message allows, the cards a
// conversation touched from the lines of both agents, the board note, and the message box's keys.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  boardChanges,
  boardNote,
  caughtUp,
  chatKey,
  chatName,
  filedId,
  nextExempt,
  tabTitle,
  toolRecords,
  touch,
  type Exempt,
  type Touched,
} from '../../../web/assistant/chat';

test('a tab is titled by its first line, after pasted images, collapsed and cut at 40 characters', () => {
  const table: [string, string][] = [
    ['Fix the login page', 'Fix the login page'],
    ['  Two   words\nand a second line', 'Two words'],
    ['Pasted image: /s/pasted-1.png\nPasted image: /s/pasted-2.png\n\nWhat is this?', 'What is this?'],
    ['Pasted image: /s/pasted-1.png\n\n', 'Image'],
    ['x'.repeat(40), 'x'.repeat(40)],
    [`${'x'.repeat(39)} yz`, `${'x'.repeat(39)}…`],
    ['é'.repeat(41), `${'é'.repeat(40)}…`],
  ];
  for (const [text, want] of table) assert.equal(tabTitle(text), want, JSON.stringify(text));
});

test('a chat name from name_chat is 1 to 48 characters, trimmed; other calls name nothing', () => {
  const call = (title: unknown, name = 'mcp__morvex__name_chat') => chatName({ name, input: { title } });
  assert.equal(call('  Release plan  '), 'Release plan');
  assert.equal(call('x'.repeat(48)), 'x'.repeat(48));
  assert.equal(call('x'.repeat(49)), null);
  assert.equal(call('   '), null);
  assert.equal(call(7), null);
  assert.equal(call('Plan', 'mcp__other__name_chat'), null);
});

test("the typed message's move: reads keep it, the first move takes it, anything else ends it", () => {
  const run = (start: Exempt, names: (string | [string, unknown])[]) =>
    names.reduce<Exempt>((e, n) => nextExempt(e, Array.isArray(n) ? { name: n[0], input: n[1] } : { name: n, input: {} }), start);
  const table: [Exempt, (string | [string, unknown])[], Exempt][] = [
    ['typed', ['mcp__morvex__list_tasks', 'mcp__morvex__move_task'], 'move'],
    ['typed', ['Read', 'Grep', 'exec', 'mcp__morvex__create_task', 'mcp__morvex__move_task'], 'move'],
    ['typed', [['mcp__morvex__create_task', { start: true }]], 'move'],
    ['typed', ['mcp__morvex__update_task', 'mcp__morvex__move_task'], null],
    ['typed', ['Bash', 'mcp__morvex__move_task'], null],
    ['typed', ['mcp__morvex__move_task', 'mcp__morvex__move_task'], null],
    ['move', ['mcp__morvex__list_tasks'], 'move'],
    [null, ['mcp__morvex__move_task'], null],
  ];
  for (const [start, names, want] of table) assert.equal(run(start, names), want, JSON.stringify(names));
});

test('touched cards from Claude Code and Codex lines: the strongest way met, comments counted, filed cards kept', () => {
  const cards = [
    { id: 'aa000001', column: 'backlog', title: 'One' },
    { id: 'aa000002', column: 'review', title: 'Two' },
  ];
  const names = new Map<string, string>();
  const claude = (content: unknown[], type = 'assistant') => JSON.stringify({ type, message: { content } });
  let map: ReadonlyMap<string, Touched> = new Map();
  const feed = (agent: string, line: string) => (map = touch(map, toolRecords(agent, line, names), cards));
  feed('claude', claude([{ type: 'tool_use', id: 't1', name: 'mcp__morvex__get_task', input: { id: 'aa000001' } }]));
  feed('claude', claude([{ type: 'tool_use', id: 't2', name: 'mcp__morvex__create_task', input: { title: 'New' } }]));
  feed('claude', claude([{ type: 'tool_result', tool_use_id: 't2', content: [{ type: 'text', text: '{"id":"aa000003"}' }] }], 'user'));
  feed('claude', claude([{ type: 'tool_use', id: 't3', name: 'mcp__morvex__move_task', input: { tasks: ['aa000003'], column: 'ready' } }]));
  // Another server's tool that names a card records it without a class.
  feed('claude', claude([{ type: 'tool_use', id: 't4', name: 'mcp__github__search', input: { q: 'aa000002' } }]));
  const review = {
    type: 'item.completed',
    item: { type: 'mcp_tool_call', server: 'morvex', tool: 'add_review_comment', arguments: { id: 'aa000002' } },
  };
  feed('codex', JSON.stringify(review));
  feed('codex', JSON.stringify(review));
  feed(
    'codex',
    JSON.stringify({ type: 'item.completed', item: { type: 'mcp_tool_call', server: 'morvex', tool: 'get_task', arguments: { id: 'aa000001' } } }),
  );
  assert.deepEqual(Object.fromEntries(map), {
    aa000001: { column: 'backlog', title: 'One', did: 'read', comments: 0 },
    aa000003: { did: 'filed', comments: 0 },
    aa000002: { column: 'review', title: 'Two', did: 'commented', comments: 2 },
  });
  // A line that touches nothing keeps the same record.
  const same = map;
  feed('claude', claude([{ type: 'text', text: 'Hello' }]));
  assert.equal(map, same);
  assert.equal(filedId('{"id":"ab"}'), 'ab');
  assert.equal(filedId([{ type: 'image' }, { type: 'text', text: 'not json' }]), null);
});

test('the board note names each recorded card whose column changed; the record then catches up', () => {
  const label = (c: string) => ({ backlog: 'Backlog', ready: 'Ready', qa: 'QA' })[c] ?? c;
  const map = new Map<string, Touched>([
    ['aa000001', { column: 'backlog', comments: 0 }],
    ['aa000002', { column: 'ready', comments: 0 }],
    ['aa000003', { comments: 0, did: 'filed' }],
    ['aa000004', { column: 'backlog', comments: 0 }],
  ]);
  const now = [
    { id: 'aa000001', column: 'ready', title: 'One' },
    { id: 'aa000002', column: 'ready', title: 'Two' },
    { id: 'aa000003', column: 'qa', title: 'Three' },
  ];
  const changes = boardChanges(map, now, label);
  assert.deepEqual(changes, ['aa000001 Backlog → Ready']);
  assert.equal(boardNote(changes), '<board-since-last-turn>Board since your last turn: aa000001 Backlog → Ready.</board-since-last-turn>');
  assert.equal(boardNote([]), null);
  const after = caughtUp(map, now);
  assert.deepEqual([after.get('aa000001')!.column, after.get('aa000003')!.column, after.get('aa000004')!.column], ['ready', 'qa', 'backlog']);
  assert.deepEqual(boardChanges(after, now, label), []);
  assert.equal(caughtUp(after, now), after);
});

test('the message box: Enter sends the trimmed text, Shift+Enter is a new line, Ctrl+C interrupts a working turn', () => {
  const key = (k: string, more: Partial<{ shift: boolean; ctrl: boolean; selection: boolean }> = {}) => ({
    key: k,
    shift: false,
    ctrl: false,
    selection: false,
    ...more,
  });
  assert.deepEqual(chatKey(key('Enter'), '  hi  ', false), { send: 'hi' });
  assert.equal(chatKey(key('Enter'), '   ', false), null);
  assert.equal(chatKey(key('Enter', { shift: true }), 'hi', false), null);
  assert.equal(chatKey(key('c', { ctrl: true }), '', true), 'interrupt');
  assert.equal(chatKey(key('c', { ctrl: true, selection: true }), '', true), null);
  assert.equal(chatKey(key('c', { ctrl: true }), '', false), null);
});

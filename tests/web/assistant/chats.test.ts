// The dock's presses on chats over a real board file: closing refuses the tab's proposals but not a card action's and
// leaves a fresh tab when it was the last, Ctrl+T reuses an empty untitled tab, a rename marks the tab the human's,
// and the chooser writes the agent with the model left out when empty.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, test } from 'node:test';
import * as board from '../../../web/board/board';
import { loadProjects, resetProjects } from '../../../web/project/project';
import { dockOf, resetProposals } from '../../../web/proposals/proposals';
import { normalizeProposal } from '../../../web/proposals/intake';
import { activeTab, conversationOf, resetConversations, setActiveTab } from '../../../web/assistant/conversations';
import { chatService } from '../../../web/assistant/conversation';
import { chooseAssistant, closeChat, newChat, pressStep, renameChat } from '../../../web/assistant/chats';
import { openEditor } from '../../../web/cardForm/taskTab';
import { useTempHome } from '../../support/host';
import { resetServices } from '../../support/services';

afterEach(() => {
  resetConversations();
  resetProposals();
  resetProjects();
  resetServices();
  board.resetBoards();
});

async function setUp(tabs: Record<string, unknown>[], record: Record<string, unknown> = {}) {
  const { root } = await useTempHome({ commands: { asks_queued: () => null } });
  const folder = join(root, 'projects', 'p1');
  mkdirSync(join(folder, 'events'), { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'Shop', repos: [], ...record }));
  writeFileSync(
    join(folder, 'board.json'),
    JSON.stringify({ version: 2, tasks: [{ id: 'c1', title: 'A', column: 'backlog' }], assistant: { tabs } }),
  );
  await loadProjects();
  chatService.bind({
    ready: async () => null,
    cards: () => null,
    onSession: async () => {},
    onTitle: async () => {},
    onActivity: async () => {},
    onProblem: () => {},
    asks: () => [],
  });
  const saved = () => JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8')) as board.Board;
  const answers = () =>
    readFileSync(join(folder, 'events', 'assistant.jsonl'), 'utf8')
      .trim()
      .split('\n')
      .filter(Boolean)
      .map((l) => JSON.parse(l).morvex as Record<string, unknown>);
  const project = () => JSON.parse(readFileSync(join(folder, 'project.json'), 'utf8')) as Record<string, unknown>;
  return { saved, answers, project };
}

const tabIds = (b: board.Board) => board.assistantTabs(b).map((t) => t.id);

test("closing a tab refuses its proposals, not a card action's; the last tab gives way to a fresh one", async () => {
  const s = await setUp([
    { id: '1', title: 'One' },
    { id: 't2', title: 'Two' },
  ]);
  const dock = dockOf('p1');
  dock.open.add(normalizeProposal({ id: 'aa000001', tool: 'delete_task', args: { id: 'c1' }, tab: 't2' })!);
  dock.open.add(normalizeProposal({ id: 'aa000002', tool: 'set_sketch', args: {}, task: 'c1' })!);
  dock.open.add(normalizeProposal({ id: 'aa000003', tool: 'delete_task', args: { id: 'c1' } })!);
  setActiveTab('p1', 't2');
  await closeChat('p1', 't2');
  assert.deepEqual(tabIds(s.saved()), ['1']);
  assert.equal(activeTab('p1'), '1', 'the one before took its place');
  assert.deepEqual(s.answers(), [{ type: 'answer', proposal: 'aa000001', ok: false, note: 'cleared' }]);
  assert.ok(dock.open.get('aa000002') && dock.open.get('aa000003'), "tab 1's and the card action's stay open");

  await closeChat('p1', '1');
  const left = board.assistantTabs(s.saved());
  assert.equal(left.length, 1);
  assert.match(left[0]!.id, /^[0-9a-f]{8}$/);
  assert.equal(left[0]!.title, undefined);
  assert.equal(activeTab('p1'), left[0]!.id);
  assert.deepEqual(
    s.answers().map((a) => a.proposal),
    ['aa000001', 'aa000003'],
  );
});

test('Ctrl+T reuses an empty untitled tab and adds one otherwise; a rename is the human’s and skips blanks', async () => {
  const s = await setUp([{ id: '1' }]);
  await conversationOf('p1', '1').loaded;
  await newChat('p1', s.saved());
  assert.deepEqual(tabIds(s.saved()), ['1']);
  await renameChat('p1', '1', '  ');
  assert.equal(board.assistantTabs(s.saved())[0]!.title, undefined);
  await renameChat('p1', '1', ' Cart ');
  assert.deepEqual(board.assistantTabs(s.saved())[0], {
    id: '1',
    title: 'Cart',
    named: 'human',
    ...(board.assistantTabs(s.saved())[0]!.at ? { at: board.assistantTabs(s.saved())[0]!.at } : {}),
  });
  await newChat('p1', s.saved());
  assert.equal(tabIds(s.saved()).length, 2);
  assert.equal(activeTab('p1'), tabIds(s.saved())[1]);
});

test('the chooser writes the agent and leaves an empty model out', async () => {
  const s = await setUp([{ id: '1' }], { assistantAgent: 'claude', assistantModel: 'opus' });
  await chooseAssistant('p1', 'codex', '');
  assert.equal(s.project().assistantAgent, 'codex');
  assert.ok(!('assistantModel' in s.project()));
  await chooseAssistant('p1', 'claude', 'sonnet');
  assert.equal(s.project().assistantModel, 'sonnet');
});

test("a next step's press saves the Task tab's edits of that card first, and leaves another card's editor alone", async () => {
  const s = await setUp([{ id: '1' }]);
  const flushed: string[] = [];
  // The form holds a title typed but not saved yet; its flush saves it.
  const editor = (card: string) => ({
    project: 'p1',
    card,
    ready: true,
    flush: async () => {
      flushed.push(card);
      await board.updateBoard('p1', (b) => ({ ...b, tasks: b.tasks.map((c) => (c.id === card ? { ...c, title: 'Typed' } : c)) }));
    },
  });
  try {
    openEditor.set(editor('c2'));
    await pressStep('p1', 'c1', 'archived');
    assert.deepEqual(flushed, []);
    openEditor.set(editor('c1'));
    await pressStep('p1', 'c1', 'archived');
    assert.deepEqual(flushed, ['c1']);
    const c1 = s.saved().tasks.find((c) => c.id === 'c1')!;
    assert.equal(c1.title, 'Typed');
    assert.ok(c1.archivedAt, 'the press still made');
  } finally {
    openEditor.set(null);
  }
});

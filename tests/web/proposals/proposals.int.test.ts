// A real `morvex --mcp` (the assistant) proposing to the intake running on the morvex-ctl host: the log followed with
// real file watching, answers written as files the server reads, the chat told when the call had returned.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { setHost } from '../../../web/base/host';
import { resolveHome } from '../../../web/base/paths';
import * as board from '../../../web/board/board';
import { followAssistantLogs, stopAssistantLogs } from '../../../web/proposals/assistantLog';
import { bindCardFields, proposalsSettled, conversationService } from '../../../web/proposals/proposals';
import { until } from '../../support/clock';
import { Ctl } from '../../support/ctl';
import { ctlHost } from '../../support/ctl-host';
import { mcpServer } from '../../support/mcp';
import { sandbox } from '../../support/sandbox';
import { onNotice } from '../../support/notices';

const box = sandbox({ prefix: 'mvx-intake-' });
const root = box.dir;
const ctl = new Ctl(box.env);
after(async () => {
  stopAssistantLogs();
  await ctl.close();
  box.cleanup();
});

/** A live, working chat bound as the assistant's: `typed` is taken once by the next decision, `sent` holds what it got. */
function fakeChat(): { typed: boolean; sent: string[] } {
  const chat = { typed: false, sent: [] as string[] };
  conversationService.bind({
    live: () => true,
    takeTyped: () => {
      const t = chat.typed;
      chat.typed = false;
      return t;
    },
    working: () => true,
    send: async (_p, _tab, text) => void chat.sent.push(text),
  });
  return chat;
}

test('auto mode, typed asks and a paused intake, as the assistant hears them', async () => {
  setHost(ctlHost(ctl, { kill_session: () => null, list_windows: () => [], kill_window: () => null, asks_queued: () => null }));
  const state = await resolveHome();
  const folder = join(state, 'projects', 'p1');
  mkdirSync(join(folder, 'events'), { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'Alpha', repos: [{ name: 'web', path: join(root, 'web') }] }));
  const cards = [
    { id: 'a0000001', title: 'Login', column: 'development', repos: ['web'] },
    { id: 'a0000002', title: 'Search', column: 'development', repos: ['web'] },
    { id: 'a0000003', title: 'Old', column: 'backlog', repos: ['web'] },
  ];
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks: cards, assistant: { auto: true, tabs: [{ id: '1' }] } }));
  const chat = fakeChat();
  const notices: string[] = [];
  onNotice((n) => void notices.push(n.text));
  const saved = () => JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8')) as board.Board;
  await followAssistantLogs(['p1']);

  const mcp = mcpServer(folder, { MORVEX_ROLE: 'assistant', HOME: box.home, MORVEX_HOME: box.state });
  try {
    const note = async (tool: string, args: unknown) => {
      const r = await mcp.call(tool, args);
      assert.equal(r.isError, false, r.text);
      return JSON.parse(r.text) as { status: string; note: string };
    };
    const review = await note('move_task', { tasks: ['a0000001'], column: 'review' });
    assert.deepEqual([review.status, review.note], ['applied', 'Done. Auto mode applied it.']);
    await proposalsSettled();
    assert.equal(board.cardIn(saved(), 'a0000001')!.column, 'review');

    assert.equal((await note('move_task', { tasks: ['a0000002'], column: 'done' })).status, 'waiting for the human');
    assert.equal((await note('delete_task', { id: 'a0000003' })).status, 'waiting for the human');
    assert.equal(saved().tasks.length, 3);

    // Auto mode off: the human's typed ask still applies a move.
    // The human's switches go through the board's write chain, as the app's do, so no write still in flight lands
    // over them.
    const autoMode = (auto: boolean) => board.updateBoard('p1', (old) => ({ ...old, assistant: { ...(old.assistant as object | undefined), auto } }));
    await autoMode(false);
    chat.typed = true;
    const typed = await note('move_task', { tasks: ['a0000002'], column: 'review' });
    assert.deepEqual([typed.status, typed.note], ['applied', "Done. The human's last message asked for it."]);
    // The move is written after the answer: the board is rewritten below only once it has landed.
    await proposalsSettled();
    assert.equal(board.cardIn(saved(), 'a0000002')!.column, 'review');

    // The intake paused: the server gives up after its 2-second wait; the chat hears what became of it.
    await autoMode(true);
    stopAssistantLogs();
    const late = await note('move_task', { tasks: ['a0000001'], column: 'development' });
    assert.equal(late.status, 'waiting for the human');
    assert.match(late.note, /^Written to the log\. Morvex did not answer within 2 seconds/);
    const id = (late as unknown as { proposal: string }).proposal;
    assert.ok(existsSync(join(folder, 'answers', `${id}.gone`)));
    await followAssistantLogs(['p1']);
    await until(() => chat.sent.length > 0, 'the chat told', 20000);
    await proposalsSettled();
    assert.deepEqual(chat.sent, ['Morvex applied your move_task after your call returned. Auto mode applied it.']);
    assert.ok(!existsSync(join(folder, 'answers', `${id}.json`)), 'no answer left behind');
    assert.deepEqual(notices, []);
  } finally {
    await mcp.close();
  }
});

test('what moves where a card lands is asked with auto mode on, and after a typed message with it off', async () => {
  const state = await resolveHome();
  const folder = join(state, 'projects', 'p2');
  mkdirSync(join(folder, 'events'), { recursive: true });
  // Review's arrival and QA's gate run the merge Ship; Plan, before Ready, runs nothing and lets any card in.
  writeFileSync(
    join(folder, 'project.json'),
    JSON.stringify({
      name: 'Beta',
      repos: [{ name: 'shop', path: join(root, 'shop'), defaultBranch: 'main' }],
      ticketBranch: 'ticket/{ticket}',
      reviewRuns: 'Ship',
      actions: [{ name: 'Ship', merge: 'production' }],
      columns: [
        { id: 'plan', name: 'Plan', after: 'backlog', gate: 'none' },
        { id: 'qa', name: 'QA', after: 'review', gate: 'action', gateRuns: 'Ship' },
      ],
    }),
  );
  const started = { column: 'review', repos: ['shop'], started: true, branch: 'morvex/b0000001-cart', baseByRepo: { shop: 'main' }, ticket: 'T-1' };
  const cards = [
    { id: 'b0000001', title: 'Cart', ...started },
    { id: 'b0000002', title: 'Docs', column: 'backlog', repos: ['shop'], baseByRepo: { shop: 'main' } },
  ];
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks: cards, assistant: { auto: true, tabs: [{ id: '1' }] } }));
  const chat = fakeChat();
  bindCardFields();
  const saved = () => JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8')) as board.Board;
  await followAssistantLogs(['p2']);
  const mcp = mcpServer(folder, { MORVEX_ROLE: 'assistant', HOME: box.home, MORVEX_HOME: box.state });
  const AUTO = 'Done. Auto mode applied it.';
  const TYPED = "Done. The human's last message asked for it.";
  // [what, tool, args, the note with auto mode on, the note after a typed message with auto mode off]
  type Args = Record<string, unknown> | ((auto: boolean) => Record<string, unknown>);
  const table: [string, string, Args, string | null, string | null][] = [
    ['into Approved', 'move_task', { tasks: ['b0000001'], column: 'approved' }, null, null],
    ['into a column whose gate merges', 'move_task', { tasks: ['b0000001'], column: 'qa' }, null, null],
    ['into Review, whose arrival merges', 'move_task', { tasks: ['b0000002'], column: 'review' }, null, null],
    ['a target', 'update_task', { id: 'b0000001', target: 'production' }, null, null],
    ['a base', 'update_task', { id: 'b0000001', base: 'production' }, null, null],
    ["a ticket moving a started card's ticket branch", 'update_task', { id: 'b0000001', ticket: 'T-9' }, null, null],
    ['a ticket on a card that never ran', 'update_task', { id: 'b0000002', ticket: 'T-2' }, AUTO, null],
    ['a title', 'update_task', { id: 'b0000001', title: 'Tidy the cart' }, AUTO, null],
    ['a plain move', 'move_task', (auto) => ({ tasks: ['b0000002'], column: auto ? 'plan' : 'backlog' }), AUTO, TYPED],
  ];
  const autoMode = (auto: boolean) => board.updateBoard('p2', (old) => ({ ...old, assistant: { ...(old.assistant as object | undefined), auto } }));
  try {
    for (const auto of [true, false]) {
      await autoMode(auto);
      for (const [what, tool, args, onAuto, onTyped] of table) {
        chat.typed = !auto;
        const r = await mcp.call(tool, typeof args === 'function' ? args(auto) : args);
        assert.equal(r.isError, false, `${what}: ${r.text}`);
        const got = JSON.parse(r.text) as { status: string; note: string };
        const want = auto ? onAuto : onTyped;
        assert.equal(got.status, want ? 'applied' : 'waiting for the human', `${what}, auto mode ${auto ? 'on' : 'off'}: ${got.note}`);
        if (want) assert.equal(got.note, want, what);
        await proposalsSettled();
      }
    }
    const cart = board.cardIn(saved(), 'b0000001')!;
    assert.deepEqual(
      [cart.column, cart.baseByRepo, cart.targetByRepo, cart.ticket, cart.title],
      ['review', { shop: 'main' }, undefined, 'T-1', 'Tidy the cart'],
    );
    const docs = board.cardIn(saved(), 'b0000002')!;
    assert.deepEqual([docs.column, docs.ticket], ['backlog', 'T-2']);
  } finally {
    await mcp.close();
  }
});

test("a server a card's agent starts as the assistant: its proposals are not the assistant's, auto mode or not", async () => {
  setHost(ctlHost(ctl, { kill_session: () => null, list_windows: () => [], kill_window: () => null, asks_queued: () => null }));
  const state = await resolveHome();
  const folder = join(state, 'projects', 'p3');
  mkdirSync(join(folder, 'events'), { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'Beta', repos: [{ name: 'web', path: join(root, 'web') }] }));
  const cards = [{ id: 'b0000001', title: 'Login', column: 'development', repos: ['web'] }];
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks: cards, assistant: { auto: true, tabs: [{ id: '1' }] } }));
  conversationService.bind({ live: () => true, takeTyped: () => true, working: () => true, send: async () => {} });
  const notices: string[] = [];
  onNotice((n) => void notices.push(n.text));
  const saved = () => JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8')) as board.Board;
  await followAssistantLogs(['p3']);
  // [case, the key the server holds: a card's agent has none, and cannot guess the run's]
  const table: [string, string][] = [
    ['no key', ''],
    ['a key of its own', 'c0ffee'.repeat(10)],
  ];
  for (const [name, key] of table) {
    const mcp = mcpServer(folder, { MORVEX_ROLE: 'assistant', MORVEX_LOG_KEY: key, HOME: box.home, MORVEX_HOME: box.state });
    try {
      const r = await mcp.call('update_task', { tasks: ['b0000001'], target: 'production' });
      assert.equal(r.isError, false, r.text);
      assert.equal(JSON.parse(r.text).status, 'waiting for the human', name);
      const moved = await mcp.call('move_task', { tasks: ['b0000001'], column: 'review' });
      assert.equal(JSON.parse(moved.text).status, 'waiting for the human', name);
    } finally {
      await mcp.close();
    }
    await until(() => (saved().assistant as { consumedEvents?: number }).consumedEvents === 2 * (table.findIndex((c) => c[0] === name) + 1), 'read');
    await proposalsSettled();
    const c = board.cardIn(saved(), 'b0000001')!;
    assert.deepEqual([c.column, c.target], ['development', undefined], name);
  }
  assert.equal(notices.filter((n) => n.endsWith('neither the assistant nor Morvex wrote it.')).length, 4, notices.join('\n'));
  assert.equal(existsSync(join(folder, 'answers')) ? readdirSync(join(folder, 'answers')).filter((f) => f.endsWith('.json')).length : 0, 0);
});

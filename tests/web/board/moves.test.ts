// moveCard with the slots and the runner faked: gates, the run summary, and where a card lands.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, test } from 'node:test';
import * as board from '../../../web/board/board';
import { canReset, deleteNote, heldText, resetNote, sizeText, skippedText, sweepFailedText } from '../../../web/board/cleanup';
import { boardOrder, labelOf, nextColumn, ticketTargets } from '../../../web/board/columns';
import { arrivalsSettled, doneRefusedText, gateVerdict, keptOnCard, moveCard, placed, runSummary, startArrivalRuns } from '../../../web/board/moves';
import { resetLive, setLive } from '../../../web/board/live';
import { runner } from '../../../web/board/services/runner';
import { slots, type SlotRun } from '../../../web/board/services/slots';
import { resetNotices } from '../../../web/ui/notices';
import type { ActionRecord, ProjectRecord } from '../../../web/project/project';
import { setProjects } from '../../../web/project/project';
import { host } from '../../../web/base/host';
import { makeCardWorktree } from '../../../web/engine/cardStart';
import { gitDirect, gitOk, makeRepo, movedOrigin, useTempHome } from '../../support/host';
import { recordNotices } from '../../support/notices';
import { resetServices } from '../../support/services';

async function until(done: () => boolean): Promise<void> {
  for (const end = Date.now() + 10000; !done(); await new Promise((r) => setTimeout(r, 10))) {
    if (Date.now() > end) assert.fail('timed out');
  }
}

type Card = board.Card;

beforeEach(() => {
  board.resetBoards();
  resetServices();
  resetLive();
  resetNotices();
});

const card = (id: string, extra: Partial<Card> = {}): Card => ({ id, title: `Card ${id}`, column: 'backlog', repos: ['a'], ...extra });

const decide: ActionRecord = { name: 'vet', kind: 'prompt', needsWorktree: false, answers: 'decide' };
const lint: ActionRecord = { name: 'lint', kind: 'command', exits: true };

function proj(extra: Partial<ProjectRecord> = {}): ProjectRecord {
  return {
    id: 'p1',
    name: 'P',
    repos: [
      { name: 'a', path: '/nowhere/a' },
      { name: 'b', path: '/nowhere/b' },
    ],
    ...extra,
  };
}

/** A project folder holding the cards; answers a reader of the saved board and the notices shown. */
async function setUp(cards: Card[], live: Record<string, { session: boolean; sub?: string | null }> = {}) {
  const { root } = await useTempHome({ commands: { kill_session: () => null, list_windows: () => [], kill_window: () => null, git_run: gitDirect } });
  const folder = join(root, 'projects', 'p1');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks: cards }));
  const notices: string[] = [];
  const waiting: string[] = [];
  recordNotices({ notices, problems: [] });
  for (const [id, state] of Object.entries(live)) setLive('p1', id, state);
  // Each start of the slot filler, by the card the move handed it.
  slots.bind({ startWaiting: async (_p, drop) => void waiting.push(drop?.card ?? 'none') });
  const file = () => JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8')) as board.Board;
  const saved = (id: string) => file().tasks.find((c) => c.id === id)!;
  const readTicketRuns = () => file().ranByTicketAction;
  return { saved, notices, waiting, readTicketRuns, folder };
}

/** Writes the card's log so that its newest state reads as given: "working", "idle", or "started" (nothing after the start). */
function logState(folder: string, id: string, state: 'working' | 'idle' | 'started'): void {
  mkdirSync(join(folder, 'events'), { recursive: true });
  const line = (at: number, type: string) => JSON.stringify({ at, morvex: { type, id: 's1' } });
  const after = { working: [line(2, 'sent')], idle: [line(2, 'interrupted')], started: [] }[state];
  writeFileSync(join(folder, 'events', `${id}.jsonl`), [line(1, 'started'), ...after].map((l) => `${l}\n`).join(''));
}

test('a Backlog card sent to Development without a session lands in Ready, where the slot filler takes it over', async () => {
  const { saved, waiting } = await setUp([card('c1')]);
  assert.equal(await moveCard(proj(), 'c1', 'development'), null);
  const c = saved('c1');
  assert.equal(c.column, 'ready');
  assert.equal(c.lastActor, 'you');
  assert.deepEqual(c.moves, [{ column: 'ready', at: c.lastActedAt, by: 'you' }]);
  assert.deepEqual(waiting, ['c1']);
});

test("a drop on Development begins the fetch of a fresh card's repos beside the move; its start's worktree takes it", async () => {
  const { repo, origin, tip } = await movedOrigin();
  const p = proj({ repos: [{ name: 'a', path: repo, defaultBranch: 'main', origin }] });
  const cases: { name: string; card: Card; want: string; free: boolean; fetches: number }[] = [
    { name: 'a fresh card with a free slot', card: card('c1'), want: 'development', free: true, fetches: 1 },
    { name: 'no free slot: it waits in Ready', card: card('c1'), want: 'development', free: false, fetches: 0 },
    { name: 'a card that started before', card: card('c1', { started: true, branch: 'morvex/c1-x' }), want: 'development', free: true, fetches: 0 },
    { name: 'a move to Review', card: card('c1'), want: 'review', free: true, fetches: 0 },
  ];
  for (const t of cases) {
    await setUp([t.card]);
    setProjects([p]);
    const h = host() as ReturnType<typeof host> & { calls: { cmd: string; args: Record<string, unknown> }[] };
    const gits = (verb: string) => h.calls.filter((c) => c.cmd === 'git_run' && (c.args.args as string[])[0] === verb).length;
    const fetches = () => gits('fetch');
    let made: string | null = null;
    let begun = 0;
    slots.bind({
      slotsFree: () => t.free,
      // The slot filler makes a fresh card's worktree; its own fetch would show as a second one.
      startWaiting: async () => {
        begun = gits('fetch');
        if (t.free && t.want === 'development' && !t.card.started) made = await makeCardWorktree('p1', p.repos[0]!, 'c1', 'morvex/c1-x', 'main');
      },
    });
    assert.equal(await moveCard(p, 'c1', t.want), null, t.name);
    assert.deepEqual([begun, fetches()], [t.fetches, t.fetches], `${t.name}: fetches begun before the start, and in all`);
    if (t.fetches) {
      assert.equal(await gitOk(made!, 'rev-parse', 'HEAD'), tip, 'from origin as it is now');
      // With the fetch begun, the base's tip is read beside the branch probe and the listing, not after them.
      const asked = h.calls.filter((c) => c.cmd === 'git_run').map((c) => (c.args.args as string[]).join(' '));
      assert.ok(asked.indexOf('rev-parse --verify --quiet refs/heads/main') < asked.indexOf('worktree list --porcelain'), asked.join('\n'));
      // Once the move is over, a later start fetches for itself.
      await makeCardWorktree('p1', p.repos[0]!, 'c2', 'morvex/c2-x', 'main');
      assert.equal(fetches(), 2, 'a fetch of its own');
      await gitOk(repo, 'worktree', 'remove', '--force', made!);
      await gitOk(repo, 'branch', '-D', 'morvex/c1-x');
    }
  }
});

test("a person's move clears the card's rounds of review; with none to clear the board is written once", async () => {
  const { saved } = await setUp([card('c1', { roundsByAction: { vet: 2 } }), card('c2')]);
  const h = host();
  const write = h.writeText.bind(h);
  let writes = 0;
  h.writeText = (path, text, ...rest) => ((writes += path.endsWith('board.json') ? 1 : 0), write(path, text, ...rest));
  for (const [id, want] of [
    ['c1', 2],
    ['c2', 1],
  ] as const) {
    writes = 0;
    assert.equal(await moveCard(proj(), id, 'ready'), null);
    assert.equal(saved(id).column, 'ready');
    assert.equal(saved(id).roundsByAction, undefined);
    assert.equal(writes, want, id);
  }
});

test('a move with a position places the card in the same write that changes its column', async () => {
  const ids = (b: board.Board) => b.tasks.map((c) => c.id);
  const cases: { name: string; id: string; want: string; position: string; order: string[] }[] = [
    { name: 'a drop at the end of Development (it waits in Ready)', id: 'b1', want: 'development', position: '', order: ['b2', 'r1', 'r2', 'b1'] },
    { name: 'a drop before a Ready card', id: 'b2', want: 'ready', position: 'r2', order: ['b1', 'r1', 'b2', 'r2'] },
    { name: 'a drop before a card of another column is last in it', id: 'b1', want: 'ready', position: 'b2', order: ['b2', 'r1', 'r2', 'b1'] },
    { name: 'a drop on Review', id: 'r1', want: 'review', position: '', order: ['b1', 'b2', 'r2', 'r1'] },
  ];
  for (const t of cases) {
    board.resetBoards();
    const { saved } = await setUp([card('b1'), card('b2'), card('r1', { column: 'ready' }), card('r2', { column: 'ready' })]);
    const h = host();
    const write = h.writeText.bind(h);
    let writes = 0;
    h.writeText = (path, text, ...rest) => ((writes += path.endsWith('board.json') ? 1 : 0), write(path, text, ...rest));
    assert.equal(await moveCard(proj(), t.id, t.want, 'you', t.position), null, t.name);
    assert.equal(writes, 1, t.name);
    const b = await board.readBoard('p1');
    assert.deepEqual(ids(b), t.order, t.name);
    const c = saved(t.id);
    assert.equal(c.lastActor, 'you', t.name);
    assert.deepEqual(c.moves, [{ column: c.column, at: c.lastActedAt, by: 'you' }], t.name);
  }
  // Within its own column a drop is a reorder alone, stamped.
  board.resetBoards();
  const { saved } = await setUp([card('r1', { column: 'ready' }), card('r2', { column: 'ready' })]);
  assert.equal(await moveCard(proj(), 'r2', 'ready', 'you', 'r1'), null);
  assert.deepEqual(ids(await board.readBoard('p1')), ['r2', 'r1']);
  assert.equal(saved('r2').lastActor, 'you');
  assert.equal(saved('r2').moves, undefined);
});

test("a move to Ready ends the card's tmux session unless the card never started and no session is known", async () => {
  const cases: { name: string; card: Card; want: string; session: boolean; kills: number }[] = [
    { name: 'a fresh card dropped on Development', card: card('c1'), want: 'development', session: false, kills: 0 },
    { name: 'a fresh card sent to Ready', card: card('c1'), want: 'ready', session: false, kills: 0 },
    { name: 'a card that started before', card: card('c1', { started: true }), want: 'ready', session: false, kills: 1 },
    { name: 'a fresh card with a session known', card: card('c1', { column: 'development' }), want: 'ready', session: true, kills: 1 },
    { name: 'a fresh card sent back to Backlog', card: card('c1', { column: 'ready' }), want: 'backlog', session: false, kills: 1 },
  ];
  for (const t of cases) {
    board.resetBoards();
    const { saved } = await setUp([t.card], { c1: { session: t.session, sub: 'idle' } });
    const h = host() as ReturnType<typeof host> & { calls: { cmd: string }[] };
    assert.equal(await moveCard(proj(), 'c1', t.want), null, t.name);
    assert.equal(saved('c1').column, t.want === 'development' ? 'ready' : t.want, t.name);
    assert.equal(h.calls.filter((c) => c.cmd === 'kill_session').length, t.kills, t.name);
  }
});

test('a started card aimed before Ready stays and says why; an unstarted one enters', async () => {
  const p = proj({ columns: [{ id: 'triage', name: 'Triage', after: 'backlog' }] });
  const { saved, notices } = await setUp([card('c1', { column: 'development', started: true }), card('c2')]);
  const text = 'Card c1 has started. A card that started cannot go back before Ready.';
  assert.equal(await moveCard(p, 'c1', 'triage'), text);
  assert.deepEqual(notices, [text]);
  assert.equal(saved('c1').column, 'development');
  // Triage has no gate written: an implicit user gate, which the person passes.
  assert.equal(await moveCard(p, 'c2', 'triage'), null);
  assert.equal(saved('c2').column, 'triage');
  assert.ok(saved('c2').columnSince);
});

test('user gates let the person and the assistant in, the queue only through an implicit one', async () => {
  const cases: { actor: 'agent' | 'assistant' | 'queue' | 'gate' | 'you'; explicit: boolean; lands: boolean }[] = [
    { actor: 'agent', explicit: false, lands: false },
    { actor: 'gate', explicit: false, lands: false },
    { actor: 'assistant', explicit: true, lands: true },
    { actor: 'you', explicit: true, lands: true },
    { actor: 'queue', explicit: false, lands: true },
    { actor: 'queue', explicit: true, lands: false },
  ];
  for (const { actor, explicit, lands } of cases) {
    board.resetBoards();
    const { saved } = await setUp([card('c1', { column: 'review' })]);
    const p = proj(explicit ? { approvedGate: 'user' } : {});
    const got = await moveCard(p, 'c1', 'approved', actor);
    const what = `${actor} ${explicit ? 'explicit' : 'implicit'}`;
    if (lands) {
      assert.equal(got, null, what);
      assert.equal(saved('c1').column, 'approved', what);
      // The merge queue moves without a stamp.
      assert.equal(saved('c1').lastActor, actor === 'queue' ? undefined : actor, what);
    } else {
      const refusal = 'Approved is entered by hand, and nobody pressed anything.';
      assert.equal(got, `The gate into Approved shut: ${refusal}`, what);
      assert.equal(saved('c1').column, 'review', what);
      assert.equal(saved('c1').gateBlocked, refusal, what);
    }
  }
});

test('a card merged in one repo but not another cannot enter Done', async () => {
  const { saved, notices } = await setUp([card('c1', { column: 'approved', repos: ['a', 'b'], mergeStateByRepo: { a: 'merged' } })]);
  const text = 'Could not move to Done: Landed in a but not b. Finish the merge before Done.';
  assert.equal(await moveCard(proj(), 'c1', 'done'), text);
  assert.deepEqual(notices, [text]);
  assert.equal(saved('c1').column, 'approved');
});

test('an action gate whose run recorded nothing says the action did not run; a slot-gated one queues its run', async () => {
  const { saved } = await setUp([card('c1', { column: 'review' }), card('c2')]);
  const asked: unknown[] = [];
  runner.bind({ runOn: async (_p, _c, _a, o) => (asked.push(o), {}) });
  const p = proj({ actions: [lint, decide], approvedGate: 'action', approvedGateRuns: 'lint' });
  const shut = await moveCard(p, 'c1', 'approved');
  assert.equal(shut, 'The gate into Approved shut: lint did not run.');
  assert.equal(saved('c1').gateBlocked, 'lint did not run.');
  // The run is told it answers a gate, so its failure is not shown apart; the card keeps the refusal and says it.
  assert.deepEqual(asked, [{ gate: true }]);
  assert.equal(keptOnCard(shut), true);
  assert.equal(keptOnCard('Card c2 has a run going. Try Ready again once it ends.'), false);
  assert.equal(keptOnCard(null), false);

  const queued: SlotRun[] = [];
  slots.bind({ queueSlotRun: async (_, __, run) => (queued.push(run), 'queued') });
  const gated = proj({ actions: [decide], readyGate: 'action', readyGateRuns: 'vet', columns: [{ id: 'triage', after: 'backlog' }] });
  assert.equal(await moveCard(gated, 'c2', 'ready'), 'The gate into Ready runs vet first. The card moves when it opens.');
  assert.deepEqual(queued, [{ kind: 'gate', action: 'vet', from: 'backlog', to: 'ready', by: 'you' }]);
  slots.bind({ queueSlotRun: async () => 'busy' });
  assert.equal(await moveCard(gated, 'c2', 'ready'), 'Card c2 has a run going. Try Ready again once it ends.');
  // With the action's open decision in hand the card goes in.
  const results = { vet: { a: { at: 1, decision: { open: true } } } };
  assert.equal(await moveCard(gated, 'c2', 'ready', 'gate', undefined, results), null);
  assert.equal(saved('c2').column, 'ready');
});

test('a faulty gate answers with its configuration problem', async () => {
  const { saved } = await setUp([card('c1', { column: 'review' })]);
  const cases: [Partial<ProjectRecord>, string][] = [
    [{ approvedGate: 'action' }, 'This gate runs an action and names none.'],
    [{ approvedGate: 'action', approvedGateRuns: 'gone' }, 'This gate runs gone, and the project has no action of that name.'],
    [
      { approvedGate: 'action', approvedGateRuns: 'lint', actions: [{ name: 'lint', kind: 'command' }] },
      'lint runs a line that never exits, so the move could never complete.',
    ],
    [
      { approvedGate: 'action', approvedGateRuns: 'keep', actions: [{ name: 'keep', kind: 'prompt', keepScript: { repo: 'a' } }] },
      'keep keeps a script, and a script cannot call decide. Answer with review comments, or turn Keep as script off.',
    ],
    [{ approvedGate: 'sometimes' }, 'Approved has a gate that cannot answer.'],
  ];
  for (const [extra, text] of cases) {
    assert.equal(await moveCard(proj(extra), 'c1', 'approved', 'you'), `The gate into Approved shut: ${text}`);
    assert.equal(saved('c1').gateBlocked, text);
  }
});

test('the run summary of an action over its results', () => {
  const comments: ActionRecord = { name: 'review', kind: 'prompt', answers: 'comments' };
  const cases: [ActionRecord, Record<string, board.RunRecord> | undefined, string | null][] = [
    [lint, undefined, 'lint did not run.'],
    [lint, {}, 'lint did not run.'],
    [lint, { a: { at: 1 }, b: { at: 1, error: 'lint exited 2' } }, 'lint exited 2'],
    [lint, { a: { stopped: true }, b: { skipped: 'skip' } }, 'lint was stopped.'],
    [lint, { a: { skipped: 'lint already ran.' } }, 'lint already ran.'],
    [lint, { a: { at: 1 } }, null],
    [comments, { a: { at: 1, held: 'review has sent 3 rounds' } }, 'review has sent 3 rounds'],
    [comments, { a: { at: 1, filed: 0 }, b: { at: 1, filed: 1 } }, 'review filed 1 comment.'],
    [comments, { a: { at: 1, filed: 2 } }, 'review filed 2 comments.'],
    [comments, { a: { at: 1 } }, null],
    [decide, { a: { at: 1 } }, 'vet never answered.'],
    [decide, { a: { at: 1, decision: { open: false, because: 'Tests fail.' } } }, 'Tests fail.'],
    [decide, { a: { at: 1, decision: { open: true } } }, null],
  ];
  for (const [action, results, want] of cases) assert.equal(runSummary(action, results), want, JSON.stringify(results));
});

test('moving out of a working column waits for a working agent; a starting one is stopped with a note queued', async () => {
  const { saved, folder } = await setUp(
    [card('c1', { column: 'development', started: true }), card('c2', { column: 'development', started: true })],
    { c1: { session: true, sub: 'working' }, c2: { session: true, sub: null } },
  );
  logState(folder, 'c1', 'working');
  logState(folder, 'c2', 'started');
  assert.equal(await moveCard(proj(), 'c1', 'backlog'), 'working');
  assert.equal(saved('c1').column, 'development');
  assert.equal(await moveCard(proj(), 'c2', 'backlog'), null);
  const c2 = saved('c2');
  assert.equal(c2.column, 'backlog');
  assert.equal(c2.stopped, true);
  assert.deepEqual(c2.queued, ['A move interrupted your last turn and ended your session. Carry on from where you stopped.']);
});

test('review arrival runs its action and moves on through an open gate', async () => {
  const { saved } = await setUp([card('c1', { column: 'development', started: true })]);
  const p = proj({ actions: [lint], reviewRuns: 'lint', approvedGate: 'action', approvedGateRuns: 'lint' });
  let runs = 0;
  runner.bind({ runOn: async () => (runs++, { a: { startedAt: 1, at: 2 } }) });
  assert.equal(await moveCard(p, 'c1', 'review'), null);
  await arrivalsSettled();
  // The arrival action is also Approved's gate: it ran once, and its results opened the gate.
  assert.equal(runs, 1);
  assert.equal(saved('c1').column, 'approved');
  assert.equal(saved('c1').reachedReviewBy, 'human');
  assert.deepEqual(
    saved('c1').moves!.map((m) => [m.column, m.by]),
    [
      ['review', 'you'],
      ['approved', 'gate'],
    ],
  );
});

test('columns in board order, labels, and where a card goes next', () => {
  const p = proj({
    columns: [
      { id: 'qa', name: 'QA', after: 'review' },
      { id: 'triage', name: '', after: 'backlog' },
      { id: 'ship', name: 'Ship', after: 'approved' },
    ],
  });
  const cards = [card('x', { column: 'gone' }), card('y', { column: 'done' })];
  assert.deepEqual(boardOrder(p, cards), ['backlog', 'triage', 'ready', 'development', 'review', 'qa', 'approved', 'ship', 'gone', 'done']);
  assert.deepEqual(
    ['triage', 'qa', 'gone', 'done'].map((c) => labelOf(p, c)),
    ['triage', 'QA', 'gone', 'Done'],
  );
  assert.equal(nextColumn(p, 'qa'), 'approved');
  assert.deepEqual(ticketTargets(p, 'review'), ['qa', 'approved', 'ship', 'done']);
  const c = card('c', { column: 'development', started: true });
  assert.equal(gateVerdict(p, c, 'triage'), 'started');
  assert.equal(gateVerdict(p, c, 'ready'), 'open');
  assert.equal(gateVerdict(p, c, 'review'), 'open');
  assert.equal(gateVerdict(p, c, 'approved'), 'ask');
});

test('reorder places before a card of the column, else last in it', () => {
  const b: board.Board = {
    version: 2,
    tasks: [card('a'), card('b', { column: 'ready' }), card('c'), card('d', { column: 'ready' }), card('e')],
  };
  const ids = (x: board.Board) => x.tasks.map((t) => t.id).join('');
  assert.equal(ids(placed(b, 'e', 'a')), 'eabcd');
  assert.equal(ids(placed(b, 'a', '')), 'bcdea');
  assert.equal(ids(placed(b, 'a', 'd')), 'bcdea');
  assert.equal(ids(placed(b, 'b', 'zz')), 'acdbe');
});

test('doneRefused counts status lines, not repo headers', () => {
  assert.equal(doneRefusedText('a:\n M x.txt\n?? y.txt\nb:\n M z.txt'), '3 files uncommitted. Done removes the worktree.');
  assert.equal(doneRefusedText(' M x.txt'), '1 file uncommitted. Done removes the worktree.');
});

test('the danger notes say what a reset or a delete takes', () => {
  const started = card('s', { started: true, ranAt: 'x', branch: 'morvex/s-fix' });
  const ran = card('r', { ranAt: 'x', branch: 'morvex/r-fix', repos: ['a', 'b'], mergeStateByRepo: { a: 'merged' } });
  const landed = card('l', { ranAt: 'x', branch: 'morvex/l-fix', mergeStateByRepo: { a: 'merged' } });
  const failed = card('f', { branch: 'morvex/f-fix', column: 'ready' });
  const fresh = card('n');
  const back = ' It goes back to the top of Backlog, unstarted.';
  const forces =
    'Forces the rest: its worktree with any uncommitted work, morvex/s-fix with every commit not merged or pushed, its event log, its hook file and its review comments.';
  assert.equal(resetNote(started), `Keeps the card and kills its session. ${forces}${back}`);
  assert.equal(
    resetNote(ran),
    `Keeps the card. Takes its event log, its hook file, its review comments, the diff it landed and morvex/r-fix with every commit not merged or pushed.${back}`,
  );
  assert.equal(
    resetNote(landed),
    `Keeps the card. Takes its event log, its hook file, its review comments, the diff it landed and morvex/l-fix.${back}`,
  );
  assert.equal(
    resetNote(failed),
    `Keeps the card. Forces whatever its start left: its worktree, morvex/f-fix with every commit not merged or pushed, its event log, its hook file and its review comments.${back}`,
  );
  assert.equal(resetNote(fresh), `It never ran, so there is nothing to reset.${back}`);
  assert.equal(deleteNote(started), `Removes the card and kills its session. ${forces}`);
  assert.equal(deleteNote(card('x', { ranAt: 'x' })), 'Removes the card. Takes its event log, its hook file and its review comments.');
  assert.equal(deleteNote(fresh), 'Removes the card. It never ran, so there is nothing else.');
  assert.deepEqual([started, ran, failed, fresh, card('d', { branch: 'b', column: 'review' })].map(canReset), [true, true, true, false, false]);
});

test('once-per-ticket arrival runs: a second card waits for the run going, then runs only when something landed', async () => {
  const { saved, readTicketRuns } = await setUp([
    card('c1', { column: 'review', ticket: 'T-1', baseByRepo: { a: 'main' }, targetByRepo: { a: 'feature/T-1' } }),
    card('c2', { column: 'review', ticket: 'T-1', baseByRepo: { a: 'main' }, targetByRepo: { a: 'feature/T-1' } }),
    card('c3', { column: 'review', ticket: 'T-1', baseByRepo: { a: 'main' }, targetByRepo: { a: 'feature/T-1' } }),
  ]);
  const repo = await makeRepo();
  await gitOk(repo, 'branch', 'feature/T-1');
  const smoke: ActionRecord = { name: 'smoke', kind: 'command', exits: true, once: 'ticket' };
  const p = proj({ repos: [{ name: 'a', path: repo }], actions: [smoke], columns: [{ id: 'qa', name: 'QA', after: 'review', runs: 'smoke' }] });
  const ran: string[] = [];
  let release = () => {};
  const first = new Promise<void>((r) => (release = r));
  runner.bind({
    runOn: async (_, c) => {
      ran.push(c.id);
      if (ran.length === 1) await first;
      return { a: { startedAt: 1, at: 2 } };
    },
  });
  assert.equal(await moveCard(p, 'c1', 'qa'), null);
  // The second card arrives while the first one's run is going.
  await until(() => ran.length === 1);
  assert.equal(await moveCard(p, 'c2', 'qa'), null);
  await until(() => saved('c2').ranByAction?.smoke?.a?.skipped !== undefined);
  assert.equal(saved('c2').ranByAction!.smoke!.a!.skipped, 'smoke is already running for T-1. It runs once more when that run ends.');
  // Something lands on the ticket's branch while the first run goes: the follow-up for c2 runs.
  await gitOk(repo, 'commit', '-q', '--allow-empty', '-m', 'landed');
  await gitOk(repo, 'branch', '-f', 'feature/T-1', 'HEAD');
  release();
  await arrivalsSettled();
  assert.deepEqual(ran, ['c1', 'c2']);
  const sha = await gitOk(repo, 'rev-parse', 'feature/T-1');
  const record = readTicketRuns() as { smoke: { 'T-1': { a: { sha: string; at: number } } } };
  assert.equal(record.smoke['T-1'].a.sha, sha);
  assert.equal(typeof record.smoke['T-1'].a.at, 'number');
  assert.deepEqual(saved('c2').ranByAction!.smoke!.a, { startedAt: 1, at: 2 });
  // Nothing landed since: a third card of the ticket skips it.
  assert.equal(await moveCard(p, 'c3', 'qa'), null);
  await arrivalsSettled();
  assert.deepEqual(ran, ['c1', 'c2']);
  assert.equal(
    saved('c3').ranByAction!.smoke!.a!.skipped,
    `smoke already ran for T-1 on feature/T-1 at ${sha.slice(0, 7)}. Nothing has landed since.`,
  );
});

test('the launch toasts: sizes, counts and verbs', () => {
  const cases: [number, string][] = [
    [0, '0 bytes'],
    [1023, '1023 bytes'],
    [1024, '1.0 KB'],
    [10 * 1024 - 1, '10.0 KB'],
    [10 * 1024, '10 KB'],
    [1536 * 1024, '1.5 MB'],
    [700 * 1024 * 1024, '700 MB'],
    [3 * 1024 ** 4, '3.0 TB'],
    [5000 * 1024 ** 4, '5000 TB'],
  ];
  for (const [bytes, text] of cases) assert.equal(sizeText(bytes), text, String(bytes));
  assert.equal(heldText(1), '1 folder no card owns still holds files. Remove takes the folder and any worktree in it. The branch stays.');
  assert.equal(heldText(3), '3 folders no card owns still hold files. Remove takes the folder and any worktree in it. The branch stays.');
  assert.equal(skippedText(['a: x', 'b: y']), 'The launch skipped 2 folders that no card owns. a: x · b: y');
  assert.equal(sweepFailedText('boom'), 'The launch did not finish checking for folders no card owns: boom');
});

test("an agent's complete brings its card back to Review and Approved's action gate runs again, whichever of complete and the turn's end is read first", async () => {
  const review: ActionRecord = { name: 'Review run', kind: 'prompt', needsWorktree: true, answers: 'comments' };
  const p = proj({ actions: [review], approvedGate: 'action', approvedGateRuns: 'Review run' });
  const draft = [{ id: 'a0000001', from: 'agent', status: 'answered', replies: [], body: 'Guard the empty list.', file: 'x.ts', repo: 'a' }];
  const cases = [
    // The Stop hook applied before the arrival asks: log and live already idle.
    { order: 'turn ended first', runs: 1, column: 'approved' },
    // The complete line applied first: the agent is still in the turn that called it.
    { order: 'complete read first', runs: 1, column: 'approved' },
    { order: 'card sent back before the turn ended', runs: 0, column: 'development' },
  ];
  for (const t of cases) {
    const first = t.order === 'turn ended first' ? 'idle' : 'working';
    const live: Record<string, { session: boolean; sub?: string | null }> = { c1: { session: true, sub: first } };
    const { saved, notices, folder } = await setUp([card('c1', { column: 'review', started: true, draft })], live);
    logState(folder, 'c1', first);
    let runs = 0;
    runner.bind({
      // The review run resolved its comment and filed none: the gate opens.
      runOn: async () => (runs++, { a: { startedAt: 1, at: 2 } }),
    });
    startArrivalRuns(p, 'c1', 'review');
    await arrivalsSettled();
    if (first === 'working') {
      assert.equal(runs, 0, `${t.order}: nothing runs while the agent is mid-turn`);
      assert.equal(saved('c1').column, 'review');
      if (t.runs === 0) await board.patchCard('p1', 'c1', { column: 'development' });
      logState(folder, 'c1', 'idle');
      setLive('p1', 'c1', { session: true, sub: 'idle' });
      await arrivalsSettled();
    }
    assert.deepEqual([runs, saved('c1').column], [t.runs, t.column], `${t.order}: ${notices.join(' | ')}`);
    // A wait left behind would run again on the next change.
    setLive('p1', 'c1', { session: true, sub: 'idle', since: 1 });
    await arrivalsSettled();
    assert.deepEqual([runs, saved('c1').column], [t.runs, t.column], `${t.order}: no wait left behind`);
  }
});

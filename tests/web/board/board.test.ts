import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, test } from 'node:test';
import * as board from '../../../web/board/board';
import { chainsSettled, inChain } from '../../../web/base/chain';
import { useTempHome } from '../../support/host';

type Card = board.Card;
const T0 = '2025-01-31T09:05:00.000Z';
const T1 = '2025-01-31T10:00:00.000Z';

beforeEach(() => board.resetBoards());

async function project(root: string, id: string, file?: string): Promise<string> {
  const folder = join(root, 'projects', id);
  mkdirSync(folder, { recursive: true });
  if (file !== undefined) writeFileSync(join(folder, 'board.json'), file);
  return join(folder, 'board.json');
}

const card = (id: string, extra: Partial<Card> = {}): Card => ({ id, title: id.toUpperCase(), column: 'backlog', repos: ['r'], ...extra });

test('a missing board reads empty; unknown keys come back in place; maxConcurrent is dropped', async () => {
  const { root } = await useTempHome();
  await project(root, 'p1');
  assert.deepEqual(await board.readBoard('p1'), { version: 2, tasks: [] });
  assert.equal(existsSync(join(root, 'projects', 'p1', 'board.json')), false);

  const path = await project(root, 'p2', JSON.stringify({ zeta: [1, { a: 2 }], version: 2, maxConcurrent: 5, tasks: [card('c1')], alpha: 'x' }));
  const read = await board.readBoard('p2');
  assert.equal('maxConcurrent' in read, false);
  await board.writeBoard('p2', read);
  const written = readFileSync(path, 'utf8');
  assert.equal(written, JSON.stringify({ version: 2, tasks: [card('c1')], zeta: [1, { a: 2 }], alpha: 'x' }, null, 2) + '\n');
  assert.deepEqual(
    Object.keys(JSON.parse(written)).filter((k) => k === 'zeta' || k === 'alpha'),
    ['zeta', 'alpha'],
  );
});

test('an unreadable board is refused with its path, and nothing is written over it', async () => {
  const { root } = await useTempHome();
  const cases: [string, string, RegExp][] = [
    ['p1', '{"version":2,"tasks":null}', /board\.json: its "tasks" is not a list\.$/],
    ['p2', '[1,2]', /board\.json: the board is not a JSON object\.$/],
    ['p3', '{"tasks": [', /board\.json: .*JSON/],
    ['p4', '"tasks"', /board\.json: the board is not a JSON object\.$/],
  ];
  for (const [id, text, why] of cases) {
    const path = await project(root, id, text);
    await assert.rejects(board.readBoard(id), (e: Error) => e.message.startsWith(path) && why.test(e.message));
    await assert.rejects(board.patchCard(id, 'c1', { title: 'x' }), (e: Error) => why.test(e.message));
    await assert.rejects(
      board.updateBoard(id, (b) => b),
      (e: Error) => why.test(e.message),
    );
    assert.equal(readFileSync(path, 'utf8'), text, id);
    assert.deepEqual(readdirSync(join(root, 'projects', id)), ['board.json']);
  }
});

test('cards no board can draw are left out and named; the file keeps them through later writes', async () => {
  const { root } = await useTempHome();
  const cases: [string, unknown, string][] = [
    ['null', null, 'is not a card'],
    ['no id', { title: 'T', column: 'backlog' }, 'is not a card'],
    ['a number id', { id: 7, title: 'T', column: 'backlog' }, 'is not a card'],
    ['a climbing id', { id: '../../x', title: 'T', column: 'backlog' }, 'is not a card'],
    ['an inherited id', { id: '__proto__', title: 'T', column: 'backlog' }, 'is not a card'],
    ['column __proto__', { id: 'c9', title: 'T', column: '__proto__' }, 'is in a column called __proto__, which no board has'],
    ['column toString', { id: 'c9', title: 'T', column: 'toString' }, 'is in a column called toString, which no board has'],
  ];
  for (const [name, bad, why] of cases) {
    board.resetBoards();
    const text = JSON.stringify({ version: 2, tasks: [card('c1'), bad, card('c2')] }, null, 2) + '\n';
    const path = await project(root, 'p1', text);
    const read = await board.readBoard('p1');
    assert.deepEqual(
      read.tasks.map((c) => c.id),
      ['c1', 'c2'],
      name,
    );
    assert.deepEqual(board.boardFileNotes('p1'), [`${path}: card 2 ${why}, so it is not shown; the file is kept as it is.`], name);
    assert.equal(readFileSync(path, 'utf8'), text, name);
    // A change made later writes the left-out entry back in its place.
    await board.patchCard('p1', 'c2', { title: 'Two' });
    const saved = JSON.parse(readFileSync(path, 'utf8'));
    assert.deepEqual(saved.tasks, [card('c1'), bad, card('c2', { title: 'Two' })], name);
  }
  board.resetBoards();
  // A card with mistyped keys is the views' to draw with defaults; it stays on the board.
  await project(root, 'p2', JSON.stringify({ version: 2, tasks: [card('c1'), { id: 'c2', title: 7 }] }));
  assert.deepEqual(
    (await board.readBoard('p2')).tasks.map((c) => c.id),
    ['c1', 'c2'],
  );
  assert.deepEqual(board.boardFileNotes('p2'), []);
});

test('concurrent patches of a closed project all persist', async () => {
  const { root } = await useTempHome();
  const ids = Array.from({ length: 30 }, (_, i) => `c${i}`);
  const path = await project(root, 'p1', JSON.stringify({ version: 2, tasks: ids.map((id) => card(id)) }));
  await Promise.all(ids.map((id, i) => board.patchCard('p1', id, { title: `t${i}` })));
  const saved = JSON.parse(readFileSync(path, 'utf8')) as board.Board;
  assert.deepEqual(
    saved.tasks.map((c) => c.title),
    ids.map((_, i) => `t${i}`),
  );
});

test('writes of one file land in order, and a failed one does not stop the next', async () => {
  const order: string[] = [];
  // The first write of /f waits until the write of /g has run: another file's chain never waits on this one.
  let release!: () => void;
  const gate = new Promise<void>((r) => (release = r));
  const first = inChain('/f', async () => {
    await gate;
    order.push('a');
    throw new Error('a failed');
  });
  const second = inChain('/f', async () => {
    order.push('b');
    return 'b';
  });
  const other = inChain('/g', async () => {
    order.push('c');
    release();
    return 'c';
  });
  await assert.rejects(first, { message: 'a failed' });
  assert.equal(await second, 'b');
  assert.equal(await other, 'c');
  assert.deepEqual(order, ['c', 'a', 'b']);
  await chainsSettled();
});

test('the open board changes in memory at once; the cache drops the selection', async () => {
  const { root } = await useTempHome();
  const path = await project(root, 'p1');
  const drawn: number[] = [];
  board.onBoardDrawn((_, b) => drawn.push(b.tasks.length));
  board.openBoard('p1', { version: 2, tasks: [card('c1')], selected: 'c1' });
  const pending = board.addCard('p1', card('c2'));
  assert.deepEqual(
    (await board.boardOf('p1')).tasks.map((c) => c.id),
    ['c1', 'c2'],
  );
  assert.equal((await board.boardOf('p1')).selected, 'c2');
  await pending;
  assert.deepEqual(drawn, [1, 2]);
  assert.equal(JSON.parse(readFileSync(path, 'utf8')).selected, 'c2');
  assert.equal(board.cachedBoard('p1')!.selected, undefined);
  await board.patchCard('p1', 'c2', { title: 'Renamed', body: undefined });
  assert.deepEqual(board.cardIn(await board.boardOf('p1'), 'c2'), { id: 'c2', title: 'Renamed', column: 'backlog', repos: ['r'] });
});

test('moves are recorded with the stamp written in the same change, else with the time alone', () => {
  const old: board.Board = { version: 2, tasks: [card('a'), card('b', { lastActor: 'you', lastActedAt: T0 }), card('c')] };
  const next: board.Board = {
    version: 2,
    tasks: [
      card('a', { column: 'ready', lastActor: 'agent', lastActedAt: T1 }),
      card('b', { column: 'ready', lastActor: 'you', lastActedAt: T0 }),
      card('c', { title: 'same column' }),
      card('d', { column: 'review' }),
    ],
  };
  const moved = board.recordMoves(old, next, '2025-02-01T00:00:00.000Z');
  assert.deepEqual(
    moved.tasks.map((c) => c.moves),
    [[{ column: 'ready', at: T1, by: 'agent' }], [{ column: 'ready', at: '2025-02-01T00:00:00.000Z' }], undefined, undefined],
  );
  assert.equal(board.recordMoves(old, old), old);
});

test('the move history and base-follow read no card a change left as it was, and find a moved card wherever it went', () => {
  const reads = new Map<string, number>();
  const counted = (c: Card): Card => new Proxy(c, { get: (t, k, r) => (reads.set(c.id, (reads.get(c.id) ?? 0) + 1), Reflect.get(t, k, r)) });
  const old: board.Board = { version: 2, tasks: ['a', 'b', 'c', 'd'].map((id) => counted(card(id, { baseByRepo: { r: 'main' } }))) };
  const patched = old.tasks.map((c, i) => (i === 1 ? card('b', { column: 'ready', baseByRepo: { r: 'main' } }) : c));
  reads.clear();
  const next = board.recordMoves(old, board.baseFollow(old, { ...old, tasks: patched }), T1);
  assert.deepEqual([...reads.keys()], ['b']);
  assert.deepEqual(board.cardIn(next, 'b')!.moves, [{ column: 'ready', at: T1 }]);
  // Reordered, the replaced card is still found by its id.
  const reordered = board.recordMoves(old, { ...old, tasks: [patched[1]!, patched[3]!, patched[0]!, patched[2]!] }, T1);
  assert.deepEqual(
    reordered.tasks.map((c) => c.moves?.length ?? 0),
    [1, 0, 0, 0],
  );
});

test('base-follow: waiting cards that never ran follow their predecessor in one write', async () => {
  const { root } = await useTempHome();
  const a = card('a', { baseByRepo: { r: 'main' }, targetByRepo: { r: 'x' }, started: true });
  const b = card('b', { startsAfter: ['a'], baseByRepo: { r: 'x' } });
  const c = card('c', { startsAfter: ['b'], baseByRepo: { r: 'x' }, targetByRepo: { r: 'y' } });
  const ran = card('d', { startsAfter: ['a'], baseByRepo: { r: 'x' }, ranAt: T0 });
  const elsewhere = card('e', { startsAfter: ['a'], baseByRepo: { r: 'other' } });
  const done = card('f', { startsAfter: ['a'], baseByRepo: { r: 'x' }, column: 'done' });
  const path = await project(root, 'p1', JSON.stringify({ version: 2, tasks: [a, b, c, ran, elsewhere, done] }));
  await board.patchCard('p1', 'a', { targetByRepo: { r: 'y' } });
  const saved = JSON.parse(readFileSync(path, 'utf8')) as board.Board;
  const by = (id: string) => saved.tasks.find((t) => t.id === id)!;
  assert.deepEqual(by('b').baseByRepo, { r: 'y' });
  // C waited on B, whose landing branch moved from x to y: it follows, and a target equal to its base goes.
  assert.deepEqual(by('c').baseByRepo, { r: 'y' });
  assert.equal('targetByRepo' in by('c'), false);
  assert.deepEqual(by('d').baseByRepo, { r: 'x' });
  assert.deepEqual(by('e').baseByRepo, { r: 'other' });
  assert.deepEqual(by('f').baseByRepo, { r: 'x' });
});

test('lend bookkeeping, archive and the assistant tabs of an older board', async () => {
  const { root } = await useTempHome();
  let c = card('c1');
  c = board.lentList(c).lend('r');
  c = board.lentList(c).lend('r');
  assert.deepEqual(c.lent, ['r']);
  assert.equal(board.lentList(c).owed('r'), true);
  c = board.lentList(c).repay('r');
  assert.equal('lent' in c, false);

  const path = await project(
    root,
    'p1',
    JSON.stringify({
      version: 2,
      tasks: [
        card('ok', { column: 'done' }),
        card('stuck', { column: 'done', doneBlocked: 'r still has uncommitted work' }),
        card('unclean', { column: 'done', started: true }),
        card('push', { column: 'done', pushFailedByRepo: { r: 'rejected' } }),
        card('old', { column: 'done', archivedAt: T0 }),
        card('open', { column: 'review' }),
      ],
      assistant: { claudeSessionId: 's1', auto: true },
    }),
  );
  await board.archiveDone('p1', () => false, T1);
  const saved = JSON.parse(readFileSync(path, 'utf8')) as board.Board;
  assert.deepEqual(
    saved.tasks.map((t) => t.archivedAt ?? null),
    [T1, null, null, null, T0, null],
  );
  assert.equal(board.cleanUpProblem(saved.tasks[2]!), 'Cleanup did not finish. The app stopped before the worktree was removed.');
  assert.equal(board.cleanUpProblem(saved.tasks[2]!, true), null);

  assert.deepEqual(board.assistantTabs(saved), [{ id: '1', claudeSessionId: 's1' }]);
  assert.deepEqual(board.assistantTabs({ version: 2, tasks: [], assistant: { tabs: [], claudeSessionId: 's1' } }), [{ id: '1' }]);
  const after = await board.updateBoard('p1', (b) => board.withTab(b, '1', (t) => ({ ...t, title: 'Plans', named: 'human' })));
  assert.deepEqual(after.assistant, { auto: true, tabs: [{ id: '1', claudeSessionId: 's1', title: 'Plans', named: 'human' }] });
  const cleared = board.withTab(after, '1', (t) => ({ ...t, title: '', last: 'hi' }));
  assert.deepEqual(board.assistantTabs(cleared), [{ id: '1', claudeSessionId: 's1' }]);
});

test('an update that answers the board it was given draws and writes nothing, open or closed; a real one writes', async () => {
  const { root } = await useTempHome();
  const compact = JSON.stringify({ version: 2, tasks: [card('c1')] });
  for (const open of [true, false]) {
    board.resetBoards();
    const path = await project(root, 'p1', compact);
    const drawn: string[] = [];
    board.onBoardDrawn((id) => drawn.push(id));
    if (open) board.openBoard('p1', await board.readBoard('p1'));
    const given = await board.updateBoard('p1', (b) => b);
    assert.deepEqual(given.tasks, [card('c1')]);
    assert.equal(readFileSync(path, 'utf8'), compact, `open: ${open}`);
    assert.deepEqual(drawn, open ? ['p1'] : []);
    await board.updateBoard('p1', (b) => ({ ...b, dockOpen: true }));
    assert.equal((JSON.parse(readFileSync(path, 'utf8')) as board.Board).dockOpen, true);
  }
});

test('the attention file changes inside its own chain; a corrupt one is left as it is', async () => {
  const { root } = await useTempHome();
  const folder = join(root, 'projects', 'p1');
  mkdirSync(folder, { recursive: true });
  assert.deepEqual(await board.readAttention('p1'), { cards: {} });
  await Promise.all(
    ['a', 'b', 'c'].map((id) => board.updateAttention('p1', (old) => ({ cards: { ...old.cards, [id]: { reason: 'review', since: T0 } } }))),
  );
  assert.deepEqual(Object.keys(JSON.parse(readFileSync(join(folder, 'attention.json'), 'utf8')).cards), ['a', 'b', 'c']);
  writeFileSync(join(folder, 'attention.json'), '{"cards": 3}');
  await assert.rejects(
    board.updateAttention('p1', (a) => a),
    /attention\.json: the attention file is not an object of cards\.$/,
  );
  assert.equal(readFileSync(join(folder, 'attention.json'), 'utf8'), '{"cards": 3}');
});

test('a change made in place throws and writes nothing, open or closed; every board the store hands out is frozen', async () => {
  const { root } = await useTempHome();
  const text = JSON.stringify({ version: 2, tasks: [card('c1', { moves: [{ column: 'backlog', at: T0 }] }), card('c2')] }, null, 2) + '\n';
  const inPlace: [string, (b: board.Board) => board.Board][] = [
    ['a card field set', (b) => ((b.tasks[0]!.title = 'x'), b)],
    ['a card field removed', (b) => (delete b.tasks[0]!.repos, b)],
    ['a card pushed', (b) => (b.tasks.push(card('c3')), b)],
    ['the cards sorted', (b) => (b.tasks.sort((x, y) => (x.id < y.id ? 1 : -1)), { ...b })],
    ['a move appended', (b) => (b.tasks[0]!.moves!.push({ column: 'ready', at: T1 }), { ...b })],
    ['a nested list changed inside a copied card', (b) => ({ ...b, tasks: b.tasks.map((c) => (c.repos!.push('s'), { ...c })) })],
    ['a board key set', (b) => ((b.dockOpen = true), b)],
  ];
  for (const open of [true, false]) {
    board.resetBoards();
    const path = await project(root, 'p1', text);
    const drawn: board.Board[] = [];
    board.onBoardDrawn((_, b) => drawn.push(b));
    if (open) board.openBoard('p1', await board.readBoard('p1'));
    for (const [name, change] of inPlace) {
      await assert.rejects(board.updateBoard('p1', change), TypeError, `${name}, open: ${open}`);
      await assert.rejects(board.setBoard('p1', change), TypeError, `${name}, open: ${open}`);
      assert.equal(readFileSync(path, 'utf8'), text, `${name}, open: ${open}`);
    }
    assert.equal(JSON.stringify(await board.boardOf('p1'), null, 2) + '\n', text);
    const next = await board.patchCard('p1', 'c1', { title: 'Renamed' });
    for (const b of [next, await board.boardOf('p1'), board.cachedBoard('p1')!, ...drawn]) {
      assert.throws(() => b.tasks[0]!.moves!.push({ column: 'x', at: T1 }), TypeError);
    }
  }
  // A board given to the store is the store's from then on: whoever made it can no longer change it.
  const given = { version: 2, tasks: [card('c9')] };
  await board.writeBoard('p1', given);
  assert.throws(() => given.tasks.pop(), TypeError);
});

test('each write of the board is the bytes of its whole text, whatever changed since the last', async () => {
  const { root } = await useTempHome();
  const steps: [string, (id: string) => Promise<board.Board>][] = [
    ['a title patched', (id) => board.patchCard(id, 'c1', { title: 'One' })],
    ['the same card patched again', (id) => board.patchCard(id, 'c1', { title: 'One "quoted"\n' })],
    ['another card patched', (id) => board.patchCard(id, 'c2', { body: 'é 😀' })],
    ['a card added', (id) => board.addCard(id, card('c3', { fields: { f: { r: 'v' } } }))],
    ['a card moved (history appended)', (id) => board.patchCard(id, 'c3', { column: 'ready' }, T1)],
    ['a field set to undefined', (id) => board.patchCard(id, 'c2', { body: undefined, repos: undefined })],
    [
      'a nested list changed by copy',
      (id) => board.setBoard(id, (b) => ({ ...b, tasks: b.tasks.map((c) => (c.id === 'c1' ? { ...c, repos: [...c.repos!, 's'] } : c)) })),
    ],
    ['a nested map changed by copy', (id) => board.patchCard(id, 'c3', { fields: { f: { r: 'w', s: 'x' } } })],
    ['the cards reordered', (id) => board.updateBoard(id, (b) => ({ ...b, tasks: [...b.tasks].reverse() }))],
    ['a card replaced by an equal copy', (id) => board.updateBoard(id, (b) => ({ ...b, tasks: b.tasks.map((c) => ({ ...c })) }))],
    ['a card removed', (id) => board.updateBoard(id, (b) => ({ ...b, tasks: b.tasks.filter((c) => c.id !== 'c2') }))],
    ['a tab of the assistant changed', (id) => board.updateBoard(id, (b) => board.withTab(b, '1', (t) => ({ ...t, title: 'Chat' })))],
    ['the tab changed again', (id) => board.updateBoard(id, (b) => board.withTab(b, '1', (t) => ({ ...t, unread: true })))],
    ['every card archived', (id) => board.updateBoard(id, (b) => ({ ...b, tasks: b.tasks.map((c) => ({ ...c, archivedAt: T0 })) }))],
    ['the last card removed', (id) => board.updateBoard(id, (b) => ({ ...b, tasks: [] }))],
    ['a card added to the empty board', (id) => board.addCard(id, card('c4'))],
  ];
  for (const open of [true, false]) {
    board.resetBoards();
    const path = await project(root, 'p1', JSON.stringify({ version: 2, tasks: [card('c1'), card('c2', { body: 'b' })], zeta: [1] }));
    if (open) board.openBoard('p1', await board.readBoard('p1'));
    for (const [name, step] of steps) {
      const next = await step('p1');
      assert.equal(readFileSync(path, 'utf8'), JSON.stringify(next, null, 2) + '\n', `${name}, open: ${open}`);
    }
  }
});

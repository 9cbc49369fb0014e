// Card rules, the board's geometry and its filters: the pure decisions the board view draws from.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { Card } from '../../../web/board/board';
import {
  columnOrder,
  dependencyChain,
  displayOrder,
  drawable,
  movedTicketText,
  needsYou,
  nextColumnPress,
  ticketGroup,
  ticketMoveTargets,
  working,
} from '../../../web/board/cardRules';
import { leastBoardWidth } from '../../../web/board/layout';
import { arrowPath, foldedColumns, foldedHead, menuPlacement, peekPlacement } from '../../../web/boardView/geometry';
import { chipValue, featureChoices, menuRows, passes, pick, noFilters, ticketChoices } from '../../../web/boardView/filters';
import type { ProjectRecord } from '../../../web/project/project';

const project = {
  id: 'p',
  name: 'P',
  repos: [],
  columns: [
    { id: 'spec', name: 'Spec', after: 'backlog' },
    { id: 'qa', name: 'QA', after: 'approved' },
  ],
} as unknown as ProjectRecord;
const card = (id: string, column: string, more: Partial<Card> = {}): Card => ({ id, title: id, column, ...more });

test('columns in board order, a column only a card names before Done', () => {
  const order = columnOrder(project, [card('a', 'gone'), card('b', 'done')]);
  assert.deepEqual(order, ['backlog', 'spec', 'ready', 'development', 'review', 'approved', 'qa', 'gone', 'done']);
});

test('display order: archived Done cards hidden unless shown; Development lists asking agents first', () => {
  const cards = [
    card('d1', 'done'),
    card('d2', 'done', { archivedAt: '2026-01-01' }),
    card('w', 'development'),
    card('x', 'development'),
    card('y', 'development'),
  ];
  const live = (id: string) =>
    id === 'x' ? { session: true, sub: 'waiting' } : id === 'y' ? { session: true, sub: 'blocked' } : { session: true, sub: 'working' };
  assert.deepEqual(
    displayOrder(cards, 'done', live).map((c) => c.id),
    ['d1'],
  );
  assert.deepEqual(
    displayOrder(cards, 'done', live, true).map((c) => c.id),
    ['d1', 'd2'],
  );
  assert.deepEqual(
    displayOrder(cards, 'development', live).map((c) => c.id),
    ['x', 'y', 'w'],
  );
});

test('needs you and working', () => {
  assert.equal(needsYou('review'), true);
  assert.equal(needsYou(null), false);
  assert.equal(working({ session: true, sub: 'working' }), true);
  assert.equal(working({ session: true, sub: 'working' }, 'stuck'), false);
  assert.equal(working({ session: false, sub: 'working' }), false);
  assert.equal(working({ session: true, sub: 'idle' }), false);
});

test('a card with mistyped keys draws with defaults and the record is left alone', () => {
  const raw = { id: 'c', title: 5, repos: 'app', column: 3, body: ['x'], startsAfter: ['a', 2] };
  const c = drawable(raw);
  assert.deepEqual([c.title, c.repos, c.column, c.body, c.startsAfter], ['', [], 'backlog', undefined, ['a']]);
  assert.equal(raw.title, 5);
});

test('folding: empty columns first, then Done, project columns, Backlog, Ready, Approved, Review, Development', () => {
  const order = ['backlog', 'spec', 'ready', 'development', 'review', 'approved', 'qa', 'done'];
  const all = Object.fromEntries(order.map((c) => [c, 1]));
  const cases: [string, Record<string, number>, number, string[], number?][] = [
    ['everything fits', all, 8 * 132, []],
    ['with 8 px between columns, the gaps count', all, 8 * 132 + 7 * 8, [], 8],
    ['with 8 px between columns, one short: Done', all, 8 * 132 + 7 * 8 - 1, ['done'], 8],
    ['one short: Done', all, 8 * 132 - 1, ['done']],
    ['empty ones first', { ...all, ready: 0, review: 0 }, 8 * 132 - 1, ['ready']],
    ['empty, then Done, then project columns', { ...all, ready: 0 }, 4 * 132 + 4 * 44, ['ready', 'done', 'spec', 'qa']],
    ['all but Development', all, 132 + 7 * 44, ['done', 'spec', 'qa', 'backlog', 'ready', 'approved', 'review']],
    ['nothing fits', all, 10, order],
  ];
  for (const [name, counts, width, want, gap] of cases)
    assert.deepEqual([...foldedColumns(order, counts, width, gap)].sort(), [...want].sort(), name);
  // The column of the selected card folds last: another one folds in its place.
  const kept: [string, Record<string, number>, number, string, string[]][] = [
    ['Done holds the selected card', all, 8 * 132 - 1, 'done', ['spec']],
    ['an empty column cannot hold it; the rest fold as before', { ...all, ready: 0 }, 4 * 132 + 4 * 44, 'qa', ['ready', 'done', 'spec', 'backlog']],
    ['all but Review', all, 132 + 7 * 44, 'review', ['done', 'spec', 'qa', 'backlog', 'ready', 'approved', 'development']],
    ['nothing fits: it folds too', all, 10, 'review', order],
  ];
  for (const [name, counts, width, keep, want] of kept)
    assert.deepEqual([...foldedColumns(order, counts, width, 0, keep)].sort(), [...want].sort(), name);
  assert.equal(foldedHead('Backlog', 10), 'Backlog · 10');

  // The automatic board pane's least width keeps exactly one column open, whatever the number of columns.
  for (let n = 1; n <= 10; n++) {
    const cols = Array.from({ length: n }, (_, k) => `c${k}`);
    const full = Object.fromEntries(cols.map((c) => [c, 3]));
    const room = leastBoardWidth(n) - 2 * 10 - 2;
    assert.equal(foldedColumns(cols, full, room, 8).size, n - 1, `${n} columns`);
  }
});

test('menu placement', () => {
  const win = { width: 1000, height: 800 };
  const cases: [string, { left: number; top: number; right: number; bottom: number }, Partial<ReturnType<typeof menuPlacement>>][] = [
    ['below, at the chip left', { left: 10, top: 40, right: 80, bottom: 60 }, { left: 10, top: 64, width: 220, maxHeight: 300, above: false }],
    ['ends at the chip right near the window edge', { left: 900, top: 40, right: 980, bottom: 60 }, { left: 760, above: false }],
    ['wider chip, wider menu', { left: 10, top: 40, right: 310, bottom: 60 }, { width: 300 }],
    ['above when below is short and above roomier', { left: 10, top: 700, right: 80, bottom: 720 }, { above: true, maxHeight: 300, top: 396 }],
    ['below when it has as much room', { left: 10, top: 390, right: 80, bottom: 400 }, { above: false, maxHeight: 300 }],
    ['above, limited by the room', { left: 10, top: 112, right: 80, bottom: 780 }, { above: true, maxHeight: 100 }],
  ];
  for (const [name, chip, want] of cases) {
    const got = menuPlacement(chip, win);
    for (const [k, v] of Object.entries(want)) assert.equal(got[k as keyof typeof got], v, `${name}: ${k}`);
  }
});

test('peek placement: roomier side, kept inside the window', () => {
  const win = { width: 1000, height: 600 };
  const peek = { width: 200, height: 120 };
  assert.deepEqual(peekPlacement({ left: 100, top: 50, right: 144, bottom: 90 }, peek, win), { left: 152, top: 50 });
  assert.deepEqual(peekPlacement({ left: 900, top: 50, right: 944, bottom: 90 }, peek, win), { left: 692, top: 50 });
  assert.deepEqual(peekPlacement({ left: 100, top: 560, right: 144, bottom: 590 }, peek, win), { left: 152, top: 472 });
});

test('arrow paths', () => {
  const colA = { left: 0, top: 40, right: 132, bottom: 500 };
  const colB = { left: 140, top: 40, right: 272, bottom: 500 };
  const tileA = { left: 4, top: 50, right: 128, bottom: 110 };
  const tileB = { left: 144, top: 200, right: 268, bottom: 260 };
  // Both drawn: from (119,101) to (153,209); distance 113.2, sag 12+24.9.
  assert.equal(arrowPath({ tile: tileA, column: colA }, { tile: tileB, column: colB }, 600), 'M 119 101 C 130.3 137.9, 141.7 245.9, 153 209');
  // A folded waiter column stands in at the blocker's height, on its edge facing the blocker.
  assert.equal(arrowPath({ tile: tileA, column: colA }, { column: colB }, 600), 'M 119 101 C 129 119.6, 139 119.6, 149 101');
  // Little room below the lower end: the sag is that room, but never under 18.
  assert.equal(arrowPath({ tile: tileA, column: colA }, { tile: tileB, column: colB }, 215), 'M 119 101 C 130.3 119, 141.7 227, 153 209');
  assert.equal(arrowPath({ tile: tileA, column: colA }, { tile: tileB, column: colB }, 240), 'M 119 101 C 130.3 129, 141.7 237, 153 209');
  // y clamps 3 px inside the column's list.
  assert.match(arrowPath({ tile: { ...tileA, bottom: 600 }, column: colA }, { tile: tileB, column: colB }, 900), /^M 119 497 /);
});

test('filters: picks, chips and menu rows', () => {
  assert.deepEqual(pick(['T-1'], 'T-2', true), ['T-1', 'T-2']);
  assert.deepEqual(pick(['T-1', 'T-2'], 'T-2', false), ['T-2']);
  assert.deepEqual(pick(['T-2'], 'T-2', false), []);
  assert.deepEqual(pick(['T-1', 'T-2'], 'T-1', true), ['T-2']);
  assert.equal(chipValue([]), 'All');
  assert.equal(chipValue(['T-1', 'T-2', 'T-3']), 'T-1 +2');
  const repos = [{ value: 'app', label: 'app', count: 2 }];
  assert.deepEqual(menuRows(repos, [], 'zz'), [{ kind: 'none', text: 'Nothing matches.' }]);
  assert.deepEqual(menuRows(repos, [], '')[0], { kind: 'all', count: 2, ticked: true });
  assert.equal(
    menuRows(repos, [], 'AP').some((r) => r.kind === 'all'),
    false,
  );
  const cards = [
    card('a', 'backlog', { ticket: 'T-10', feature: 'auth' }),
    card('b', 'backlog', { ticket: 'T-9' }),
    card('c', 'done', { ticket: 'T-1' }),
    card('d', 'ready'),
  ];
  assert.deepEqual(
    ticketChoices(cards, []).map((c) => [c.group, c.label, c.count]),
    [
      ['auth', 'T-10', 1],
      ['No feature', 'T-9', 1],
      ['No feature', 'No ticket', 1],
    ],
  );
  assert.deepEqual(
    featureChoices(cards, []).map((c) => c.label),
    ['auth', 'No feature'],
  );
  const f = { ...noFilters(), ticket: [''], query: 'D' };
  assert.deepEqual(
    cards.filter((c) => passes(c, f)).map((c) => c.id),
    ['d'],
  );
});

test('dependency chains follow startsAfter both ways, transitively', () => {
  const cards = [
    card('a', 'done'),
    card('b', 'ready', { startsAfter: ['a'] }),
    card('c', 'backlog', { startsAfter: ['b'] }),
    card('d', 'backlog'),
    card('e', 'backlog', { startsAfter: ['gone'] }),
  ];
  assert.deepEqual([...dependencyChain(cards, 'b')].sort(), ['a', 'b', 'c']);
  assert.deepEqual([...dependencyChain(cards, 'c')].sort(), ['a', 'b', 'c']);
  assert.deepEqual([...dependencyChain(cards, 'd')], []);
  assert.deepEqual([...dependencyChain(cards, 'e')], []);
});

test('Move ticket: the group of a started card in its column, and the reply', () => {
  const cards = [
    card('a', 'approved', { ticket: 'T-1', started: true }),
    card('b', 'approved', { ticket: 'T-1' }),
    card('c', 'done', { ticket: 'T-1' }),
    card('d', 'approved', { ticket: 'T-2', started: true }),
  ];
  assert.deepEqual(
    ticketGroup(cards, cards[0]!).map((c) => c.id),
    ['a', 'b'],
  );
  assert.deepEqual(ticketGroup(cards, cards[1]!), [], 'never started');
  assert.deepEqual(ticketGroup(cards, cards[3]!), [], 'alone on its ticket');
  // The head and menu offer every later resting column; a group in Review, or a card alone, gets none.
  const moves: [Card, string[]][] = [
    [cards[0]!, ['qa', 'done']],
    [cards[3]!, []],
    [card('r', 'review', { ticket: 'T-3', started: true }), []],
  ];
  const withReview = [...cards, card('r', 'review', { ticket: 'T-3', started: true }), card('s', 'review', { ticket: 'T-3', started: true })];
  for (const [c, want] of moves) assert.deepEqual(ticketMoveTargets(project, c, withReview), want, c.id);
  const inQa = [card('q1', 'qa', { ticket: 'T-4', started: true }), card('q2', 'qa', { ticket: 'T-4', started: true })];
  assert.deepEqual(ticketMoveTargets(project, inQa[0]!, inQa), ['done']);
  // "Move to <column>" only from a project column, to the next column in board order.
  const next: [string, string | null][] = [
    ['spec', 'ready'],
    ['qa', 'done'],
    ['review', null],
    ['backlog', null],
  ];
  for (const [column, want] of next) assert.equal(nextColumnPress(project, card('x', column), []), want, column);
  assert.equal(movedTicketText(2, 'T-1', 'Done', []), 'Moved 2 cards on T-1 to Done.');
  assert.equal(movedTicketText(1, 'T-1', 'QA', ['Fix']), 'Moved 1 card on T-1 to QA. Stayed: Fix.');
});

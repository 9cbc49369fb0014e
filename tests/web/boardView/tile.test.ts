// What a tile says, the search list and the multi-selection: the pure rules behind the board's tiles, its search box
// and its group moves.
import assert from 'node:assert/strict';
import { historySummary } from '../../../web/cardForm/taskTab';
import { test } from 'node:test';
import type { Board, Card } from '../../../web/board/board';
import type { Live } from '../../../web/board/live';
import {
  badge,
  explanation,
  footOf,
  landsOn,
  linksOf,
  unread,
  startQueue,
  stateWord,
  tileProblems,
  type TileInputs,
} from '../../../web/boardView/tile';
import { keptFor, noFilters } from '../../../web/boardView/filters';
import { footHints, noMatchText, searchList, snippetOf, stepLit } from '../../../web/boardView/search';
import { afterTicketPick, extended, groupMove, pruned, toggled, wholeColumn } from '../../../web/board/selection';
import type { ProjectRecord } from '../../../web/project/project';

const project = { id: 'p', name: 'P', repos: [{ name: 'app', path: '/app', defaultBranch: 'main' }], columns: [] } as unknown as ProjectRecord;
const card = (id: string, column: string, more: Partial<Card> = {}): Card => ({ id, title: id, column, ...more });
const inputs = (live: Partial<Live> = {}, running: string[] = [], reason: string | null = null): TileInputs => ({
  live: { session: false, ...live },
  running,
  reason,
});

test('state word and explanation line', () => {
  const died = card('c', 'development', { agentDied: 'exit 1\nstack trace', repos: ['app'] });
  const merging = card('m', 'approved', { repos: ['app'], targetByRepo: { app: 'release' } });
  const rows: [string, Card, TileInputs, string | null, string | null][] = [
    ['never ran', card('a', 'backlog'), inputs(), null, null],
    ['stopped', card('a', 'ready', { stopped: true }), inputs(), 'stopped', null],
    ['starting before the first state', card('a', 'development'), inputs({ session: true }), 'starting', null],
    ['untrusted before the first state', card('a', 'development'), inputs({ session: true }, [], 'untrusted'), 'untrusted', null],
    ['the session state', card('a', 'development'), inputs({ session: true, sub: 'idle' }), 'idle', null],
    ['an action runs on a working agent', card('a', 'development'), inputs({ session: true, sub: 'working' }, ['Lint']), 'Lint…', null],
    ['an action runs on a blocked agent', card('a', 'development'), inputs({ session: true, sub: 'blocked' }, ['Lint']), 'blocked', 'Lint running'],
    ['died: the first line', died, inputs(), 'died', 'exit 1'],
    ['died with an action running', died, inputs({}, ['Lint']), 'died', 'exit 1 · Lint running'],
    ['an action waits for a slot', card('a', 'triage'), { ...inputs(), queued: ['Vet'] }, 'waiting for Vet', null],
    [
      'an action waits in its queue on a blocked agent',
      card('a', 'development'),
      { ...inputs({ session: true, sub: 'blocked' }, ['Lint']), queued: ['Lint'] },
      'blocked',
      'waiting for Lint',
    ],
    ['merging into the targets', merging, inputs({ merging: true }), 'merging', 'into release'],
    ['rebasing comes before the session', card('a', 'development'), inputs({ session: true, sub: 'idle', rebasing: true }), 'rebasing', null],
  ];
  for (const [name, c, x, word, line] of rows) {
    assert.equal(stateWord(c, x), word, name);
    assert.equal(explanation(c, x)?.text ?? null, line, name);
  }
  assert.equal(explanation(died, inputs())!.title, 'exit 1\nstack trace');
});

test('problems: bad, then warning, then information', () => {
  const c = card('c', 'development', {
    repos: ['app'],
    baseByRepo: { app: 'main' },
    started: true,
    body: 'now',
    sentBody: 'then',
    gateBlocked: 'Lint has not passed.',
    doneBlocked: 'the worktree is busy',
    ranByAction: { Lint: { app: { error: 'exit 2' } }, Test: { app: { error: 'stopped by you', stopped: true } } },
  });
  const x = inputs({
    session: true,
    sub: 'blocked',
    blockedBy: 'needs_permission',
    blockedDetail: { tool: 'Bash' },
    setupFailed: 'npm ci failed in app',
    behind: 2,
  });
  const got = tileProblems(project, c, x, false);
  assert.deepEqual(
    got.map((p) => [p.level, p.text]),
    [
      ['bad', 'Lint has not passed.'],
      ['bad', 'Not cleaned up. the worktree is busy'],
      ['bad', 'npm ci failed in app, so nothing was started.'],
      ['bad', 'Agent blocked: needs permission.'],
      ['bad', 'Lint failed. exit 2'],
      ['warning', 'Brief changed after the agent got it.'],
      ['info', 'main moved 2 commits; rebases cleanly.'],
    ],
  );
  assert.equal(got[3]!.title, '{"tool":"Bash"}');
  // A failed action that runs again says nothing until it ends; a blocked agent without a reason says so plainly.
  const again = tileProblems(
    project,
    { ...c, gateBlocked: undefined, doneBlocked: undefined, sentBody: 'now' },
    inputs({ session: true, sub: 'blocked' }, ['Lint']),
    false,
  );
  assert.deepEqual(
    again.map((p) => p.text),
    ['Agent blocked.'],
  );
});

test("a gate's refusal shows once on the tile, naming the gate that shut", () => {
  const test_ = { name: 'Test', kind: 'command', command: 'make test', exits: true };
  const vet = { name: 'Vet', kind: 'prompt', prompt: 'x', answers: 'decide' };
  const gated = {
    ...project,
    actions: [test_, vet],
    columns: [{ id: 'qa', name: 'QA', after: 'review', gate: 'action', gateRuns: 'Test' }],
    approvedGate: 'action',
    approvedGateRuns: 'Vet',
  } as unknown as ProjectRecord;
  const failed = 'Running make test exited 2:\nFAIL test_login';
  const cases: [string, Partial<Card>, string[]][] = [
    [
      "the run's failure is the refusal: one line, naming the gate",
      { gateBlocked: failed, ranByAction: { Test: { app: { error: failed } } } },
      [`The gate into QA ran Test and shut: ${failed}`],
    ],
    [
      'a decision that kept it out',
      { gateBlocked: 'Not yet.', ranByAction: { Vet: { app: { decision: { open: false, because: 'Not yet.' } } } } },
      ['The gate into Approved ran Vet and shut: Not yet.'],
    ],
    // The same action failing on a press, after the gate: both are said, each once.
    [
      'a later failure of the gate action',
      {
        gateBlocked: 'Not yet.',
        ranByAction: { Vet: { app: { decision: { open: false, because: 'Not yet.' } } }, Test: { app: { error: 'exit 1' } } },
      },
      ['The gate into Approved ran Vet and shut: Not yet.', 'Test failed. exit 1'],
    ],
    [
      'a refusal no gate run gave',
      { gateBlocked: 'Review has sent 3 rounds of review on this card, which is its cap.' },
      ['Review has sent 3 rounds of review on this card, which is its cap.'],
    ],
  ];
  for (const [what, more, want] of cases) {
    const got = tileProblems(gated, card('c', 'review', { repos: ['app'], started: true, ...more }), inputs(), false);
    assert.deepEqual(
      got.map((p) => p.text),
      want,
      what,
    );
  }
});

test('where a card merges, when a repo of it lands elsewhere than its default branch', () => {
  const project = {
    id: 'p1',
    name: 'P',
    repos: [
      { name: 'shop', path: '/s', defaultBranch: 'main' },
      { name: 'docs', path: '/d' },
    ],
  } as ProjectRecord;
  const cases: [Partial<Card>, string | null][] = [
    [{ repos: ['shop'], baseByRepo: { shop: 'main' } }, null],
    [{ repos: ['shop'], baseByRepo: { shop: 'main' }, targetByRepo: { shop: 'production' } }, '→ production'],
    [{ repos: ['shop'], baseByRepo: { shop: 'production' } }, '→ production'],
    [{ repos: ['shop', 'docs'], baseByRepo: { shop: 'main', docs: 'main' }, targetByRepo: { docs: 'release' } }, '→ release'],
    [{ repos: ['shop', 'docs'], baseByRepo: { shop: 'next', docs: 'main' }, targetByRepo: { docs: 'next' } }, '→ next'],
    [{ repos: ['shop'] }, null],
  ];
  for (const [patch, want] of cases)
    assert.equal(landsOn(project, { id: 'c1', title: 'T', column: 'review', ...patch }), want, JSON.stringify(patch));
});

test('badge and place in the start queue', () => {
  const first = card('f', 'development', { title: 'Schema' });
  const tasks = [
    first,
    card('r1', 'ready'),
    card('r2', 'ready', { startsAfter: ['f'] }),
    card('r3', 'ready', { stopped: true }),
    card('r4', 'ready'),
    card('r5', 'ready'),
  ];
  const waits = (c: Card) => (c.startsAfter?.length ? 'Schema has not merged into main yet.' : null);
  const live = (id: string): Live => (id === 'r5' ? { session: false, setupFailed: 'x' } : { session: false });
  assert.deepEqual(
    [...startQueue(tasks, waits, live)],
    [
      ['r1', 1],
      ['r4', 2],
    ],
  );
  const rows: [string, Card, boolean, boolean, { text: string; title: string } | null][] = [
    ['after its predecessor', tasks[2]!, true, false, { text: 'after Schema', title: 'Schema has not merged into main yet.' }],
    ['queued without a slot', tasks[1]!, false, false, { text: 'queued', title: 'Ready is waiting for a free slot' }],
    ['a slot is free', tasks[1]!, true, false, null],
    ['a message waits for a slot', card('d', 'development'), false, true, { text: 'queued', title: 'A message is waiting for a free slot' }],
    ['a predecessor in Done holds nothing', card('x', 'ready', { startsAfter: ['gone', 'd0'] }), true, false, null],
  ];
  const withDone = { version: 2, tasks: [...tasks, card('d0', 'done')] } as Board;
  for (const [name, c, free, message, want] of rows) assert.deepEqual(badge(c, withDone.tasks, waits(c), free, message), want, name);
});

test('search: snippets with the hit marked', () => {
  const long = 'x'.repeat(40);
  const rows: [string, Partial<Card>, string, ReturnType<typeof snippetOf>][] = [
    ['a title hit shows no line', { title: 'Fix login', body: 'login' }, 'LOGIN', null],
    [
      'the first body line holding it, trimmed',
      { body: 'one\n   the Login form  \nlogin again' },
      'login',
      { before: 'the ', hit: 'Login', after: ' form' },
    ],
    [
      'a hit far in is cut 24 characters before it',
      { body: `${long}token here` },
      'token',
      { before: `…${'x'.repeat(24)}`, hit: 'token', after: ' here' },
    ],
    ['a hit exactly 24 characters in is not cut', { body: `${'y'.repeat(24)}token` }, 'token', { before: 'y'.repeat(24), hit: 'token', after: '' }],
    ['else the feature', { body: 'nothing', feature: 'Payments' }, 'pay', { before: '', hit: 'Pay', after: 'ments' }],
    ['a ticket or id hit shows no line', { ticket: 'T-9' }, 't-9', null],
  ];
  for (const [name, more, query, want] of rows) assert.deepEqual(snippetOf(card('c', 'backlog', { title: 'Card', ...more }), query), want, name);
});

test('search: groups from the most advanced column, Done last, cut at 8 rows, matches outside the filter', () => {
  const order = ['backlog', 'ready', 'development', 'review', 'approved', 'done'];
  const cards = [
    ...Array.from({ length: 10 }, (_, i) => card(`b${i}`, 'backlog', { title: `login ${i}` })),
    card('r', 'review', { title: 'login review' }),
    card('d', 'done', { title: 'login done' }),
    card('h', 'approved', { title: 'login hidden' }),
    card('n', 'review', { title: 'other' }),
  ];
  const shown = cards.filter((c) => c.id !== 'h');
  const list = searchList(cards, shown, order, 'LOGIN', null);
  assert.deepEqual(
    list.groups.map((g) => [g.column, g.count, g.cards.length, g.cut]),
    [
      ['review', 1, 1, false],
      ['backlog', 10, 8, true],
      ['done', 1, 1, false],
    ],
  );
  assert.equal(list.total, 12);
  assert.equal(list.outside, 1);
  assert.deepEqual(searchList(cards, shown, order, 'login', 'backlog').groups[1]!.cards.length, 10);
  const none = searchList(cards, shown, order, 'zz', null);
  assert.deepEqual([none.groups, none.total, none.outside], [[], 0, 0]);
  assert.equal(noMatchText('zz'), 'No card holds “zz”. Search reads the title, body, ticket, feature and id.');
});

test('search: the lit row and the foot', () => {
  // [lit, cards, down, next]: -1 none, 0 the top row, 1… the cards.
  const rows: [number, number, boolean, number][] = [
    [-1, 3, true, 1],
    [-1, 3, false, -1],
    [1, 3, false, 0],
    [0, 3, false, 0],
    [2, 3, true, 3],
    [3, 3, true, 3],
    [-1, 0, true, -1],
  ];
  for (const [lit, cards, down, next] of rows) assert.equal(stepLit(lit, cards, down), next, `${lit} ${cards} ${down}`);
  assert.deepEqual(footHints(true).flat(), ['↑↓', 'move', 'Enter', 'open card', 'Ctrl+Enter', 'filter board', 'Esc', 'close']);
  assert.deepEqual(footHints(false), [['Esc', 'close']]);
});

test('multi-selection: clicks, the whole column, extending, and who moves', () => {
  const cards = [card('a', 'ready'), card('x', 'backlog'), card('b', 'ready'), card('c', 'ready')];
  let s = toggled(cards, { selected: 'a', rest: [] }, 'b');
  assert.deepEqual(s, { selected: 'a', rest: ['b'] });
  assert.deepEqual(toggled(cards, s, 'b'), { selected: 'a', rest: [] }, 'a second Ctrl-click removes');
  assert.deepEqual(toggled(cards, s, 'a'), { selected: 'b', rest: [] }, 'removing the selected card passes it on');
  assert.deepEqual(toggled(cards, s, 'x'), { selected: 'x', rest: [] }, 'another column starts over');
  assert.deepEqual(wholeColumn([cards[0]!, cards[2]!, cards[3]!], 'b'), { selected: 'b', rest: ['a', 'c'] });
  assert.deepEqual(extended(cards, { selected: 'x', rest: [] }, 'b', 'c'), { selected: 'b', rest: ['c'] });
  assert.deepEqual(extended(cards, s, 'b', 'c'), { selected: 'a', rest: ['b', 'c'] });
  // A card that left the column leaves the selection.
  assert.deepEqual(pruned([card('a', 'ready'), card('b', 'review')], s), { selected: 'a', rest: [] });

  s = { selected: 'c', rest: ['a', 'b'] };
  const running = (id: string) => (id === 'b' ? ['Lint'] : []);
  const group = groupMove(cards, s, cards[3]!, running);
  assert.deepEqual(
    group.moving.map((c) => c.id),
    ['a', 'c'],
    'in board order',
  );
  assert.deepEqual(
    group.stayed.map((x) => [x.card.id, x.text]),
    [['b', 'Lint is still running, so this card did not move.']],
  );
  assert.deepEqual(
    groupMove(cards, s, cards[1]!, running).moving.map((c) => c.id),
    ['x'],
    'a card outside the selection moves alone',
  );
});

test('the foot: lines, tokens, comments, and since when by column', () => {
  const at = { createdAt: 'c', lastActedAt: 'l', columnSince: 's', reviewSince: 'r' };
  const rows: [string, Card, string | undefined][] = [
    ['Review counts from reviewSince', card('a', 'review', at), 'r'],
    ['a project column from columnSince', card('a', 'qa', at), 's'],
    ['else the last act', card('a', 'development', at), 'l'],
    ['else the creation', card('a', 'backlog', { createdAt: 'c' }), 'c'],
  ];
  for (const [name, c, since] of rows) assert.equal(footOf(c).since, since, name);
  const foot = footOf(
    card('a', 'review', {
      lastActor: 'agent',
      stats: { added: 12, removed: 3 },
      usage: { input: 1200, output: 300, cacheRead: 5000, cacheWrite: 0, model: 'opus' },
      draft: [
        { id: '1', status: 'open', text: 'x' },
        { id: '2', status: 'sent', text: 'y' },
      ],
    }),
  );
  assert.deepEqual([foot.added, foot.removed, foot.actor], [12, 3, 'agent']);
  assert.deepEqual(foot.tokens, { text: '2k tokens', title: 'opus: 1200 in · 300 out · 5000 cache read · 0 cache written' });
  // The tile and the Task tab's history name one count.
  const used = card('u', 'review', { usage: { input: 8000, output: 500, cacheRead: 900000, cacheWrite: 300 } });
  assert.equal(`${footOf(used).tokens!.text}`, historySummary({ id: 'p', name: 'P', repos: [] }, used, false, 0).split(' · ')[0]);
  assert.deepEqual(foot.comments, { count: 2, ready: true });
  assert.deepEqual(footOf(card('a', 'backlog', { stats: { added: 0, removed: 0 }, usage: 'x' })), { since: undefined });
});

test('filters a selected card keeps, and where a ticket pick moves the selection', () => {
  const c = card('a', 'backlog', { feature: 'Auth', ticket: 'T-1', repos: ['app'] });
  const f = { repos: ['web'], query: 'pay', feature: ['Auth'], ticket: ['T-2'] };
  assert.deepEqual(keptFor(c, f), { repos: [], query: '', feature: ['Auth'], ticket: [] });
  const all = { ...noFilters(), feature: ['Auth'] };
  assert.equal(keptFor(c, all), all, 'nothing to clear keeps the same filters');

  const order = ['backlog', 'ready', 'development', 'review', 'done'];
  const shown = [card('b', 'backlog'), card('d', 'development'), card('r', 'review'), card('x', 'done'), card('z', 'review', { archivedAt: 't' })];
  const rows: [string, string | null, string[], string | null][] = [
    ['the selected card still shows', 'b', ['r'], 'b'],
    ['the most advanced card that needs attention', 'gone', ['b', 'd'], 'd'],
    ['none needs attention: the most advanced', null, [], 'r'],
    ['Done and archived cards are left out', null, ['x', 'z'], 'r'],
  ];
  for (const [name, selected, needing, want] of rows)
    assert.equal(
      afterTicketPick(order, shown, selected, (id) => needing.includes(id)),
      want,
      name,
    );
  assert.equal(
    afterTicketPick(order, [card('x', 'done')], null, () => true),
    null,
  );
});

test('links, field chips and the unread mark', () => {
  const p = {
    ...project,
    fields: [{ name: 'Risk', onCard: true }, { name: 'Owner' }, { name: 'Env', perRepo: true, onCard: true }],
  } as unknown as ProjectRecord;
  const c = card('a', 'review', {
    links: [
      { kind: 'plan', name: 'Rollout' },
      { kind: 'sketch', name: ' Flow ' },
      { kind: 'video', name: 'x' },
    ],
    fields: { Risk: 'high', Owner: 'kim', Env: { app: 'staging', web: '' } },
  });
  assert.deepEqual(linksOf(p, c), {
    links: [
      { text: '↗ plan', title: 'Rollout' },
      { text: '↗ sketch', title: 'Flow' },
    ],
    fields: [
      { name: 'Risk', value: 'high' },
      { name: 'Env', value: 'app: staging' },
    ],
  });
  const rows: [Partial<Card>, boolean][] = [
    [{ reachedReviewBy: 'agent', reviewSeen: false }, true],
    [{ reachedReviewBy: 'agent', reviewSeen: true }, false],
    [{ reachedReviewBy: 'human', reviewSeen: false }, false],
  ];
  for (const [more, want] of rows) assert.equal(unread(card('a', 'review', more)), want, JSON.stringify(more));
  assert.equal(unread(card('a', 'approved', { reachedReviewBy: 'agent', reviewSeen: false })), false);
});

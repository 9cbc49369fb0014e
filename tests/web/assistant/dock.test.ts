// The dock's rules: chat rows, groups and ages, the head's counts, why a proposal is asked, the cards waiting and
// touched, the one press a card offers, the message history and the tab after a close.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { Card } from '../../../web/board/board';
import type { Proposal } from '../../../web/proposals/intake';
import type { ProjectRecord } from '../../../web/project/project';
import {
  afterClose,
  ageText,
  autoNote,
  chatGroups,
  chatRow,
  chatsHead,
  historyWalker,
  nextStep,
  primaryPress,
  reusesActive,
  shellTabName,
  syncingText,
  touchedGroups,
  waitingRows,
  whyAsked,
  withReference,
} from '../../../web/assistant/dock';

const project = { id: 'p1', name: 'P', repos: [], columns: [{ id: 'qa', name: 'QA', after: 'approved' }] } as unknown as ProjectRecord;
const card = (id: string, extra: Partial<Card> = {}): Card => ({ id, title: `Card ${id}`, column: 'backlog', ...extra }) as Card;
const prop = (id: string, tool: string, args: Record<string, unknown>, extra: Partial<Proposal> = {}): Proposal =>
  ({ id, tool, args, ...extra }) as Proposal;
const NOW = Date.parse('2026-12-15T12:00:00Z');
const ago = (ms: number) => new Date(NOW - ms).toISOString();

test('chat rows: state by precedence, a card named twice counted once, the name and the last line', () => {
  const open = [
    prop('a1', 'move_task', { tasks: ['c1', 'c2'], column: 'ready' }, { tab: 't1' }),
    prop('a2', 'update_task', { tasks: ['c1'], fields: {} }, { tab: 't1' }),
  ];
  const cases: [string, Parameters<typeof chatRow>, Partial<ReturnType<typeof chatRow>>][] = [
    ['waiting beats blocked', [{ id: 't1', title: 'Fix' }, { state: 'blocked', reply: null }, open], { state: 'waiting', count: 2, name: 'Fix' }],
    ['blocked is broken', [{ id: 't2' }, { state: 'blocked', reply: null }, open], { state: 'broken', count: 0, name: 'New' }],
    [
      'running shows the reply so far',
      [{ id: 't2', last: 'old' }, { state: 'working', reply: 'Looking…' }, []],
      { state: 'running', last: 'Looking…' },
    ],
    ['running with no reply yet', [{ id: 't2' }, { state: 'working', reply: null }, []], { last: 'Working…' }],
    ['unread from the record', [{ id: 't2', unread: true, last: 'Done.' }, null, []], { state: 'unread', last: 'Done.' }],
    [
      "a card action's proposal counts for tab 1",
      [{ id: '1' }, null, [prop('a3', 'set_sketch', {}, { task: 'c9' })]],
      { state: 'waiting', count: 0 },
    ],
  ];
  for (const [name, args, want] of cases) {
    const row = chatRow(...args);
    for (const [k, v] of Object.entries(want)) assert.equal(row[k as keyof typeof row], v, `${name}: ${k}`);
  }
});

test('groups newest first, Older past a day, rows without a time last; the head counts chats and waits; ages', () => {
  const rows = [
    chatRow({ id: 'a', at: ago(3 * 86400000) }, null, []),
    chatRow({ id: 'b', at: ago(60000) }, null, []),
    chatRow({ id: 'c' }, null, []),
    chatRow({ id: 'd', at: ago(3600000) }, null, []),
    chatRow({ id: 'e', at: ago(1000) }, { state: 'working', reply: null }, []),
    chatRow({ id: 'f', at: ago(5000) }, null, [prop('x', 'delete_task', { id: 'c1' }, { tab: 'f' })]),
  ];
  assert.deepEqual(
    chatGroups(rows, NOW).map((g) => [g.name, g.rows.map((r) => r.id)]),
    [
      ['Waiting on you', ['f']],
      ['Running', ['e']],
      ['Recent', ['b', 'd']],
      ['Older', ['a', 'c']],
    ],
  );
  assert.equal(chatsHead(rows), '6 chats · 1 waits on you');
  assert.equal(chatsHead([rows[5]!, chatRow({ id: 'g' }, { state: 'blocked', reply: null }, [])]), '2 chats · 2 wait on you');
  assert.equal(chatsHead([rows[0]!]), '1 chat');
  const ages: [number, boolean, string][] = [
    [59000, false, 'now'],
    [61000, false, '1m'],
    [2 * 3600000 + 5, false, '2h'],
    [3 * 86400000, false, '3d'],
    [3 * 86400000, true, 'now'],
  ];
  for (const [ms, running, want] of ages) assert.equal(ageText(NOW - ms, NOW, running), want);
  assert.equal(syncingText(0), null);
  assert.equal(syncingText(1), 'Syncing 1 board change…');
  assert.equal(syncingText(3), 'Syncing 3 board changes…');
});

test('why a proposal is asked and whether auto mode covers it', () => {
  const cases: [Proposal, boolean, string, string][] = [
    [prop('1', 'move_task', { tasks: ['c'], column: 'ready' }), false, 'not the move you asked for', 'auto mode is off'],
    [prop('1', 'update_task', { tasks: ['c'], fields: {} }), false, 'asked every time', 'auto mode is off'],
    [prop('1', 'update_task', { tasks: ['c'], fields: {} }), true, 'no turn behind this one', 'auto mode is on'],
    [prop('1', 'delete_task', { id: 'c' }), true, 'always asked', 'auto mode never covers this'],
    [prop('1', 'move_task', { tasks: ['c'], column: 'done' }), true, 'Done is always asked', 'auto mode never covers this'],
    [prop('1', 'move_task', { tasks: ['c'], column: 'approved' }), true, 'always asked', 'auto mode never covers this'],
    [prop('1', 'update_task', { tasks: ['c'], fields: { target: 'production' } }), true, 'always asked', 'auto mode never covers this'],
    [prop('1', 'set_sketch', {}, { task: 'c' }), true, "a card's action asked", 'auto mode never covers this'],
  ];
  for (const [p, auto, why, note] of cases) {
    assert.equal(whyAsked(p, auto, project), why, `${p.tool} ${auto}`);
    assert.equal(autoNote(p, auto, project), note, `${p.tool} ${auto}`);
  }
  // The limit in use decides whether a new one is a widening auto mode never covers.
  const limits: [number, string, string][] = [
    [1, 'asked every time', 'auto mode is off'],
    [9, 'always asked', 'auto mode never covers this'],
  ];
  for (const [n, why, note] of limits) {
    const p = prop('1', 'update_project', { fields: { maxConcurrent: n } });
    assert.equal(whyAsked(p, false, project, 3), why, `limit ${n}`);
    assert.equal(autoNote(p, false, project, 3), note, `limit ${n}`);
  }
});

test('waiting and touched cards: stepped cards left out, waiting ones not repeated, a deleted card kept by its record', () => {
  const cards = [card('c1', { column: 'ready' }), card('c2', { column: 'review' }), card('c3', { column: 'development' })];
  const move = prop('m1', 'move_task', { tasks: ['c1', 'c2'], column: 'review' });
  const edit = prop('m2', 'update_task', { tasks: ['c2'], fields: { title: 'x' } });
  const stepped = (p: Proposal) => new Set(p.id === 'm1' ? ['c1'] : []);
  const rows = waitingRows([move, edit], stepped, cards, project);
  assert.deepEqual(
    rows.map((r) => [r.card, r.column, r.verb, r.moveTo]),
    [['c2', 'Review', 'move', 'Review']],
  );
  // An edit named first gives the verb; the move behind it still gives the card its button.
  const both = waitingRows([edit, move], () => new Set(), cards, project);
  assert.deepEqual(
    both.map((r) => [r.card, r.verb, r.move?.id ?? null]),
    [
      ['c2', 'edit', 'm1'],
      ['c1', 'move', 'm1'],
    ],
  );
  const touched = new Map([
    ['c2', { column: 'ready', did: 'changed' as const, comments: 0 }],
    ['c3', { column: 'ready', did: 'commented' as const, comments: 2 }],
    ['c4', { column: 'backlog', title: 'Gone card', did: 'changed' as const, comments: 0 }],
    ['c5', { did: 'read' as const, comments: 0 }],
    ['c1', { column: 'ready', did: 'filed' as const, comments: 0 }],
  ]);
  assert.deepEqual(
    touchedGroups(touched, cards, new Set(['c2']), project).map((g) => [g.name, g.rows.map((r) => [r.title, r.column, r.notes.join(' ')])]),
    [
      ['Filed', [['Card c1', 'Ready', '· filed']]],
      ['Commented', [['Card c3', 'Development', '· 2 comments · moved from Ready']]],
      ['Changed', [['Gone card', 'deleted', '']]],
    ],
  );
});

test('the one press of a card by column and state', () => {
  const comments = [
    { id: 'a', status: 'open', resolved: false },
    { id: 'b', status: 'sent', resolved: false },
  ];
  const cases: [string, Card, boolean, unknown][] = [
    ['backlog', card('c'), false, { to: 'ready', label: 'Start' }],
    [
      'backlog without a title',
      card('c', { title: ' ' }),
      false,
      { to: 'ready', label: 'Start', off: 'The card has no title. Give it one on the desktop.' },
    ],
    [
      'development working',
      card('c', { column: 'development' }),
      true,
      { to: 'review', label: 'Move to Review', off: 'The agent is still working. Interrupt it first.' },
    ],
    ['development idle', card('c', { column: 'development' }), false, { to: 'review', label: 'Move to Review' }],
    [
      'review with comments',
      card('c', { column: 'review', draft: comments } as Partial<Card>),
      false,
      { to: 'approved', label: 'Approve', note: '2 comments are not resolved. 1 is not sent.', warn: true },
    ],
    ['review clean', card('c', { column: 'review' }), false, { to: 'approved', label: 'Approve' }],
    ['own column', card('c', { column: 'qa' }), false, { to: 'done', label: 'Move to Done' }],
    [
      'done, cleaned up',
      card('c', { column: 'done' }),
      false,
      { to: 'archived', label: 'Archive', note: 'Remove this card from Done. Unarchive restores it.' },
    ],
    ['done, still started', card('c', { column: 'done', started: true }), false, null],
    ['done, push failed', card('c', { column: 'done', pushFailedByRepo: { a: 'x' } }), false, null],
    ['ready', card('c', { column: 'ready' }), false, null],
  ];
  for (const [name, c, working, want] of cases) assert.deepEqual(primaryPress(c, working, project), want, name);
  // Start in the dock: the card open in the Task tab is judged by its form while the board view shows.
  const NO_TITLE = 'The card has no title. Open it and give it one.';
  const FIELDS = 'Complete the required fields on the Task tab first.';
  const editing = (ready: boolean, of = 'c', inProject = 'p1') => ({ project: inProject, card: of, ready });
  const starts: [string, Card, ReturnType<typeof editing> | null, boolean, string | undefined][] = [
    ['no editor', card('c'), null, true, undefined],
    ['no editor, no title', card('c', { title: '' }), null, true, NO_TITLE],
    ['its form not ready', card('c'), editing(false), true, FIELDS],
    ['its form ready, title not saved yet', card('c', { title: '' }), editing(true), true, undefined],
    ['its form not ready, another mode shown', card('c'), editing(false), false, undefined],
    ['another card in the editor', card('c', { title: '' }), editing(false, 'd'), true, NO_TITLE],
    ['the same id in another project', card('c'), editing(false, 'c', 'p2'), true, undefined],
  ];
  for (const [name, c, editor, boardShown, off] of starts) assert.equal(nextStep(c, false, project, [], editor, boardShown)!.off, off, name);
  assert.equal(
    nextStep(card('c', { column: 'development' }), true, project, [], editing(true), true)!.off,
    'The agent is still working. Interrupt it first.',
  );
});

test('the composer and the tabs: history walk, references after a blank, reuse on Ctrl+T, the tab after a close', () => {
  const walk = historyWalker(['one', 'two']);
  assert.equal(walk.down(), null);
  assert.equal(walk.up('draft'), 'two');
  assert.equal(walk.up('two'), 'one');
  assert.equal(walk.up('one'), null);
  assert.equal(walk.down(), 'two');
  assert.equal(walk.down(), 'draft');
  assert.equal(withReference('', 'c1 "A"'), 'c1 "A"');
  assert.equal(withReference('look at', 'c1 "A"'), 'look at c1 "A"');
  assert.equal(withReference('look at\n', 'c1 "A"'), 'look at\nc1 "A"');
  assert.equal(reusesActive({ id: '1' }, true), true);
  assert.equal(reusesActive({ id: '1', title: 'Hi' }, true), false);
  assert.equal(reusesActive({ id: '1' }, false), false);
  assert.equal(afterClose(['a', 'b', 'c'], 'b'), 'c');
  assert.equal(afterClose(['a', 'b', 'c'], 'c'), 'b');
  assert.equal(afterClose(['a'], 'a'), null);
});

test('a shell tab is named by the card whose worktree holds it, else the longest repo, else the folder', () => {
  const p = {
    ...project,
    repos: [
      { name: 'shop', path: '/code/shop' },
      { name: 'web', path: '/code/shop/web', displayName: 'Web app' },
    ],
  } as unknown as ProjectRecord;
  const cards = [card('c1', { title: 'Fix login' })];
  const work = (id: string) => `/home/.morvex/projects/p1/work/${id}`;
  const cases: [string, string][] = [
    ['/home/.morvex/projects/p1/work/c1/shop', 'Fix login'],
    ['/code/shop/web/src', 'Web app'],
    ['/code/shop', 'shop'],
    ['/code/shopping', 'shopping'],
  ];
  for (const [folder, want] of cases) assert.equal(shellTabName(folder, cards, work, p), want, folder);
});

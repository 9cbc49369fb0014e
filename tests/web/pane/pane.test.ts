// The card pane's decisions: tabs, the column press, terminal placeholders, the full-size flags and Escape.
import assert from 'node:assert/strict';
import { beforeEach, test } from 'node:test';
import type { Card } from '../../../web/board/board';
import {
  agentBusy,
  branchLine,
  columnDefault,
  columnPress,
  dockShownOpen,
  escapeLeaves,
  fullDock,
  fullSize,
  fullSizeInEffect,
  modePressed,
  setDockOpen,
  setFullSize,
  tabOnSelect,
  tabsOf,
  paneTarget,
  showShellInPane,
  showWindowInPane,
  targetOnSelect,
  terminalPlaceholder,
  terminalShows,
  type EscapeFacts,
} from '../../../web/board/pane';
import { boardWidthFor, dockHeightFor, dockHeightOf, shownMode, storedBoardWidth } from '../../../web/board/layout';

beforeEach(() => {
  paneTarget.set(null);
  fullSize.set(new Map());
  fullDock.set(new Map());
});

const card = (patch: Partial<Card> = {}): Card => ({ id: 'c1', title: 'Fix', column: 'review', repos: ['api'], started: true, ...patch });

test('tabs and the tab a card opens on', () => {
  assert.deepEqual(tabsOf(null), ['Task']);
  assert.deepEqual(tabsOf(card({ started: false })), ['Task']);
  assert.deepEqual(tabsOf(card({ started: false, ranAt: '2026-01-01T00:00:00Z' })), ['Task', 'Files', 'Terminal']);
  const cases: [Partial<Card>, boolean, string][] = [
    [{}, false, 'Files'],
    [{}, true, 'Task'],
    [{ column: 'development' }, false, 'Task'],
    [{ started: false }, false, 'Task'],
  ];
  for (const [patch, working, want] of cases) assert.equal(tabOnSelect(card(patch), working), want, JSON.stringify(patch));
  assert.equal(columnDefault(card({ column: 'approved' })), 'Task');
  assert.equal(branchLine(card({ branch: 'morvex/c1', baseByRepo: { api: 'main', web: 'main', ops: 'release' } })), 'morvex/c1 ← main, release');
  // Where it merges, when that is not where it forked.
  const lines: [Partial<Card>, string][] = [
    [{ baseByRepo: { shop: 'main' }, targetByRepo: { shop: 'production' } }, 'morvex/c1 ← main → production'],
    [{ baseByRepo: { shop: 'main', docs: 'main' }, targetByRepo: { shop: 'main', docs: 'next' } }, 'morvex/c1 ← main → next'],
    [{ baseByRepo: { shop: 'main' }, targetByRepo: { shop: 'main' } }, 'morvex/c1 ← main'],
  ];
  for (const [patch, want] of lines) assert.equal(branchLine(card({ branch: 'morvex/c1', ...patch })), want, JSON.stringify(patch));
  assert.equal(branchLine(null), 'Pick a card to see its session');
});

test('the column press and its titles', () => {
  const o = { working: false, archivable: false, approveTitle: null as string | null };
  const cases: [Partial<Card>, Partial<typeof o>, ReturnType<typeof columnPress>][] = [
    [{ column: 'backlog', started: false }, {}, { kind: 'start', label: 'Start', disabled: false }],
    [
      { column: 'backlog', started: false, repos: [] },
      {},
      { kind: 'start', label: 'Start', disabled: true, title: 'Complete the required fields on the Task tab first.' },
    ],
    [
      { column: 'development' },
      { working: true },
      { kind: 'review', label: 'Move to Review', disabled: true, title: 'The agent is still working. Interrupt it first.' },
    ],
    [{ column: 'development' }, {}, { kind: 'review', label: 'Move to Review', disabled: false }],
    // Waiting for a slot or still being set up: nothing to review yet.
    [{ column: 'development', started: false }, {}, null],
    [{}, { approveTitle: '1 comment is not resolved.' }, { kind: 'approve', label: 'Approve', disabled: false, title: '1 comment is not resolved.' }],
    [
      { column: 'done' },
      { archivable: true },
      { kind: 'archive', label: 'Archive', disabled: false, title: 'Remove this card from Done. Unarchive restores it.' },
    ],
    [{ column: 'done' }, {}, null],
    [{ column: 'ready' }, {}, null],
  ];
  for (const [patch, opts, want] of cases) assert.deepEqual(columnPress(card(patch), { ...o, ...opts }), want, JSON.stringify(patch));
});

test('the agent counts as busy while it works and while its session starts', () => {
  const cases: [Parameters<typeof agentBusy>[0], boolean][] = [
    [{ session: true, sub: 'working' }, true],
    [{ session: true, sub: null }, true],
    [{ session: true, sub: 'idle' }, false],
    [{ session: true, sub: 'waiting' }, false],
    [{ session: true }, false],
    [{ session: false, sub: null }, false],
    [{ session: false, sub: 'working' }, false],
  ];
  for (const [live, want] of cases) assert.equal(agentBusy(live), want, JSON.stringify(live));
});

test('terminal placeholders', () => {
  const landed = { started: false, column: 'done', landedByRepo: { api: { before: 'a', after: 'b' } } };
  const cases: [Card | null, boolean, string | null, string | undefined][] = [
    [null, false, 'Pick a card on the board.', undefined],
    [
      card({ ...landed, archivedAt: 'x' }),
      false,
      'This task is archived. Done does not draw it. Unarchive it to put it back in the column.',
      'Unarchive',
    ],
    [card(landed), false, 'This task landed. Its worktrees were removed. Reopen it to restore the branch and resume the conversation.', 'Reopen'],
    [card(), false, 'This session stopped. Resume it to continue the conversation.', 'Resume session'],
    [card(), true, null, undefined],
  ];
  for (const [c, session, text, press] of cases) {
    const got = terminalPlaceholder(c, session);
    assert.equal(got?.text ?? null, text);
    assert.equal(got?.press?.label, press);
  }
});

test('full size keeps its own dock flag and leaves dockOpen alone', async () => {
  const writes: boolean[] = [];
  const write = async (open: boolean) => void writes.push(open);
  assert.equal(fullSizeInEffect('p1', 'board'), false);
  setFullSize('p1', true);
  assert.equal(fullSizeInEffect('p1', 'board'), true);
  assert.equal(fullSizeInEffect('p1', 'library'), false);
  assert.equal(fullSizeInEffect('p2', 'board'), false);

  // Opening the dock while full size changes only the in-memory flag.
  await setDockOpen('p1', 'board', false, true, write);
  assert.equal(dockShownOpen('p1', 'board', false), true);
  assert.deepEqual(writes, []);
  // Every turn of full size closes that dock; afterwards the board's own flag shows again.
  setFullSize('p1', false);
  assert.equal(dockShownOpen('p1', 'board', true), true);
  assert.equal(dockShownOpen('p1', 'board', false), false);
  setFullSize('p1', true);
  assert.equal(dockShownOpen('p1', 'board', true), false);

  // Outside full size the board's flag is written, and only when it changes.
  setFullSize('p1', false);
  await setDockOpen('p1', 'board', true, true, write);
  await setDockOpen('p1', 'board', true, false, write);
  assert.deepEqual(writes, [false]);

  // Another mode keeps the flag; "Board" while in effect leaves full size.
  setFullSize('p1', true);
  modePressed('p1', 'board', 'library');
  assert.equal(fullSize.get().get('p1'), true);
  modePressed('p1', 'board', 'board');
  assert.equal(fullSize.get().get('p1'), false);
});

test('Escape leaves full size only when nothing else wants it', () => {
  const base: EscapeFacts = { handled: false, focus: null, overlay: false };
  const cases: [Partial<EscapeFacts>, boolean][] = [
    [{}, true],
    [{ focus: { tag: 'BUTTON', editable: false, inTerminal: false } }, true],
    [{ handled: true }, false],
    [{ overlay: true }, false],
    [{ focus: { tag: 'TEXTAREA', editable: false, inTerminal: false } }, false],
    [{ focus: { tag: 'INPUT', editable: false, inTerminal: false } }, false],
    [{ focus: { tag: 'SELECT', editable: false, inTerminal: false } }, false],
    [{ focus: { tag: 'DIV', editable: true, inTerminal: false } }, false],
    [{ focus: { tag: 'TEXTAREA', editable: false, inTerminal: true } }, false],
  ];
  for (const [patch, want] of cases) assert.equal(escapeLeaves({ ...base, ...patch }), want, JSON.stringify(patch));
});

test('the Terminal tab: a window or shell chosen for this card, else the agent, else the placeholder', () => {
  const shows = (c: Card | null, session: boolean) => terminalShows('p1', c, paneTarget.get(), session);
  assert.deepEqual(shows(card(), true), { kind: 'agent' });
  assert.equal(shows(card(), false).kind, 'placeholder');
  assert.equal(shows(card({ started: false }), false).kind, 'nothing');
  assert.deepEqual(shows(null, false), { kind: 'placeholder', placeholder: { text: 'Pick a card on the board.' } });

  showWindowInPane('p1', 'c1', 'lint-c1', 'Lint failed.');
  assert.deepEqual(shows(card(), true), { kind: 'window', window: 'lint-c1', why: 'Lint failed.' });
  // Another card, or the same id in another project, keeps its own terminal.
  assert.deepEqual(shows(card({ id: 'c2' }), true), { kind: 'agent' });
  assert.deepEqual(terminalShows('p2', card(), paneTarget.get(), true), { kind: 'agent' });
  // Selecting a card stops showing the action window...
  targetOnSelect();
  assert.deepEqual(shows(card(), true), { kind: 'agent' });
  // ...but a shell the human opened stays with its card, even without a session.
  showShellInPane('p1', 'c1', 3);
  targetOnSelect();
  assert.deepEqual(shows(card({ archivedAt: '2026-01-01T00:00:00Z' }), false), { kind: 'shell', tab: 3 });
});

test('modes, the board divider and the dock height', () => {
  const modes: [unknown, string][] = [
    ['board', 'board'],
    ['files', 'files'],
    ['dashboard', 'dashboard'],
    ['library', 'library'],
    ...['sketches', 'docs', 'pages', 'designs'].map((m): [string, string] => [m, 'library']),
    ['kanban', 'board'],
    [undefined, 'board'],
    [3, 'board'],
  ];
  for (const [stored, want] of modes) assert.equal(shownMode(stored), want, String(stored));

  // 7 columns fold to 308 px; the card pane keeps 300 px of a 1200 px window; the floor wins when they cross.
  const widths: [number, number, number, number][] = [
    [600.4, 7, 1200, 600],
    [100, 7, 1200, 308],
    [1100, 7, 1200, 900],
    [500, 7, 500, 308],
  ];
  for (const [drag, columns, total, want] of widths) assert.equal(boardWidthFor(drag, columns, total), want, `${drag} in ${total}`);
  assert.equal(storedBoardWidth({ version: 2, tasks: [], boardWidth: 640 }), 640);
  for (const bad of [undefined, 'wide', 0, -5, Number.NaN])
    assert.equal(storedBoardWidth({ version: 2, tasks: [], boardWidth: bad }), null, String(bad));

  assert.equal(dockHeightOf(null), 300);
  assert.equal(dockHeightOf({ version: 2, tasks: [], dockHeight: 420 }), 420);
  assert.equal(dockHeightOf({ version: 2, tasks: [], dockHeight: 'tall' }), 300);
  const heights: [number, number, number][] = [
    [200, 800, 200],
    [40, 800, 160],
    [790, 800, 500],
    // A window too short for both bounds keeps the dock's least height.
    [300, 400, 160],
  ];
  for (const [drag, total, want] of heights) assert.equal(dockHeightFor(drag, total), want, `${drag} in ${total}`);
});

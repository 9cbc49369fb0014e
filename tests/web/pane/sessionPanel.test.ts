// What the session panel decides: state labels, banners, the empty line, the dock's height and key.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { EMPTY_TRANSCRIPT, type Entry } from '../../../web/agents/transcript/entries';
import {
  banner,
  dockFold,
  dragHeight,
  emptyText,
  foldPress,
  isFoldKey,
  sessionFolded,
  sessionHeight,
  sessionLabel,
  storeSessionFolded,
  storeSessionHeight,
  type PanelFacts,
} from '../../../web/pane/sessionPanel';
import { useTempHome } from '../../support/host';

test('session state labels and tones', () => {
  const cases: [boolean, string | null, string, string][] = [
    [true, 'working', 'working', 'working'],
    [true, 'idle', 'idle', 'idle'],
    [true, 'waiting', 'waiting on you', 'waiting'],
    [true, 'blocked', 'blocked', 'waiting'],
    [true, null, 'starting', 'working'],
    [true, 'started', 'starting', 'working'],
    [false, 'working', 'stopped', 'stopped'],
  ];
  for (const [running, sub, label, tone] of cases) assert.deepEqual(sessionLabel(running, sub), { label, tone }, `${running} ${sub}`);
});

const claude = { id: 'claude', label: 'Claude Code', trustDialog: true, transcript: { watch: async () => () => {} } };
const codex = { id: 'codex', label: 'Codex', transcript: { watch: async () => () => {}, find: async () => () => {} } };
const facts = (over: Partial<PanelFacts>): PanelFacts => ({
  agent: claude,
  running: true,
  sub: 'working',
  development: true,
  transcriptPath: '/t/s.jsonl',
  repoPath: '/home/me/api',
  trusted: ['/home/me/api'],
  state: EMPTY_TRANSCRIPT,
  home: '/home/me',
  ...over,
});
const withEntries = (entries: Entry[]) => ({ ...EMPTY_TRANSCRIPT, entries });

test('banners: the first that applies', () => {
  const trust = 'The session is waiting for you to trust ~/api. Claude Code asks in the terminal.';
  const cases: [string, Partial<PanelFacts>, string | null][] = [
    [
      'waiting on a prompt wins over the trust wait',
      { sub: 'waiting', transcriptPath: null, trusted: [] },
      'The agent is waiting on a prompt. It exists only in the terminal.',
    ],
    ['trust wait', { transcriptPath: null, trusted: ['/elsewhere'] }, trust],
    ['a folder above the repo is trusted: no trust wait', { transcriptPath: null, trusted: ['/home/me'] }, null],
    ['trusted folders unknown: no trust wait', { transcriptPath: null, trusted: null }, null],
    ['a transcript path: no trust wait', { trusted: [] }, null],
    ['an agent without the dialog', { agent: codex, transcriptPath: null, trusted: [] }, null],
    [
      'idle with a reply in Development',
      { sub: 'idle', state: withEntries([{ kind: 'text', text: 'x', open: false }]) },
      'The agent stopped without finishing. Send it more, or move the card to Review yourself.',
    ],
    ['idle with only the human', { sub: 'idle', state: withEntries([{ kind: 'user', text: 'x' }]) }, null],
    ['idle in Review', { sub: 'idle', development: false, state: withEntries([{ kind: 'text', text: 'x', open: false }]) }, null],
    ['stopped', { running: false }, 'This session stopped.'],
  ];
  for (const [what, over, want] of cases) assert.equal(banner(facts(over))?.text ?? null, want, what);
});

test('the line in place of an empty transcript', () => {
  const cases: [string, Partial<PanelFacts>, string | null][] = [
    ['a known path', {}, 'Nothing said yet in this session.'],
    ['no path yet', { transcriptPath: null }, "Waiting for the session's first hook."],
    ['an agent that finds its transcript', { agent: codex, transcriptPath: null }, 'Nothing said yet in this session.'],
    ['no transcript reader', { agent: { id: 'agy', label: 'Antigravity' } }, 'Antigravity writes no transcript. The session shows in the terminal.'],
    ['entries', { state: withEntries([{ kind: 'user', text: 'x' }]) }, null],
    ['the trust wait says it instead', { transcriptPath: null, trusted: [] }, null],
  ];
  for (const [what, over, want] of cases) assert.equal(emptyText(facts(over)), want, what);
});

test("the dock's height while dragging, its stored height and its key", () => {
  // Dock bottom at 900, container top at 0: at most 900 - 280 = 620, at least 90.
  assert.equal(dragHeight(500.4, 900, 0), 400);
  assert.equal(dragHeight(860, 900, 0), 90);
  assert.equal(dragHeight(10, 900, 0), 620);
  assert.equal(sessionHeight({ version: 2, tasks: [], sessionHeight: 320 }), 320);
  assert.equal(sessionHeight({ version: 2, tasks: [], sessionHeight: 'x' }), null);
  const k = (over: object) => ({ key: 'i', ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...over });
  assert.deepEqual(
    [
      k({ ctrlKey: true }),
      k({ metaKey: true }),
      k({ key: 'I', ctrlKey: true }),
      k({ ctrlKey: true, altKey: true }),
      k({ ctrlKey: true, shiftKey: true }),
      k({}),
    ].map(isFoldKey),
    [true, true, true, false, false, false],
  );
});

test('folding and height are stored on the board, its other keys kept', async () => {
  const { root } = await useTempHome();
  const board = join(root, 'projects', 'p1', 'board.json');
  mkdirSync(join(root, 'projects', 'p1'), { recursive: true });
  writeFileSync(board, JSON.stringify({ version: 2, tasks: [{ id: 'c1', title: 'x', column: 'backlog' }], dockOpen: true }));
  await storeSessionFolded('p1', true);
  await storeSessionHeight('p1', 333);
  const stored = JSON.parse(readFileSync(board, 'utf8'));
  assert.equal(stored.sessionFolded, true);
  assert.equal(stored.sessionHeight, 333);
  assert.equal(stored.dockOpen, true);
  assert.equal(stored.tasks[0].id, 'c1');
  assert.equal(sessionFolded(stored), true);
});

test('over the diff the panel folds to its bar unless opened there; the stored fold moves only outside it or when opened from stored-folded', () => {
  // stored, reviewing, opened over the diff -> drawn folded
  const drawn: [boolean, boolean, boolean, boolean][] = [
    [false, false, false, false],
    [true, false, false, true],
    [false, true, false, true],
    [false, true, true, false],
    [true, true, true, true],
  ];
  for (const [stored, reviewing, opened, folded] of drawn)
    assert.equal(dockFold(stored, reviewing, opened), folded, JSON.stringify([stored, reviewing, opened]));
  // stored, reviewing, pressed to fold -> what is stored and what the tab keeps
  const presses: [boolean, boolean, boolean, { store: boolean | null; openedOverDiff: boolean | null }][] = [
    [false, false, true, { store: true, openedOverDiff: null }],
    [true, false, false, { store: false, openedOverDiff: null }],
    [false, true, false, { store: null, openedOverDiff: true }],
    [true, true, false, { store: false, openedOverDiff: true }],
    [false, true, true, { store: null, openedOverDiff: false }],
  ];
  for (const [stored, reviewing, fold, want] of presses)
    assert.deepEqual(foldPress(stored, reviewing, fold), want, JSON.stringify([stored, reviewing, fold]));
});

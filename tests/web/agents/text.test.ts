import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { Entry, ToolEntry } from '../../../web/agents/transcript/entries';
import {
  WALK_START,
  groupEntries,
  historyStep,
  homeShort,
  lastLine,
  lineRange,
  linesChip,
  readLinesHeader,
  runFold,
  saidTexts,
  withLinesHeader,
  type HistoryWalk,
} from '../../../web/agents/transcript/text';

test('"Lines:" header: written, read back, and absent', () => {
  const r = { repo: 'api', path: 'src/a.ts', from: 3, to: 7 };
  const text = withLinesHeader('why?', r);
  assert.equal(text, 'Lines: api · src/a.ts:3–7\n\nwhy?');
  assert.deepEqual(readLinesHeader(text), { lines: r, text: 'why?' });
  assert.equal(linesChip(r), 'a.ts:3–7');
  assert.equal(withLinesHeader('x', { ...r, to: 3 }), 'Lines: api · src/a.ts:3\n\nx');
  assert.deepEqual(readLinesHeader('Lines: web · a b/c.md:12\nrest').lines, { repo: 'web', path: 'a b/c.md', from: 12, to: 12 });
  assert.deepEqual(readLinesHeader('no header'), { lines: null, text: 'no header' });
  assert.equal(withLinesHeader('plain', null), 'plain');
});

test('lineRange spans the positive whole numbers', () => {
  assert.deepEqual(lineRange([7, 3, 5]), { from: 3, to: 7 });
  assert.deepEqual(lineRange([0, -2, 4]), { from: 4, to: 4 });
  assert.equal(lineRange([0, 1.5]), null);
  assert.equal(lineRange([]), null);
});

const tool = (name: string, over: Partial<ToolEntry> = {}): ToolEntry => ({
  kind: 'tool',
  name,
  args: 'a.ts',
  count: 1,
  done: 1,
  ids: [`${name}-${Math.random()}`],
  results: [],
  ...over,
});

test('lastLine', () => {
  const cases: [string, Entry[], string][] = [
    ['empty', [], ''],
    ['a tool', [{ kind: 'text', text: 'x', open: false }, tool('Read')], '● Read a.ts'],
    ['a user message loses its header', [{ kind: 'user', text: 'Lines: api · a:1\n\nwhy   not?' }], '❯ why not?'],
    [
      'a proposal is passed over',
      [
        { kind: 'note', text: 'n\n\tb' },
        { kind: 'proposal', id: 'p' },
      ],
      'n b',
    ],
    ['long text is cut', [{ kind: 'text', text: 'é'.repeat(130), open: true }], 'é'.repeat(119) + '…'],
    ['exactly 120 stays', [{ kind: 'text', text: 'a'.repeat(120), open: false }], 'a'.repeat(120)],
  ];
  for (const [what, entries, want] of cases) assert.equal(lastLine(entries), want, what);
});

test('homeShort: the user home and macOS homes become ~', () => {
  const cases: [string, string | undefined, string][] = [
    ['/home/ada/work/x', '/home/ada', '~/work/x'],
    ['/home/ada', '/home/ada/', '~'],
    ['/home/adam/x', '/home/ada', '/home/adam/x'],
    ['/Users/bob/p', undefined, '~/p'],
    ['/Users/', undefined, '/Users/'],
    ['/srv/x', '/home/ada', '/srv/x'],
  ];
  for (const [path, home, want] of cases) assert.equal(homeShort(path, home), want, path);
});

test('tool runs: five finished fold closed, three stay flat, a running one opens', () => {
  const five = [1, 2, 3, 4, 5].map(() => tool('Read'));
  const entries: Entry[] = [...five, { kind: 'text', text: 'done', open: false }, tool('Edit')];
  const groups = groupEntries(entries);
  assert.equal(groups.length, 3);
  const first = groups[0]!;
  assert.ok('tools' in first);
  assert.deepEqual(runFold(first.tools, false), { folds: true, total: 5, startsOpen: false, key: five[0]!.ids[0] });
  assert.deepEqual(runFold([tool('a'), tool('b'), tool('c')], false), { folds: false });
  const busy = [tool('a'), tool('b', { count: 3, done: 1 }), tool('c'), tool('d')];
  assert.deepEqual(runFold(busy, false), { folds: true, total: 6, startsOpen: true, key: busy[0]!.ids[0] });
  assert.equal((runFold(five, true) as { startsOpen: boolean }).startsOpen, true, 'the last run starts open');
  assert.deepEqual(saidTexts([{ kind: 'user', text: 'a' }, tool('x'), { kind: 'user', text: 'b' }]), ['a', 'b']);
});

test('history walk: first and last lines only, the draft comes back', () => {
  const history = ['one', 'two\nlines'];
  const k = (key: string, over = {}) => ({ key, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...over });
  let walk: HistoryWalk = WALK_START;
  let value = 'draft';
  // Read through a function: assertions would narrow the variable itself.
  const now = () => value;
  const step = (key: string, caret: number, over = {}) => {
    const got = historyStep(history, walk, k(key, over), value, caret);
    if (got) ({ walk, value } = got);
    return got !== null;
  };
  assert.equal(step('ArrowDown', 0), false, 'nothing after the live text');
  assert.equal(step('ArrowUp', 5, { shiftKey: true }), false, 'a modifier does not walk');
  assert.equal(step('ArrowUp', 5), true);
  assert.equal(now(), 'two\nlines');
  assert.equal(step('ArrowUp', now().length), false, 'caret on the last line of two');
  assert.equal(step('ArrowUp', 0), true);
  assert.equal(now(), 'one');
  assert.equal(step('ArrowUp', 0), false, 'no step past the oldest');
  assert.equal(step('ArrowDown', 3), true);
  assert.equal(now(), 'two\nlines');
  assert.equal(step('ArrowDown', 0), false, 'caret on the first line of two');
  assert.equal(step('ArrowDown', now().length), true);
  assert.equal(now(), 'draft');
  assert.equal(walk.index, null);
});

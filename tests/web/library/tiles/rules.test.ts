// Tile rules: what the lenient reader keeps, when a tile refreshes on open, the age text, a recipe's output as data,
// and the tile list's order.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  ageText,
  boardSnapshot,
  commandToData,
  parseInterval,
  parseRecipeOutput,
  readTileEntry,
  recipeRepo,
  refreshesOnOpen,
  reordered,
  tileOrder,
  tileSlug,
  turnToData,
  turnsPerWorkDay,
  type LastData,
  type TileEntry,
} from '../../../../web/library/tiles/rules';

test('readTileEntry keeps what obeys its rule and drops the rest without a word', () => {
  const cases: { name: string; given: unknown; want: TileEntry | null }[] = [
    { name: 'not an object', given: [{ name: 'a' }], want: null },
    { name: 'a name breaking the rule', given: { name: '../x' }, want: null },
    { name: 'a capital', given: { name: 'Plan' }, want: null },
    {
      name: 'width 9, every 0m, agent x',
      given: { name: 't', width: 9, every: '0m', recipe: { kind: 'prompt', prompt: 'p', agent: 'x' } },
      want: { name: 't', recipe: { kind: 'prompt', prompt: 'p' } },
    },
    ...[5, 0, 2.5, '2'].map((w) => ({ name: `width ${JSON.stringify(w)}`, given: { name: 't', width: w }, want: { name: 't' } })),
    ...['0m', '05m', '5', '5s', '1d', 'off'].map((e) => ({ name: `every ${e}`, given: { name: 't', every: e, staleAfter: e }, want: { name: 't' } })),
    { name: 'a blank command', given: { name: 't', recipe: { kind: 'command', command: '  \n' } }, want: { name: 't' } },
    {
      name: 'all kept, in the normal order',
      given: {
        staleAfter: '2h',
        every: '600h',
        onOpen: 'never',
        recipe: { repo: 'api', command: ' x ', kind: 'command', extra: 1 },
        height: 3,
        width: 4,
        name: 't',
        other: true,
      },
      want: {
        name: 't',
        width: 4,
        height: 3,
        recipe: { kind: 'command', command: ' x ', repo: 'api' },
        onOpen: 'never',
        every: '600h',
        staleAfter: '2h',
      },
    },
    { name: 'board ignores the rest', given: { name: 't', recipe: { kind: 'board', command: 'x' } }, want: { name: 't', recipe: { kind: 'board' } } },
    {
      name: 'a known agent and a model',
      given: { name: 't', recipe: { kind: 'prompt', prompt: 'p', agent: 'codex', model: 'm' } },
      want: { name: 't', recipe: { kind: 'prompt', prompt: 'p', agent: 'codex', model: 'm' } },
    },
    { name: 'onOpen outside the three', given: { name: 't', onOpen: 'always' }, want: { name: 't' } },
  ];
  for (const c of cases) {
    const got = readTileEntry(c.given);
    assert.deepEqual(got, c.want, c.name);
    if (got) assert.equal(JSON.stringify(got), JSON.stringify(c.want), `${c.name}: key order`);
  }
  assert.equal(parseInterval('600h'), 600 * 3_600_000);
});

test('refreshesOnOpen: commands refresh by default, a prompt never starts a turn for want of data', () => {
  const now = Date.parse('2026-01-01T12:00:00.000Z');
  const old: LastData = { at: '2026-01-01T11:00:00.000Z', data: 1 };
  const fresh: LastData = { at: '2026-01-01T11:59:00.000Z', data: 1 };
  const cmd = { kind: 'command' as const, command: 'x' };
  const prompt = { kind: 'prompt' as const, prompt: 'x' };
  const cases: [string, TileEntry, LastData | null, boolean][] = [
    ['no recipe', { name: 't' }, null, false],
    ['board', { name: 't', recipe: { kind: 'board' } }, null, false],
    ['command, default', { name: 't', recipe: cmd }, fresh, true],
    ['command, never', { name: 't', recipe: cmd, onOpen: 'never' }, null, false],
    ['command, stale, no data', { name: 't', recipe: cmd, onOpen: 'stale' }, null, true],
    ['command, stale, fresh data', { name: 't', recipe: cmd, onOpen: 'stale', staleAfter: '10m' }, fresh, false],
    ['command, stale, old data', { name: 't', recipe: cmd, onOpen: 'stale', staleAfter: '10m' }, old, true],
    ['command, stale without staleAfter', { name: 't', recipe: cmd, onOpen: 'stale' }, old, false],
    ['prompt, default, no data', { name: 't', recipe: prompt }, null, false],
    ['prompt, default, old data', { name: 't', recipe: prompt, staleAfter: '10m' }, old, true],
    ['prompt, refresh', { name: 't', recipe: prompt, onOpen: 'refresh' }, null, true],
  ];
  for (const [name, e, last, want] of cases) assert.equal(refreshesOnOpen(e, last, now), want, name);
  // Exactly staleAfter old is not stale yet.
  assert.equal(refreshesOnOpen({ name: 't', recipe: cmd, onOpen: 'stale', staleAfter: '1h' }, old, now), false);
});

test('ageText, turnsPerWorkDay and tileSlug', () => {
  const at = '2026-01-01T00:00:00.000Z';
  const t0 = Date.parse(at);
  const ages: [number, string][] = [
    [59_000, 'just now'],
    [59_499, 'just now'],
    [-5_000, 'just now'],
    [60_000, '1m ago'],
    [3_599_000, '59m ago'],
    [3_600_000, '1h ago'],
    [86_400_000, '1d ago'],
    [5 * 86_400_000 + 3, '5d ago'],
  ];
  for (const [d, want] of ages) assert.equal(ageText(at, t0 + d), want, String(d));
  assert.equal(turnsPerWorkDay('30m'), 16);
  assert.equal(turnsPerWorkDay('5h'), 2);
  assert.equal(turnsPerWorkDay('0m'), 0);
  assert.equal(tileSlug('Show my open PRs!', []), 'show-my-open-prs');
  assert.equal(tileSlug('Show my open PRs!', ['show-my-open-prs']), 'show-my-open-prs-2');
  assert.equal(tileSlug('?!…', []), 'tile');
  assert.equal(tileSlug('a'.repeat(39) + ' b', []), 'a'.repeat(39));
});

test('parseRecipeOutput and the run outcomes', () => {
  const cases: [string, string, unknown][] = [
    ['fenced json', '```json\n{"n":1}\n```', { data: { n: 1 } }],
    ['fence closing on the line', '```\n[1,2]```', { data: [1, 2] }],
    ['a bare number', ' 42 ', { data: 42 }],
    ['a text', '"hi"', { data: 'hi' }],
    ['only blanks', ' \n\t', { error: 'It printed nothing. A recipe prints JSON.' }],
    ['an empty fence', '```json\n```', { error: 'It printed nothing. A recipe prints JSON.' }],
  ];
  for (const [name, text, want] of cases) assert.deepEqual(parseRecipeOutput(text), want, name);
  const ok = parseRecipeOutput('ok') as { error: string };
  assert.match(ok.error, /^It did not print JSON: .+\nok$/);
  const long = parseRecipeOutput('x'.repeat(200)) as { error: string };
  assert.ok(long.error.endsWith(`\n${'x'.repeat(160)}…`));

  assert.deepEqual(commandToData({ code: 2, stdout: '', stderr: '' }), { error: 'The recipe exited with 2.' });
  const ten = Array.from({ length: 10 }, (_, i) => `e${i + 1}`).join('\n');
  assert.deepEqual(commandToData({ code: 1, stdout: 'out', stderr: `${ten}\n` }), { error: `The recipe exited with 1.\ne5\ne6\ne7\ne8\ne9\ne10` });
  assert.deepEqual(commandToData({ code: 1, stdout: 'only out', stderr: ' ' }), { error: 'The recipe exited with 1.\nonly out' });
  assert.deepEqual(commandToData({ code: 0, stdout: '{"n":1}\n', stderr: 'noise' }), { data: { n: 1 } });

  assert.deepEqual(turnToData({ denied: ['Bash(gh:*)'], error: 'x' }), { error: 'The recipe was denied a tool.', denied: ['Bash(gh:*)'] });
  assert.deepEqual(turnToData({ error: 'boom', stopped: true }), { error: 'boom' });
  assert.deepEqual(turnToData({ stopped: true, reply: '{}' }), { error: 'The turn was stopped.' });
  assert.deepEqual(turnToData({ reply: '  ' }), { error: 'It printed nothing. A recipe prints JSON.' });
  assert.deepEqual(turnToData({}), { error: 'It printed nothing. A recipe prints JSON.' });

  const repos = [{ name: 'web' }, { name: 'api' }];
  assert.deepEqual(recipeRepo({ kind: 'command', command: 'x', repo: 'api' }, repos), { repo: { name: 'api' } });
  assert.deepEqual(recipeRepo({ kind: 'command', command: 'x', repo: 'gone' }, repos), { error: 'This project has no repo called gone.' });
  assert.deepEqual(recipeRepo({ kind: 'prompt', prompt: 'x' }, repos), { repo: { name: 'web' } });
  assert.deepEqual(recipeRepo({ kind: 'command', command: 'x' }, []), { error: 'This project has no repo to run the command in.' });
});

test('the tile list: entries with HTML in file order, the first of a name, then bare HTML names sorted', () => {
  const entries: TileEntry[] = [{ name: 'gone', width: 2 }, { name: 'b', width: 3 }, { name: 'a' }, { name: 'b', width: 1 }];
  assert.deepEqual(tileOrder(entries, ['z', 'c', 'a', 'b']), [{ name: 'b', width: 3 }, { name: 'a' }, { name: 'c' }, { name: 'z' }]);
  assert.deepEqual(tileOrder([], []), []);
  // Reordering keeps entries it was not given after the given ones, and one entry per given name.
  assert.deepEqual(reordered([{ name: 'a', width: 2 }, { name: 'gone' }, { name: 'b' }], ['b', 'new', 'a', 'b']), [
    { name: 'b' },
    { name: 'new' },
    { name: 'a', width: 2 },
    { name: 'gone' },
  ]);
});

test('boardSnapshot: cards not archived, optional keys only when the card has them, attention per card', () => {
  const snap = boardSnapshot(
    [
      {
        id: 'c1',
        title: 'One',
        column: 'review',
        repos: ['web', 'api'],
        branch: 'one',
        handoffs: [
          { at: '1', summary: 'a' },
          { at: '2', summary: 'b' },
        ],
        moves: [{ at: 'm1' }, { at: 'm2' }],
        createdAt: 'c',
      },
      { id: 'c2', title: 'Two', column: 'backlog', createdAt: 'c2at', archivedAt: 'x' },
      { id: 'c3', title: 'Three', column: 'backlog', createdAt: 'c3at', gateBlocked: 'why' },
    ],
    { c1: { reason: 'review', since: 's1' }, toString: { reason: 'x', since: 'y' } },
  );
  assert.equal(
    JSON.stringify(snap),
    JSON.stringify({
      cards: [
        {
          id: 'c1',
          title: 'One',
          column: 'review',
          repos: ['web', 'api'],
          branches: { web: 'one', api: 'one' },
          handoff: { at: '2', summary: 'b' },
          since: 'm2',
          attention: true,
          attentionReason: 'review',
          attentionSince: 's1',
        },
        {
          id: 'c3',
          title: 'Three',
          column: 'backlog',
          repos: [],
          gateBlocked: 'why',
          since: 'c3at',
          attention: false,
          attentionReason: null,
          attentionSince: null,
        },
      ],
    }),
  );
});

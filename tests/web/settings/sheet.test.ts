// The settings sheet's rules on small records: the working copy of odd files, each tab's problems, column moves and
// gates, the record Save writes, and its merge with what changed on disk meanwhile.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { ProjectRecord } from '../../../web/project/project';
import type { CardLike } from '../../../web/project/rules';
import * as s from '../../../web/settings/sheet';

const shop: ProjectRecord = {
  id: 'p1',
  name: 'Shop',
  repos: [{ name: 'web', path: '/src/web', defaultBranch: 'main' }],
  ticketBranch: '{ticket}',
};
const open = (extra: Partial<ProjectRecord> = {}) => s.workingOf({ ...shop, ...extra });
const tabs = (w: s.Working, cards: CardLike[] = [], stored: ProjectRecord['columns'] = []) => s.tabProblems(w, stored ?? [], cards);

test('the working copy of a file agents wrote: wrong types edit as defaults, unknown keys and gone places stay', () => {
  const odd = {
    ...shop,
    columns: {},
    showIn: 'x',
    extra: { keep: 1 },
    env: { FOO: 3, BAR: 'x' },
    actions: [
      { name: 'Lint', command: 'make', kind: 'command', showIn: 'x' },
      { name: 'Ship', merge: 'main', showIn: ['gone'] },
    ],
  } as unknown as ProjectRecord;
  const w = s.workingOf(odd);
  assert.deepEqual(w.columns, []);
  assert.equal(w.env, 'FOO=3\nBAR=x');
  assert.equal(w.actions[0]!.record.showIn, undefined);
  assert.ok(s.placesFor(w).includes('gone'), 'a place no column has any more stays offered');
  const saved = s.savedRecord(odd, w);
  assert.deepEqual(saved.extra, { keep: 1 });
  assert.deepEqual((saved.actions as { showIn?: string[] }[])[1]!.showIn, ['gone']);
  assert.deepEqual(saved.env, { FOO: '3', BAR: 'x' });
  assert.equal(s.workingOf({ ...shop, actions: [{ name: 'x', merge: 'main' }] }).actions[0]!.record.kind, undefined, 'no kind edits as a merge');
});

test('Project tab: patterns, overrides and links with their sentences and previews', () => {
  const cases: [Partial<s.Working>, string, string | null][] = [
    [{ name: '  ' }, s.NEEDS_NAME, null],
    [{ ticketBranch: 'feature' }, s.PATTERN_BROKEN, s.PATTERN_NEEDS_TOKEN],
    [{ ticketBranch: '{key}' }, '', null],
    [{ ticketBranch: 'feat ure/{ticket}' }, s.PATTERN_BROKEN, 'The ticket branch `feat ure/{ticket}` cannot name a git branch: it holds a blank.'],
    [{ ticketBranches: 'MVX-1=a b' }, s.MAPPED_BROKEN, '“a b” has a space in it, and a branch name cannot.'],
    [{ ticketBranches: 'MVX-1=' }, s.MAPPED_BROKEN, '“MVX-1=” is not KEY=branch, so it maps nothing.'],
    [{ ticketBranches: 'A=x\n\n A = y' }, s.MAPPED_BROKEN, 'A is mapped twice. Keep one line for it.'],
    [{ ticketBranches: 'A=-x' }, s.MAPPED_BROKEN, null],
    [{ ticketUrl: 'https://t/browse/' }, s.LINK_BROKEN, null],
  ];
  for (const [patch, tab, field] of cases) {
    const w = { ...open(), ...patch };
    assert.equal(tabs(w).Project, tab, JSON.stringify(patch));
    if (patch.ticketBranch && field) assert.equal(s.patternProblem(patch.ticketBranch), field);
    if (patch.ticketBranches && field) assert.deepEqual(s.parseOverrides(patch.ticketBranches), { problem: field });
  }
  assert.equal(s.PATTERN_NEEDS_TOKEN, 'The pattern has to contain {ticket} or {feature}, or every card would name the same branch.');
  assert.deepEqual(s.patternPreview('feature/{ticket}-{feature}'), { labels: 'Product import · MVX-418', branch: 'feature/MVX-418-product-import' });
  assert.equal(s.linkPreview('https://t/browse/{ticket}'), 'https://t/browse/MVX-418');
});

test('Repos tab: no repo, every repo read only, and the remove that would strand worktrees', () => {
  assert.equal(tabs({ ...open(), repos: [] }).Repos, 'The project needs a repo.');
  assert.equal(
    tabs({ ...open(), repos: [{ name: 'web', path: '/w', readOnly: true }] }).Repos,
    'Every repo is read only. A card would have nowhere to work.',
  );
  const cards = [{ title: 'a', column: 'development', repos: ['web'], started: true }];
  assert.equal(s.repoRemoveBlock('web', cards), 'web has worktrees on it. Take those cards to Done first.');
  assert.equal(s.repoRemoveBlock('api', cards), null);
});

const triage = { name: 'Triage', kind: 'prompt', prompt: 'sort it', needsWorktree: false };

test('Columns: a column before Ready gated on a prompt saves as asked; an unfit one blocks', () => {
  let w = open({ actions: [triage] });
  w = s.addColumn(w, 'backlog');
  w = { ...w, columns: w.columns.map((c) => ({ ...c, name: 'Plan' })) };
  w = s.chooseGate(w, 'ready', 'Triage');
  assert.equal(tabs(w).Columns, '');
  const saved = s.savedRecord({ ...shop, actions: [triage] }, w);
  assert.deepEqual(saved.columns, [{ id: 'plan', name: 'Plan', after: 'backlog' }]);
  assert.equal(saved.readyGate, 'action');
  assert.equal(saved.readyGateRuns, 'Triage');
  const onCard = { ...w, actions: [{ record: { ...triage, needsWorktree: true }, shelf: {} }] };
  assert.equal(tabs(onCard).Columns, s.UNFIT_BEFORE_READY);
  assert.equal(s.columnsCheck(onCard, [], [])!.text, 'An action before Ready cannot run on a card that never started. The row says which one.');
  // Saving with Ready back on user drops the action it ran.
  assert.equal(s.savedRecord(shop, s.chooseGate(w, 'ready', 'user')).readyGateRuns, undefined);
});

test('Columns: the whole-tab checks in their order', () => {
  const cols = (c: ProjectRecord['columns']) => ({ ...open(), columns: c! });
  const cases: [s.Working, CardLike[], string][] = [
    [cols([{ id: 'x', name: ' ', after: 'review' }]), [], s.COLUMN_NEEDS_LABEL],
    [
      cols([{ id: 'pr', name: 'In PR', after: 'approved', gate: 'user' }]),
      [],
      'In PR is gated by user, and the Approved queue drains into it. Gate it on an action, or on nothing.',
    ],
    [
      { ...open(), readyGate: 'none' },
      [],
      "Ready's gate can only be none once the project has a column before Ready. Add a column before Ready, or set Ready's gate to user.",
    ],
    [
      cols([{ id: 'plan', name: 'Plan', after: 'backlog' }]),
      [{ title: 'Fix', column: 'plan', started: true }],
      'Plan holds Fix, which has started. A card that started cannot sit before Ready.',
    ],
  ];
  for (const [w, cards, text] of cases) assert.equal(s.columnsCheck(w, [], cards)?.text, text);
  assert.equal(
    s.columnRemoveBlock({ id: 'plan', name: 'Plan', after: 'backlog' }, [{ title: 'a', column: 'plan' }]),
    '1 card is in Plan. Move it out first.',
  );
  assert.equal(
    s.columnRemoveBlock({ id: 'plan', name: '', after: 'backlog' }, [
      { title: 'a', column: 'plan' },
      { title: 'b', column: 'plan' },
    ]),
    '2 cards are in plan. Move them out first.',
  );
});

test('Columns: moves by ↑ and ↓ cross slots and stop at the ends', () => {
  const cols = [
    { id: 'a', name: 'A', after: 'backlog' },
    { id: 'b', name: 'B', after: 'backlog' },
    { id: 't', name: 'T', after: 'review' },
  ];
  const ids = (c: { id: string; after: string }[]) => c.map((x) => `${x.after}:${x.id}`).join(' ');
  assert.equal(ids(s.moveColumn(cols, 1, 1)), 'backlog:a review:b review:t', '↓ on the last after Backlog goes first after Review');
  assert.equal(ids(s.moveColumn(cols, 0, 1)), 'backlog:b backlog:a review:t');
  assert.equal(ids(s.moveColumn(cols, 2, -1)), 'backlog:a backlog:b backlog:t');
  assert.equal(ids(s.moveColumn(cols, 0, -1)), ids(cols), 'no move before the first slot');
  assert.equal(ids(s.moveColumn(cols, 2, 1)), 'backlog:a backlog:b approved:t');
  assert.equal(ids(s.dropColumn(cols, 0, 'review', 1)), 'backlog:b review:t review:a');
});

test('Columns: gate and run choices set the stored keys and widen showIn', () => {
  let w = open({
    columns: [{ id: 'pr', name: 'In PR', after: 'approved', gate: 'none' }],
    actions: [{ name: 'Lint', kind: 'command', command: 'make', exits: true, showIn: ['development'] }],
  });
  w = s.chooseGate(w, 0, 'user');
  assert.equal(w.columns[0]!.gate, undefined, 'user on the first column after Approved stays unset');
  w = s.chooseGate(w, 'approved', 'none');
  assert.equal(w.approvedGate, 'none');
  w = s.chooseRun(w, 'review', 'Lint');
  assert.deepEqual(w.actions[0]!.record.showIn, ['development', 'review']);
  assert.equal(
    s.runHint({ ...w, reviewRuns: 'Gone' }, 'review'),
    'This project has no action called “Gone”, so nothing runs. Pick one, or add it back on the Actions tab.',
  );
});

test('Actions tab and environment lines', () => {
  assert.deepEqual(s.parseEnv('FOO'), { problem: '“FOO” is not NAME=value, so it would set nothing.' });
  assert.deepEqual(s.parseEnv(' A = b=c \n\n_x='), { env: { A: 'b=c', _x: '' } });
  assert.equal(tabs({ ...open(), env: '1A=x' }).Actions, s.BAD_ENV);
  const w = open({ actions: [{ name: 'Dev', kind: 'command', command: 'npm run dev', queue: 'repo' }] });
  assert.equal(tabs(w).Actions, '1 action is unfinished.');
  assert.equal(s.canSave(tabs(w)), false);
});

test('Save writes the edited keys and drops empty ones; a columns key of the wrong type saves none', () => {
  const opened = { ...shop, columns: {} as unknown as [], taskInstructions: 'x' } as ProjectRecord;
  const w = { ...s.workingOf(opened), taskInstructions: '  ', assistantAllow: ' a \n\n b ', trustScripts: true, env: 'A=1' };
  w.repos = [{ name: 'web', path: '/src/web', setup: '  ', readOnly: false }];
  const saved = s.savedRecord(opened, w);
  assert.equal('taskInstructions' in saved, false);
  assert.equal('columns' in saved, false);
  assert.deepEqual(saved.assistantAllow, ['a', 'b']);
  assert.deepEqual(saved.repos, [{ name: 'web', path: '/src/web' }]);
  assert.equal(saved.trustScripts, true);
  assert.deepEqual(saved.env, { A: '1' });
  assert.deepEqual(s.withAllowed(s.workingOf({ ...shop, assistantAllow: ['a'] }), ['a', 'mcp__x']).assistantAllow, 'a\nmcp__x');
});

test('Save merges with the file on disk key by key against the opened record', () => {
  const opened = { ...shop, taskInstructions: 'old', columns: [{ id: 'plan', name: 'Plan', after: 'backlog' }] };
  const edited = s.savedRecord(opened, { ...s.workingOf(opened), taskInstructions: 'new' });
  // A proposal renamed the project meanwhile: both kept.
  assert.deepEqual(s.mergeSaved(opened, edited, { ...opened, name: 'Store' }), { ...opened, name: 'Store', taskInstructions: 'new' });
  // A change only underneath a key stays (a proposal added an action).
  const act = [{ name: 'Lint', kind: 'command', command: 'make' }];
  assert.deepEqual(s.mergeSaved(opened, edited, { ...opened, actions: act }).actions, act);
  // Both renamed: refused, naming the key.
  const renamed = s.savedRecord(opened, { ...s.workingOf(opened), name: 'Mine' });
  assert.throws(() => s.mergeSaved(opened, renamed, { ...opened, name: 'Theirs' }), { message: s.keyChangedOnDisk('name') });
  // Both made the same change: no conflict.
  assert.equal(s.mergeSaved(opened, renamed, { ...opened, name: 'Mine' }).name, 'Mine');
});

test('Delete: the armed label with its counts', () => {
  assert.equal(
    s.deleteLabel('Shop', { worktrees: 2, events: 14, reviews: 1, sketches: 1, documents: 0 }),
    'Delete Shop, 2 worktrees, 14 events, 1 review, 1 sketch and 0 documents',
  );
  assert.equal(s.deleteLabel('Shop', null), 'Delete Shop, its worktrees, events, reviews, sketches and documents');
});

test('edits: what the sheet asks about before it drops them; typing back what was there is no edit', () => {
  const odd = { ...shop, env: { FOO: 3 }, extra: { keep: 1 } } as unknown as ProjectRecord;
  const cases: [string, (w: s.Working) => s.Working, boolean][] = [
    ['nothing touched, even on a file with odd types', (w) => w, false],
    ['a renamed project', (w) => ({ ...w, name: 'Store' }), true],
    ['a name typed and typed back, with blanks around it', (w) => ({ ...w, name: ' Shop ' }), false],
    ['a setup line', (w) => ({ ...w, repos: w.repos.map((r) => ({ ...r, setup: 'npm ci' })) }), true],
    ['an added allowed tool', (w) => s.withAllowed(w, ['mcp__github__*']), true],
    ['an environment line', (w) => ({ ...w, env: `${w.env}\nBAR=1` }), true],
  ];
  for (const [what, edit, want] of cases) assert.equal(s.hasEdits(odd, edit(s.workingOf(odd))), want, what);
});

test('a disabled Save says why: the first tab in tab order with a problem, and the problem', () => {
  assert.equal(s.saveBlocked(tabs(open())), null);
  assert.equal(s.saveBlocked(tabs({ ...open(), name: ' ', repos: [] })), `Fix the Project tab to save. ${s.NEEDS_NAME}`);
  const noRepos = tabs({ ...open(), repos: [] });
  assert.equal(s.saveBlocked(noRepos), `Fix the Repos tab to save. ${noRepos.Repos}`);
});

// The action engine's pure rules: which buttons show and what they say, marks, parameters, covered repos, the
// environment, output lines, window deaths, a turn's outcome, window lines and the popover.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { Card, RunRecord } from '../../../web/board/board';
import type { ActionRecord, ProjectRecord } from '../../../web/project/project';
import {
  askableRepos,
  askOffers,
  askTitle,
  cardButtons,
  ownAction,
  cardTitle,
  LINES_GONE,
  markOf,
  opensForm,
  outsidePressOf,
  popoverLines,
  popoverPlace,
  projectButtons,
  projectTitle,
  projectTone,
  shownState,
  submitLabel,
  summary,
} from '../../../web/actions/buttons';
import { coveredOnCard, coveredOnProject, lastLines, withProjectEnv } from '../../../web/actions/context';
import { diedText } from '../../../web/actions/command';
import { matchValues, missingText, notShellVariableText, pairsLead, paramsProblem, valuesFor, withParams } from '../../../web/actions/params';
import { foldOutcome, linePattern, notesPart, readPattern } from '../../../web/actions/prompt';
import { endState, type RunRow } from '../../../web/actions/rows';

const repos = [
  { name: 'api', path: '/r/api', defaultBranch: 'main' },
  { name: 'web', path: '/r/web', defaultBranch: 'main' },
  { name: 'docs', path: '/r/docs', defaultBranch: 'main', readOnly: true },
];
const project = (actions: ActionRecord[], more: Partial<ProjectRecord> = {}): ProjectRecord => ({ id: 'p', name: 'P', repos, actions, ...more });
const card = (more: Partial<Card> = {}): Card => ({
  id: 'c1',
  title: 'T',
  column: 'development',
  repos: ['api'],
  started: true,
  branch: 'morvex/c1-t',
  ...more,
});
const row = (action: ActionRecord, more: Partial<RunRow> = {}): RunRow => ({ id: 1, action, state: 'running', lines: [], startedAt: 0, ...more });

const merge: ActionRecord = { name: 'Ship', kind: 'merge', merge: 'main', from: 'develop' };
const lint: ActionRecord = { name: 'Lint', kind: 'command', command: 'npm run lint', exits: true };
const lintWeb: ActionRecord = { name: 'Lint web', kind: 'command', command: 'make', repo: 'web' };
const review: ActionRecord = { name: 'Review', kind: 'prompt', prompt: 'Look', answers: 'comments' };
const vet: ActionRecord = { name: 'Vet', kind: 'prompt', prompt: 'Vet it', needsWorktree: false };
const onProject: ActionRecord = { name: 'Deploy', kind: 'command', command: './deploy', showIn: ['project'] };

test('which buttons a card and the project row show', () => {
  const p = project([merge, lint, lintWeb, review, vet, onProject, { name: 'QA only', kind: 'command', command: 'x', showIn: ['qa'] }]);
  const names = (c: Card, r: RunRow | null = null) => cardButtons(p, c, r).map((a) => a.name);
  const cases: [string, Card, string[]][] = [
    ['a started card: every runnable one shown in its column', card(), ['Ship', 'Lint', 'Review', 'Vet']],
    ['a card that spans web too', card({ repos: ['api', 'web'] }), ['Ship', 'Lint', 'Lint web', 'Review', 'Vet']],
    ['a card that never ran: only a project-worktree prompt', card({ started: false, branch: undefined }), ['Vet']],
    ['ran, not started, with its branch: a merge and a prompt borrow', card({ started: false, ranAt: 't' }), ['Ship', 'Review', 'Vet']],
    // A merge on a card that has not started and has no own merge branch shows no button.
    [
      'ran, not started, no branch, landed elsewhere',
      card({ started: false, ranAt: 't', branch: undefined, targetByRepo: { api: 'release' } }),
      ['Review', 'Vet'],
    ],
    ['ran, not started, nothing left', card({ started: false, ranAt: 't', branch: undefined }), ['Vet']],
    ['a column that showIn names', card({ column: 'qa' }), ['Ship', 'Lint', 'Review', 'Vet', 'QA only']],
  ];
  for (const [what, c, want] of cases) assert.deepEqual(names(c), want, what);
  // The live row's action stays shown, even where it would not be any more.
  assert.deepEqual(names(card({ started: false, branch: undefined }), row(lint)), ['Lint', 'Vet']);
  // A branch update the card engine runs itself shows last while its row lives, also after it ended.
  const update: ActionRecord = { name: 'Update branch', kind: 'merge', merge: 'feature/T' };
  assert.deepEqual(names(card(), row(update)), ['Ship', 'Lint', 'Review', 'Vet', 'Update branch']);
  assert.deepEqual(names(card(), row(update, { state: 'done' })), ['Ship', 'Lint', 'Review', 'Vet', 'Update branch']);
  assert.equal(ownAction(p, update), false);
  assert.equal(ownAction(p, lint), true);
  assert.deepEqual(
    projectButtons(p, null).map((a) => a.name),
    ['Deploy'],
  );
  assert.deepEqual(
    projectButtons(p, row(lint)).map((a) => a.name),
    ['Lint', 'Deploy'],
  );
});

test('marks and the stored summary', () => {
  const cases: [string, Record<string, RunRecord> | undefined, RunRow | null, string | null][] = [
    ['never ran', undefined, null, null],
    ['running row', { api: { startedAt: 1, error: 'old' } }, row(lint), 'running'],
    ['failed', { api: { startedAt: 1, at: 2, error: 'boom' } }, null, 'failed'],
    ['landed', { api: { startedAt: 1, at: 2 } }, null, 'landed'],
    ['abandoned: no end', { api: { startedAt: 1 } }, null, null],
    ['skipped', { api: { startedAt: 1, at: 1, skipped: 'already' } }, null, null],
    ['stopped record, stopped row', { api: { startedAt: 1, at: 2, stopped: true } }, row(lint, { state: 'stopped' }), 'stopped'],
    // A line alive in its window: the run ended and landed, the process did not.
    [
      'a live window',
      { api: { startedAt: 1, at: 2, window: 'serve-c1', pane: '%1' } },
      row(lintWeb, { state: 'done', window: 'serve-c1', pane: '%1' }),
      'running',
    ],
    ['its window gone', { api: { startedAt: 1, at: 2 } }, row(lintWeb, { state: 'done' }), 'landed'],
  ];
  for (const [what, records, r, mark] of cases) assert.equal(markOf(records, r), mark, what);
  // The popover's state word follows the process, never DONE while the window's line lives.
  const states: [string, RunRow, string][] = [
    ['running', row(lint), 'running'],
    ['done, no window', row(lint, { state: 'done' }), 'done'],
    ['done, its window open', row(lintWeb, { state: 'done', window: 'serve-c1' }), 'running'],
    ['failed with a window', row(lintWeb, { state: 'failed', window: 'serve-c1' }), 'failed'],
    ['stopped', row(lint, { state: 'stopped' }), 'stopped'],
  ];
  for (const [what, r, want] of states) assert.equal(shownState(r), want, what);
  const s = summary({
    api: { startedAt: 1, at: 5, error: 'one' },
    web: { startedAt: 1, at: 9, window: 'w-c1' },
    docs: { startedAt: 2, error: 'two' },
  });
  assert.deepEqual(s, { failed: ['api', 'docs'], latest: 9, window: 'w-c1', error: 'api: one\ndocs: two', abandoned: true });
  assert.equal(summary({ api: { at: 1, error: 'alone' } }).error, 'alone');
});

test('button descriptions on a card', () => {
  const p = project([], { assistantAllow: ['mcp__jira__get', 'Bash(npm test:*)'] });
  const claude = { runsCommands: false, readsAllow: true };
  const codex = { runsCommands: true, readsAllow: false };
  assert.equal(cardTitle(p, merge, card(), claude, undefined), 'Merge into main.');
  assert.equal(
    cardTitle(p, lint, card(), claude, { api: { error: 'Running npm run lint exited 1:\nbad' } }),
    "Run npm run lint in this card's api worktree.\nRunning npm run lint exited 1:\nbad",
  );
  assert.equal(cardTitle(p, lintWeb, card(), claude, undefined), "Run make in this card's web worktree.");
  assert.equal(
    cardTitle(p, review, card(), claude, undefined),
    "Send a prompt to an agent in this card's api worktree.\nThe card's agent may be writing there too.\nThe turn writes files without being asked.\nIt can also call mcp__jira__get, Bash(npm test:*).",
  );
  assert.equal(
    cardTitle(project([]), vet, card(), codex, undefined),
    "Send a prompt about this card to an agent in the project's worktree.\nThe turn writes files and runs commands in the worktree without being asked.",
  );
  const landed = card({ started: false, ranAt: 't', targetByRepo: { api: 'release' }, mergeStateByRepo: { api: 'merged' } });
  assert.equal(
    cardTitle(project([]), review, landed, claude, undefined),
    'Check release back out in api and send a prompt to an agent there.\nrelease is the branch this card landed on, checked out detached.\nThe directory goes when the turn ends.\nThe turn writes files without being asked, and runs no command.',
  );
});

test('project row descriptions and colours', () => {
  const now = 10_000_000;
  const p = project([]);
  const cases: [ActionRecord, Record<string, RunRecord> | undefined, boolean, string][] = [
    [merge, undefined, false, 'Merge develop into main'],
    [onProject, undefined, true, "Run ./deploy in the project's worktree of api · running"],
    [onProject, { api: { startedAt: now - 200_000, at: now - 90_000 } }, false, "Run ./deploy in the project's worktree of api · last run 1m ago"],
    [onProject, { api: { startedAt: now - 5000 } }, false, "Run ./deploy in the project's worktree of api · abandoned, the app stopped mid-run"],
    [
      onProject,
      { api: { startedAt: 1, at: now - 3000, error: 'Running ./deploy exited 2:\nno' } },
      false,
      "Run ./deploy in the project's worktree of api · last run 3s ago\nRunning ./deploy exited 2:\nno",
    ],
    [{ ...onProject, repo: 'docs' }, undefined, false, './deploy names docs, which this project has no worktree of.'],
    [vet, undefined, false, 'Ask the project assistant'],
  ];
  for (const [a, records, running, want] of cases) assert.equal(projectTitle(p, a, records, running, now), want);
  assert.equal(projectTone({ api: { at: 1, error: 'x' } }), 'failed');
  assert.equal(projectTone({ api: { startedAt: 1 } }), 'abandoned');
  assert.equal(projectTone({ api: { startedAt: 1, at: 2 } }), 'landed');
});

test('a press: the form for params, its labels; the popover lines and place', () => {
  const withParam = { ...lint, params: [{ name: 'Version', default: 1 }] };
  assert.equal(opensForm(withParam), true);
  assert.equal(opensForm(lint), false);
  assert.equal(opensForm({ ...merge, params: [{ name: 'X' }] }), false);
  assert.deepEqual(
    [submitLabel(lint, false), submitLabel(review, false), submitLabel(lint, true), submitLabel(vet, true)],
    ['Run', 'Send', 'Run', 'Ask'],
  );
  assert.deepEqual(popoverLines(row(lint, { lines: ['a', 'b'] }), { api: { error: 'x' } }), ['a', 'b']);
  // After a restart the failure is stored, its lines are not.
  assert.deepEqual(popoverLines(null, { api: { at: 1, error: 'Running x exited 3:\nboom' } }), ['Running x exited 3:', 'boom', LINES_GONE]);
  assert.deepEqual(popoverLines(null, undefined), [LINES_GONE]);
  assert.deepEqual(popoverPlace({ left: 10, bottom: 40 }, { width: 1000, height: 800 }), { left: 10, top: 44, width: 360, maxHeight: 320 });
  assert.deepEqual(popoverPlace({ left: 900, bottom: 750 }, { width: 1000, height: 800 }), { left: 632, top: 754, width: 360, maxHeight: 120 });
  assert.deepEqual(popoverPlace({ left: 0, bottom: 20 }, { width: 300, height: 800 }), { left: 8, top: 24, width: 284, maxHeight: 320 });
});

test('what can be handed to an agent, and what pressing Ask agent does', () => {
  const failed = { api: { at: 1, error: 'boom' }, web: { at: 1, error: 'mine', inCheckout: true }, docs: { at: 1 } };
  assert.deepEqual(askableRepos(lint, failed), ['api']);
  assert.deepEqual(askableRepos(review, failed), [], "a prompt's failure is never handed over");
  assert.equal(askTitle(lint, card()), "Send the failure to this card's agent.");
  assert.equal(askTitle(lint, card({ column: 'qa' })), "Start an agent in this card's worktree to fix the failure. It may commit, and never pushes.");
  assert.equal(askTitle(lint, null), 'Ask the project assistant why it failed.');
  assert.equal(
    askTitle({ ...merge, check: 'npm test' }, card()),
    "Try the merge again, and hand a conflict to an agent in the merge's own worktree. Morvex checks the agent's work, runs npm test, and pushes main itself.",
  );
  const both = card({ ranByAction: { Lint: failed, 'Lint web': { web: { error: 'x' } }, Review: failed } });
  assert.deepEqual(
    askOffers(both, [lint, lintWeb, review]).map((o) => o.label),
    ['Ask agent: Lint', 'Ask agent: Lint web'],
  );
  assert.deepEqual(
    askOffers(card({ ranByAction: { Lint: failed } }), [lint]).map((o) => o.label),
    ['Ask agent'],
  );
});

test('parameters: values, refusals, and how a command and a prompt read them', () => {
  const a: ActionRecord = {
    name: 'Deploy',
    kind: 'command',
    params: [{ name: 'Version', default: 1 }, { name: 'Env' }, { name: 'Region', default: ' eu ' }],
  };
  assert.deepEqual(valuesFor(a, null), { Version: '1', Env: '', Region: 'eu' });
  assert.deepEqual(valuesFor(a, { Version: ' 2 ', Env: 'prod' }), { Version: '2', Env: 'prod', Region: 'eu' });
  assert.equal(paramsProblem(a, null), missingText('Deploy', ['Env']));
  assert.equal(paramsProblem(a, { Env: 'prod' }), null);
  assert.equal(paramsProblem(a, {}), 'Deploy asks for Env, and nothing filled it in.');
  const two: ActionRecord = { name: 'X', kind: 'prompt', params: [{ name: 'A' }, { name: 'B' }] };
  assert.equal(
    paramsProblem(two, null),
    "X asks for A and B, and nothing filled them in. Nobody types on a column's arrival, so give them defaults on the Actions tab or press the button yourself.",
  );
  assert.equal(
    missingText('Deploy', ['Env']),
    "Deploy asks for Env, and nothing filled it in. Nobody types on a column's arrival, so give it a default on the Actions tab or press the button yourself.",
  );
  // A name edited by hand into the file that no shell takes.
  assert.equal(paramsProblem({ name: 'X', kind: 'command', params: [{ name: 'a-b', default: '1' }] }, {}), notShellVariableText('a-b'));
  assert.equal(
    notShellVariableText('a-b'),
    "“a-b” cannot be a shell variable. A param's name starts with a letter or an underscore and holds letters, digits and underscores.",
  );
  assert.equal(paramsProblem({ ...merge, params: [{ name: 'a-b' }] }, null), null);
  assert.equal(pairsLead({ Version: '1', Env: 'prod' }), 'Version=1 Env=prod ');
  assert.equal(pairsLead({}), '');
  assert.equal(
    withParams('Ship $Version to ${Env}; keep $Other and $Versions', { Version: '2', Env: 'prod' }),
    'Ship 2 to prod; keep $Other and $Versions',
  );
  assert.deepEqual(matchValues(a, { version: 3, Env: 'x' }), { values: { Version: '3', Env: 'x', Region: 'eu' }, missing: false });
  assert.deepEqual(matchValues(a, {}), { values: { Version: '1', Env: '', Region: 'eu' }, missing: true });
  // A tile's press: a tile's script is an agent's, so even with every value given only the form opens.
  assert.deepEqual(outsidePressOf(a, { version: 3, env: 'prod' }, false), { what: 'form', values: { Version: '3', Env: 'prod', Region: 'eu' } });
  assert.deepEqual(outsidePressOf(onProject, {}, false), { what: 'form', values: {} });
  assert.deepEqual(outsidePressOf(onProject, {}, true), { what: 'popover', values: {} });
});

test('the repos a run covers', () => {
  const p = project([]);
  const cases: [ActionRecord, Card, string[]][] = [
    [merge, card({ repos: ['web', 'api'] }), ['api', 'web']],
    [{ ...merge, repos: ['web', 'gone'] }, card({ repos: ['api', 'web'] }), ['web']],
    [{ ...merge, repos: ['web'] }, card(), []],
    [lint, card({ repos: ['web', 'api'] }), ['web']],
    [lintWeb, card(), ['web']],
    [{ ...lint, repo: 'gone' }, card(), []],
    [review, card(), ['api']],
    [{ ...review, keepScript: { repo: 'web' } }, card(), ['web']],
    [lint, card({ repos: [] }), []],
  ];
  for (const [a, c, want] of cases) assert.deepEqual(coveredOnCard(p, a, c), want, a.name);
  assert.deepEqual(coveredOnProject(p, merge), { repos: ['api', 'web'] });
  assert.deepEqual(coveredOnProject(p, lint), { repos: ['api'] });
  assert.deepEqual(coveredOnProject(p, { ...lint, repo: 'docs' }), { refusal: 'Lint runs in docs, which is read only on this project.' });
  assert.deepEqual(coveredOnProject(p, { ...lint, repo: 'gone' }), { refusal: 'Lint runs in gone, which this project no longer has.' });
});

test('the environment and the lines a failure shows', () => {
  const p = project([], { env: { DATA: '$HOME/data', URL: 'http://localhost:${MORVEX_PORT}/$MISSING', MORVEX_PORT: '1', N: 3 } });
  const env = withProjectEnv(p, { MORVEX_PORT: '14201', MORVEX_TASK: 'c1' }, '/home/me');
  assert.deepEqual(env, { DATA: '/home/me/data', URL: 'http://localhost:14201/$MISSING', MORVEX_PORT: '14201', N: '3', MORVEX_TASK: 'c1' });
  assert.equal('HOME' in env, false, 'HOME is only for expanding');
  const many = Array.from({ length: 25 }, (_, i) => `line ${i}   `).join('\n');
  assert.equal(lastLines(many), Array.from({ length: 20 }, (_, i) => `line ${i + 5}`).join('\n'));
  assert.equal(lastLines('\n  \nPane is dead (status 1)\n'), 'It printed nothing.');
  assert.equal(lastLines('boom\n\nPane is dead (status 3, Mon)\n'), 'boom');
});

test('a window that died: its error, with how long it ran', () => {
  const cases: [string, string, number | null, string | null][] = [
    ['0', '', 5000, null],
    ['', 'term', 5000, null],
    ['', 'HUP', 5000, null],
    ['4', '', 2400, 'Serve exited 4 after 2s:\nbye'],
    ['', 'kill', 61_000, 'Serve died (kill) after 1m:\nbye'],
    ['', '', 7_300_000, 'Serve died (no status) after 2h:\nbye'],
    ['1', '', null, 'Serve exited 1:\nbye'],
    ['1', '', 0, 'Serve exited 1:\nbye'],
  ];
  for (const [status, signal, ms, want] of cases) assert.equal(diedText('Serve', status, signal, ms, 'bye\n'), want, `${status}/${signal}/${ms}`);
});

test('a prompt turn: its notes part, read patterns, the line patterns a window needs', () => {
  assert.equal(
    notesPart(''),
    'You have no notes from earlier runs of this action. Save facts the next run would otherwise look up again with remember. Each call replaces the whole notes text. Never save a secret: no token, password or key.',
  );
  assert.match(notesPart('- uses pnpm'), /^Your notes from earlier runs of this action follow\. .*\n<notes>\n- uses pnpm\n<\/notes>$/);
  assert.deepEqual(
    [readPattern('/home/me/a/'), readPattern('C:\\work\\b'), readPattern('/')],
    ['Read(//home/me/a/**)', 'Read(//c/work/b/**)', 'Read(//**)'],
  );
  const lines: [string, string][] = [
    ['npm run dev', 'Bash(npm run:*)'],
    ['./serve --port 3000', 'Bash(./serve:*)'],
    ['python3 -m http.server', 'Bash(python3:*)'],
    ['npm run dev; rm -rf ~', 'Bash'],
    ['a && b', 'Bash'],
    ['a | b', 'Bash'],
    ['echo `id`', 'Bash'],
    ['echo $(id)', 'Bash'],
    ['one\ntwo', 'Bash'],
    ['a & b', 'Bash'],
  ];
  for (const [line, want] of lines) assert.equal(linePattern(line), want, line);
});

test("a turn's tool lines become its outcome", () => {
  const c = card({ roundsByAction: { Review: 1 } });
  const base: RunRecord = { startedAt: 1, reply: 'ok' };
  const notes = (more: object) => ({ filed: 0, ...more });
  // The last decision is the one kept; a fail beats it and drops the stop.
  assert.deepEqual(foldOutcome(base, notes({ decision: { open: true, because: 'fine' } }), null, review, c).record.decision, {
    open: true,
    because: 'fine',
  });
  const failed = foldOutcome(
    { ...base, stopped: true },
    notes({ decision: { open: true, because: 'x' }, failed: 'no tests' }),
    null,
    review,
    c,
  ).record;
  assert.equal(failed.error, 'no tests');
  assert.equal(failed.stopped, undefined);
  assert.deepEqual(foldOutcome(base, notes({}), { session: 's', window: 'w', pane: '%1' }, review, c).record, {
    ...base,
    session: 's',
    window: 'w',
    pane: '%1',
  });
  assert.equal(foldOutcome(base, notes({ filed: 2 }), null, review, c).record.filed, 2);
  assert.deepEqual(foldOutcome(base, notes({ filed: 2, comments: ['a', 'b'] }), null, review, c).round, ['a', 'b']);
  const cap = foldOutcome(base, notes({ comments: ['a'] }), null, { ...review, maxRounds: 1 }, c);
  assert.equal(
    cap.held,
    'Review has sent 1 round of review on this card, which is its cap. The comments it just filed are in the review pane, unsent.',
  );
  assert.equal(cap.record.held, cap.held);
  assert.equal(cap.round, undefined);
  const fresh = foldOutcome(base, notes({ comments: ['a'] }), null, review, card({ started: false }));
  assert.equal(fresh.held, 'Review sent a round, and this card has not started. The comments stay in the review pane, unsent.');
});

test('the state a row ends in', () => {
  assert.equal(endState({}), 'failed');
  assert.equal(endState({ a: {}, b: { error: 'x' } }), 'failed');
  assert.equal(endState({ a: { stopped: true } }), 'stopped');
  assert.equal(endState({ a: { stopped: true } }, true), 'done');
  assert.equal(endState({ a: {} }), 'done');
});

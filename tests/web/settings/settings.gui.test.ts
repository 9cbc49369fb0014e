// The project settings sheet in the real app: its openers (the picker's cog, the mode bar's button with the unread
// notes, a denied run's "Edit allowed tools"), the Project tab's checks and previews, Save merged with a change made on
// disk meanwhile or refused, a failed write keeping the sheet; then repos, columns, actions and deleting.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { privateDesktop, sandbox, type Sandbox } from '../../support/desktop';
import { git } from '../../support/git';
import { driveApp, until, type Driver } from '../../support/webdriver';
import { chooseIn } from '../../support/chooser';
import { budget } from '../../support/budget';

const { x, bus } = privateDesktop();
const CONTROL = '\uE009';
const BACKSPACE = '\uE003';
const ESCAPE = '\uE00C';
const HOME = '\uE011';
const END = '\uE010';
const DELETE = '\uE017';
const readJson = (path: string) => JSON.parse(readFileSync(path, 'utf8'));

function repo(at: string, origin?: string): string {
  mkdirSync(at, { recursive: true });
  git(at, 'init', '-q', '-b', 'main');
  git(at, 'config', 'user.email', 't@t');
  git(at, 'config', 'user.name', 't');
  git(at, 'commit', '-q', '--allow-empty', '-m', 'first');
  if (origin) {
    git(at, 'init', '-q', '--bare', '-b', 'main', origin);
    git(at, 'remote', 'add', 'origin', origin);
    git(at, 'push', '-q', '-u', 'origin', 'main');
  }
  return at;
}

function project(box: Sandbox, id: string, record: Record<string, unknown>, board: Record<string, unknown> = { version: 2, tasks: [] }): string {
  const folder = join(box.state, 'projects', id);
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify(record, null, 2));
  writeFileSync(join(folder, 'board.json'), JSON.stringify(board));
  return folder;
}

/** Replaces a field's text as a person would: select all, delete, type. */
async function fill(driver: Driver, css: string, text: string): Promise<void> {
  await driver.click(css);
  await driver.press(CONTROL, 'a');
  await driver.press(BACKSPACE);
  if (text) await driver.type(css, text);
}

async function attr(driver: Driver, css: string, name: string): Promise<string | null> {
  return (await driver.send('GET', `/element/${await driver.find(css)}/attribute/${name}`)) as string | null;
}
const disabled = async (driver: Driver, css: string) => (await driver.send('GET', `/element/${await driver.find(css)}/property/disabled`)) === true;
const sheetUp = async (driver: Driver) => (await driver.count('.settings-sheet')) === 1;

async function pick(driver: Driver, picker: string, value: string): Promise<void> {
  await driver.click(picker);
  await until(async () => (await driver.count(`.picker-menu [role=option][data-value="${value}"]`)) === 1, `the choice ${value}`);
  await driver.click(`.picker-menu [role=option][data-value="${value}"]`);
}

test('openers, the Project tab, notes, and Save merged, refused or failed', { timeout: budget(300000) }, async () => {
  const box = sandbox();
  const shop = repo(join(box.dir, 'code', 'shop'), join(box.dir, 'code', 'shop.git'));
  const closed = repo(join(box.dir, 'code', 'other'));
  const folder = project(
    box,
    'p1',
    { name: 'Shop', repos: [{ name: 'shop', path: shop, defaultBranch: 'main' }], ticketBranch: '{ticket}' },
    { version: 2, tasks: [], notesUnread: 2 },
  );
  writeFileSync(join(folder, 'notes.md'), '# Agent notes\n\n- one\n- two\n');
  project(box, 'p2', { name: 'Closed', repos: [{ name: 'other', path: closed, defaultBranch: 'main' }] });
  writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));
  const jsonPath = join(folder, 'project.json');
  const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const app = await driveApp(env);
  try {
    const { driver } = app;
    await until(async () => (await driver.count('.mode-configure')) === 1, 'the mode bar', 30000);
    assert.equal(await attr(driver, '.mode-configure', 'title'), 'Project configuration · 2 new notes');
    assert.equal(await driver.text('.mode-configure .mode-badge'), '2');

    // The cog of a project that is not open.
    await driver.click('.project-add');
    await driver.click('.project-menu .menu-cog');
    await until(() => sheetUp(driver), 'the sheet from the cog');
    assert.equal(await driver.text('.settings-sheet .sheet-title'), 'Project configuration');
    assert.match(await driver.text('.settings-path'), /projects\/p2\/project\.json$/);
    assert.equal(await driver.run<string>('return document.querySelector(".settings-name").value'), 'Closed');
    await driver.press(ESCAPE);
    await until(async () => !(await sheetUp(driver)), 'Escape closing the sheet');

    // The mode bar's button opens the open project's sheet.
    await driver.click('.mode-configure');
    await until(() => sheetUp(driver), 'the sheet from the mode bar');
    assert.match(await driver.text('.settings-path'), /projects\/p1\/project\.json$/);
    await fill(driver, '.settings-pattern', 'feature');
    await until(async () => (await driver.count('.settings-problem')) > 0, 'the pattern problem');
    assert.equal(
      await driver.text('.settings-problem'),
      'The pattern has to contain {ticket} or {feature}, or every card would name the same branch.',
    );
    assert.equal(await attr(driver, '.settings-tab[data-tab=Project]', 'title'), 'The ticket branch pattern is broken.');
    assert.equal(await disabled(driver, '.settings-save'), true);
    await fill(driver, '.settings-pattern', 'feature/{ticket}-{feature}');
    await until(async () => (await driver.count('.settings-preview')) === 1, 'the preview');
    assert.equal(await driver.text('.settings-preview'), 'Product import · MVX-418 → feature/MVX-418-product-import');
    await driver.type('.settings-overrides', 'MVX-1=a b');
    assert.equal(await driver.text('.settings-problem'), '“a b” has a space in it, and a branch name cannot.');
    await fill(driver, '.settings-overrides', '');
    assert.equal(await disabled(driver, '.settings-save'), false);

    // Opening Notes reads the agents' notes.
    await driver.click('.settings-tab[data-tab=Notes]');
    await until(async () => readJson(join(folder, 'board.json')).notesUnread === 0, 'notesUnread zeroed');
    await until(async () => (await driver.count('.mode-configure .mode-badge')) === 0, 'the badge gone');

    // A proposal renames the project while the person edits the task instructions: both are kept.
    await driver.click('.settings-tab[data-tab=Agent]');
    await driver.type('.settings-task', 'Run make check.');
    writeFileSync(jsonPath, JSON.stringify({ ...readJson(jsonPath), name: 'Store' }, null, 2));
    await driver.click('.settings-save');
    await until(async () => !(await sheetUp(driver)), 'the sheet closing on a saved write');
    const saved = readJson(jsonPath);
    assert.equal(saved.name, 'Store');
    assert.equal(saved.taskInstructions, 'Run make check.');
    assert.equal(saved.ticketBranch, 'feature/{ticket}-{feature}');

    // Both rename: refused, the file untouched, the sheet kept.
    await driver.click('.mode-configure');
    await until(() => sheetUp(driver), 'the sheet again');
    await fill(driver, '.settings-name', 'Mine');
    writeFileSync(jsonPath, JSON.stringify({ ...readJson(jsonPath), name: 'Theirs' }, null, 2));
    const before = readFileSync(jsonPath);
    await driver.click('.settings-save');
    await until(async () => (await driver.count('.settings-sheet > .settings-problem')) === 1, 'the refusal');
    assert.match(
      await driver.text('.settings-sheet > .settings-problem'),
      /^name changed in project\.json while the sheet was open\. Nothing was saved\./,
    );
    assert.deepEqual(readFileSync(jsonPath), before);
    assert.equal(await sheetUp(driver), true);

    // project.json a folder: the write fails, the sheet stays with the error and the edits.
    rmSync(jsonPath);
    mkdirSync(jsonPath);
    await driver.click('.settings-save');
    await until(
      async () => !(await driver.text('.settings-sheet > .settings-problem').catch(() => 'name changed')).startsWith('name changed'),
      'the write error',
    );
    assert.equal(await sheetUp(driver), true);
    assert.equal(await driver.run<string>('return document.querySelector(".settings-name").value'), 'Mine');
  } finally {
    await app.stop();
    box.cleanup();
  }
});

test('repos, columns, actions and deleting in the sheet', { timeout: budget(300000) }, async () => {
  const box = sandbox();
  const shop = repo(join(box.dir, 'code', 'shop'), join(box.dir, 'code', 'shop.git'));
  const plain = join(box.dir, 'code', 'plain');
  mkdirSync(plain, { recursive: true });
  // "Initialise repository" commits as the person's git identity.
  writeFileSync(join(box.env.HOME!, '.gitconfig'), '[user]\n\tname = Tester\n\temail = t@example.com\n');
  const actions = [
    { name: 'Triage', kind: 'prompt', prompt: 'Sort this card.', needsWorktree: false },
    { name: 'Lint', kind: 'command', command: 'make lint', exits: true },
  ];
  const folder = project(box, 'p1', {
    name: 'Shop',
    // Its origin recorded as the person added it: a project from before that would be written as it first opens.
    repos: [{ name: 'shop', path: shop, defaultBranch: 'main', origin: join(box.dir, 'code', 'shop.git') }],
    actions,
    reviewRuns: 'Lint',
    approvedGate: 'action',
    approvedGateRuns: 'Lint',
    columns: [{ id: 'qa', name: 'QA', after: 'review', runs: 'Lint' }],
  });
  writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));
  const jsonPath = join(folder, 'project.json');
  const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const app = await driveApp(env);
  try {
    const { driver } = app;
    await until(async () => (await driver.count('.mode-configure')) === 1, 'the mode bar', 30000);
    await driver.click('.mode-configure');
    await until(() => sheetUp(driver), 'the sheet');

    // Repos: the only repo read only; "Add repo…" on a plain folder, then "Initialise repository".
    await driver.click('.settings-tab[data-tab=Repos]');
    await driver.click('.repo-readonly');
    assert.equal(await attr(driver, '.settings-tab[data-tab=Repos]', 'title'), 'Every repo is read only. A card would have nowhere to work.');
    assert.equal(await disabled(driver, '.settings-save'), true);
    await driver.click('.repo-readonly');
    await driver.click('.repo-add');
    const xdo = (...args: string[]) => spawnSync('xdotool', args, { env, encoding: 'utf8' });
    await until(
      async () => xdo('search', '--onlyvisible', '--name', '^Add a repo to this project$').stdout.trim().split('\n').filter(Boolean)[0],
      'the folder chooser',
      30000,
    );
    await chooseIn(env.DISPLAY!, 'Add a repo to this project', plain, ['alt+o']);
    await until(async () => (await driver.count('.repo-problem')) === 1, 'the folder check', 20000);
    assert.equal(await driver.text('.repo-problem .settings-problem'), 'Not a git repository.');
    await driver.click('.repo-init');
    await until(async () => (await driver.count('.repo-row')) === 2, 'the folder added');
    assert.equal(await driver.text('.repo-row[data-repo=plain] .repo-name'), 'plain');
    assert.equal(git(plain, 'log', '--format=%s').trim(), 'init');

    // Columns: "Plan" after Backlog, Ready gated on Triage.
    await driver.click('.settings-tab[data-tab=Columns]');
    await driver.click('.column-add button[data-slot=backlog]');
    await driver.type('.column-row .column-name', 'Plan');
    await pick(driver, '.column-fixed[data-column=ready] .picker', 'Triage');
    assert.equal(await driver.count('.settings-tab[data-tab=Columns].broken'), 0);

    // Actions: the kind switch restores the line; Lint → Check follows the references; two copies.
    await driver.click('.settings-tab[data-tab=Actions]');
    assert.equal(
      await attr(driver, '.action-row[data-action=Lint] .action-remove', 'title'),
      'The gate into Approved runs Lint. Gate it on something else first.',
    );
    assert.equal(await disabled(driver, '.action-row[data-action=Lint] .action-remove'), true);
    await driver.click('.action-row[data-action=Lint] .action-edit');
    await driver.click('.kind-switch [data-kind=prompt]');
    await driver.click('.kind-switch [data-kind=command]');
    assert.equal(await driver.run<string>('return document.querySelector(".action-command").value'), 'make lint');
    // Typed around the old name, so no step leaves it empty (an empty name lets go of the references).
    await driver.click('.action-name-input');
    await driver.press(END);
    await driver.type('.action-name-input', 'Check');
    await driver.press(HOME);
    for (let k = 0; k < 4; k++) await driver.press(DELETE);
    assert.equal(await driver.run<string>('return document.querySelector(".action-name-input").value'), 'Check');
    await driver.click('.action-done');
    await driver.click('.action-row[data-action=Check] .action-copy');
    await driver.click('.action-row[data-action=Check] .action-copy');
    const names = await driver.run<string[]>('return [...document.querySelectorAll(".action-row")].map((r) => r.dataset.action)');
    assert.deepEqual(names, ['Triage', 'Check', 'Check copy 2', 'Check copy']);
    // A copy that waits one at a time without waiting for its exit is unfinished.
    await driver.click('.action-row[data-action="Check copy"] .action-edit');
    await driver.click('.action-exits');
    await driver.click('.action-queue');
    await until(async () => (await driver.text('.settings-foot-note')) === '1 action is unfinished.', 'the unfinished count');
    assert.match(await driver.text('.action-row[data-action="Check copy"] .action-problems'), /One at a time needs Wait for exit\./);
    await driver.click('.action-row[data-action="Check copy"] .action-remove');
    await driver.click('.action-row[data-action="Check copy 2"] .action-remove');
    await driver.type('.settings-env', 'FOO');
    assert.equal(await driver.text('.settings-body .settings-problem'), '“FOO” is not NAME=value, so it would set nothing.');
    await fill(driver, '.settings-env', 'FOO=1');

    await driver.click('.settings-save');
    await until(async () => !(await sheetUp(driver)), 'the sheet closing');
    const saved = readJson(jsonPath);
    assert.deepEqual(saved.columns, [
      { id: 'plan', name: 'Plan', after: 'backlog' },
      { id: 'qa', name: 'QA', after: 'review', runs: 'Check' },
    ]);
    assert.equal(saved.readyGate, 'action');
    assert.equal(saved.readyGateRuns, 'Triage');
    assert.equal(saved.reviewRuns, 'Check');
    assert.equal(saved.approvedGateRuns, 'Check');
    assert.deepEqual(
      saved.actions.map((a: { name: string }) => a.name),
      ['Triage', 'Check'],
    );
    assert.deepEqual(saved.env, { FOO: '1' });
    assert.deepEqual(
      saved.repos.map((r: { name: string }) => r.name),
      ['shop', 'plain'],
    );

    // Delete: armed with its counts, then pressed.
    mkdirSync(join(folder, 'events'), { recursive: true });
    writeFileSync(join(folder, 'events', 'c1.jsonl'), '{"type":"a"}\n{"type":"b"}\n');
    mkdirSync(join(folder, 'sketches'), { recursive: true });
    writeFileSync(join(folder, 'sketches', 'flow.json'), '{}');
    await driver.click('.mode-configure');
    await until(() => sheetUp(driver), 'the sheet for deleting');
    await driver.click('.settings-delete');
    await until(
      async () => /^Delete Shop, 0 worktrees, \d+ events, 0 reviews, 1 sketch and 0 documents$/.test(await driver.text('.settings-delete-armed')),
      'the counts',
    );
    await driver.click('.settings-delete-armed');
    await until(async () => !existsSync(folder), 'the project folder gone', 20000);
    assert.equal(existsSync(join(shop, '.git')), true);
    assert.equal(existsSync(join(plain, '.git')), true);
  } finally {
    await app.stop();
    box.cleanup();
  }
});

test('a prompt action keeps its script and its notes in the editor', { timeout: budget(300000) }, async () => {
  const box = sandbox();
  const shop = repo(join(box.dir, 'code', 'shop'));
  const sha = (s: string) => createHash('sha256').update(s).digest('hex');
  const prompt = 'Look at it.';
  const folder = project(
    box,
    'p1',
    {
      name: 'Shop',
      repos: [{ name: 'shop', path: shop, defaultBranch: 'main' }],
      actions: [{ name: 'Review', kind: 'prompt', prompt, keepScript: {} }],
    },
    {
      version: 2,
      tasks: [],
      keptScripts: { Review: { hash: sha('echo new\n'), approved: sha('echo old\n'), changedAt: Date.now() - 125000, prompt: sha(prompt) } },
    },
  );
  const actions = join(folder, 'actions');
  mkdirSync(actions, { recursive: true });
  writeFileSync(join(actions, 'review.sh'), 'echo new\n');
  writeFileSync(join(actions, 'review.approved.sh'), 'echo old\n');
  writeFileSync(join(actions, 'review.notes.md'), 'user id 42\n');
  writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));
  const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const app = await driveApp(env);
  try {
    const { driver } = app;
    await until(async () => (await driver.count('.mode-configure')) === 1, 'the mode bar', 30000);
    await driver.click('.mode-configure');
    await until(() => sheetUp(driver), 'the sheet');
    await driver.click('.settings-tab[data-tab=Actions]');
    await driver.click('.action-row[data-action=Review] .action-edit');

    // The script waits, shown as its change from the approved text.
    await until(async () => (await driver.count('.kept-state')) === 1, 'the kept-script panel');
    assert.equal(await driver.run<boolean>('return document.querySelector(".keep-script input[type=checkbox]").checked'), true);
    assert.equal(await driver.text('.kept-state'), 'waits for approval');
    assert.equal(await driver.text('.kept-age'), 'changed 2m ago');
    assert.deepEqual(await driver.run<string[]>('return [...document.querySelectorAll(".kept-text > div")].map((d) => d.textContent)'), [
      '- echo old',
      '+ echo new',
    ]);
    await driver.click('.kept-approve');
    await until(async () => (await driver.text('.kept-state')) === 'approved', 'the approval');
    assert.equal(readFileSync(join(actions, 'review.approved.sh'), 'utf8'), 'echo new\n');
    assert.equal(await driver.count('.kept-approve'), 0);

    // Editing the prompt throws the script away at once, in the panel only.
    await driver.click('.action-prompt');
    await driver.press(END);
    await driver.type('.action-prompt', ' Now.');
    await until(async () => (await driver.text('.kept-state')) === 'thrown away', 'the prompt change');
    assert.equal(await driver.text('.kept-hint'), 'The prompt changed. The next run is a turn, and it writes a new script.');
    assert.equal(existsSync(join(actions, 'review.sh')), true);

    // Notes: loaded, saved trimmed, cleared.
    await until(
      async () => (await driver.run<string>('return document.querySelector(".action-notes textarea").value')) === 'user id 42',
      'the notes',
    );
    assert.equal(await disabled(driver, '.notes-save'), true);
    await fill(driver, '.action-notes textarea', 'user id 43  ');
    await driver.click('.notes-save');
    await until(async () => readFileSync(join(actions, 'review.notes.md'), 'utf8') === 'user id 43\n', 'the notes saved');
    await until(() => disabled(driver, '.notes-save'), 'Save notes at rest');
    await driver.click('.notes-clear');
    await until(async () => !existsSync(join(actions, 'review.notes.md')), 'the notes cleared');

    // Only on the project row: no notes block. The project worktree without a script: no "Keep as script".
    await driver.click('.show-customize');
    await driver.click('.show-place[data-place=project]');
    const columns = await driver.run<string[]>(
      'return [...document.querySelectorAll(".show-place.on")].map((b) => b.dataset.place).filter((p) => p !== "project")',
    );
    for (const c of columns) await driver.click(`.show-place[data-place="${c}"]`);
    await until(async () => (await driver.count('.action-notes')) === 0, 'the notes block gone');
    await driver.click('.keep-script input[type=checkbox]');
    await driver.click('.action-worktree');
    assert.equal(await driver.count('.keep-script'), 0);
  } finally {
    await app.stop();
    box.cleanup();
  }
});

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import * as m from '../../../web/base/migrations';
import { currentProject } from '../../../web/base/paths';
import { gitDirect, gitOk, makeRepo, tempDir, useTempHome } from '../../support/host';

const readJson = (path: string) => JSON.parse(readFileSync(path, 'utf8')) as Record<string, any>;
const writeJson = (path: string, value: unknown) => {
  mkdirSync(join(path, '..'), { recursive: true });
  writeFileSync(path, JSON.stringify(value, null, 2) + '\n');
};

test('the legacy board moves into a project with its worktrees', async () => {
  const { root } = await useTempHome({ commands: { git_run: gitDirect, list_sessions: () => ['morvex-shell', 'morvex-actions'] } });
  const repo = await makeRepo(join(tempDir(), 'shop'));
  await gitOk(repo, 'branch', 'develop');
  const wtA = join(tempDir(), 'wt-a');
  const wtGone = join(tempDir(), 'wt-gone');
  await gitOk(repo, 'worktree', 'add', '-q', '-b', 'morvex/aaaaaaaa-a', wtA);
  await gitOk(repo, 'worktree', 'add', '-q', '-b', 'morvex/bbbbbbbb-b', wtGone);
  rmSync(wtGone, { recursive: true });
  mkdirSync(join(root, 'events'));
  writeFileSync(join(root, 'events', 'aaaaaaaa.jsonl'), '{}\n');
  mkdirSync(join(root, 'hooks'));
  writeJson(join(root, 'board.json'), {
    version: 1,
    repo: repo + '/',
    boardWidth: 1200,
    maxConcurrent: 4,
    extra: 'dropped',
    tasks: [
      { id: 'aaaaaaaa', title: 'A', column: 'development', worktree: wtA, base: 'develop', repo: repo, started: true, note: 'kept' },
      { id: 'bbbbbbbb', title: 'B', column: 'review', worktree: wtGone, started: true },
      { id: 'cccccccc', title: 'C', column: 'backlog' },
      { id: 'dddddddd', title: 'D', column: 'ready', worktree: wtA + '-none', started: false },
    ],
  });

  const result = await m.migrateLegacyBoard();
  assert.equal(result.done, true);
  if (!result.done) return;
  const id = result.projectId;
  assert.match(id, /^[0-9a-f]{8}$/);
  assert.deepEqual(result.moved, ['aaaaaaaa/shop']);
  assert.equal(currentProject(), id);

  const project = join(root, 'projects', id);
  assert.deepEqual(readJson(join(project, 'project.json')), { name: 'shop', repos: [{ name: 'shop', path: repo + '/', defaultBranch: 'main' }] });
  const moved = join(project, 'work', 'aaaaaaaa', 'shop');
  assert.ok(existsSync(join(moved, 'README.md')));
  assert.equal(existsSync(wtA), false);
  assert.match(await gitOk(repo, 'worktree', 'list', '--porcelain'), new RegExp(`worktree ${moved}\n`));

  const board = readJson(join(project, 'board.json'));
  assert.deepEqual(Object.keys(board), ['version', 'boardWidth', 'tasks']);
  assert.equal(board.version, 2);
  assert.equal(board.boardWidth, 1200);
  assert.deepEqual(board.tasks, [
    { id: 'aaaaaaaa', title: 'A', column: 'development', note: 'kept', repos: ['shop'], baseByRepo: { shop: 'develop' }, started: true },
    { id: 'bbbbbbbb', title: 'B', column: 'review', repos: ['shop'], baseByRepo: { shop: 'main' }, started: false },
    { id: 'cccccccc', title: 'C', column: 'backlog', repos: ['shop'], baseByRepo: { shop: 'main' }, started: false },
    { id: 'dddddddd', title: 'D', column: 'ready', repos: ['shop'], baseByRepo: { shop: 'main' }, started: false },
  ]);

  assert.equal(existsSync(join(root, 'board.json')), false);
  assert.equal(readJson(join(root, 'board.json.pre-projects')).version, 1, 'the old board is kept');
  assert.ok(existsSync(join(project, 'events', 'aaaaaaaa.jsonl')));
  assert.ok(existsSync(join(project, 'hooks')));
  assert.equal(existsSync(join(root, 'events')), false);
  const active = readJson(join(root, 'active.json'));
  assert.equal(active.activeProjectId, id);
  assert.equal(active.maxConcurrent, 4);

  // Run again: the moved board is gone, nothing happens.
  assert.deepEqual(await m.migrateLegacyBoard(), { done: false, reason: 'nothing to migrate' });
});

test('a detached repo gives "main"; a card without base gets the default branch', async () => {
  const { root } = await useTempHome({ commands: { git_run: gitDirect, list_sessions: () => [] } });
  const repo = await makeRepo();
  await gitOk(repo, 'checkout', '-q', '--detach');
  writeJson(join(root, 'board.json'), { version: 1, repo, tasks: [{ id: 'c1', worktree: '' }] });
  const r = await m.migrateLegacyBoard();
  assert.equal(r.done, true);
  if (!r.done) return;
  const board = readJson(join(root, 'projects', r.projectId, 'board.json'));
  assert.deepEqual(board.tasks[0].baseByRepo, { [repo.split('/').pop()!]: 'main' });
  assert.equal('maxConcurrent' in readJson(join(root, 'active.json')), false);
});

test('legacy moves that do not happen', async () => {
  const cases: [string, unknown, string[], string][] = [
    ['no board', undefined, [], 'nothing to migrate'],
    ['version 2', { version: 2, repo: '/r', tasks: [] }, [], 'already migrated'],
    [
      'one session',
      { version: 1, repo: '/r', tasks: [] },
      ['morvex-ab12cd34', 'morvex-shell'],
      '1 session is still running. Migration moves the worktrees they are working in, so let them finish first.',
    ],
    [
      'three sessions',
      { version: 1, repo: '/r', tasks: [] },
      ['morvex-a', 'morvex-b', 'morvex-c'],
      '3 sessions are still running. Migration moves the worktrees they are working in, so let them finish first.',
    ],
    ['no repo', { version: 1, repo: '', tasks: [] }, [], 'the old board has no repository'],
    ['a card id that climbs', { version: 1, repo: '/r', tasks: [{ id: '../x', worktree: '/w' }] }, [], 'not a card id: ../x'],
  ];
  for (const [what, board, sessions, reason] of cases) {
    const { root } = await useTempHome({ commands: { git_run: gitDirect, list_sessions: () => sessions } });
    if (board) writeJson(join(root, 'board.json'), board);
    assert.deepEqual(await m.migrateLegacyBoard(), { done: false, reason }, what);
    assert.equal(existsSync(join(root, 'projects')), false, `${what}: no project made`);
  }
});

test('a failed worktree move stops the move and keeps the old board', async () => {
  const { root } = await useTempHome({ commands: { git_run: gitDirect, list_sessions: () => [] } });
  const repo = await makeRepo();
  const locked = join(tempDir(), 'wt');
  await gitOk(repo, 'worktree', 'add', '-q', '-b', 'x', locked);
  await gitOk(repo, 'worktree', 'lock', locked);
  writeJson(join(root, 'board.json'), { version: 1, repo, tasks: [{ id: 'c1', worktree: locked }] });
  const r = await m.migrateLegacyBoard();
  assert.equal(r.done, false);
  if (r.done) return;
  assert.ok(r.reason.startsWith(`could not move ${locked}: fatal: `), r.reason);
  assert.equal(r.reason, r.reason.trim());
  assert.ok(existsSync(join(root, 'board.json')));
  assert.equal(readdirSync(join(root, 'projects')).length, 1, 'the project folder made so far stays');
});

test('designs become pages', async () => {
  const { root } = await useTempHome();
  const p = join(root, 'projects', 'p1');
  writeJson(join(p, 'designs', 'home.html'), {});
  writeJson(join(p, 'sketches', 'flow.json'), {
    rev: 3,
    nodes: [{ id: 'n1', data: { link: { design: 'home' } } }, { id: 'n2', data: { link: { doc: 'plan' } } }, { id: 'n3' }],
  });
  writeJson(join(p, 'sketches', 'norev.json'), { nodes: [{ data: { link: { design: 'x' } } }] });
  const untouched = JSON.stringify({ rev: 7, nodes: [{ data: { link: { doc: 'plan' } } }] });
  writeFileSync(join(p, 'sketches', 'plain.json'), untouched);
  writeJson(join(p, 'designs', 'comments', 'home.json'), {
    comments: [
      { id: 'c1', anchor: { kind: 'design' }, body: 'whole' },
      { id: 'c2', anchor: { kind: 'element', id: 'hero' }, body: 'part' },
    ],
  });
  writeJson(join(p, 'board.json'), { version: 2, mode: 'designs', tasks: [] });
  writeJson(join(root, 'projects', 'p2', 'board.json'), { version: 2, mode: 'designs' });

  await m.migrateDesigns();
  assert.equal(existsSync(join(p, 'designs')), false);
  assert.ok(existsSync(join(p, 'pages', 'home.html')));
  const flow = readJson(join(p, 'sketches', 'flow.json'));
  assert.equal(flow.rev, 4);
  assert.deepEqual(flow.nodes[0].data.link, { page: 'home' });
  assert.deepEqual(flow.nodes[1].data.link, { doc: 'plan' });
  assert.equal(readJson(join(p, 'sketches', 'norev.json')).rev, 1);
  assert.equal(readFileSync(join(p, 'sketches', 'plain.json'), 'utf8'), untouched);
  const comments = readJson(join(p, 'pages', 'comments', 'home.json')).comments;
  assert.deepEqual(comments[0].anchor, { kind: 'page' });
  assert.deepEqual(comments[1].anchor, { kind: 'element', id: 'hero' });
  assert.equal(readJson(join(p, 'board.json')).mode, 'pages');
  assert.equal(readJson(join(root, 'projects', 'p2', 'board.json')).mode, 'designs', 'no designs folder, nothing to do');
  assert.deepEqual(readdirSync(join(p, 'sketches')).sort(), ['flow.json', 'norev.json', 'plain.json'], 'no temporary files');
});

test('a project with both designs and pages stops the designs move', async () => {
  const { root } = await useTempHome();
  const p = join(root, 'projects', 'p1');
  mkdirSync(join(p, 'designs'), { recursive: true });
  mkdirSync(join(p, 'pages'));
  await assert.rejects(m.migrateDesigns(), { message: `${p} holds both designs/ and pages/. Move the designs into pages/ by hand.` });
  assert.ok(existsSync(join(p, 'designs')));
});

test('agent notes move out of the Library unless notes exist', async () => {
  const { root } = await useTempHome();
  writeJson(join(root, 'projects', 'p1', 'docs', 'agent-notes.md'), 'x');
  writeJson(join(root, 'projects', 'p2', 'docs', 'agent-notes.md'), 'old');
  writeFileSync(join(root, 'projects', 'p2', 'notes.md'), 'new');
  await m.moveAgentNotes();
  assert.ok(existsSync(join(root, 'projects', 'p1', 'notes.md')));
  assert.equal(existsSync(join(root, 'projects', 'p1', 'docs', 'agent-notes.md')), false);
  assert.equal(readFileSync(join(root, 'projects', 'p2', 'notes.md'), 'utf8'), 'new');
  assert.ok(existsSync(join(root, 'projects', 'p2', 'docs', 'agent-notes.md')));
});

test('boot runs the three moves once per window and reports what stopped', async () => {
  const { root, host } = await useTempHome({ commands: { git_run: gitDirect, list_sessions: () => ['morvex-ab12cd34'] } });
  writeJson(join(root, 'board.json'), { version: 1, repo: '/r', tasks: [] });
  const p = join(root, 'projects', 'p1');
  mkdirSync(join(p, 'designs'), { recursive: true });
  mkdirSync(join(p, 'pages'));
  writeJson(join(p, 'docs', 'agent-notes.md'), 'notes');

  const first = await m.runMigrations();
  assert.deepEqual(first, [
    'Could not move to the project layout: 1 session is still running. Migration moves the worktrees they are working in, so let them finish first.',
    `Could not move designs to pages: Error: ${p} holds both designs/ and pages/. Move the designs into pages/ by hand.`,
  ]);
  assert.ok(existsSync(join(p, 'notes.md')), 'the notes move ran after the failures');
  assert.equal(await m.runMigrations(), first);
  assert.equal(host.calls.filter((c) => c.cmd === 'list_sessions').length, 1);
});

test('the designs and notes moves share one listing of the project folders, and a root without projects has nothing to move', async () => {
  const cases: [string, (root: string) => void, string[]][] = [
    ['no projects folder', () => {}, []],
    [
      'notes to move in one of two projects',
      (root) => {
        writeJson(join(root, 'projects', 'p1', 'docs', 'agent-notes.md'), 'x');
        mkdirSync(join(root, 'projects', 'p2'));
        writeFileSync(join(root, 'projects', 'stray.txt'), '');
      },
      ['p1'],
    ],
  ];
  for (const [what, seed, moved] of cases) {
    m.resetMigrations();
    const { root, host } = await useTempHome({ commands: { git_run: gitDirect, list_sessions: () => [] } });
    seed(root);
    const listed: string[] = [];
    const list = host.listFolder;
    host.listFolder = (path) => (listed.push(path), list(path));
    assert.deepEqual(await m.runMigrations(), [], what);
    assert.deepEqual(listed, [join(root, 'projects')], `${what}: one listing`);
    for (const id of moved) assert.ok(existsSync(join(root, 'projects', id, 'notes.md')), `${what}: ${id}'s notes moved`);
  }
  m.resetMigrations();
});

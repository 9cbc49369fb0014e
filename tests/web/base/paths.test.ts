import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { setHost } from '../../../web/base/host';
import * as paths from '../../../web/base/paths';
import { nodeHost, tempDir, useTempHome } from '../../support/host';

// Runs first: the module has no root yet.
test('a path built before resolveHome has run throws', async () => {
  assert.throws(() => paths.homePath('x'), { message: 'A path was built before resolveHome() had run.' });
  await assert.rejects(paths.projectsFolder(), { message: 'A path was built before resolveHome() had run.' });
  // A failed resolve leaves the root unknown.
  setHost(nodeHost({ commands: { morvex_home: () => Promise.reject('/x: Permission denied (os error 13)') } }));
  await assert.rejects(paths.resolveHome(), (e) => e === '/x: Permission denied (os error 13)');
  assert.throws(() => paths.homePath('x'), { message: 'A path was built before resolveHome() had run.' });
});

test('the root is the one morvex_home names, else .morvex in the home folder', async () => {
  const home = tempDir();
  setHost(nodeHost({ home, commands: { morvex_home: () => null } }));
  assert.equal(await paths.resolveHome(), join(home, '.morvex'));
  assert.equal(paths.homePath('projects', 'p1'), join(home, '.morvex', 'projects', 'p1'));
  // Nothing is created by resolving or by homePath.
  assert.equal(existsSync(join(home, '.morvex')), false);

  const { root } = await useTempHome();
  assert.equal(paths.homePath(), root);
  assert.equal(paths.homePath('a', 'b'), join(root, 'a', 'b'));
});

test('current project', async () => {
  const { root } = await useTempHome();
  mkdirSync(join(root, 'projects', 'p1'), { recursive: true });
  assert.equal(paths.currentProject(), null);
  assert.throws(() => paths.requireProject(), { message: 'No project is open.' });
  await assert.rejects(paths.boardPath(), { message: 'No project is open.' });
  paths.setCurrentProject('p1');
  assert.equal(paths.requireProject(), 'p1');
  assert.match(await paths.boardPath(), /\/projects\/p1\/board\.json$/);
  assert.throws(() => paths.setCurrentProject('../up'), { message: 'not a project id: ../up' });
});

test('ids are checked before they become path parts', async () => {
  await useTempHome();
  // The cases are shared with the native side's id rule.
  const table = JSON.parse(readFileSync(join(process.cwd(), 'tests', 'fixtures', 'ids.json'), 'utf8')) as {
    cases: { id: string; ok: boolean }[];
  };
  assert.ok(table.cases.length > 10);
  for (const { id, ok } of table.cases) {
    if (ok) assert.equal(paths.checkId('card id', id), id);
    else assert.throws(() => paths.checkId('card id', id), { message: `not a card id: ${id}` });
  }
  await assert.rejects(paths.eventLogPath('p1', '../x'), { message: 'not a log name: ../x' });
  assert.throws(() => paths.cardWorkFolder('p1', 'a/b'), { message: 'not a card id: a/b' });
  await assert.rejects(paths.docPath('p1', '..'), { message: 'not a name: ..' });
  await assert.rejects(paths.worktreePath('p1', 'c1', 'x/y'), { message: 'not a repo name: x/y' });
});

test('file helpers create the folders above the file; the plain ones create nothing', async () => {
  const { root } = await useTempHome();
  const p = join(root, 'projects', 'p1');
  mkdirSync(p, { recursive: true });
  const made: [Promise<string>, string][] = [
    [paths.tileLastPath('p1', 'ci'), join(p, 'dashboard', 'ci.last.json')],
    [paths.eventLogPath('p1', 'assistant'), join(p, 'events', 'assistant.jsonl')],
    [paths.worktreePath('p1', 'c1', 'app'), join(p, 'work', 'c1', 'app')],
    [paths.mergeWorktreePath('p1', 'app'), join(p, 'work', '_merge', 'app')],
    [paths.projectSetupMarkerPath('p1', 'app'), join(p, 'work', '_project', '_repos', '.setup-app')],
    [paths.readCopyFolder('p1', 'c1', 'review'), join(p, 'work', 'c1', '_read', 'review')],
    [paths.projectFilePath('p1', 'actions/deploy.notes.md'), join(p, 'actions', 'deploy.notes.md')],
    [paths.binPath('morvex-hook'), join(root, 'bin', 'morvex-hook')],
  ];
  for (const [got, want] of made) {
    assert.equal(await got, want);
    const folder = want.endsWith('review') ? want : join(want, '..');
    assert.ok(existsSync(folder), folder);
    assert.equal(existsSync(want) && !want.endsWith('review'), false, `${want} itself is not made`);
  }

  const plain: [string, string][] = [
    [paths.cardLogPath('p2', 'c1'), join(root, 'projects', 'p2', 'events', 'c1.jsonl')],
    [paths.hookPath('p2', 'c1'), join(root, 'projects', 'p2', 'hooks', 'c1.json')],
    [paths.cardReviewsFolder('p2', 'c1'), join(root, 'projects', 'p2', 'reviews', 'c1')],
    [paths.cardWorkFolder('p2', 'c1'), join(root, 'projects', 'p2', 'work', 'c1')],
    [paths.workFolder('p2'), join(root, 'projects', 'p2', 'work')],
    [paths.projectReadPath('p2', 'board.json'), join(root, 'projects', 'p2', 'board.json')],
    [paths.legacyBoardPath(), join(root, 'board.json')],
    [paths.docCommentsFilePath('p2', 'plan'), join(root, 'projects', 'p2', 'docs', 'comments', 'plan.json')],
    [paths.pageCommentsFilePath('p2', 'home'), join(root, 'projects', 'p2', 'pages', 'comments', 'home.json')],
    [paths.sketchCommentsFilePath('p2', 'flow'), join(root, 'projects', 'p2', 'sketches', 'comments', 'flow.json')],
  ];
  for (const [got, want] of plain) assert.equal(got, want);
  assert.equal(existsSync(join(root, 'projects', 'p2')), false);
});

test('repo comment paths escape "%" then "/"', async () => {
  const { root } = await useTempHome();
  assert.equal(
    paths.repoCommentsFilePath('p1', 'web/app', 'feature/50%'),
    join(root, 'projects', 'p1', 'comments', 'web%2Fapp', 'feature%2F50%25.json'),
  );
  assert.throws(() => paths.repoCommentsFilePath('p1', '..', 'main'), { message: 'not a repo name: ..' });
});

test('transcript path replaces every character but letters and digits', async () => {
  const home = tempDir();
  setHost(nodeHost({ home }));
  assert.equal(
    await paths.transcriptPath('/home/me/.morvex/projects/p1/work/c1/my_app', 'abc-123'),
    join(home, '.claude', 'projects', '-home-me--morvex-projects-p1-work-c1-my-app', 'abc-123.jsonl'),
  );
});

test('a slug past 200 characters: the folder with that prefix that holds the session', async () => {
  const home = tempDir();
  setHost(nodeHost({ home }));
  const folder = `/home/me/${'deep/'.repeat(45)}app`;
  const slug = folder.replace(/[^A-Za-z0-9]/g, '-');
  assert.ok(slug.length > 200);
  const projects = join(home, '.claude', 'projects');
  const other = join(projects, `${slug.slice(0, 200)}-aaaa`);
  const mine = join(projects, `${slug.slice(0, 200)}-bbbb`);
  mkdirSync(other, { recursive: true });
  mkdirSync(mine, { recursive: true });
  writeFileSync(join(mine, 's1.jsonl'), '');
  assert.equal(await paths.transcriptPath(folder, 's1'), join(mine, 's1.jsonl'));
  // Before the file exists, a folder with the prefix; with none, the plain slug.
  assert.match(await paths.transcriptPath(folder, 's2'), /-(aaaa|bbbb)\/s2\.jsonl$/);
  rmSync(projects, { recursive: true });
  assert.equal(await paths.transcriptPath(folder, 's2'), join(projects, slug, 's2.jsonl'));
});

test('projects are folders that hold a project.json', async () => {
  const { host, root } = await useTempHome();
  assert.deepEqual(await paths.listProjects(), []);
  for (const id of ['a1', 'b2', 'c3']) await host.makeFolder(join(root, 'projects', id), true);
  await host.writeText(join(root, 'projects', 'a1', 'project.json'), '{}');
  await host.writeText(join(root, 'projects', 'c3', 'project.json'), '{}');
  await host.writeText(join(root, 'projects', 'stray.json'), '{}');
  assert.deepEqual((await paths.listProjects()).sort(), ['a1', 'c3']);
  assert.equal(paths.isCardWorkEntry('ab12cd34'), true);
  assert.equal(paths.isCardWorkEntry('_merge'), false);
  assert.equal(paths.isCardWorkEntry('.DS'), false);
});

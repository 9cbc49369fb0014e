// A sketch box's link pressed by the person: what is there is shown (a card on the board, a file in Files mode, a
// Library item), what is gone is said, and a forged name is looked up nowhere and navigates nowhere.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, test } from 'node:test';
import * as board from '../../../web/board/board';
import { setProjects, type ProjectRecord } from '../../../web/project/project';
import { libraryState } from '../../../web/library/shown';
import { shownFile } from '../../../web/library/repoComments';
import { openBoxLink } from '../../../web/libraryView/boxLinks';
import type { BoxLink } from '../../../web/sketches/store';
import { gitArgsOf, gitDirect, makeRepo, useTempHome } from '../../support/host';
import { resetServices } from '../../support/services';
import { appWindow } from '../../../web/board/services/appWindow';

beforeEach(() => {
  board.resetBoards();
  resetServices();
});

async function setUp() {
  const gitRuns: string[][] = [];
  const { root } = await useTempHome({
    commands: {
      git_run: (args) => {
        gitRuns.push(gitArgsOf(args));
        return gitDirect(args);
      },
    },
  });
  const repo = await makeRepo();
  const folder = join(root, 'projects', 'p1');
  mkdirSync(join(folder, 'docs'), { recursive: true });
  mkdirSync(join(folder, 'sketches'), { recursive: true });
  writeFileSync(join(folder, 'docs', 'plan.md'), '# Plan\n');
  writeFileSync(join(folder, 'sketches', 'flow.json'), '{}');
  const record = { id: 'p1', name: 'P', repos: [{ name: 'web', path: repo, defaultBranch: 'main' }] } as unknown as ProjectRecord;
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'P', repos: record.repos }));
  const tasks = [{ id: 'c1', title: 'Ship', column: 'backlog', repos: [], createdAt: '2026-01-01T00:00:00.000Z' }];
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks, mode: 'library' }));
  setProjects([record]);
  board.openBoard('p1', (await board.readBoard('p1')) as board.Board);
  const shown: string[] = [];
  appWindow.bind({ showCard: async (p, c) => void shown.push(`${p}:${c}`) });
  libraryState.set((s) => ({ ...s, show: null }));
  shownFile.set(null);
  return { shown, gitRuns };
}

test('a link to something there shows it and says nothing', async () => {
  const { shown } = await setUp();
  assert.equal(await openBoxLink({ task: 'c1' }), null);
  assert.deepEqual(shown, ['p1:c1']);
  assert.equal((await board.readBoard('p1')).mode, 'board');

  assert.equal(await openBoxLink({ file: { repo: 'web', path: 'README.md', line: 1, endLine: 1 } }), null);
  assert.deepEqual({ ...shownFile.get(), at: 0 }, { project: 'p1', repo: 'web', path: 'README.md', line: 1, endLine: 1, at: 0 });
  assert.equal((await board.readBoard('p1')).mode, 'files');

  for (const [link, kind, name] of [
    [{ document: 'plan' }, 'document', 'plan'],
    [{ sketch: 'flow' }, 'sketch', 'flow'],
  ] as const) {
    assert.equal(await openBoxLink(link), null);
    const show = libraryState.get().show!;
    assert.deepEqual([show.project, show.kind, show.name], ['p1', kind, name]);
    assert.equal((await board.readBoard('p1')).mode, 'library');
  }
});

test('a link to something gone, or to a name that cannot be one, says so and shows nothing', async () => {
  const { shown, gitRuns } = await setUp();
  const cases: [BoxLink, string][] = [
    [{ task: 'c9' }, 'This box links to card c9. The board no longer has it.'],
    [{ task: '../c1' }, 'This box links to card ../c1. The board no longer has it.'],
    [{ document: 'gone' }, 'This box links to the document gone. The project no longer has it.'],
    [{ document: '../../board' }, 'This box links to the document ../../board. The project no longer has it.'],
    [{ page: 'home' }, 'This box links to the page home. The project no longer has it.'],
    [{ sketch: 'Flow' }, 'This box links to the sketch Flow. The project no longer has it.'],
    [{ file: { repo: 'api', path: 'a.ts' } }, 'This box links to a.ts in api. The project no longer has that repo.'],
    [{ file: { repo: 'web', path: 'missing.ts' } }, 'This box links to missing.ts. web no longer has it at main.'],
  ];
  for (const [link, said] of cases) assert.equal(await openBoxLink(link), said, JSON.stringify(link));
  assert.deepEqual(shown, []);
  assert.equal(shownFile.get(), null);
  assert.equal(libraryState.get().show, null);
  assert.equal((await board.readBoard('p1')).mode, 'library');
  // Only the link to a repo the project has reached git.
  assert.deepEqual(gitRuns, [['cat-file', '-t', 'main:missing.ts']]);
});

test('without an open project nothing is checked or shown', async () => {
  const { shown } = await setUp();
  board.closeBoard();
  assert.equal(await openBoxLink({ task: 'c1' }), null);
  assert.deepEqual(shown, []);
});

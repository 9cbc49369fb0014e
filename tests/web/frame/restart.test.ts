// What the page says after the shell restarted it, and the Board stored as the project's mode.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { resetBoards } from '../../../web/board/board';
import { backToBoard, restartNotice } from '../../../web/frame/restart';
import { useTempHome } from '../../support/host';

test('the restart notice names the page or tile the shell reports, and only when it restarted the page', async () => {
  const cases: { name: string; answer: () => unknown; want: string | null }[] = [
    { name: 'not restarted', answer: () => null, want: null },
    { name: 'a host without the command', answer: () => { throw new Error('Command page_restarted not found'); }, want: null },
    { name: 'a page', answer: () => ({ frame: { what: 'page', title: 'Q3 plan' } }), want: 'The window stopped answering while it showed the page “Q3 plan”, so Morvex reloaded it and went back to the Board.' },
    { name: 'a tile', answer: () => ({ frame: { what: 'tile', title: 'Open PRs' } }), want: 'The window stopped answering while it showed the tile “Open PRs”, so Morvex reloaded it and went back to the Board.' },
    { name: 'no frame mounted', answer: () => ({ frame: null }), want: 'The window stopped answering, so Morvex reloaded it and went back to the Board.' },
    { name: 'an unknown kind', answer: () => ({ frame: { what: 'window', title: 'x' } }), want: 'The window stopped answering, so Morvex reloaded it and went back to the Board.' },
  ];
  for (const c of cases) {
    await useTempHome({ commands: { page_restarted: c.answer } });
    assert.equal(await restartNotice(), c.want, c.name);
  }
});

test('backToBoard stores the Board over another mode and leaves a board already there alone', async () => {
  const { root } = await useTempHome();
  for (const [stored, want] of [['library', 'board'], ['dashboard', 'board'], ['docs', 'board'], ['board', 'board'], [undefined, undefined]] as const) {
    resetBoards();
    const folder = join(root, 'projects', 'p1');
    mkdirSync(folder, { recursive: true });
    const board = { version: 2, tasks: [{ id: 'c1', title: 'Keep me', column: 'backlog' }], ...(stored ? { mode: stored } : {}) };
    writeFileSync(join(folder, 'board.json'), JSON.stringify(board));
    await backToBoard('p1');
    const after = JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8')) as { mode?: string; tasks: { id: string }[] };
    assert.equal(after.mode, want, String(stored));
    assert.deepEqual(after.tasks.map((t) => t.id), ['c1']);
  }
});

// What the page says after the shell restarted it, and the Board stored as the project's mode.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { resetBoards } from '../../../web/board/board';
import { backToBoard, restartNotice } from '../../../web/frame/restart';
import { endedFrames, reopenFrame } from '../../../web/library/frames/watch';
import { useTempHome } from '../../support/host';

test('the restart notice names the pages and tiles the shell blamed, and only when it restarted the page; they stay closed', async () => {
  const frame = (what: string, title: string, key: string) => ({ what, title, key });
  const none = 'The window stopped answering, so Morvex reloaded it and went back to the Board.';
  const cases: { name: string; answer: () => unknown; want: string | null; closed: string[] }[] = [
    { name: 'not restarted', answer: () => null, want: null, closed: [] },
    {
      name: 'a host without the command',
      answer: () => {
        throw new Error('Command page_restarted not found');
      },
      want: null,
      closed: [],
    },
    {
      name: 'a page',
      answer: () => ({ frames: [frame('page', 'Q3 plan', 'p1/page/q3-plan')] }),
      want: 'The page “Q3 plan” held the window, so Morvex ended it and went back to the Board. It stays closed until you open it again.',
      closed: ['p1/page/q3-plan'],
    },
    {
      name: 'three frames',
      answer: () => ({
        frames: [frame('tile', 'Open PRs', 'p1/tile/prs'), frame('page', 'Plan', 'p1/page/plan'), frame('tile', 'Spin', 'p1/tile/spin')],
      }),
      want: 'The tile “Open PRs”, page “Plan” and tile “Spin” held the window, so Morvex ended them and went back to the Board. They stay closed until you open them again.',
      closed: ['p1/page/plan', 'p1/tile/prs', 'p1/tile/spin'],
    },
    { name: 'no frame open', answer: () => ({ frames: [] }), want: none, closed: [] },
    {
      name: 'frames ended by an earlier restart stay closed, unnamed',
      answer: () => ({ frames: [], ended: [frame('page', 'Plan', 'p1/page/plan')] }),
      want: none,
      closed: ['p1/page/plan'],
    },
    {
      name: 'an unknown kind or no key',
      answer: () => ({ frames: [frame('window', 'x', 'k'), { what: 'tile', title: 'y' }] }),
      want: none,
      closed: [],
    },
  ];
  for (const c of cases) {
    endedFrames.set(new Map());
    await useTempHome({ commands: { page_restarted: c.answer } });
    assert.equal(await restartNotice(), c.want, c.name);
    assert.deepEqual([...endedFrames.get().keys()].sort(), c.closed, c.name);
  }
  // Opening one again lets that one show; the others stay closed.
  await useTempHome({ commands: { page_restarted: cases[3]!.answer } });
  await restartNotice();
  reopenFrame('p1/tile/spin');
  assert.deepEqual([...endedFrames.get().keys()].sort(), ['p1/page/plan', 'p1/tile/prs']);
});

test('backToBoard stores the Board over another mode and leaves a board already there alone', async () => {
  const { root } = await useTempHome();
  for (const [stored, want] of [
    ['library', 'board'],
    ['dashboard', 'board'],
    ['docs', 'board'],
    ['board', 'board'],
    [undefined, undefined],
  ] as const) {
    resetBoards();
    const folder = join(root, 'projects', 'p1');
    mkdirSync(folder, { recursive: true });
    const board = { version: 2, tasks: [{ id: 'c1', title: 'Keep me', column: 'backlog' }], ...(stored ? { mode: stored } : {}) };
    writeFileSync(join(folder, 'board.json'), JSON.stringify(board));
    await backToBoard('p1');
    const after = JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8')) as { mode?: string; tasks: { id: string }[] };
    assert.equal(after.mode, want, String(stored));
    assert.deepEqual(
      after.tasks.map((t) => t.id),
      ['c1'],
    );
  }
});

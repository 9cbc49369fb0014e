// Runs inside the real app's main window (bundled by view.ts and handed to MORVEX_SELFTEST): the board view handed a
// board of 10, 1,000 and 10,000 cards, timed from the hand-over to the second animation frame after React commits.
import { createElement, useLayoutEffect } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { setHost } from '../../web/base/host';
import type { Board } from '../../web/board/board';
import { BoardView } from '../../web/boardView/view/BoardView';
import type { ProjectRecord } from '../../web/project/project';
import { shellHost } from '../../web/shell/host';
import { viewCards } from './cards';

const project = {
  id: 'bench',
  name: 'Bench',
  repos: [
    { name: 'api', path: '/nonexistent/api', defaultBranch: 'main' },
    { name: 'web', path: '/nonexistent/web', defaultBranch: 'main' },
  ],
  columns: [
    { id: 'spec', name: 'Spec', after: 'backlog' },
    { id: 'qa', name: 'QA', after: 'review' },
  ],
} as unknown as ProjectRecord;

const frames = () => new Promise<void>((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));

/** Mounts the view on a board of n cards; answers the time to the second frame after the commit, and the root. */
async function mount(n: number): Promise<{ ms: number; root: Root; el: HTMLElement }> {
  const board: Board = { version: 2, tasks: viewCards(n) };
  const selected = board.tasks.find((c) => c.startsAfter?.length)?.id ?? null;
  const el = document.createElement('div');
  el.style.cssText = 'position:fixed;inset:0;z-index:1000;display:flex;background:var(--bg, #fff)';
  document.body.append(el);
  const root = createRoot(el);
  let committed!: () => void;
  const commit = new Promise<void>((r) => (committed = r));
  const Probe = () => {
    useLayoutEffect(() => committed(), []);
    return null;
  };
  const t0 = performance.now();
  root.render([createElement(BoardView, { key: 'v', project, board, selected, onSelect: () => {} }), createElement(Probe, { key: 'p' })]);
  await commit;
  await frames();
  return { ms: performance.now() - t0, root, el };
}

/** Best of `runs` for each board size, the sizes taken in turns. */
export async function time(runs: number, sizes: number[]) {
  setHost(shellHost);
  const best: Record<number, number> = Object.fromEntries(sizes.map((n) => [n, Infinity]));
  for (let i = 0; i < runs; i++) {
    for (const n of sizes) {
      const m = await mount(n);
      best[n] = Math.min(best[n]!, m.ms);
      m.root.unmount();
      m.el.remove();
      await frames();
    }
  }
  return best;
}

/** Mounts n cards and leaves them drawn, for the web process's memory to be read. */
export async function hold(n: number) {
  setHost(shellHost);
  const m = await mount(n);
  return { cards: n, drawn: document.querySelectorAll('.board-columns .card').length, ms: m.ms };
}

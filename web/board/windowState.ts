/// What the board window shows: the open tabs, the open project and its board, and whether start-up is done.
import { store } from '../base/store';
import type { ProjectRecord } from '../project/project';
import type { Board } from './board';

export interface WindowState {
  /** False until the card engine's start-up has decided what to show. */
  started: boolean;
  /** Every project, sorted by name (the window's list). */
  projects: readonly ProjectRecord[];
  /** Ids of the open tabs, in tab order. */
  tabs: string[];
  /** The open project, or null (the start screen). */
  openId: string | null;
  /** The open project's board as last drawn. */
  board: Board | null;
  /** The open project's board has been read since it was opened. */
  loaded: boolean;
  /** The selected card. */
  selected: string | null;
}

export const windowState = store<WindowState>({
  started: false,
  projects: [],
  tabs: [],
  openId: null,
  board: null,
  loaded: false,
  selected: null,
});

export const patchWindow = (patch: Partial<WindowState>) => windowState.set((s) => ({ ...s, ...patch }));

/** Resolves once the window has its first board or knows it has none (start-up is done), or after `bound` ms. */
export function firstBoardIn(bound: number): Promise<void> {
  const ready = () => {
    const w = windowState.get();
    return w.started && (w.openId === null || w.loaded);
  };
  if (ready()) return Promise.resolve();
  return new Promise((resolve) => {
    const done = () => {
      stop();
      clearTimeout(timer);
      resolve();
    };
    const stop = windowState.subscribe(() => ready() && done());
    const timer = setTimeout(done, bound);
  });
}

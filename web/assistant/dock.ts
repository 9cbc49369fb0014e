/// The assistant dock's side of the board: opening and closing it (the board's `dockOpen`, or the full-size flag while
/// the card pane fills the window), its height and the tab it shows.
import { store } from '../base/store';
import { boardOf, updateBoard } from '../board/board';
import { setDockOpen } from '../board/pane';

/** The dock's shown tab per project: the assistant, or a shell tab's number. */
export const dockTab = store<ReadonlyMap<string, 'assistant' | number>>(new Map());

export const showDockTab = (project: string, tab: 'assistant' | number) => dockTab.set((m) => new Map(m).set(project, tab));

/** Opens or closes the open project's dock. */
export async function openDock(project: string, open: boolean): Promise<void> {
  const b = await boardOf(project);
  await setDockOpen(project, typeof b.mode === 'string' ? b.mode : undefined, b.dockOpen, open, (o) => updateBoard(project, (old) => ({ ...old, dockOpen: o })));
}

/** Stores the dock's height. */
export const storeDockHeight = (project: string, height: number) => updateBoard(project, (b) => ({ ...b, dockHeight: height }));

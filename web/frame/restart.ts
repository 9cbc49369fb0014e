/// The window's page after the shell restarted it: the page had stopped answering (a page or tile whose script never
/// yields stops the whole window), so the shell ended its web process and reloaded it. It starts on the Board, since
/// the stored mode would show the same frame again, and says which page or tile was showing.
import { host } from '../base/host';
import { updateBoard } from '../board/board';
import { shownMode } from '../board/layout';

/** What the shell answers once after it restarted this window's page, else null. */
interface Restarted {
  frame: { what: string; title: string } | null;
}

export const restartedNotice = (frame: Restarted['frame']) =>
  frame
    ? `The window stopped answering while it showed the ${frame.what} “${frame.title}”, so Morvex reloaded it and went back to the Board.`
    : 'The window stopped answering, so Morvex reloaded it and went back to the Board.';
export const BOARD_NOT_STORED = (error: string) => `Could not keep the Board as the project's mode: ${error}`;

/** The notice for a page the shell restarted, else null; the shell tells it once. */
export async function restartNotice(): Promise<string | null> {
  const got = await host()
    .invoke<Restarted | null>('page_restarted')
    .catch(() => null);
  if (!got || typeof got !== 'object') return null;
  const f = got.frame;
  const named = f && typeof f === 'object' && (f.what === 'page' || f.what === 'tile') && typeof f.title === 'string';
  return restartedNotice(named ? { what: f.what, title: f.title } : null);
}

/** Stores the Board as the project's mode, so neither this start nor the next shows the frame again. */
export async function backToBoard(project: string): Promise<void> {
  await updateBoard(project, (b) => (shownMode(b.mode) === 'board' ? b : { ...b, mode: 'board' }));
}

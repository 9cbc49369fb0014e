/// The window's page after the shell restarted it: the page had stopped answering (a page or tile whose script never
/// yields holds the whole window), so the shell ended its web process and reloaded it. It starts on the Board, keeps
/// the frames the shell blamed closed until the person opens them again, and says which they were.
import { host } from '../base/host';
import { updateBoard } from '../board/board';
import { shownMode } from '../board/layout';
import { endedFrames, type EndedFrame } from '../library/frames/watch';

/** What the shell answers once after it restarted this window's page, else null. */
interface Restarted {
  /** The frames blamed this time. */
  frames: unknown;
  /** Every frame ended and not shown since, this time's among them. */
  ended?: unknown;
}

const named = (f: EndedFrame) => `${f.what} “${f.title}”`;
const listed = (names: string[]) => (names.length < 2 ? names.join('') : `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`);

const restartedNotice = (frames: readonly EndedFrame[]) =>
  frames.length === 0
    ? 'The window stopped answering, so Morvex reloaded it and went back to the Board.'
    : frames.length === 1
      ? `The ${named(frames[0]!)} held the window, so Morvex ended it and went back to the Board. It stays closed until you open it again.`
      : `The ${listed(frames.map(named))} held the window, so Morvex ended them and went back to the Board. They stay closed until you open them again.`;
export const BOARD_NOT_STORED = (error: string) => `Could not keep the Board as the project's mode: ${error}`;

const isFrame = (f: unknown): f is EndedFrame & { key: string } => {
  const o = f as Record<string, unknown> | null;
  return typeof o === 'object' && o !== null && (o.what === 'page' || o.what === 'tile') && typeof o.title === 'string' && typeof o.key === 'string';
};

/** The notice for a page the shell restarted, else null; the shell tells it once. The frames it names stay closed. */
export async function restartNotice(): Promise<string | null> {
  const got = await host()
    .invoke<Restarted | null>('page_restarted')
    .catch(() => null);
  if (!got || typeof got !== 'object') return null;
  const frames = (Array.isArray(got.frames) ? got.frames : []).filter(isFrame);
  const ended = [...frames, ...(Array.isArray(got.ended) ? got.ended : []).filter(isFrame)];
  if (ended.length > 0)
    endedFrames.set((m) => {
      const next = new Map(m);
      for (const f of ended) next.set(f.key, { what: f.what, title: f.title });
      return next;
    });
  return restartedNotice(frames.map((f) => ({ what: f.what, title: f.title })));
}

/** Stores the Board as the project's mode, so neither this start nor the next shows the frame again. */
export async function backToBoard(project: string): Promise<void> {
  await updateBoard(project, (b) => (shownMode(b.mode) === 'board' ? b : { ...b, mode: 'board' }));
}

/// What the shell's hang watch learns of the frames. A frame runs in this page's own web process: one that never
/// yields holds the whole window, and the watch, which then ends the page's process, blames the frames open, those
/// still loading first. So frames load one at a time, and the frames the watch ended stay closed until pressed again.
import { host } from '../../base/host';
import { store } from '../../base/store';

const FRAME_MOUNTED = 'frame_mounted';
const FRAME_LOADED = 'frame_loaded';
const FRAME_UNMOUNTED = 'frame_unmounted';

/** A frame the watch ended: what it showed and its title. */
export interface EndedFrame {
  what: 'page' | 'tile';
  title: string;
}

/** The key of an agent's page or tile, the same in the view that shows it and in the watch's report. */
export const frameKey = (project: string, what: 'page' | 'tile', name: string) => `${project}/${what}/${name}`;

/** The frames the watch ended since this page started, by key: they open again only on a press. */
export const endedFrames = store<ReadonlyMap<string, EndedFrame>>(new Map());

/** Lets an ended frame open again (the person pressed to open it). */
export function reopenFrame(key: string): void {
  endedFrames.set((m) => {
    if (!m.has(key)) return m;
    const next = new Map(m);
    next.delete(key);
    return next;
  });
}

// Calls to a host without a watch (a view drawn on its own) do nothing.
function tell(cmd: string, args: Record<string, unknown>): void {
  try {
    void host()
      .invoke(cmd, args)
      .catch(() => {});
  } catch {
    // no host bound
  }
}

export const frameMounted = (what: 'page' | 'tile', title: string, key: string) => tell(FRAME_MOUNTED, { what, title, key });
export const frameLoaded = (key: string) => tell(FRAME_LOADED, { key });
export const frameUnmounted = (key: string) => tell(FRAME_UNMOUNTED, { key });

/** How long a frame may take to load before the next one goes anyway: the load event of a document that is not
 * stuck can still go missing, and a stuck one stops this timer too. */
const LOAD_TURN_MS = 3000;

interface Turn {
  go(): void;
  state: 'queued' | 'loading' | 'done';
  timer?: ReturnType<typeof setTimeout>;
}
const turns: Turn[] = [];

function pump(): void {
  if (turns.some((t) => t.state === 'loading')) return;
  const next = turns.find((t) => t.state === 'queued');
  if (!next) return;
  next.state = 'loading';
  next.timer = setTimeout(() => finish(next), LOAD_TURN_MS);
  next.go();
}

function finish(t: Turn): void {
  if (t.timer !== undefined) clearTimeout(t.timer);
  const i = turns.indexOf(t);
  if (i >= 0) turns.splice(i, 1);
  t.state = 'done';
  pump();
}

/** Waits for this frame's turn to load; `go` runs when it comes. Answers the call that ends the turn (the frame
 * loaded, or went before it did). */
export function loadTurn(go: () => void): () => void {
  const t: Turn = { go, state: 'queued' };
  turns.push(t);
  pump();
  return () => {
    if (t.state !== 'done') finish(t);
  };
}

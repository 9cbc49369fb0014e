/// Following a transcript file as the agent writes it: new lines are reduced onto the state, a file
/// that shrank is read again from its start.
import { host } from '../../base/host';
import { reduceClaude } from './claude';
import { EMPTY_TRANSCRIPT, type Reducer, type TranscriptState } from './entries';
import { parseLine } from './summary';
import { errorMessage } from '../../base/errors';

/** Polls between watcher reports. */
export const POLL_MS = 1500;
/** Lets a burst of writes settle before a read. */
const SETTLE_MS = 80;

export const watchUnavailable = (error: unknown) => `Live transcript watching is unavailable (${String(error)}). Falling back to polling.`;

/** What the follower reads: a file's size and text, a watch; `every` calls back until stopped. */
export interface FollowIo {
  fileSize(path: string): Promise<number>;
  readText(path: string): Promise<string>;
  watch(path: string, onChange: () => void, delayMs: number): Promise<() => Promise<void>>;
  every(ms: number, fn: () => void): () => void;
}

export function hostIo(): FollowIo {
  const h = host();
  return {
    fileSize: (path) => h.fileSize(path),
    readText: (path) => h.readText(path),
    watch: (path, onChange, delayMs) => h.watch([path], () => onChange(), { delayMs }),
    every: (ms, fn) => {
      const t = setInterval(fn, ms);
      return () => clearInterval(t);
    },
  };
}

const isMissing = (e: unknown) => /no such file|ENOENT/i.test(errorMessage(e));

/**
 * The complete lines of a file's text. A last line without its line feed counts only when it is
 * whole JSON: one the agent is still writing is left for the next read.
 */
export function completeLines(text: string): string[] {
  const parts = text.split('\n');
  const tail = parts.pop() ?? '';
  const lines = parts.filter((l) => l.trim());
  if (tail.trim() && parseLine(tail)) lines.push(tail);
  return lines;
}

/**
 * Follows the file: at once, every 1500 ms and on every change the watcher reports, reduces the
 * lines added since the last read and reports the new state. Answers the stop function.
 */
export async function follow(
  path: string,
  onChange: (state: TranscriptState) => void,
  onProblem: (text: string) => void,
  reducer: Reducer = reduceClaude,
  io: FollowIo = hostIo(),
  start: TranscriptState = EMPTY_TRANSCRIPT,
): Promise<() => void> {
  let state = start;
  let consumed = 0;
  let lastSize = -1;
  let stopped = false;
  let running = false;
  let again = false;
  let unwatch: (() => Promise<void>) | null = null;
  let watching = false;
  let first = true;
  const endWatch = () => void unwatch?.().catch(() => {});

  const read = async () => {
    let size: number;
    try {
      size = await io.fileSize(path);
    } catch (e) {
      // Not there (yet): nothing to read. Anything else (a path out of scope) fails the start.
      if (first && !isMissing(e)) throw e;
      return;
    }
    if (!watching) {
      watching = true;
      io.watch(path, () => void step(), SETTLE_MS).then(
        (stop) => {
          if (stopped) void stop().catch(() => {});
          else unwatch = stop;
        },
        (e: unknown) => !stopped && onProblem(watchUnavailable(e)),
      );
    }
    if (size === lastSize) return;
    const lines = completeLines(await io.readText(path));
    lastSize = size;
    if (lines.length < consumed) {
      state = start;
      consumed = 0;
    }
    if (lines.length === consumed) return;
    for (const l of lines.slice(consumed)) state = reducer(state, l);
    consumed = lines.length;
    if (!stopped) onChange(state);
  };

  // Steps never overlap: one asked for meanwhile runs once right after.
  const step = async (): Promise<void> => {
    if (stopped) return;
    if (running) {
      again = true;
      return;
    }
    running = true;
    try {
      do {
        again = false;
        try {
          await read();
        } catch {
          // A read that fails now is tried again at the next step.
          lastSize = -1;
        }
      } while (again && !stopped);
    } finally {
      running = false;
    }
  };

  // The first read runs at once; its failure fails the start and leaves nothing behind.
  running = true;
  try {
    await read();
  } catch (e) {
    stopped = true;
    endWatch();
    throw e;
  } finally {
    first = false;
    running = false;
  }
  if (again) void step();
  const stopPolling = io.every(POLL_MS, () => void step());
  return () => {
    stopped = true;
    stopPolling();
    endWatch();
  };
}

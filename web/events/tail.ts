/// Following one event log: new lines go to a consumer as they arrive (a poll, and a file watch for quick news), and a
/// log cut or replaced under the follower starts over from its first line with the old position handed along.
import { host } from '../base/host';
import { singleFlight } from '../base/flight';
import { logPath, numbered, rawLines, type Numbered } from './log';
import { errorMessage } from '../base/errors';

/** How often a log is read without news from the watch. */
export const POLL_MS = 1500;
/**
 * Changes of the file are coalesced over this long: a change after a quiet spell is read at once (an agent waiting on
 * its answer should not wait the spell out), and the changes of the next 50 ms give one more pass at its end.
 */
const WATCH_DELAY_MS = 50;
/** Lines a consumer left are not offered again for this long unless the log's line count changes. */
export const HOLD_MS = 30_000;

export const watchUnavailable = (error: string) => `Live file watching is unavailable (${error}). Falling back to polling.`;

/**
 * Takes new lines (each with its index `n`), the log's line count and the truncation mark (the old position of a log
 * that was cut, else null). Answers false (nothing taken), a number (the lines before that index are taken), or
 * anything else (all taken).
 */
export type Consumer = (lines: Numbered[], total: number, mark: number | null) => unknown;

/**
 * Follows the log (the open project's when `project` is null) from `start`, the lines the consumer already took.
 * `counter` hears the line count at every read; `problem` hears why the follower cannot do its best (the watch, a read
 * or the consumer failing; each text once until another comes). Answers the function that stops it.
 */
export function tail(
  log: string,
  project: string | null | undefined,
  consumer: Consumer,
  problem: (text: string) => void,
  start = 0,
  counter?: (count: number) => void,
): () => void {
  const h = host();
  let next = start;
  let held = 0;
  let holdUntil = 0;
  let mark: number | null = null;
  let stopped = false;
  let cancelTimer: (() => void) | null = null;
  let unwatch: (() => Promise<void>) | null = null;
  let path: string | null = null;
  let lastProblem: string | null = null;

  const report = (t: string) => {
    if (t === lastProblem) return;
    lastProblem = t;
    problem(t);
  };

  async function once(): Promise<void> {
    path ??= await logPath(log, project);
    const texts = await rawLines(path);
    if (texts === null) {
      // Missing: made empty, so the watch has a file to follow. A stopped tail makes nothing: its folder may be going.
      if (!stopped) await h.appendText(path, '');
      return;
    }
    if (stopped) return;
    counter?.(texts.length);
    if (texts.length < next) {
      mark = next;
      next = 0;
      held = 0;
    }
    if (next >= texts.length) return;
    if (texts.length === held && h.now() < holdUntil) return;
    const answer = await consumer(numbered(texts, next), texts.length, mark);
    if (answer !== false) {
      mark = null;
      next = typeof answer === 'number' ? answer : texts.length;
    }
    if (next < texts.length) {
      held = texts.length;
      holdUntil = h.now() + HOLD_MS;
    }
  }

  // Passes never overlap: one asked for while another runs makes that one read again, so a change that lands after
  // its read is not lost.
  const flight = singleFlight(async () => {
    if (stopped) return;
    await once().then(
      () => {
        lastProblem = null;
      },
      // A stopped tail's project may be going with its folder: what failed then is no one's to hear.
      (e) => stopped || report(errorMessage(e)),
    );
  });
  const pass = () => flight.run();

  function poll(): void {
    cancelTimer = h.setTimer(POLL_MS, () => {
      void pass().then(() => {
        if (!stopped) poll();
      });
    });
  }

  void (async () => {
    await pass();
    if (stopped) return;
    poll();
    try {
      path ??= await logPath(log, project);
      const stop = await h.watch([path], () => void pass(), {
        delayMs: WATCH_DELAY_MS,
        leading: true,
      });
      if (stopped) await stop();
      else unwatch = stop;
    } catch (e) {
      if (!stopped) problem(watchUnavailable(errorMessage(e)));
    }
  })();

  return () => {
    stopped = true;
    cancelTimer?.();
    cancelTimer = null;
    const w = unwatch;
    unwatch = null;
    void w?.().catch(() => {});
  };
}

/// Long pure work written as steps: a generator that now and then yields the share it has done (0 to 1) and returns
/// its result. Run at once it is a plain call; run in slices it lets the window answer between them, with the same
/// result either way.

export type Steps<T> = Generator<number, T>;

/** The steps to the end at once. */
export function runSteps<T>(steps: Steps<T>): T {
  for (;;) {
    const s = steps.next();
    if (s.done) return s.value;
  }
}

/** The steps' shares mapped into [from, to]: one part of a larger piece of work. */
export function* within<T>(steps: Steps<T>, from: number, to: number): Steps<T> {
  for (;;) {
    const s = steps.next();
    if (s.done) return s.value;
    yield from + (to - from) * s.value;
  }
}

/** Items a loop of steps handles between two yields: a slice overshoots by little, and yielding costs next to nothing. */
export const STEP_EVERY = 256;

/** How long one slice may hold the window before it lets the window answer. */
export const SLICE_MS = 30;

export interface Slicing {
  /** The share done, heard before each pause. */
  progress?(done: number): void;
  /** Resolves on a later turn of the window's loop. */
  pause?(): Promise<void>;
  /** Checked after each pause: an aborted run throws its reason. */
  signal?: AbortSignal;
}

/** Resolves on a later turn of the window's loop, after what is waiting (input, drawing) has run. */
export const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** Runs the steps for about `ms`: their result when they end within it, else the share done so far. */
export function slice<T>(steps: Steps<T>, ms = SLICE_MS): { done: true; value: T } | { done: false; share: number } {
  const since = performance.now();
  for (;;) {
    const s = steps.next();
    if (s.done) return { done: true, value: s.value };
    if (performance.now() - since >= ms) return { done: false, share: s.value };
  }
}

/**
 * The first slice now: its result when the steps end within it, else the rest in slices, each after a pause. Work
 * small enough for one slice is never put off to a later turn.
 */
export function startSlices<T>(steps: Steps<T>, o: Slicing = {}): { done: true; value: T } | { done: false; rest: Promise<T> } {
  const first = slice(steps);
  if (first.done) return first;
  const rest = async () => {
    let at = first;
    for (;;) {
      o.progress?.(at.share);
      await (o.pause ?? nextTurn)();
      o.signal?.throwIfAborted();
      const s = slice(steps);
      if (s.done) return s.value;
      at = s;
    }
  };
  return { done: false, rest: rest() };
}

/** The steps in slices of about `SLICE_MS`, the share done heard between them. */
export function runInSlices<T>(steps: Steps<T>, o: Slicing = {}): Promise<T> {
  try {
    const started = startSlices(steps, o);
    return started.done ? Promise.resolve(started.value) : started.rest;
  } catch (e) {
    return Promise.reject(e);
  }
}

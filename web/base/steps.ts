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
export const SLICE_MS = 16;

interface Slicing {
  /** The share done, heard before each pause. */
  progress?(done: number): void;
  /** Checked after each pause: an aborted run throws its reason. */
  signal?: AbortSignal;
  /** How long one slice may take, at most `SLICE_MS`. */
  ms?: number;
}

// Every slice, whoever runs it, takes its time from one budget a turn of the window's loop: two slices back to back
// would hold the window as long as both, with no timer or input run between them. A turn comes by a timer set after
// the last slice ended, so timers already due run before it; waiting runs take the turns one at a time, in order.
let spent = 0;
let turnTimer: ReturnType<typeof setTimeout> | undefined;
const waiting: (() => void)[] = [];

function turnCame(): void {
  turnTimer = undefined;
  spent = 0;
  waiting.shift()?.();
  // A run woken that slices nothing still leaves the next its turn.
  if (waiting.length) turnTimer = setTimeout(turnCame, 0);
}

function charge(ms: number): void {
  spent += ms;
  clearTimeout(turnTimer);
  turnTimer = setTimeout(turnCame, 0);
}

/** What is left of this turn's slice budget (ms). */
const turnLeft = () => Math.max(0, SLICE_MS - spent);

/** Resolves on a later turn of the window's loop, after what is waiting (input, drawing, timers) has run. */
export const nextTurn = () =>
  new Promise<void>((resolve) => {
    waiting.push(resolve);
    turnTimer ??= setTimeout(turnCame, 0);
  });

/**
 * Runs the steps for about `ms`, or what is left of this turn's budget if less: their result when they end within
 * it, else the share done so far. At least one step runs.
 */
function slice<T>(steps: Steps<T>, ms = SLICE_MS): { done: true; value: T } | { done: false; share: number } {
  const since = performance.now();
  const budget = Math.min(ms, turnLeft());
  try {
    for (;;) {
      const s = steps.next();
      if (s.done) return { done: true, value: s.value };
      if (performance.now() - since >= budget) return { done: false, share: s.value };
    }
  } finally {
    charge(performance.now() - since);
  }
}

/**
 * The first slice now, if this turn has budget left: its result when the steps end within it, else the rest in
 * slices, each on a turn of its own. Work small enough for one slice is never put off to a later turn.
 */
export function startSlices<T>(steps: Steps<T>, o: Slicing = {}): { done: true; value: T } | { done: false; rest: Promise<T> } {
  const first = turnLeft() > 0 ? slice(steps, o.ms) : { done: false as const, share: 0 };
  if (first.done) return first;
  const rest = async () => {
    let at = first;
    for (;;) {
      o.progress?.(at.share);
      await nextTurn();
      o.signal?.throwIfAborted();
      const s = slice(steps, o.ms);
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

// How long a wait may take on this machine now: a budget written for an idle machine, stretched by how busy the
// machine is when the wait starts, so a loaded machine gets longer waits and an idle one fails fast. A wait still
// ends as soon as what it waits for is there.
import { availableParallelism, loadavg } from 'node:os';

/** The most a budget is stretched: past this a wait that has not ended is taken to be stuck. */
const MOST = 5;

/**
 * How many times slower than idle the machine runs now: the processes wanting a core over the last minute per core
 * this process may run on (at least 1, at most MOST).
 */
export function slowdown(): number {
  return Math.min(MOST, Math.max(1, loadavg()[0]! / availableParallelism()));
}

/** `ms`, a budget for an idle machine, stretched by the slowdown now. */
export function budget(ms: number): number {
  return Math.round(ms * slowdown());
}

/**
 * Lets `ms` (stretched by the slowdown now) pass: for a check that something does not happen, the time the app is given
 * to do it. A loaded machine gets as long, in its own pace, as an idle one.
 */
export function quiet(ms: number): Promise<void> {
  return new Promise((r) => setTimeout(r, budget(ms)));
}

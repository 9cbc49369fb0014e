/// One clock for every tile: a single one-second timer runs while some view listens, instead of a timer per tile.
import { useSyncExternalStore } from 'react';
import { host } from '../base/host';

const listeners = new Set<() => void>();
let now = 0;
let timer: ReturnType<typeof setInterval> | null = null;

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  timer ??= setInterval(() => {
    now = host().now();
    for (const l of [...listeners]) l();
  }, 1000);
  return () => {
    listeners.delete(listener);
    if (!listeners.size && timer) {
      clearInterval(timer);
      timer = null;
      // A stopped clock goes stale: the next drawing reads the time afresh.
      now = 0;
    }
  };
}

// The time read for a drawing is kept until the next tick: a subscriber that found it moved since its render would
// draw again before the paint (every tile of a first board did).
const read = () => (now ||= host().now());

/** The time of the shared clock, in milliseconds; views re-render on its tick. */
export const useNow = (): number => useSyncExternalStore(subscribe, read, read);

/** How many timers the clock holds (tests). */
export const clockTimers = () => (timer ? 1 : 0);

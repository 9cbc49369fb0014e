/// One clock for every tile: a single one-second timer runs while some view listens, instead of a timer per tile.
import { useSyncExternalStore } from 'react';
import { host } from '../base/host';

const listeners = new Set<() => void>();
let now = 0;
let timer: ReturnType<typeof setInterval> | null = null;

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  if (!timer) {
    now = host().now();
    timer = setInterval(() => {
      now = host().now();
      for (const l of [...listeners]) l();
    }, 1000);
  }
  return () => {
    listeners.delete(listener);
    if (!listeners.size && timer) {
      clearInterval(timer);
      timer = null;
    }
  };
}

const read = () => now || host().now();

/** The time of the shared clock, in milliseconds; views re-render on its tick. */
export const useNow = (): number => useSyncExternalStore(subscribe, read, read);

/** How many timers the clock holds (tests). */
export const clockTimers = () => (timer ? 1 : 0);

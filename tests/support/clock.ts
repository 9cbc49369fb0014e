// A clock for tests: time moves only when the test advances it, and the host's timers fire in time order as it does.

/** Real-time wait, for I/O the code under test started. */
export const pause = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** Waits (real time, generously) until `probe` holds; fails with `what` after `ms`. */
export async function until(probe: () => boolean | Promise<boolean>, what = 'the condition', ms = 15000): Promise<void> {
  const end = Date.now() + ms;
  while (!(await probe())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await pause(5);
  }
}

interface Timer {
  at: number;
  seq: number;
  fn: () => void;
}

export class FakeClock {
  private t: number;
  private seq = 0;
  private timers = new Set<Timer>();

  constructor(start = Date.UTC(2026, 0, 1)) {
    this.t = start;
  }

  now = (): number => this.t;

  setTimer = (ms: number, fn: () => void): (() => void) => {
    const timer: Timer = { at: this.t + Math.max(0, ms), seq: this.seq++, fn };
    this.timers.add(timer);
    return () => void this.timers.delete(timer);
  };

  /** Timers waiting to fire. */
  get pending(): number {
    return this.timers.size;
  }

  /**
   * Moves the clock forward by `ms`, firing each timer that falls due in time order; after each one, lets the work it
   * started run for a moment of real time.
   */
  async advance(ms: number, settle = 20): Promise<void> {
    const end = this.t + ms;
    for (;;) {
      const due = [...this.timers].filter((x) => x.at <= end).sort((a, b) => a.at - b.at || a.seq - b.seq)[0];
      if (!due) break;
      this.timers.delete(due);
      this.t = Math.max(this.t, due.at);
      due.fn();
      await pause(settle);
    }
    this.t = end;
  }
}

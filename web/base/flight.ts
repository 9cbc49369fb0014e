/// Single-flight runs with a re-run flag: a request during a run makes that run go around once more instead of
/// starting a second one beside it.

interface Flight {
  /** Starts a run, or joins the one under way (which then goes around once more); resolves when the run ends. */
  run(): Promise<void>;
  /** Whether a run is under way. */
  running(): boolean;
}

/**
 * A flight of `pass`: a run repeats the pass until no request came in during it. `after` runs when a run ended
 * without an error; an error reaches every caller of that run once the flags are cleared.
 */
export function singleFlight(pass: () => Promise<void>, after: () => Promise<void> | void = () => {}): Flight {
  let current: Promise<void> | null = null;
  let again = false;
  const go = async () => {
    try {
      do {
        again = false;
        await pass();
      } while (again);
    } finally {
      current = null;
      again = false;
    }
    await after();
  };
  return {
    run() {
      if (current) {
        again = true;
        return current;
      }
      // Set before the first pass starts, so a request made from inside the pass joins this run.
      current = Promise.resolve().then(go);
      return current;
    },
    running: () => current !== null,
  };
}

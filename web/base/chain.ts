/// One write chain per project file: the writes of a file land one at a time, in the order they were issued.

// Keyed by the file's path. A chain never rejects, so a failed write does not stop the next one.
const chains = new Map<string, Promise<unknown>>();

/**
 * Runs `job` after every job issued earlier for the same file, and answers its result. A job that fails rejects its
 * own promise only; the next job runs after a failure as after a success. Read-modify-write jobs see what the jobs
 * before them wrote.
 */
export function inChain<T>(file: string, job: () => Promise<T>): Promise<T> {
  const before = chains.get(file) ?? Promise.resolve();
  const mine = before.then(job);
  const settled = mine.then(
    () => undefined,
    () => undefined,
  );
  chains.set(file, settled);
  // Forget a file once its chain is idle, so the map does not grow with every file ever written.
  void settled.then(() => {
    if (chains.get(file) === settled) chains.delete(file);
  });
  return mine;
}

/** Resolves once every job issued so far, for every file, has settled. */
export async function chainsSettled(): Promise<void> {
  while (chains.size > 0) await Promise.all([...chains.values()]);
}

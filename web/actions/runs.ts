/// The runs going: which actions run on which card or project (kept in memory only, so a record without an end after
/// a restart reads as abandoned), and the run queue that keeps merges of one action, and runs of a "repo"-queued
/// action in one repo, one after another.
import { store } from '../base/store';
import type { ActionRecord } from '../project/project';
import type { Reporter } from './rows';
import { kindOf } from './params';

/** Action names running, by card id or by `projectKey`; a store so views redraw when a run starts or ends. */
export const going = store<ReadonlyMap<string, readonly string[]>>(new Map());

/** Marks the action running on the key until the answered function is called. */
export function markRunning(key: string, action: string): () => void {
  going.set((m) => new Map(m).set(key, [...(m.get(key) ?? []), action]));
  let done = false;
  return () => {
    if (done) return;
    done = true;
    going.set((m) => {
      const left = [...(m.get(key) ?? [])];
      const at = left.indexOf(action);
      if (at >= 0) left.splice(at, 1);
      const next = new Map(m);
      if (left.length) next.set(key, left);
      else next.delete(key);
      return next;
    });
  };
}

/** The names of the actions running on the card (or project key). */
export const runningOn = (key: string): readonly string[] => going.get().get(key) ?? [];

// ---- The run queue ----

const tails = new Map<string, Promise<unknown>>();

export const takeText = (name: string, merge: string) => `waiting for ${name} to take ${merge}`;
const endInText = (name: string, repo: string) => `waiting for ${name} to end in ${repo}`;

/** The queue key of a run and what it says while it waits, or null for a run that goes at once. */
export function queueOf(action: ActionRecord, firstRepo: { name: string; path: string } | null): { key: string; waiting: string } | null {
  if (kindOf(action) === 'merge') return { key: `merge\n${action.name}`, waiting: takeText(action.name, String(action.merge ?? '')) };
  if (action.queue === 'repo' && firstRepo)
    return { key: `repo\n${action.name}\n${firstRepo.path}`, waiting: endInText(action.name, firstRepo.name) };
  return null;
}

/**
 * Runs `work` now, or after the last run under the same key settled (success or failure), saying so and marking the
 * row waiting meanwhile. Waiting runs start in arrival order; the key is forgotten when its last run ends.
 */
export async function inRunQueue<T>(q: { key: string; waiting: string } | null, reporter: Reporter, work: () => Promise<T>): Promise<T> {
  if (!q) return work();
  const before = tails.get(q.key);
  const run = (async () => {
    if (before) {
      reporter.say(q.waiting);
      reporter.queued(true);
      await before.catch(() => {});
      reporter.queued(false);
    }
    return work();
  })();
  tails.set(q.key, run);
  try {
    return await run;
  } finally {
    if (tails.get(q.key) === run) tails.delete(q.key);
  }
}

/** Forgets every run and queue (tests). */
export function resetRuns(): void {
  going.set(new Map());
  tails.clear();
}

/// Work begun ahead of the step that uses it (a card's start), kept by key until that step takes it or it is let go.

interface Ahead<T> {
  /**
   * Begins each entry's work whose key has none begun; answers the release of what this call began. `dropped` is told
   * of each work the release lets go that nobody took.
   */
  begin(entries: Iterable<readonly [string, () => T]>, dropped?: (work: T, key: string) => void): () => void;
  /** What is begun for the key, left for others too. */
  peek(key: string): T | undefined;
  /** What is begun for the key, taken: the next asker begins its own. */
  take(key: string): T | undefined;
}

export function aheadStore<T>(): Ahead<T> {
  const held = new Map<string, T>();
  return {
    begin(entries, dropped) {
      const mine = new Map<string, T>();
      for (const [key, make] of entries) {
        if (held.has(key)) continue;
        const work = make();
        held.set(key, work);
        mine.set(key, work);
      }
      // Only what is still this call's: a key taken and begun again since belongs to its new beginner.
      return () => {
        for (const [key, work] of mine) {
          if (held.get(key) !== work) continue;
          held.delete(key);
          dropped?.(work, key);
        }
      };
    },
    peek: (key) => held.get(key),
    take(key) {
      const work = held.get(key);
      held.delete(key);
      return work;
    },
  };
}

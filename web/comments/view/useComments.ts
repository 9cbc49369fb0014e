import { useEffect, useRef, useState } from 'react';
import type { ContentComment } from '../../library/content';

/**
 * The comments of the file named by `key` (null: none), read when the key changes and read again each time `noted`
 * changes. Only a new key empties the list first, so another file's comments never show beside this one; a change
 * noted on the same file is read in place, as emptying it would blank the rail and disable Send until the read answers.
 */
export function useComments(key: string | null, noted: unknown, read: () => Promise<ContentComment[]>, failed: (e: unknown) => void) {
  const [comments, setComments] = useState<ContentComment[]>([]);
  const shown = useRef<string | null>(null);
  useEffect(() => {
    if (shown.current !== key) {
      shown.current = key;
      setComments([]);
    }
    if (key === null) return;
    let live = true;
    read().then(
      (list) => live && setComments(list),
      (e: unknown) => live && failed(e),
    );
    return () => void (live = false);
  }, [key, noted]);
  return [comments, setComments] as const;
}

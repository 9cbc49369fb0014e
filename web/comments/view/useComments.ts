import { useEffect, useState } from 'react';
import type { ContentComment } from '../../library/content';

const NONE: ContentComment[] = [];

/**
 * The comments of the file named by `key` (null: none), read when the key changes and read again each time `noted`
 * changes. The list is held with the key it was read for and shows only under that key, so another file's comments
 * never show beside this one, while a change noted on the same file is read in place: emptying it would blank the
 * rail and disable Send until the read answers. The setter files a list under the key of the render that made it, so
 * a send or store answering after the file changed does not show.
 */
export function useComments(key: string | null, noted: unknown, read: () => Promise<ContentComment[]>, failed: (e: unknown) => void) {
  const [held, setHeld] = useState<{ key: string | null; list: ContentComment[] }>({ key: null, list: NONE });
  useEffect(() => {
    if (key === null) return;
    let live = true;
    read().then(
      (list) => live && setHeld({ key, list }),
      (e: unknown) => live && failed(e),
    );
    return () => void (live = false);
  }, [key, noted]);
  const comments = held.key === key ? held.list : NONE;
  const setComments = (list: ContentComment[]) => setHeld({ key, list });
  return [comments, setComments] as const;
}

// Find a file: Ctrl+P takes the box, the branch's paths are listed on the first letter typed, arrows walk the matches
// and Enter opens one.
import { errorMessage } from '../../base/errors';
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { listAllFiles, matchPaths, type RepoSource } from '../../library/repo';

export function useFindFile(source: RepoSource | null, key: string, openPath: (p: string) => void, setError: (text: string) => void) {
  const [query, setQuery] = useState('');
  const [active, setActive] = useState(0);
  const [all, setAll] = useState<{ key: string; paths: string[] | null }>({ key: '', paths: null });
  const find = useRef<HTMLInputElement>(null);
  const results = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const keys = (e: globalThis.KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'p') {
        e.preventDefault();
        find.current?.focus();
        find.current?.select();
      }
    };
    window.addEventListener('keydown', keys);
    return () => window.removeEventListener('keydown', keys);
  }, []);
  useEffect(() => {
    setQuery('');
    setAll({ key: '', paths: null });
  }, [key]);
  const typed = (q: string) => {
    setQuery(q);
    setActive(0);
    if (q && source && all.key !== key) {
      setAll({ key, paths: null });
      listAllFiles(source).then(
        (paths) => setAll((a) => (a.key === key ? { key, paths } : a)),
        (e: unknown) => {
          setAll({ key: '', paths: null });
          setError(errorMessage(e));
        },
      );
    }
  };
  const matched = useMemo(() => (query && all.key === key && all.paths ? matchPaths(all.paths, query) : null), [query, all, key]);
  useEffect(() => {
    results.current?.querySelector('.find-row.active')?.scrollIntoView?.({ block: 'nearest' });
  }, [active]);
  const findKeys = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      setQuery('');
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const most = (matched?.paths.length ?? 1) - 1;
      setActive((a) => Math.max(0, Math.min(most, a + (e.key === 'ArrowDown' ? 1 : -1))));
    } else if (e.key === 'Enter') {
      const p = matched?.paths[active];
      if (p) openPath(p);
    }
  };
  return { query, setQuery, active, matched, find, results, typed, findKeys };
}

export type FindFile = ReturnType<typeof useFindFile>;

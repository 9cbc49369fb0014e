// The Library's lists and folders, read together whenever they change, and the item, folder and open folders picked
// out of them.
import { errorLine } from '../../base/errors';
import { useEffect, useRef, useState } from 'react';
import { listAll } from '../../library/kinds';
import * as L from '../../library/layout';
import type { LibraryState } from '../../library/shown';
import * as T from '../tree';

export type Lists = Record<L.ItemKind, T.LibraryItem[]>;
export interface Picked {
  kind: L.ItemKind;
  name: string;
}

// An error raised here reads "Error: <message>"; one handed up by the shell comes as it is.

export function useLibraryLoad(projectId: string, state: LibraryState, show: LibraryState['show']) {
  const [lists, setLists] = useState<Lists | null>(null);
  const [layout, setLayout] = useState<L.Layout>({ folders: [], places: {} });
  const [selected, setSelected] = useState<Picked | null>(null);
  const [current, setCurrent] = useState('');
  const [collapsed, setCollapsed] = useState<Set<string>>(new Set());
  const [error, setError] = useState<string | null>(null);
  const [reload, setReload] = useState(0);
  // The item to select once the next read has it: one asked to be shown, made, renamed or added.
  const pick = useRef<Picked | null>(null);

  useEffect(() => {
    if (show) pick.current = { kind: show.kind, name: show.name };
  }, [show?.at]);

  useEffect(() => {
    let live = true;
    Promise.all([
      listAll(projectId),
      L.readLayout(projectId).then(
        (l) => ({ l }),
        (e: unknown) => ({ e }),
      ),
    ]).then(([all, read]) => {
      if (!live) return;
      const next = {} as Lists;
      const failed: string[] = [];
      for (const k of L.ITEM_KINDS) {
        const got = all[k];
        if ('error' in got) failed.push(errorLine(got.error));
        next[k] = 'error' in got ? [] : got.map((e) => ({ kind: k, name: e.name, title: e.title }));
      }
      if ('e' in read) failed.push(errorLine(read.e));
      else setLayout(read.l);
      setError(failed.length ? failed.join('\n') : null);
      setLists(next);
      const l = 'l' in read ? read.l : layout;
      const want = pick.current;
      pick.current = null;
      const everything = Object.values(next).flat();
      if (want && everything.some((i) => i.kind === want.kind && i.name === want.name)) {
        setSelected(want);
        const f = L.folderOf(l, want.kind, want.name);
        setCurrent(f);
        if (f) setCollapsed((c) => new Set([...c].filter((x) => !L.withAncestors(f).includes(x))));
      } else
        setSelected((s) => {
          if (s && everything.some((i) => i.kind === s.kind && i.name === s.name)) return s;
          const sorted = T.sortLibraryItems(everything);
          const first = sorted.find((i) => !L.folderOf(l, i.kind, i.name)) ?? sorted[0];
          return first ? { kind: first.kind, name: first.name } : null;
        });
    });
    return () => void (live = false);
  }, [projectId, state.documents, state.sketches, state.pages, state.layout, show?.at, reload]);

  const reread = () => setReload((n) => n + 1);
  return { lists, setLists, layout, setLayout, selected, setSelected, current, setCurrent, collapsed, setCollapsed, error, setError, reread, pick };
}

export type LibraryLoad = ReturnType<typeof useLibraryLoad>;

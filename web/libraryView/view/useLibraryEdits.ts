// What the Library's presses change: making, renaming, moving and removing items and folders, and adding files, each
// run as one job whose item is selected once the lists are read again.
import { useEffect, useState } from 'react';
import { notBound } from '../../base/unbound';
import { kindOps } from '../../library/kinds';
import * as L from '../../library/layout';
import { moveEdit, setEdit } from '../../library/shown';
import { addFilesByPath, pickFilesToAdd } from '../../library/uploads';
import * as T from '../tree';
import { type LibraryLoad, type Picked } from './useLibraryLoad';
import { errorLine } from '../../base/errors';

/** Where a dragged or moved row goes: a folder with all inside it, or one item. */
export type Moved = { folder: string } | { item: T.LibraryItem };

export function useLibraryEdits(projectId: string, lib: LibraryLoad, existing: ReadonlySet<string>) {
  const { lists, layout, setLayout, setError, setCurrent, setCollapsed, setSelected, pick } = lib;
  const [naming, setNaming] = useState<T.Naming | null>(null);
  // The document just made (it opens in Edit mode) and the document whose removal is being asked about.
  const [fresh, setFresh] = useState<string | null>(null);
  const [asking, setAsking] = useState<string | null>(null);
  const namesOf = (kind: L.ItemKind) => (lists?.[kind] ?? []).map((i) => i.name);

  // Only the new document's first showing opens in Edit mode.
  useEffect(() => {
    const s = lib.selected;
    if (!s || s.kind !== 'document' || s.name !== fresh) setFresh(null);
  }, [lib.selected?.kind, lib.selected?.name]);

  const act = (work: () => Promise<Picked | void>) => {
    setError(null);
    work().then(
      (item) => {
        if (item) pick.current = item;
        lib.reread();
      },
      (e: unknown) => setError(errorLine(e)),
    );
  };
  const changeLayout = (change: (l: L.Layout) => L.Layout) => L.updateLayout(projectId, change).then(setLayout);
  const expand = (folder: string) => setCollapsed((c) => new Set([...c].filter((x) => !(folder && L.withAncestors(folder).includes(x)))));

  // ---- Naming ----
  const commit = (n: T.Naming, typed: string) => {
    setNaming(null);
    if (!typed.trim()) return;
    if ('make' in n && n.make === 'folder') return act(() => changeLayout((l) => L.makeFolder(l, n.folder, typed).layout));
    if ('make' in n) {
      const kind = n.make as L.ItemKind;
      return act(async () => {
        const ops = kindOps(kind);
        if (!ops?.make) throw notBound(`Making a ${kind}`);
        const made = await ops.make(projectId, typed, namesOf(kind));
        if (n.folder) await changeLayout((l) => L.placeItem(l, kind, made.name, n.folder));
        if (kind === 'document') setFresh(made.name);
        return { kind, name: made.name };
      });
    }
    if ('renameFolder' in n) {
      const from = n.renameFolder;
      return act(async () => {
        let to = from;
        await changeLayout((l) => {
          const r = L.renameFolder(l, from, typed);
          to = r.path;
          return r.layout;
        });
        setCurrent((c) => (c === from || c.startsWith(`${from}/`) ? to + c.slice(from.length) : c));
      });
    }
    const item = n.rename;
    act(async () => {
      const ops = kindOps(item.kind);
      if (!ops) throw notBound(`Renaming a ${item.kind}`);
      const next = await ops.rename(projectId, item.name, typed, namesOf(item.kind));
      if (next === item.name) return;
      if (L.folderOf(layout, item.kind, item.name)) await changeLayout((l) => L.carryPlace(l, item.kind, item.name, next));
      if (item.kind === 'document') moveEdit(projectId, item.name, next);
      return { kind: item.kind, name: next };
    });
  };

  // ---- Removing ----
  const remove = (item: T.LibraryItem) =>
    act(async () => {
      const ops = kindOps(item.kind);
      if (!ops) throw notBound(`Removing a ${item.kind}`);
      await ops.remove(projectId, item.name);
      if (L.folderOf(layout, item.kind, item.name)) await changeLayout((l) => L.dropPlace(l, item.kind, item.name));
      if (item.kind === 'document') setEdit(projectId, item.name, null);
      setSelected((s) => (s && s.kind === item.kind && s.name === item.name ? null : s));
    });

  const removeFolder = (path: string) =>
    act(async () => {
      await changeLayout((l) => L.removeFolder(l, path, existing));
      setCurrent((c) => (c === path || c.startsWith(`${path}/`) ? path.slice(0, Math.max(0, path.lastIndexOf('/'))) : c));
    });

  // ---- Adding files ----
  const addFiles = (folder: string, add: (names: string[]) => Promise<string[]>) =>
    act(async () => {
      let added: string[] = [];
      let failed: unknown = null;
      try {
        added = await add(namesOf('file'));
      } catch (e) {
        added = (e as { added?: string[] }).added ?? [];
        failed = e;
      }
      if (folder && added.length) await changeLayout((l) => added.reduce((acc, n) => L.placeItem(acc, 'file', n, folder), l));
      if (added[0]) pick.current = { kind: 'file', name: added[0] };
      if (failed) {
        lib.reread();
        throw failed;
      }
      return added[0] ? { kind: 'file' as const, name: added[0] } : undefined;
    });

  const newPicked = (what: string) => {
    expand(lib.current);
    if (what === 'file') return addFiles(lib.current, async (names) => addFilesByPath(projectId, await pickFilesToAdd(), names));
    setNaming({ make: what as L.ItemKind | 'folder', folder: lib.current });
  };

  // ---- Moving ----
  const moveRow = (what: Moved, to: string) => {
    if ('folder' in what) {
      const from = what.folder;
      if (to === from || to.startsWith(`${from}/`)) return;
      expand(to);
      return act(() => changeLayout((l) => L.moveFolder(l, from, to).layout));
    }
    if (L.folderOf(layout, what.item.kind, what.item.name) === to) return;
    expand(to);
    act(() => changeLayout((l) => L.placeItem(l, what.item.kind, what.item.name, to)));
  };

  return { naming, setNaming, fresh, asking, setAsking, commit, remove, removeFolder, addFiles, newPicked, moveRow, expand };
}

export type LibraryEdits = ReturnType<typeof useLibraryEdits>;

// Keys in the Library's tree: arrows move and open or close folders, Enter presses the row; one row takes Tab.
import { useRef, useState, type Dispatch, type KeyboardEvent, type SetStateAction } from 'react';
import * as T from '../tree';
import type { Picked } from './useLibraryLoad';

export function useTreeKeys(rows: readonly T.Row[], selected: Picked | null, setCollapsed: Dispatch<SetStateAction<Set<string>>>) {
  const tree = useRef<HTMLDivElement>(null);
  // The row that holds the tree's focus.
  const [focusKey, setFocusKey] = useState<string | null>(null);
  const focusable = rows.filter((r) => r.type !== 'naming');
  // One row takes Tab: the one last focused, else the selected item, else the first.
  const keysOfRows = focusable.map(T.rowKey);
  const selectedKey = selected ? `${selected.kind}:${selected.name}` : null;
  const tabStop =
    focusKey && keysOfRows.includes(focusKey) ? focusKey : selectedKey && keysOfRows.includes(selectedKey) ? selectedKey : (keysOfRows[0] ?? null);
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    const mains = [...(tree.current?.querySelectorAll<HTMLElement>('.lib-row > .lib-main') ?? [])];
    const at = mains.indexOf(e.target as HTMLElement);
    if (at < 0) return;
    if (e.key === 'Enter') {
      // Enter opens the row as a click does.
      e.preventDefault();
      return mains[at]!.click();
    }
    const go = T.treeKey(focusable, at, e.key);
    if (!go) return;
    e.preventDefault();
    if ('focus' in go) mains[go.focus]?.focus();
    else if ('open' in go) setCollapsed((c) => new Set([...c].filter((x) => x !== go.open)));
    else setCollapsed((c) => new Set([...c, go.close]));
  };
  return { tree, tabStop, setFocusKey, onKeyDown };
}

export type TreeKeys = ReturnType<typeof useTreeKeys>;

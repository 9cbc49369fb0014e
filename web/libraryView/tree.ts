/// The Library rail's rules: item order, the rows of the tree (folders, items, the naming row) under a search, and the
/// texts of rows and buttons.
import { collator } from '../library/repo';
import { childFolders, folderOf, ITEM_KINDS, type ItemKind, type Layout } from '../library/layout';
import { KIND_FACTS, itemFileName } from '../library/kinds';
import { shownName } from '../base/names';

export interface LibraryItem {
  kind: ItemKind;
  name: string;
  title: string;
}

export type Naming = { make: ItemKind | 'folder'; folder: string } | { rename: LibraryItem } | { renameFolder: string };

export type Row =
  | { type: 'naming'; depth: number; naming: Naming }
  | { type: 'folder'; depth: number; path: string; open: boolean }
  | { type: 'item'; depth: number; item: LibraryItem; folder: string };

export const sortLibraryItems = (items: readonly LibraryItem[]) =>
  [...items].sort(
    (a, b) => collator.compare(a.title, b.title) || collator.compare(a.name, b.name) || ITEM_KINDS.indexOf(a.kind) - ITEM_KINDS.indexOf(b.kind),
  );

export const lastName = (path: string) => path.slice(path.lastIndexOf('/') + 1);

/** Rows depth-first from the top: the naming row, child folders with their rows, then the folder's items. */
export function treeRows(
  layout: Layout,
  items: readonly LibraryItem[],
  collapsed: ReadonlySet<string>,
  search: string,
  naming: Naming | null,
): Row[] {
  const q = search.trim().toLowerCase();
  const shows = (i: LibraryItem) => !q || i.title.toLowerCase().includes(q);
  const sorted = sortLibraryItems(items);
  const known = new Set(layout.folders);
  const home = (i: LibraryItem) => {
    const f = folderOf(layout, i.kind, i.name);
    return known.has(f) ? f : '';
  };
  const walk = (folder: string, depth: number): Row[] => {
    const out: Row[] = [];
    if (naming && 'make' in naming && naming.folder === folder) out.push({ type: 'naming', depth, naming });
    for (const child of childFolders(layout, folder)) {
      const inner = walk(child, depth + 1);
      const renaming = naming && 'renameFolder' in naming && naming.renameFolder === child;
      if (q && !inner.length) continue;
      const open = !!q || !collapsed.has(child);
      out.push(renaming ? { type: 'naming', depth, naming: naming! } : { type: 'folder', depth, path: child, open });
      if (open) out.push(...inner);
    }
    for (const item of sorted) {
      if (home(item) !== folder || !shows(item)) continue;
      const renaming = naming && 'rename' in naming && naming.rename.kind === item.kind && naming.rename.name === item.name;
      out.push(renaming ? { type: 'naming', depth, naming: naming! } : { type: 'item', depth, item, folder });
    }
    return out;
  };
  return walk('', 0);
}

/** The item's tooltip: "<title> · <file name>". */
export const itemTooltip = (i: LibraryItem) => shownName(`${i.title} · ${itemFileName(i.kind, i.name)}`);

/** What Shift+click puts in the assistant's message. */
export const itemReference = (i: { kind: ItemKind; name: string }) => `${KIND_FACTS[i.kind].prefix}:${i.name}`;

/** The naming row's placeholder and starting text. */
export function namingBox(n: Naming): { placeholder: string; start: string } {
  if ('renameFolder' in n) return { placeholder: 'Folder name', start: lastName(n.renameFolder) };
  if ('make' in n) {
    const words: Record<string, string> = {
      folder: 'Folder name',
      document: 'Document name',
      sketch: 'Sketch name',
      page: 'Page name',
      file: 'File name',
    };
    return { placeholder: words[n.make]!, start: '' };
  }
  if (n.rename.kind === 'sketch') return { placeholder: 'Sketch name', start: n.rename.title };
  return { placeholder: 'File name', start: n.rename.name };
}

/** The folders a folder may move to: every one that is neither it nor inside it. */
export const moveTargets = (layout: Layout, path: string | null) =>
  layout.folders.filter((f) => path === null || (f !== path && !f.startsWith(`${path}/`)));

export const folderLabel = (path: string) => path.split('/').join(' / ');
export const NOTHING_YET = 'Nothing here yet.';
export const NO_MATCH = 'No titles match.';
export const EMPTY_VIEW = 'Add a document, a sketch, a page or a file from +, or drop files on the tree.';
export const READING = 'Reading the library…';
export const REMOVE_FOLDER = 'Remove this folder';
export const ONLY_EMPTY = 'Only an empty folder can be removed';
export const TOP_LEVEL = 'Top level';
export const REMOVE = 'Remove';
export const KEEP = 'Keep';
/** Asked before a document goes: its comments are deleted with it. */
export const removeDocumentQuestion = (title: string) => `Remove “${shownName(title)}”? Its comments are removed with it.`;

/** The key a row is told apart by when it has the focus. */
export const rowKey = (r: Row) => (r.type === 'folder' ? `folder:${r.path}` : r.type === 'item' ? `${r.item.kind}:${r.item.name}` : 'naming');

/**
 * Where an arrow key in the tree goes from row `at` of `rows` (the rows that take focus, in order): a row to focus,
 * a folder to open or close, or nothing.
 */
export function treeKey(rows: readonly Row[], at: number, key: string): { focus: number } | { open: string } | { close: string } | null {
  const row = rows[at];
  if (!row) return null;
  if (key === 'ArrowDown') return at + 1 < rows.length ? { focus: at + 1 } : null;
  if (key === 'ArrowUp') return at > 0 ? { focus: at - 1 } : null;
  if (key === 'Home') return { focus: 0 };
  if (key === 'End') return { focus: rows.length - 1 };
  if (key === 'ArrowRight') {
    if (row.type !== 'folder') return null;
    if (!row.open) return { open: row.path };
    const next = rows[at + 1];
    return next && next.depth > row.depth ? { focus: at + 1 } : null;
  }
  if (key === 'ArrowLeft') {
    if (row.type === 'folder' && row.open) return { close: row.path };
    const parent = row.type === 'folder' ? row.path.slice(0, Math.max(0, row.path.lastIndexOf('/'))) : row.type === 'item' ? row.folder : '';
    if (!parent) return null;
    const i = rows.findIndex((r) => r.type === 'folder' && r.path === parent);
    return i < 0 ? null : { focus: i };
  }
  return null;
}

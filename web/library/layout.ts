/// The Library's folders and where each item sits, kept in `library.json`; this module is its only writer. Every change
/// is a read-modify-write on the project's one queue, so a view change and an applied `edit_library` never interleave.
import { jsonText, writeAtomic } from '../base/settings';
import { libraryPath } from '../base/paths';
import { inChain } from '../base/chain';
import { collator } from './repo';
import { contentRev, readContent } from './content';
import { isObject } from '../base/objects';
import { errorMessage } from '../base/errors';

export const ITEM_KINDS = ['document', 'sketch', 'page', 'file'] as const;
export type ItemKind = (typeof ITEM_KINDS)[number];

export interface Layout {
  folders: string[];
  /** Item key "<kind>:<name>" -> folder path, in the order they were placed. */
  places: Record<string, string>;
}

export const NEEDS_NAME = 'A folder needs a name.';
export const NO_SLASH = 'A folder name cannot hold a slash.';
export const folderClash = (name: string) => `There is already a folder called "${name}" here.`;
export const insideItself = (name: string) => `"${name}" cannot go inside itself.`;
export const notEmpty = (name: string) => `"${name}" is not empty.`;
export const STALE_LIBRARY = "The Library's folders have changed since the assistant read them, so nothing was moved.";
export const badFolderEntry = (entry: string) => `"${entry}" cannot name a folder.`;
export const noLongerHas = (list: string[]) => `The Library no longer has ${list.join(', ')}.`;
export const noSuchFolder = (folder: string) => `There is no folder called "${folder}".`;

export const itemKey = (kind: string, name: string) => `${kind}:${name}`;
const EDGE_SPACE = /^\p{White_Space}|\p{White_Space}$/u;

/** Folder names joined by "/", none empty and none with white space (Unicode White_Space) at either end. */
export function isFolderPath(path: unknown): path is string {
  if (typeof path !== 'string' || path === '') return false;
  return path.split('/').every((s) => s !== '' && !EDGE_SPACE.test(s));
}

/** The path's proper prefixes of whole segments, then the path. */
export function withAncestors(path: string): string[] {
  const parts = path.split('/');
  return parts.map((_, i) => parts.slice(0, i + 1).join('/'));
}

const lastName = (path: string) => path.slice(path.lastIndexOf('/') + 1);
const parentOf = (path: string) => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '');
const under = (parent: string, name: string) => (parent ? `${parent}/${name}` : name);
const byCodes = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
const KEY_PREFIXES = ITEM_KINDS.map((k) => `${k}:`);

/** The layout made of whatever the file held: bad places and folders dropped, every place's folder and ancestors added. */
export function normaliseLayout(value: unknown): Layout {
  const o = isObject(value) ? value : {};
  const places: Record<string, string> = {};
  if (isObject(o.places)) {
    for (const [k, v] of Object.entries(o.places)) if (isFolderPath(v) && KEY_PREFIXES.some((p) => k.startsWith(p))) places[k] = v;
  }
  const folders = new Set<string>();
  for (const f of Array.isArray(o.folders) ? o.folders : []) if (isFolderPath(f)) for (const a of withAncestors(f)) folders.add(a);
  for (const f of Object.values(places)) for (const a of withAncestors(f)) folders.add(a);
  return { folders: [...folders].sort(byCodes), places };
}

const layoutText = (layout: Layout) => jsonText({ folders: layout.folders, places: layout.places });

// A file that is not JSON fails with the parser's error; nothing is ever written over it.
function parseLayout(path: string, text: string | null): Layout {
  if (text === null) return normaliseLayout(undefined);
  try {
    return normaliseLayout(JSON.parse(text));
  } catch (e) {
    throw new Error(`${path}: ${errorMessage(e)}`);
  }
}

export async function readLayout(project: string): Promise<Layout> {
  const path = await libraryPath(project);
  return parseLayout(path, await readContent(path));
}

const onQueue = <T>(project: string, work: () => Promise<T>) => inChain(`library.json\n${project}`, work);

/** Reads, changes and writes the layout on the project's queue; answers what was written. */
export function updateLayout(project: string, change: (layout: Layout) => Layout): Promise<Layout> {
  return onQueue(project, async () => {
    const path = await libraryPath(project);
    const next = normaliseLayout(change(parseLayout(path, await readContent(path))));
    await writeAtomic(path, layoutText(next));
    return next;
  });
}

export const folderOf = (layout: Layout, kind: string, name: string) => layout.places[itemKey(kind, name)] ?? '';

/** The folder's direct child folders, by their last name. */
export const childFolders = (layout: Layout, folder: string) =>
  layout.folders.filter((f) => f !== folder && parentOf(f) === folder).sort((a, b) => collator.compare(lastName(a), lastName(b)));

function typedName(name: string): string {
  const t = name.trim();
  if (!t) throw new Error(NEEDS_NAME);
  if (t.includes('/')) throw new Error(NO_SLASH);
  return t;
}

function clash(layout: Layout, path: string): void {
  if (layout.folders.includes(path)) throw new Error(folderClash(lastName(path)));
}

function moveSubtree(layout: Layout, from: string, to: string): Layout {
  const swap = (p: string) => (p === from ? to : p.startsWith(`${from}/`) ? to + p.slice(from.length) : p);
  return normaliseLayout({
    folders: layout.folders.map(swap),
    places: Object.fromEntries(Object.entries(layout.places).map(([k, v]) => [k, swap(v)])),
  });
}

export function makeFolder(layout: Layout, parent: string, name: string): { layout: Layout; path: string } {
  const path = under(parent, typedName(name));
  clash(layout, path);
  return { layout: normaliseLayout({ ...layout, folders: [...layout.folders, path] }), path };
}

export function renameFolder(layout: Layout, path: string, name: string): { layout: Layout; path: string } {
  const next = under(parentOf(path), typedName(name));
  if (next === path) return { layout, path };
  clash(layout, next);
  return { layout: moveSubtree(layout, path, next), path: next };
}

export function moveFolder(layout: Layout, path: string, destination: string): { layout: Layout; path: string } {
  if (destination === path || destination.startsWith(`${path}/`)) throw new Error(insideItself(lastName(path)));
  const next = under(destination, lastName(path));
  if (next === path) return { layout, path };
  clash(layout, next);
  return { layout: moveSubtree(layout, path, next), path: next };
}

export function canRemoveFolder(layout: Layout, path: string, existing: ReadonlySet<string>): boolean {
  if (childFolders(layout, path).length) return false;
  return !Object.entries(layout.places).some(([k, v]) => v === path && existing.has(k));
}

export function removeFolder(layout: Layout, path: string, existing: ReadonlySet<string>): Layout {
  if (!canRemoveFolder(layout, path, existing)) throw new Error(notEmpty(lastName(path)));
  return normaliseLayout({
    folders: layout.folders.filter((f) => f !== path),
    places: Object.fromEntries(Object.entries(layout.places).filter(([, v]) => v !== path)),
  });
}

export function placeItem(layout: Layout, kind: string, name: string, folder: string): Layout {
  const key = itemKey(kind, name);
  const places = Object.fromEntries(Object.entries(layout.places).filter(([k]) => k !== key));
  if (folder) places[key] = folder;
  return normaliseLayout({ ...layout, places });
}

export function carryPlace(layout: Layout, kind: string, from: string, to: string): Layout {
  const folder = folderOf(layout, kind, from);
  return placeItem(placeItem(layout, kind, from, ''), kind, to, folder);
}

export const dropPlace = (layout: Layout, kind: string, name: string) => placeItem(layout, kind, name, '');

export interface LibraryEdit {
  folders: unknown[];
  moves: { kind: unknown; name: unknown; folder: unknown }[];
}

const kindWords: Record<string, string> = { document: 'document', sketch: 'sketch', page: 'page', file: 'file' };

/**
 * Applies an assistant's `edit_library` made on `rev`, on the project's queue: refused when the file moved on since,
 * when a folder is not a path or an item is gone; `library.json` is left untouched by any refusal.
 */
export function applyLibraryEdit(project: string, rev: unknown, edit: LibraryEdit, existing: ReadonlySet<string>): Promise<Layout> {
  return onQueue(project, async () => {
    const path = await libraryPath(project);
    const text = await readContent(path);
    if (contentRev(text ?? '') !== rev) throw new Error(STALE_LIBRARY);
    let layout = parseLayout(path, text);
    for (const f of edit.folders) if (!isFolderPath(f)) throw new Error(badFolderEntry(String(f)));
    layout = normaliseLayout({ ...layout, folders: [...layout.folders, ...(edit.folders as string[])] });
    const gone = edit.moves.filter((m) => !existing.has(itemKey(String(m.kind), String(m.name))));
    if (gone.length) throw new Error(noLongerHas(gone.map((m) => `the ${kindWords[String(m.kind)] ?? String(m.kind)} ${String(m.name)}`)));
    for (const m of edit.moves) {
      const folder = typeof m.folder === 'string' ? m.folder : String(m.folder);
      if (folder !== '' && !layout.folders.includes(folder)) throw new Error(noSuchFolder(folder));
    }
    for (const m of edit.moves) layout = placeItem(layout, String(m.kind), String(m.name), String(m.folder));
    await writeAtomic(path, layoutText(layout));
    return layout;
  });
}

/// The kinds of Library item and what each can do: list, make, rename, remove. Each kind's owner registers it here at
/// start-up; until then a kind lists its files by name.
import { host } from '../base/host';
import { libraryReadPath } from '../base/paths';
import { store } from '../base/store';
import { ITEM_KINDS, type ItemKind } from './layout';

interface LibraryEntry {
  name: string;
  title: string;
}

interface KindOps {
  list(project: string): Promise<LibraryEntry[]>;
  /** Makes one from a typed title; absent for kinds that are added otherwise (files). */
  make?(project: string, title: string, names: readonly string[]): Promise<LibraryEntry>;
  /** Answers the item's name afterwards. */
  rename(project: string, name: string, typed: string, names: readonly string[]): Promise<string>;
  remove(project: string, name: string): Promise<void>;
}

/** Each kind's word, its reference prefix, its folder and its file's ending. */
export const KIND_FACTS: Record<ItemKind, { word: string; prefix: string; folder: string; ext: string }> = {
  document: { word: 'document', prefix: 'doc', folder: 'docs', ext: '.md' },
  sketch: { word: 'sketch', prefix: 'sketch', folder: 'sketches', ext: '.json' },
  page: { word: 'page', prefix: 'page', folder: 'pages', ext: '.html' },
  file: { word: 'file', prefix: 'file', folder: 'files', ext: '' },
};

/** "<name>.md" for a document, "<name>.html" for a page, the name otherwise. */
export const itemFileName = (kind: ItemKind, name: string) => (kind === 'document' || kind === 'page' ? name + KIND_FACTS[kind].ext : name);

const registry = new Map<ItemKind, KindOps>();
/** Moves whenever a kind is registered, so views draw its actions. */
export const kindsChanged = store(0);

export function registerKind(kind: ItemKind, ops: KindOps): void {
  registry.set(kind, ops);
  kindsChanged.set((n) => n + 1);
}

export const kindOps = (kind: ItemKind): KindOps | null => registry.get(kind) ?? null;

// An unregistered kind's files, by name, hidden ones left out; creates no folder.
async function filesOf(project: string, kind: ItemKind): Promise<LibraryEntry[]> {
  const { folder, ext } = KIND_FACTS[kind];
  const path = libraryReadPath(project, folder);
  if (!(await host().fileExists(path))) return [];
  return (await host().listFolder(path))
    .filter((e) => e.isFile && !e.name.startsWith('.') && e.name.endsWith(ext))
    .map((e) => (ext ? e.name.slice(0, -ext.length) : e.name))
    .sort()
    .map((name) => ({ name, title: name }));
}

/** A kind's list: its registered one, else its files by name. */
const listKind = (project: string, kind: ItemKind) => (registry.get(kind)?.list ?? ((p) => filesOf(p, kind)))(project);

/** Every kind's list, in the kinds' order; a failing list comes back as its error. */
export async function listAll(project: string): Promise<Record<ItemKind, LibraryEntry[] | { error: unknown }>> {
  const lists = await Promise.all(ITEM_KINDS.map((k) => listKind(project, k).catch((error: unknown) => ({ error }))));
  return Object.fromEntries(ITEM_KINDS.map((k, i) => [k, lists[i]])) as Record<ItemKind, LibraryEntry[] | { error: unknown }>;
}

/** The keys "<kind>:<name>" of every item that exists now; a list that fails fails the set. */
export async function existingKeys(project: string): Promise<Set<string>> {
  const out = new Set<string>();
  for (const k of ITEM_KINDS) for (const e of await listKind(project, k)) out.add(`${k}:${e.name}`);
  return out;
}

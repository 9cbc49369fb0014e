/// The Library items a card can link to, read from the project folder, and opening one. The window binds the opener
/// (`setItemOpener`) that shows the item in the Library.
import { host } from '../base/host';
import { unbound } from '../base/unbound';
import { libraryReadPath } from '../base/paths';
import type { LibraryItem } from '../board/links';
import { gone, linkKind } from '../board/links';

import { KIND_FACTS } from './kinds';

// Each kind's folder and file extension, in the order a card's links list them.
const FOLDERS: [string, string, string][] = (['document', 'page', 'sketch', 'file'] as const).map((k) => [
  k,
  KIND_FACTS[k].folder,
  KIND_FACTS[k].ext,
]);

/** The project's documents, pages, sketches and files, each kind sorted by name; hidden files are left out. Creates no folder. */
export async function libraryItems(project: string): Promise<LibraryItem[]> {
  const out: LibraryItem[] = [];
  for (const [kind, folder, ext] of FOLDERS) {
    const path = libraryReadPath(project, folder);
    if (!(await host().fileExists(path))) continue;
    const names = (await host().listFolder(path))
      .filter((e) => e.isFile && !e.name.startsWith('.') && e.name.endsWith(ext))
      .map((e) => (ext ? e.name.slice(0, -ext.length) : e.name))
      .sort();
    for (const name of names) out.push({ kind, name });
  }
  return out;
}

// Whether the project has the item: its one file, not hidden and a name that stays inside its folder.
async function hasItem(project: string, kind: string, name: string): Promise<boolean> {
  const where = FOLDERS.find(([k]) => k === kind);
  if (!where || !name || name.startsWith('.')) return false;
  let path: string;
  try {
    path = libraryReadPath(project, where[1], name + where[2]);
  } catch {
    return false;
  }
  return host().fileExists(path);
}

type Opener = (project: string, kind: string, name: string) => Promise<void>;
let opener: Opener = unbound('itemOpener');

/** The window installs how an item is shown. */
export function setItemOpener(open: Opener | null): void {
  opener = open ?? unbound('itemOpener');
}

/** Opens a linked item; throws the sentence to show when the project no longer has it or it cannot be shown. */
export async function openItem(project: string, cardTitle: string, kind: string, name: string): Promise<void> {
  const want = linkKind(kind);
  if (!(await hasItem(project, want, name))) throw new Error(gone(cardTitle, want, name));
  await opener(project, want, name);
}

/// The Library items a card can link to, read from the project folder, and opening one. The Library's own views plug
/// their opener in with `setItemOpener`; until they do, opening an item that exists refuses with a plain sentence.
import { host } from '../base/host';
import { docsFolder, filesFolder, pagesFolder, sketchesFolder } from '../base/paths';
import type { LibraryItem } from '../board/taskTab';
import { gone } from '../board/taskTab';

export const OPEN_NOT_BUILT = 'This build cannot open Library items yet.';

const FOLDERS: [string, (p: string) => Promise<string>, string][] = [
  ['document', docsFolder, '.md'],
  ['page', pagesFolder, '.html'],
  ['sketch', sketchesFolder, '.json'],
  ['file', filesFolder, ''],
];

/** The project's documents, pages, sketches and files, each kind sorted by name; hidden files are left out. */
export async function library_items(project: string): Promise<LibraryItem[]> {
  const out: LibraryItem[] = [];
  for (const [kind, folderOf, ext] of FOLDERS) {
    const folder = await folderOf(project);
    if (!(await host().fileExists(folder))) continue;
    const names = (await host().listFolder(folder))
      .filter((e) => e.isFile && !e.name.startsWith('.') && e.name.endsWith(ext))
      .map((e) => (ext ? e.name.slice(0, -ext.length) : e.name))
      .sort();
    for (const name of names) out.push({ kind, name });
  }
  return out;
}

let opener: ((project: string, kind: string, name: string) => Promise<void>) | null = null;

/** The Library's views install how an item is shown. */
export function setItemOpener(open: typeof opener): void {
  opener = open;
}

/** Opens a linked item; throws the sentence to show when the project no longer has it or it cannot be shown. */
export async function open_item(project: string, cardTitle: string, kind: string, name: string): Promise<void> {
  const want = kind === 'plan' ? 'document' : kind;
  const items = await library_items(project);
  if (!items.some((i) => i.kind === want && i.name === name)) throw new Error(gone(cardTitle, want, name));
  if (!opener) throw new Error(OPEN_NOT_BUILT);
  await opener(project, want, name);
}

export const RESOLVE_NOT_BUILT = 'This build cannot resolve comments on repo files yet.';

let resolver: ((project: string, comment: string, card: string) => Promise<void>) | null = null;

/** The Library's comment store installs how a repo-file comment is marked resolved by a card. */
export function setCommentResolver(resolve: typeof resolver): void {
  resolver = resolve;
}

/** Marks the repo-file comment a card was filed from as resolved by that card. */
export async function resolve_repo_comment(project: string, comment: string, card: string): Promise<void> {
  if (!resolver) throw new Error(RESOLVE_NOT_BUILT);
  await resolver(project, comment, card);
}

/// The document store: the one writer of `docs/<name>.md`. Lists, reads, makes, renames and deletes documents, and
/// applies a document an agent wrote or the human saved under a revision check.
import { host } from '../base/host';
import { docCommentsFilePath, docFilePath, docPath, docsFolder } from '../base/paths';
import { isSlug, slugify } from '../base/names';
import { writeAtomic } from '../base/settings';
import { collator } from './repo';
import { contentRev, deleteComments, queueOnFile, readContent, renameComments } from './content';

interface DocumentEntry {
  name: string;
  title: string;
}
export interface DocumentRead extends DocumentEntry {
  rev: string;
  text: string;
}

/** A guarded write that found the file moved on since the text it was made against. */
export class ChangedOnDisk extends Error {
  readonly label: string;
  constructor(name: string) {
    super(`${name} has changed on disk since it was read, so nothing was written.`);
    this.label = name;
  }
}

export const badDocumentName = (name: string) =>
  `\`${name}\` cannot name a document. A name is lower-case letters, digits and dashes, starting with a letter or a digit — it is what the file is called.`;
export const writtenWhileWaiting = (name: string) =>
  `${name} was written while this waited, so there is a document here now that this was never made against. Nothing was written.`;
export const documentRemoved = (name: string) => `${name} has been removed, so there is nothing left to write over.`;
export const NOT_TEXT = 'The document and its rev must be text.';

/**
 * The title: the first non-blank line when it is "#", blanks or tabs, then more; else the name. A line holding a
 * carriage return gives no title.
 */
export function documentTitle(name: string, text: string | undefined | null): string {
  const first = (text ?? '').split('\n').find((l) => l.trim() !== '');
  if (first === undefined || first.includes('\r')) return name;
  const m = /^#[ \t]+(.*)$/.exec(first);
  if (!m) return name;
  const title = m[1]!.replace(/[ \t]+$/, '');
  return title === '' ? name : title;
}

/** By title, then by name, both in the interface's locale. */
export const sortByTitle = <T extends DocumentEntry>(entries: readonly T[]): T[] =>
  [...entries].sort((a, b) => collator.compare(a.title, b.title) || collator.compare(a.name, b.name));

async function readDocument(project: string, name: string): Promise<string> {
  const text = await readContent(await docPath(project, name));
  if (text === null) throw new Error(`${await docPath(project, name)}: No such file or directory`);
  return text;
}

/** The names of the folder's ".md" files, in the order the folder lists them. */
async function documentNames(project: string): Promise<string[]> {
  const entries = await host().listFolder(await docsFolder(project));
  return entries.filter((e) => !e.isDirectory && e.name.endsWith('.md')).map((e) => e.name.slice(0, -3));
}

/** Every document with its title, sorted; one that cannot be read fails the list. */
export async function listDocuments(project: string): Promise<DocumentEntry[]> {
  const names = (await documentNames(project)).filter(isSlug);
  const entries = await Promise.all(names.map(async (name) => ({ name, title: documentTitle(name, await readDocument(project, name)) })));
  return sortByTitle(entries);
}

export async function loadDocument(project: string, name: string): Promise<DocumentRead> {
  const text = await readDocument(project, name);
  return { name, title: documentTitle(name, text), rev: contentRev(text), text };
}

// The names taken now: the caller's list may be older than the folder.
async function takenNames(project: string, names: readonly string[]): Promise<string[]> {
  return [...new Set([...names, ...(await documentNames(project))])];
}

/** Makes "# <title>\n" under a free name; a document made since the names were listed is never written over. */
export async function createDocument(project: string, title: string, names: readonly string[]): Promise<DocumentEntry> {
  for (;;) {
    const name = slugify(title, await takenNames(project, names));
    try {
      await host().writeText(await docPath(project, name), `# ${title}\n`, { createNew: true });
      return { name, title: documentTitle(name, `# ${title}\n`) };
    } catch (e) {
      // Taken between the listing and the write: list again.
      if (!(await host().fileExists(await docPath(project, name)))) throw e;
    }
  }
}

/** Renames the file and its comments to the title's slug; the text is not changed. Answers the new name. */
export async function renameDocument(project: string, name: string, title: string, names: readonly string[]): Promise<string> {
  const others = (await takenNames(project, names)).filter((n) => n !== name);
  const next = slugify(title, others);
  if (next === name) return name;
  const to = await docPath(project, next);
  if (await host().fileExists(to)) throw new Error(`${to}: File exists`);
  await host().renameFile(await docPath(project, name), to);
  await renameComments(docCommentsFilePath(project, name), docCommentsFilePath(project, next));
  return next;
}

export async function deleteDocument(project: string, name: string): Promise<void> {
  const path = await docPath(project, name);
  if (await host().fileExists(path)) await host().removeFile(path);
  await deleteComments(docCommentsFilePath(project, name));
}

/**
 * The guarded write of an agent's or the human's document. Runs on the file's queue, so of two writes made against
 * the same rev the second finds the first's text and is refused instead of silently winning.
 */
export async function applyAgentDocument(project: string, doc: { name: unknown; text: unknown; rev?: unknown }): Promise<DocumentRead> {
  const name = typeof doc.name === 'string' ? doc.name : String(doc.name);
  if (!isSlug(doc.name)) throw new Error(badDocumentName(name));
  if (typeof doc.text !== 'string' || (doc.rev !== undefined && doc.rev !== null && typeof doc.rev !== 'string')) throw new Error(NOT_TEXT);
  const text = doc.text;
  const rev = typeof doc.rev === 'string' ? doc.rev : undefined;
  // Two writes of one document apply in the order they were made: the folder's round trip comes once queued.
  const path = docFilePath(project, name);
  return queueOnFile(path, async () => {
    await docPath(project, name);
    const now = await readContent(path);
    const answer = { name, title: documentTitle(name, text), rev: contentRev(text), text };
    if (now === text) return answer;
    if (now !== null && rev === undefined) throw new Error(writtenWhileWaiting(name));
    if (now === null && rev !== undefined) throw new Error(documentRemoved(name));
    if (now !== null && contentRev(now) !== rev) throw new ChangedOnDisk(name);
    await writeAtomic(path, text);
    return answer;
  });
}

/** A store failure as the views show it: "<label>: <message>", the label being the name for a conflict. */
export function failureText(e: unknown): string {
  if (e instanceof ChangedOnDisk) return `${e.label}: ${e.message}`;
  if (e instanceof Error) return `Error: ${e.message}`;
  return String(e);
}

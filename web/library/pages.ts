/// The page store: the one writer of `pages/<name>.html` and of the pages' comments files. Lists, reads, makes,
/// renames, deletes and exports pages, and writes the pages agents file under a revision check.
import { host } from '../base/host';
import { pageCommentsFilePath, pageFilePath, pagePath, pagesFolder } from '../base/paths';
import { isSlug, slugify } from '../base/names';
import { writeAtomic } from '../base/atomicWrite';
import { ChangedOnDisk, sortByTitle } from './documents';
import {
  addComment,
  addReply,
  contentRev,
  deleteComments,
  isCommentId,
  queueOnFile,
  readContent,
  renameComments,
  type ContentComment,
} from './content';
import { NO_BODY, NO_TIME, agentReply, notACommentId } from './documentComments';
import { exportDocument } from './frames/policy';
import { checkPickedAnchor, type BridgeAnchor } from './frames/checks';

interface PageEntry {
  name: string;
  title: string;
}
export interface PageRead extends PageEntry {
  rev: string;
  html: string;
}

export const badPageName = (name: string) =>
  `\`${name}\` cannot name a page. A name is lower-case letters, digits and dashes, starting with a letter or a digit — it is what the file is called.`;
export const pageWrittenWhileWaiting = (name: string) =>
  `${name} was written while this waited, so there is a page here now that this was never drawn against. Nothing was written.`;
export const pageRemoved = (name: string) => `${name} has been removed, so there is nothing left to redraw.`;
export const PAGE_NOT_TEXT = "The page's html and its rev must be text.";

// Comments and raw-text elements, in one left-to-right pass, so a "<!--" inside a script does not swallow the rest.
const HIDDEN = /<!--[\s\S]*?(?:-->|$)|<(script|style|textarea)(?=[\s/>]|$)[\s\S]*?(?:<\/\1\s*>|$)/gi;
const TITLE = /<title\b[^>]*>([\s\S]*?)(?:<\/title>|$)/i;

/** The title shown for a page: its first title element outside comments, scripts, styles and textareas, else the name. */
export function pageTitle(name: string, html: string | undefined | null): string {
  const m = TITLE.exec((html ?? '').replace(HIDDEN, ''));
  const title = m ? m[1]!.split(/\s+/).filter(Boolean).join(' ') : '';
  return title || name;
}

/** The text of a new page titled `title` ("<" and ">" dropped from it). */
const newPageText = (title: string) =>
  [
    '<!doctype html>',
    '<html>',
    '<head>',
    '<meta charset="utf-8">',
    `<title>${title.replace(/[<>]/g, '')}</title>`,
    '</head>',
    '<body>',
    '</body>',
    '</html>',
    '',
  ].join('\n');

async function readHtml(project: string, name: string): Promise<string> {
  const path = await pagePath(project, name);
  const html = await readContent(path);
  if (html === null) throw new Error(`${path}: No such file or directory`);
  return html;
}

/** The names of the folder's ".html" files. */
async function pageNames(project: string): Promise<string[]> {
  const entries = await host().listFolder(await pagesFolder(project));
  return entries.filter((e) => !e.isDirectory && e.name.endsWith('.html')).map((e) => e.name.slice(0, -5));
}

/** Every page with its title, sorted; one that cannot be read fails the list. */
export async function listPages(project: string): Promise<PageEntry[]> {
  const names = (await pageNames(project)).filter(isSlug);
  return sortByTitle(await Promise.all(names.map(async (name) => ({ name, title: pageTitle(name, await readHtml(project, name)) }))));
}

/** The page as stored: read strictly, a byte-order mark kept, so its rev is the one the MCP side computes. */
export async function readPage(project: string, name: string): Promise<PageRead> {
  const html = await readHtml(project, name);
  return { name, title: pageTitle(name, html), rev: contentRev(html), html };
}

/**
 * Writes a page an agent filed: new (no rev) or over the revision it read. Runs on the page file's queue, so of two
 * writes against one rev the second is refused. Bytes that are not UTF-8 fail the read and are never written over.
 */
export async function writeAgentPage(project: string, page: { name: unknown; html: unknown; rev?: unknown }): Promise<PageRead> {
  const name = typeof page.name === 'string' ? page.name : String(page.name);
  if (!isSlug(page.name)) throw new Error(badPageName(name));
  if (typeof page.html !== 'string' || (page.rev !== undefined && page.rev !== null && typeof page.rev !== 'string')) throw new Error(PAGE_NOT_TEXT);
  const html = page.html;
  const rev = typeof page.rev === 'string' ? page.rev : undefined;
  // Two writes of one page apply in the order they were made: the folder's round trip comes once queued.
  const path = pageFilePath(project, name);
  return queueOnFile(path, async () => {
    await pagePath(project, name);
    const now = await readContent(path);
    const answer = { name, title: pageTitle(name, html), rev: contentRev(html), html };
    if (rev === undefined) {
      if (now === html) return answer;
      if (now !== null) throw new Error(pageWrittenWhileWaiting(name));
    } else {
      if (now === null) throw new Error(pageRemoved(name));
      if (contentRev(now) !== rev) throw new ChangedOnDisk(name);
    }
    await writeAtomic(path, html);
    return answer;
  });
}

// The names taken now: the caller's list may be older than the folder.
async function takenNames(project: string, names: readonly string[]): Promise<string[]> {
  return [...new Set([...names, ...(await pageNames(project))])];
}

/** Makes a new page under a free name from the title; a page made since the names were listed is never written over. */
export async function newPage(project: string, title: string, names: readonly string[]): Promise<PageEntry> {
  const text = newPageText(title);
  for (;;) {
    const name = slugify(title, await takenNames(project, names));
    const path = await pagePath(project, name);
    try {
      await queueOnFile(path, () => host().writeText(path, text, { createNew: true }));
      return { name, title: pageTitle(name, text) };
    } catch (e) {
      // Taken between the listing and the write: list again.
      if (!(await host().fileExists(path))) throw e;
    }
  }
}

/**
 * Renames the page to the title's name (the title inside is not changed); answers the new name. The page moves on its
 * file's queue and its comments on theirs, so a comment queued for the old name lands before the move, not after it.
 */
export async function renamePage(project: string, name: string, title: string, names: readonly string[]): Promise<string> {
  const next = slugify(
    title,
    (await takenNames(project, names)).filter((n) => n !== name),
  );
  if (next === name) return name;
  const from = await pagePath(project, name);
  const to = await pagePath(project, next);
  await queueOnFile(from, async () => {
    if (await host().fileExists(to)) throw new Error(`${to}: File exists`);
    await host().renameFile(from, to);
  });
  await renameComments(pageCommentsFilePath(project, name), pageCommentsFilePath(project, next));
  return next;
}

/** Removes the page and its comments, each when there. */
export async function deletePage(project: string, name: string): Promise<void> {
  const path = await pagePath(project, name);
  await queueOnFile(path, async () => {
    if (await host().fileExists(path)) await host().removeFile(path);
  });
  await deleteComments(pageCommentsFilePath(project, name));
}

/**
 * Writes `<temp>/morvex-pages/<name>.html` and opens it with the desktop's default program. The frame policy goes in
 * with it, so the page loads nothing from the network in the browser either.
 */
export async function openPageInBrowser(name: string, html: string): Promise<void> {
  if (!isSlug(name)) throw new Error(badPageName(name));
  const h = host();
  const folder = `${(await h.tempFolder()).replace(/\/+$/, '')}/morvex-pages`;
  await h.makeFolder(folder, true);
  const path = `${folder}/${name}.html`;
  await h.writeText(path, exportDocument(html));
  await h.openWithDefault(path);
}

/** Asks where to save the page and writes its html there exactly; a cancelled dialog does nothing. */
export async function savePageAs(name: string, html: string): Promise<void> {
  const path = await host().saveDialog({ defaultPath: `${name}.html`, filters: [{ name: 'HTML', extensions: ['html'] }] });
  if (path) await host().writeText(path, html);
}

// ---- Page comments ----

/** A page comment's anchor as stored: the whole page, an element's data-id, or a path of element steps. */
export type PageAnchor = { kind: 'page' } | { kind: 'id'; id: string } | { kind: 'path'; under?: string; path: string; tag: string };

/** What a stored anchor reads as in the rail. */
export function pageAnchorLabel(anchor: ContentComment['anchor'] | undefined): string {
  if (anchor?.kind === 'id') return String(anchor.id);
  if (anchor?.kind === 'path')
    return typeof anchor.under === 'string' && anchor.under ? `<${String(anchor.tag)}> in ${anchor.under}` : `<${String(anchor.tag)}>`;
  return 'The whole page';
}

/** The bridge's form of a stored anchor; none for the whole page, which is never pinned. */
export function bridgeAnchor(anchor: ContentComment['anchor'] | undefined): BridgeAnchor | null {
  if (anchor?.kind === 'id' && typeof anchor.id === 'string') return { id: anchor.id };
  if (anchor?.kind === 'path' && typeof anchor.path === 'string' && typeof anchor.tag === 'string')
    return { ...(typeof anchor.under === 'string' ? { under: anchor.under } : {}), path: anchor.path, tag: anchor.tag };
  return null;
}

/** The stored anchor of an element picked in the frame. */
export function pickedAnchor(pick: BridgeAnchor): PageAnchor {
  if ('id' in pick) return { kind: 'id', id: pick.id };
  return { kind: 'path', ...(pick.under !== undefined ? { under: pick.under } : {}), path: pick.path, tag: pick.tag };
}

export const notAPage = (name: unknown) => `${JSON.stringify(name)} is not a page name.`;
export const NO_PAGE_ANCHOR = 'The comment is anchored to nothing a page has.';

/** An agent's anchor as stored: the older whole-page kind "design" becomes "page"; an element's is checked as a pick is. */
function agentPageAnchor(anchor: unknown): PageAnchor {
  const a = typeof anchor === 'object' && anchor !== null && !Array.isArray(anchor) ? (anchor as Record<string, unknown>) : null;
  if (a?.kind === 'page' || a?.kind === 'design') return { kind: 'page' };
  let picked: BridgeAnchor | undefined;
  if (a?.kind === 'id') picked = checkPickedAnchor({ id: a.id });
  else if (a?.kind === 'path') picked = checkPickedAnchor({ ...(a.under !== undefined ? { under: a.under } : {}), path: a.path, tag: a.tag });
  if (!picked) throw new Error(NO_PAGE_ANCHOR);
  return pickedAnchor(picked);
}

function checkedLine(event: Record<string, unknown>, at: number | undefined, id: unknown): { design: string; id: string; body: string; at: number } {
  if (!isSlug(event.design)) throw new Error(notAPage(event.design));
  if (!isCommentId(id)) throw new Error(notACommentId(id));
  if (typeof event.body !== 'string') throw new Error(NO_BODY);
  if (typeof at !== 'number' || !Number.isFinite(at)) throw new Error(NO_TIME);
  return { design: event.design, id, body: event.body, at };
}

/** A "designComment" line: the comment added to the page's comments file (an id already there is kept). */
export async function writePageComment(project: string, event: Record<string, unknown>, at: number | undefined): Promise<void> {
  const c = checkedLine(event, at, event.id);
  const anchor = agentPageAnchor(event.anchor);
  await addComment(pageCommentsFilePath(project, c.design), { id: c.id, at: c.at, from: 'assistant', anchor, body: c.body, replies: [] });
}

/** A "designReply" line: the reply appended to the named comment of the page's comments file. */
export async function writePageReply(project: string, event: Record<string, unknown>, at: number | undefined): Promise<void> {
  const c = checkedLine(event, at, event.comment);
  await addReply(pageCommentsFilePath(project, c.design), c.id, agentReply(event, c.at, c.body));
}

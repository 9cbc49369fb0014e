/// Files mode's rules: which branches a repo offers, open comment counts per path, the pending count, and sending the
/// pending comments to the assistant.
import type { ProjectRecord, RepoRecord } from '../project/project';
import type { Card } from '../board/board';
import { ticketBranchOf } from '../cardForm/cardForm';
import { pendingCount, sendThenAsk, type AssistantAsk, type ContentComment, type PendingSend } from '../library/content';

export const NO_REPOS = 'This project has no repos.';
export const NOTHING_TO_BROWSE = 'Nothing to browse.';
export const PICK_A_FILE = 'Pick a file.';
export const READING_FILE = 'Reading the file…';
export const couldNotRead = (path: string) => `Could not read ${path}.`;
export const revealNote = (branch: string) => `Reveal opens your own checkout. It can differ from ${branch}.`;
export const REVEAL = 'Reveal on disk';
export const atTip = (folder: string, branch: string) => `${folder} · at the tip of ${branch}`;
export const openCommentsTitle = (n: number) => (n === 1 ? '1 open comment' : `${n} open comments`);
export const LINE_TYPED_OVER = 'Line typed over';
export const lineHead = (n: number) => `Line ${n}`;
export const COMMENT_HINT = 'Comment on this line…';
export const cardLabel = (id: string) => `Card ${id}`;
export const CARD_TITLE = 'The card filed from this comment';
export const NEW_CARD = 'New card';
export const NEW_CARD_TITLE = 'File a card from this comment';
export const firstOfTotal = (n: number, total: string) => `The first ${n} of ${total}. Type more to narrow.`;
export const NO_MATCH = 'No file matches.';
export const READING = 'Reading…';
export const EMPTY = 'Empty';
export const CLEAR_TITLE = 'Clear the search';
export const FIND_TITLE = 'Find a file';
export const PICKER_TITLE = 'Repo and branch';

/** The branch a repo is read at when none is chosen. */
export const defaultBranchOf = (r: Pick<RepoRecord, 'defaultBranch'>) => r.defaultBranch || 'main';

/** A repo's branches to browse: its default, then the ticket branches and branches of the cards working in it. */
export function branchChoices(p: ProjectRecord, repo: RepoRecord, cards: readonly Card[]): string[] {
  const out: string[] = [defaultBranchOf(repo)];
  const add = (b: unknown) => typeof b === 'string' && b && !out.includes(b) && out.push(b);
  const live = cards.filter((c) => c.column !== 'done' && Array.isArray(c.repos) && c.repos.includes(repo.name));
  for (const c of live) add(ticketBranchOf(p, c));
  for (const c of live) if (c.column !== 'backlog' && c.column !== 'ready') add(c.branch);
  return out;
}

const pathOf = (c: ContentComment) => {
  const a = c.anchor as { path?: unknown } | undefined;
  return typeof a?.path === 'string' ? a.path : null;
};

/** Unresolved comments per anchor path. */
export function openCommentCounts(list: readonly ContentComment[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const c of list) {
    const path = typeof c === 'object' && c && c.resolved !== true ? pathOf(c) : null;
    if (path !== null) counts.set(path, (counts.get(path) ?? 0) + 1);
  }
  return counts;
}

/** The open comments on every path under a folder. */
export function folderCount(counts: ReadonlyMap<string, number>, folder: string): number {
  let n = 0;
  for (const [path, count] of counts) if (path.startsWith(`${folder}/`)) n += count;
  return n;
}

/** What a send would carry: stored pending items, typed replies of open comments, and a typed draft. */
export function filesPending(list: readonly ContentComment[], replies: Readonly<Record<string, string>>, draftText: string | null): number {
  const open = new Set(list.filter((c) => typeof c === 'object' && c && c.resolved !== true).map((c) => c.id));
  const typed = Object.entries(replies).filter(([id, t]) => open.has(id) && t.trim() !== '').length;
  return pendingCount(list).count + typed + (draftText !== null && draftText.trim() !== '' ? 1 : 0);
}

/** The question that asks the assistant to file cards from the sent comments. */
export function fileCardsText(ids: readonly string[], repo: string, branch: string): string {
  const which = ids.length === 1 ? `comment ${ids[0]}` : `comments ${ids.join(', ')}`;
  return `File cards from ${which} on ${repo} at ${branch}.`;
}

/** Sends the pending comments on a repo branch and asks the assistant to file cards from them. */
export function sendRepoComments(
  path: string,
  send: PendingSend,
  repo: string,
  branch: string,
  assistant: AssistantAsk,
): Promise<{ all: ContentComment[]; ids: string[]; failed?: string }> {
  return sendThenAsk(path, send, (ids) => fileCardsText(ids, repo, branch), assistant);
}

/// Comments on lines of repo files: the assistant's "repoComment" lines written to the comments file of the repo and
/// branch, the card filed from a comment marked on it, and what an agent asked Files mode to show.
import { host } from '../base/host';
import { checkBranch } from '../base/names';
import { repoCommentsFilePath } from '../base/paths';
import { store } from '../base/store';
import type { ProjectRecord } from '../project/project';
import { addComment, isCommentId, markCarded, type ContentComment } from './content';
import { isObject } from '../base/objects';

/** Where a repo comment sits: the line's whole text is the anchor, found again on every read. */
export interface RepoAnchor {
  repo: string;
  branch: string;
  path: string;
  line: number;
  context: string;
}

export const noSuchRepo = (repo: unknown, p: ProjectRecord) =>
  `This project has no repo called ${JSON.stringify(repo)}. It has: ${p.repos.map((r) => r.name).join(', ')}`;
export const notACommentId = (id: unknown) => `${JSON.stringify(id)} is not a comment id.`;
export const NO_ANCHOR = 'The comment is anchored to no line of a file.';
export const NO_BODY = 'The comment has no text.';
export const NO_TIME = 'The line has no time.';

/** The repo anchor of a comment, or null when it is not one. */
export function repoAnchorOf(c: Pick<ContentComment, 'anchor'>): RepoAnchor | null {
  const a = c.anchor as unknown;
  if (!isObject(a)) return null;
  const { repo, branch, path, line, context } = a;
  if (typeof repo !== 'string' || typeof branch !== 'string' || typeof path !== 'string' || typeof context !== 'string') return null;
  if (typeof line !== 'number' || !Number.isInteger(line) || line < 1) return null;
  return { repo, branch, path, line, context };
}

/** Moves when a repo comments file changed outside the open view (an agent's comment, a card filed from one): project
 * id -> a running count. */
export const repoCommentsNoted = store<ReadonlyMap<string, number>>(new Map());

/** The comments file of a project's repo at a branch; the branch must be one git could name. Creates nothing. */
export function repoCommentsFile(project: ProjectRecord, repo: string, branch: string): string {
  checkRepoBranch(project, repo, branch);
  return repoCommentsFilePath(project.id, repo, branch);
}

function checkRepoBranch(project: ProjectRecord, repo: string, branch: string): void {
  if (!project.repos.some((r) => r.name === repo)) throw new Error(noSuchRepo(repo, project));
  checkBranch('The branch', branch);
}

/** A "repoComment" line: the comment added to the comments file of its repo and branch (an id already there is kept). */
export async function writeRepoComment(project: ProjectRecord, event: Record<string, unknown>, at: number | undefined): Promise<void> {
  const anchor = repoAnchorOf({ anchor: event.anchor as ContentComment['anchor'] });
  if (!anchor) throw new Error(NO_ANCHOR);
  checkRepoBranch(project, anchor.repo, anchor.branch);
  if (!isCommentId(event.id)) throw new Error(notACommentId(event.id));
  if (typeof event.body !== 'string') throw new Error(NO_BODY);
  if (typeof at !== 'number' || !Number.isFinite(at)) throw new Error(NO_TIME);
  const path = repoCommentsFile(project, anchor.repo, anchor.branch);
  const a = { repo: anchor.repo, branch: anchor.branch, path: anchor.path, line: anchor.line, context: anchor.context };
  await addComment(path, { id: event.id, at, from: 'assistant', anchor: a as unknown as ContentComment['anchor'], body: event.body, replies: [] });
  noteRepoComments(project.id);
}

const noteRepoComments = (project: string) => repoCommentsNoted.set((m) => new Map(m).set(project, (m.get(project) ?? 0) + 1));

/** Records the card filed from a repo comment on it, which resolves it. */
export async function markRepoCommentCarded(
  project: ProjectRecord,
  at: { repo: string; branch: string; comment: string },
  card: string,
): Promise<void> {
  if (!isCommentId(at.comment)) throw new Error(notACommentId(at.comment));
  await markCarded(repoCommentsFile(project, at.repo, at.branch), at.comment, card);
  // An open Files mode reads the file again, so the comment shows its card and offers no second one.
  noteRepoComments(project.id);
}

/** A file an agent asked to show: Files mode opens it at the repo's default branch. `at` tells requests apart. */
interface ShownFile {
  project: string;
  repo: string;
  path: string;
  line?: number;
  endLine?: number;
  at: number;
}
export const shownFile = store<ShownFile | null>(null);

/** Hands Files mode a file to show in the project; Files mode reads it through its own checks. */
export function showInFiles(project: string, repo: string, path: string, line?: number, endLine?: number): void {
  shownFile.set({ project, repo, path, ...(line === undefined ? {} : { line }), ...(endLine === undefined ? {} : { endLine }), at: host().now() });
}

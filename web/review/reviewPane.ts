/// The card review pane's rules: where comments sit in a diff or a whole file, the order they are walked in, the file
/// list, the scope labels, the sentences of the code area, the hidden ranges of a diff and selected lines.
import type { ChangeData, FileData, HunkData } from 'react-diff-view';
import { getChangeKey } from 'react-diff-view/esm/utils/diff/getChangeKey';
import { cardDiff, changeCounts, diffFilePath, findChange, type CommitEntry, type ParsedDiff } from './diffs';
import type { Card } from '../board/board';
import type { RepoRecord } from '../project/project';
import type { ReviewComment } from './review';
import { collator, countText, readSourceFile, splitLines } from '../library/repo';
import { errorMessage } from '../base/errors';
import { plural } from '../base/plural';

// ---- Texts ----

export const READING_DIFF = 'Reading the diff…';
export const READING_FILE = 'Reading the file…';
export const ALL_CHANGES = 'All the changes';
export const WAS_ANCHORED = 'Was anchored to';
export const CONTEXT = 'Context';
const SINCE_FORK = 'Since fork';
const sinceText = (branch: string) => `Since ${branch}`;
export const COMPARE = 'Compare against';
export const NOT_IN_DIFF = 'This file is not in the diff.';
export const NO_HIGHLIGHT = 'no highlighting past 5,000 lines';
export const cannotExpandText = (refusal: string) => `cannot expand · ${refusal}`;
export const showLinesText = (n: number) => `Show ${countText(n)} ${n === 1 ? 'line' : 'lines'}`;
export const EXPAND_ALL = 'Expand all';
export const COLLAPSE = 'Collapse';
export const readOnlyText = (reason: string) => `read-only · ${reason}`;
export const READ_ONLY_TITLE = 'The agent can overwrite edits while it is working.';
export const couldNotReadText = (path: string) => `Could not read ${path}.`;
export const nameMissingText = (commit: boolean) => `A comment can name a file this ${commit ? 'commit' : 'worktree'} does not have.`;
export const OWN_CHECKOUT = 'This is your own checkout, not the commit that this task landed. Every task since has landed on top of the file.';
export const goneText = (n: number) => `${plural(n, 'comment whose line is gone', 'comments whose line is gone')}`;
export const heldText = (n: number) => `${plural(n, 'comment on this file, held while you edit', 'comments on this file, held while you edit')}`;
export const filesText = (n: number) => `${plural(n, 'file')}`;
export const inReviewText = (n: number) => `${plural(n, 'comment in this review', 'comments in this review')}`;
export const landedOnText = (target: string) => `Landed on ${target}`;
export const LANDED_RECORD = 'the worktree is gone, so this is a record rather than a review';
export const ASK_AGENT = 'Ask agent';

const READ_ONLY_LANDED = 'the worktree is gone and a commit is not editable';
const READ_ONLY_OLDER = "an older commit is not the card's files now";

// ---- Scope ----

/** What the pane compares against: the fork point, the default branch, or one commit. */
export type Scope = 'fork' | 'trunk' | { commit: string };

export const scopeKey = (s: Scope) => (typeof s === 'object' ? `commit:${s.commit}` : s);
export const scopeOf = (key: string): Scope => (key.startsWith('commit:') ? { commit: key.slice('commit:'.length) } : (key as 'fork' | 'trunk'));

/** A commit as the scope picker lists it: short id and subject, the subject cut to 35 characters and "…" past 36. */
export function commitLabel(c: CommitEntry): string {
  const subject = [...c.subject].length > 36 ? `${[...c.subject].slice(0, 35).join('')}…` : c.subject;
  return `${c.sha.slice(0, 7)} ${subject}`;
}

export function scopeLabel(s: Scope, defaultBranch: string, commits: readonly CommitEntry[] = []): string {
  if (s === 'fork') return SINCE_FORK;
  if (s === 'trunk') return sinceText(defaultBranch);
  const c = commits.find((x) => x.sha === s.commit);
  return c ? commitLabel(c) : s.commit.slice(0, 7);
}

/** A commit scope that is not the last commit of the card's branch: its lines are not the card's now. */
export const olderCommit = (s: Scope, commits: readonly CommitEntry[]) => typeof s === 'object' && commits.at(-1)?.sha !== s.commit;

// ---- Read-only reason ----

/** Why the File view cannot be edited now, or null. */
export function readOnlyReason(landed: boolean, older: boolean, running: boolean, sub: string | undefined): string | null {
  if (landed) return READ_ONLY_LANDED;
  if (older) return READ_ONLY_OLDER;
  return agentStateSentence(running, sub);
}

/** What the agent's session is doing, as the File view says it; null while it is quiet. */
function agentStateSentence(running: boolean, sub: string | undefined): string | null {
  if (!running || sub === 'idle' || sub === 'gone') return null;
  if (sub === 'working') return 'the agent is working';
  if (sub === 'waiting') return 'the agent is waiting on you';
  if (sub === 'blocked') return 'the agent is waiting on a confirmation';
  return 'the session has not said what it is doing yet';
}

// ---- Placement ----

const textOf = (c: ChangeData) => c.content;
const matches = (lineText: string, context: string) => lineText === context || lineText.slice(1) === context;

/** Where each comment sits among the shown changes of a file: by change key, plus those with no place. */
export function placeInDiff(
  comments: readonly ReviewComment[],
  changes: readonly ChangeData[],
): { at: Map<string, ReviewComment[]>; gone: ReviewComment[] } {
  const keys = new Set(changes.map(getChangeKey));
  const at = new Map<string, ReviewComment[]>();
  const gone: ReviewComment[] = [];
  for (const c of comments) {
    let key: string | null = c.changeKey && keys.has(c.changeKey) ? c.changeKey : null;
    if (key === null && typeof c.context === 'string' && changes.some((ch) => matches(textOf(ch), c.context!))) {
      const found = findChange([...changes], c.context, c.line);
      key = found ? getChangeKey(found) : null;
    }
    if (key === null) gone.push(c);
    else at.set(key, [...(at.get(key) ?? []), c]);
  }
  return { at, gone };
}

/** The line among equal ones nearest to `line`, the earliest on a tie; 0 when none. */
function nearest(lines: readonly string[], ok: (t: string) => boolean, line: number): number {
  let best = 0;
  lines.forEach((t, i) => {
    const n = i + 1;
    if (ok(t) && (best === 0 || Math.abs(n - line) < Math.abs(best - line))) best = n;
  });
  return best;
}

/** Where each comment sits in the whole file: by line number, plus those with no place. */
export function placeInFile(
  comments: readonly ReviewComment[],
  lines: readonly string[],
): { at: Map<number, ReviewComment[]>; gone: ReviewComment[] } {
  const at = new Map<number, ReviewComment[]>();
  const gone: ReviewComment[] = [];
  for (const c of comments) {
    const line = c.line ?? 1;
    const ctx = c.context;
    const n = typeof ctx === 'string' ? nearest(lines, (t) => t === ctx, line) || nearest(lines, (t) => t.slice(1) === ctx, line) : 0;
    if (n === 0) gone.push(c);
    else at.set(n, [...(at.get(n) ?? []), c]);
  }
  return { at, gone };
}

// ---- Navigation ----

type NavKey = [number, number, string, number];

/** A comment's place in the walk: its repo's position, its file's position in the list as shown, its path, its line. */
function navKey(c: ReviewComment, repos: readonly string[], filesOf: (repo: string) => readonly string[]): NavKey {
  if (!c.file) return [-1, -1, '', 0];
  const r = repos.indexOf(c.repo ?? '');
  const f = filesOf(c.repo ?? '').indexOf(c.file);
  return [r < 0 ? Number.MAX_SAFE_INTEGER : r, f < 0 ? Number.MAX_SAFE_INTEGER : f, c.file, c.line ?? 0];
}

const compareKeys = (a: NavKey, b: NavKey) => a[0] - b[0] || a[1] - b[1] || (a[2] < b[2] ? -1 : a[2] > b[2] ? 1 : 0) || a[3] - b[3];

/** The comments in walking order. */
export function navOrder(
  comments: readonly ReviewComment[],
  repos: readonly string[],
  filesOf: (repo: string) => readonly string[],
): ReviewComment[] {
  return comments
    .map((c, i) => ({ c, k: navKey(c, repos, filesOf), i }))
    .sort((a, b) => compareKeys(a.k, b.k) || a.i - b.i)
    .map((x) => x.c);
}

/** The comment one step on (+1) or back (−1) with wrap-around; the first when none is chosen. */
export function stepComment(order: readonly ReviewComment[], chosen: string | null, step: 1 | -1): string | null {
  if (order.length === 0) return null;
  const at = chosen === null ? -1 : order.findIndex((c) => c.id === chosen);
  if (at < 0) return order[0]!.id;
  return order[(at + step + order.length) % order.length]!.id;
}

/** "<i> of <n>", 1 when nothing is chosen; null when there is no comment to walk to. */
export function navText(order: readonly ReviewComment[], chosen: string | null): string | null {
  if (order.length === 0) return null;
  const at = chosen === null ? -1 : order.findIndex((c) => c.id === chosen);
  return `${at < 0 ? 1 : at + 1} of ${order.length}`;
}

// ---- The file list ----

/** One row of the changed-file list. */
export interface ListedFile {
  path: string;
  added: number;
  removed: number;
  kind: string;
  was?: string;
  open: number;
  done: number;
}

const folderOf = (path: string) => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '.');
export const baseName = (path: string) => path.slice(path.lastIndexOf('/') + 1);

/** The diff's files as the list shows them, with their counts and comment marks. */
export function listedFiles(files: readonly FileData[], comments: readonly ReviewComment[], repo: string): ListedFile[] {
  return files.map((f) => {
    const path = diffFilePath(f);
    const { added, removed } = changeCounts([f]);
    const own = comments.filter((c) => c.repo === repo && c.file === path);
    const renamed = f.type === 'rename' && f.oldPath !== f.newPath;
    return {
      path,
      added,
      removed,
      kind: f.type,
      ...(renamed ? { was: folderOf(f.oldPath) === folderOf(path) ? baseName(f.oldPath) : f.oldPath } : {}),
      open: own.filter((c) => !c.resolved).length,
      done: own.filter((c) => c.resolved).length,
    };
  });
}

/** The second line of a flat row: folder, the old name, and the counts. */
export function fileMeta(f: ListedFile, grouped = false): string {
  const counts = f.kind === 'delete' ? 'deleted' : f.kind === 'rename' ? '' : `+${f.added} −${f.removed}`;
  const parts = [grouped ? '' : folderOf(f.path), f.was !== undefined ? ` · was ${f.was}` : '', counts ? (grouped ? counts : ` · ${counts}`) : ''];
  return parts.join('');
}

/** Folder paths in list order: "." first, then segment by segment, so a folder sorts right after its parent. */
function compareFolders(a: string, b: string): number {
  if (a === b) return 0;
  if (a === '.') return -1;
  if (b === '.') return 1;
  const x = a.split('/');
  const y = b.split('/');
  for (let i = 0; i < Math.min(x.length, y.length); i++) {
    const c = collator.compare(x[i]!, y[i]!);
    if (c !== 0) return c;
  }
  return x.length - y.length;
}

interface FolderGroup {
  folder: string;
  files: ListedFile[];
  added: number;
  removed: number;
}

/** The files gathered by folder, folders in list order, files in diff order. */
export function groupByFolder(files: readonly ListedFile[]): FolderGroup[] {
  const groups = new Map<string, ListedFile[]>();
  for (const f of files) groups.set(folderOf(f.path), [...(groups.get(folderOf(f.path)) ?? []), f]);
  return [...groups.entries()]
    .sort(([a], [b]) => compareFolders(a, b))
    .map(([folder, list]) => ({
      folder,
      files: list,
      added: list.reduce((n, f) => n + f.added, 0),
      removed: list.reduce((n, f) => n + f.removed, 0),
    }));
}

/** The paths in the order the list shows them. */
export const shownOrder = (files: readonly ListedFile[], grouped: boolean) =>
  (grouped ? groupByFolder(files).flatMap((g) => g.files) : [...files]).map((f) => f.path);

/** The rail's width: the stored one (172 by default), no wider than the larger of 120 and the pane less 300. */
export const railFor = (stored: number | null, pane: number) => Math.min(stored ?? 172, Math.max(120, pane - 300));

// ---- Sentences around the list and the code ----

export interface PaneFacts {
  scope: Scope;
  older: boolean;
  landed: boolean;
  repos: number;
  target: string;
  defaultBranch: string;
  base: string;
  repo: string;
  landing: boolean;
}

/** Where a repo's card work lands and what it last landed as, from the card's per-repo records. */
export function landingOf(card: Card, repo: RepoRecord | null): { target: string; landing: { before?: string; after?: string } | undefined } {
  const landing = repo ? (card.landedByRepo as Record<string, { before?: string; after?: string }> | undefined)?.[repo.name] : undefined;
  const target = repo
    ? ((card.targetByRepo as Record<string, string> | undefined)?.[repo.name] ??
      (card.baseByRepo as Record<string, string> | undefined)?.[repo.name] ??
      repo.defaultBranch ??
      'main')
    : 'main';
  return { target, landing };
}

/** The facts the pane's notes are chosen by. */
export function paneFactsOf(card: Card, repo: RepoRecord | null, repos: number, scope: Scope, older: boolean): PaneFacts {
  const { target, landing } = landingOf(card, repo);
  return {
    scope,
    older,
    landed: !card.started,
    repos,
    target,
    defaultBranch: repo?.defaultBranch || 'main',
    base: (card.baseByRepo as Record<string, string> | undefined)?.[repo?.name ?? ''] ?? repo?.defaultBranch ?? 'main',
    repo: repo?.name ?? '',
    landing: Boolean(landing),
  };
}

export function listNote(f: PaneFacts): string {
  if (typeof f.scope === 'object')
    return f.older ? "An older commit. Its lines are not the card's lines now, so it takes no new comments." : 'One commit on its own.';
  if (f.landed) return f.scope === 'trunk' ? `Everything on ${f.target} since ${f.defaultBranch}.` : `What this task changed on ${f.target}.`;
  if (f.repos > 1) return `One review across ${f.repos} repos. Comments carry the repo in the path.`;
  return 'Uncommitted and untracked work is included.';
}

/** What the code area says when the diff is loaded and no file is selected. */
export function emptyText(f: PaneFacts): string {
  if (typeof f.scope === 'object') return 'This commit changed nothing.';
  if (f.scope === 'trunk') return `Nothing changed against ${f.defaultBranch} yet.`;
  if (f.landed && !f.landing) return `This task reached Done without a merge Morvex recorded in ${f.repo}, so there is no commit left to read it at.`;
  if (f.landed) return `The merge that landed this task added nothing to ${f.target}.`;
  if (f.repos > 1) return `Nothing changed in any of the ${f.repos} repos yet.`;
  return `Nothing changed against ${f.base} yet.`;
}

// ---- Gaps ----

/** Hidden old lines: before hunk `before` (or after the last when it is the hunk count), from `start` to `end`. */
export interface Gap {
  before: number;
  start: number;
  end: number;
}

/** The hidden ranges of a modified file's hunks; `oldLines` is the old side's length when known. */
export function gapsOf(hunks: readonly HunkData[], oldLines: number | null): Gap[] {
  const out: Gap[] = [];
  let next = 1;
  hunks.forEach((h, i) => {
    if (h.oldStart > next) out.push({ before: i, start: next, end: h.oldStart - 1 });
    next = h.oldStart + h.oldLines;
  });
  if (hunks.length && oldLines !== null && oldLines >= next) out.push({ before: hunks.length, start: next, end: oldLines });
  return out;
}

/** Whether a file's hidden lines can be shown: modified, with hunks and a known left side. */
export const expandable = (f: Pick<FileData, 'type' | 'hunks'>, left: string | undefined) =>
  f.type !== 'add' && f.type !== 'delete' && f.hunks.length > 0 && Boolean(left);

// ---- Selected lines ----

/** Each change's line on the new side; a deleted line counts as the new line it sits before. */
export function newSideLines(hunks: readonly HunkData[]): Map<string, number> {
  const out = new Map<string, number>();
  for (const h of hunks) {
    let next = h.newStart;
    for (const c of h.changes) {
      if (c.type === 'insert') next = c.lineNumber + 1;
      else if (c.type === 'normal') next = c.newLineNumber + 1;
      out.set(getChangeKey(c), c.type === 'insert' ? c.lineNumber : c.type === 'normal' ? c.newLineNumber : next);
    }
  }
  return out;
}

/** The smallest and largest positive numbers of the selected rows, or null. */
export function selectedRange(lines: readonly number[]): { from: number; to: number } | null {
  const ok = lines.filter((n) => Number.isFinite(n) && n > 0);
  return ok.length ? { from: Math.min(...ok), to: Math.max(...ok) } : null;
}

/** A file's changes across its hunks. */
export const changesOf = (hunks: readonly HunkData[]): ChangeData[] => hunks.flatMap((h) => h.changes);

// ---- Reading ----

/** Every repo's diff of one load, read together; a repo that fails gives its error instead. */
export interface Loaded {
  diffs: Record<string, ParsedDiff>;
  errors: Record<string, string>;
}

export async function loadDiffs(card: Card, repos: readonly RepoRecord[], scope: Scope, project: string): Promise<Loaded> {
  const out: Loaded = { diffs: {}, errors: {} };
  await Promise.all(
    repos.map((r) =>
      cardDiff(card, r, scope, project).then(
        (d) => void (out.diffs[r.name] = d),
        (e: unknown) => void (out.errors[r.name] = errorMessage(e)),
      ),
    ),
  );
  return out;
}

/** The old side of a file at the diff's left commit, as lines, or the refusal that keeps its gaps shut. */
export type OldSide = { lines: string[] } | { refused: string };

export async function readOldSide(repo: RepoRecord, left: string, oldPath: string): Promise<OldSide> {
  const got = await readSourceFile({ kind: 'commit', root: repo.path, rev: left }, oldPath);
  return 'text' in got ? { lines: splitLines(got.text) } : { refused: got.refused };
}

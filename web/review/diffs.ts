/// A card's changes per repository as parsed diffs, its own commits, and which kinds of diff make sense for it.
import type { ChangeData, FileData } from 'react-diff-view';
// The parser alone: the package's index brings its views, which stay in the diff view's chunk.
import { parseDiff } from 'react-diff-view/esm/utils/parse';
import { runGit, gitOutput, gitSucceeds, baseRef, gitFailure } from '../base/git';
import { host } from '../base/host';
import { checkBranch } from '../base/names';
import { openProject as openBoardProject } from '../board/board';
import { worktreeFolder } from '../base/paths';
import type { RepoRecord } from '../project/project';
import type { Card } from '../board/board';
import { isObject } from '../base/objects';

/** A parsed unified diff: its files with their hunks and changes, the counts, and what its old side was read at. */
export interface ParsedDiff {
  files: FileData[];
  added: number;
  removed: number;
  left?: string;
}

/** "fork": the card's own work since it forked; "trunk": against the default branch; or one commit. */
type DiffMode = 'fork' | 'trunk' | { commit: string };

export interface CommitEntry {
  sha: string;
  subject: string;
}

const emptyDiff = (): ParsedDiff => ({ files: [], added: 0, removed: 0 });

// Names are printed as they are (not octal-quoted) so non-ASCII paths read as themselves; the few names git still
// quotes (quotes, backslashes, control characters) are unquoted below.
const PLAIN_NAMES = ['-c', 'core.quotePath=false'];

/** Standard output as git printed it (a diff's last context line can be a lone blank); a failure throws. */
async function gitText(dir: string, args: string[]): Promise<string> {
  const ran = await runGit(dir, args);
  if (ran.code !== 0) throw new Error(gitFailure(dir, args, ran));
  return ran.stdout;
}

const withNewline = (t: string) => (t === '' || t.endsWith('\n') ? t : `${t}\n`);

// ---- Parsing ----

/** Reads a name git C-quoted ("\"a\\tb\"", octal bytes for the rest); a name without quotes comes back unchanged. */
export function unquoteName(text: string): string {
  if (!text.startsWith('"') || !text.endsWith('"') || text.length < 2) return text;
  const bytes: number[] = [];
  const body = text.slice(1, -1);
  const simple: Record<string, number> = { a: 7, b: 8, t: 9, n: 10, v: 11, f: 12, r: 13, '"': 34, '\\': 92 };
  for (let i = 0; i < body.length; i++) {
    const c = body[i]!;
    if (c !== '\\') {
      bytes.push(...new TextEncoder().encode(c));
      continue;
    }
    const next = body[i + 1] ?? '';
    if (/[0-7]/.test(next)) {
      bytes.push(parseInt(body.slice(i + 1, i + 4), 8));
      i += 3;
    } else {
      bytes.push(simple[next] ?? next.charCodeAt(0));
      i += 1;
    }
  }
  return new TextDecoder().decode(new Uint8Array(bytes));
}

// A name on a "---"/"+++" line: git adds a tab after a name holding a blank.
function sideName(raw: string): string {
  const name = unquoteName(raw.endsWith('\t') ? raw.slice(0, -1) : raw);
  if (name === '/dev/null') return name;
  return name.startsWith('a/') || name.startsWith('b/') ? name.slice(2) : name;
}

// The two names of a "diff --git a/X b/Y" line: quoted names are read as tokens; plain ones are equal unless a
// rename or copy line names them, so the line splits in the middle.
function headerNames(rest: string): [string, string] | null {
  if (rest.startsWith('"')) {
    const end = quotedEnd(rest, 0);
    const first = unquoteName(rest.slice(0, end + 1));
    const second = rest.slice(end + 2);
    return [first.slice(2), unquoteName(second).slice(2)];
  }
  if (rest.endsWith('"')) {
    const start = rest.lastIndexOf(' "');
    return [rest.slice(2, start), unquoteName(rest.slice(start + 1)).slice(2)];
  }
  const n = (rest.length - 5) / 2;
  if (Number.isInteger(n) && rest.startsWith('a/') && rest.slice(2 + n, 5 + n) === ' b/') {
    const x = rest.slice(2, 2 + n);
    if (rest.slice(5 + n) === x) return [x, x];
  }
  return null;
}

function quotedEnd(text: string, start: number): number {
  for (let i = start + 1; i < text.length; i++) {
    if (text[i] === '\\') i++;
    else if (text[i] === '"') return i;
  }
  return text.length - 1;
}

/** What git's own lines say of one file of a diff. */
interface DiffNames {
  oldPath: string;
  newPath: string;
  added: boolean;
  deleted: boolean;
  binary: boolean;
}

/** The old and new names of each file of a git diff, in order, read from git's own lines. */
function diffNames(text: string): DiffNames[] {
  const out: DiffNames[] = [];
  let cur: (DiffNames & { fromSides: boolean }) | null = null;
  let inHunks = false;
  const finish = () => {
    if (!cur) return;
    if (!cur.fromSides) {
      if (cur.added) cur.oldPath = '/dev/null';
      if (cur.deleted) cur.newPath = '/dev/null';
    }
    out.push({ oldPath: cur.oldPath, newPath: cur.newPath, added: cur.added, deleted: cur.deleted, binary: cur.binary });
  };
  for (const line of text.split('\n')) {
    if (line.startsWith('diff --git ')) {
      finish();
      const names = headerNames(line.slice('diff --git '.length)) ?? ['', ''];
      cur = { oldPath: names[0], newPath: names[1], fromSides: false, added: false, deleted: false, binary: false };
      inHunks = false;
      continue;
    }
    if (!cur || inHunks) continue;
    if (line.startsWith('@@')) inHunks = true;
    else if (line.startsWith('Binary files ') || line === 'GIT binary patch') cur.binary = true;
    else if (line.startsWith('new file mode')) cur.added = true;
    else if (line.startsWith('deleted file mode')) cur.deleted = true;
    else if (line.startsWith('rename from ') || line.startsWith('copy from ')) cur.oldPath = unquoteName(line.slice(line.indexOf('from ') + 5));
    else if (line.startsWith('rename to ') || line.startsWith('copy to ')) cur.newPath = unquoteName(line.slice(line.indexOf('to ') + 3));
    else if (line.startsWith('--- ')) {
      cur.oldPath = sideName(line.slice(4));
      cur.fromSides = true;
    } else if (line.startsWith('+++ ')) {
      cur.newPath = sideName(line.slice(4));
      cur.fromSides = true;
    }
  }
  finish();
  return out;
}

/** Counts the inserted and deleted lines of parsed files. */
export function changeCounts(files: FileData[]): { added: number; removed: number } {
  let added = 0;
  let removed = 0;
  for (const f of files)
    for (const h of f.hunks)
      for (const c of h.changes) {
        if (c.type === 'insert') added++;
        else if (c.type === 'delete') removed++;
      }
  return { added, removed };
}

/** A unified diff as git printed it, parsed, with every file's names taken from git's lines. */
export function parseDiffText(text: string): ParsedDiff {
  if (!text.trim()) return emptyDiff();
  const files = parseDiff(text);
  const names = diffNames(text);
  files.forEach((f, i) => {
    const n = names[i];
    if (!n) return;
    if (n.oldPath || n.newPath) {
      f.oldPath = n.oldPath;
      f.newPath = n.newPath;
    }
    // The parser misses a binary file's line, and with it whether the file is new or gone.
    if (n.binary) f.isBinary = true;
    if (n.added) f.type = 'add';
    else if (n.deleted) f.type = 'delete';
  });
  return { files, ...changeCounts(files) };
}

/** A file's new path, else its old one, ignoring "/dev/null"; "(unknown)" when neither. */
export function diffFilePath(file: Pick<FileData, 'oldPath' | 'newPath'>): string {
  if (file.newPath && file.newPath !== '/dev/null') return file.newPath;
  if (file.oldPath && file.oldPath !== '/dev/null') return file.oldPath;
  return '(unknown)';
}

/** A change's line: the new line number of an unchanged line, else its own. */
export const changeLine = (c: ChangeData): number => (c.type === 'normal' ? c.newLineNumber : c.lineNumber);

/**
 * The change a quoted line names: one whose text equals it (nearest to `line` when several do and a line is given,
 * else the first), else one whose text without its first character equals it, else the change at that line.
 */
export function findChange(changes: ChangeData[], context: string | undefined, line: number | undefined): ChangeData | null {
  if (context !== undefined && context !== '') {
    const equal = changes.filter((c) => c.content === context);
    if (equal.length > 1 && line !== undefined) {
      return equal.reduce((best, c) => (Math.abs(changeLine(c) - line) < Math.abs(changeLine(best) - line) ? c : best));
    }
    if (equal.length) return equal[0]!;
    const trimmed = changes.find((c) => c.content.slice(1) === context);
    if (trimmed) return trimmed;
  }
  if (line === undefined) return null;
  return changes.find((c) => changeLine(c) === line) ?? null;
}

// ---- What a card's diff reads ----

/** A landing record of a card in a repo. */
interface Landing {
  before: string;
  after: string;
}

/** Sentences of the refusals: a value from the card that git must not see. */
const notCommitText = (what: string, value: string) => `${what} \`${value}\` is not a commit id.`;

const checkSha = (what: string, v: string): string => {
  if (!/^[0-9a-f]{4,64}$/i.test(v)) throw new Error(notCommitText(what, v));
  return v;
};

function landingOf(card: Card, repo: string): Landing | null {
  const l = isObject(card.landedByRepo) ? card.landedByRepo[repo] : undefined;
  if (!isObject(l) || typeof l.before !== 'string' || typeof l.after !== 'string' || !l.before || !l.after) return null;
  return { before: checkSha('The landing start', l.before), after: checkSha('The landing end', l.after) };
}

const nonEmpty = (v: unknown): string | null => (typeof v === 'string' && v ? v : null);

/** The card's base in a repo: the landing's start when it landed, else its recorded base branch. */
function baseOf(card: Card, repo: string): string | null {
  const landed = landingOf(card, repo);
  if (landed) return landed.before;
  const b = nonEmpty(card.baseByRepo?.[repo]);
  return b === null ? null : checkBranch('The base branch', b);
}

/** The card's target branch in a repo (`targetByRepo`, else `baseByRepo`), checked; null when neither. */
function targetBranch(card: Card, repo: string): string | null {
  const t = nonEmpty(card.targetByRepo?.[repo]) ?? nonEmpty(card.baseByRepo?.[repo]);
  return t === null ? null : checkBranch('The target branch', t);
}

const defaultOf = (r: RepoRecord) => checkBranch('The default branch', r.defaultBranch || 'main');

const branchOf = (card: Card): string | null => {
  const b = nonEmpty(card.branch);
  return b === null ? null : checkBranch("The card's branch", b);
};

/** The ref to start from for a branch name or a commit id: the freshest ref of a branch, a commit as it is. */
const freshest = async (dir: string, base: string): Promise<string> => (/^[0-9a-f]{40,64}$/i.test(base) ? base : baseRef(dir, base));

/** ["fork"] when the card's reference branch (its base once started, else its target) is the default branch, else both. */
export function diffModes(card: Card, repo: RepoRecord): ('fork' | 'trunk')[] {
  const ref = card.started
    ? nonEmpty(card.baseByRepo?.[repo.name])
    : (nonEmpty(card.targetByRepo?.[repo.name]) ?? nonEmpty(card.baseByRepo?.[repo.name]));
  return ref === (repo.defaultBranch || 'main') ? ['fork'] : ['fork', 'trunk'];
}

/** The commits of `from..to` along first parents, oldest first; empty when git fails. */
async function listCommits(dir: string, from: string, to: string): Promise<CommitEntry[]> {
  const ran = await runGit(dir, ['rev-list', '--first-parent', '--reverse', '--format=%s', '--end-of-options', `${from}..${to}`]);
  if (ran.code !== 0) return [];
  const lines = ran.stdout.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  const out: CommitEntry[] = [];
  for (let i = 0; i + 1 < lines.length; i += 2) {
    const head = lines[i]!;
    if (!head.startsWith('commit ')) break;
    out.push({ sha: head.slice('commit '.length), subject: lines[i + 1]! });
  }
  return out;
}

const verifies = (dir: string, rev: string) => gitSucceeds(dir, ['rev-parse', '--verify', '--quiet', '--end-of-options', rev]);

async function exists(path: string): Promise<boolean> {
  return host().fileExists(path);
}

/** The card's own commits in a repo, oldest first; empty when there is nothing to show. */
export async function cardCommits(card: Card, repo: RepoRecord, project: string | null = openBoardProject()): Promise<CommitEntry[]> {
  if (!card.started) {
    const landed = landingOf(card, repo.name);
    if (!landed) return [];
    const end = (await verifies(repo.path, `${landed.after}^2`)) ? `${landed.after}^2` : landed.after;
    return listCommits(repo.path, landed.before, end);
  }
  const base = baseOf(card, repo.name);
  if (base === null) return [];
  let dir = repo.path;
  let end: string;
  const tree = project ? worktreeFolder(project, card.id, repo.name) : null;
  if (tree && (await exists(tree))) {
    dir = tree;
    end = 'HEAD';
  } else {
    const branch = branchOf(card);
    if (branch === null) return [];
    end = `refs/heads/${branch}`;
  }
  if (!(await verifies(dir, end))) return [];
  const mb = await runGit(dir, ['merge-base', '--end-of-options', await freshest(dir, base), end]);
  if (mb.code !== 0) return [];
  return listCommits(dir, mb.stdout.trim(), end);
}

/**
 * The left side of a card's "fork" diff: the fork point, or, when the card's branch merged newer work of the default
 * branch and the card does not target it, the tree the fork point and that merged work make together.
 */
async function forkLeftSide(dir: string, card: Card, repo: RepoRecord, fork: string, end: string): Promise<string> {
  const trunk = defaultOf(repo);
  if (targetBranch(card, repo.name) === trunk) return fork;
  const after = await runGit(dir, ['rev-list', '--first-parent', '--end-of-options', await freshest(dir, trunk), `^${fork}`]);
  if (after.code !== 0) return fork;
  const trunkCommits = new Set(after.stdout.split('\n').filter(Boolean));
  const merges = await gitOutput(dir, ['rev-list', '--merges', '--parents', '--end-of-options', `${fork}..${end}`]);
  const merged = new Set<string>();
  for (const line of merges.split('\n').filter(Boolean)) {
    for (const parent of line.split(' ').slice(2)) if (trunkCommits.has(parent)) merged.add(parent);
  }
  if (merged.size === 0) return fork;
  const newest = (await gitOutput(dir, ['merge-base', '--independent', '--end-of-options', ...merged])).split('\n').filter(Boolean);
  if (newest.length !== 1) return fork;
  const tree = await runGit(dir, ['merge-tree', '--write-tree', '--end-of-options', fork, newest[0]!]);
  if (tree.code !== 0) return fork;
  return tree.stdout.split('\n')[0]!.trim() || fork;
}

const withLeft = (d: ParsedDiff, left: string): ParsedDiff => ({ ...d, left });

/** One commit against its parent; a root commit is shown whole; a missing commit gives the empty diff. */
export async function commitDiff(dir: string, sha: string): Promise<ParsedDiff> {
  checkSha('The commit', sha);
  if (!(await gitSucceeds(dir, ['cat-file', '-e', `${sha}^{commit}`]))) return emptyDiff();
  if (!(await verifies(dir, `${sha}^`))) return parseDiffText(await gitText(dir, [...PLAIN_NAMES, 'show', '--format=', '--end-of-options', sha]));
  const parent = await gitOutput(dir, ['rev-parse', '--verify', '--end-of-options', `${sha}^`]);
  return withLeft(parseDiffText(await gitText(dir, [...PLAIN_NAMES, 'diff', '--end-of-options', parent, sha])), parent);
}

async function landedDiff(card: Card, landed: Landing, repo: RepoRecord, mode: 'fork' | 'trunk'): Promise<ParsedDiff> {
  const dir = repo.path;
  const left =
    mode === 'trunk'
      ? await gitOutput(dir, ['merge-base', '--end-of-options', defaultOf(repo), landed.after])
      : await forkLeftSide(dir, card, repo, landed.before, landed.after);
  return withLeft(parseDiffText(await gitText(dir, [...PLAIN_NAMES, 'diff', '--end-of-options', left, landed.after])), left);
}

const startingBranch = (card: Card, repo: RepoRecord, mode: 'fork' | 'trunk') => (mode === 'trunk' ? defaultOf(repo) : baseOf(card, repo.name));

async function branchDiff(card: Card, repo: RepoRecord, mode: 'fork' | 'trunk'): Promise<ParsedDiff> {
  const dir = repo.path;
  const branch = branchOf(card);
  if (branch === null || !(await verifies(dir, `refs/heads/${branch}`))) return emptyDiff();
  const start = startingBranch(card, repo, mode);
  if (start === null) return emptyDiff();
  const ref = `refs/heads/${branch}`;
  const mb = await runGit(dir, ['merge-base', '--end-of-options', await freshest(dir, start), ref]);
  if (mb.code !== 0) return emptyDiff();
  const fork = mb.stdout.trim();
  const left = mode === 'fork' ? await forkLeftSide(dir, card, repo, fork, ref) : fork;
  return withLeft(parseDiffText(await gitText(dir, [...PLAIN_NAMES, 'diff', '--end-of-options', left, ref])), left);
}

/** The files git does not track and does not ignore, read NUL-separated so every name comes through as it is. */
async function untrackedFiles(dir: string): Promise<string[]> {
  return (await gitText(dir, ['ls-files', '-z', '--others', '--exclude-standard'])).split('\0').filter(Boolean);
}

/** The card's diff in a repo: its worktree with uncommitted and untracked work, its branch, or its landing. */
export async function cardDiff(
  card: Card,
  repo: RepoRecord,
  mode: DiffMode = 'fork',
  project: string | null = openBoardProject(),
): Promise<ParsedDiff> {
  if (typeof mode === 'object') return commitDiff(repo.path, mode.commit);
  if (!card.started) {
    const landed = landingOf(card, repo.name);
    return landed ? landedDiff(card, landed, repo, mode) : emptyDiff();
  }
  const dir = project ? worktreeFolder(project, card.id, repo.name) : null;
  if (!dir || !(await exists(dir))) return branchDiff(card, repo, mode);
  const start = startingBranch(card, repo, mode);
  if (start === null) return emptyDiff();
  const fork = await gitOutput(dir, ['merge-base', '--end-of-options', await freshest(dir, start), 'HEAD']);
  const left = mode === 'fork' ? await forkLeftSide(dir, card, repo, fork, 'HEAD') : fork;
  const texts = [await gitText(dir, [...PLAIN_NAMES, 'diff', '--end-of-options', left])];
  for (const file of await untrackedFiles(dir)) {
    const ran = await runGit(dir, [...PLAIN_NAMES, 'diff', '--no-index', '--', '/dev/null', file]);
    if (ran.stdout.trim()) texts.push(ran.stdout);
  }
  return withLeft(parseDiffText(texts.map(withNewline).join('')), left);
}

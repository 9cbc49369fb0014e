/// Reading a project's repos for the code panes: where to read (a worktree or a revision), folder levels, every file,
/// whole-word search with definition spotting, fuzzy path matching, reading one text file within fixed limits, a
/// guarded save, and showing a file in the file manager.
import { host } from '../base/host';
import { runGit, gitOutput } from '../base/git';
import { checkBranch } from '../base/names';
import { joinPath, worktreePath } from '../base/paths';
import type { ProjectRecord } from '../project/project';
import { thousands } from '../agents/transcript/summary';
import { errorMessage } from '../base/errors';

/** Where files are read: a folder on disk (a card's worktree), or a repo folder at a revision. */
export type RepoSource = { kind: 'worktree'; root: string } | { kind: 'commit'; root: string; rev: string };

/** One entry of a folder level. */
export interface TreeEntry {
  name: string;
  path: string;
  dir: boolean;
}

/** One line `grepWord` found. */
export interface GrepHit {
  path: string;
  line: number;
  text: string;
}

/** Grep hits split into definitions and uses, and how many there were. */
export interface DefinitionSplit {
  defined: GrepHit[];
  used: GrepHit[];
  total: number;
}

export type FileRead = { text: string } | { refused: string };

const MAX_BYTES = 1_048_576;
const MAX_LINES = 5000;
export const MAX_HITS = 100;

/** One comparison for every sort of names and paths, in the interface's locale. */
export const collator = new Intl.Collator();
/** A count as the interface writes it ("5,000"), whatever locale the desktop runs in. */
export const countText = (n: number) => thousands(n);

const NOT_TEXT = 'Not a text file.';
const tooLarge = (bytes: number) => `${countText(Math.round(bytes / 1024))} KB, over the 1 MB this pane draws.`;
const tooLong = (lines: number) => `${countText(lines)} lines, over the 5,000 this pane draws.`;
export const CHANGED_ON_DISK =
  'This file has changed on disk since the edit began — the agent has written it. Refresh to save over what is there now, or Discard to take its version.';
export const notInCheckout = (path: string) =>
  `Nothing at ${path}. This task's files are read at the commit it landed, and your checkout has moved since.`;
const couldNotReveal = (path: string, error: string) => `Could not reveal ${path}: ${error}`;

/** The text's lines: split on "\n", without the empty piece a final newline leaves. An empty text is one empty line. */
export function splitLines(text: string): string[] {
  const lines = text.split('\n');
  if (lines.length > 1 && lines[lines.length - 1] === '') lines.pop();
  return lines;
}

/** Tells sources apart: the root for a worktree, "<root>@<rev>" for a revision. */
export const sourceKey = (s: RepoSource) => (s.kind === 'worktree' ? s.root : `${s.root}@${s.rev}`);

/** A card's source in one repo: its worktree once started, else the commit it landed, else none. */
export async function cardSource(
  card: { id: string; started?: unknown; landedByRepo?: unknown },
  repo: string,
  project: ProjectRecord,
): Promise<RepoSource | null> {
  if (card.started) return { kind: 'worktree', root: await worktreePath(project.id, card.id, repo) };
  const landed = (card.landedByRepo as Record<string, { after?: unknown }> | undefined)?.[repo]?.after;
  const record = project.repos.find((r) => r.name === repo);
  if (typeof landed === 'string' && landed && record) return { kind: 'commit', root: record.path, rev: landed };
  return null;
}

// ---- Words ----

const WORD = /^[\p{L}\p{N}_$]$/u;
const isWordChar = (c: string | undefined) => c !== undefined && WORD.test(c);

/** The identifier at a code-point offset of the text, or null; a click just after a word still finds it. */
export function wordAt(text: string, offset: number): string | null {
  const chars = Array.from(text);
  let s = Math.max(0, Math.min(offset, chars.length));
  if (!isWordChar(chars[s]) && isWordChar(chars[s - 1])) s--;
  if (!isWordChar(chars[s])) return null;
  let a = s;
  let b = s;
  while (isWordChar(chars[a - 1])) a--;
  while (isWordChar(chars[b + 1])) b++;
  const word = chars.slice(a, b + 1).join('');
  return /^\p{N}/u.test(word) ? null : word;
}

const KEYWORDS = 'function\\*?|fn|func|def|class|struct|enum|trait|interface|type|impl|mod|module|object|record|namespace';
const NOT_BEFORE_HEAD = new Set([
  'return',
  'new',
  'await',
  'throw',
  'yield',
  'else',
  'if',
  'for',
  'while',
  'switch',
  'case',
  'catch',
  'when',
  'match',
]);
const W = '[\\p{L}\\p{N}_$]';

function definitionTests(word: string): ((text: string) => boolean)[] {
  const w = word.replaceAll('$', '\\$');
  const declared = new RegExp(`(?<!${W})(?:${KEYWORDS})\\s+${w}(?!${W})`, 'u');
  const bound = new RegExp(`(?<!${W})(?:const|let|var|val)\\s+(?:mut\\s+)?${w}(?!${W})`, 'u');
  const head = new RegExp(`^\\s*(?:[^\\s(=]+\\s+)*${w}\\s*(?:<[^>]*>)?\\(.*\\)[^;=()]*\\{\\s*$`, 'u');
  // CommonJS: `exports.w = …` and `module.exports.w = …` (not a comparison).
  const exported = new RegExp(`(?<![\\p{L}\\p{N}_$.])(?:module\\.)?exports\\.${w}\\s*=(?!=)`, 'u');
  const first = new RegExp(`(?<!${W})${w}`, 'u');
  const headed = (text: string) => {
    if (!head.test(text)) return false;
    const at = text.search(first);
    const before = at < 0 ? text : text.slice(0, at);
    return !(before.match(/[\p{L}\p{N}_$]+/gu) ?? []).some((x) => NOT_BEFORE_HEAD.has(x));
  };
  return [(t) => declared.test(t), (t) => bound.test(t), (t) => exported.test(t), headed];
}

/** Splits the hits for a word into its definitions and its uses, both cut so at most `limit` are shown. */
export function splitDefinitions(hits: readonly GrepHit[], word: string, limit = MAX_HITS): DefinitionSplit {
  const tests = definitionTests(word);
  const defs: GrepHit[] = [];
  const uses: GrepHit[] = [];
  for (const h of hits) (tests.some((t) => t(h.text)) ? defs : uses).push(h);
  const defined = defs.slice(0, limit);
  return { defined, used: uses.slice(0, Math.max(0, limit - defined.length)), total: hits.length };
}

// ---- Paths ----

/** The length of the shortest stretch of `s` that holds the letters of `q` in order (`s` is known to hold them). */
function tightest(s: string, q: readonly string[]): number {
  if (!q.length) return 0;
  let best = Infinity;
  for (let start = s.indexOf(q[0]!); start >= 0; start = s.indexOf(q[0]!, start + 1)) {
    let at = start + q[0]!.length;
    for (const c of q.slice(1)) {
      const i = s.indexOf(c, at);
      if (i < 0) return best;
      at = i + c.length;
    }
    best = Math.min(best, at - start);
  }
  return best;
}

/** The paths holding the query's letters in order, best first (in the file name before across folders, then the tighter match, then shorter). */
export function matchPaths(paths: readonly string[], query: string, limit = MAX_HITS): { total: number; paths: string[] } {
  const q = Array.from(query.toLowerCase());
  const inOrder = (s: string) => {
    let at = 0;
    for (const c of q) {
      const i = s.indexOf(c, at);
      if (i < 0) return false;
      at = i + c.length;
    }
    return true;
  };
  const ranked: { path: string; rank: number; span: number }[] = [];
  for (const path of paths) {
    const low = path.toLowerCase();
    if (!inOrder(low)) continue;
    const base = low.slice(low.lastIndexOf('/') + 1);
    const inBase = inOrder(base);
    // Within the file name the tighter match wins a tie: "authjs" puts auth.js before auth.test.js.
    ranked.push({ path, rank: inBase ? 0 : 1, span: inBase ? tightest(base, q) : 0 });
  }
  ranked.sort((a, b) => a.rank - b.rank || a.span - b.span || a.path.length - b.path.length || collator.compare(a.path, b.path));
  return { total: ranked.length, paths: ranked.slice(0, limit).map((r) => r.path) };
}

// ---- Listing and search ----

// Revisions come from cards, settings and agents: git's ref rules, and never an option.
const revOf = (s: RepoSource & { kind: 'commit' }) => checkBranch('The revision', s.rev);

/** One folder level ("" for the root) of a revision: folders first, then by name. */
export async function listLevel(source: RepoSource, dir: string): Promise<TreeEntry[]> {
  if (source.kind !== 'commit') throw new Error('Folder levels are read at a revision.');
  // After --end-of-options a "--" would be read as a path: the folder follows the revision directly.
  const args = ['ls-tree', '-z', '--end-of-options', revOf(source)];
  if (dir) args.push(`${dir}/`);
  const out = await gitOutput(source.root, args);
  const entries: TreeEntry[] = [];
  for (const piece of out.split('\0')) {
    if (!piece) continue;
    const tab = piece.indexOf('\t');
    if (tab < 0) continue;
    const type = piece.slice(0, tab).split(' ')[1];
    if (type !== 'tree' && type !== 'blob') continue;
    const path = piece.slice(tab + 1);
    entries.push({ name: path.slice(path.lastIndexOf('/') + 1), path, dir: type === 'tree' });
  }
  return entries.sort((a, b) => Number(b.dir) - Number(a.dir) || collator.compare(a.name, b.name));
}

/** Every file path of a revision, each once, in git's order. */
export async function listAllFiles(source: RepoSource): Promise<string[]> {
  if (source.kind !== 'commit') throw new Error('Every file is listed at a revision.');
  const rev = revOf(source);
  const ran = await runGit(source.root, ['ls-tree', '-r', '-z', '--name-only', '--end-of-options', rev], { distinct: true });
  if (ran.code !== 0) throw new Error(`git ls-tree -r -z --name-only ${rev} exited ${ran.code}\n${ran.stderr.trim()}`);
  // The host drops repeats and empty pieces (a listing runs to 100,000 paths): one split, each path NUL-ended.
  const paths = ran.stdout.split('\0');
  paths.pop();
  return paths;
}

/** Every line holding the word as a whole word. */
export async function grepWord(source: RepoSource, word: string): Promise<GrepHit[]> {
  const args = ['grep', '-n', '-z', '-w', '-F', '-I', '--no-color', '--no-column'];
  if (source.kind === 'worktree') args.push('--untracked');
  args.push('-e', word);
  const rev = source.kind === 'commit' ? revOf(source) : null;
  if (rev !== null) args.push(rev, '--');
  const ran = await runGit(source.root, args);
  if (ran.code === 1) return [];
  if (ran.code !== 0) throw new Error(`git grep exited ${ran.code}\n${ran.stderr.trim()}`);
  const hits: GrepHit[] = [];
  for (const l of ran.stdout.split('\n')) {
    const a = l.indexOf('\0');
    const b = a < 0 ? -1 : l.indexOf('\0', a + 1);
    if (b < 0) continue;
    let path = l.slice(0, a);
    if (rev !== null && path.startsWith(`${rev}:`)) path = path.slice(rev.length + 1);
    hits.push({ path, line: Number(l.slice(a + 1, b)), text: l.slice(b + 1) });
  }
  return hits;
}

// ---- Reading and saving ----

/**
 * The file of a worktree, or null when the path could leave it: an absolute path, a ".." part, or a symbolic link on
 * the way (an agent can commit one pointing anywhere).
 */
async function insideWorktree(root: string, path: string): Promise<string | null> {
  const parts = path.split('/');
  if (path.startsWith('/') || parts.some((p) => p === '..' || p === '.' || p === '' || p.includes('\0'))) return null;
  let at = root;
  for (const part of parts) {
    const entry = (await host().listFolder(at)).find((e) => e.name === part);
    // Nothing there: the read fails with the shell's own error for the missing file.
    if (!entry) return joinPath(root, ...parts);
    if (entry.isSymlink) return null;
    at = joinPath(at, part);
  }
  return at;
}

const fatal = new TextDecoder('utf-8', { fatal: true });

/** One text file of the source, or the sentence saying why it is not drawn. A large file is never read. */
export async function readSourceFile(source: RepoSource, path: string): Promise<FileRead> {
  let text: string;
  if (source.kind === 'worktree') {
    const file = await insideWorktree(source.root, path);
    if (file === null) return { refused: NOT_TEXT };
    const size = await host().fileSize(file);
    if (size > MAX_BYTES) return { refused: tooLarge(size) };
    const bytes = await host().readBytes(file);
    if (bytes.includes(0)) return { refused: NOT_TEXT };
    try {
      text = fatal.decode(bytes);
    } catch {
      return { refused: NOT_TEXT };
    }
  } else {
    const object = `${revOf(source)}:${path}`;
    const size = Number(await gitOutput(source.root, ['cat-file', '-s', '--end-of-options', object]));
    if (size > MAX_BYTES) return { refused: tooLarge(size) };
    const ran = await runGit(source.root, ['show', '--end-of-options', object]);
    if (ran.code !== 0) throw new Error(`git show ${object} exited ${ran.code}\n${ran.stderr.trim()}`);
    if (ran.stdout.includes('\0') || ran.stdout.includes('\uFFFD')) return { refused: NOT_TEXT };
    text = ran.stdout;
  }
  const lines = splitLines(text).length;
  return lines > MAX_LINES ? { refused: tooLong(lines) } : { text };
}

/** Writes the worktree file only while it still holds `was`; else fails and leaves what is there. */
export async function saveIfUnchanged(root: string, path: string, was: string, text: string): Promise<void> {
  const file = await insideWorktree(root, path);
  if (file === null) throw new Error(NOT_TEXT);
  if ((await host().readText(file)) !== was) throw new Error(CHANGED_ON_DISK);
  await host().writeText(file, text);
}

/** Shows the file in the file manager: the repo folder's own copy, which for a revision may differ from it. */
export async function revealOnDisk(source: RepoSource, path: string): Promise<void> {
  const full = joinPath(source.root, path);
  try {
    await host().revealInFolder(full);
  } catch (e) {
    throw new Error(source.kind === 'commit' ? notInCheckout(full) : couldNotReveal(full, errorMessage(e)));
  }
}

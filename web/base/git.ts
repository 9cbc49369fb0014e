/// The interface's git: every call goes through the native guarded runner `git_run`, in four calling forms.
import { aheadStore } from './ahead';
import { host } from './host';

/** What a git run (or a set-up command) gave. */
export interface Ran {
  code: number;
  stdout: string;
  stderr: string;
}

/** Options of the raw form. */
interface RunOptions {
  /** The output is a `-z` listing: the host answers each NUL-ended piece once (the first kept), empty ones dropped. */
  distinct?: boolean;
}

/** The raw form: the run's result as it came. */
export function runGit(dir: string, args: string[], options: RunOptions = {}): Promise<Ran> {
  if (!options.distinct) return host().invoke<Ran>('git_run', { dir, args });
  // A listing runs to megabytes: its output crosses as bytes, not as escaped JSON text.
  return host().invoke<Ran>('git_run', { dir, args, distinct: true }, { raw: ['stdout'] });
}

/** True when git exited 0. */
export async function gitSucceeds(dir: string, args: string[]): Promise<boolean> {
  return (await runGit(dir, args)).code === 0;
}

/** The failure text of the throwing forms. */
export function gitFailure(dir: string, args: string[], ran: Ran): string {
  return `git ${['-C', dir, ...args].join(' ')} exited ${ran.code}\n${ran.stderr.trim()}`;
}

/** The standard output trimmed; a non-zero exit throws the failure text. */
export async function gitOutput(dir: string, args: string[]): Promise<string> {
  const ran = await runGit(dir, args);
  if (ran.code !== 0) throw new Error(gitFailure(dir, args, ran));
  return ran.stdout.trim();
}

/** Like `gitOutput`, but null instead of throwing when `tolerate` accepts the standard error. */
export async function gitOutputOr(dir: string, args: string[], tolerate: (stderr: string) => boolean): Promise<string | null> {
  const ran = await runGit(dir, args);
  if (ran.code === 0) return ran.stdout.trim();
  if (tolerate(ran.stderr)) return null;
  throw new Error(gitFailure(dir, args, ran));
}

// When each folder last started a fetch; per window, lost on reload.
const lastFetch = new Map<string, number>();

// Folders last seen with a remote called origin: their fetch goes out at once, without asking for the remotes first.
const withOrigin = new Set<string>();

async function hasOrigin(dir: string): Promise<boolean> {
  const remotes = await gitOutput(dir, ['remote']);
  const has = remotes.split('\n').some((l) => l.trim() === 'origin');
  if (has) withOrigin.add(dir);
  else withOrigin.delete(dir);
  return has;
}

/** Fetches origin with pruning; null when the repo has no remote called origin. A failed fetch still counts. */
export async function fetchOrigin(dir: string): Promise<Ran | null> {
  const known = withOrigin.has(dir);
  if (!known && !(await hasOrigin(dir))) return null;
  lastFetch.set(dir, host().now());
  const ran = await runGit(dir, ['fetch', '--prune', 'origin']);
  // A failure may be origin removed since: only then are the remotes asked for.
  if (known && ran.code !== 0 && !(await hasOrigin(dir))) return null;
  return ran;
}

// Fetches begun ahead of the card start that uses them, by folder.
const ahead = aheadStore<Promise<Ran | null>>();

/**
 * Begins origin's fetch in each folder that has none begun ahead, for a card start about to follow; until the answered
 * function is called, `fetchOriginAhead` in that folder takes it instead of fetching again.
 */
export function fetchAhead(dirs: readonly string[]): () => void {
  return ahead.begin(
    dirs.map((dir) => [
      dir,
      () => {
        const ran = fetchOrigin(dir);
        // A start that takes the fetch meets its failure; one nobody took fails quietly.
        ran.catch(() => {});
        return ran;
      },
    ]),
  );
}

/** The fetch begun ahead in the folder, or null. */
export const fetchBegunAhead = (dir: string): Promise<Ran | null> | null => ahead.peek(dir) ?? null;

/** The fetch begun ahead in the folder, else a new one. */
export const fetchOriginAhead = (dir: string): Promise<Ran | null> => ahead.peek(dir) ?? fetchOrigin(dir);

/** True when `fetchOrigin` started a fetch in the folder less than `ms` ago. */
export function fetchedWithin(dir: string, ms: number): boolean {
  const at = lastFetch.get(dir);
  return at !== undefined && host().now() - at < ms;
}

/** origin's copy of the branch when it already holds the local one, else the branch as given. */
export async function baseRef(dir: string, branch: string): Promise<string> {
  const remote = `refs/remotes/origin/${branch}`;
  return (await gitSucceeds(dir, ['merge-base', '--is-ancestor', `refs/heads/${branch}`, remote])) ? remote : branch;
}

/** One registered worktree; `branch` is a full ref name, null when detached. */
export interface Worktree {
  path: string;
  branch: string | null;
  prunable: boolean;
}

/** Reads `git worktree list --porcelain`. */
export function parseWorktrees(text: string): Worktree[] {
  return text
    .split('\n\n')
    .map((block) => block.split('\n'))
    .filter((lines) => lines[0]!.startsWith('worktree '))
    .map((lines) => ({
      path: lines[0]!.slice('worktree '.length),
      branch: lines.find((l) => l.startsWith('branch '))?.slice('branch '.length) ?? null,
      prunable: lines.some((l) => l === 'prunable' || l.startsWith('prunable ')),
    }));
}

/** The repo's worktrees; empty when git fails. */
export async function worktrees(dir: string): Promise<Worktree[]> {
  const ran = await runGit(dir, ['worktree', 'list', '--porcelain']);
  return ran.code === 0 ? parseWorktrees(ran.stdout) : [];
}

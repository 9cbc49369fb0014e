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

// ---- The person's repositories ----

/**
 * What the app's git holds for one of the person's repositories: the origin recorded when the person added it (null:
 * none, so nothing is fetched or pushed) and the folder of the hooks they approved.
 */
export interface RepoPins {
  origin: string | null;
  hooks: string;
}

type PinsLookup = (dir: string) => RepoPins | null;
let pinsOf: PinsLookup = () => null;

/**
 * Binds the lookup from a folder (a repo's checkout or a worktree of it) to its repo's pins; the project records bind
 * it. A folder of no known repo gets none.
 */
export function bindRepoPins(lookup: PinsLookup): void {
  pinsOf = lookup;
}

/**
 * The raw form: the run's result as it came. In a folder of a known repo git runs the approved copies of its hooks,
 * never the folder a repository's config names, which every worktree shares and an agent can write.
 */
export function runGit(dir: string, args: string[], options: RunOptions = {}): Promise<Ran> {
  const pins = pinsOf(dir);
  const given = pins ? ['-c', `core.hooksPath=${pins.hooks}`, ...args] : args;
  if (!options.distinct) return host().invoke<Ran>('git_run', { dir, args: given });
  // A listing runs to megabytes: its output crosses as bytes, not as escaped JSON text.
  return host().invoke<Ran>('git_run', { dir, args: given, distinct: true }, { raw: ['stdout'] });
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

/** Every branch of origin, kept where everything reads origin's branches. */
const ORIGIN_HEADS = '+refs/heads/*:refs/remotes/origin/*';

/**
 * git's own programs at origin's end: a `receivepack` or `uploadpack` in the repo's config, which an agent can
 * write, never runs. Only the command-line option overrides it (of several config values git keeps the first).
 */
const OWN_UPLOAD = '--upload-pack=git-upload-pack';
const OWN_RECEIVE = '--receive-pack=git-receive-pack';

/** Whether the folder's repo has an origin recorded. */
export const hasOrigin = (dir: string): boolean => Boolean(pinsOf(dir)?.origin);

/**
 * Fetches every branch of the recorded origin into `refs/remotes/origin/`, by its address (never a remote the repo's
 * config names, whose url, refspecs and programs an agent can change); with `prune` the copies of branches origin
 * no longer has go. Null when the repo has no origin. A failed fetch still counts.
 */
export async function fetchOrigin(dir: string, prune = true): Promise<Ran | null> {
  const origin = pinsOf(dir)?.origin;
  if (!origin) return null;
  lastFetch.set(dir, host().now());
  return runGit(dir, ['fetch', ...(prune ? ['--prune'] : []), OWN_UPLOAD, '--end-of-options', origin, ORIGIN_HEADS]);
}

/**
 * Pushes the local branch to the same branch at the recorded origin; with `lease`, only while origin's branch is
 * still at that commit. Null when the repo has no origin. Nothing is written to the repo's config.
 */
export async function pushOrigin(dir: string, branch: string, lease?: string): Promise<Ran | null> {
  const origin = pinsOf(dir)?.origin;
  if (!origin) return null;
  const ref = `refs/heads/${branch}`;
  const ran = await runGit(dir, [
    'push',
    OWN_RECEIVE,
    ...(lease ? [`--force-with-lease=${ref}:${lease}`] : []),
    '--end-of-options',
    origin,
    `${ref}:${ref}`,
  ]);
  // A push by address moves no copy of origin's branch here, as one to a named remote does: it is fetched.
  if (ran.code === 0) await runGit(dir, ['fetch', OWN_UPLOAD, '--end-of-options', origin, `+${ref}:refs/remotes/origin/${branch}`]);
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

/// Questions the interface asks of git and of other programs' settings about the person's repositories: is a folder a
/// usable repo and what is its default branch, which local branches exist, whose initials sign comments, and which
/// folders Claude Code already trusts.
import { gitOutput, runGit } from '../base/git';
import { host } from '../base/host';
import { joinPath } from '../base/paths';
import { isObject } from '../base/objects';
import { errorMessage } from '../base/errors';

/** What a repo check found: a usable repo with its top folder and default branch, or the problem and its fix. */
export type RepoCheck = { ok: true; repo: string; base: string } | { ok: false; problem: string; fix?: string };

const NO_SUCH_DIRECTORY = 'No such directory.';
export const NOT_A_REPO = 'Not a git repository.';
const NOT_A_REPO_FIX = 'git init && git commit --allow-empty -m init';
export const NO_COMMITS = 'No commits yet. A worktree branches from a commit.';
const NO_COMMITS_FIX = 'git commit --allow-empty -m init';
const NO_IDENTITY = 'git has no user.name or user.email, so it cannot commit. Set both and try again.';

/** The path trimmed, a leading "~" (alone or before "/") made the home folder; "~user/x" stays as it is. */
export async function expandHome(path: string): Promise<string> {
  const p = path.trim();
  if (p !== '~' && !p.startsWith('~/')) return p;
  return joinPath(await host().userHome(), p.slice(1));
}

/** Local branches, most recently committed first, without the cards' own `morvex/` branches; none when git fails. */
export async function recentBranches(folder: string): Promise<string[]> {
  const ran = await runGit(folder, ['for-each-ref', '--format=%(refname:short)', '--sort=-committerdate', 'refs/heads']);
  if (ran.code !== 0) return [];
  return ran.stdout
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '' && !l.startsWith('morvex/'));
}

/** The repo's default branch: origin's HEAD, else main or master, else the current branch, else the newest; or "". */
export async function defaultBranch(folder: string): Promise<string> {
  const origin = await runGit(folder, ['symbolic-ref', 'refs/remotes/origin/HEAD']);
  if (origin.code === 0) return origin.stdout.trim().replace(/^refs\/remotes\/origin\//, '');
  for (const name of ['main', 'master']) {
    if ((await runGit(folder, ['rev-parse', '--verify', '--quiet', `refs/heads/${name}`])).code === 0) return name;
  }
  const current = await runGit(folder, ['symbolic-ref', '--short', 'HEAD']);
  if (current.code === 0) return current.stdout.trim();
  return (await recentBranches(folder))[0] ?? '';
}

/** Whether the folder can become a project's repo: a work tree with a commit. */
export async function checkRepo(path: string): Promise<RepoCheck> {
  const dir = await expandHome(path);
  const top = await runGit(dir, ['rev-parse', '--show-toplevel']);
  if (top.code !== 0) {
    if (top.stderr.includes('cannot change to')) return { ok: false, problem: NO_SUCH_DIRECTORY };
    return { ok: false, problem: NOT_A_REPO, fix: NOT_A_REPO_FIX };
  }
  const repo = top.stdout.trim();
  if ((await runGit(repo, ['rev-parse', 'HEAD'])).code !== 0) return { ok: false, problem: NO_COMMITS, fix: NO_COMMITS_FIX };
  return { ok: true, repo, base: await defaultBranch(repo) };
}

/** Makes the folder (or the work tree it lies in) a repo with one empty commit; throws git's failure text. */
export async function initRepo(path: string): Promise<void> {
  const dir = await expandHome(path);
  const top = await runGit(dir, ['rev-parse', '--show-toplevel']);
  const folder = top.code === 0 ? top.stdout.trim() : dir;
  await gitOutput(folder, ['init']);
  await gitOutput(folder, ['commit', '--allow-empty', '-m', 'init']);
}

/** A git failure as the person reads it; a missing identity says what to set. */
export function gitErrorText(error: unknown): string {
  const text = errorMessage(error);
  return text.includes('Author identity unknown') ? NO_IDENTITY : text;
}

/** The initials of git's user.name: the first letters of its first two words, upper-cased; "" when unset. */
export async function userInitials(folder: string): Promise<string> {
  const ran = await runGit(folder, ['config', 'user.name']);
  const name = ran.code === 0 ? ran.stdout.trim() : '';
  if (!name) return '';
  return name
    .split(/\s+/)
    .slice(0, 2)
    .map((w) => [...w][0]!.toUpperCase())
    .join('');
}

/** The `path` of the project repo the card names first, or null. */
export function repoPath(repos: readonly { name: string; path: string }[], names: readonly string[] | undefined): string | null {
  const first = names?.[0];
  return repos.find((r) => r.name === first)?.path ?? null;
}

// ---- Claude Code's settings file ----

/** `~/.claude.json` parsed, or null when missing; a file that does not parse fails with "<path>: <why>". */
async function claudeSettings(): Promise<unknown> {
  const h = host();
  const path = joinPath(await h.userHome(), '.claude.json');
  if (!(await h.fileExists(path))) return null;
  try {
    return JSON.parse(await h.readText(path));
  } catch (e) {
    throw new Error(`${path}: ${(e as Error).message}`);
  }
}

/**
 * The folders whose trust prompt the person accepted in Claude Code: the keys of `projects` in `~/.claude.json` with
 * `hasTrustDialogAccepted` set. No file trusts nothing; a file that does not parse fails with "<path>: <why>".
 * Claude Code also trusts every folder below a trusted one: ask `is_trusted`, not the set, whether a folder is.
 */
export async function claudeTrustedFolders(): Promise<Set<string>> {
  const value = await claudeSettings();
  const projects = isObject(value) && isObject(value.projects) ? value.projects : {};
  return new Set(
    Object.keys(projects).filter((k) => isObject(projects[k]) && Boolean((projects[k] as Record<string, unknown>).hasTrustDialogAccepted)),
  );
}

/** Whether Claude Code trusts the folder: it or a folder above it is in the trusted set. */
export function isTrusted(trusted: ReadonlySet<string> | readonly string[], folder: string): boolean {
  const set: ReadonlySet<string> = Array.isArray(trusted) ? new Set(trusted) : (trusted as ReadonlySet<string>);
  let f = folder.length > 1 ? folder.replace(/\/+$/, '') : folder;
  for (;;) {
    if (set.has(f) || set.has(`${f}/`)) return true;
    const cut = f.lastIndexOf('/');
    if (cut < 0 || f === '/') return false;
    f = cut === 0 ? '/' : f.slice(0, cut);
  }
}

/** Whether Claude Code finished its first-run set-up; false without the file. */
export async function claudeOnboarded(): Promise<boolean> {
  const value = await claudeSettings();
  return isObject(value) && value.hasCompletedOnboarding === true;
}

/** The last non-empty "/"-separated segment of a path, or the whole path. */
export function folderName(path: string): string {
  const parts = path.split('/').filter((p) => p !== '');
  return parts.length > 0 ? parts[parts.length - 1]! : path;
}

/// Questions the interface asks of a folder before it becomes a project's repo: is it a usable repo, what is its
/// default branch, which local branches it has. Every call goes through the guarded git runner.
import { host } from '../base/host';
import { gitOutput, gitSucceeds, runGit } from '../base/git';

export type RepoCheck = { ok: true; repo: string; base: string } | { ok: false; problem: string; fix?: string };

export const NO_SUCH_DIRECTORY = 'No such directory.';
export const NOT_A_REPO = 'Not a git repository.';
export const NOT_A_REPO_FIX = 'git init && git commit --allow-empty -m init';
export const NO_COMMITS = 'No commits yet. A worktree branches from a commit.';
export const NO_COMMITS_FIX = 'git commit --allow-empty -m init';
export const NO_IDENTITY = 'git has no user.name or user.email, so it cannot commit. Set both and try again.';

/** The path trimmed, a leading "~" alone or before "/" read as the home folder. */
export async function expand_home(path: string): Promise<string> {
  const p = path.trim();
  if (p === '~' || p.startsWith('~/')) return (await host().userHome()) + p.slice(1);
  return p;
}

/** Local branch names, most recently committed first, without the cards' own "morvex/" branches. */
export async function recent_branches(dir: string): Promise<string[]> {
  const ran = await runGit(dir, ['for-each-ref', '--format=%(refname:short)', '--sort=-committerdate', 'refs/heads']);
  if (ran.code !== 0) return [];
  return ran.stdout
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '' && !l.startsWith('morvex/'));
}

/** origin's HEAD, else main or master, else the checked-out branch, else the newest local branch, else "". */
export async function default_branch(dir: string): Promise<string> {
  const origin = await runGit(dir, ['symbolic-ref', 'refs/remotes/origin/HEAD']);
  if (origin.code === 0) return origin.stdout.trim().replace(/^refs\/remotes\/origin\//, '');
  for (const name of ['main', 'master']) if (await gitSucceeds(dir, ['rev-parse', '--verify', '--quiet', `refs/heads/${name}`])) return name;
  const current = await runGit(dir, ['symbolic-ref', '--short', 'HEAD']);
  if (current.code === 0) return current.stdout.trim();
  return (await recent_branches(dir))[0] ?? '';
}

/** Whether the folder can be a project's repo, and if not what is wrong and how it is mended. */
export async function check_repo(path: string): Promise<RepoCheck> {
  const dir = await expand_home(path);
  const top = await runGit(dir, ['rev-parse', '--show-toplevel']);
  if (top.code !== 0) {
    if (top.stderr.includes('cannot change to')) return { ok: false, problem: NO_SUCH_DIRECTORY };
    return { ok: false, problem: NOT_A_REPO, fix: NOT_A_REPO_FIX };
  }
  const repo = top.stdout.trim();
  if (!(await gitSucceeds(repo, ['rev-parse', 'HEAD']))) return { ok: false, problem: NO_COMMITS, fix: NO_COMMITS_FIX };
  return { ok: true, repo, base: await default_branch(repo) };
}

/** Makes the folder (or the work tree it lies in) a repo with one empty commit. */
export async function init_repo(path: string): Promise<void> {
  const dir = await expand_home(path);
  const top = await runGit(dir, ['rev-parse', '--show-toplevel']);
  const at = top.code === 0 ? top.stdout.trim() : dir;
  await gitOutput(at, ['init']);
  await gitOutput(at, ['commit', '--allow-empty', '-m', 'init']);
}

/** A git failure as people read it; a missing author identity says how to mend it. */
export function git_error_text(e: unknown): string {
  const text = e instanceof Error ? e.message : String(e);
  return text.includes('Author identity unknown') ? NO_IDENTITY : text;
}

/** The last non-empty "/"-separated segment of a path, or the whole path. */
export function folderName(path: string): string {
  const parts = path.split('/').filter((p) => p !== '');
  return parts.length > 0 ? parts[parts.length - 1]! : path;
}

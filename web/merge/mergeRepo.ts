/// Merging one repo of a card: the checks before git sees a card's branch names, the blockers, a landing found
/// rather than made, the merge itself in the user's checkout or the project's merge worktree, and the pushes.
import { baseRef, fetchOrigin, hasOrigin, pushOrigin, runGit, worktrees, type Ran } from '../base/git';
import { host } from '../base/host';
import { checkBranch } from '../base/names';
import { joinPath, mergeWorktreePath, workFolder, worktreePath } from '../base/paths';
import type { ProjectRecord, RepoRecord } from '../project/project';
import { landingBranch, type Card } from '../board/board';
import { errorMessage } from '../base/errors';

// ---- Texts ----

const noBranchText = (repo: string) => `${repo} has no branch to merge.`;
const ownTargetText = (branch: string, repo: string) =>
  `${branch} is its own merge target in ${repo}, and a card cannot land on itself. Point it at another branch.`;
const goneText = (branch: string) =>
  `${branch} no longer exists, so there is nothing left to merge — it has very likely already landed. Move the task to Done.`;
const noTargetText = (target: string, repo: string) => `${target} does not exist in ${repo}, and the card has no base to cut it from.`;
const dirtyCheckoutText = (repo: string, target: string, status: string) =>
  `${repo} is on ${target} with uncommitted changes to tracked files:\n${status}\nCommit or stash them before merging.`;
const heldElsewhereText = (target: string, repo: string, how: string, holder: string, remedy: string) =>
  `${target} in ${repo} is checked out ${how} ${holder}, and git gives a branch to one worktree at a time. Point this card at another target, or ${remedy}.`;

const divergedText = (target: string, repo: string, git: string) =>
  `${target} in ${repo} has diverged from origin/${target}, so nothing was merged into it:\n${git}`;
const mergeConflictText = (branch: string, target: string, repo: string, git: string) =>
  `Merging ${branch} into ${target} in ${repo} conflicts, so nothing was changed:\n${git}`;
const pushFailedText = (target: string, git: string) =>
  `Merged, but pushing ${target} failed. The merge is on the branch; only the remote is behind:\n${git}`;
const remoteConflictText = (target: string, repo: string, git: string) =>
  `${target} in ${repo} and origin/${target} have conflicting changes, so nothing was merged and the push was not tried again:\n${git}`;
const cutText = (target: string, repo: string, source: string, pushed: boolean) =>
  `Cut ${target} in ${repo} from ${source}${pushed ? ', and pushed it' : ''}.`;

// ---- git ----

const git = runGit;
const succeeds = async (dir: string, args: string[]) => (await git(dir, args)).code === 0;
/** git's standard error, else its standard output, trimmed. */
const errOut = (ran: Ran) => ran.stderr.trim() || ran.stdout.trim();
/** Both of git's streams: a failed merge prints its progress on one and why it stopped on the other. */
const bothOut = (ran: Ran) => [ran.stdout.trim(), ran.stderr.trim()].filter(Boolean).join('\n');

/** Whether `refs/heads/<branch>` exists. */
export const localBranch = (dir: string, branch: string) => succeeds(dir, ['rev-parse', '--verify', '--quiet', `refs/heads/${branch}`]);
/** Whether `refs/remotes/origin/<branch>` exists. */
export const remoteBranch = (dir: string, branch: string) => succeeds(dir, ['rev-parse', '--verify', '--quiet', `refs/remotes/origin/${branch}`]);

/** The branch checked out in a checkout, or null when detached or unreadable. */
export async function checkedOut(dir: string): Promise<string | null> {
  const ran = await git(dir, ['symbolic-ref', '--quiet', '--short', 'HEAD']);
  return ran.code === 0 ? ran.stdout.trim() : null;
}

/** A commit id, or null. `ref` is a full ref name or a commit id, never a bare value from a file. */
async function commitOf(dir: string, ref: string): Promise<string | null> {
  const ran = await git(dir, ['rev-parse', '--verify', '--quiet', `${ref}^{commit}`]);
  return ran.code === 0 ? ran.stdout.trim() : null;
}

/** The merge base of two refs, or null. */
async function mergeBase(dir: string, a: string, b: string): Promise<string | null> {
  const ran = await git(dir, ['merge-base', '--end-of-options', a, b]);
  return ran.code === 0 ? ran.stdout.trim() : null;
}

/** Whether the branch carries commits its target lacks; a failing count says it may. */
export async function carriesMore(dir: string, target: string, branch: string): Promise<boolean> {
  const ran = await git(dir, ['rev-list', '--count', '--end-of-options', `refs/heads/${target}..refs/heads/${branch}`]);
  return ran.code !== 0 || ran.stdout.trim() !== '0';
}

/** Whether `merge-tree` finds the two refs merging cleanly. */
export const mergesCleanly = (dir: string, into: string, from: string) =>
  succeeds(dir, ['merge-tree', '--write-tree', '--end-of-options', into, from]);

/**
 * The card's branch and its target in a repo, checked against git's branch-name rules before any git sees them: a
 * hand-edited value such as "--mirror" or "a..b" throws the refusal and that repo is blocked.
 */
export function checkedRefs(card: Card, repo: string): { branch: string | null; target: string | null } {
  const branch = typeof card.branch === 'string' && card.branch !== '' ? checkBranch("The card's branch", card.branch) : null;
  const raw = landingBranch(card, repo);
  const target = raw === null ? null : checkBranch(`The target of ${repo}`, raw);
  return { branch, target };
}

/** The checked base of a repo, or null when the card records none. */
export function checkedBase(card: Card, repo: string): string | null {
  const base = card.baseByRepo?.[repo];
  return typeof base === 'string' && base !== '' ? checkBranch(`The base of ${repo}`, base) : null;
}

// ---- Project facts ----

const repoOf = (p: ProjectRecord, name: string): RepoRecord | null => p.repos.find((r) => r.name === name) ?? null;

/** The uncommitted work of a started card: repo -> `git status --porcelain` text, for each repo with some. */
export async function uncommitted(p: ProjectRecord, card: Card): Promise<Record<string, string>> {
  const dirty: Record<string, string> = {};
  if (!card.started) return dirty;
  for (const repo of card.repos ?? []) {
    if (!repoOf(p, repo)) continue;
    const ran = await git(await worktreePath(p.id, card.id, repo), ['status', '--porcelain']);
    const text = ran.stdout.replace(/\n+$/, '');
    if (ran.code === 0 && text) dirty[repo] = text;
  }
  return dirty;
}

/** A reason why this repo cannot merge now; `gone` when the card's branch no longer exists. */
interface Blocker {
  why: string;
  gone?: boolean;
}

/** Why the repo cannot merge the card now, or null when it can. */
export async function mergeBlockers(projectId: string, repo: RepoRecord, card: Card, tasks: Card[]): Promise<Blocker | null> {
  let refs: { branch: string | null; target: string | null };
  try {
    refs = checkedRefs(card, repo.name);
  } catch (e) {
    return { why: errorMessage(e) };
  }
  const { branch, target } = refs;
  if (!branch || !target) return { why: noBranchText(repo.name) };
  if (target === branch) return { why: ownTargetText(branch, repo.name) };
  const dir = repo.path;
  if (!(await localBranch(dir, branch))) return { why: goneText(branch), gone: true };
  if (!(await localBranch(dir, target)) && !(await remoteBranch(dir, target)) && !card.baseByRepo?.[repo.name]) {
    return { why: noTargetText(target, repo.name) };
  }
  if ((await checkedOut(dir)) === target) {
    const ran = await git(dir, ['status', '--porcelain', '--untracked-files=no']);
    const status = ran.stdout.replace(/\n+$/, '');
    return status ? { why: dirtyCheckoutText(repo.name, target, status) } : null;
  }
  const own = await mergeWorktreePath(projectId, repo.name);
  const engine = [joinPath(workFolder(projectId), '_actions') + '/', joinPath(workFolder(projectId), '_project') + '/'];
  // The action engine's merge folders hold a branch only for the length of a run under the repo's lock.
  const holder = (await worktrees(dir)).find(
    (w) => w.branch === `refs/heads/${target}` && w.path !== own && !engine.some((e) => w.path.startsWith(e)),
  );
  if (!holder) return null;
  const parts = holder.path.split('/').filter(Boolean);
  const [cardId, repoName] = parts.slice(-2);
  const owner = repoName === repo.name ? tasks.find((c) => c.id === cardId) : undefined;
  if (owner) return { why: heldElsewhereText(target, repo.name, 'by', owner.title, `move ${owner.title} to Done, which removes its worktree`) };
  return { why: heldElsewhereText(target, repo.name, 'at', holder.path, 'remove that worktree') };
}

/** A landing: the target's commit before and after the card landed. */
export interface Landing {
  before: string;
  after: string;
}

/** The landing when the card's branch is already in its target (merged by hand, or fast-forwarded), else null. */
export async function landedAlready(repo: RepoRecord, card: Card): Promise<Landing | null> {
  let refs: { branch: string | null; target: string | null };
  try {
    refs = checkedRefs(card, repo.name);
  } catch {
    return null;
  }
  const { branch, target } = refs;
  const dir = repo.path;
  if (!branch || !target || branch === target) return null;
  if (!(await localBranch(dir, branch)) || !(await localBranch(dir, target))) return null;
  if (!(await succeeds(dir, ['merge-base', '--is-ancestor', '--end-of-options', `refs/heads/${branch}`, `refs/heads/${target}`]))) return null;
  const tip = await commitOf(dir, `refs/heads/${branch}`);
  if (!tip) return null;
  const walk = await git(dir, ['rev-list', '--first-parent', '--parents', '--end-of-options', `refs/heads/${branch}..refs/heads/${target}`]);
  for (const line of walk.stdout.split('\n')) {
    const [commit, first, second] = line.trim().split(' ');
    if (commit && first && second === tip) return { before: first, after: commit };
  }
  const recorded = (card.landedByRepo as Record<string, Landing> | undefined)?.[repo.name]?.before;
  let fork: string | null = recorded ?? null;
  if (!fork) {
    const base = card.baseByRepo?.[repo.name];
    if (base) {
      try {
        fork = await baseRef(dir, checkBranch(`The base of ${repo.name}`, base));
      } catch {
        fork = null;
      }
    }
  }
  const before = fork ? await mergeBase(dir, `refs/heads/${branch}`, fork) : null;
  return { before: before ?? tip, after: tip };
}

/** Pushes the branch to the same branch at the recorded origin: null on success or without origin, else the failure text. */
export async function pushTarget(dir: string, branch: string): Promise<string | null> {
  const ran = await pushOrigin(dir, branch);
  return ran === null || ran.code === 0 ? null : pushFailedText(branch, errOut(ran));
}

interface Merged {
  landed: Landing;
  pushed: boolean;
  pushFailed: string | null;
  cut: string | null;
  /** What was found of a merge the app stopped in the middle of, and done about it. */
  recovered?: string | null;
}

export const undoneText = (repo: string) => `A merge in ${repo} was cut off when Morvex stopped. Morvex undid it, and merges again now.`;
export const pushedLateText = (target: string, repo: string) =>
  `The merge into ${target} in ${repo} had not reached origin when Morvex stopped. Morvex pushed it now.`;

/**
 * After a merge that landed on the target (by this queue before the app stopped, or by hand): pushes the target when
 * origin does not hold the landing yet. Null when nothing was to push; else whether it was pushed and the failure.
 */
export async function pushLanding(repo: RepoRecord, target: string, landed: Landing): Promise<{ pushed: boolean; pushFailed: string | null } | null> {
  const dir = repo.path;
  if (!hasOrigin(dir)) return null;
  await fetchOrigin(dir, false);
  const onOrigin =
    (await remoteBranch(dir, target)) &&
    (await succeeds(dir, ['merge-base', '--is-ancestor', '--end-of-options', landed.after, `refs/remotes/origin/${target}`]));
  if (onOrigin) return null;
  const pushFailed = await pushTarget(dir, target);
  return { pushed: pushFailed === null, pushFailed };
}

/** Ends a merge a stopped app left open in a merge folder; answers whether there was one. */
async function undoOpenMerge(at: At): Promise<boolean> {
  if (!(await mergeInProgress(at.dir))) return false;
  const ran = await gitAt(at, ['merge', '--abort']);
  if (ran.code !== 0) throw new Error(errOut(ran));
  return true;
}

const quiet: Say = () => {};

/** The queue's cut of a target that exists nowhere: where the card's branch forked off its base. */
const forkCut =
  (repo: RepoRecord, card: Card, branch: string): CutFrom =>
  async (target) => {
    const base = checkedBase(card, repo.name);
    if (!base) return { error: noTargetText(target, repo.name) };
    const fork = await mergeBase(repo.path, `refs/heads/${branch}`, await baseRef(repo.path, base));
    if (!fork) return { error: `git found no commit where ${branch} forked off ${base} in ${repo.name}.` };
    return { ref: fork, from: `where the card forked off ${base}` };
  };

/** Merges the card's branch into the repo's target and pushes; throws why it could not. */
export async function mergeRepo(projectId: string, repo: RepoRecord, card: Card): Promise<Merged> {
  const { branch, target } = checkedRefs(card, repo.name);
  if (!branch || !target) throw new Error(noBranchText(repo.name));
  const at = await prepareMerge(repo, target, await mergeWorktreePath(projectId, repo.name), quiet, forkCut(repo, card, branch));
  if ('error' in at) throw new Error(at.error);
  try {
    const m = await mergeSteps(repo.name, at, target, { branch, ref: `refs/heads/${branch}`, shown: branch }, quiet);
    if (m.error) throw new Error(m.error);
    if (!m.onto || !m.sha) throw new Error(`git could not read HEAD in ${at.dir}.`);
    const origin = hasOrigin(repo.path);
    const pushFailed = origin ? await pushTarget(at.dir, target) : null;
    const pushed = origin && pushFailed === null;
    return {
      landed: { before: m.onto, after: m.sha },
      pushed,
      pushFailed,
      cut: at.cut === null ? null : cutText(target, repo.name, at.cut, pushed),
      recovered: at.undone ? undoneText(repo.name) : null,
    };
  } finally {
    await leaveFolder(at);
  }
}

/** Whether git refused a push for being behind the remote. */
export const behindRejection = (text: string) => text.includes('[rejected]') && (text.includes('non-fast-forward') || text.includes('fetch first'));

/** Merges origin's target into the local target (in the checkout on it, else the merge worktree), then pushes. */
export async function mergeRemoteAndPush(p: ProjectRecord, repo: RepoRecord, target: string): Promise<string | null> {
  const at = await prepareMerge(repo, target, await mergeWorktreePath(p.id, repo.name), quiet);
  if ('error' in at) return at.error;
  try {
    const co = await checkoutTarget(at, target, quiet);
    if (co) return co;
    const ran = await gitAt(at, [
      'merge',
      '--no-edit',
      '--end-of-options',
      await mergeName(at.dir, { branch: target, ref: `refs/remotes/origin/${target}`, shown: `origin/${target}` }),
    ]);
    if (ran.code !== 0) {
      await gitAt(at, ['merge', '--abort']);
      return remoteConflictText(target, repo.name, bothOut(ran));
    }
    return await pushTarget(at.dir, target);
  } finally {
    await leaveFolder(at);
  }
}

// ---- A card's merge order and progress ----

/** A card's repos in merge order: `mergeOrder`'s entries among its repos, then the others in `repos` order. */
export function mergeOrderOf(card: Pick<Card, 'repos' | 'mergeOrder'>): string[] {
  const repos = card.repos ?? [];
  // A hand-edited board can hold anything here.
  const order: unknown[] = Array.isArray(card.mergeOrder) ? card.mergeOrder : [];
  const first = order.filter((r, i, all): r is string => typeof r === 'string' && repos.includes(r) && all.indexOf(r) === i);
  return [...first, ...repos.filter((r) => !first.includes(r))];
}

export { mergeSummary, type MergeSummary } from './problems';

/** Each dirty repo's status text; on a multi-repo card preceded by a line with the repo's name and a colon. */
export function workText(card: Card, dirty: Record<string, string>): string {
  const multi = (card.repos ?? []).length > 1;
  return Object.entries(dirty)
    .map(([repo, text]) => (multi ? `${repo}:\n${text}` : text))
    .join('\n');
}

// ---- One merge at a time per repo ----

const locks = new Map<string, Promise<unknown>>();

/**
 * Runs `work` once every earlier holder of the repo path's lock settled. The merge queue, merge actions and branch
 * updates each check a branch out in a worktree of their own, and git gives a branch to one worktree at a time.
 */
export async function withRepoLock<T>(path: string, work: () => Promise<T>): Promise<T> {
  const before = locks.get(path);
  const run = (async () => {
    if (before) await before.catch(() => {});
    return work();
  })();
  locks.set(path, run);
  try {
    return await run;
  } finally {
    if (locks.get(path) === run) locks.delete(path);
  }
}

// ---- Merge steps of actions and branch updates ----

export type Say = (line: string) => void;

/** What a merge in one repo gave: the commit now on the target (or the one it was on), or why not. */
export interface MergeResult {
  sha?: string;
  error?: string;
  inCheckout?: boolean;
  reply?: string;
}

const nothingLeftText = (branch: string, repo: string, target: string) =>
  `${branch} is in neither ${repo} nor its origin, so there is nothing left to merge into ${target}.`;
export const inCheckoutNote = (path: string, target: string, name: string) =>
  `This ran in your own checkout at ${path}, because ${target} is checked out there. No agent is handed your checkout, so there is no Ask agent button. Switch it to another branch and press ${name} again. Morvex then merges in its own worktree.`;
const pushTailText = (target: string) => `\nNothing downstream of ${target} has run.`;
export const notPutBackText = (failure: string, target: string, git: string) =>
  `${failure}\n\n${target} still holds the merge, unpushed. Putting it back failed:\n${git}`;

/** A branch and the reference a merge takes it by (a full ref name), or no reference when it is nowhere. */
export interface Taken {
  branch: string;
  ref: string | null;
  shown: string;
}

/** The local branch when it resolves, else origin's copy, else none. */
export async function takeBranch(dir: string, branch: string): Promise<Taken> {
  if (await localBranch(dir, branch)) return { branch, ref: `refs/heads/${branch}`, shown: branch };
  if (await remoteBranch(dir, branch)) return { branch, ref: `refs/remotes/origin/${branch}`, shown: `origin/${branch}` };
  return { branch, ref: null, shown: branch };
}

/** The newer of the local default branch and origin's copy, else whichever exists, else none. */
export async function newerOf(dir: string, branch: string): Promise<Taken> {
  const local = await localBranch(dir, branch);
  const remote = await remoteBranch(dir, branch);
  if (local && remote && (await succeeds(dir, ['merge-base', '--is-ancestor', `refs/heads/${branch}`, `refs/remotes/origin/${branch}`]))) {
    return { branch, ref: `refs/remotes/origin/${branch}`, shown: `origin/${branch}` };
  }
  if (local) return { branch, ref: `refs/heads/${branch}`, shown: branch };
  if (remote) return { branch, ref: `refs/remotes/origin/${branch}`, shown: `origin/${branch}` };
  return { branch, ref: null, shown: branch };
}

/** Where a merge works: the user's checkout (`own` false) or an own merge folder. */
export interface At {
  dir: string;
  own: boolean;
}

/** Ready to merge: where, what the target was cut from when it had to be made, and whether a cut-off merge was undone. */
type Prepared = (At & { cut: string | null; undone: boolean }) | { error: string; inCheckout?: true };

/** Where to cut a target that neither the repo nor origin has: a commit (full ref or id) and the words for it. */
type CutFrom = (target: string) => Promise<{ ref: string; from: string } | { error: string }>;

/** A missing target is cut from the repo's default branch, the local one when it resolves. */
const fromDefault =
  (repo: RepoRecord): CutFrom =>
  async (target) => {
    const def = checkBranch(`The default branch of ${repo.name}`, repo.defaultBranch || 'main');
    const from = await takeBranch(repo.path, def);
    return from.ref ? { ref: from.ref, from: def } : { error: noTargetText(target, repo.name) };
  };

/** git in the folder a merge works in. */
export const gitAt = (at: At, args: string[]): Promise<Ran> => git(at.dir, args);

/**
 * Fetches, finds or creates the target branch, and readies the folder the merge works in: the user's checkout when
 * it has the target checked out, else `folder`, added when missing and rid of a merge a stopped app left open.
 */
export async function prepareMerge(
  repo: RepoRecord,
  target: string,
  folder: string,
  say: Say,
  cutFrom: CutFrom = fromDefault(repo),
): Promise<Prepared> {
  const dir = repo.path;
  if (hasOrigin(dir)) {
    say('fetch origin');
    await fetchOrigin(dir, false);
  }
  if ((await checkedOut(dir)) === target) {
    const ran = await git(dir, ['status', '--porcelain', '--untracked-files=no']);
    const status = ran.stdout.replace(/\n+$/, '');
    if (status) return { error: dirtyCheckoutText(repo.name, target, status), inCheckout: true };
    say(`${target} is checked out in ${dir}`);
    return { dir, own: false, cut: null, undone: false };
  }
  let cut: string | null = null;
  if (!(await localBranch(dir, target))) {
    const start = (await remoteBranch(dir, target)) ? { ref: `refs/remotes/origin/${target}`, from: `origin/${target}` } : await cutFrom(target);
    if ('error' in start) return { error: start.error };
    say(`branch ${target} from ${start.from}`);
    const ran = await git(dir, ['branch', '--end-of-options', target, start.ref]);
    if (ran.code !== 0) return { error: errOut(ran) };
    cut = start.from;
  }
  const registered = (await worktrees(dir)).some((w) => w.path === folder);
  const present = await host().fileExists(joinPath(folder, '.git'));
  if (registered && !present) {
    say('prune a worktree somebody deleted');
    await git(dir, ['worktree', 'remove', '--force', folder]);
  }
  if (!registered || !present) {
    say('worktree add');
    const ran = await git(dir, ['worktree', 'add', '--detach', folder, '--end-of-options', target]);
    if (ran.code !== 0) return { error: errOut(ran) };
  }
  const at: At = { dir: folder, own: true };
  let undone: boolean;
  try {
    undone = await undoOpenMerge(at);
  } catch (e) {
    return { error: errorMessage(e) };
  }
  if (undone) say(undoneText(repo.name));
  return { ...at, cut, undone };
}

/** Leaves an own merge folder detached, so the target is free for the next worktree that takes it. */
export async function leaveFolder(at: At): Promise<void> {
  if (at.own) await gitAt(at, ['checkout', '--detach']);
}

/** A merge stopped before the check: `onto` is where the target was, `conflict` that git left unmerged files. */
interface Stepped {
  onto: string | null;
  sha?: string;
  error?: string;
  merging?: { branch: string; ref: string; conflict: boolean };
}

/** Whether git left unmerged files. */
export async function unmergedFiles(dir: string): Promise<boolean> {
  const ran = await git(dir, ['diff', '--name-only', '--diff-filter=U']);
  return ran.code === 0 && ran.stdout.trim() !== '';
}

/** Whether a merge is in progress in the folder. */
export const mergeInProgress = (dir: string) => succeeds(dir, ['rev-parse', '--verify', '--quiet', 'MERGE_HEAD']);

/** Checks the target out in an own folder (the user's checkout is on it already): null, or git's words. */
export async function checkoutTarget(at: At, target: string, say: Say): Promise<string | null> {
  if (!at.own) return null;
  say(`checkout ${target}`);
  const co = await gitAt(at, ['checkout', target, '--']);
  return co.code === 0 ? null : errOut(co);
}

/**
 * The name git merges a taken branch by: its short name when that names the same commit (git words the merge
 * commit after it), else the full ref, which a tag or another ref of the same short name cannot shadow.
 */
async function mergeName(dir: string, taken: Taken & { ref: string }): Promise<string> {
  const short = await commitOf(dir, taken.shown);
  return short !== null && short === (await commitOf(dir, taken.ref)) && (await commitOf(dir, `refs/tags/${taken.shown}`)) === null
    ? taken.shown
    : taken.ref;
}

/**
 * Checks the target out (in an own folder), fast-forwards it to origin's, and merges the taken branch. A failed merge
 * is aborted unless `leave` asks to keep a conflict in progress.
 */
export async function mergeSteps(repo: string, at: At, target: string, taken: Taken, say: Say, leave = false): Promise<Stepped> {
  const { dir } = at;
  const co = await checkoutTarget(at, target, say);
  if (co) return { onto: null, error: co };
  if (await remoteBranch(dir, target)) {
    say(`merge --ff-only origin/${target}`);
    const ran = await gitAt(at, ['merge', '--ff-only', '--end-of-options', `refs/remotes/origin/${target}`]);
    if (ran.code !== 0) return { onto: await commitOf(dir, 'HEAD'), error: divergedText(target, repo, errOut(ran)) };
  }
  const onto = await commitOf(dir, 'HEAD');
  if (!taken.ref) return { onto, sha: onto ?? undefined, error: nothingLeftText(taken.branch, repo, target) };
  const ref = taken.ref;
  const count = await git(dir, ['rev-list', '--count', '--end-of-options', `HEAD..${ref}`]);
  say(`merge ${taken.shown}`);
  const ran = await gitAt(at, ['merge', '--no-edit', '--end-of-options', await mergeName(dir, { ...taken, ref })]);
  if (ran.code !== 0) {
    const conflict = await unmergedFiles(dir);
    if (!leave || !conflict) await gitAt(at, ['merge', '--abort']);
    return { onto, error: mergeConflictText(taken.branch, target, repo, bothOut(ran)), merging: { branch: taken.branch, ref, conflict } };
  }
  if (count.code === 0 && count.stdout.trim() === '0') say(`carried nothing, ${target} already had it`);
  return { onto, sha: (await commitOf(dir, 'HEAD')) ?? undefined };
}

/** Puts the target back on `onto` after a failed check: null when it went back, else git's words. */
export async function putBack(at: At, onto: string): Promise<string | null> {
  const ran = await gitAt(at, ['reset', at.own ? '--hard' : '--keep', onto]);
  return ran.code === 0 ? null : errOut(ran);
}

/** Pushes the target with upstream: null on success or without origin, else the failure with its tail. */
export async function pushStep(at: At, target: string, say: Say): Promise<string | null> {
  say(`push ${target}`);
  const failed = await pushTarget(at.dir, target);
  return failed === null ? null : failed + pushTailText(target);
}

/** The commit a full ref or commit id names, or null. */
export const resolveCommit = (dir: string, ref: string) => commitOf(dir, ref);

/** Whether `a` is an ancestor of `b` (commit ids or full refs). */
export const isAncestor = (dir: string, a: string, b: string) => succeeds(dir, ['merge-base', '--is-ancestor', '--end-of-options', a, b]);

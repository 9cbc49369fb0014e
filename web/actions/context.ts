/// Where and with what a run works: the repos it covers, the run contexts (folders, window names, environment) of a
/// card, the project, a card in the project's worktrees and a copy run, read-only copies, borrowed worktrees, the
/// project worktrees' preparation, and the lines a failure shows.
import { host } from '../base/host';
import { inChain } from '../base/chain';
import { runGit, fetchOrigin, gitSucceeds, type Ran } from '../base/git';
import { actionSlug, checkBranch } from '../base/names';
import {
  assistantCheckoutPath,
  joinPath,
  projectRepoPath,
  projectRunPath,
  actionCheckoutPath,
  makeHomeFolder,
  readCopyFolder,
  worktreePath,
} from '../base/paths';
import type { ActionRecord, ProjectRecord, RepoRecord } from '../project/project';
import { boardOf, cardIn, hasRun, lentList, setBoard, type Card } from '../board/board';
import { ticketBranch } from '../board/cards';
import { removeCardWorktree } from '../board/cleanup';
import { cardEnv, pendingProjectSetup, projectEnv, resetCheckouts, resetProjectCheckouts, runProjectSetup } from '../engine/cardStart';
import { portFor } from '../engine/ports';
import { expand, kindOf } from './params';
import { errorMessage } from '../base/errors';
import { setLive } from '../board/live';

// ---- Texts ----

const PRINTED_NOTHING = 'It printed nothing.';
const readOnlyRepoText = (name: string, repo: string) => `${name} runs in ${repo}, which is read only on this project.`;
const goneRepoText = (name: string, repo: string) => `${name} runs in ${repo}, which this project no longer has.`;
const couldNotCopyText = (repo: string, ref: string, output: string) => `Could not copy ${repo} at ${ref}:\n${output}`;
const couldNotReadText = (name: string, why: string) => `${name} could not read the repos: ${why}`;
const nothingResolvesText = (ref: string) => `${ref} is neither a branch of the repo nor of its origin.`;
const landedNowhereText = (branch: string, defaultBranch: string) => `${branch} is gone, and the card landed on no branch but ${defaultBranch}.`;
const neitherText = (branch: string, target: string) => `Neither ${branch} nor ${target} is in the repo or its origin.`;

// ---- Actions ----

export { kindOf, type Kind } from './params';

/** A prompt that runs in the project's own worktree, not the card's. */
export const projectWorktreePrompt = (a: ActionRecord) => kindOf(a) === 'prompt' && a.needsWorktree === false;

/** The repo a kept script names, or undefined. */
function keptRepo(a: ActionRecord): string | undefined {
  const k = a.keepScript as { repo?: unknown } | undefined;
  return k && typeof k === 'object' && typeof k.repo === 'string' && k.repo.trim() ? k.repo.trim() : undefined;
}

const str = (v: unknown) => (typeof v === 'string' && v.trim() ? v.trim() : undefined);

/** The repos a merge names, or null for every repo. */
const mergeRepos = (a: ActionRecord): string[] | null =>
  Array.isArray(a.repos) ? (a.repos as unknown[]).filter((r): r is string => typeof r === 'string') : null;

/** The repos a run on the card covers, in order; repos the project no longer has are dropped. */
export function coveredOnCard(p: ProjectRecord, a: ActionRecord, card: Card): string[] {
  const spans = card.repos ?? [];
  const has = (r: string) => p.repos.some((x) => x.name === r);
  let repos: string[];
  switch (kindOf(a)) {
    case 'merge':
      repos = (mergeRepos(a) ?? p.repos.map((r) => r.name)).filter((r) => spans.includes(r));
      break;
    case 'command':
      repos = [str(a.repo) ?? spans[0]].filter((r): r is string => Boolean(r));
      break;
    case 'prompt':
      repos = [keptRepo(a) ?? spans[0]].filter((r): r is string => Boolean(r));
      break;
  }
  return [...new Set(repos)].filter(has);
}

/** The repos a project run covers, or the refusal of a command whose repo is read only or gone. */
export function coveredOnProject(p: ProjectRecord, a: ActionRecord): { repos: string[] } | { refusal: string } {
  const writable = p.repos.filter((r) => !r.readOnly).map((r) => r.name);
  switch (kindOf(a)) {
    case 'merge':
      return { repos: (mergeRepos(a) ?? writable).filter((r) => writable.includes(r)) };
    case 'command': {
      const repo = str(a.repo);
      if (!repo) return { repos: writable.slice(0, 1) };
      if (writable.includes(repo)) return { repos: [repo] };
      return { refusal: p.repos.some((r) => r.name === repo) ? readOnlyRepoText(a.name, repo) : goneRepoText(a.name, repo) };
    }
    case 'prompt': {
      const repo = keptRepo(a) ?? writable[0];
      return { repos: repo && writable.includes(repo) ? [repo] : [] };
    }
  }
}

// ---- Output ----

/** The last 20 non-empty lines, each trimmed at its end, without tmux's "Pane is dead (" lines; else "It printed nothing." */
export function lastLines(output: string): string {
  const lines = output
    .split('\n')
    .map((l) => l.replace(/\s+$/, ''))
    .filter((l) => l !== '' && !l.startsWith('Pane is dead ('));
  return lines.length ? lines.slice(-20).join('\n') : PRINTED_NOTHING;
}

// ---- Environment ----

/** The project's `env` settings expanded from the run's variables (and HOME), with the run's own laid on top. */
export function withProjectEnv(p: ProjectRecord, own: Record<string, string>, home: string): Record<string, string> {
  const settings = p.env && typeof p.env === 'object' && !Array.isArray(p.env) ? (p.env as Record<string, unknown>) : {};
  const vars = { ...own, HOME: home };
  const out: Record<string, string> = {};
  for (const [name, value] of Object.entries(settings)) {
    if (typeof value === 'string') out[name] = expand(value, vars);
    else if (typeof value === 'number' || typeof value === 'boolean') out[name] = String(value);
  }
  return { ...out, ...own };
}

// ---- Run contexts ----

type ContextKind = 'card' | 'project' | 'cardInProject' | 'copy';

/** Folders, window names and environment of one run. */
export interface RunContext {
  kind: ContextKind;
  project: ProjectRecord;
  card: Card | null;
  /** The folder a repo's work happens in. */
  dir(repo: string): Promise<string>;
  /** A merge's own worktree of a repo. */
  mergeDir(repo: string): Promise<string>;
  env: Record<string, string>;
  envIn(repo: string): Record<string, string>;
  /** The event log runs of this context write to and whose "died" lines end their windows. */
  log: string;
  windowName(action: string): string;
  /** Worktrees are borrowed for a card that has run but is not started. */
  borrow: boolean;
  /** The copy folders of a copy run, by repo. */
  reads: Map<string, string> | null;
}

/** The card's target in a repo, else the repo's default branch. */
const targetIn = (p: ProjectRecord, card: Card, repo: string) => {
  const t = card.targetByRepo?.[repo];
  return typeof t === 'string' && t ? t : (p.repos.find((r) => r.name === repo)?.defaultBranch ?? 'main');
};

/** The card environment of a run: its own variables (the card's reserved port), and per repo the target and repo fields. */
async function cardEnvs(p: ProjectRecord, card: Card): Promise<{ env: Record<string, string>; envIn: (repo: string) => Record<string, string> }> {
  const port = await portFor(p, card.id);
  const c = { ...card, port };
  const fields = Array.isArray(p.fields) ? p.fields : [];
  const home = await host().userHome();
  const env = withProjectEnv(p, await cardEnv(p.id, c, fields, null), home);
  const perRepo = new Map<string, Record<string, string>>();
  for (const r of p.repos)
    perRepo.set(r.name, withProjectEnv(p, { ...(await cardEnv(p.id, c, fields, r.name)), MORVEX_TARGET: targetIn(p, card, r.name) }, home));
  return { env, envIn: (repo) => perRepo.get(repo) ?? env };
}

/** "<slug of the name>-<owner>": a name that would climb or nest becomes a slug like any other. */
export const windowName = (name: string, owner: string) => `${actionSlug(name)}-${owner}`;

/** A run on the card in its own worktrees, borrowing them when the card has run but is not started. */
export async function cardContext(p: ProjectRecord, card: Card, action: string): Promise<RunContext> {
  const { env, envIn } = await cardEnvs(p, card);
  return {
    kind: 'card',
    project: p,
    card,
    dir: (repo) => worktreePath(p.id, card.id, repo),
    mergeDir: (repo) => actionCheckoutPath(p.id, actionSlug(action), repo),
    env,
    envIn,
    log: card.id,
    windowName: (name) => windowName(name, card.id),
    borrow: true,
    reads: null,
  };
}

/** A run on the project in its own worktrees. */
export async function projectContext(p: ProjectRecord, action: string): Promise<RunContext> {
  const port = await portFor(p, null);
  const env = withProjectEnv(p, await projectEnv(p, port), await host().userHome());
  return {
    kind: 'project',
    project: p,
    card: null,
    dir: (repo) => projectRepoPath(p.id, repo),
    mergeDir: (repo) => projectRunPath(p.id, actionSlug(action), repo),
    env,
    envIn: () => env,
    log: '_project',
    windowName: (name) => windowName(name, p.id),
    borrow: false,
    reads: null,
  };
}

/** A project-worktree prompt on a card: the project's folders, the card's environment. */
export async function cardInProjectContext(p: ProjectRecord, card: Card, action: string): Promise<RunContext> {
  const own = await cardContext(p, card, action);
  return { ...own, kind: 'cardInProject', dir: (repo) => projectRepoPath(p.id, repo), borrow: false };
}

/** A copy run: the card's environment, each repo a read-only copy under the card's `_read` folder. */
export async function copyContext(p: ProjectRecord, card: Card, action: string, reads: Map<string, string>): Promise<RunContext> {
  const own = await cardContext(p, card, action);
  return {
    ...own,
    kind: 'copy',
    dir: async (repo) => {
      const at = reads.get(repo);
      if (!at) throw new Error(`${repo} has no copy for this run.`);
      return at;
    },
    borrow: false,
    reads,
  };
}

// ---- Read-only copies ----

/** The commit a ref names locally, else at origin, as the guarded runner resolves it; null when neither. */
async function resolveCommit(repo: RepoRecord, branch: string): Promise<string | null> {
  for (const ref of [`refs/heads/${branch}`, `refs/remotes/origin/${branch}`]) {
    const ran = await runGit(repo.path, ['rev-parse', '--verify', '--quiet', `${ref}^{commit}`]);
    if (ran.code === 0 && /^[0-9a-f]{40,64}$/.test(ran.stdout.trim())) return ran.stdout.trim();
  }
  return null;
}

/** The branch a copy of the repo is made at: the card's ticket branch, else its base there, else the default branch. */
function copyBranch(p: ProjectRecord, card: Card, repo: RepoRecord): string {
  try {
    const ticket = card.ticket ? ticketBranch(p, card) : null;
    if (ticket) return ticket;
  } catch {
    // A ticket branch the settings cannot make: the base is taken instead.
  }
  return card.baseByRepo?.[repo.name] || repo.defaultBranch || 'main';
}

const COPY_LINE = 'mkdir -p "$MORVEX_READ_DIR" && git archive --format=tar "$MORVEX_READ_REF" | tar -x -f - -C "$MORVEX_READ_DIR"';

/**
 * Opens the copies of a copy run: any old ones removed, then each project repo copied at its branch (the commit the
 * guarded runner resolved is what `git archive` reads, never the name as written). Answers the folders by repo, or
 * throws the run's failure.
 */
export async function openCopies(p: ProjectRecord, card: Card, action: ActionRecord, say: (line: string) => void): Promise<Map<string, string>> {
  const h = host();
  const folder = await readCopyFolder(p.id, card.id, actionSlug(action.name));
  await closeCopies(folder);
  await makeHomeFolder(folder);
  const reads = new Map<string, string>();
  for (const repo of p.repos) {
    const branch = copyBranch(p, card, repo);
    const dir = joinPath(folder, repo.name);
    say(`copy ${repo.name} at ${branch}`);
    const sha = await resolveCommit(repo, branch);
    if (!sha) throw new Error(couldNotReadText(action.name, couldNotCopyText(repo.name, branch, nothingResolvesText(branch))));
    const ran = await h.invoke<Ran>('run_setup', { cwd: repo.path, command: COPY_LINE, env: { MORVEX_READ_REF: sha, MORVEX_READ_DIR: dir } });
    if (ran.code !== 0)
      throw new Error(couldNotReadText(action.name, couldNotCopyText(repo.name, branch, lastLines(`${ran.stdout}\n${ran.stderr}`))));
    reads.set(repo.name, dir);
  }
  return reads;
}

/** The copy folder of the action on the card. */
export const copiesFolder = (p: ProjectRecord, card: Card, action: ActionRecord) => readCopyFolder(p.id, card.id, actionSlug(action.name));

/** Removes a copy run's folder. */
export async function closeCopies(folder: string): Promise<void> {
  const h = host();
  if (await h.fileExists(folder)) await h.removeTree(folder);
}

// ---- Borrowed worktrees ----

/** Whether the branch is in the repo or at its origin. */
const branchThere = async (repo: RepoRecord, branch: string) =>
  (await gitSucceeds(repo.path, ['rev-parse', '--verify', '--quiet', `refs/heads/${branch}`])) ||
  (await gitSucceeds(repo.path, ['rev-parse', '--verify', '--quiet', `refs/remotes/origin/${branch}`]));

/** Whether a card that is not started still has a branch to run on in the repo: its own, or a target that is not the default. */
export async function branchLeft(p: ProjectRecord, card: Card, repoName: string): Promise<boolean> {
  const repo = p.repos.find((r) => r.name === repoName);
  if (!repo) return false;
  const own = typeof card.branch === 'string' && card.branch ? card.branch : null;
  if (own && (await branchThere(repo, own))) return true;
  const target = card.targetByRepo?.[repoName];
  return Boolean(target && target !== (repo.defaultBranch || 'main') && (await branchThere(repo, target)));
}

/** Whether the worktree of the repo has to be borrowed for a turn: its folder is missing, or the card owes it already. */
async function needsBorrow(p: ProjectRecord, card: Card, repo: string): Promise<boolean> {
  if (card.started || !hasRun(card)) return false;
  return lentList(card).owed(repo) || !(await host().fileExists(await worktreePath(p.id, card.id, repo)));
}

async function checkoutBorrowed(repo: RepoRecord, path: string, card: Card, fetched: boolean): Promise<string | null> {
  const branch = typeof card.branch === 'string' ? card.branch : '';
  if (branch && (await gitSucceeds(repo.path, ['rev-parse', '--verify', '--quiet', `refs/heads/${checkBranch('The branch', branch)}`]))) {
    const ran = await runGit(repo.path, ['worktree', 'add', path, branch]);
    return ran.code === 0 ? null : ran.stderr.trim();
  }
  if (branch && (await gitSucceeds(repo.path, ['rev-parse', '--verify', '--quiet', `refs/remotes/origin/${branch}`]))) {
    const ran = await runGit(repo.path, ['worktree', 'add', '-b', branch, path, `origin/${branch}`]);
    return ran.code === 0 ? null : ran.stderr.trim();
  }
  const target = card.targetByRepo?.[repo.name];
  const def = repo.defaultBranch || 'main';
  if (target && target !== def) {
    checkBranch('The target', target);
    for (const ref of [`refs/heads/${target}`, `refs/remotes/origin/${target}`]) {
      if (!(await gitSucceeds(repo.path, ['rev-parse', '--verify', '--quiet', `${ref}^{commit}`]))) continue;
      const ran = await runGit(repo.path, ['worktree', 'add', '--detach', path, `${ref}^{commit}`]);
      return ran.code === 0 ? null : ran.stderr.trim();
    }
  }
  if (!fetched && (await fetchOrigin(repo.path)) !== null) return checkoutBorrowed(repo, path, card, true);
  return target && target !== def ? neitherText(branch, target) : landedNowhereText(branch, def);
}

/**
 * Borrows the card's worktree of the repo for a turn: the repo goes on the card's `lent` and, when the folder is
 * missing, a worktree is checked out there. Throws why it could not (the repo then comes off `lent`).
 */
async function borrow(p: ProjectRecord, card: Card, repoName: string): Promise<void> {
  const repo = p.repos.find((r) => r.name === repoName);
  if (!repo) throw new Error(`This project has no repo called ${repoName}.`);
  const path = await worktreePath(p.id, card.id, repoName);
  await setBoard(p.id, (b) => ({ ...b, tasks: b.tasks.map((c) => (c.id === card.id ? lentList(c).lend(repoName) : c)) }));
  if (await host().fileExists(path)) return;
  let why: string | null;
  try {
    why = await checkoutBorrowed(repo, path, card, false);
  } catch (e) {
    why = errorMessage(e);
  }
  if (why) {
    await setBoard(p.id, (b) => ({ ...b, tasks: b.tasks.map((c) => (c.id === card.id ? lentList(c).repay(repoName) : c)) }));
    throw new Error(why);
  }
}

/** Gives a borrowed worktree back: removed, and the repo off `lent`; answers why it was kept, or null. */
async function giveBack(p: ProjectRecord, cardId: string, repoName: string): Promise<string | null> {
  try {
    await removeCardWorktree(p, repoName, cardId);
    await setBoard(p.id, (b) => ({ ...b, tasks: b.tasks.map((c) => (c.id === cardId ? lentList(c).repay(repoName) : c)) }));
    const now = cardIn(await boardOf(p.id), cardId);
    if (now && !(now.lent ?? []).length) setLive(p.id, cardId, { worktree: false });
    return null;
  } catch (e) {
    return errorMessage(e);
  }
}

/**
 * Runs a turn of the card in the repo: the card's worktree is borrowed first when it lacks one of its own (`work` is
 * told so) and given back after, what the give-back kept joining the result. A borrow that fails is the result.
 */
export async function withBorrowed<T extends { error?: string; kept?: string }>(
  p: ProjectRecord,
  card: Card,
  repo: string,
  work: (borrowed: boolean) => Promise<T>,
): Promise<T | { error: string }> {
  let borrowed = false;
  if (await needsBorrow(p, card, repo)) {
    try {
      await borrow(p, card, repo);
      borrowed = true;
    } catch (e) {
      return { error: errorMessage(e) };
    }
  }
  const result = await work(borrowed);
  if (borrowed) {
    const kept = await giveBack(p, card.id, repo);
    if (kept) result.kept = kept;
  }
  return result;
}

// ---- The project's worktrees ----

/**
 * Puts every repo's project worktree on its default branch, then runs the set-up line of each repo to set up whose
 * marker is missing (one run per marker at a time, a second caller sharing the first's). Answers an error text, or
 * null when all went well.
 */
export function refreshProjectWorktrees(p: ProjectRecord, setUp: readonly string[], say: (line: string) => void): Promise<string | null> {
  // Two runs starting together (dashboard tiles on open) would both add the missing worktree; the second add fails.
  return inChain(`project worktrees\n${p.id}`, () => refreshNow(p, setUp, say));
}

async function refreshNow(p: ProjectRecord, setUp: readonly string[], say: (line: string) => void): Promise<string | null> {
  try {
    await resetProjectCheckouts(p.id, p.repos);
  } catch (e) {
    return errorMessage(e);
  }
  for (const name of setUp) {
    const repo = p.repos.find((r) => r.name === name);
    if (!repo) continue;
    const setup = await pendingProjectSetup(p.id, repo);
    if (!setup) continue;
    say(`${setup} · ${name}`);
    try {
      await runProjectSetup(p.id, name, setup);
    } catch (e) {
      return errorMessage(e);
    }
  }
  return null;
}

/** Makes sure the project assistant's checkouts of the repos exist at their default branches. */
export async function ensureAssistantCheckouts(p: ProjectRecord, repos: readonly RepoRecord[]): Promise<void> {
  await resetCheckouts(repos, (name) => assistantCheckoutPath(p.id, name), true);
}

/// Taking away what a card owns: clean-up after Done, reset, returning lent worktrees, and the launch sweep of work
/// folders no card owns.
import { baseRef, runGit, worktrees, type Ran } from '../base/git';
import { host } from '../base/host';
import { cardLogPath, cardReviewsFolder, checkId, hookPath, homePath, isCardWorkEntry, joinPath, setupMarkerPath, worktreePath } from '../base/paths';
import { listProjectRecords, type ProjectRecord, type RepoRecord } from '../project/project';
import { actionSlug } from '../base/names';
import { closeActionWindows, closeShellsUnder, killSession, listSessions, listWindows } from '../sessions/sessions';
import {
  boardFileNotes,
  boardOf,
  cardIn,
  hasRun,
  landingBranch,
  isoNow,
  lentList,
  patchCard,
  readBoard,
  setBoard,
  stamp,
  type Board,
  type Card,
} from './board';
import { dropLive, clearSetupFailed, liveOf, setLive } from './live';
import { errorMessage } from '../base/errors';
import { plural } from '../base/plural';
import { cardProblem } from './problems';
import { slots } from './services/slots';
import { dismissCard, notice } from '../ui/notices';

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// Git may hold a worktree for a moment after a shell or an agent in it exits.
const REMOVE_TRIES = 5;
const REMOVE_PAUSE_MS = 400;

function repoOf(p: ProjectRecord, name: string): RepoRecord {
  const repo = p.repos.find((r) => r.name === name);
  if (!repo) throw new Error(`This project has no repo called ${name}.`);
  return repo;
}

/** git's status lines of a folder, trailing line breaks removed; a failure throws. */
async function statusLines(dir: string): Promise<string> {
  const ran = await runGit(dir, ['status', '--porcelain']);
  if (ran.code !== 0) throw new Error(gitWhy(ran) || `git exited ${ran.code}`);
  return ran.stdout.replace(/\n+$/, '');
}

// git's reason: the first line of its error output that is not a hint, without "error: " or "fatal: ".
function gitWhy(ran: Ran): string {
  const line = ran.stderr.split('\n').find((l) => l.trim() && !l.startsWith('hint:')) ?? '';
  return line.replace(/^(error|fatal): /, '').trim();
}

async function removeIfThere(path: string, tree = false): Promise<void> {
  const h = host();
  if (!(await h.fileExists(path))) return;
  await (tree ? h.removeTree(path) : h.removeFile(path));
}

/**
 * Removes a card's worktree in a repo; answers whether one was removed. Without force, uncommitted work keeps the
 * worktree and throws what to do about it.
 */
export async function removeCardWorktree(p: ProjectRecord, repoName: string, card: string, force = false): Promise<boolean> {
  const repo = repoOf(p, repoName);
  const path = await worktreePath(p.id, card, repoName);
  const marker = await setupMarkerPath(p.id, card, repoName);
  if (!(await worktrees(repo.path)).some((w) => w.path === path)) {
    await removeIfThere(marker);
    return false;
  }
  if (!force) {
    const lines = await statusLines(path);
    if (lines)
      throw new Error(
        `${repoName} still has uncommitted work, so its worktree was kept:\n${lines}\nCommit it or discard it in ${path}, then retry the cleanup.`,
      );
  }
  await closeShellsUnder(p.id, path);
  const args = ['worktree', 'remove', ...(force ? ['--force'] : []), path];
  for (let attempt = 1; ; attempt++) {
    const ran = await runGit(repo.path, args);
    if (ran.code === 0) break;
    if (attempt >= REMOVE_TRIES) throw new Error(ran.stderr.trim() || `git exited ${ran.code}`);
    await sleep(REMOVE_PAUSE_MS);
  }
  await removeIfThere(marker);
  return true;
}

/** A branch the card could not delete in a repo, and git's reason. */
interface BranchProblem {
  repo: string;
  why: string;
}

/** Deletes the card's branch in each repo ("-D" where forced and not merged, or where named); answers what stayed. */
export async function deleteCardBranch(repos: RepoRecord[], card: Card, force = false, forceIn: string[] = []): Promise<BranchProblem[]> {
  const branch = card.branch;
  if (!branch) return [];
  const problems: BranchProblem[] = [];
  for (const repo of repos) {
    const merged = card.mergeStateByRepo?.[repo.name] === 'merged';
    const flag = (force && !merged) || forceIn.includes(repo.name) ? '-D' : '-d';
    const ran = await runGit(repo.path, ['branch', flag, '--end-of-options', branch]);
    if (ran.code === 0) continue;
    const still = await runGit(repo.path, ['rev-parse', '--verify', '--quiet', `refs/heads/${branch}`]);
    if (still.code === 0) problems.push({ repo: repo.name, why: gitWhy(ran) });
  }
  return problems;
}

/**
 * Cleans up after Done: the session and action windows end, every worktree goes (uncommitted work keeps one and
 * leaves `doneBlocked`); the branch, the log and the review files stay. Answers the failure, or null.
 */
export async function cleanUpDone(p: ProjectRecord, id: string): Promise<string | null> {
  setLive(p.id, id, { cleaning: true });
  try {
    const card = cardIn(await boardOf(p.id), id);
    if (!card) return null;
    await killSession(id);
    await closeActionWindows(id);
    for (const repo of card.repos ?? []) {
      try {
        await removeCardWorktree(p, repo, id);
      } catch (e) {
        await patchCard(p.id, id, { doneBlocked: errorMessage(e) });
        return errorMessage(e);
      }
    }
    await patchCard(p.id, id, { started: false, doneBlocked: undefined, lent: undefined, port: undefined });
    setLive(p.id, id, { session: false, worktree: false, sub: null, state: 'unknown' });
    return null;
  } finally {
    setLive(p.id, id, { cleaning: false });
  }
}

// Keys a reset card keeps: its identity, what it asks for, and its history.
const RESET_KEEPS = ['id', 'title', 'body', 'createdAt', 'repos', 'baseByRepo'] as const;
const RESET_KEEPS_WHEN_SET = ['agent', 'model', 'ticket', 'feature', 'mergeOrder', 'startsAfter', 'links', 'targetByRepo', 'moves'] as const;

/** Git refused the branch because its work is merged nowhere. */
const notMerged = (x: BranchProblem) => /not fully merged/i.test(x.why);

/** Advice after a reset or delete stopped at branches git would not delete. */
function branchAdvice(problems: BranchProblem[], verb: string): string {
  const unmerged = problems.some(notMerged);
  return unmerged
    ? `It holds work that reached neither a base nor a remote, so the card is the last thing pointing at it. Merge it, push it, or drop it with git branch -D, then ${verb} the card again.`
    : `Clear what git names there, then ${verb} the card again.`;
}

/** The branches a reset or delete left, and the sentence that says so. */
class BranchesStay extends Error {
  constructor(
    text: string,
    readonly problems: BranchProblem[],
  ) {
    super(text);
  }
  /** The repos whose branch git calls "not fully merged", when every problem is of that kind; else none. */
  get unmerged(): string[] {
    return this.problems.every(notMerged) ? this.problems.map((x) => x.repo) : [];
  }
}

/**
 * Ends what a card that ran owns (session, windows, worktrees, branch, log, hook file, reviews, work folder), the
 * shared steps of reset and delete; `forceIn` names repos whose branch goes even when git calls it unmerged. Throws
 * `BranchesStay` when branches stay; the card's own record is not changed then.
 */
async function takeAway(p: ProjectRecord, card: Card, verb: string, forceIn: string[] = []): Promise<void> {
  dismissCard(card.id);
  await killSession(card.id);
  await closeActionWindows(card.id);
  setLive(p.id, card.id, { session: false, sub: null, state: 'unknown' });
  clearSetupFailed(card.id);
  let removed = false;
  for (const repo of card.repos ?? []) if (await removeCardWorktree(p, repo, card.id, true)) removed = true;
  setLive(p.id, card.id, { worktree: false });
  if (hasRun(card) || removed) {
    const repos = p.repos.filter((r) => (card.repos ?? []).includes(r.name));
    const problems = await deleteCardBranch(repos, card, true, forceIn);
    if (problems.length) {
      const list = problems.map((x) => `${x.repo}: ${x.why.replace(/\.$/, '')}`).join('; ');
      throw new BranchesStay(`Still has ${card.branch} in ${list}. ${branchAdvice(problems, verb)}`, problems);
    }
  }
  await removeIfThere(cardLogPath(p.id, card.id));
  await removeIfThere(hookPath(p.id, card.id));
  await removeIfThere(cardReviewsFolder(p.id, card.id), true);
  if (await host().fileExists(homePath('projects', p.id, 'work', card.id))) await host().invoke('remove_work', { project: p.id, card: card.id });
}

/** The fresh Backlog card a reset leaves. */
function resetRecord(card: Card, actor: string, now: string): Card {
  const fresh: Record<string, unknown> = {};
  for (const k of RESET_KEEPS) if (card[k] !== undefined) fresh[k] = card[k];
  for (const k of RESET_KEEPS_WHEN_SET) if (card[k] !== undefined) fresh[k] = card[k];
  return { ...(fresh as unknown as Card), column: 'backlog', columnSince: now, ...stamp(actor, now) };
}

/** The board with the card at the top of Backlog: before the first other Backlog card, else at the end. */
function atTopOfBacklog(board: Board, card: Card): Board {
  const rest = board.tasks.filter((c) => c.id !== card.id);
  const first = rest.findIndex((c) => c.column === 'backlog');
  const at = first < 0 ? rest.length : first;
  return { ...board, tasks: [...rest.slice(0, at), card, ...rest.slice(at)] };
}

/** Turns a card back into an unstarted Backlog card with the same id; throws why it could not. */
export async function resetCardOrThrow(p: ProjectRecord, id: string, actor: string): Promise<void> {
  const card = cardIn(await boardOf(p.id), id);
  if (!card) return;
  await takeAway(p, card, 'reset');
  const now = isoNow();
  await setBoard(p.id, (b) => {
    const current = cardIn(b, id);
    return current ? atTopOfBacklog(b, resetRecord(current, actor, now)) : b;
  });
}

/** Turns a card back into an unstarted Backlog card with the same id. Answers the failure (also a notice), or null. */
export async function resetCard(p: ProjectRecord, id: string, actor = 'you'): Promise<string | null> {
  try {
    await resetCardOrThrow(p, id, actor);
    return null;
  } catch (e) {
    const text = `Could not reset the card: ${errorMessage(e)}`;
    notice(text);
    return text;
  }
}

/** Gives back the worktrees a card lent to action runs; a failure leaves `doneBlocked` and goes on. */
export async function returnLent(p: ProjectRecord, id: string): Promise<void> {
  const card = cardIn(await boardOf(p.id), id);
  if (!card) return;
  for (const repo of card.lent ?? []) {
    try {
      await removeCardWorktree(p, repo, id);
      await setBoard(p.id, (b) => ({ ...b, tasks: b.tasks.map((c) => (c.id === id ? lentList(c).repay(repo) : c)) }));
    } catch (e) {
      await patchCard(p.id, id, { doneBlocked: errorMessage(e) });
    }
  }
  const now = cardIn(await boardOf(p.id), id);
  if (now && !(now.lent ?? []).length) setLive(p.id, id, { worktree: false });
}

// ---- Taking a repo off a card ----

/** Why a repo cannot leave the card, or null. */
async function staysBecause(p: ProjectRecord, c: Card, repo: RepoRecord): Promise<string | null> {
  if ((c.repos ?? []).length <= 1) return 'it is the only repo left';
  if (liveOf(p.id, c.id).session && c.repos?.[0] === repo.name) return 'the session is running in its worktree';
  const branch = c.branch;
  if (!branch) return null;
  const path = await worktreePath(p.id, c.id, repo.name);
  if ((await worktrees(repo.path)).some((w) => w.path === path) && (await statusLines(path))) return 'it has uncommitted changes';
  if ((await runGit(repo.path, ['rev-parse', '--verify', '--quiet', `refs/heads/${branch}`])).code !== 0) return null;
  const landed = (c.landedByRepo as Record<string, { before?: string }> | undefined)?.[repo.name]?.before;
  const fork = landed || c.baseByRepo?.[repo.name];
  if (!fork) return 'nothing records where it forked';
  const from = await baseRef(repo.path, fork);
  const base = await runGit(repo.path, ['merge-base', '--end-of-options', from, `refs/heads/${branch}`]);
  if (base.code !== 0) return `${fork} is gone, so nothing says what its branch carries`;
  const count = await runGit(repo.path, ['rev-list', '--count', `${base.stdout.trim()}..refs/heads/${branch}`]);
  const n = Number(count.stdout.trim());
  if (count.code !== 0 || !Number.isFinite(n)) return `${fork} is gone, so nothing says what its branch carries`;
  return n > 0 ? `its branch has ${plural(n, 'commit')}` : null;
}

const PER_REPO_KEYS = ['targetByRepo', 'mergeStateByRepo', 'mergedAtByRepo', 'landedByRepo', 'pushFailedByRepo'] as const;

/** The card without the repo: out of `repos` and every per-repo record. */
export function withoutRepo(c: Card, repo: string): Card {
  const next: Card = { ...c, repos: (c.repos ?? []).filter((r) => r !== repo) };
  const drop = (map: unknown) => Object.fromEntries(Object.entries((map as Record<string, unknown>) ?? {}).filter(([k]) => k !== repo));
  if (c.mergeOrder) {
    const order = c.mergeOrder.filter((r) => r !== repo);
    if (order.length) next.mergeOrder = order;
    else delete next.mergeOrder;
  }
  if (c.baseByRepo) next.baseByRepo = drop(c.baseByRepo) as Record<string, string>;
  for (const k of PER_REPO_KEYS) {
    if (c[k] === undefined) continue;
    const left = drop(c[k]);
    if (Object.keys(left).length) (next as Record<string, unknown>)[k] = left;
    else delete next[k];
  }
  if (c.ranByAction) {
    const runs = Object.fromEntries(
      Object.entries(c.ranByAction)
        .map(([action, byRepo]) => [action, drop(byRepo)] as const)
        .filter(([, byRepo]) => Object.keys(byRepo).length > 0),
    );
    if (Object.keys(runs).length) next.ranByAction = runs as Card['ranByAction'];
    else delete next.ranByAction;
  }
  const reviewed = c.reviewedAt as { shaByRepo?: Record<string, string> } | undefined;
  if (reviewed?.shaByRepo) next.reviewedAt = { ...reviewed, shaByRepo: drop(reviewed.shaByRepo) as Record<string, string> };
  return next;
}

/** Takes a repo off a card from the card editor. Answers the refusal or failure, or null. */
export async function takeRepoOff(p: ProjectRecord, id: string, repoName: string): Promise<string | null> {
  const repo = p.repos.find((r) => r.name === repoName);
  if (!repo) return null;
  try {
    const c = cardIn(await boardOf(p.id), id);
    if (!c || !(c.repos ?? []).includes(repoName)) return null;
    const why = await staysBecause(p, c, repo);
    if (why) return `${repoName} stays: ${why}.`;
    if (c.started) {
      await removeCardWorktree(p, repoName, id);
      await deleteCardBranch([repo], c, true);
    }
    const at = isoNow();
    await setBoard(p.id, (b) => ({ ...b, tasks: b.tasks.map((x) => (x.id === id ? { ...withoutRepo(x, repoName), ...stamp('you', at) } : x)) }));
    return null;
  } catch (e) {
    return `Could not take ${repoName} off the card: ${errorMessage(e)}`;
  }
}

// ---- Leftover folders ----

/** A work folder no card owns that still holds files. */
export interface HeldFolder {
  project: string;
  card: string;
  folder: string;
  /** The card's title between typographic quotes, else the folder name. */
  name: string;
  /** "<project name> · <size> · <uncommitted changes | no uncommitted changes | not a worktree>". */
  detail: string;
  dirty: boolean;
}

interface Sweep {
  cleared: number;
  held: HeldFolder[];
  skipped: string[];
}

/** "<n> bytes" below 1 KB, else KB … TB: one decimal below 10, whole numbers above. */
export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} bytes`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let n = bytes / 1024;
  let u = 0;
  while (n >= 1024 && u < units.length - 1) {
    n /= 1024;
    u++;
  }
  return `${n < 10 ? n.toFixed(1) : Math.round(n)} ${units[u]}`;
}

/** The text of the held-folders toast titled "Launch". */
export const heldText = (n: number) =>
  `${plural(n, 'folder')} no card owns still ${n === 1 ? 'holds' : 'hold'} files. Remove takes the folder and any worktree in it. The branch stays.`;
/** The text shown for folders the launch skipped. */
export const skippedText = (texts: string[]) => `The launch skipped ${plural(texts.length, 'folder')} that no card owns. ${texts.join(' · ')}`;
export const sweepFailedText = (error: string) => `The launch did not finish checking for folders no card owns: ${error}`;

const quoted = (title: string) => `\u201c${title}\u201d`;

// Every board of the window, for looking a card up: the open board, then each project's board on disk.
interface Boards {
  projects: ProjectRecord[];
  boards: Map<string, Board>;
}

function lookUp(all: Boards, card: string): Card | null {
  for (const b of all.boards.values()) {
    const found = cardIn(b, card);
    if (found) return found;
  }
  return null;
}

function unowned(all: Boards, card: string, sessions: Set<string>): boolean {
  if (sessions.has(`morvex-${card}`)) return false;
  const c = lookUp(all, card);
  return !c || (c.column === 'done' && !c.started);
}

// Entries that never need a person: folders, links, .DS_Store anywhere, ".prompt" and ".setup-*" at the top, and the
// agents' own files. Answers them deepest first (ready for removal), or null when the folder holds anything else.
async function leftovers(folder: string, inside = ''): Promise<string[] | null> {
  const out: string[] = [];
  for (const e of await host().listFolder(joinPath(folder, inside))) {
    const rel = inside ? `${inside}/${e.name}` : e.name;
    const agentFile = rel.startsWith('_agent-');
    if (e.isSymlink) {
      out.push(rel);
    } else if (e.isDirectory) {
      const below = await leftovers(folder, rel);
      if (!below) return null;
      out.push(...below, rel);
    } else if (e.name === '.DS_Store' || agentFile || (!inside && (e.name === '.prompt' || e.name.startsWith('.setup-')))) {
      out.push(rel);
    } else {
      return null;
    }
  }
  return out;
}

/**
 * At launch: clears the work folders no card owns that hold only leftovers, and lists the ones that still hold files.
 * A project whose board cannot be read is left alone entirely: its cards would look missing.
 */
export async function sweepLeftoverFolders(open: Board | null, openId: string | null): Promise<Sweep> {
  const h = host();
  const result: Sweep = { cleared: 0, held: [], skipped: [] };
  const { projects, skipped } = await listProjectRecords();
  result.skipped.push(...skipped);
  const all: Boards = { projects: [], boards: new Map() };
  if (open && openId) all.boards.set(openId, open);
  for (const p of projects) {
    try {
      if (!all.boards.has(p.id)) all.boards.set(p.id, await readBoard(p.id));
      // A card the read left out may own a folder here.
      const [left] = boardFileNotes(p.id);
      if (left) throw new Error(left);
      all.projects.push(p);
    } catch (e) {
      result.skipped.push(`${p.id}: ${errorMessage(e)}`);
    }
  }
  const sessions = new Set(await listSessions());
  for (const p of all.projects) {
    const work = homePath('projects', p.id, 'work');
    if (!(await h.fileExists(work))) continue;
    for (const e of await h.listFolder(work)) {
      if (!e.isDirectory || e.isSymlink || !isCardWorkEntry(e.name)) continue;
      try {
        checkId('card id', e.name);
        if (!unowned(all, e.name, sessions)) continue;
        const folder = joinPath(work, e.name);
        const only = await leftovers(folder);
        if (only) {
          await h.invoke('remove_work', { project: p.id, card: e.name, only });
          result.cleared++;
          continue;
        }
        result.held.push(await heldEntry(p, e.name, folder, lookUp(all, e.name)));
      } catch (err) {
        result.skipped.push(`${e.name}: ${errorMessage(err)}`);
      }
    }
    for (const area of ['_actions', '_project']) await sweepArea(p, all, area, result.skipped);
  }
  return result;
}

// Checkouts of action runs in `work/_actions` and `work/_project` that no action of the project names any more.
async function sweepArea(p: ProjectRecord, all: Boards, area: string, skipped: string[]): Promise<void> {
  const h = host();
  const root = homePath('projects', p.id, 'work', area);
  if (!(await h.fileExists(root))) return;
  const slugs = new Set((p.actions ?? []).map((a) => actionSlug(String(a.name))));
  const projectIds = new Set(all.projects.map((x) => x.id));
  const windows = await listWindows();
  for (const e of await h.listFolder(root)) {
    if (!e.isDirectory || e.isSymlink || e.name.startsWith('_') || slugs.has(e.name)) continue;
    const where = `${area}/${e.name}`;
    try {
      const running = windows.find((w) => {
        if (!w.startsWith(`${e.name}-`)) return false;
        const owner = w.slice(e.name.length + 1);
        if (owner.includes('-')) return false;
        const card = all.boards.get(p.id) && cardIn(all.boards.get(p.id)!, owner);
        return Boolean(card) || owner === p.id || (!lookUp(all, owner) && !projectIds.has(owner));
      });
      if (running) {
        skipped.push(`${where}: window ${running} is still running`);
        continue;
      }
      const folder = joinPath(root, e.name);
      for (const entry of await h.listFolder(folder)) {
        const path = joinPath(folder, entry.name);
        if (entry.name === '.DS_Store') {
          await h.removeFile(path);
          continue;
        }
        if (!entry.isDirectory || entry.isSymlink) {
          skipped.push(`${where}/${entry.name}: not a worktree`);
          continue;
        }
        const repo = p.repos.find((r) => r.name === entry.name)?.path ?? path;
        const ran = await runGit(repo, ['worktree', 'remove', path]);
        if (ran.code !== 0) skipped.push(`${where}/${entry.name}: ${ran.stderr.trim() || ran.stdout.trim() || `git exited ${ran.code}`}`);
      }
      if ((await h.listFolder(folder)).length === 0) await h.removeFile(folder);
    } catch (err) {
      skipped.push(`${where}: ${errorMessage(err)}`);
    }
  }
}

async function heldEntry(p: ProjectRecord, card: string, folder: string, owner: Card | null): Promise<HeldFolder> {
  const h = host();
  const inside = new Set((await h.listFolder(folder)).filter((e) => e.isDirectory && !e.isSymlink).map((e) => joinPath(folder, e.name)));
  let found = false;
  let dirty = false;
  for (const repo of p.repos) {
    for (const w of await worktrees(repo.path)) {
      if (!inside.has(w.path)) continue;
      found = true;
      try {
        if (await statusLines(w.path)) dirty = true;
      } catch {
        dirty = true;
      }
    }
  }
  const size = await h.invoke<number>('work_size', { project: p.id, card });
  const state = !found ? 'not a worktree' : dirty ? 'uncommitted changes' : 'no uncommitted changes';
  return {
    project: p.id,
    card,
    folder,
    name: owner ? quoted(owner.title) : card,
    detail: `${p.name} · ${sizeText(size)} · ${state}`,
    dirty,
  };
}

/**
 * Removes a held folder when its card still does not own it: its shells close, each worktree in it is force-removed,
 * then the whole folder goes. Answers the "Launch" toast's text when the card came back, else null; throws
 * "Could not remove <name>: <error>".
 */
export async function removeHeldFolder(entry: HeldFolder, open: Board | null, openId: string | null): Promise<string | null> {
  try {
    const { projects } = await listProjectRecords();
    const all: Boards = { projects, boards: new Map() };
    if (open && openId) all.boards.set(openId, open);
    for (const p of projects) if (!all.boards.has(p.id)) all.boards.set(p.id, await readBoard(p.id));
    const [left] = boardFileNotes(entry.project);
    if (left) throw new Error(left);
    if (!unowned(all, entry.card, new Set(await listSessions()))) return `Kept ${entry.name}. Its card is back on the board.`;
    const p = projects.find((x) => x.id === entry.project);
    await closeShellsUnder(entry.project, entry.folder);
    for (const repo of p?.repos ?? []) {
      for (const w of await worktrees(repo.path)) {
        if (!w.path.startsWith(`${entry.folder}/`)) continue;
        const ran = await runGit(repo.path, ['worktree', 'remove', '--force', w.path]);
        if (ran.code !== 0) throw new Error(ran.stderr.trim() || `git exited ${ran.code}`);
      }
    }
    await host().invoke('remove_work', { project: entry.project, card: entry.card });
    return null;
  } catch (e) {
    throw new Error(`Could not remove ${entry.name}: ${errorMessage(e)}`);
  }
}

// ---- Notes of the card menu's danger presses ----

const BACK_TO_BACKLOG = 'It goes back to the top of Backlog, unstarted.';

// "a", "a and b", "a, b and c".
function joinAnd(items: string[]): string {
  return items.length < 2 ? (items[0] ?? '') : `${items.slice(0, -1).join(', ')} and ${items[items.length - 1]}`;
}

const landedSomewhere = (c: Card) =>
  Object.keys((c.landedByRepo as Record<string, unknown> | undefined) ?? {}).length > 0 || Object.values(c.mergeStateByRepo ?? {}).includes('merged');
const unmergedSomewhere = (c: Card) => (c.repos ?? []).some((r) => c.mergeStateByRepo?.[r] !== 'merged');

// What a press takes from a card that ran.
function takenList(c: Card): string {
  const items = ['its event log', 'its hook file', 'its review comments'];
  if (landedSomewhere(c)) items.push('the diff it landed');
  if (c.branch) items.push(unmergedSomewhere(c) ? `${c.branch} with every commit not merged or pushed` : c.branch);
  return joinAnd(items);
}

const startFailed = (c: Card) => !hasRun(c) && Boolean(c.branch) && (c.column === 'backlog' || c.column === 'ready');

/** Whether the card menu offers "Reset task": the card ran, or a failed start left a branch in Backlog or Ready. */
export const canReset = (c: Card) => hasRun(c) || startFailed(c);

const forcedRest = (c: Card) =>
  `Forces the rest: its worktree with any uncommitted work, ${c.branch || 'its branch'} with every commit not merged or pushed, its event log, its hook file and its review comments.`;

/** What "Reset task" will take, shown until the second press. */
export function resetNote(c: Card): string {
  if (c.started) return `Keeps the card and kills its session. ${forcedRest(c)} ${BACK_TO_BACKLOG}`;
  if (hasRun(c)) return `Keeps the card. Takes ${takenList(c)}. ${BACK_TO_BACKLOG}`;
  if (startFailed(c))
    return `Keeps the card. Forces whatever its start left: its worktree, ${c.branch} with every commit not merged or pushed, its event log, its hook file and its review comments. ${BACK_TO_BACKLOG}`;
  return `It never ran, so there is nothing to reset. ${BACK_TO_BACKLOG}`;
}

/** What "Delete task" will take, shown until the second press. */
export function deleteNote(c: Card): string {
  if (c.started) return `Removes the card and kills its session. ${forcedRest(c)}`;
  if (hasRun(c)) return `Removes the card. Takes ${takenList(c)}.`;
  return 'Removes the card. It never ran, so there is nothing else.';
}

/**
 * Deletes a card: ends what it owns as a reset does, then takes it off the board and out of every other card's
 * `startsAfter`, clears the selection when it was this card, and starts waiting cards when some waited for it.
 * `dropBranchesIn` names repos whose unmerged branch goes anyway. Answers the failure, or null; when branches stay
 * the card stays too, and the notice tied to it carries the repos where git called the branch unmerged.
 */
export async function deleteCard(p: ProjectRecord, id: string, dropBranchesIn: string[] = []): Promise<string | null> {
  try {
    const card = cardIn(await boardOf(p.id), id);
    if (!card) return null;
    await takeAway(p, card, 'delete', dropBranchesIn);
    let waited = false;
    await setBoard(p.id, (b) => {
      const tasks = b.tasks
        .filter((c) => c.id !== id)
        .map((c) => {
          if (!c.startsAfter?.includes(id)) return c;
          waited = true;
          const rest = c.startsAfter.filter((x) => x !== id);
          const { startsAfter: _was, ...next } = c;
          return rest.length ? { ...next, startsAfter: rest } : next;
        });
      const next: Board = { ...b, tasks };
      if (b.selected === id) delete next.selected;
      return next;
    });
    dropLive(p.id, id);
    if (waited) await slots.get().startWaiting(p);
    return null;
  } catch (e) {
    if (e instanceof BranchesStay) {
      cardProblem(p.id, id, e.message, { unmerged: e.unmerged });
      return e.message;
    }
    const text = `Could not delete the card: ${errorMessage(e)}`;
    notice(text);
    return text;
  }
}

const lossListFailedText = (error: string) => `Could not list the commits: ${error}`;

/**
 * What dropping the card's branch loses, per repo: "<repo> loses <n commits>:" and each commit on its own line
 * indented by two blanks, or "<repo>: no commits past where it landed". Throws "Could not list the commits: …".
 */
export async function lossList(p: ProjectRecord, card: Card, repos: string[]): Promise<string> {
  const parts: string[] = [];
  for (const name of repos) {
    const repo = p.repos.find((r) => r.name === name);
    if (!repo || !card.branch) continue;
    const onto = landingBranch(card, name) ?? repo.defaultBranch ?? 'main';
    const ran = await runGit(repo.path, ['rev-list', '--oneline', '--end-of-options', `${onto}..refs/heads/${card.branch}`]);
    if (ran.code !== 0) throw new Error(lossListFailedText(gitWhy(ran)));
    const lines = ran.stdout.split('\n').filter(Boolean);
    parts.push(
      lines.length
        ? `${name} loses ${plural(lines.length, 'commit')}:\n${lines.map((l) => `  ${l}`).join('\n')}`
        : `${name}: no commits past where it landed`,
    );
  }
  return parts.join('\n');
}

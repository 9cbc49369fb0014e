/// The git facts of every project's cards (behind, conflicts, dirty, blockers, ahead, ticket facts, waiting on), kept
/// fresh by watching the refs they rest on; a refresh that finds an Approved card mergeable again runs the queue.
import { service } from '../base/service';
import { baseRef, fetchedWithin, fetchOrigin, runGit, type Ran } from '../base/git';
import { host } from '../base/host';
import { checkBranch } from '../base/names';
import { boardReadPath, joinPath, listProjects } from '../base/paths';
import { errorText, notice } from '../ui/notices';
import { projectById, readProject, type ProjectRecord, type RepoRecord } from '../project/project';
import { boardOf, cachedBoard, cardIn, onBoardDrawn, openProject, readBoard, type Card } from '../board/board';
import { isAfterApproved } from '../board/columns';
import { singleFlight } from '../base/flight';
import { liveOf, setLive, type Live } from '../board/live';
import { carriesMore, checkedBase, checkedRefs, localBranch, mergeBlockers, mergesCleanly, mergeSummary, uncommitted, workText } from './mergeRepo';
import { windowState } from '../board/windowState';

const git = (dir: string, args: string[]): Promise<Ran> => runGit(dir, args);

// ---- Per-repo facts ----

/** The branch a card follows in a repo and its freshest ref; null without a base. */
interface Tracked {
  branch: string;
  ref: string;
}

/** The target when it differs from the base and exists locally, else the base; with its freshest ref. */
export async function trackedOf(repo: RepoRecord, card: Card): Promise<Tracked | null> {
  const base = checkedBase(card, repo.name);
  if (!base) return null;
  const { target } = checkedRefs(card, repo.name);
  const branch = target && target !== base && (await localBranch(repo.path, target)) ? target : base;
  return { branch, ref: await baseRef(repo.path, branch) };
}

/** Whether the card's branch is already in `refs/heads/<target>`. */
export async function landedOn(dir: string, branch: string, target: string): Promise<boolean> {
  return (await git(dir, ['merge-base', '--is-ancestor', '--end-of-options', `refs/heads/${branch}`, `refs/heads/${target}`])).code === 0;
}

/** Commits `to` has that `from` lacks, or null when git cannot count them. */
export async function countBetween(dir: string, from: string, to: string): Promise<number | null> {
  const ran = await git(dir, ['rev-list', '--count', '--end-of-options', `${from}..${to}`]);
  const n = Number.parseInt(ran.stdout.trim(), 10);
  return ran.code === 0 && Number.isFinite(n) ? n : null;
}

export interface RepoFacts {
  tracked: Tracked;
  behind: number;
  conflicts: boolean;
  landed: boolean;
}

/** How far the card's branch is behind what it tracks in the repo, and whether it still merges; null without facts. */
export async function repoFacts(repo: RepoRecord, card: Card): Promise<RepoFacts | null> {
  let tracked: Tracked | null;
  let branch: string | null;
  let target: string | null;
  try {
    tracked = await trackedOf(repo, card);
    ({ branch, target } = checkedRefs(card, repo.name));
  } catch {
    return null;
  }
  if (!tracked || !branch) return null;
  const dir = repo.path;
  if (target && (await landedOn(dir, branch, target))) return { tracked, behind: 0, conflicts: false, landed: true };
  const behind = await countBetween(dir, `refs/heads/${branch}`, tracked.ref);
  if (behind === null) return null;
  const conflicts = behind > 0 && !(await mergesCleanly(dir, tracked.ref, `refs/heads/${branch}`));
  return { tracked, behind, conflicts, landed: false };
}

// ---- Ticket branches ----

const nonArchived = (c: Card) => !c.archivedAt;
const actedAt = (c: Card) => String(c.lastActedAt ?? c.createdAt ?? '');
/** Whether `a` counts as older than `b`: earlier `lastActedAt` (else `createdAt`), ties by the smaller id. */
const older = (a: Card, b: Card) => actedAt(a) < actedAt(b) || (actedAt(a) === actedAt(b) && a.id < b.id);

/** A ticket branch of a card: a project repo's target that differs from the repo's default branch. */
interface TicketBranch {
  repo: RepoRecord;
  branch: string;
  trunk: string;
}

/** The card's ticket branches; for a Done card only while every other card on that branch is in Done and older. */
export function ticketBranches(p: ProjectRecord, card: Card, tasks: Card[]): TicketBranch[] {
  if (card.column === 'done' && card.archivedAt) return [];
  const out: TicketBranch[] = [];
  for (const name of card.repos ?? []) {
    const repo = p.repos.find((r) => r.name === name);
    const trunk = repo?.defaultBranch;
    if (!repo || !trunk) continue;
    let target: string | null;
    try {
      target = checkedRefs(card, name).target;
      checkBranch('The default branch', trunk);
    } catch {
      continue;
    }
    if (!target || target === trunk) continue;
    if (card.column === 'done') {
      const others = tasks.filter((c) => c.id !== card.id && nonArchived(c) && (c.repos ?? []).includes(name));
      const same = others.filter((c) => {
        try {
          return checkedRefs(c, name).target === target;
        } catch {
          return false;
        }
      });
      if (!same.every((c) => c.column === 'done' && older(c, card))) continue;
    }
    out.push({ repo, branch: target, trunk });
  }
  return out;
}

/** One run's memory of ticket comparisons, keyed by repo path, branch and default branch. */
type TicketMemo = Map<string, Promise<{ behind: number; conflicts: boolean } | null>>;

async function compareTicket(t: TicketBranch): Promise<{ behind: number; conflicts: boolean } | null> {
  const dir = t.repo.path;
  const ticketRef = await baseRef(dir, t.branch);
  const trunkRef = await baseRef(dir, t.trunk);
  const behind = await countBetween(dir, ticketRef, trunkRef);
  if (behind === null) return null;
  return { behind, conflicts: behind > 0 && !(await mergesCleanly(dir, trunkRef, ticketRef)) };
}

/** Computes `ticketBehind` and `ticketConflicts` into the card's live record (changed only when a map changed). */
export async function ticketFacts(p: ProjectRecord, card: Card, tasks: Card[], memo: TicketMemo = new Map()): Promise<Record<string, number>> {
  const behind: Record<string, number> = {};
  const conflicts: Record<string, boolean> = {};
  for (const t of ticketBranches(p, card, tasks)) {
    if (card.column === 'done' && (await git(t.repo.path, ['rev-parse', '--verify', '--quiet', `refs/remotes/origin/${t.branch}`])).code !== 0)
      continue;
    const key = JSON.stringify([t.repo.path, t.branch, t.trunk]);
    if (!memo.has(key)) memo.set(key, compareTicket(t));
    const got = await memo.get(key)!;
    if (!got) continue;
    behind[t.repo.name] = got.behind;
    if (got.conflicts) conflicts[t.repo.name] = true;
  }
  const live = liveOf(p.id, card.id);
  const same = (a: unknown, b: Record<string, unknown>) => JSON.stringify(a ?? {}) === JSON.stringify(b);
  if (!same(live.ticketBehind, behind)) setLive(p.id, card.id, { ticketBehind: behind });
  if (!same(live.ticketConflicts, conflicts)) setLive(p.id, card.id, { ticketConflicts: conflicts });
  return behind;
}

// ---- Texts ----

const watchFailedText = (path: string, error: string) =>
  `Could not watch ${path} for base branch moves, so staleness will not update on its own there: ${error}`;
const ticketNoteFailed = (error: string) => `Could not refresh the ticket note: ${error}`;

/** How long ref changes settle before the fingerprint is taken. */
const REF_DEBOUNCE_MS = 200;
/** How long board writes settle before the watched set is looked at again. */
const SYNC_DELAY_MS = 150;
/** A selected card's ticket repos are fetched again only after this long. */
const TICKET_FETCH_MS = 5 * 60_000;

// ---- The refresh ----

/** A project and its board as the refresh sees it. */
interface Held {
  p: ProjectRecord;
  tasks: Card[];
}

/** The open project with its board in memory, then every other project with a board file (as last read). */
async function heldProjects(): Promise<Held[]> {
  const open = openProject();
  if (!open) return [];
  const out: Held[] = [{ p: projectById(open) ?? (await readProject(open)), tasks: (await boardOf(open)).tasks }];
  for (const id of await listProjects()) {
    if (id === open) continue;
    if (!(await host().fileExists(boardReadPath(id)))) continue;
    try {
      const p = projectById(id) ?? (await readProject(id));
      out.push({ p, tasks: (cachedBoard(id) ?? (await readBoard(id))).tasks });
    } catch {
      // An unreadable project keeps the facts it had; opening it says what is wrong.
    }
  }
  return out;
}

const same = (a: unknown, b: unknown) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);

/** Sets the live keys whose values changed; leaves the record alone otherwise. */
function setChanged(project: string, card: string, patch: Partial<Live>): void {
  const live = liveOf(project, card);
  const changed = Object.fromEntries(Object.entries(patch).filter(([k, v]) => !same(live[k], v)));
  if (Object.keys(changed).length) setLive(project, card, changed);
}

let owed = false;

// Parts that want to know whenever a started card's branch was read again (the tile's line counts).
const branchReaders = new Set<(p: ProjectRecord, card: Card) => void>();

/** Calls the listener for every started card not in Done whose branch a refresh read; answers the remover. */
export function onBranchRead(listener: (p: ProjectRecord, card: Card) => void): () => void {
  branchReaders.add(listener);
  return () => branchReaders.delete(listener);
}

async function refreshProject({ p, tasks }: Held, memo: TicketMemo): Promise<void> {
  const repoOf = (name: string) => p.repos.find((r) => r.name === name);
  for (const card of tasks) {
    if (!card.started || card.column === 'done') continue;
    let behind = 0;
    let conflicts = false;
    for (const name of card.repos ?? []) {
      const repo = repoOf(name);
      const facts = repo ? await repoFacts(repo, card) : null;
      if (!facts) continue;
      behind = Math.max(behind, facts.behind);
      conflicts ||= facts.conflicts;
    }
    setChanged(p.id, card.id, { behind, conflicts });
    for (const l of branchReaders) l(p, card);
  }
  for (const card of tasks) {
    if (card.column !== 'approved') continue;
    const live = liveOf(p.id, card.id);
    const dirty = workText(card, await uncommitted(p, card));
    if (live.dirty && !dirty) owed = true;
    const blockedWhy: Record<string, string> = {};
    for (const name of card.repos ?? []) {
      const repo = repoOf(name);
      if (!repo || card.mergeStateByRepo?.[name] === 'merged') continue;
      const blocker = await mergeBlockers(p.id, repo, card, tasks);
      if (blocker && !blocker.gone) blockedWhy[name] = blocker.why;
    }
    if (Object.keys(live.blockedWhy ?? {}).length > 0 && Object.keys(blockedWhy).length === 0) owed = true;
    setChanged(p.id, card.id, { dirty, blockedWhy });
  }
  for (const card of tasks) {
    let ahead = false;
    if (isAfterApproved(p, card.column) && mergeSummary(card).complete) {
      for (const name of card.repos ?? []) {
        const repo = repoOf(name);
        if (!repo) continue;
        try {
          const { branch, target } = checkedRefs(card, name);
          if (branch && target && (await carriesMore(repo.path, target, branch))) ahead = true;
        } catch {
          continue;
        }
      }
    }
    if (ahead || liveOf(p.id, card.id).ahead !== undefined) setChanged(p.id, card.id, { ahead: ahead || undefined });
  }
  for (const card of tasks) await ticketFacts(p, card, tasks, memo);
  let first: Card | null = null;
  for (const card of tasks) {
    if (card.column !== 'approved') continue;
    setChanged(p.id, card.id, { waitingOn: first ? first.title : undefined });
    if (!first && liveOf(p.id, card.id).conflicts) first = card;
  }
}

/** The merge queue as the facts see it: the queue binds itself here, so the facts never import it. */
interface QueueDoor {
  /** Runs a pass; failures are the queue's to tell. */
  run(): Promise<void>;
  running(): boolean;
}
/** The queue a refresh runs when it finds an Approved card mergeable again; none runs before the queue binds it. */
export const queueDoorService = service<QueueDoor>('queueDoor', { run: async () => {}, running: () => false });

/** Moves the open project's assistant checkouts along; the assistant binds it and tells its own failures. */
export interface AssistantCheckouts {
  refresh(project: string): Promise<void>;
}
export const assistantCheckoutService = service<AssistantCheckouts>('assistantCheckouts', { refresh: async () => {} });

const refresh = singleFlight(
  async () => {
    const open = openProject();
    if (open)
      await assistantCheckoutService
        .get()
        .refresh(open)
        .catch(() => {});
    const memo: TicketMemo = new Map();
    for (const held of await heldProjects()) await refreshProject(held, memo);
  },
  () => {
    if (!owed || queueDoorService.get().running()) return;
    owed = false;
    void queueDoorService.get().run();
  },
);

/** Recomputes the live git facts of every project's cards, then runs the queue when a card became mergeable. */
export const refreshGitFacts = (): Promise<void> => refresh.run();

// ---- Watching the refs ----

/** The branches worth watching per repo path, over every project the window holds. */
function watchedBranches(held: { p: ProjectRecord; tasks: Card[] }[]): Map<string, Set<string>> {
  const out = new Map<string, Set<string>>();
  const add = (path: string, branch: string | null | undefined) => {
    if (!branch) return;
    try {
      checkBranch('branch', branch);
    } catch {
      return;
    }
    let set = out.get(path);
    if (!set) out.set(path, (set = new Set()));
    set.add(branch);
  };
  for (const { p, tasks } of held) {
    for (const repo of p.repos) add(repo.path, repo.defaultBranch);
    for (const card of tasks) {
      if (card.started && card.column !== 'done') {
        for (const name of card.repos ?? []) {
          const repo = p.repos.find((r) => r.name === name);
          if (!repo) continue;
          add(repo.path, card.baseByRepo?.[name]);
          add(repo.path, card.targetByRepo?.[name]);
        }
      }
      for (const t of ticketBranches(p, card, tasks)) add(t.repo.path, t.branch);
    }
  }
  return out;
}

/** What makes the watches change: the Approved cards, the started cards not in Done and the branches per repo path. */
function watchKey(held: { p: ProjectRecord; tasks: Card[] }[]): string {
  const cards = held.map(({ p, tasks }) => [
    p.id,
    tasks.filter((c) => c.column === 'approved').map((c) => c.id),
    tasks.filter((c) => c.started && c.column !== 'done').map((c) => c.id),
  ]);
  const branches = [...watchedBranches(held)].map(([path, set]) => [path, [...set].sort()]).sort();
  return JSON.stringify([cards, branches]);
}

/** The state of a repo's refs of interest, or null when it cannot be taken. */
async function fingerprint(dir: string, branches: string[]): Promise<string | null> {
  const refs = await runGit(dir, [
    'for-each-ref',
    '--format=%(objectname) %(refname)',
    '--end-of-options',
    ...branches.map((b) => `refs/heads/${b}`),
  ]);
  const head = await runGit(dir, ['symbolic-ref', '--quiet', '--short', 'HEAD']);
  const status = await runGit(dir, ['--no-optional-locks', 'status', '--porcelain', '--untracked-files=no']);
  if (refs.code !== 0 || status.code !== 0) return null;
  return JSON.stringify([refs.stdout, head.stdout, status.stdout]);
}

/** The folders and files to watch in a repo for these branches. */
async function watchPaths(dir: string, branches: string[]): Promise<string[]> {
  const h = host();
  const gitDir = joinPath(dir, '.git');
  const paths = new Set<string>([gitDir]);
  for (const b of branches) {
    const parts = b.split('/');
    const folder = joinPath(gitDir, 'refs', 'heads', ...parts.slice(0, -1));
    paths.add((await h.fileExists(folder)) ? folder : joinPath(gitDir, 'refs', 'heads'));
  }
  const packed = joinPath(gitDir, 'packed-refs');
  if (await h.fileExists(packed)) paths.add(packed);
  return [...paths];
}

let stops: (() => Promise<void>)[] = [];
let lastKey: string | null = null;
const prints = new Map<string, string | null>();

async function stopWatches(): Promise<void> {
  const old = stops;
  stops = [];
  await Promise.all(old.map((s) => s().catch(() => {})));
}

async function watchRepo(dir: string, branches: string[]): Promise<void> {
  const h = host();
  const gitDir = joinPath(dir, '.git');
  try {
    await h.invoke('allow_dir', { path: gitDir });
    prints.set(dir, await fingerprint(dir, branches));
    const stop = await h.watch(
      await watchPaths(dir, branches),
      () => {
        void (async () => {
          const now = await fingerprint(dir, branches);
          if (now !== null && now === prints.get(dir)) return;
          prints.set(dir, now);
          await refreshGitFacts();
        })().catch((e) => notice(errorText(e)));
      },
      { delayMs: REF_DEBOUNCE_MS },
    );
    stops.push(stop);
  } catch (e) {
    notice(watchFailedText(dir, errorText(e)));
  }
}

/** Sets the watches anew and refreshes when the watched set changed since the last look. */
async function syncGitWatches(): Promise<void> {
  const held = await heldProjects();
  if (held.length === 0) {
    lastKey = null;
    await stopWatches();
    return;
  }
  const key = watchKey(held);
  if (key === lastKey) return;
  lastKey = key;
  await stopWatches();
  for (const [dir, branches] of watchedBranches(held)) await watchRepo(dir, [...branches].sort());
  await refreshGitFacts();
}

let syncing: Promise<void> = Promise.resolve();

/**
 * Follows the boards the window draws (the watches follow the watched set) and the selected card (its ticket repos are
 * fetched). Answers the function that stops it.
 */
export function followGitFacts(): () => void {
  // A burst of board writes (a typed title, a pass of the queue) looks at the watched set once.
  let pending: (() => void) | null = null;
  const off = onBoardDrawn(() => {
    pending?.();
    pending = host().setTimer(SYNC_DELAY_MS, () => {
      pending = null;
      syncing = syncing.then(syncGitWatches).catch((e) => notice(errorText(e)));
    });
  });
  let selected: string | null = null;
  const offSelect = windowState.subscribe(() => {
    const { openId, selected: now } = windowState.get();
    if (now === selected) return;
    selected = now;
    const p = openId ? projectById(openId) : null;
    if (!p || !now) return;
    void boardOf(p.id).then((b) => {
      const card = cardIn(b, now);
      if (card) return cardSelected(p, card);
    });
  });
  return () => {
    off();
    pending?.();
    offSelect();
    lastKey = null;
    void stopWatches();
  };
}

// ---- Selecting a card ----

/** A card was selected: its ticket repos are fetched when stale, else only its ticket facts are recomputed. */
async function cardSelected(p: ProjectRecord, card: Card): Promise<void> {
  try {
    const tasks = (await boardOf(p.id)).tasks;
    let fetched = false;
    for (const t of ticketBranches(p, card, tasks)) {
      if (fetchedWithin(t.repo.path, TICKET_FETCH_MS)) continue;
      const ran = await fetchOrigin(t.repo.path);
      if (ran?.code === 0) fetched = true;
    }
    if (fetched) await refreshGitFacts();
    else await ticketFacts(p, card, tasks);
  } catch (e) {
    notice(ticketNoteFailed(errorText(e)));
  }
}

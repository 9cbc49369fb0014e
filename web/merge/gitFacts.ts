/// The git facts of every project's cards (behind, conflicts, dirty, blockers, ahead, ticket facts, waiting on), kept
/// fresh by watching the refs they rest on; a refresh that finds an Approved card mergeable again runs the queue.
import { fetchedWithin, fetchOrigin, runGit } from '../base/git';
import { host } from '../base/host';
import { checkBranch } from '../base/names';
import { boardReadPath, joinPath, listProjects } from '../base/paths';
import { errorText } from '../ui/notices';
import { projectById, readProject, type ProjectRecord } from '../project/project';
import { boardOf, cachedBoard, cardIn, onBoardDrawn, openProject, readBoard, type Card } from '../board/board';
import { isAfterApproved } from '../board/columns';
import { singleFlight } from '../base/flight';
import { liveOf, setLive, type Live } from '../board/live';
import { carriesMore, checkedRefs, mergeBlockers, uncommitted } from './mergeRepo';
import { mergeQueue, mergeSummary, queueFailed, queueRunning, workText } from './queue';
import { repoFacts, ticketFacts, ticketBranches, type TicketMemo } from './rebase';
import { seams } from '../board/seams';
import { windowState } from '../board/windowState';

// ---- Texts ----

export const watchFailedText = (path: string, error: string) =>
  `Could not watch ${path} for base branch moves, so staleness will not update on its own there: ${error}`;
export const ticketNoteFailed = (error: string) => `Could not refresh the ticket note: ${error}`;

/** How long ref changes settle before the fingerprint is taken. */
export const REF_DEBOUNCE_MS = 200;
/** How long board writes settle before the watched set is looked at again. */
export const SYNC_DELAY_MS = 150;
/** A selected card's ticket repos are fetched again only after this long. */
export const TICKET_FETCH_MS = 5 * 60_000;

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

const refresh = singleFlight(
  async () => {
    const memo: TicketMemo = new Map();
    for (const held of await heldProjects()) await refreshProject(held, memo);
  },
  () => {
    if (!owed || queueRunning()) return;
    owed = false;
    void mergeQueue().catch((e) => seams().notice(queueFailed(errorText(e))));
  },
);

/** Recomputes the live git facts of every project's cards, then runs the queue when a card became mergeable. */
export const refreshGitFacts = (): Promise<void> => refresh.run();

// ---- Watching the refs ----

/** The branches worth watching per repo path, over every project the window holds. */
export function watchedBranches(held: { p: ProjectRecord; tasks: Card[] }[]): Map<string, Set<string>> {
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
export function watchKey(held: { p: ProjectRecord; tasks: Card[] }[]): string {
  const cards = held.map(({ p, tasks }) => [
    p.id,
    tasks.filter((c) => c.column === 'approved').map((c) => c.id),
    tasks.filter((c) => c.started && c.column !== 'done').map((c) => c.id),
  ]);
  const branches = [...watchedBranches(held)].map(([path, set]) => [path, [...set].sort()]).sort();
  return JSON.stringify([cards, branches]);
}

/** The state of a repo's refs of interest, or null when it cannot be taken. */
export async function fingerprint(dir: string, branches: string[]): Promise<string | null> {
  const refs = await runGit(dir, ['for-each-ref', '--format=%(objectname) %(refname)', '--end-of-options', ...branches.map((b) => `refs/heads/${b}`)]);
  const head = await runGit(dir, ['symbolic-ref', '--quiet', '--short', 'HEAD']);
  const status = await runGit(dir, ['--no-optional-locks', 'status', '--porcelain', '--untracked-files=no']);
  if (refs.code !== 0 || status.code !== 0) return null;
  return JSON.stringify([refs.stdout, head.stdout, status.stdout]);
}

/** The folders and files to watch in a repo for these branches. */
export async function watchPaths(dir: string, branches: string[]): Promise<string[]> {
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
        })().catch((e) => seams().notice(errorText(e)));
      },
      { delayMs: REF_DEBOUNCE_MS },
    );
    stops.push(stop);
  } catch (e) {
    seams().notice(watchFailedText(dir, errorText(e)));
  }
}

/** Sets the watches anew and refreshes when the watched set changed since the last look. */
export async function syncGitWatches(): Promise<void> {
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
      syncing = syncing.then(syncGitWatches).catch((e) => seams().notice(errorText(e)));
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
export async function cardSelected(p: ProjectRecord, card: Card): Promise<void> {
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
    seams().notice(ticketNoteFailed(errorText(e)));
  }
}

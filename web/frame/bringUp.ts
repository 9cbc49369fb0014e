/// Bringing a project's board up once per window: its cards checked against tmux and their worktrees, the logs caught
/// up and followed, the agents that were working brought back; and the sessions no card owns ended.
import { host } from '../base/host';
import { cardBranchPrefix } from '../base/names';
import { cardLogPath, cardReviewsFolder, checkId, cardWorkFolder, hookPath, isId } from '../base/paths';
import { worktrees } from '../base/git';
import { sessionState } from '../events/state';
import { installHook } from '../events/hook';
import { errorText, notify } from '../ui/notices';
import { listProjectRecords, projectById, type ProjectRecord } from '../project/project';
import { closeActionWindows, killSession, listSessions, cardOfSession, hasSession, sessionName } from '../sessions/sessions';
import { boardOf, cardIn, isoNow, patched, readBoard, setBoard, type Board, type Card } from '../board/board';
import { lazy } from '../ui/lazy';
import { plural } from '../base/plural';
import { liveOf, setLive } from '../board/live';
import { slots } from '../board/services/slots';
import { afterEngine, engineNow, loadEngine, type EngineModule } from './engineLoad';

const bringUpFailed = (name: string, error: string) =>
  `Bringing ${name} up did not finish: ${error}. Its cards were not checked against tmux, so one in Development or Review says nothing about its session. Open the project again, or relaunch Morvex.`;
const neverRan = (n: number, name: string, titles: string[]) =>
  `${plural(n, 'card')} on ${name} the board says never ran still ${n === 1 ? 'has a worktree' : 'have worktrees'}: ${titles
    .map((t) => `“${t}”`)
    .join(', ')}. Delete or reset the card to clear it.`;
const notBroughtBack = (n: number, name: string, last: string) =>
  `${plural(n, 'agent')} on ${name} could not be brought back: ${last}. The cards are where you left them, and Resume in the terminal pane tries again.`;
const FINISH_CLEANUP_FAILED = (error: string) => `Could not finish cleaning up: ${error}`;

const bringUps = new Map<string, Promise<void>>();
// The hook script's install, begun at start-up: bring-ups wait for it before following sessions.
let hookInstalled: Promise<void> = Promise.resolve();

// Clean-up comes with the engine, after the first board: only what runs past it reaches for it.
export const cleanUp = lazy('clean-up', () => import('../board/cleanup'));

/** Writes the hook script once `after` resolves; bring-ups wait for it before following sessions. */
export function installHookAfter(after: Promise<unknown>): void {
  hookInstalled = after
    .then(() => installHook())
    .then(
      () => {},
      () => {},
    );
}

/** Forgets a project's bring-up and following (a deleted project). */
export function forgetProject(id: string): void {
  bringUps.delete(id);
  engineNow()?.unfollowProject(id);
}

/** Marks a new project as brought up and followed: there is nothing to bring up. */
export function countBroughtUp(id: string): void {
  bringUps.set(id, Promise.resolve());
  afterEngine((engine) => engine.followProject(id));
}

/** Brings the project's board up once per window; a failure is forgotten so that the next open tries again. */
export function bringUp(id: string): Promise<void> {
  let p = bringUps.get(id);
  if (!p) {
    p = bringUpOnce(id).catch((e) => {
      bringUps.delete(id);
      notify(bringUpFailed(projectById(id)?.name ?? id, errorText(e)));
    });
    bringUps.set(id, p);
  }
  return p;
}

const isStarted = (c: Card) => Boolean(c.started);

async function bringUpOnce(id: string): Promise<void> {
  const p = projectById(id);
  if (!p) return;
  const engine = await loadEngine();
  await hookInstalled;
  const h = host();
  // 1-2. Back-fill `ranAt`; recover lost branch names from the worktrees.
  const listed = new Map<string, string[]>();
  const trees = async (repoPath: string) => {
    let got = listed.get(repoPath);
    if (!got) listed.set(repoPath, (got = (await worktrees(repoPath)).filter((w) => !w.prunable).map((w) => w.path)));
    return got;
  };
  const board = await boardOf(id);
  const patches = new Map<string, Partial<Card>>();
  for (const c of board.tasks) {
    if (!c.ranAt) {
      const logged = await h.fileExists(cardLogPath(id, c.id));
      if (isStarted(c) || (c.branch && c.column !== 'backlog' && c.column !== 'ready' && logged))
        patches.set(c.id, { ranAt: c.lastActedAt ?? c.createdAt ?? isoNow() });
    }
  }
  // 3. Live states: sessions now, then worktrees. One listing answers for every card: each `has_session` is a tmux
  // call of its own, and a board of hundreds kept the host busy for seconds. An id the listing cannot name is asked
  // about as before, which refuses it.
  const sessions = new Set(board.tasks.length ? await listSessions() : []);
  const live = new Map<string, boolean>();
  for (const c of board.tasks) {
    const session = isId(c.id) ? sessions.has(sessionName(c.id)) : await hasSession(c.id);
    live.set(c.id, session);
    const present: boolean[] = [];
    for (const name of c.repos ?? []) {
      const repo = p.repos.find((r) => r.name === name);
      if (!repo) continue;
      const path = `${cardWorkFolder(id, c.id)}/${name}`;
      present.push((await trees(repo.path)).includes(path));
    }
    const worktree = present.length > 0 && present.every(Boolean);
    setLive(id, c.id, { session, worktree, worktreesLeft: present.filter(Boolean).length, ...(session ? requestMarks(c) : {}) } as never);
    if (!c.branch && (c.ranAt || patches.get(c.id)?.ranAt)) {
      for (const name of c.repos ?? []) {
        const path = `${cardWorkFolder(id, c.id)}/${name}`;
        const repo = p.repos.find((r) => r.name === name);
        if (!repo || !(await trees(repo.path)).includes(path)) continue;
        const head = (await worktrees(repo.path)).find((w) => w.path === path)?.branch?.replace(/^refs\/heads\//, '');
        if (head && head.startsWith(cardBranchPrefix(c.id))) patches.set(c.id, { ...patches.get(c.id), branch: head });
        break;
      }
    }
  }
  // 4. Cards the board says never ran but that still hold a worktree.
  const stray = board.tasks.filter(
    (c) =>
      !isStarted(c) &&
      c.column !== 'done' &&
      !((c.column === 'backlog' || c.column === 'ready') && c.branch) &&
      !(c.lent && c.lent.length > 0) &&
      (liveOf(id, c.id) as { worktreesLeft?: number }).worktreesLeft,
  );
  if (stray.length > 0)
    notify(
      neverRan(
        stray.length,
        p.name,
        stray.map((c) => c.title),
      ),
    );
  // 5. The agents list and counts.
  await slots
    .get()
    .refreshAgents()
    .catch(() => {});
  // 6. Cards finished outside: no session, no worktree left, in Done or merged everywhere in Approved.
  for (const c of board.tasks) {
    if (!isStarted(c) || live.get(c.id)) continue;
    if ((liveOf(id, c.id) as { worktreesLeft?: number }).worktreesLeft) continue;
    const merged = (c.repos ?? []).every((r) => c.mergeStateByRepo?.[r] === 'merged');
    if (c.column === 'done' || (c.column === 'approved' && merged))
      patches.set(c.id, { ...patches.get(c.id), column: 'done', started: false, port: undefined, doneBlocked: undefined, mergeBlocked: undefined });
  }
  if (patches.size > 0) await setBoard(id, (b) => ({ ...b, tasks: b.tasks.map((c) => (patches.has(c.id) ? patched(c, patches.get(c.id)!) : c)) }));
  // 7. In the background: finish clean-ups, return lent worktrees.
  const now = await boardOf(id);
  const { cleanUpDone, returnLent } = await cleanUp.load();
  for (const c of now.tasks) {
    if (c.column === 'done' && isStarted(c) && !c.doneBlocked)
      void cleanUpDone(p, c.id)
        .then((problem) => problem && notify(FINISH_CLEANUP_FAILED(problem), { task: c.id, card: c.title }))
        .catch((e) => notify(FINISH_CLEANUP_FAILED(errorText(e)), { task: c.id, card: c.title }));
    if (c.lent && c.lent.length > 0) void returnLent(p, c.id).catch((e) => notify(errorText(e), { task: c.id, card: c.title }));
  }
  // 8. Lines written while nobody followed, then the requests left open.
  for (const c of now.tasks) await engine.catchUp(id, c.id);
  for (const c of (await boardOf(id)).tasks) if (c.asked) await engine.settleRequest(id, c.id);
  // The states of the live sessions are read after the catch-up: a hook line the catch-up counted without applying is
  // among the newest lines, and the followers begin where the catch-up stopped.
  for (const c of now.tasks) if (live.get(c.id)) setLive(id, c.id, (await stateMarks(id, c.id)) as never);
  // 9. Followed from now on.
  engine.followProject(id);
  // 10. Agents that were working come back.
  await bringBackAgents(p, engine);
}

/** The marks of a request left open on a card whose session tmux has. */
function requestMarks(c: Card): Record<string, unknown> {
  if (c.asked === 'commit-merge' || c.asked === 'commit-done') return { committing: c.asked === 'commit-merge' ? 'merge' : 'done' };
  return c.asked === 'rebase' ? { rebasing: true } : {};
}

/** A live session's state, blocked reason, since and transcript from the newest lines of the card's log. */
async function stateMarks(project: string, card: string): Promise<Record<string, unknown>> {
  const r = await sessionState(card, project);
  return {
    sub: r?.state ?? null,
    since: r?.since ?? undefined,
    blockedBy: r?.blockedBy ?? undefined,
    blockedDetail: r?.blockedDetail ?? undefined,
    transcript: r?.transcript ?? undefined,
  };
}

const BRING_BACK_ORDER = ['development', 'review'];

/** Starts the agents that should come back: Development cards, then Review, then the rest, each in board order. */
async function bringBackAgents(p: ProjectRecord, { bringBack, slotsFree, startCard }: EngineModule): Promise<void> {
  const rank = (c: Card) => (BRING_BACK_ORDER.includes(c.column) ? BRING_BACK_ORDER.indexOf(c.column) : BRING_BACK_ORDER.length);
  const cards = [...(await boardOf(p.id)).tasks].sort((a, b) => rank(a) - rank(b));
  let failed = 0;
  let last = '';
  for (const c of cards) {
    if (!bringBack(c) || liveOf(p.id, c.id).session) continue;
    if (Array.isArray(c.queued) && c.queued.length > 0 && !slotsFree()) continue;
    try {
      await startCard(projectById(p.id) ?? p, c.id, null);
    } catch (e) {
      failed++;
      last = errorText(e);
    }
  }
  if (failed > 0) notify(notBroughtBack(failed, p.name, last));
}

/**
 * Ends the tmux sessions "morvex-<id>" that no card should hold; answers how many. A session whose id no board holds
 * is ended only when that id has files in some project of this root; otherwise another instance owns it. A board
 * that cannot be read holds every id in its project's folders, so nothing of it is ended or removed.
 */
export async function stopOrphans(openId: string): Promise<number> {
  const names = await listSessions();
  const ids = names.map(cardOfSession).filter((x): x is string => x !== null);
  if (ids.length === 0) return 0;
  const { projects: all } = await listProjectRecords();
  const boards = new Map<string, Board | null>();
  for (const p of all) {
    try {
      boards.set(p.id, p.id === openId ? await boardOf(p.id) : await readBoard(p.id));
    } catch {
      boards.set(p.id, null);
    }
  }
  const h = host();
  let stopped = 0;
  for (const id of ids) {
    try {
      checkId('card id', id);
    } catch {
      continue;
    }
    let card: Card | null = null;
    for (const b of boards.values()) card = card ?? (b ? cardIn(b, id) : null);
    if (card) {
      const keeps = isStarted(card) && (card.column === 'development' || card.column === 'review' || Boolean(card.asked) || Boolean(card.resumed));
      if (keeps) continue;
      await killSession(id);
      stopped++;
      continue;
    }
    const owners: string[] = [];
    let unreadable = false;
    for (const [pid, b] of boards) {
      const files = [cardLogPath(pid, id), cardReviewsFolder(pid, id), cardWorkFolder(pid, id)];
      let has = false;
      for (const f of files) if (await h.fileExists(f)) has = true;
      if (!has) continue;
      if (b === null) unreadable = true;
      else owners.push(pid);
    }
    if (unreadable || owners.length === 0) continue;
    await killSession(id);
    await closeActionWindows(id);
    for (const pid of owners) {
      for (const f of [cardLogPath(pid, id), hookPath(pid, id)]) if (await h.fileExists(f)) await h.removeFile(f);
      for (const f of [cardReviewsFolder(pid, id), cardWorkFolder(pid, id)]) if (await h.fileExists(f)) await h.removeTree(f);
    }
    stopped++;
  }
  return stopped;
}

/** Forgets every bring-up and the hook's install (tests). */
export function resetBringUps(): void {
  hookInstalled = Promise.resolve();
  bringUps.clear();
}

/// The board window's start-up, opening a project, the project tabs, bringing boards up once per window, and the
/// selection. The engine's parts are reached through the services in board/services/, bound as they load.
import { host, listFolderIfAny } from '../base/host';
import { layoutMigrated, resetMigrations, runMigrations } from '../base/migrations';
import { cardBranchPrefix } from '../base/names';
import { cardLogPath, cardReviewsFolder, checkId, cardWorkFolder, homePath, hookPath, isId, setCurrentProject } from '../base/paths';
import {
  getActiveProjectId,
  getMaxConcurrent,
  getOpenProjectIds,
  readSettings,
  setActiveProjectId,
  setOpenProjectIds,
  shareSettings,
} from '../base/settings';
import { worktrees } from '../base/git';
import { sessionState } from '../events/state';
import { installHook } from '../events/hook';
import { errorText, notify, toast, dismissAll } from '../ui/notices';
import { listProjectRecords, loadProjects, projectById, projectFileNotes, projects, type ProjectRecord } from '../project/project';
import { closeActionWindows, killSession, listSessions, cardOfSession, hasSession, sessionName } from '../sessions/sessions';
import {
  boardFileNotes,
  boardOf,
  cachedBoard,
  cardIn,
  closeBoard,
  isoNow,
  onBoardDrawn,
  openBoard,
  readBoard,
  setBoard,
  type Board,
  type Card,
} from '../board/board';
import { loadTrusted } from '../board/attention';
import type { HeldFolder } from '../board/cleanup';
import { isObject } from '../base/objects';
import { targetOnSelect } from '../board/pane';
import { openSettings } from '../settings/settings';
import { patchWindow, windowState } from '../board/windowState';
import { afterEngine, bindEngineLater, engineNow, loadEngine, resetEngine, type EngineModule, type LiveIo } from './engineLoad';

export type { LiveIo } from './engineLoad';
import { remoteControlService } from '../assistant/dockControls';
import { lazy } from '../ui/lazy';
import { backToBoard, BOARD_NOT_STORED, restartNotice } from './restart';
import { plural } from '../base/plural';
import { liveOf, setLive } from '../board/live';
import { merging } from '../board/services/merging';
import { appWindow } from '../board/services/appWindow';
import { slots } from '../board/services/slots';

const openingFailed = (name: string, error: string) =>
  `Opening ${name} did not finish: ${error}. The board is drawn from the file and from whatever was last derived for it, so a card may say nothing about its session. Open the project again, or relaunch Morvex.`;
const bringUpFailed = (name: string, error: string) =>
  `Bringing ${name} up did not finish: ${error}. Its cards were not checked against tmux, so one in Development or Review says nothing about its session. Open the project again, or relaunch Morvex.`;
export const stoppedSessions = (n: number) => `Stopped ${plural(n, 'session')} no card owned.`;
const neverRan = (n: number, name: string, titles: string[]) =>
  `${plural(n, 'card')} on ${name} the board says never ran still ${n === 1 ? 'has a worktree' : 'have worktrees'}: ${titles
    .map((t) => `“${t}”`)
    .join(', ')}. Delete or reset the card to clear it.`;
const notBroughtBack = (n: number, name: string, last: string) =>
  `${plural(n, 'agent')} on ${name} could not be brought back: ${last}. The cards are where you left them, and Resume in the terminal pane tries again.`;
const FINISH_CLEANUP_FAILED = (error: string) => `Could not finish cleaning up: ${error}`;
const settingsUnreadable = (error: string) => `Could not read the settings: ${error}`;
const projectSkipped = (what: string) => `Skipped a project folder: ${what}`;
const TAB_SAVE_FAILED = (error: string) => `Could not save the open tabs: ${error}`;

const bringUps = new Map<string, Promise<void>>();
let firstRead: FirstRead | null = null;
// The hook script's install, begun at start-up: bring-ups wait for it before following sessions.
let hookInstalled: Promise<void> = Promise.resolve();
// A settings file that did not parse at start-up is never written over: the window keeps its tabs in memory only.
let settingsUnparsed = false;
const followed = new Set<string>();

/** The window title: "Morvex — <project name>" with a project open, else "Morvex". */
export function windowTitle(name: string | null): string {
  return name ? `Morvex — ${name}` : 'Morvex';
}

// Follow the board store: every board that becomes the open one is drawn.
let drawing: (() => void) | null = null;
function followBoards(): void {
  drawing ??= onBoardDrawn((project, board) => {
    if (project === windowState.get().openId) patchWindow({ board });
  });
}

/** Mirrors the project list into the window state. */
export function showProjects(): void {
  patchWindow({ projects: [...projects()] });
}

async function saveTabs(tabs: string[]): Promise<void> {
  patchWindow({ tabs });
  if (settingsUnparsed) return;
  try {
    await setOpenProjectIds(tabs);
  } catch (e) {
    notify(TAB_SAVE_FAILED(errorText(e)));
  }
}

/** Brings the window forward on a project's card: its tab opened (added when missing), the card selected. */
async function showCardOf(project: string, card: string): Promise<void> {
  checkId('project id', project);
  checkId('card id', card);
  if (!projectById(project)) throw new Error(`there is no project ${project}`);
  await host().invoke('window_show');
  if (windowState.get().openId !== project) await addTab(project);
  if (windowState.get().openId !== project) throw new Error(`could not open the project ${projectById(project)?.name ?? project}`);
  if (!cardIn(await boardOf(project), card)) throw new Error(`there is no card ${card} on that board`);
  await selectCard(card);
}

/** Binds what the window provides to the features: bringing a card forward and the settings sheet. */
function bindWindow(): void {
  appWindow.bind({
    editAllowedTools: (project, patterns) => openSettings(project, patterns),
    showCard: showCardOf,
  });
}

// Remote viewing is a module of its own, loaded on the first "Remote".
const remoteModule = lazy('remote viewing', () => import('../remote/remote'));

function bindRemote(): void {
  remoteControlService.bind({
    start: async (project) => (await remoteModule.load()).startRemote(project),
    stop: () => remoteModule.now()?.stopRemote(),
    newLink: () => remoteModule.now()?.newLink(),
  });
}

/**
 * The card engine's live side, once per window and before any project opens: the window's service now, and the rest
 * (the slots and sending, the card logs and attention, a tmux re-sync whenever the window gains the focus) once the
 * engine has loaded, after the first board.
 */
export async function startLive(io: LiveIo = {}, after: Promise<unknown> = Promise.resolve()): Promise<void> {
  bindWindow();
  bindEngineLater({ ...io, selectCard, showProjects });
  bindRemote();
  // Sessions that outlived the last window report through the hook script: it is there before any board is brought
  // up and followed, and the engine says so if it cannot write it. It is written once `after` resolves (the first
  // board drawn), as its calls are not the board's.
  hookInstalled = after
    .then(() => installHook())
    .then(
      () => {},
      () => {},
    );
}

/** What a window's start reads before its first board: begun once, at the top of start-up, and drawn on. */
interface StartRead {
  early: string[];
  active: string | null;
  saved: string[];
  /** Why the settings file did not parse, when it did not. */
  unparsed: string | null;
  skipped: string[];
  /** The first project's board, read while the rest of start-up runs; `value` once the read is in. */
  board: FirstRead | null;
}
interface FirstRead {
  id: string;
  read: Promise<Board>;
  value?: Board;
}
/** Starts reading the board start-up draws first; the value is kept as it comes, for an open that can use it at once. */
function readFirst(id: string): FirstRead {
  const first: FirstRead = { id, read: readBoard(id) };
  // A failed read is met again when the board opens; it is not an unhandled one meanwhile.
  first.read.then(
    (value) => (first.value = value),
    () => {},
  );
  return first;
}
let startRead: Promise<StartRead> | null = null;

/**
 * Starts reading what the first board needs (the moves of old layouts first, then the settings, the projects and the
 * board of the project to open), once per window; start-up draws on it.
 */
export function readAtStart(): Promise<StartRead> {
  startRead ??= (async () => {
    const settings = readSettings();
    settings.catch(() => {});
    // The projects folder is listed once: the project records and the moves of older layouts go by that listing.
    const listing = listFolderIfAny(homePath('projects'));
    listing.catch(() => {});
    const migrated = runMigrations(listing);
    // Project records are listed beside the check for an old board to move into the project layout, and listed again
    // once it has moved when there was one (the usual start has none); the other moves run meanwhile.
    const before = loadProjects(listing);
    before.catch(() => {});
    const moved = await layoutMigrated();
    const listed = moved
      ? before.then(
          () => loadProjects(),
          () => loadProjects(),
        )
      : before;
    listed.catch(() => {});
    let active: string | null = null;
    let saved: string[] = [];
    let unparsed: string | null = null;
    // The limit may be moved into the settings (a scan of the boards and a write): the first board is read meanwhile,
    // and start-up goes on once the move is written, so no later write of the settings races it.
    let limit: Promise<unknown> = Promise.resolve();
    try {
      await settings;
      limit = getMaxConcurrent();
      limit.catch(() => {});
      [active, saved] = await Promise.all([getActiveProjectId(), getOpenProjectIds()]);
    } catch (e) {
      unparsed = errorText(e);
    }
    // The board of the project the settings name is read beside the list of projects: it is the one to open unless
    // the list lacks that project.
    const guess = active ? readFirst(active) : null;
    const skipped = await listed;
    const firstOf = () => (active && projectById(active)) || projects()[0] || null;
    const was = firstOf();
    let board = was ? (guess?.id === was.id ? guess : readFirst(was.id)) : null;
    try {
      await limit;
    } catch (e) {
      // As when the settings cannot be read: their defaults hold, and the first project is the list's.
      unparsed ??= errorText(e);
      active = null;
      saved = [];
      const first = firstOf();
      if (first?.id !== board?.id) board = first ? readFirst(first.id) : null;
    }
    // Opening a project clears the notices: what start-up found is shown once the first one is open.
    const early: string[] = [...(await migrated)];
    return { early, active, saved, unparsed, skipped, board };
  })();
  return startRead;
}

/** The card engine's start-up, once per window. */
export async function startEngine(): Promise<void> {
  followBoards();
  const restarting = restartNotice();
  const { early: migrated, saved, unparsed, skipped, board } = await readAtStart();
  const early = [...migrated];
  if (unparsed !== null) {
    // A settings file that does not parse keeps its text: the defaults hold and nothing is written over it.
    settingsUnparsed = true;
    early.push(settingsUnreadable(unparsed));
  }
  for (const s of skipped) early.push(projectSkipped(s));
  showProjects();
  const first = (board && projectById(board.id)) || null;
  const restarted = await restarting;
  if (restarted) {
    early.push(restarted);
    if (first) await backToBoard(first.id).catch((e) => early.push(BOARD_NOT_STORED(errorText(e))));
  } else if (board) {
    firstRead = board;
  }
  if (!first) {
    shareSettings(false);
    patchWindow({ started: true, openId: null, tabs: [], board: null });
    early.forEach((text) => notify(text));
    await loadEngine().catch((e) => notify(errorText(e)));
    return;
  }
  const tabs = saved.filter((id, i) => projectById(id) && saved.indexOf(id) === i);
  if (!tabs.includes(first.id)) tabs.push(first.id);
  patchWindow({ tabs, openId: first.id });
  if (tabs.join() !== saved.join()) await saveTabs(tabs);
  patchWindow({ started: true });
  await openProject(first.id);
  early.forEach((text) => notify(text));
  await Promise.all(
    projects()
      .filter((p) => p.id !== first.id)
      .map((p) => bringUp(p.id)),
  );
  for (const p of projects()) if (p.id !== first.id) sayFileNotes(p.id);
  await sweep();
  for (const p of projects())
    void slots
      .get()
      .startWaiting(p)
      .catch(() => {});
}

// Clean-up comes with the engine, after the first board: only what runs past it reaches for it.
export const cleanUp = lazy('clean-up', () => import('../board/cleanup'));

/** Whether a toast's rows are the launch's held folders. */
export const isHeldFolders = (rows: unknown): rows is HeldFolder[] =>
  Array.isArray(rows) && rows.length > 0 && rows.every((r) => isObject(r) && typeof r.folder === 'string' && typeof r.card === 'string');

async function sweep(): Promise<void> {
  const c = await cleanUp.load().catch((e: unknown) => void notify(errorText(e)));
  if (!c) return;
  const { heldText, skippedText, sweepFailedText, sweepLeftoverFolders } = c;
  try {
    const s = windowState.get();
    const result = await sweepLeftoverFolders(s.board, s.openId);
    if (result.skipped.length > 0) notify(skippedText(result.skipped));
    if (result.held.length > 0) toast('Launch', heldText(result.held.length), result.held);
  } catch (e) {
    notify(sweepFailedText(errorText(e)));
  }
}

/** Names what the last reads of a project's files left out. */
function sayFileNotes(id: string): void {
  for (const text of [...projectFileNotes(id), ...boardFileNotes(id)]) notify(text);
}

/** Resolves once the page has drawn what it was just handed; at once where nothing is drawn (a hidden page, Node). */
export function drawn(): Promise<void> {
  if (typeof requestAnimationFrame !== 'function' || document.visibilityState === 'hidden') return Promise.resolve();
  return new Promise((resolve) => {
    const hidden = () => document.visibilityState === 'hidden' && done();
    const done = () => {
      document.removeEventListener('visibilitychange', hidden);
      resolve();
    };
    document.addEventListener('visibilitychange', hidden);
    // The render React queued runs before the second frame at the latest; a task queued from that frame's callbacks
    // runs once it is painted.
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 0)));
  });
}

/** Switches the window to project P. */
export async function openProject(id: string): Promise<void> {
  const p = projectById(id);
  if (!p) return;
  dismissAll();
  const previous = windowState.get().openId;
  if (previous && previous !== id) engineNow()?.releaseIdleChats(previous);
  const cached = cachedBoard(id);
  patchWindow({ openId: id, selected: null, loaded: false, board: cached });
  if (cached) openBoard(id, cached);
  // The window's first open draws the board start-up already read: at once when the read is in, so the frame and the
  // board are drawn together rather than the frame twice.
  const early = firstRead?.id === id ? firstRead : null;
  firstRead = null;
  try {
    const read = early?.value ?? (await (early?.read ?? readBoard(id)));
    if (windowState.get().openId !== id) return;
    sayFileNotes(id);
    setCurrentProject(id);
    const { selected: was, ...board } = read;
    openBoard(id, board as Board);
    patchWindow({ board: board as Board, loaded: true });
    // The start's shared read of the settings ends once its first board is drawn: the board's own views ask for
    // the settings as they mount, and under load that comes after the board is handed over.
    const painted = drawn();
    void painted.then(() => shareSettings(false));
    // The window opens with no card selected; the file says so too, or the agents' selected-card tool would name a
    // card the human does not see. A selection made since stays.
    if (was !== undefined) void forgetStaleSelection(id);
    // The engine loads once the board is drawn, and what follows needs it. Its load fetches and parses every lazy
    // module: begun before the board's first drawing, it held that drawing back.
    if (!engineNow()) await painted;
    const engine = await loadEngine();
    // A conversation whose transcript lives under another project is not this project's to resume.
    const cleared = await engine.checkTabConversations(board as Board, projectById(id) ?? p);
    if (cleared && windowState.get().openId === id) {
      const tabs = (cleared.assistant as { tabs?: unknown }).tabs;
      await setBoard(id, (b) => ({ ...b, assistant: { ...(b.assistant as object | undefined), tabs } }));
    }
    void loadTrusted();
    if (!settingsUnparsed) await setActiveProjectId(id);
    await bringUp(id);
    if (windowState.get().openId !== id) return;
    const stopped = await stopOrphans(id);
    if (stopped > 0) toast('Launch', stoppedSessions(stopped));
    await engine.resync();
    void slots
      .get()
      .startWaiting(projectById(id) ?? p)
      .catch(() => {});
    void merging
      .get()
      .mergeQueue(projectById(id) ?? p)
      .catch(() => {});
  } catch (e) {
    notify(openingFailed(p.name, errorText(e)));
  }
}

/** Adds a tab for the project and opens it. */
export async function addTab(id: string): Promise<void> {
  const tabs = windowState.get().tabs;
  if (!tabs.includes(id)) await saveTabs([...tabs, id]);
  await openProject(id);
}

/** Closes a tab (only while two or more are open); the open project's tab gives way to the one after it. */
export async function closeTab(id: string): Promise<void> {
  const { tabs, openId } = windowState.get();
  if (tabs.length < 2 || !tabs.includes(id)) return;
  const at = tabs.indexOf(id);
  const left = tabs.filter((t) => t !== id);
  await saveTabs(left);
  if (openId === id) await openProject(left[at] ?? left[at - 1]!);
}

/** Ctrl+<n>: the n-th open tab, when there is one and it is not the open project. Answers whether it acted. */
export function switchToTab(n: number): boolean {
  const { tabs, openId } = windowState.get();
  const id = tabs[n - 1];
  if (!id || id === openId) return false;
  void openProject(id);
  return true;
}

async function forgetStaleSelection(id: string): Promise<void> {
  await setBoard(id, (b) => {
    if (windowState.get().selected !== null) return b;
    const { selected: _gone, ...rest } = b;
    return rest as Board;
  }).catch(() => {});
}

/** Selects a card (or nothing) on the open board. */
export async function selectCard(card: string | null): Promise<void> {
  const { openId } = windowState.get();
  targetOnSelect();
  patchWindow({ selected: card });
  if (!openId) return;
  await setBoard(openId, (b) => {
    const next: Board = { ...b };
    if (card === null) delete next.selected;
    else next.selected = card;
    if (card) next.tasks = b.tasks.map((c) => (c.id === card && c.column === 'review' && c.reviewSeen === false ? { ...c, reviewSeen: true } : c));
    return next;
  });
}

/** Forgets a project's bring-up and following (a deleted project). */
export function forgetProject(id: string): void {
  bringUps.delete(id);
  followed.delete(id);
  engineNow()?.unfollowProject(id);
}

/** Marks a new project as brought up and followed: there is nothing to bring up. */
export function countBroughtUp(id: string): void {
  bringUps.set(id, Promise.resolve());
  followed.add(id);
  afterEngine((engine) => engine.followProject(id));
}

/** Brings the project's board up once per window; a failure is forgotten so that the next open tries again. */
function bringUp(id: string): Promise<void> {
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
  if (patches.size > 0) await setBoard(id, (b) => ({ ...b, tasks: b.tasks.map((c) => (patches.has(c.id) ? patchOf(c, patches.get(c.id)!) : c)) }));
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
  followed.add(id);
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

function patchOf(c: Card, patch: Partial<Card>): Card {
  const out: Card = { ...c };
  for (const [k, v] of Object.entries(patch)) {
    if (v === undefined) delete out[k];
    else out[k] = v;
  }
  return out;
}

/**
 * Ends the tmux sessions "morvex-<id>" that no card should hold; answers how many. A session whose id no board holds
 * is ended only when that id has files in some project of this root; otherwise another instance owns it. A board
 * that cannot be read holds every id in its project's folders, so nothing of it is ended or removed.
 */
async function stopOrphans(openId: string): Promise<number> {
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

/** The window has no project any more (the last one was deleted). */
export function showNoProject(): void {
  closeBoard();
  setCurrentProject(null);
  patchWindow({ openId: null, board: null, tabs: [], loaded: false, selected: null });
}

/** Forgets the window's engine state and stops its followers (tests). */
export function resetStart(): void {
  engineNow()?.stopFollowing();
  resetEngine();
  settingsUnparsed = false;
  resetMigrations();
  startRead = null;
  firstRead = null;
  hookInstalled = Promise.resolve();
  bringUps.clear();
  followed.clear();
  drawing?.();
  drawing = null;
}

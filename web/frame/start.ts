/// The board window's start-up, opening a project, the project tabs and the selection; each board is brought up by
/// ./bringUp.ts. The engine's parts are reached through the services in board/services/, bound as they load.
import { host, listFolderIfAny } from '../base/host';
import { layoutMigrated, resetMigrations, runMigrations } from '../base/migrations';
import { checkId, homePath, setCurrentProject } from '../base/paths';
import {
  getActiveProjectId,
  getMaxConcurrent,
  getOpenProjectIds,
  readSettings,
  setActiveProjectId,
  setOpenProjectIds,
  shareSettings,
} from '../base/settings';
import { errorText, notify, toast, dismissAll } from '../ui/notices';
import { loadProjects, projectById, projectFileNotes, projects } from '../project/project';
import { boardFileNotes, boardOf, cachedBoard, cardIn, closeBoard, onBoardDrawn, openBoard, readBoard, setBoard, type Board } from '../board/board';
import { loadTrusted } from '../board/attention';
import type { HeldFolder } from '../board/cleanup';
import { isObject } from '../base/objects';
import { targetOnSelect } from '../board/pane';
import { openSettings } from '../settings/settings';
import { patchWindow, windowState } from '../board/windowState';
import { bindEngineLater, engineNow, loadEngine, resetEngine, type LiveIo } from './engineLoad';

export type { LiveIo } from './engineLoad';
import { remoteControlService } from '../assistant/dockControls';
import { lazy } from '../ui/lazy';
import { backToBoard, BOARD_NOT_STORED, restartNotice } from './restart';
import { plural } from '../base/plural';
import { merging } from '../board/services/merging';
import { appWindow } from '../board/services/appWindow';
import { slots } from '../board/services/slots';
import { bringUp, cleanUp, installHookAfter, resetBringUps, stopOrphans } from './bringUp';

const openingFailed = (name: string, error: string) =>
  `Opening ${name} did not finish: ${error}. The board is drawn from the file and from whatever was last derived for it, so a card may say nothing about its session. Open the project again, or relaunch Morvex.`;
export const stoppedSessions = (n: number) => `Stopped ${plural(n, 'session')} no card owned.`;
const settingsUnreadable = (error: string) => `Could not read the settings: ${error}`;
const projectSkipped = (what: string) => `Skipped a project folder: ${what}`;
const TAB_SAVE_FAILED = (error: string) => `Could not save the open tabs: ${error}`;

let firstRead: FirstRead | null = null;
// A settings file that did not parse at start-up is never written over: the window keeps its tabs in memory only.
let settingsUnparsed = false;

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
  installHookAfter(after);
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
  resetBringUps();
  drawing?.();
  drawing = null;
}

/// What the card pane shows for the selected card: its tabs and the tab to open, the head's line and column press,
/// the terminal placeholders, the full-size flags and when Escape leaves full size. Views only draw these.
import { store } from '../base/store';
import { cardWorkFolder, joinPath } from '../base/paths';
import { openShellTab } from '../sessions/shells';
import type { Card } from './board';
import { hasRun, landingBranch } from './board';

export type Tab = 'Task' | 'Files' | 'Terminal';

export const NO_TASK = 'No task selected';
export const NO_TASK_TAB = 'No task selected.';
const PICK_A_CARD = 'Pick a card to see its session';
const PICK_ON_BOARD = 'Pick a card on the board.';
export const NO_DIFF = 'No diff is available. The worktrees were removed before a merge was recorded.';
export const FULL_SIZE = 'Full size';
export const BACK_TO_BOARD = 'Back to board';
export const BACK_TO_AGENT = 'Back to the agent';

/** A card that never ran has only its Task tab. */
export const tabsOf = (card: Card | null): Tab[] => (card && hasRun(card) ? ['Task', 'Files', 'Terminal'] : ['Task']);

/** The column's tab: Files in Review, Task elsewhere and always for a card that never ran. */
export const columnDefault = (card: Card): Tab => (hasRun(card) && card.column === 'review' ? 'Files' : 'Task');

/** The tab a newly selected card opens on: Task while its agent works, else the column's. */
export const tabOnSelect = (card: Card, agentWorking: boolean): Tab => (agentWorking ? 'Task' : columnDefault(card));

const distinct = (names: unknown[]) => [...new Set(names.filter((b): b is string => typeof b === 'string' && b !== ''))];

/**
 * "<branch> ← <bases>" with the distinct bases, then " → <targets>" with the distinct branches it merges into where
 * that is not where it forked; the hint when no card is selected.
 */
export function branchLine(card: Card | null): string {
  if (!card) return PICK_A_CARD;
  const bases = distinct(Object.values(card.baseByRepo ?? {}));
  const repos = Object.keys(card.baseByRepo ?? {});
  const targets = distinct(repos.map((r) => landingBranch(card, r)).filter((t, i) => t !== card.baseByRepo?.[repos[i]!]));
  return `${card.branch ?? ''} ← ${bases.join(', ')}${targets.length ? ` → ${targets.join(', ')}` : ''}`;
}

// ---- The column press ----

const START_NEEDS_FIELDS = 'Complete the required fields on the Task tab first.';
const STILL_WORKING = 'The agent is still working. Interrupt it first.';
const ARCHIVE_TITLE = 'Remove this card from Done. Unarchive restores it.';

export interface ColumnPress {
  kind: 'start' | 'review' | 'approve' | 'archive';
  label: string;
  disabled: boolean;
  title?: string;
}

/** Title, a repo and (for a card that never ran) a branch: what Start needs. */
const requiredFilled = (card: Card) => Boolean(card.title.trim()) && (card.repos ?? []).length > 0;

/** The press the card's column gives it, or null. */
/** Whether the card's agent is at work for the head's presses: working, or its session started and not yet heard from. */
export function agentBusy(live: { session: boolean; sub?: string | null }): boolean {
  return live.session && (live.sub === 'working' || ('sub' in live && live.sub == null));
}

export function columnPress(card: Card, o: { working: boolean; archivable: boolean; approveTitle: string | null }): ColumnPress | null {
  switch (card.column) {
    case 'backlog': {
      const ok = requiredFilled(card);
      return { kind: 'start', label: 'Start', disabled: !ok, ...(ok ? {} : { title: START_NEEDS_FIELDS }) };
    }
    case 'development':
      // Before its agent started there is no work to review.
      if (!card.started) return null;
      return { kind: 'review', label: 'Move to Review', disabled: o.working, ...(o.working ? { title: STILL_WORKING } : {}) };
    case 'review':
      return { kind: 'approve', label: 'Approve', disabled: false, ...(o.approveTitle ? { title: o.approveTitle } : {}) };
    case 'done':
      return o.archivable ? { kind: 'archive', label: 'Archive', disabled: false, title: ARCHIVE_TITLE } : null;
    default:
      return null;
  }
}

// ---- The Terminal tab's placeholder ----

const ARCHIVED_TEXT = 'This task is archived. Done does not draw it. Unarchive it to put it back in the column.';
const LANDED_TEXT = 'This task landed. Its worktrees were removed. Reopen it to restore the branch and resume the conversation.';
const STOPPED_TEXT = 'This session stopped. Resume it to continue the conversation.';

export interface Placeholder {
  text: string;
  press?: { kind: 'unarchive' | 'reopen' | 'resume'; label: string };
}

const landed = (card: Card) =>
  Object.keys((card.landedByRepo as Record<string, unknown> | undefined) ?? {}).length > 0 ||
  Object.values(card.mergeStateByRepo ?? {}).includes('merged');

/** What stands in for the terminal when nothing live can be shown; null when the live terminal shows. */
export function terminalPlaceholder(card: Card | null, session: boolean): Placeholder | null {
  if (!card) return { text: PICK_ON_BOARD };
  if (session) return null;
  if (card.archivedAt) return { text: ARCHIVED_TEXT, press: { kind: 'unarchive', label: 'Unarchive' } };
  if (!card.started && landed(card)) return { text: LANDED_TEXT, press: { kind: 'reopen', label: 'Reopen' } };
  if (card.started) return { text: STOPPED_TEXT, press: { kind: 'resume', label: 'Resume session' } };
  return null;
}

/** Whether the Files tab has something to read: the card started or landed. */
export const hasDiff = (card: Card) => Boolean(card.started) || landed(card);

// ---- Full size ----

/**
 * The window's full-size flag per project and, while full size is in effect, the dock's own open flag per project.
 * Both live in memory only: a new window starts with the board beside the pane.
 */
export const fullSize = store<ReadonlyMap<string, boolean>>(new Map());
export const fullDock = store<ReadonlyMap<string, boolean>>(new Map());

const setIn = (m: ReadonlyMap<string, boolean>, k: string, v: boolean) => new Map(m).set(k, v);

/** Full size is in effect for the project shown in board mode with its flag set. */
export const fullSizeInEffect = (project: string | null, mode: string | undefined) =>
  project !== null && (mode ?? 'board') === 'board' && fullSize.get().get(project) === true;

/** Turns the project's flag; every turn, on or off, closes the full-size dock. */
export function setFullSize(project: string, on: boolean): void {
  fullSize.set((m) => setIn(m, project, on));
  fullDock.set((m) => setIn(m, project, false));
}

/** Whether the dock shows open: its full-size flag while full size is in effect, else the board's `dockOpen`. */
export const dockShownOpen = (project: string, mode: string | undefined, dockOpen: unknown) =>
  fullSizeInEffect(project, mode) ? fullDock.get().get(project) === true : dockOpen === true;

/**
 * Opens or closes the dock: only the in-memory flag while full size is in effect; otherwise the board's `dockOpen`,
 * through `write`, and only when it changes.
 */
export async function setDockOpen(
  project: string,
  mode: string | undefined,
  dockOpen: unknown,
  open: boolean,
  write: (open: boolean) => Promise<unknown>,
): Promise<void> {
  if (fullSizeInEffect(project, mode)) {
    fullDock.set((m) => setIn(m, project, open));
    return;
  }
  if ((dockOpen === true) !== open) await write(open);
}

/** The mode switcher's "Board" while full size is in effect leaves it; other modes keep the flag. */
export function modePressed(project: string, mode: string | undefined, pressed: string): void {
  if (pressed === 'board' && fullSizeInEffect(project, mode)) setFullSize(project, false);
}

/** What Escape's decision looks at. */
export interface EscapeFacts {
  /** Another handler already took the key. */
  handled: boolean;
  /** The focused element, or null. */
  focus: { tag: string; editable: boolean; inTerminal: boolean } | null;
  /** A menu, an action pop-over, a sheet or an open dialog shows. */
  overlay: boolean;
}

/** Escape leaves full size unless it was handled, the focus takes typing, or something floats over the pane. */
export function escapeLeaves(f: EscapeFacts): boolean {
  if (f.handled || f.overlay) return false;
  if (f.focus && (['INPUT', 'TEXTAREA', 'SELECT'].includes(f.focus.tag) || f.focus.editable || f.focus.inTerminal)) return false;
  return true;
}

// ---- What the Terminal tab shows ----

/** Something the human chose to see in place of the agent: an action window of the card, or a shell tab. */
type PaneTarget = { project: string; card: string } & ({ window: string; why?: string | null } | { shell: number });

/** The pane's chosen window or shell, for the card it was chosen on; null shows the agent. */
export const paneTarget = store<PaneTarget | null>(null);

/** Shows an action window (of the shared actions session) in the card's Terminal tab. */
export const showWindowInPane = (project: string, card: string, window: string, why: string | null = null) =>
  paneTarget.set({ project, card, window, why });

/** Shows a shell tab in the card's Terminal tab. */
export const showShellInPane = (project: string, card: string, shell: number) => paneTarget.set({ project, card, shell });

/**
 * Opens a shell tab in the card's worktree of `repo`: the dock keeps it among its tabs, and the card's Terminal tab
 * shows it. Answers the tab's number.
 */
export async function shellInWorktree(project: string, card: Card, repo: string): Promise<number> {
  const tab = await openShellTab(project, joinPath(cardWorkFolder(project, card.id), repo));
  showShellInPane(project, card.id, tab);
  return tab;
}

/** Back to the agent. */
export const leavePaneTarget = () => paneTarget.set(null);

/** Selecting a card stops showing an action window; a shell the human opened stays with its card. */
export function targetOnSelect(): void {
  const t = paneTarget.get();
  if (t && 'window' in t) paneTarget.set(null);
}

export type TerminalShows =
  | { kind: 'window'; window: string; why: string | null }
  | { kind: 'shell'; tab: number }
  | { kind: 'agent' }
  | { kind: 'placeholder'; placeholder: Placeholder }
  | { kind: 'nothing' };

/**
 * What the card's Terminal tab shows: the action window or shell chosen for this card, else the agent's live
 * terminal, else the placeholder that says why there is none.
 */
export function terminalShows(project: string, card: Card | null, target: PaneTarget | null, session: boolean): TerminalShows {
  if (card && target && target.project === project && target.card === card.id) {
    if ('window' in target) return { kind: 'window', window: target.window, why: target.why ?? null };
    return { kind: 'shell', tab: target.shell };
  }
  const placeholder = terminalPlaceholder(card, session);
  if (placeholder) return { kind: 'placeholder', placeholder };
  return session ? { kind: 'agent' } : { kind: 'nothing' };
}

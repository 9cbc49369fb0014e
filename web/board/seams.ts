/// What the card engine needs from parts of the application built elsewhere: starting agents and the slot queue, the
/// action runner, the merge queue, live session state, notices and dialogs. Each seam has a default that does nothing
/// harmful or refuses with a plain sentence; the owning module replaces it with `setSeams`.
import { unbound } from '../base/unbound';
import type { ProjectRecord, ActionRecord } from '../project/project';
import type { Board, Card, RunRecord } from './board';

/** Results of action runs: action name -> repo or key -> run record. */
export type Results = Record<string, Record<string, RunRecord>>;

/** What the application knows right now about a card's session and worktrees. */
export interface LiveState {
  /** A tmux session of the card's agent holds a live pane. */
  session: boolean;
  /** The session's sub-state once known ("working", "idle", "waiting", "blocked"); null while starting. */
  sub?: string | null;
  /** The card's worktrees exist. */
  worktree?: boolean;
  /** The other marks of the live state (work going on, the session's details). */
  [key: string]: unknown;
}

/** How a run on a card was asked for: typed parameter values (null: nobody typed, as on an arrival or a gate), and
 * read-only copies for a card that has not started (a run that waited for a slot). */
export interface RunOptions {
  values?: Record<string, string> | null;
  reading?: boolean;
  /** The run answers a gate: a failure is the gate's refusal, which the card keeps and shows, and nothing else says. */
  gate?: boolean;
}

/** A run that waits for a working-agent slot. */
export interface SlotRun {
  kind: 'gate' | 'arrival';
  action: string;
  from: string;
  to?: string;
  by: string;
}

export interface Seams {
  /** The card's live state. */
  live(project: string, card: string): LiveState;
  /** Sets parts of the card's live state. */
  setLive(project: string, card: string, state: Partial<LiveState> & { cleaning?: boolean; state?: string }): void;
  /** Calls the listener after every change of a live state; answers the function that removes it. */
  onLive(listener: (project: string, card: string) => void): () => void;
  /** The newest session state in the card's event log: "working", "idle", "started", or null. */
  newestState(project: string, card: string): Promise<string | null>;
  /** Starts the card's agent; throws why it could not. */
  startAgent(project: ProjectRecord, card: Card): Promise<void>;
  /** Cancels the card's idle timer and drops its resume-notice and prompt marks. */
  forgetTimers(project: string, card: string): void;
  /** Queues a run for a working-agent slot: "queued", or "busy" when the card already has a run. */
  queueSlotRun(project: ProjectRecord, card: Card, run: SlotRun): Promise<'queued' | 'busy'>;
  /** Drops the card's queued slot runs that no longer apply. */
  dropStaleSlotRuns(project: string, card: string): void;
  /** Starts waiting cards where slots allow. */
  startWaiting(project: ProjectRecord): Promise<void>;
  /**
   * Begins the slot filler's next count of working agents now, for a move about to start a card, and with `probe` the
   * card's own start probes (its session, its agent's prerequisites); answers the release. `overDrag`: begun before
   * the drop, while the card is dragged over Development; the drop keeps that count while nothing it rests on changed.
   * `board`, at the drop: the board the move read; a fresh card there that waits for no other has its worktrees made.
   */
  startAhead(project: ProjectRecord, card: Card, probe: boolean, overDrag?: boolean, board?: Board): () => void;
  /** Runs an action on a card; answers its results by repo or key. */
  runOn(project: ProjectRecord, card: Card, action: ActionRecord, options?: RunOptions): Promise<Record<string, RunRecord>>;
  /** Whether an action run on the card is under way. */
  isRunning(card: string): boolean;
  /** The names of the actions running on the card. */
  runningActions(card: string): string[];
  /** The names of the actions whose run on the card waits in a queue (for a slot, or behind another run). */
  queuedActions(card: string): string[];
  /** Shows a waiting run of the action on the card, with its one line. */
  waitOn(project: string, card: string, action: ActionRecord, text: string): void;
  /** Removes the card's waiting run row (its run did not start). */
  unwait(card: string): void;
  /** Opens the settings sheet on the project's allowed tools, with the patterns added to them. */
  editAllowedTools(project: string, patterns: readonly string[]): Promise<void>;
  /** Runs the Approved merge queue. */
  mergeQueue(project: ProjectRecord): Promise<void>;
  /** Catches the card's ticket branches that are behind up with their default branch; answers the lines said and whether all landed. */
  updateTicketBranches(project: ProjectRecord, card: Card, behind: Record<string, number>): Promise<{ said: string[]; landed: boolean }>;
  /** Marks the card so that reaching the column raises no notification. */
  quietArrival(card: string, column: string): void;
  /** Dismisses the card's earlier messages. */
  dismissMessages(card: string): void;
  /** Clears the card's set-up failure mark. */
  clearSetupFailed(card: string): void;
  /** Shows a notice to the person. */
  notice(text: string): void;
  /**
   * Shows a problem on a card (until the card's messages are dismissed); `unmerged` names repos a deletion left,
   * `action` the action whose failure it is.
   */
  cardProblem(project: string, card: string, text: string, more?: { unmerged?: string[]; action?: string }): void;
  /** Brings the window forward on a project's card (the project tab opened when needed); throws why it could not. */
  showCard(project: string, card: string): Promise<void>;
  /** Refreshes the running headless turns, this machine's agents and the count working elsewhere. */
  refreshAgents(): Promise<void>;
  /** Shows the uncommitted-work dialog for the card. */
  showUncommitted(card: Card, text: string): void;
  /** Closes an open uncommitted-work dialog. */
  closeUncommitted(): void;
  /** Files the text as the human's question to the project assistant and opens its dock (unless `keepDock`). */
  askAssistant(project: string, text: string, keepDock?: boolean): Promise<void>;
  /** Why `askAssistant` could not take a question for the project now; null when it can. Cheap, so asked first. */
  assistantRefusal(project: string): string | null;
  /** Files the text as a question to the project assistant; answers its reply once that turn ends, or why there is none. */
  askAssistantForReply(project: string, text: string, newTab?: boolean): Promise<{ reply: string } | { error: string }>;
  /** Sends the card's changed brief to its agent (the tile's "Send to agent"). */
  sendBrief(project: ProjectRecord, card: string): Promise<void>;
  /** Runs a prompt action that asks about the card, with the lines of its earlier answer. */
  askOnCard(project: ProjectRecord, card: string, action: ActionRecord, earlier: readonly string[]): Promise<void>;
  /** Whether a working-agent slot is free. */
  slotsFree(): boolean;
}

const defaults: Seams = {
  live: () => ({ session: false }),
  setLive: () => {},
  // Without live states bound nothing changes.
  onLive: () => () => {},
  newestState: async () => null,
  startAgent: unbound('startAgent'),
  forgetTimers: () => {},
  queueSlotRun: unbound('queueSlotRun'),
  // Nothing is queued for a slot before the slots are bound, so nothing can be stale.
  dropStaleSlotRuns: () => {},
  startWaiting: async () => {},
  startAhead: () => () => {},
  runOn: unbound('runOn'),
  // Before the runner is bound nothing runs or waits.
  isRunning: () => false,
  runningActions: () => [],
  queuedActions: () => [],
  waitOn: unbound('waitOn'),
  unwait: unbound('unwait'),
  editAllowedTools: unbound('editAllowedTools'),
  mergeQueue: async () => {},
  updateTicketBranches: unbound('updateTicketBranches'),
  quietArrival: () => {},
  dismissMessages: () => {},
  clearSetupFailed: () => {},
  notice: () => {},
  cardProblem: (_project, _card, text) => bound.notice(text),
  showCard: unbound('showCard'),
  refreshAgents: async () => {},
  showUncommitted: () => {},
  closeUncommitted: () => {},
  askAssistant: unbound('askAssistant'),
  assistantRefusal: unbound('assistantRefusal'),
  askAssistantForReply: unbound('askAssistantForReply'),
  sendBrief: unbound('sendBrief'),
  askOnCard: unbound('askOnCard'),
  // Until the slots have read the limit nothing is known to hold one.
  slotsFree: () => true,
};

let bound: Seams = { ...defaults };

/** The card engine's seams as bound now. */
export const seams = (): Seams => bound;

/** Replaces some seams (the owning modules at boot, tests with fakes). */
export function setSeams(some: Partial<Seams>): void {
  bound = { ...bound, ...some };
}

/** Back to the defaults (tests). */
export function resetSeams(): void {
  bound = { ...defaults };
}

/// The action runner as the board and the features call it: runs on a card, what runs or waits, and the branch update
/// runs. Bound by the action engine (`bindActions` in actions/).
import { service } from '../../base/service';
import type { ActionRecord, ProjectRecord } from '../../project/project';
import type { Card, RunRecord } from '../board';

/** Results of action runs: action name -> repo or key -> run record. */
export type Results = Record<string, Record<string, RunRecord>>;

/** How a run on a card was asked for: typed parameter values (null: nobody typed, as on an arrival or a gate), and
 * read-only copies for a card that has not started (a run that waited for a slot). */
export interface RunOptions {
  values?: Record<string, string> | null;
  reading?: boolean;
  /** The run answers a gate: a failure is the gate's refusal, which the card keeps and shows, and nothing else says. */
  gate?: boolean;
}

export interface Runner {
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
  /** Catches the card's ticket branches that are behind up with their default branch; answers the lines said and whether all landed. */
  updateTicketBranches(project: ProjectRecord, card: Card, behind: Record<string, number>): Promise<{ said: string[]; landed: boolean }>;
}

export const runner = service<Runner>('runner', {
  // Before the runner is bound nothing runs or waits.
  isRunning: () => false,
  runningActions: () => [],
  queuedActions: () => [],
});

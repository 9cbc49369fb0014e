/// Handlers of card-log work whose rules other parts of the application own: filing cards and comments, notes,
/// windows, sketches and pages, proposals, queued sends and the ends of requested turns. The owning module registers
/// its handler; until it does, the work is refused with a sentence naming what this build cannot do yet.
import { service } from '../base/service';
import type { ProjectRecord } from '../project/project';
import type { Card } from './board';
import type { Numbered } from '../events/log';

/** What a line handler is given: the project, the card as the board holds it now, and the line. */
export interface LineWork {
  project: ProjectRecord;
  card: Card | null;
  line: Numbered;
  /** Whether an action turn on the card is being followed (its window and proposal lines get answers). */
  inTurn: boolean;
}

/** Applies one event line; throws why it could not. */
type LineHandler = (work: LineWork) => Promise<void>;

/** The line types applied through a handler of another part, in the order they were listed. */
export const HANDLED_TYPES = ['create', 'propose', 'comment', 'resolve', 'note', 'window', 'sketch', 'design'] as const;

/** Work the card engine asks of other parts: sending queued messages, and the ends of requested turns. */
interface TurnHandlers {
  /** Sends every queue that can go now, across the window's projects (the slot filler's refill). */
  sendAllQueued(): Promise<void>;
  /** Sends the card's queued messages. */
  sendQueued(project: ProjectRecord, card: string): Promise<void>;
  /** The agent's turn after a requested rebase ended. */
  afterRebaseTurn(project: ProjectRecord, card: string): Promise<void>;
  /** The agent's turn after a requested commit ended; `kind` "merge" or "done". */
  afterCommitTurn(project: ProjectRecord, card: string, kind: 'merge' | 'done'): Promise<void>;
  /** An action window of the card (or of the project, card null) died: the action runner ends its run. */
  windowDied(project: ProjectRecord, card: string | null, line: Numbered): Promise<void>;
  /**
   * Applies `ticket`, `feature`, `base` or `links` the agent or a running action set on its card; `from` names the
   * action and the line that set them.
   */
  updateCardFields(project: ProjectRecord, card: string, fields: Record<string, unknown>, from?: { action: string; line: string }): Promise<void>;
}

/** A line that can never apply (a malformed one): skipped at once, named on the card, and the lines behind it go on. */
export class LineSkipped extends Error {}

/** A handler refusing what the line itself holds, or a save that failed: retried a few passes, then skipped. */
export class LineRefused extends Error {}

const lines = new Map<string, LineHandler>();

/** The turn handlers: each owner binds its own; every one throws until bound. */
export const turnHandlerService = service<TurnHandlers>('turnHandlers');

/** Registers the handler of a line type. */
export function registerLineHandler(type: string, handler: LineHandler): void {
  lines.set(type, handler);
}

/** The handler of a line type, or null while none is registered. */
export const lineHandler = (type: string): LineHandler | null => lines.get(type) ?? null;

export const turnHandlers = (): TurnHandlers => turnHandlerService.get();

/** Back to no handlers (tests). */
export function resetHandlers(): void {
  lines.clear();
  turnHandlerService.reset();
}

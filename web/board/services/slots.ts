/// The working-agent slots as the board and the features call them: starting a card's agent, the slot queue and the
/// slot filler, and sending a changed brief. Bound by the card engine (`bindSlots` and `bindSending` in engine/; until
/// the engine is loaded, a stand-in for sending waits for it).
import { service } from '../../base/service';
import type { ProjectRecord } from '../../project/project';
import type { Board, Card } from '../board';

/** A run that waits for a working-agent slot. */
export interface SlotRun {
  kind: 'gate' | 'arrival';
  action: string;
  from: string;
  to?: string;
  by: string;
}

export interface Slots {
  /** Starts the card's agent; throws why it could not. */
  startAgent(project: ProjectRecord, card: Card): Promise<void>;
  /** Queues a run for a working-agent slot: "queued", or "busy" when the card already has a run. */
  queueSlotRun(project: ProjectRecord, card: Card, run: SlotRun): Promise<'queued' | 'busy'>;
  /** Drops the card's queued slot runs that no longer apply. */
  dropStaleSlotRuns(project: string, card: string): void;
  /** Starts waiting cards where slots allow; `drop` names the card a move just sent on its way. */
  startWaiting(project: ProjectRecord, drop?: { card: string }): Promise<void>;
  /**
   * Begins the slot filler's next count of working agents now, for a move about to start a card, and with `probe` the
   * card's own start probes (its session, its agent's prerequisites); answers the release. `overDrag`: begun before
   * the drop, while the card is dragged over Development; the drop keeps that count while nothing it rests on changed.
   * `board`, at the drop: the board the move read; a fresh card there that waits for no other has its worktrees made.
   */
  startAhead(project: ProjectRecord, card: Card, probe: boolean, overDrag?: boolean, board?: Board): () => void;
  /** Whether a working-agent slot is free. */
  slotsFree(): boolean;
  /** Refreshes the running headless turns, this machine's agents and the count working elsewhere. */
  refreshAgents(): Promise<void>;
  /** Sends the card's changed brief to its agent (the tile's "Send to agent"). */
  sendBrief(project: ProjectRecord, card: string): Promise<void>;
}

export const slots = service<Slots>('slots', {
  // Nothing is queued for a slot before the slots are bound, so nothing can be stale, and nothing waits to start.
  dropStaleSlotRuns: () => {},
  startWaiting: async () => {},
  startAhead: () => () => {},
  // Until the slots have read the limit nothing is known to hold one.
  slotsFree: () => true,
  refreshAgents: async () => {},
});

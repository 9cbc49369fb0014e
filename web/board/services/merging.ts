/// The Approved merge queue as the board and the window call it, with its dialog about uncommitted work in Done.
/// Bound by the merge queue (`bindQueue` in merge/).
import { service } from '../../base/service';
import type { ProjectRecord } from '../../project/project';
import type { Card } from '../board';

export interface Merging {
  /** Runs the Approved merge queue. */
  mergeQueue(project: ProjectRecord): Promise<void>;
  /** Shows the uncommitted-work dialog for the card. */
  showUncommitted(card: Card, text: string): void;
  /** Closes an open uncommitted-work dialog. */
  closeUncommitted(): void;
}

// Before the queue is bound there is nothing to merge and no dialog to show.
export const merging = service<Merging>('merging', {
  mergeQueue: async () => {},
  showUncommitted: () => {},
  closeUncommitted: () => {},
});

/// What leads the card pane when the merge queue stopped at the card or could not push it: the reason, in the words the
/// tile uses, above the presses that get it going again.
import type { ProjectRecord } from '../project/project';
import type { Card } from '../board/board';
import type { Live } from '../board/live';
import { queueProblems } from '../merge/problems';

/** The bad merge lines of the card (none while the queue runs, which hides them): the pane's first block. */
export function paneAlert(p: ProjectRecord, card: Card, live: Live, queueRuns: boolean): string[] {
  return queueProblems(p, card, live, queueRuns)
    .filter((x) => x.level === 'bad')
    .map((x) => x.title ?? x.text);
}

/// Binds the action engine into the card engine: the runner service, the waiting rows of the slot queue, the "window"
/// lines of action turns and the deaths of action windows.
import { registerLineHandler, turnHandlerService } from '../board/handlers';
import { runner } from '../board/services/runner';
import { windowDied } from './command';
import { isRunning, runningActions, runOnCard } from './engine';
import { onWindowLine } from './prompt';
import { dropWaiting, rowOf, startRow } from './rows';
import { updateTicketBranches } from './ticketUpdate';

/** The names of the actions whose run on the card waits in a queue. */
export function queuedActions(card: string): string[] {
  const row = rowOf(card);
  return row?.queued ? [row.action.name] : [];
}

export function bindActions(): void {
  runner.bind({
    runOn: (p, card, action, o) => runOnCard(p, card, action, { values: o?.values ?? null, reading: o?.reading === true, gate: o?.gate === true }),
    isRunning,
    runningActions,
    queuedActions,
    waitOn: (_project, card, action, text) => void startRow(card, action, { state: 'waiting', lines: [text] }),
    unwait: (card) => dropWaiting(card),
    updateTicketBranches,
  });
  turnHandlerService.bind({ windowDied });
  registerLineHandler('window', onWindowLine);
}

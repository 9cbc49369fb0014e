// Interim: what the engine's files still reach through the old bag, forwarded to the live state, the notices and
// the services until they import those themselves.
import { notice, dismissCard } from '../ui/notices';
import { liveOf, setLive } from './live';
import { cardProblem } from './problems';
import { runner, type Runner } from './services/runner';
import { slots, type Slots } from './services/slots';
export type { Results, RunOptions } from './services/runner';
export type { SlotRun } from './services/slots';
export type { LiveState } from './live';

export const seams = () => ({
  live: liveOf,
  setLive,
  notice,
  cardProblem,
  dismissMessages: dismissCard,
  isRunning: (card: string) => runner.get().isRunning(card),
  runOn: (...a: Parameters<Runner['runOn']>) => runner.get().runOn(...a),
  waitOn: (...a: Parameters<Runner['waitOn']>) => runner.get().waitOn(...a),
  unwait: (card: string) => runner.get().unwait(card),
  refreshAgents: () => slots.get().refreshAgents(),
});

const SLOT_MEMBERS = ['startAgent', 'queueSlotRun', 'dropStaleSlotRuns', 'startWaiting', 'startAhead', 'slotsFree', 'refreshAgents', 'sendBrief'];
const RUNNER_MEMBERS = ['runOn', 'isRunning', 'runningActions', 'queuedActions', 'waitOn', 'unwait', 'updateTicketBranches'];
const pick = (some: Record<string, unknown>, keys: string[]) => Object.fromEntries(Object.entries(some).filter(([k]) => keys.includes(k)));

export function setSeams(some: Partial<Slots & Runner> & { clearSetupFailed?: (card: string) => void }): void {
  slots.bind(pick(some, SLOT_MEMBERS) as Partial<Slots>);
  runner.bind(pick(some, RUNNER_MEMBERS) as Partial<Runner>);
}

export function resetSeams(): void {
  slots.reset();
  runner.reset();
}

/// API billing on this machine: whether the agents' API-key variables are passed to new sessions, the facts the
/// board's notice and the Task tab read, and the switch that flips it.
import { host } from '../base/host';
import { getPassLevers, setPassLevers } from '../base/settings';
import { store } from '../base/store';
import { errorMessage } from '../base/errors';

const USE_SUBSCRIPTION = 'Use subscription';
const USE_API = 'Use API billing';
export const BILLING_HINT = 'applies to new sessions on this machine';
const billingFailed = (e: string) => `Could not save the billing setting: ${e}`;

/** Sessions bill per token: a billing variable is set and passing them on is on. */
export const isBilled = (vars: string[], passLevers: boolean) => passLevers && vars.length > 0;

/** The board's billing notice, or null when there is nothing to say. */
export function billingNotice(vars: string[], passLevers: boolean): { text: string; button: string } | null {
  if (!vars.length && !passLevers) return null;
  const names = vars.join(', ');
  const is = vars.length === 1 ? 'is' : 'are';
  if (passLevers) {
    return {
      text: vars.length
        ? `${names} ${is} passed to new sessions. Each session bills per token. Morvex runs several cards at once, so you pay for each card.`
        : 'No billing variables are set. New sessions use your subscription.',
      button: USE_SUBSCRIPTION,
    };
  }
  return { text: `${names} ${is} set. New sessions use your subscription.`, button: USE_API };
}

/** This machine's billing facts: the agents' API-key variables that are set, and whether they are passed on. */
export const billing = store<{ vars: string[]; passLevers: boolean } | null>(null);

/** Reads the billing facts again (at boot and after the setting flips). */
export async function loadBilling(): Promise<void> {
  // Facts that cannot be read count as none: the notice stays away rather than guess.
  const [vars, passLevers] = await Promise.all([
    Promise.resolve()
      .then(() => host().invoke<string[]>('billing_env'))
      .catch(() => []),
    Promise.resolve()
      .then(getPassLevers)
      .catch(() => false),
  ]);
  // Agents that share a variable name it once.
  billing.set({ vars: Array.isArray(vars) ? [...new Set(vars)] : [], passLevers });
}

/** Flips whether the variables are passed to new sessions; throws the sentence to show. */
export async function flipBilling(): Promise<void> {
  const now = billing.get()?.passLevers ?? false;
  try {
    await setPassLevers(!now);
  } catch (e) {
    throw new Error(billingFailed(errorMessage(e)));
  }
  await loadBilling();
}

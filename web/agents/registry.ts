/// The agents' adapters, in registry order: lookup by id and the list. Tests may stand doubles in for parts of them; the
/// shared agent files, the prerequisite check and the default agent come from ./services.ts, re-exported here.
import type { AgentAdapter } from './adapter';
import { AGY } from './antigravity';
import { CLAUDE } from './claude';
import { CODEX } from './codex';
import { mappedSessionKey, type SessionKeeping } from './common';
import { resetAgentServices } from './services';
import { GROK } from './grok';
import { AGENT_IDS } from '../events/hookPayloads';
import { OPENCODE } from './opencode';

export type { Sender } from './common';
export type { Issue } from '../base/prereq';
export { blockingIssues, issuesText } from '../base/prereq';

export type { AgentAdapter, PrepareArgs, TurnStart } from './adapter';

const notAnAgent = (id: string) => `not an agent: ${id}`;

const BUILT: readonly AgentAdapter[] = [CLAUDE, CODEX, GROK, AGY, OPENCODE];
const adapters = new Map<string, AgentAdapter>(BUILT.map((a) => [a.id, a]));

/** The agent's adapter; an absent agent means Claude Code. */
export function adapterOf(agent: string | null | undefined = 'claude'): AgentAdapter {
  const id = agent || 'claude';
  if (!(AGENT_IDS as readonly string[]).includes(id)) throw new Error(notAnAgent(id));
  return adapters.get(id)!;
}

/** The adapters in registry order. */
export const agentList = (): AgentAdapter[] => AGENT_IDS.map((id) => adapters.get(id)!);

/** Stands a double in for some of an agent's members (tests). */
export function registerAdapter(double: Partial<AgentAdapter> & { id: string }): void {
  const built = BUILT.find((a) => a.id === double.id);
  if (!built) throw new Error(notAnAgent(double.id));
  adapters.set(double.id, { ...built, ...double });
}

// An agent this build does not know (a hand-edited board) keeps its id in `sessionIds`, as the newer agents do.
const keeping = (agent: string | null | undefined): SessionKeeping => {
  const id = agent || 'claude';
  return (AGENT_IDS as readonly string[]).includes(id) ? adapterOf(id) : mappedSessionKey(id);
};

/** The conversation id a card or tab keeps for the agent, or null. */
export const sessionIdOf = (record: object, agent: string | null | undefined): string | null => keeping(agent).sessionId(record);

/** The keys that store the id for the agent on the record; null or empty removes it. */
export const sessionIdPatch = (record: object, agent: string | null | undefined, id: string | null): Record<string, unknown> =>
  keeping(agent).withSessionId(record, id);

// ---- Shared agent files and the prerequisite check ----

export { checkPrerequisites, defaultAgent, installAgentFiles, setAgentServices, type AgentServices } from './services';

/** Back to the built adapters and services (tests). */
export function resetAgents(): void {
  adapters.clear();
  for (const a of BUILT) adapters.set(a.id, a);
  resetAgentServices();
}

/// What a card start needs of the agents' own modules: each agent's web adapter (its files, how text reaches its
/// session, where its conversation id lives), the shared agent files, and the prerequisite check. Those modules
/// register here; until one does, a start names what this build cannot do yet.
import { AGENT_IDS, sessionKeyOf, withSessionId } from './hooks';

/** Who sends text to a card's agent: the person, or the application on its own behalf. */
export type Sender = 'you' | 'app';

/** What an adapter's `prepare` is given. */
export interface PrepareArgs {
  projectId: string;
  taskId: string;
  primary: string;
  others: string[];
  allow: string[];
  own: string;
  notes: string;
}

/** One agent's side in the web interface. */
export interface AgentAdapter {
  id: string;
  label: string;
  /** The agent asks in its terminal before it works in a new folder. */
  trustDialog?: boolean;
  /** Writes the agent's settings, hooks and instruction files; answers what `start_agent` hands its builder. */
  prepare(args: PrepareArgs): Promise<Record<string, unknown>>;
  /** Types the text into the card's session; answers why the session line was not logged, or null. */
  send(card: string, project: string, text: string, sender: Sender): Promise<string | null>;
}

/** One problem the prerequisite check found; `advice` ones inform and do not block. */
export interface Issue {
  tool: string;
  lead?: string;
  sentence: string;
  fixes?: unknown[];
  advice?: boolean;
}

export const notAnAgent = (id: string) => `not an agent: ${id}`;
export const noAdapterText = (id: string) => `This build cannot start ${id} agents yet.`;
export const NO_AGENT_FILES = 'This build cannot write the agent files yet.';

const adapters = new Map<string, AgentAdapter>();

/** The agent's adapter; an absent agent means Claude Code. */
export function adapter_of(agent: string | null | undefined = 'claude'): AgentAdapter {
  const id = agent || 'claude';
  if (!(AGENT_IDS as readonly string[]).includes(id)) throw new Error(notAnAgent(id));
  const a = adapters.get(id);
  if (!a) throw new Error(noAdapterText(id));
  return a;
}

/** Registers an agent's adapter (its module at boot, tests with a double). */
export function registerAdapter(adapter: AgentAdapter): void {
  adapters.set(adapter.id, adapter);
}

/** The conversation id a card or tab keeps for the agent, or null. */
export function sessionIdOf(record: object, agent: string): string | null {
  const k = sessionKeyOf(agent);
  const r = record as Record<string, unknown>;
  const v = k.map ? (r.sessionIds as Record<string, unknown> | undefined)?.[k.map] : r[k.key];
  return typeof v === 'string' && v !== '' ? v : null;
}

/** The keys that store the id for the agent on the record; null removes it. */
export function sessionIdPatch(record: object, agent: string, id: string | null): Record<string, unknown> {
  const k = sessionKeyOf(agent);
  if (!k.map && id === null) return { [k.key]: undefined };
  return withSessionId(record, agent, id ?? '');
}

// ---- Shared agent files and the prerequisite check ----

interface AgentServices {
  /** Writes the agent scripts, `mcp.json` and `agent-instructions.md`; answers the instructions' path. */
  install_agent_files(instructions: string, notes: string): Promise<string>;
  /** The prerequisite issues for the agent. */
  checkPrerequisites(agent?: string): Promise<Issue[]>;
  /** The agent a card without one runs. */
  defaultAgent(): string;
}

const defaults: AgentServices = {
  install_agent_files: async () => {
    throw new Error(NO_AGENT_FILES);
  },
  // No check is built yet: nothing is known to be missing.
  checkPrerequisites: async () => [],
  defaultAgent: () => 'claude',
};
let services: AgentServices = { ...defaults };

export const install_agent_files = (instructions: string, notes: string) => services.install_agent_files(instructions, notes);
export const checkPrerequisites = (agent?: string) => services.checkPrerequisites(agent);
export const defaultAgent = () => services.defaultAgent();

/** Replaces some of the agent services (their modules at boot, tests with doubles). */
export function setAgentServices(some: Partial<AgentServices>): void {
  services = { ...services, ...some };
}

/** The issues that block a start. */
export const blockingIssues = (issues: Issue[]) => issues.filter((i) => !i.advice);

/** Each issue's line (its lead, a blank and its sentence), one per line. */
export const issuesText = (issues: Issue[]) => issues.map((i) => (i.lead ? `${i.lead} ${i.sentence}` : i.sentence)).join('\n');

/** Back to no adapters and the default services (tests). */
export function resetAgents(): void {
  adapters.clear();
  services = { ...defaults };
}

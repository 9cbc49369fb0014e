/// What the window asks of the agents' side before any agent runs: the shared agent files, the prerequisite check and
/// the default agent. Light on purpose: the first screen uses these, and the check reads the agents' needs table
/// (./needs.ts), so the adapters themselves (./registry.ts) load with the preload. Tests may stand doubles in.
import * as prereq from '../base/prereq';
import type { Issue } from '../base/prereq';
import { AGENT_NEEDS } from './needs';
import { lazy } from '../ui/lazy';
import { service } from '../base/service';

prereq.usePrereqAgents(AGENT_NEEDS);

export interface AgentServices {
  /** Writes the agent scripts, `mcp.json` and `agent-instructions.md`; answers the instructions' path. */
  install_agent_files(instructions: string, notes: string): Promise<string>;
  /** The prerequisite issues for the agent (all of them with none named). */
  checkPrerequisites(agent?: string | null, options?: { readopt?: boolean }): Promise<Issue[]>;
  /** The agent a card without one runs; with a capability, the first usable agent that has it. */
  defaultAgent(capability?: 'assistant' | 'turn'): string;
}

// The scripts' texts come with the card engine, after the first board.
const files = lazy('agent files', () => import('./files'));

/** The agent services: built ones by default; tests bind doubles and reset. */
export const agentService = service<AgentServices>('agentServices', {
  install_agent_files: async (instructions, notes) => (await files.load()).installAgentFiles(instructions, notes),
  checkPrerequisites: (agent, options) => prereq.checkPrerequisites(agent, options),
  defaultAgent: (capability) => prereq.defaultAgent(capability),
});

export const installAgentFiles = (instructions: string, notes: string) => agentService.get().install_agent_files(instructions, notes);
export const checkPrerequisites = (agent?: string | null, options?: { readopt?: boolean }) => agentService.get().checkPrerequisites(agent, options);
export const defaultAgent = (capability?: 'assistant' | 'turn') => agentService.get().defaultAgent(capability);

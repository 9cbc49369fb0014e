/// What one agent adapter is: the shape every adapter module fills and the registry lists.
import type { Found, Prerequisite } from '../base/prereq';
import type { Hook } from '../events/hookPayloads';
import type { Sender } from './common';
import type { TranscriptReader } from './transcript';
import type { Reading } from './transcript/entries';
import type { TurnHandle, TurnHandlers, Turn } from './turns';
import type { AssistantMember } from './assistant/start';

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

/** What a prompt-action turn is started with. */
export interface TurnStart {
  cwd: string;
  env: Record<string, string>;
  prompt: string;
  allow?: string[] | null;
  model?: string | null;
  turn: Turn;
}

/** One agent's side in the web interface. */
export interface AgentAdapter {
  id: string;
  label: string;
  modelPlaceholder: string;
  /** The models the pickers offer. */
  models(): Promise<string[]>;
  /** The model the agent uses when none is chosen, from the user's own configuration of it. */
  fallbackModel(): Promise<string | null>;
  /** Writes the agent's settings, hooks and instruction files; answers what `start_agent` hands its builder. */
  prepare(args: PrepareArgs): Promise<Record<string, unknown>>;
  events: {
    /** Writes the hook configuration (per card for Claude Code, Antigravity and OpenCode); answers its path. */
    install(args?: PrepareArgs): Promise<string>;
    normalize(payload: unknown): Hook | null;
    stops: readonly string[];
  };
  sessionId(record: object): string | null;
  withSessionId(record: object, id: string | null | undefined): Record<string, unknown>;
  /** The agent asks in its terminal before it works in a new folder. */
  trustDialog: boolean;
  transcript: TranscriptReader;
  /** Types the text into the card's session; answers why the session line was not logged, or null. */
  send(card: string, project: string, text: string, sender: Sender): Promise<string | null>;
  loggedIn(found: Found): boolean | null;
  prerequisite: Prerequisite;
  turn: {
    start(t: TurnStart, on: TurnHandlers): Promise<TurnHandle>;
    reading(model?: string | null): Reading;
    readsAllow: boolean;
    runsCommands: boolean;
  };
  /** Project-assistant turns; only the agents that can be the assistant have it. */
  assistant?: AssistantMember;
}

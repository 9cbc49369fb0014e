/// Each agent's hook payloads brought to one common shape (Claude Code's), and the hook event names that mean the agent
/// stopped. Pure: the event-log reader and the hook script's stop files build on these.

import { isObject } from '../base/objects';

/** A hook payload in the common shape. */
export interface Hook {
  hook_event_name?: string;
  session_id?: string;
  transcript_path?: string;
  tool_name?: string;
  tool_input?: { file_path?: unknown; [key: string]: unknown };
  source?: string;
  notification_type?: string;
  error?: unknown;
  error_details?: unknown;
  [key: string]: unknown;
}

/** The agents, in registry order. */
export const AGENT_IDS = ['claude', 'codex', 'grok', 'agy', 'opencode'] as const;
type AgentId = (typeof AGENT_IDS)[number];

type Obj = Record<string, unknown>;
const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);

// Fields copied only when present, so a normalised payload carries no keys the agent did not give.
function shaped(fields: Obj): Hook {
  const out: Obj = {};
  for (const [k, v] of Object.entries(fields)) if (v !== undefined) out[k] = v;
  return out as Hook;
}

/** Claude Code and Codex already write the common shape. */
function passThrough(payload: unknown): Hook | null {
  return isObject(payload) ? (payload as Hook) : null;
}

const GROK_TOOLS: Record<string, string> = { write: 'Write', search_replace: 'Edit' };
const GROK_SUBAGENT_EVENTS = ['PostToolUse', 'PostToolUseFailure', 'Notification'];

function grok(payload: unknown): Hook | null {
  if (!isObject(payload)) return null;
  let event = text(payload.hook_event_name) ?? text(payload.hookEventName);
  if (event === undefined) return null;
  const sub = payload.subagentType !== undefined && payload.subagentType !== null;
  if (sub && !GROK_SUBAGENT_EVENTS.includes(event)) return null;
  if (event === 'Stop' && payload.reason !== 'end_turn') return null;
  if (event === 'StopCancelled') event = 'Stop';
  let source: string | undefined;
  if (event === 'SessionStart') {
    if (payload.source === 'new') source = 'startup';
    else if (payload.source === 'load') source = 'resume';
    else return null;
  }
  const toolName = text(payload.toolName);
  const toolInput = isObject(payload.toolInput) && payload.toolInput.file_path !== undefined ? { file_path: payload.toolInput.file_path } : undefined;
  return shaped({
    hook_event_name: event,
    session_id: sub ? undefined : (payload.session_id ?? payload.sessionId),
    transcript_path: sub ? undefined : (payload.transcriptPath ?? payload.transcript_path),
    tool_name: toolName === undefined ? undefined : (GROK_TOOLS[toolName] ?? toolName),
    tool_input: toolInput,
    source,
    notification_type: payload.notificationType,
    error: event === 'StopFailure' ? payload.error : undefined,
    error_details: event === 'StopFailure' ? payload.errorDetails : undefined,
  });
}

const AGY_TOOLS: Record<string, string> = {
  replace_file_content: 'Edit',
  multi_replace_file_content: 'MultiEdit',
  write_to_file: 'Write',
};
const AGY_EVENTS: Record<string, string> = { PreInvocation: 'UserPromptSubmit', PostToolUse: 'PostToolUse', Stop: 'Stop' };

function agy(wrapped: unknown): Hook | null {
  if (!isObject(wrapped)) return null;
  const name = text(wrapped.hook_event_name);
  const payload = wrapped.payload;
  if (name === undefined || !Object.hasOwn(AGY_EVENTS, name) || !isObject(payload)) return null;
  let event = AGY_EVENTS[name]!;
  const failed = payload.error !== undefined && payload.error !== null;
  const fields: Obj = { session_id: payload.conversationId, transcript_path: payload.transcriptPath };
  if (event === 'Stop' && failed) {
    event = 'StopFailure';
    fields.error = payload.terminationReason ?? 'unknown';
    fields.error_details = payload.error;
  }
  if (event === 'PostToolUse') {
    if (failed) event = 'PostToolUseFailure';
    const call = isObject(payload.toolCall) ? payload.toolCall : {};
    const tool = text(call.name);
    fields.tool_name = tool === undefined ? undefined : (AGY_TOOLS[tool] ?? tool);
    const target = isObject(call.args) ? call.args.TargetFile : undefined;
    if (target !== undefined) fields.tool_input = { file_path: target };
  }
  return shaped({ hook_event_name: event, ...fields });
}

const OPENCODE_EVENTS: Record<string, string> = {
  'morvex.started': 'SessionStart',
  'session.status': 'UserPromptSubmit',
  'tool.execute.after': 'PostToolUse',
  'permission.asked': 'Notification',
  'permission.replied': 'UserPromptSubmit',
  'session.idle': 'Stop',
  'session.error': 'StopFailure',
  dispose: 'SessionEnd',
};
const OPENCODE_TOOLS: Record<string, string> = { write: 'Write', edit: 'Edit', multiedit: 'MultiEdit' };

/** An error name in snake case: "ProviderAPIError" -> "provider_api_error". */
export function snakeCase(name: string): string {
  return name
    .replace(/([A-Z]+)([A-Z][a-z])/g, '$1_$2')
    .replace(/([a-z0-9])([A-Z])/g, '$1_$2')
    .toLowerCase();
}

/** The `error` of an OpenCode session error, by status code first, then by name. */
export function opencodeError(status: unknown, name: unknown): string {
  const code = Number(status);
  if (code === 429) return 'rate_limit';
  if (code === 402) return 'billing_error';
  if (code === 401 || code === 403 || name === 'ProviderAuthError') return 'authentication_failed';
  if (typeof name !== 'string' || name === '') return 'unknown';
  return snakeCase(name);
}

function opencode(payload: unknown): Hook | null {
  if (!isObject(payload)) return null;
  const name = text(payload.hook_event_name);
  if (name === undefined || !Object.hasOwn(OPENCODE_EVENTS, name)) return null;
  const event = OPENCODE_EVENTS[name]!;
  const fields: Obj = { session_id: text(payload.session_id), transcript_path: text(payload.transcript_path) };
  if (event === 'SessionStart') fields.source = payload.source;
  if (name === 'tool.execute.after') {
    const tool = text(payload.tool);
    fields.tool_name = tool === undefined ? undefined : (OPENCODE_TOOLS[tool] ?? tool);
    if (payload.file_path !== undefined) fields.tool_input = { file_path: payload.file_path };
  }
  if (name === 'permission.asked') fields.notification_type = 'permission_prompt';
  if (event === 'StopFailure') {
    fields.error = opencodeError(payload.status, payload.error);
    fields.error_details = payload.message;
  }
  return shaped({ hook_event_name: event, ...fields });
}

/** Each agent's hook handling: its normaliser and the raw event names its hook script takes as the agent stopping. */
export const HOOKS: Record<AgentId, { normalize: (payload: unknown) => Hook | null; stops: readonly string[] }> = {
  claude: { normalize: passThrough, stops: ['Stop', 'Notification'] },
  codex: { normalize: passThrough, stops: ['Stop'] },
  grok: { normalize: grok, stops: ['Stop', 'Notification'] },
  agy: { normalize: agy, stops: ['Stop'] },
  opencode: { normalize: opencode, stops: ['session.idle', 'permission.asked'] },
};

/** The agent's normalised payload; null for an unknown agent or a payload its adapter drops. */
export function normalize(agent: string, payload: unknown): Hook | null {
  if (!Object.hasOwn(HOOKS, agent)) return null;
  return HOOKS[agent as AgentId].normalize(payload);
}

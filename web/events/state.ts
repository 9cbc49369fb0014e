/// What a card's log says about its agent: the state a hook means, and the backward walks that find the session's
/// state and since when, its session id and transcript, the last start, whether the agent stopped, and which
/// conversation to resume.
import type { Hook } from './hookPayloads';
import { readLines, type Line } from './log';

type SessionState = 'idle' | 'working' | 'waiting' | 'blocked' | 'gone';

const HOOK_STATES: Record<string, SessionState> = {
  SessionStart: 'idle',
  UserPromptSubmit: 'working',
  PostToolUse: 'working',
  PostToolUseFailure: 'working',
  PermissionRequest: 'waiting',
  Notification: 'waiting',
  Stop: 'idle',
  StopFailure: 'blocked',
  SessionEnd: 'gone',
};

/** The tools whose use is an edit of the worktree. */
const EDIT_TOOLS = ['Edit', 'Write', 'MultiEdit', 'NotebookEdit'];

const eventOf = (hook: Hook | undefined | null) => (typeof hook?.hook_event_name === 'string' ? hook.hook_event_name : '');

/** The session state a normalised hook means, or null. */
export function hookState(hook: Hook | undefined | null): SessionState | null {
  const e = eventOf(hook);
  return Object.hasOwn(HOOK_STATES, e) ? HOOK_STATES[e]! : null;
}

/** Why the agent is blocked: only a StopFailure says, with "unknown" for a missing or empty error. */
const NOT_BLOCKED: { blockedBy?: string; blockedDetail?: unknown } = Object.freeze({});

export function blockedFields(hook: Hook | undefined | null): { blockedBy?: string; blockedDetail?: unknown } {
  if (eventOf(hook) !== 'StopFailure') return NOT_BLOCKED;
  const error = hook!.error;
  const blockedBy = typeof error === 'string' && error !== '' ? error : error == null || error === '' ? 'unknown' : String(error);
  return { blockedBy, blockedDetail: hook!.error_details };
}

/** A hook naming a session that has not ended. */
export function isLive(hook: Hook | undefined | null): boolean {
  return typeof hook?.session_id === 'string' && hook.session_id !== '' && eventOf(hook) !== 'SessionEnd';
}

/** A PostToolUse of an edit tool. */
export function isEdit(hook: Hook | undefined | null): boolean {
  return eventOf(hook) === 'PostToolUse' && EDIT_TOOLS.includes(String(hook!.tool_name));
}

const typeOf = (line: Line) => (typeof line.morvex?.type === 'string' ? line.morvex.type : null);

/** The state a line carries: a hook's, "sent" working, "interrupted" idle. */
function lineState(line: Line): SessionState | null {
  if (line.hook) return hookState(line.hook);
  const t = typeOf(line);
  return t === 'sent' ? 'working' : t === 'interrupted' ? 'idle' : null;
}

/**
 * The lines newest first without refused starts: a "refused" line is passed over and remembers its id, and the older
 * "started" line with that id is passed over too.
 */
function* backwards(lines: Line[]): Generator<Line> {
  const refused = new Set<string>();
  for (let i = lines.length - 1; i >= 0; i--) {
    const line = lines[i]!;
    const t = typeOf(line);
    const id = String(line.morvex?.id ?? '');
    if (t === 'refused') {
      refused.add(id);
      continue;
    }
    if (t === 'started' && refused.delete(id)) continue;
    yield line;
  }
}

/** The result of the state walk. */
interface SessionRecord {
  state: SessionState | null;
  since: number | null;
  sessionId: string | null;
  transcript: string | null;
  blockedBy: string | null;
  blockedDetail: unknown;
}

const atMs = (line: Line) => (typeof line.at === 'number' ? line.at * 1000 : null);

/** The state walk over parsed lines; see `session_state`. */
export function stateOf(lines: Line[]): SessionRecord | null {
  let state: SessionState | null = null;
  let since: number | null = null;
  let blockedBy: string | null = null;
  let blockedDetail: unknown = null;
  let sessionId: string | null = null;
  let transcript: string | null = null;
  let settled = false;
  let started = false;
  for (const line of backwards(lines)) {
    if (settled && sessionId !== null && transcript !== null) break;
    if (typeOf(line) === 'started') {
      started = settled = true;
      if (line.morvex?.resume !== true) break;
      continue;
    }
    const s = lineState(line);
    if (!line.hook && s === null) continue;
    if (line.hook) {
      if (sessionId === null && isLive(line.hook)) sessionId = line.hook.session_id!;
      const t = line.hook.transcript_path;
      if (transcript === null && typeof t === 'string' && t !== '') transcript = t;
    }
    if (settled || s === null) continue;
    const fields = line.hook ? blockedFields(line.hook) : {};
    if (state !== null && (s !== state || (fields.blockedBy ?? null) !== blockedBy)) {
      settled = true;
      continue;
    }
    state = s;
    blockedBy = fields.blockedBy ?? null;
    blockedDetail = fields.blockedDetail ?? null;
    since = atMs(line);
  }
  if (state === null && !started) return null;
  return { state, since: state === null ? null : since, sessionId, transcript, blockedBy, blockedDetail };
}

/** The card's session record from its log; nothing when the log is missing or says nothing. */
export async function sessionState(card: string, project?: string | null): Promise<SessionRecord | null> {
  return stateOf(await readLines(card, project));
}

/** {at, resume} of the newest start that was not refused; null without one. */
export function lastStartOf(lines: Line[]): { at: number | null; resume: boolean } | null {
  for (const line of backwards(lines)) {
    if (typeOf(line) === 'started') return { at: typeof line.at === 'number' ? line.at : null, resume: line.morvex?.resume === true };
  }
  return null;
}

export async function lastStart(card: string, project?: string | null): Promise<{ at: number | null; resume: boolean } | null> {
  return lastStartOf(await readLines(card, project));
}

/** Whether the newest turn ended with a Stop: no start, text sent or other stateful hook came after it. */
export function stoppedIn(lines: Line[]): boolean {
  for (const line of backwards(lines)) {
    const t = typeOf(line);
    if (t === 'started' || t === 'sent') return false;
    if (!line.hook) continue;
    const e = eventOf(line.hook);
    if (e === '' || e === 'SessionEnd') continue;
    if (e === 'Stop') return true;
    if (hookState(line.hook) !== null) return false;
  }
  return false;
}

export async function agentStopped(card: string, project?: string | null): Promise<boolean> {
  return stoppedIn(await readLines(card, project));
}

/** The session id of the newest live hook among the lines, or null. */
function newestSession(lines: Line[]): string | null {
  for (let i = lines.length - 1; i >= 0; i--) {
    const hook = lines[i]!.hook;
    if (hook && isLive(hook)) return hook.session_id!;
  }
  return null;
}

/** Which conversation to resume over parsed lines; see `resumable_session`. */
export function resumableIn(lines: Line[], id: string): string | null {
  const naming = lines.filter((l) => l.hook?.session_id === id);
  if (naming.length === 0 || naming.some((l) => isLive(l.hook))) return id;
  const newest = newestSession(lines);
  if (newest) return newest;
  const refused = new Set(lines.filter((l) => typeOf(l) === 'refused').map((l) => String(l.morvex?.id ?? '')));
  for (let i = 0; i < lines.length; i++) {
    const l = lines[i]!;
    if (typeOf(l) !== 'started' || l.morvex?.resume !== true || refused.has(String(l.morvex?.id ?? ''))) continue;
    for (let j = i + 1; j < lines.length; j++) {
      const hook = lines[j]!.hook;
      if (!hook) continue;
      if (isLive(hook)) break;
      // The resume ended that very conversation at once: trying it again would fail the same way.
      if (eventOf(hook) === 'SessionEnd' && hook.session_id === id) return null;
    }
  }
  return id;
}

/**
 * The session id to resume for the card, given the id on record: that id unless only its end was logged; then the
 * newest live session of the log; without one, nothing when a resume of that id ended at once, else the id.
 */
export async function resumableSession(card: string, id: string, project?: string | null): Promise<string | null> {
  return resumableIn(await readLines(card, project), id);
}

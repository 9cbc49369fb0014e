/// Codex: its rollout files, finding a card's rollout, the `codex exec --json` stream of the
/// assistant and of prompt actions.
import { isObject } from '../../base/objects';
import type { Called, Entry, Reading, Reducer, Said, StreamStep, TranscriptState } from './entries';
import { addFinished, withNoReplyNote, withoutBoardNote } from './fold';
import {
  argsSummary,
  count,
  displayName,
  list,
  obj,
  oneLine,
  parseLine,
  resultLine,
  resultSummary,
  shown,
  startLine,
  str,
  toolLine,
  type Obj,
} from './summary';

/** A rollout command: a shell wrapper list stands for its script, any other list for its words. */
function rolloutCommand(command: unknown): string {
  if (typeof command === 'string') return command;
  const words = list(command).map(str);
  if (words.length >= 3 && (words[1] === '-lc' || words[1] === '-c')) return words[2]!;
  return words.join(' ');
}

const relativeTo = (path: string, cwd: string | null) =>
  cwd && path.startsWith(`${cwd.replace(/\/+$/, '')}/`) ? path.slice(cwd.replace(/\/+$/, '').length + 1) : path;

const itemText = (item: Obj) =>
  typeof item.text === 'string'
    ? item.text
    : list(item.content)
        .map((c) => str(obj(c).text))
        .join('');

/** One line of a Codex rollout file. */
export const reduceCodex: Reducer = (state, line) => {
  const o = parseLine(line);
  if (!o) return state;
  const p = obj(o.payload);
  if (o.type === 'session_meta') return typeof p.cwd === 'string' ? { ...state, cwd: p.cwd } : state;
  if (o.type === 'turn_context') return typeof p.model === 'string' ? { ...state, model: p.model } : state;
  if (o.type !== 'event_msg') return state;
  switch (p.type) {
    case 'task_started':
      return { ...state, working: true };
    case 'task_complete':
      return { ...state, working: false };
    case 'token_count': {
      const t = obj(obj(p.info).total_token_usage);
      if (!isObject(obj(p.info).total_token_usage)) return state;
      const cached = count(t.cached_input_tokens);
      return {
        ...state,
        usage: {
          input: Math.max(0, count(t.input_tokens) - cached),
          output: count(t.output_tokens),
          cacheRead: cached,
          cacheWrite: count(t.cache_write_input_tokens),
        },
      };
    }
    case 'item_completed':
      return completed(state, obj(p.item));
  }
  return state;
};

function completed(state: TranscriptState, item: Obj): TranscriptState {
  const id = str(item.id);
  const add = (entries: readonly Entry[]) => ({ ...state, entries: entries as Entry[] });
  switch (item.type) {
    case 'UserMessage': {
      const text = withoutBoardNote(itemText(item)).trim();
      return text ? add([...state.entries, { kind: 'user', text }]) : state;
    }
    case 'AgentMessage': {
      const text = itemText(item);
      return text.trim() ? add([...state.entries, { kind: 'text', text, open: false }]) : state;
    }
    case 'CommandExecution': {
      const out = [item.aggregated_output, item.stdout, item.stderr].find((v) => typeof v === 'string' && v) as string | undefined;
      return add(addFinished(state.entries, id, 'exec', oneLine(rolloutCommand(item.command)), oneLine(out ?? '')));
    }
    case 'McpToolCall': {
      const name = displayName(str(item.tool));
      return add(addFinished(state.entries, id, name, argsSummary(name, item.arguments), resultSummary(obj(item.result).content)));
    }
    case 'FileChange': {
      const paths = Object.keys(obj(item.changes)).map((p) => relativeTo(p, state.cwd));
      return add(addFinished(state.entries, id, 'apply_patch', oneLine(paths.join(' ')), oneLine(str(item.stderr))));
    }
  }
  return state;
}

/** The assistant's stored rollout read back as entries. */
export function replayCodex(lines: readonly string[]): Entry[] {
  let state: TranscriptState = { entries: [], usage: null, model: null, working: false, cwd: null };
  for (const l of lines) state = reduceCodex(state, l);
  return state.entries;
}

/** A stream command without its shell wrapper ("bash -lc '…'") and one pair of enclosing quotes. */
export function streamCommand(command: unknown): string {
  let c = typeof command === 'string' ? command : rolloutCommand(command);
  c = c.replace(/^\S+ -l?c /, '');
  const m = /^(['"])([\s\S]*)\1$/.exec(c);
  return m ? m[2]! : c;
}

/** A stream item the readers know: its tool, args, result and what `called` reports. */
function recognised(item: Obj): { name: string; args: string; result: string; called: Called } | null {
  switch (item.type) {
    case 'command_execution': {
      const command = streamCommand(item.command);
      return { name: 'exec', args: oneLine(command), result: oneLine(str(item.aggregated_output)), called: { name: 'exec', input: { command } } };
    }
    case 'mcp_tool_call': {
      const tool = str(item.tool);
      const name = displayName(tool);
      const error = str(obj(item.error).message);
      const result = error ? oneLine(error) : resultSummary(obj(item.result).content);
      return { name, args: argsSummary(name, item.arguments), result, called: { name: `mcp__${str(item.server)}__${tool}`, input: item.arguments } };
    }
    case 'file_change': {
      const changes = item.changes;
      const paths = Array.isArray(changes) ? changes.map((c) => str(obj(c).path)) : Object.keys(obj(changes));
      return {
        name: 'apply_patch',
        args: oneLine(paths.join(' ')),
        result: oneLine(str(item.stderr)),
        called: { name: 'apply_patch', input: { changes } },
      };
    }
  }
  return null;
}

// Codex reports a dropped connection as a top-level error line while it retries ("Reconnecting... 2/5 (…)"); any
// other top-level error is its last word on the turn.
const isRetry = (message: string) => /^reconnecting\b/i.test(message.trim());
const errorOf = (o: Obj) => str(o.message).trim() || 'the turn failed';

/** One `codex exec --json` line of an assistant turn onto its entries. */
export function codexStream(entries: readonly Entry[], line: string): StreamStep {
  const o = parseLine(line);
  if (!o) return { entries };
  const item = obj(o.item);
  switch (o.type) {
    case 'thread.started':
      return typeof o.thread_id === 'string' ? { entries, sessionId: o.thread_id } : { entries };
    case 'item.started': {
      const r = recognised(item);
      return r ? { entries, called: [r.called] } : { entries };
    }
    case 'item.completed': {
      if (item.type === 'agent_message') {
        const text = str(item.text).trim();
        return { entries: text ? [...entries, { kind: 'text', text, open: false }] : entries };
      }
      if (item.type === 'error') return { entries: [...entries, { kind: 'note', text: str(item.message) }] };
      const r = recognised(item);
      return { entries: r ? addFinished(entries, str(item.id), r.name, r.args, r.result) : entries };
    }
    case 'turn.completed':
      return { entries: withNoReplyNote(entries), done: true };
    case 'error': {
      const error = errorOf(o);
      const last = entries[entries.length - 1];
      // One retry note at a time: each attempt replaces the one before.
      const kept = last?.kind === 'note' && isRetry(last.text) ? entries.slice(0, -1) : entries;
      if (isRetry(error)) return { entries: [...kept, { kind: 'note', text: error }] };
      return { entries: [...kept, { kind: 'note', text: error }], done: true, error };
    }
    case 'turn.failed': {
      const error = str(obj(o.error).message) || 'the turn failed';
      const last = entries[entries.length - 1];
      // The final error line may already have said it.
      const said = last?.kind === 'note' && last.text === error;
      return { entries: said ? entries : [...entries, { kind: 'note', text: error }], done: true, error };
    }
  }
  return { entries };
}

/** A Codex prompt action's output as display lines and its final answer. */
export function codexReading(model?: string | null): Reading {
  let said: Said | null = null;
  let last = '';
  const seen = new Set<string>();
  return {
    line(text) {
      const o = parseLine(text);
      if (!o) return [];
      const item = obj(o.item);
      switch (o.type) {
        case 'thread.started':
          return shown(startLine(model || 'codex'));
        case 'item.started': {
          const r = recognised(item);
          if (!r) return [];
          seen.add(str(item.id));
          return shown(toolLine(r.name, r.args));
        }
        case 'item.completed': {
          if (item.type === 'agent_message') {
            last = str(item.text);
            return shown(oneLine(last));
          }
          if (item.type === 'error') return shown(oneLine(str(item.message)));
          const r = recognised(item);
          if (!r) return [];
          const call = seen.has(str(item.id)) ? [] : [toolLine(r.name, r.args)];
          return shown(...call, resultLine(r.result));
        }
        case 'turn.completed':
          said = { result: last, is_error: false, subtype: 'success' };
          return [];
        case 'error': {
          const error = errorOf(o);
          if (!isRetry(error)) said = { result: last, is_error: true, subtype: error };
          return shown(oneLine(error));
        }
        case 'turn.failed': {
          const error = str(obj(o.error).message) || 'the turn failed';
          said = { result: last, is_error: true, subtype: error };
          return [];
        }
      }
      return [];
    },
    said: () => said,
  };
}

/** The time (seconds) a card's agent last started, from its log; 0 when that start resumed a session. */
export function lastStart(log: string): number {
  const lines = log.split('\n');
  const refused = new Set<string>();
  for (let i = lines.length - 1; i >= 0; i--) {
    const o = parseLine(lines[i]!);
    if (!o) continue;
    const m = obj(o.morvex);
    if (m.type === 'refused') refused.add(str(m.id));
    else if (m.type === 'started') {
      if (refused.delete(str(m.id))) continue;
      return m.resume === true ? 0 : count(o.at);
    }
  }
  return 0;
}

/** What the finder reads: folder listings and files. */
interface FinderIo {
  listFolder(path: string): Promise<{ name: string; isFile: boolean; isDirectory: boolean }[]>;
  readText(path: string): Promise<string>;
}

/** The first line of a rollout: its working folder and start time (seconds). */
interface FirstLine {
  cwd: string | null;
  at: number | null;
}

function firstLine(text: string): FirstLine {
  const o = parseLine(text.slice(0, text.indexOf('\n') >= 0 ? text.indexOf('\n') : undefined));
  if (!o) return { cwd: null, at: null };
  const p = obj(o.payload);
  const stamp = str(p.timestamp) || str(o.timestamp);
  // Compared as times: the log's seconds against the rollout's ISO stamp.
  const ms = stamp ? Date.parse(stamp) : NaN;
  return { cwd: typeof p.cwd === 'string' ? p.cwd : null, at: Number.isNaN(ms) ? null : ms / 1000 };
}

/** The rollout files under `<sessions>/<year>/<month>/<day>/`, newest names first. */
async function* rollouts(io: FinderIo, sessions: string): AsyncGenerator<string> {
  const names = async (folder: string, dirs: boolean) => {
    try {
      return (await io.listFolder(folder))
        .filter((e) => (dirs ? e.isDirectory : e.isFile && e.name.endsWith('.jsonl')))
        .map((e) => e.name)
        .sort()
        .reverse();
    } catch {
      return [];
    }
  };
  for (const y of await names(sessions, true)) {
    for (const m of await names(`${sessions}/${y}`, true)) {
      for (const d of await names(`${sessions}/${y}/${m}`, true)) {
        const day = `${sessions}/${y}/${m}/${d}`;
        for (const f of await names(day, false)) yield `${day}/${f}`;
      }
    }
  }
}

/**
 * Makes a finder of the rollout of a session run in `cwd` that started at or after `since` (seconds):
 * each call walks the rollouts newest first; first lines are read once.
 */
export function rolloutFinder(io: FinderIo, sessions: string, cwd: string, since: number): () => Promise<string | null> {
  const known = new Map<string, FirstLine>();
  return async () => {
    for await (const path of rollouts(io, sessions)) {
      let first = known.get(path);
      if (!first) {
        try {
          first = firstLine(await io.readText(path));
        } catch {
          continue;
        }
        // A rollout still empty is read again on the next try.
        if (first.cwd !== null) known.set(path, first);
      }
      if (first.cwd === cwd && first.at !== null && first.at >= since) return path;
    }
    return null;
  };
}

/** The assistant's rollout of a conversation: the file named "…-<session id>.jsonl", or null. */
export async function assistantRollout(io: FinderIo, sessions: string, sessionId: string): Promise<string | null> {
  for await (const path of rollouts(io, sessions)) if (path.endsWith(`-${sessionId}.jsonl`)) return path;
  return null;
}

/// Grok Build: its session transcript (client-protocol updates) and a prompt action's stream-json output.
import { isObject } from '../../base/objects';
import type { Entry, Reading, Reducer, Said, TranscriptState } from './entries';
import { addCall, addResult, callIndex, replaceAt, withoutBoardNote } from './fold';
import { argsSummary, list, obj, oneLine, parseLine, resultLine, resultSummary, shown, startLine, str, toolLine, type Obj } from './summary';

/** A tool's name without everything up to its first "__". */
const bare = (name: string) => {
  const at = name.indexOf('__');
  return at >= 0 ? name.slice(at + 2) : name;
};

function updateResult(u: Obj): string {
  const texts = list(u.content)
    .filter((c) => isObject(c) && c.type === 'content')
    .map((c) => str(obj(obj(c).content).text) || str(obj(c).text));
  const raw = texts.length
    ? texts.join(' ')
    : typeof u.rawOutput === 'string'
      ? u.rawOutput
      : u.rawOutput === undefined
        ? ''
        : JSON.stringify(u.rawOutput);
  const text = oneLine(raw);
  if (u.status !== 'failed') return text;
  return text ? `failed: ${text}` : 'failed';
}

const finished = (u: Obj) => u.status === 'completed' || u.status === 'failed';

/** One line of a Grok Build transcript. */
export const reduceGrok: Reducer = (state, line) => {
  const o = parseLine(line);
  if (!o || o.method !== 'session/update') return state;
  const u = obj(obj(o.params).update);
  const modelId = obj(u._meta).modelId;
  let next: TranscriptState = typeof modelId === 'string' ? { ...state, model: modelId } : state;
  const kind = u.sessionUpdate;
  if (kind === 'user_message_chunk' || kind === 'agent_message_chunk') {
    const user = kind === 'user_message_chunk';
    const chunk = user ? 'user' : 'text';
    const piece = str(obj(u.content).text);
    const last = next.entries[next.entries.length - 1];
    let entries: Entry[];
    if (next.chunk === chunk && last?.kind === chunk) {
      const text = user ? withoutBoardNote(last.text + piece) : last.text + piece;
      entries = [...next.entries.slice(0, -1), { ...last, text }];
    } else {
      const text = user ? withoutBoardNote(piece).trimStart() : piece;
      entries = [...next.entries, user ? { kind: 'user', text } : { kind: 'text', text, open: false }];
    }
    return { ...next, entries, chunk, working: user ? true : next.working };
  }
  next = next.chunk ? { ...next, chunk: null } : next;
  const id = str(u.toolCallId);
  if (kind === 'tool_call' && id) {
    const name = bare(str(u.toolName) || str(obj(u._meta).toolName) || str(u.title) || 'tool');
    const input = obj(u.rawInput);
    const args = typeof input.command === 'string' ? oneLine(input.command) : argsSummary(name, input);
    let entries: readonly Entry[] = addCall(next.entries, id, name, args);
    if (finished(u)) entries = addResult(entries, id, updateResult(u));
    return { ...next, entries: entries as Entry[] };
  }
  if (kind === 'tool_call_update' && id) {
    let entries: readonly Entry[] = next.entries;
    const i = callIndex(entries, id);
    if (i >= 0 && isObject(u.rawInput)) {
      const call = entries[i]!;
      if (call.kind === 'tool' && call.count === 1) {
        const input = u.rawInput;
        const args = typeof input.command === 'string' ? oneLine(input.command) : argsSummary(call.name, input);
        entries = replaceAt(entries, i, (e) => ({ ...e, args }));
      }
    }
    if (finished(u)) entries = addResult(entries, id, updateResult(u));
    return entries === next.entries ? next : { ...next, entries: entries as Entry[] };
  }
  if (kind === 'turn_completed') return { ...next, working: false };
  return next;
};

/** The working folder a Grok Build transcript belongs to: the name two folders up, URL-decoded. */
export function grokCwd(path: string): string | null {
  const parts = path.split('/');
  const name = parts[parts.length - 3];
  if (!name) return null;
  try {
    return decodeURIComponent(name);
  } catch {
    // A malformed escape leaves the folder unknown rather than failing the read.
    return null;
  }
}

/** A Grok Build tool result: its prompt output when it is such an object, else its summary. */
function grokResult(content: unknown): string {
  const text = typeof content === 'string' ? content : null;
  if (text !== null) {
    try {
      const v: unknown = JSON.parse(text);
      if (isObject(v) && typeof v.type === 'string') {
        if (typeof v.output_for_prompt === 'string') return oneLine(v.output_for_prompt);
        const first = Object.values(v).find(isObject);
        const inner = first ? str(first.tool_output_for_prompt_concise) || str(first.tool_output_for_prompt) : '';
        if (inner) return oneLine(inner);
      }
    } catch {
      // Not JSON: shown as it is.
    }
  }
  return resultSummary(content);
}

/** A Grok Build prompt action's stream-json output as display lines and its final answer. */
export function grokReading(): Reading {
  let said: Said | null = null;
  return {
    line(text) {
      const o = parseLine(text);
      if (!o) return [];
      if (o.type === 'system' && o.subtype === 'init') return shown(startLine(str(o.model) || 'grok'));
      if (o.type === 'result') {
        const errors = list(o.errors).map(str).filter(Boolean);
        const isError = o.is_error === true;
        said = { result: str(o.result), is_error: isError, subtype: isError && errors.length ? errors.join(' ') : str(o.subtype) };
        return [];
      }
      return shown(
        ...list(obj(o.message).content).flatMap((item) => {
          if (!isObject(item)) return [];
          if (item.type === 'text') return [oneLine(str(item.text))];
          if (item.type === 'tool_use' || item.type === 'server_tool_use') {
            const name = bare(str(item.name));
            return [toolLine(name, argsSummary(name, item.input))];
          }
          if (item.type === 'tool_result') return [resultLine(grokResult(item.content))];
          return [];
        }),
      );
    },
    said: () => said,
  };
}

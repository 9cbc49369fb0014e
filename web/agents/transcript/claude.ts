/// Claude Code: its session files, the assistant's stream-json lines, a prompt action's output and
/// the tool patterns a turn was refused.
import { isObject } from '../../base/objects';
import type { Called, Entry, Reading, Reducer, Said, StreamStep, TranscriptState, Usage } from './entries';
import { addCall, addResult, cleanUserText, withNoReplyNote } from './fold';
import {
  addUsage,
  argsSummary,
  count,
  displayName,
  list,
  NO_USAGE,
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

/** What the Claude Code adapter advises when the CLI is not logged in. */
export const CLAUDE_LOGIN_ADVICE = 'claude is installed but not logged in. Open a terminal, run claude, then /login.';

const usageOf = (u: Obj): Usage => ({
  input: count(u.input_tokens),
  output: count(u.output_tokens),
  cacheRead: count(u.cache_read_input_tokens),
  cacheWrite: count(u.cache_creation_input_tokens),
});

/** The tool calls of an assistant message's content added to the entries. */
function addToolUses(entries: readonly Entry[], content: unknown[], called?: Called[]): readonly Entry[] {
  let out = entries;
  for (const item of content) {
    if (!isObject(item) || item.type !== 'tool_use' || typeof item.id !== 'string') continue;
    const name = displayName(str(item.name));
    called?.push({ name: str(item.name), input: item.input });
    out = addCall(out, item.id, name, argsSummary(name, item.input));
  }
  return out;
}

/** The tool results of a user message's content added to their calls. */
function addToolResults(entries: readonly Entry[], content: unknown[]): readonly Entry[] {
  let out = entries;
  for (const item of content) {
    if (isObject(item) && item.type === 'tool_result' && typeof item.tool_use_id === 'string') {
      out = addResult(out, item.tool_use_id, resultSummary(item.content));
    }
  }
  return out;
}

/** One line of a Claude Code session file. */
export const reduceClaude: Reducer = (state, line) => {
  const o = parseLine(line);
  if (!o || o.isSidechain || o.isMeta) return state;
  const next: TranscriptState = typeof o.cwd === 'string' ? { ...state, cwd: o.cwd } : state;
  const message = obj(o.message);
  if (o.type === 'assistant') {
    if (!Array.isArray(message.content)) return next;
    let entries: readonly Entry[] = next.entries;
    for (const item of message.content) {
      if (isObject(item) && item.type === 'text' && str(item.text).trim())
        entries = [...entries, { kind: 'text', text: str(item.text), open: false }];
      else if (isObject(item) && item.type === 'tool_use') entries = addToolUses(entries, [item]);
    }
    let { usage, counted } = next;
    if (isObject(message.usage)) {
      const u = usageOf(message.usage);
      const id = str(message.id);
      let base = usage ?? NO_USAGE;
      // The file repeats a message's usage on each of its lines: count it once.
      if (id && counted?.id === id) base = addUsage(base, counted.usage, -1);
      usage = addUsage(base, u);
      counted = { id, usage: u };
    }
    return { ...next, entries: entries as Entry[], usage, counted, model: typeof message.model === 'string' ? message.model : next.model };
  }
  if (o.type === 'user') {
    const content = message.content;
    let entries: readonly Entry[] = next.entries;
    const addUser = (raw: string) => {
      const text = cleanUserText(raw);
      if (text) entries = [...entries, { kind: 'user', text }];
    };
    if (typeof content === 'string') addUser(content);
    else if (Array.isArray(content)) {
      for (const item of content) {
        if (isObject(item) && item.type === 'text') addUser(str(item.text));
        else entries = addToolResults(entries, [item]);
      }
    } else return next;
    return entries === next.entries ? next : { ...next, entries: entries as Entry[] };
  }
  return next;
};

/** Closes the open text with the final text, or appends it. */
function finalText(entries: readonly Entry[], text: string): readonly Entry[] {
  const last = entries[entries.length - 1];
  if (last?.kind === 'text' && last.open) return [...entries.slice(0, -1), { kind: 'text', text, open: false }];
  return text.trim() ? [...entries, { kind: 'text', text, open: false }] : entries;
}

/** The note a failed turn ends with: it replaces a last text that said the failure already. */
function endNote(entries: readonly Entry[], said: string, note: string): readonly Entry[] {
  const last = entries[entries.length - 1];
  const kept = last?.kind === 'text' && last.text.trim() === said.trim() ? entries.slice(0, -1) : entries;
  return [...kept, { kind: 'note', text: note }];
}

// A turn that failed while running (a resume of an unknown session) leaves `result` empty and gives its reason in
// `errors`.
function resultText(o: Obj): string {
  if (str(o.result).trim()) return str(o.result);
  return list(o.errors)
    .filter((e): e is string => typeof e === 'string' && e.trim() !== '')
    .join('\n');
}

const isNotLoggedIn = (text: string) => /not logged in/i.test(text) && text.includes('/login');

/** One stream-json line of a running Claude Code assistant onto its entries. */
export function claudeStream(entries: readonly Entry[], line: string, advice = CLAUDE_LOGIN_ADVICE): StreamStep {
  const o = parseLine(line);
  if (!o) return { entries };
  const sessionId = typeof o.session_id === 'string' ? o.session_id : undefined;
  switch (o.type) {
    case 'system':
      return o.subtype === 'init' && sessionId ? { entries, sessionId } : { entries };
    case 'stream_event': {
      const ev = obj(o.event);
      if (ev.type === 'content_block_start' && obj(ev.content_block).type === 'text') {
        return { entries: [...entries, { kind: 'text', text: '', open: true }] };
      }
      const delta = obj(ev.delta);
      if (ev.type === 'content_block_delta' && delta.type === 'text_delta') {
        const last = entries[entries.length - 1];
        const piece = str(delta.text);
        if (last?.kind === 'text' && last.open) return { entries: [...entries.slice(0, -1), { ...last, text: last.text + piece }] };
        return { entries: [...entries, { kind: 'text', text: piece, open: true }] };
      }
      return { entries };
    }
    case 'assistant': {
      const content = list(obj(o.message).content);
      const called: Called[] = [];
      let out = entries;
      for (const item of content) {
        if (isObject(item) && item.type === 'text') out = finalText(out, str(item.text));
        else out = addToolUses(out, [item], called);
      }
      return called.length ? { entries: out, called } : { entries: out };
    }
    case 'user':
      return { entries: addToolResults(entries, list(obj(o.message).content)) };
    case 'result': {
      const subtype = str(o.subtype);
      const base = sessionId ? { sessionId } : {};
      if (o.is_error || subtype !== 'success') {
        const said = resultText(o) || `Turn ended: ${subtype}`;
        const note = isNotLoggedIn(said) ? advice : said;
        return { ...base, entries: endNote(entries, said, note), done: true, error: subtype && subtype !== 'success' ? subtype : 'error' };
      }
      return { ...base, entries: withNoReplyNote(entries), done: true };
    }
  }
  return { entries };
}

/** The assistant's stored transcript read back as entries. */
export function replayClaude(lines: readonly string[]): Entry[] {
  let state: TranscriptState = { entries: [], usage: null, model: null, working: false, cwd: null };
  for (const l of lines) state = reduceClaude(state, l);
  return state.entries;
}

/** A prompt action's stream-json output as display lines and its final answer. */
export function claudeReading(): Reading {
  let said: Said | null = null;
  return {
    line(text) {
      const o = parseLine(text);
      if (!o) return [];
      if (o.type === 'system' && o.subtype === 'init') return shown(startLine(str(o.model) || 'claude'));
      const content = list(obj(o.message).content);
      if (o.type === 'assistant') {
        return shown(
          ...content.flatMap((item) => {
            if (!isObject(item)) return [];
            if (item.type === 'text') return [oneLine(str(item.text))];
            if (item.type === 'tool_use') {
              const name = displayName(str(item.name));
              return [toolLine(name, argsSummary(name, item.input))];
            }
            return [];
          }),
        );
      }
      if (o.type === 'user') {
        return shown(...content.flatMap((item) => (isObject(item) && item.type === 'tool_result' ? [resultLine(resultSummary(item.content))] : [])));
      }
      if (o.type === 'result') {
        said = { result: resultText(o), is_error: o.is_error === true, subtype: str(o.subtype), denied: deniedPatterns(o.permission_denials) };
      }
      return [];
    },
    said: () => said,
  };
}

const WORD = /^[A-Za-z][A-Za-z0-9_.-]*$/;

/** The tool patterns a turn's permission denials name: MCP tools by name, shell commands by their first words. */
export function deniedPatterns(denials: unknown): string[] {
  const out: string[] = [];
  for (const d of list(denials)) {
    const name = str(obj(d).tool_name);
    let pattern = '';
    if (name.startsWith('mcp__')) pattern = name;
    else if (name === 'Bash') {
      const command = obj(obj(d).tool_input).command;
      if (typeof command !== 'string') continue;
      const [first, second] = command.trim().split(/\s+/);
      if (!first) continue;
      pattern = second && WORD.test(second) ? `Bash(${first} ${second}:*)` : `Bash(${first}:*)`;
    }
    if (pattern && !out.includes(pattern)) out.push(pattern);
  }
  return out;
}

const BASH_PREFIX = /^Bash\((.+?)(?::\*| \*)\)$/;

/** True when the allowed pattern lets the denied one through. */
export function covers(allowed: string, denied: string): boolean {
  if (allowed === denied) return true;
  if (!allowed.includes('(')) {
    if (allowed.endsWith('*')) return denied.startsWith(allowed.slice(0, -1));
    return denied.startsWith(`${allowed}(`) || denied.startsWith(`${allowed}__`);
  }
  const a = BASH_PREFIX.exec(allowed);
  const d = BASH_PREFIX.exec(denied);
  return !!a && !!d && (d[1] === a[1] || d[1]!.startsWith(`${a[1]} `));
}

/** The denied patterns no allowed pattern covers: what a prompt action reports. */
export const uncoveredDenied = (denied: readonly string[], allowed: readonly string[]) => denied.filter((d) => !allowed.some((a) => covers(a, d)));

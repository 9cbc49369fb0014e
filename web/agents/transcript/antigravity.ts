/// Antigravity: its session transcript (numbered steps) and a prompt action's stream-json output.
import { isObject } from '../../base/objects';
import type { Entry, Reading, Reducer, Said } from './entries';
import { addCall, addResult, callIndex, withoutBoardNote } from './fold';
import {
  argsSummary,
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

const SHOWN_ARGS = ['CommandLine', 'TargetFile', 'AbsolutePath', 'SearchPath', 'DirectoryPath', 'Query'];
const STREAM_ARGS = ['CommandLine', 'TargetFile', 'AbsolutePath', 'DirectoryPath', 'SearchPath', 'Query', 'Url'];

/** Arguments that may come as a JSON text. */
function argsOf(v: unknown): Obj {
  if (typeof v === 'string') {
    try {
      return obj(JSON.parse(v));
    } catch {
      return {};
    }
  }
  return obj(v);
}

const firstOf = (a: Obj, keys: string[]) => keys.map((k) => str(a[k])).find((v) => v.trim()) ?? '';

/** A tool call's shown name and args; "call_mcp_tool" stands for the MCP tool it calls. */
function call(name: string, raw: Obj): { name: string; args: string; input: Obj } {
  const mcp = name === 'call_mcp_tool';
  const shownName = mcp ? displayName(str(raw.ToolName)) : name;
  const input = mcp ? argsOf(raw.Arguments) : raw;
  return { name: shownName, args: oneLine(firstOf(input, SHOWN_ARGS)) || argsSummary(shownName, input) || oneLine(str(raw.toolSummary)), input };
}

const stripStamps = (text: string) =>
  text
    .split('\n')
    .filter((l) => !l.startsWith('Created At:') && !l.startsWith('Completed At:'))
    .join('\n');

const MODEL_SELECTION = /Model Selection`? from (.+?) to (\S+?)\.(?:\s|$)/;

/** One line of an Antigravity transcript. */
export const reduceAgy: Reducer = (state, line) => {
  const o = parseLine(line);
  if (!o || typeof o.step_index !== 'number') return state;
  const step = o.step_index;
  const content = str(o.content);
  switch (o.type) {
    case 'USER_INPUT': {
      const m = /<USER_REQUEST>([\s\S]*?)<\/USER_REQUEST>/.exec(content);
      const text = m ? withoutBoardNote(m[1]!).trim() : '';
      const model = MODEL_SELECTION.exec(content)?.[2];
      const entries: Entry[] = text ? [...state.entries, { kind: 'user', text }] : state.entries;
      return entries === state.entries && !model ? state : { ...state, entries, model: model ?? state.model };
    }
    case 'PLANNER_RESPONSE': {
      let entries: readonly Entry[] = content.trim() ? [...state.entries, { kind: 'text', text: content, open: false }] : state.entries;
      let { cwd, pending } = state;
      list(o.tool_calls).forEach((tc, y) => {
        if (!isObject(tc)) return;
        const raw = argsOf(tc.args);
        const c = call(str(tc.name), raw);
        const id = String(step + 1 + y);
        entries = addCall(entries, id, c.name, c.args);
        const folder = str(c.input.Cwd) || str(raw.Cwd);
        if (cwd === null && folder) cwd = folder;
        // A result that came before its call lands now.
        if (pending && id in pending) {
          entries = addResult(entries, id, pending[id]!);
          const { [id]: _landed, ...rest } = pending;
          pending = rest;
        }
      });
      return entries === state.entries ? state : { ...state, entries: entries as Entry[], cwd, pending };
    }
    case 'GENERIC': {
      const failed = o.status === 'ERROR' || o.status === 'INVALID';
      const error = str(o.error) || str(obj(o.error).message);
      const result = failed ? (error ? `failed: ${oneLine(error)}` : 'failed') : resultSummary(stripStamps(content));
      const id = String(step);
      if (callIndex(state.entries, id) < 0) return { ...state, pending: { ...state.pending, [id]: result } };
      return { ...state, entries: addResult(state.entries, id, result) as Entry[] };
    }
  }
  return state;
};

/** An Antigravity prompt action's output as display lines and its final answer. */
export function agyReading(model?: string | null): Reading {
  let said: Said | null = null;
  const texts = new Map<string, string>();
  const called = new Set<string>();
  return {
    line(text) {
      const o = parseLine(text);
      if (!o) return [];
      if (o.event === 'init') return shown(startLine(model || 'agy'));
      if (o.event === 'result') {
        const ok = o.status === 'SUCCESS';
        const error = str(o.error) || str(obj(o.error).message);
        said = ok
          ? { result: str(o.response), is_error: false, subtype: 'success' }
          : { result: str(o.response), is_error: true, subtype: error || str(o.status) };
        return [];
      }
      if (o.event !== 'step_update') return [];
      const s = isObject(o.step) ? { ...o, ...o.step } : o;
      const key = String(s.step_index ?? s.index ?? '');
      const type = s.step_type ?? s.type;
      const state = str(s.state);
      const over = state === 'DONE' || state === 'ERROR';
      if (type === 'agent_response') {
        const sofar = (texts.get(key) ?? '') + str(s.text_delta);
        texts.set(key, sofar);
        if (!over) return [];
        texts.delete(key);
        return shown(oneLine(sofar));
      }
      if (type === 'tool') {
        const out: string[] = [];
        if (!called.has(key)) {
          called.add(key);
          const name = str(s.tool_name) || str(s.name) || str(s.ToolName);
          const raw = argsOf(s.args ?? s.arguments);
          if (name === 'call_mcp_tool') {
            const tool = displayName(str(raw.ToolName));
            out.push(toolLine(tool, argsSummary(tool, argsOf(raw.Arguments))));
          } else out.push(toolLine(name, oneLine(firstOf(raw, STREAM_ARGS))));
        }
        if (state === 'ERROR') out.push(resultLine(`failed: ${oneLine(str(s.error) || str(obj(s.error).message) || str(s.message))}`));
        else if (state === 'DONE') out.push(resultLine(resultSummary(s.output)));
        return shown(...out);
      }
      return [];
    },
    said: () => said,
  };
}

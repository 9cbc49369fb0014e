/// OpenCode: the transcript our plugin writes and a prompt action's `--format json` output.
import type { Entry, Reading, Reducer, Said } from './entries';
import { addCall, addResult, callIndex, withoutBoardNote } from './fold';
import { argsSummary, obj, oneLine, parseLine, resultLine, shown, startLine, str, toolLine, type Obj } from './summary';

const toolName = (name: string) => name.replace(/^morvex_/, '');

function toolArgs(name: string, input: Obj): string {
  const first = [input.command, input.filePath, input.description].map(str).find((v) => v.trim());
  return first ? oneLine(first) : argsSummary(name, input);
}

function toolResult(state: Obj): string {
  if (state.status === 'error') {
    const error = oneLine(str(state.error));
    return error ? `failed: ${error}` : 'failed';
  }
  return oneLine(str(state.output));
}

const ended = (state: Obj) => state.status === 'completed' || state.status === 'error';

/** One line of the OpenCode plugin's transcript. */
export const reduceOpencode: Reducer = (state, line) => {
  const o = parseLine(line);
  if (!o) return state;
  if (o.type === 'status') {
    return { ...state, cwd: typeof o.cwd === 'string' ? o.cwd : state.cwd, working: o.status === 'busy' };
  }
  if (o.type !== 'part') return state;
  const next = typeof o.model === 'string' ? { ...state, model: o.model } : state;
  const part = obj(o.part);
  if (part.type === 'text') {
    if (o.role === 'user') {
      const text = withoutBoardNote(str(part.text)).trim();
      return text ? { ...next, entries: [...next.entries, { kind: 'user', text }], working: true } : next;
    }
    const text = str(part.text);
    return text.trim() ? { ...next, entries: [...next.entries, { kind: 'text', text, open: false }] } : next;
  }
  if (part.type === 'tool') {
    const id = str(part.callID) || str(part.id);
    if (!id) return next;
    const s = obj(part.state);
    let entries: readonly Entry[] = next.entries;
    if (callIndex(entries, id) < 0) {
      const name = toolName(str(part.tool));
      entries = addCall(entries, id, name, toolArgs(name, obj(s.input)));
    }
    const at = callIndex(entries, id);
    const call = entries[at];
    // The plugin may write a finished part again: its result counts once.
    if (ended(s) && call?.kind === 'tool' && call.done < call.count) entries = addResult(entries, id, toolResult(s));
    return entries === next.entries ? next : { ...next, entries: entries as Entry[] };
  }
  return next;
};

/** An OpenCode prompt action's output as display lines and its final answer. */
export function opencodeReading(model?: string | null): Reading {
  let said: Said | null = null;
  let started = false;
  let last = '';
  return {
    line(text) {
      const o = parseLine(text);
      if (!o) return [];
      const part = obj(o.part);
      switch (o.type) {
        case 'step_start':
          if (started) return [];
          started = true;
          said ??= { result: '', is_error: false, subtype: 'success' };
          return shown(startLine(model || 'opencode'));
        case 'text':
          last = str(part.text);
          if (said && !said.is_error) said = { ...said, result: last };
          return shown(oneLine(last));
        case 'tool_use': {
          const name = toolName(str(part.tool));
          const s = obj(part.state);
          const out = [toolLine(name, toolArgs(name, obj(s.input)))];
          if (ended(s)) out.push(resultLine(toolResult(s)));
          return shown(...out);
        }
        case 'error': {
          const e = obj(o.error);
          said = { result: last, is_error: true, subtype: str(obj(e.data).message) || str(e.name) || 'error' };
          return [];
        }
      }
      return [];
    },
    said: () => said,
  };
}

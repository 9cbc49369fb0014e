/// The short forms every transcript reader shares: one-line texts, tool names, argument and result
/// summaries, token counts.
import { isObject } from '../../base/objects';
import type { Usage } from './entries';

/** A parsed JSON object. */
export type Obj = Record<string, unknown>;

/** The line as a JSON object, or null when it is not one. */
export function parseLine(line: string): Obj | null {
  try {
    const v: unknown = JSON.parse(line);
    return isObject(v) ? v : null;
  } catch {
    return null;
  }
}

/** The value when it is a text, else the empty text. */
export const str = (v: unknown): string => (typeof v === 'string' ? v : '');
/** The value when it is an object, else an empty one. */
export const obj = (v: unknown): Obj => (isObject(v) ? v : {});
/** The value when it is a list, else an empty one. */
export const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
/** The value as a token count: a finite number, else 0. */
export const count = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

const ONE_LINE_MAX = 120;

/** White space runs made one blank, trimmed, and cut to 119 characters and "…" past 120. */
export function oneLine(text: string): string {
  const line = text.replace(/\s+/g, ' ').trim();
  const chars = Array.from(line);
  return chars.length > ONE_LINE_MAX ? chars.slice(0, ONE_LINE_MAX - 1).join('') + '…' : line;
}

/** A tool's name without the "mcp__<server>__" an MCP tool carries. */
export const displayName = (name: string): string => name.replace(/^mcp__.+?__/, '');

const ARG_KEYS = ['file_path', 'path', 'pattern', 'title', 'id', 'query'];

/** What a call was about, in one line, by its tool's display name. */
export function argsSummary(name: string, input: unknown): string {
  const a = obj(input);
  switch (name) {
    case 'Bash':
      return oneLine(str(a.command));
    case 'Grep':
      return oneLine([str(a.pattern), str(a.path)].filter(Boolean).join(' '));
    case 'move_task':
      return `→ ${text(a.column)}`;
    case 'reorder_task':
      return `→ ${text(a.position)}`;
    case 'create_task':
      return '→ Backlog';
  }
  for (const k of ARG_KEYS) {
    const v = str(a[k]);
    if (v.trim()) return oneLine(v);
  }
  return '';
}

const text = (v: unknown) => (typeof v === 'string' || typeof v === 'number' ? String(v) : '');

/** A tool's result in one line: JSON made compact, a list's text items joined. */
export function resultSummary(content: unknown): string {
  if (typeof content === 'string') return oneLine(compactJson(content));
  if (Array.isArray(content)) {
    const joined = content
      .map((item) => (isObject(item) && typeof item.text === 'string' ? item.text : null))
      .filter((t): t is string => t !== null)
      .join(' ');
    return oneLine(compactJson(joined));
  }
  return '';
}

function compactJson(t: string): string {
  const s = t.trim();
  if (!s.startsWith('{') && !s.startsWith('[')) return t;
  try {
    const v: unknown = JSON.parse(s);
    return typeof v === 'object' && v !== null ? JSON.stringify(v) : t;
  } catch {
    return t;
  }
}

export const NO_USAGE: Usage = { input: 0, output: 0, cacheRead: 0, cacheWrite: 0 };

export const addUsage = (a: Usage, b: Usage, sign = 1): Usage => ({
  input: a.input + sign * b.input,
  output: a.output + sign * b.output,
  cacheRead: a.cacheRead + sign * b.cacheRead,
  cacheWrite: a.cacheWrite + sign * b.cacheWrite,
});

const usageTotal = (u: Usage) => u.input + u.output + u.cacheRead + u.cacheWrite;
/** The tokens a card shows: cache reads are left out. */
export const usageNew = (u: Usage) => u.input + u.output + u.cacheWrite;

/** 1234567 as "1,234,567", whatever the locale. */
export const thousands = (v: number) => String(Math.round(v)).replace(/\B(?=(\d{3})+(?!\d))/g, ',');

/** 950, 12k, 3.4M. */
export function shortCount(n: number): string {
  if (n < 1000) return String(n);
  if (n < 1_000_000) return `${Math.round(n / 1000)}k`;
  return `${(n / 1_000_000).toFixed(1)}M`;
}

/** "<total> total · <input> in · <output> out · <cacheWrite> cache write · <cacheRead> cache read". */
export function usageLong(u: Usage): string {
  const n = thousands;
  return `${n(usageTotal(u))} total · ${n(u.input)} in · ${n(u.output)} out · ${n(u.cacheWrite)} cache write · ${n(u.cacheRead)} cache read`;
}

/** A streamed reader's start line. */
export const startLine = (model: string) => `started · ${model}`;
/** A streamed reader's line for a tool call. */
export const toolLine = (name: string, args: string) => (args ? `● ${name} ${args}` : `● ${name}`);
/** A streamed reader's line for a tool result. */
export const resultLine = (result: string) => `⎿ ${result}`;
/** Display lines without the empty ones (a blank reply, a tool line with nothing in it). */
export const shown = (...lines: string[]) => lines.filter((l) => l.trim() && l !== '⎿ ');

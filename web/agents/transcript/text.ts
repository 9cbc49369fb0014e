/// Small text tools of the session views and the chat composers: the "Lines:" header, the last line
/// of a conversation, short paths and the walk through earlier messages.
import type { Entry, ToolEntry } from './entries';
import { oneLine } from './summary';

/** Lines of a file a message is about. */
interface LineRange {
  repo: string;
  path: string;
  from: number;
  to: number;
}

/** "<repo> · <path>:<from>" or, over several lines, "<repo> · <path>:<from>–<to>". */
export function linesLabel(r: LineRange): string {
  const span = r.to > r.from ? `${r.from}–${r.to}` : `${r.from}`;
  return `${r.repo} · ${r.path}:${span}`;
}

/** The text with its "Lines:" header in front when a range is given. */
export function withLinesHeader(text: string, range: LineRange | null): string {
  return range ? `Lines: ${linesLabel(range)}\n\n${text}` : text;
}

const HEADER = /^Lines: (.+?) · (.+):(\d+)(?:–(\d+))?\n\n?/;

/** Splits a message into its "Lines:" header's range, if any, and the rest of the text. */
export function readLinesHeader(text: string): { lines: LineRange | null; text: string } {
  const m = HEADER.exec(text);
  if (!m) return { lines: null, text };
  const from = Number(m[3]);
  const to = m[4] === undefined ? from : Number(m[4]);
  return { lines: { repo: m[1]!, path: m[2]!, from, to }, text: text.slice(m[0].length) };
}

/** The range over the positive whole numbers among `numbers`, or null when there are none. */
export function lineRange(numbers: readonly number[]): { from: number; to: number } | null {
  const good = numbers.filter((n) => Number.isInteger(n) && n > 0);
  if (good.length === 0) return null;
  return { from: Math.min(...good), to: Math.max(...good) };
}

/** The chip a message's header shows: the file's last path segment and its line or range. */
export function linesChip(r: LineRange): string {
  const name = r.path.split('/').pop() ?? r.path;
  return `${name}:${r.to > r.from ? `${r.from}–${r.to}` : r.from}`;
}

/** One line saying what happened last, for a folded session's bar. */
export function lastLine(entries: readonly Entry[]): string {
  let line = '';
  for (let i = entries.length - 1; i >= 0; i--) {
    const e = entries[i]!;
    if (e.kind === 'tool') line = `● ${e.name} ${e.args}`;
    else if (e.kind === 'text' || e.kind === 'note') line = e.text;
    else if (e.kind === 'user') line = `❯ ${readLinesHeader(e.text).text}`;
    else continue;
    break;
  }
  return oneLine(line);
}

/**
 * A path for display: the user's home folder (and, for paths from another machine, "/Users/<name>")
 * becomes "~".
 */
export function homeShort(path: string, home?: string): string {
  const h = home?.replace(/\/+$/, '');
  if (h && (path === h || path.startsWith(h + '/'))) return '~' + path.slice(h.length);
  const m = /^\/Users\/[^/]+/.exec(path);
  return m ? '~' + path.slice(m[0].length) : path;
}

/** The texts of the human's messages, oldest first. */
export function saidTexts(entries: readonly Entry[]): string[] {
  return entries.flatMap((e) => (e.kind === 'user' ? [e.text] : []));
}

/** A run of consecutive tool entries, or one other entry. */
type Group = { tools: ToolEntry[] } | { entry: Entry };

export function groupEntries(entries: readonly Entry[]): Group[] {
  const out: Group[] = [];
  for (const e of entries) {
    const last = out[out.length - 1];
    if (e.kind === 'tool' && last && 'tools' in last) last.tools.push(e);
    else out.push(e.kind === 'tool' ? { tools: [e] } : { entry: e });
  }
  return out;
}

/** Runs of fewer tools than this are drawn flat. */
const FOLD_AT = 4;

/** How a tool run is drawn: flat, or a fold with its total count and whether it starts open. */
export function runFold(
  tools: readonly ToolEntry[],
  isLastRun: boolean,
): { folds: false } | { folds: true; total: number; startsOpen: boolean; key: string } {
  if (tools.length < FOLD_AT) return { folds: false };
  const total = tools.reduce((n, t) => n + t.count, 0);
  const running = tools.some((t) => t.done < t.count);
  return { folds: true, total, startsOpen: isLastRun || running, key: tools[0]!.ids[0] ?? tools[0]!.name };
}

/** Where a walk through earlier messages stands: null at the live text. */
export interface HistoryWalk {
  index: number | null;
  live: string;
}

export const WALK_START: HistoryWalk = { index: null, live: '' };

/**
 * One step of the walk (ArrowUp: back, ArrowDown: forward) from the field's value and caret.
 * Answers null when the key does not walk: a modifier held, the caret not on the first line (Up) or
 * last line (Down), or no step past either end.
 */
export function historyStep(
  history: readonly string[],
  walk: HistoryWalk,
  key: { key: string; ctrlKey: boolean; shiftKey: boolean; altKey: boolean; metaKey: boolean },
  value: string,
  caret: number,
): { walk: HistoryWalk; value: string } | null {
  if (key.ctrlKey || key.shiftKey || key.altKey || key.metaKey) return null;
  if (key.key === 'ArrowUp') {
    if (value.slice(0, caret).includes('\n')) return null;
    const index = walk.index === null ? history.length - 1 : walk.index - 1;
    if (index < 0) return null;
    const live = walk.index === null ? value : walk.live;
    return { walk: { index, live }, value: history[index]! };
  }
  if (key.key === 'ArrowDown') {
    if (value.slice(caret).includes('\n') || walk.index === null) return null;
    const index = walk.index + 1;
    if (index >= history.length) return { walk: WALK_START, value: walk.live };
    return { walk: { index, live: walk.live }, value: history[index]! };
  }
  return null;
}

/** The text field a walk steps through: its caret and the way to put the caret at the end. */
interface WalkField {
  selectionStart: number | null;
  setSelectionRange(start: number, end: number): void;
}

/**
 * Walks a composer through the human's earlier texts (oldest first) with ArrowUp and ArrowDown.
 * `walk` answers true when the key stepped (its default should then be prevented); `leave` ends the
 * walk, as sending or typing does.
 */
export function historyWalker(
  history: () => readonly string[],
  value: () => string,
  setValue: (text: string) => void,
  field: () => WalkField | null,
): { walk: (key: Parameters<typeof historyStep>[2]) => boolean; leave: () => void } {
  let at: HistoryWalk = WALK_START;
  return {
    walk(key) {
      const f = field();
      const text = value();
      const step = historyStep(history(), at, key, text, f?.selectionStart ?? text.length);
      if (!step) return false;
      at = step.walk;
      setValue(step.value);
      // The field shows the new text after the caller's next render: the caret follows then.
      setTimeout(() => field()?.setSelectionRange(step.value.length, step.value.length), 0);
      return true;
    },
    leave() {
      at = WALK_START;
    },
  };
}

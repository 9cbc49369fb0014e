/// The rules of an assistant conversation that need no process: the tab's title from the first message, a chat name an
/// agent gives, the move the human's typed message allows, the cards a conversation touched, and the note about the
/// board put in front of a typed message.
import { isObject } from '../base/objects';
import type { Called } from '../agents/transcript/entries';

// ---- Titles ----

const TITLE_MAX = 40;
const IMAGE_TITLE = 'Image';
const NAME_MAX = 48;

const PASTED_IMAGE = /^Pasted image: .+$/;

/** The title the first message gives a tab: its first line after any pasted-image lines, collapsed and cut. */
export function tabTitle(text: string): string {
  const lines = text.split('\n');
  let i = 0;
  while (i < lines.length && PASTED_IMAGE.test(lines[i]!)) {
    i++;
    while (i < lines.length && lines[i]!.trim() === '') i++;
  }
  const first = (lines[i] ?? '').replace(/\s+/g, ' ').trim();
  const chars = [...first];
  if (chars.length === 0) return IMAGE_TITLE;
  return chars.length > TITLE_MAX ? `${chars.slice(0, TITLE_MAX).join('').trimEnd()}…` : first;
}

/** The name a `name_chat` call gives, trimmed, or null when it is empty or longer than 48 characters. */
export function chatName(call: Called): string | null {
  if (call.name !== 'mcp__morvex__name_chat') return null;
  const title = (call.input as { title?: unknown } | null)?.title;
  if (typeof title !== 'string') return null;
  const t = title.trim();
  const n = [...t].length;
  return n >= 1 && n <= NAME_MAX ? t : null;
}

// ---- The move a typed message allows ----

/** After a typed message "typed"; "move" once the turn's first move came before anything but reads. */
export type Exempt = null | 'typed' | 'move';

/** The assistant's tools that change nothing, and the agents' own reading tools. */
const READ_TOOLS = new Set([
  ...[
    'list_tasks',
    'get_task',
    'get_diff',
    'get_project',
    'create_task',
    'show_task',
    'show_file',
    'list_sketches',
    'get_sketch',
    'show_sketch',
    'list_documents',
    'get_document',
    'show_document',
    'list_pages',
    'get_page',
    'show_page',
    'name_chat',
    'list_files',
    'get_file',
    'get_library',
    'get_repo_comments',
    'list_tiles',
    'get_tile',
  ].map((t) => `mcp__morvex__${t}`),
  'Read',
  'Grep',
  'Glob',
  'ToolSearch',
  'TodoWrite',
  'exec',
]);

const startsCard = (c: Called) => c.name === 'mcp__morvex__create_task' && (c.input as { start?: unknown } | null)?.start === true;

/** The exemption after one tool call of the turn. */
export function nextExempt(exempt: Exempt, call: Called): Exempt {
  if (call.name === 'mcp__morvex__move_task' || startsCard(call)) return exempt === 'typed' ? 'move' : null;
  if (exempt === 'typed' && !READ_TOOLS.has(call.name)) return null;
  return exempt;
}

// ---- Touched cards ----

/** How a conversation met a card, strongest first. */
const DID_ORDER = ['filed', 'commented', 'changed', 'read'] as const;
type Did = (typeof DID_ORDER)[number];

/** What the conversation knows of one card it met. */
export interface Touched {
  /** The column when the conversation first met it, brought up to date after each turn. */
  column?: string;
  title?: string;
  did?: Did;
  comments: number;
}

/** A card as the board provides it. */
export interface BoardCard {
  id: string;
  column: string;
  title: string;
}

/** One tool call or result read from an output line: the tool's name when known, its input and output as text. */
interface ToolRecord {
  name: string | null;
  input: string;
  output: string;
  /** The result's content, for a `create_task` result. */
  content?: unknown;
}

const SERVER = 'mcp__morvex__';
const CLASS: Record<string, Did> = {
  add_review_comment: 'commented',
  move_task: 'changed',
  update_task: 'changed',
  reorder_task: 'changed',
  reset_task: 'changed',
  delete_task: 'changed',
  get_task: 'read',
  get_diff: 'read',
  show_task: 'read',
};

type Obj = Record<string, unknown>;
const json = (v: unknown) => (v === undefined ? '' : JSON.stringify(v));

function parse(line: string): Obj | null {
  try {
    const v = JSON.parse(line) as unknown;
    return isObject(v) ? v : null;
  } catch {
    return null;
  }
}

/**
 * The tool records of one output line. Claude Code names a result only by its call's id, so `names` keeps each call's
 * tool name by id across the lines of a turn.
 */
export function toolRecords(agent: string, line: string, names: Map<string, string>): ToolRecord[] {
  const o = parse(line);
  if (!o) return [];
  const out: ToolRecord[] = [];
  if (agent === 'codex') {
    const item = isObject(o.item) ? o.item : null;
    if (o.type !== 'item.completed' || !item) return [];
    if (item.type === 'mcp_tool_call') {
      const content = isObject(item.result) ? item.result.content : undefined;
      out.push({
        name: `mcp__${String(item.server ?? '')}__${String(item.tool ?? '')}`,
        input: json(item.arguments),
        output: json(content),
        content,
      });
    } else if (item.type === 'command_execution') out.push({ name: null, input: json(item), output: '' });
    return out;
  }
  if (o.type !== 'assistant' && o.type !== 'user') return [];
  const content = isObject(o.message) && Array.isArray(o.message.content) ? o.message.content : [];
  for (const item of content) {
    if (!isObject(item)) continue;
    if (item.type === 'tool_use' && typeof item.name === 'string') {
      if (typeof item.id === 'string') names.set(item.id, item.name);
      out.push({ name: item.name, input: json(item.input), output: '' });
    } else if (item.type === 'tool_result') {
      const name = typeof item.tool_use_id === 'string' ? (names.get(item.tool_use_id) ?? null) : null;
      out.push({ name, input: '', output: json(item.content), content: item.content });
    }
  }
  return out;
}

/** The id a `create_task` result names: its first text item parsed as JSON with a text `id`. */
export function filedId(content: unknown): string | null {
  let text: string | null = null;
  if (typeof content === 'string') text = content;
  else if (Array.isArray(content)) {
    const first = content.find((c) => isObject(c) && c.type === 'text' && typeof c.text === 'string') as Obj | undefined;
    text = first ? (first.text as string) : null;
  }
  if (text === null) return null;
  const doc = parse(text);
  return doc && typeof doc.id === 'string' && doc.id !== '' ? doc.id : null;
}

const stronger = (a: Did | undefined, b: Did): Did => (a === undefined || DID_ORDER.indexOf(b) < DID_ORDER.indexOf(a) ? b : a);

/** The record after a line's tool records; the same map when nothing changed. */
export function touch(map: ReadonlyMap<string, Touched>, records: readonly ToolRecord[], cards: readonly BoardCard[]): ReadonlyMap<string, Touched> {
  let next: Map<string, Touched> | null = null;
  const edit = (id: string, change: (t: Touched) => Touched) => {
    next ??= new Map(map);
    next.set(id, change(next.get(id) ?? { comments: 0 }));
  };
  for (const r of records) {
    const ours = r.name !== null && r.name.startsWith(SERVER) ? r.name.slice(SERVER.length) : null;
    for (const card of cards) {
      const inInput = r.input.includes(card.id);
      if (!inInput && !r.output.includes(card.id)) continue;
      const did = inInput && ours ? CLASS[ours] : undefined;
      edit(card.id, (t) => ({
        ...t,
        ...(t.column === undefined ? { column: card.column, title: card.title } : {}),
        ...(did ? { did: stronger(t.did, did) } : {}),
        comments: t.comments + (did === 'commented' ? 1 : 0),
      }));
    }
    if (ours === 'create_task' && r.content !== undefined) {
      const id = filedId(r.content);
      if (id) edit(id, (t) => ({ ...t, did: stronger(t.did, 'filed') }));
    }
  }
  return next ?? map;
}

/** The changes since the recorded columns: "<id> <old column> → <new column>", in the order the cards were met. */
export function boardChanges(map: ReadonlyMap<string, Touched>, cards: readonly BoardCard[], label: (column: string) => string): string[] {
  const now = new Map(cards.map((c) => [c.id, c]));
  const out: string[] = [];
  for (const [id, t] of map) {
    const card = now.get(id);
    if (card && t.column !== undefined && card.column !== t.column) out.push(`${id} ${label(t.column)} → ${label(card.column)}`);
  }
  return out;
}

/** The note put in front of a typed message, or null when none of the cards moved. */
export function boardNote(changes: readonly string[]): string | null {
  return changes.length === 0 ? null : `<board-since-last-turn>Board since your last turn: ${changes.join(', ')}.</board-since-last-turn>`;
}

/** The recorded columns brought up to the board's; the same map when nothing changed. */
export function caughtUp(map: ReadonlyMap<string, Touched>, cards: readonly BoardCard[]): ReadonlyMap<string, Touched> {
  const now = new Map(cards.map((c) => [c.id, c]));
  let next: Map<string, Touched> | null = null;
  for (const [id, t] of map) {
    const card = now.get(id);
    if (!card || card.column === t.column) continue;
    next ??= new Map(map);
    next.set(id, { ...t, column: card.column, title: t.title ?? card.title });
  }
  return next ?? map;
}

// ---- The message box ----

export const COMPOSER_PLACEHOLDER = 'Ask about the board or add work…';

/** What a key in the chat's message box does: send the trimmed text, interrupt the turn, or nothing of ours. */
export function chatKey(
  e: { key: string; shift: boolean; ctrl: boolean; selection: boolean },
  text: string,
  working: boolean,
): { send: string } | 'interrupt' | null {
  if (e.key === 'Enter' && !e.shift) return text.trim() ? { send: text.trim() } : null;
  if (e.ctrl && e.key.toLowerCase() === 'c' && !e.selection && working) return 'interrupt';
  return null;
}

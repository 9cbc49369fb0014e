/// Building entry lists: equal tool calls folded into one entry, results matched to their calls,
/// the last reply, and the cleaning of the human's text. Every function gives a new list and never
/// changes the one it got.
import { LEADS } from '../../sessions/sessions';
import type { Entry, ToolEntry } from './entries';
import { oneLine } from './summary';

/** Adds a call: a repeat of the last entry's tool and args folds into it. */
export function addCall(entries: readonly Entry[], id: string, name: string, args: string): Entry[] {
  const last = entries[entries.length - 1];
  if (last?.kind === 'tool' && last.name === name && last.args === args) {
    return [...entries.slice(0, -1), { ...last, ids: [...last.ids, id], count: last.count + 1 }];
  }
  return [...entries, { kind: 'tool', name, args, count: 1, done: 0, ids: [id], results: [] }];
}

/** The index of the last tool entry holding the call id, or -1. */
export function callIndex(entries: readonly Entry[], id: string): number {
  for (let i = entries.length - 1; i >= 0; i--) {
    const e = entries[i]!;
    if (e.kind === 'tool' && e.ids.includes(id)) return i;
  }
  return -1;
}

/** Adds a result to its call; a result for an unknown call changes nothing (the same list). */
export function addResult(entries: readonly Entry[], id: string, result: string): readonly Entry[] {
  const i = callIndex(entries, id);
  if (i < 0) return entries;
  return replaceAt(entries, i, (e) => finish(e, result));
}

/** Adds a call that has already finished with its result. */
export function addFinished(entries: readonly Entry[], id: string, name: string, args: string, result: string): Entry[] {
  const added = addCall(entries, id, name, args);
  return replaceAt(added, added.length - 1, (e) => finish(e, result));
}

function finish(e: ToolEntry, result: string): ToolEntry {
  return { ...e, done: e.done + 1, results: result ? [...e.results, result] : e.results };
}

/** A copy of the list with the tool entry at i replaced. */
export function replaceAt(entries: readonly Entry[], i: number, change: (e: ToolEntry) => Entry): Entry[] {
  const out = entries.slice();
  out[i] = change(entries[i] as ToolEntry);
  return out;
}

/** After an interruption: every open text closed, every running tool done. */
export function closeTranscript(entries: readonly Entry[]): Entry[] {
  return entries.map((e) => {
    if (e.kind === 'text' && e.open) return { ...e, open: false };
    if (e.kind === 'tool' && e.done < e.count) return { ...e, done: e.count };
    return e;
  });
}

export const NO_REPLY = 'The turn ended without a reply.';

/** The agent's reply since the human last spoke, or null. */
export function lastReply(entries: readonly Entry[]): string | null {
  for (let i = entries.length - 1; i >= 0; i--) {
    const e = entries[i]!;
    if (e.kind === 'user') return null;
    if (e.kind === 'text' && e.text.trim()) return e.text;
  }
  return null;
}

/** A reply's last non-empty line, in one line: a chat row's preview. */
export function replyPreview(reply: string): string {
  const lines = reply.split('\n').filter((l) => l.trim());
  return oneLine(lines[lines.length - 1] ?? '');
}

/** The entries with the no-reply note added when the turn left no reply. */
export const withNoReplyNote = (entries: readonly Entry[]): readonly Entry[] =>
  lastReply(entries) === null ? [...entries, { kind: 'note', text: NO_REPLY }] : entries;

// The note about board changes that the assistant chat puts in front of a typed message.
const BOARD_NOTE = /<board-since-last-turn>[\s\S]*?<\/board-since-last-turn>\s*/g;

/** The human's text without the note about board changes. */
export const withoutBoardNote = (text: string) => text.replace(BOARD_NOTE, '');

/** The text without a leading lead sentence of the app's sends. */
function withoutLead(text: string): string {
  for (const lead of Object.values(LEADS)) {
    const bare = lead.trimEnd();
    if (text.startsWith(bare)) return text.slice(bare.length).trimStart();
  }
  return text;
}

const PASTED = /<pasted_content id="([^"]*)">([\s\S]*?)<\/pasted_content id="\1">/g;
const DROPPED = /<system-reminder>[\s\S]*?<\/system-reminder>|<local-command-stdout>[\s\S]*?<\/local-command-stdout>/g;
const COMMAND_NAME = /<command-name>([\s\S]*?)<\/command-name>/;
const COMMAND_ARGS = /<command-args>([\s\S]*?)<\/command-args>/;

/** A Claude Code user text as the human wrote it: pastes unwrapped, reminders and app notes gone, slash commands plain. */
export function cleanUserText(raw: string): string {
  let t = raw.replace(PASTED, '$2').replace(DROPPED, '').trim();
  t = withoutLead(withoutBoardNote(t).trim());
  const name = COMMAND_NAME.exec(t);
  if (name) {
    const args = COMMAND_ARGS.exec(t);
    t = `${name[1]!.trim()} ${args ? args[1]!.trim() : ''}`.trim();
  }
  return t;
}

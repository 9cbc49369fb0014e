/// The project's shared agent notes (`notes.md`): the lines agents add, appended as their card logs are applied, and the
/// human's edits, saved without dropping what agents added meanwhile. Every write goes through the file's one queue.
import { projectReadPath } from '../base/paths';
import { writeAtomic } from '../base/settings';
import { queueOnFile, readContent } from './content';

/** The most the notes may hold, in code points. */
export const NOTES_BUDGET = 4000;
/** The most a note's text may hold, in code points. */
const NOTE_LIMIT = 200;
/** What a missing notes file reads as for an agent's note. */
const EMPTY_NOTES = '# Agent notes\n\n';

// Numbers in sentences people read carry thousands separators.
export const withCommas = (n: number) => String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ',');

const NOTES_CHANGED = 'The notes changed on disk since they were read. Nothing was written.';
export const notesTooLong = (n: number) => `The notes would be ${withCommas(n)} / 4,000 characters. Trim them first.`;
/** What the card says when an agent's note found the notes full. */
export const NOTES_FULL = "The agent notes are past 4000 characters, so the agent's note was not added. Trim them first.";

/** What became of an agent's note: already in the notes, no room for it, or written. */
export type NoteOutcome = 'there' | 'full' | 'added';

// The budget counts characters as people do, so "é" and "🚀" are one each.
export function codePoints(text: string): number {
  let n = 0;
  for (const _ of text) n++;
  return n;
}

// Read without creating anything, so a note for a removed project brings back no folder.
const notesFile = (project: string) => projectReadPath(project, 'notes.md');

/** Appends an agent's note line unless the notes hold it already or it would take them past the budget. */
export async function appendAgentNote(project: string, line: string): Promise<NoteOutcome> {
  const path = notesFile(project);
  return queueOnFile(path, async () => {
    const text = (await readContent(path)) ?? EMPTY_NOTES;
    if (text.split('\n').includes(line)) return 'there';
    const next = `${text}${text.endsWith('\n') ? '' : '\n'}${line}\n`;
    if (codePoints(next) > NOTES_BUDGET) return 'full';
    await writeAtomic(path, next);
    return 'added';
  });
}

/** The notes as the human edits them. */
interface SharedNotes {
  /** The notes text; empty when there is no file. */
  load(): Promise<string>;
  /**
   * Writes the human's edit of `base`, keeping the notes agents appended after it at the end; answers the text written.
   * Fails, writing nothing, when the file no longer starts with `base` or the result is over the budget.
   */
  save(base: string, edited: string): Promise<string>;
}

export function sharedNotes(project: string): SharedNotes {
  const path = () => notesFile(project);
  return {
    load: async () => (await readContent(path())) ?? '',
    save: async (base, edited) => {
      const file = path();
      return queueOnFile(file, async () => {
        const now = (await readContent(file)) ?? '';
        if (!now.startsWith(base)) throw new Error(NOTES_CHANGED);
        let tail = now.slice(base.length);
        if (tail.startsWith('\n')) tail = tail.slice(1);
        const text = tail === '' ? edited : `${edited}${edited === '' || edited.endsWith('\n') ? '' : '\n'}${tail}`;
        const n = codePoints(text);
        if (n > NOTES_BUDGET) throw new Error(notesTooLong(n));
        await writeAtomic(file, text);
        return text;
      });
    },
  };
}

/**
 * Why a "note" line of a card's log cannot be applied, or null when it can: the line must be text on one line, signed
 * " (card <card>, <yyyy-mm-dd>)" at its end for this card, with at most 200 characters of note before that.
 */
export function noteLineRefusal(line: unknown, card: string): string | null {
  if (typeof line !== 'string') return 'The note is not text.';
  if (/[\n\r\0]/.test(line)) return 'The note holds a line break or a NUL, and a note is one line.';
  const signature = ` (card ${card}, `;
  const at = line.lastIndexOf(signature);
  if (at < 0 || !/^\d{4}-\d{2}-\d{2}\)$/.test(line.slice(at + signature.length))) {
    return `The note does not end with " (card ${card}, <date>)", so it is not this card's.`;
  }
  const text = line.slice(line.startsWith('- ') ? 2 : 0, at);
  const n = codePoints(text);
  if (n > NOTE_LIMIT) return `The note's text is ${n} characters, and a note holds ${NOTE_LIMIT} at most.`;
  return null;
}

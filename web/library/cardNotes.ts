/// The "note" lines of card logs: an agent's note appended to the project's shared notes, the board's unread count.
import type { ProjectRecord } from '../project/project';
import { updateBoard } from '../board/board';
import { LineRefused, LineSkipped, registerLineHandler, type LineWork } from '../board/handlers';
import { appendAgentNote, NOTES_FULL, noteLineRefusal } from './notes';
import { errorMessage } from '../base/errors';
import { cardProblem } from '../board/problems';

export const NOTE_FAILED = 'Could not save the note the agent added: ';

/** Adds one to the notes the person has not read yet. */
const countUnreadNote = (project: string) =>
  updateBoard(project, (b) => ({ ...b, notesUnread: (typeof b.notesUnread === 'number' && b.notesUnread > 0 ? b.notesUnread : 0) + 1 }));

/** Applies one "note" line: a malformed one is skipped; a failed save is shown and retried, then skipped. */
async function applyNoteLine(project: ProjectRecord, card: string, line: unknown): Promise<void> {
  const refusal = noteLineRefusal(line, card);
  if (refusal) throw new LineSkipped(refusal);
  let outcome;
  try {
    outcome = await appendAgentNote(project.id, line as string);
  } catch (e) {
    const said = NOTE_FAILED + errorMessage(e);
    cardProblem(project.id, card, said);
    throw new LineRefused(said);
  }
  if (outcome === 'full') cardProblem(project.id, card, NOTES_FULL);
  else if (outcome === 'added') await countUnreadNote(project.id);
}

/** Registers the card engine's handler of "note" lines. */
export function bindNoteLines(): void {
  registerLineHandler('note', (w: LineWork) => applyNoteLine(w.project, w.card!.id, w.line.morvex?.line));
}

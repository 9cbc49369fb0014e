/// What the engine shows a person: failures as notices tagged with the card and the action, replies as toasts titled
/// by the action, carrying the grant controls when the turn was denied tools.
import type { ProjectRecord } from '../project/project';
import { notify, toast } from '../ui/notices';
import type { Again } from './rows';
import { cardProblem } from '../board/problems';

/** The rows of a reply's toast whose turn was denied tools: what "Allow and run again" grants and reruns. */
export interface GrantRows {
  kind: 'grant';
  project: string;
  card: string | null;
  action: string;
  denied: string[];
  again: Again;
}

export const isGrant = (rows: unknown): rows is GrantRows => typeof rows === 'object' && rows !== null && (rows as GrantRows).kind === 'grant';

/** A failure of the action on the card (on the project with no card). */
export function showFailure(p: ProjectRecord, card: string | null, action: string, text: string): void {
  if (card) cardProblem(p.id, card, text, { action });
  else notify(text, { action });
}

/** A reply of the action, with the grant controls when tools were denied. */
export function showReply(title: string, reply: string | undefined, grant: GrantRows | null): void {
  if (!reply && !grant) return;
  toast(title, reply, grant ?? undefined);
}

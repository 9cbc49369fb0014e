/// A card's review comments as pure rules: reading them from the card, which are still to send, and the warning an
/// approval gives while some are open. The board and the dock draw these without loading the review engine.
import type { Card } from '../board/board';
import { isObject } from '../base/objects';
import { plural } from '../base/plural';

/** One review comment of a card's `draft`. */
export interface ReviewComment {
  id: string;
  from?: 'agent' | 'tile' | 'you';
  status: 'open' | 'sent' | 'answered';
  replies: { at: number; from: 'you' | 'agent'; body: string }[];
  repo?: string;
  file?: string;
  changeKey?: string;
  line?: number;
  context?: string;
  body: string;
  resolved?: boolean;
  resolvedBy?: { action: string; round: number };
  sentRound?: number;
}

/** The card's review comments; entries that are not records are left out. */
export const draftOf = (card: Card): ReviewComment[] =>
  (Array.isArray(card.draft) ? (card.draft as unknown[]).filter(isObject) : []) as unknown as ReviewComment[];

/** The comments still to send: open and not resolved. */
export const readyToSend = (comments: ReviewComment[]) => comments.filter((c) => c.status === 'open' && !c.resolved);

/** The Approve press's title when comments are unresolved, else null. */
export function approveWarning(comments: ReviewComment[]): string | null {
  const open = comments.filter((c) => !c.resolved);
  if (open.length === 0) return null;
  const first = `${plural(open.length, 'comment is', 'comments are')} not resolved.`;
  const ready = readyToSend(comments).length;
  return ready ? `${first} ${plural(ready, 'is', 'are')} not sent.` : first;
}

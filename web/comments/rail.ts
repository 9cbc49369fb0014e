/// The rules every comment rail shares: the pending count, what a Send carries, and the question it asks.
import { pendingCount, type ContentComment, type PendingSend } from '../library/content';

export const nowSeconds = () => Math.floor(Date.now() / 1000);

const isOpen = (c: ContentComment) => typeof c === 'object' && c !== null && c.resolved !== true;

/** Stored pending items, typed replies of open comments, and a typed draft. */
export function railPending(
  list: readonly ContentComment[],
  replies: Readonly<Record<string, string>>,
  draft: { anchor: unknown; text: string } | null,
): number {
  const open = new Set(list.filter(isOpen).map((c) => c.id));
  const typed = Object.entries(replies).filter(([id, t]) => open.has(id) && t.trim() !== '').length;
  return pendingCount(list).count + typed + (draft && draft.anchor && draft.text.trim() ? 1 : 0);
}

/** What a Send carries: the typed replies of open comments, and the draft as a new comment when it has text. */
export function pendingSend(
  list: readonly ContentComment[],
  replies: Readonly<Record<string, string>>,
  draft: { anchor: unknown; text: string } | null,
  at = nowSeconds(),
  newId = () => crypto.randomUUID().slice(0, 8),
): { send: PendingSend; typed: string[] } {
  const open = new Set(list.filter(isOpen).map((c) => c.id));
  const typed = Object.entries(replies).filter(([id, t]) => open.has(id) && t.trim() !== '');
  const send: PendingSend = { replies: typed.map(([comment, t]) => ({ comment, reply: { at, from: 'you', body: t.trim() } })) };
  if (draft && draft.text.trim())
    send.thread = { id: newId(), at, from: 'you', anchor: draft.anchor as ContentComment['anchor'], body: draft.text.trim(), replies: [] };
  return { send, typed: typed.map(([id]) => id) };
}

/** The question a send asks, about `what` ("the document "x"", "the sketch "x""). */
export function answerQuestion(ids: readonly string[], what: string): string {
  const which = ids.length === 1 ? `comment ${ids[0]}` : `comments ${ids.join(', ')}`;
  return `Answer ${which} on ${what}.`;
}

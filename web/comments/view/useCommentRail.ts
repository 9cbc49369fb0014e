// A comment rail on one comments file: its comments, the draft and the typed replies, the card in focus, storing a
// change, adding the draft, counting what waits, and sending it.
import { errorMessage } from '../../base/errors';
import { useState } from 'react';
import {
  addComment,
  addReply,
  onCommentsFile,
  readComments,
  removeComment,
  sendThenAsk,
  setResolved,
  withoutKeys,
  type AssistantAsk,
  type ContentComment,
} from '../../library/content';
import { nowSeconds, pendingSend, railPending } from '../rail';
import { useComments } from './useComments';

interface RailArgs {
  /** What the comments are on (null: nothing); they are read again when it or `noted` changes. */
  key: string | null;
  noted: unknown;
  /** The comments file's path, asked when a read, a change or a send needs it. */
  path(): string;
  setError(text: string | null): void;
  /** The question the assistant is asked about the sent comments. */
  question(ids: string[]): string;
  assistant: AssistantAsk;
  /** The element id of a comment's card, for scrolling it into view. */
  cardId(id: string): string;
}

export function useCommentRail<A extends object>(a: RailArgs) {
  const { setError } = a;
  const [comments, setComments] = useComments(
    a.key,
    a.noted,
    () => onCommentsFile(a.path, readComments),
    (e) => setError(errorMessage(e)),
  );
  const [draft, setDraft] = useState<{ anchor: A; text: string } | null>(null);
  const [replies, setReplies] = useState<Record<string, string>>({});
  const [focused, setFocused] = useState<string | null>(null);

  const store = (op: (file: string) => Promise<ContentComment[]>) => {
    setError(null);
    onCommentsFile(a.path, op).then(setComments, (e: unknown) => setError(errorMessage(e)));
  };
  const addDraft = () => {
    if (!draft) return;
    const anchor = draft.anchor as unknown as ContentComment['anchor'];
    const c: ContentComment = {
      id: crypto.randomUUID().slice(0, 8),
      at: nowSeconds(),
      from: 'you',
      anchor,
      body: draft.text.trim(),
      replies: [],
      pending: true,
    };
    setDraft(null);
    store((f) => addComment(f, c));
  };
  const pending = railPending(comments, replies, draft);
  const send = () => {
    setError(null);
    const { send: sending, typed } = pendingSend(comments, replies, draft);
    onCommentsFile(a.path, (file) => sendThenAsk(file, sending, a.question, a.assistant)).then(
      (r) => {
        setComments(r.all);
        // A refused send stored nothing: what was typed stays in its boxes.
        if (r.failed && !r.ids.length) return setError(r.failed);
        setReplies((all) => withoutKeys(all, typed));
        if (sending.thread) setDraft(null);
        if (r.failed) setError(r.failed);
      },
      (e: unknown) => setError(errorMessage(e)),
    );
  };
  const focus = (id: string) => {
    setFocused(id);
    document.getElementById(a.cardId(id))?.scrollIntoView({ block: 'nearest' });
  };
  /** What a comment's card shows and does: its reply box, resolve, remove and reply. */
  const cardProps = (c: ContentComment) => ({
    id: a.cardId(c.id),
    comment: c,
    focused: focused === c.id,
    replyText: replies[c.id] ?? '',
    onText: (t: string) => setReplies((r) => ({ ...r, [c.id]: t })),
    onResolve: () => store((f) => setResolved(f, c.id, !c.resolved)),
    onRemove: () => store((f) => removeComment(f, c.id)),
    onReply: (body: string) => {
      setReplies((r) => withoutKeys(r, [c.id]));
      store((f) => addReply(f, c.id, { at: nowSeconds(), from: 'you', body, pending: true }));
    },
  });
  return { comments, setComments, draft, setDraft, replies, setReplies, focused, setFocused, focus, store, addDraft, pending, send, cardProps };
}

export type CommentRailState<A extends object> = ReturnType<typeof useCommentRail<A>>;

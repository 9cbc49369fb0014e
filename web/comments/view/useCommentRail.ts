// What a comment rail does with its comments file: store a change, add the draft, count what waits, and send it.
import { onCommentsFile, sendThenAsk, withoutKeys, type AssistantAsk, type ContentComment } from '../../library/content';
import { nowSeconds, pendingSend, railPending } from '../rail';
import { errorMessage } from '../../base/errors';


interface RailArgs<A> {
  /** The comments file's path, asked when a send needs it. */
  path(): string;
  comments: ContentComment[];
  setComments(list: ContentComment[]): void;
  replies: Record<string, string>;
  setReplies(change: (all: Record<string, string>) => Record<string, string>): void;
  draft: { anchor: A; text: string } | null;
  setDraft(draft: null): void;
  setError(text: string | null): void;
  /** Adds a comment, answering the list as stored. */
  add(c: ContentComment): Promise<ContentComment[]>;
  /** The question the assistant is asked about the sent comments. */
  question(ids: string[]): string;
  assistant: AssistantAsk;
}

export function useCommentRail<A extends ContentComment['anchor']>(a: RailArgs<A>) {
  const { comments, replies, draft, setError } = a;
  const store = (job: () => Promise<ContentComment[]>) => {
    setError(null);
    job().then(a.setComments, (e: unknown) => setError(errorMessage(e)));
  };
  const addDraft = () => {
    if (!draft) return;
    const c: ContentComment = { id: crypto.randomUUID().slice(0, 8), at: nowSeconds(), from: 'you', anchor: draft.anchor, body: draft.text.trim(), replies: [], pending: true };
    a.setDraft(null);
    store(() => a.add(c));
  };
  const pending = railPending(comments, replies, draft);
  const send = () => {
    setError(null);
    const { send: sending, typed } = pendingSend(comments, replies, draft);
    onCommentsFile(a.path, (file) => sendThenAsk(file, sending, a.question, a.assistant)).then(
      (r) => {
        a.setComments(r.all);
        // A refused send stored nothing: what was typed stays in its boxes.
        if (r.failed && !r.ids.length) return setError(r.failed);
        a.setReplies((all) => withoutKeys(all, typed));
        if (sending.thread) a.setDraft(null);
        if (r.failed) setError(r.failed);
      },
      (e: unknown) => setError(errorMessage(e)),
    );
  };
  return { store, addDraft, pending, send };
}

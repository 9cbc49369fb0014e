// The comment rail's pieces, shared by every view that comments on content: the anchored header, the pending badge,
// the send button, the comment card and the rail's body.
import '../../styles/comments.css';
import type { KeyboardEvent, MouseEvent, ReactNode } from 'react';
import type { ContentComment } from '../../library/content';
import { MarkdownView } from '../../ui/MarkdownView';
import { Icon } from '../../ui/icons';
import type { CommentRailState } from './useCommentRail';

const SHOW_TITLE = 'Show what this comment is on';
const SEND_TITLE = 'Send the pending comments to the assistant';
const SEND_NAME = 'Send pending comments';
const REOPEN_TITLE = 'Reopen this comment';
const RESOLVE_TITLE = 'Resolve this comment';
const REMOVE_TITLE = 'Remove this comment';
const REPLY_HINT = 'Reply…';
const pendingTitle = (count: number) => `${count} pending`;

/** A block headed by what a comment is on, with the quoted line below; clickable when `onShow` is given. */
function AnchoredHead({ head, line, onShow, children }: { head: string; line: string; onShow?: () => void; children?: ReactNode }) {
  const click = (e: MouseEvent<HTMLDivElement>) => {
    if ((e.target as HTMLElement).closest('button')) return;
    onShow?.();
  };
  return (
    <div className={`anchored${onShow ? ' clickable' : ''}`} title={onShow ? SHOW_TITLE : undefined} onClick={onShow ? click : undefined}>
      <div className="anchored-head">
        <span className="anchored-label">{head}</span>
        {children}
      </div>
      <div className="anchored-line">{line}</div>
    </div>
  );
}

export function PendingBadge({ count }: { count: number }) {
  return (
    <span className={`rail-count${count > 0 ? ' some' : ''}`} title={pendingTitle(count)}>
      {count}
    </span>
  );
}

export function SendButton({ count, onSend }: { count: number; onSend: () => void }) {
  return (
    <button type="button" className="rail-send" title={SEND_TITLE} aria-label={SEND_NAME} disabled={count === 0} onClick={onSend}>
      <Icon name="arrowUp" />
    </button>
  );
}

/** A rail's head: the pending count, "Comments", the press that starts a new comment, and Send. */
export function RailHead(p: { pending: number; onSend: () => void; addTitle: string; onAdd: () => void; onAddHover?: () => void }) {
  return (
    <div className="rail-head">
      <PendingBadge count={p.pending} />
      <span className="rail-label">Comments</span>
      <button
        type="button"
        className="rail-add"
        aria-label="New comment"
        title={p.addTitle}
        onPointerEnter={p.onAddHover}
        // The press must not take the selection the new comment is anchored to.
        onMouseDown={(e) => e.preventDefault()}
        onClick={p.onAdd}
      >
        +
      </button>
      <SendButton count={p.pending} onSend={p.onSend} />
    </div>
  );
}

/** A comment being written: what it is on, its box, Discard and Comment (while the text is not blank). */
export function DraftComment(p: {
  on: { head: string; line: string };
  text: string;
  hint?: string;
  onText: (text: string) => void;
  onDiscard: () => void;
  onComment: () => void;
}) {
  return (
    <div className="review-comment draft">
      <AnchoredHead head={p.on.head} line={p.on.line} />
      <div className="comment-body">
        <textarea rows={3} autoFocus placeholder={p.hint ?? 'Add a comment…'} value={p.text} onChange={(e) => p.onText(e.target.value)} />
        <div className="draft-buttons">
          <button type="button" onClick={p.onDiscard}>
            Discard
          </button>
          <button type="button" className="primary" disabled={!p.text.trim()} onClick={p.onComment}>
            Comment
          </button>
        </div>
      </div>
    </div>
  );
}

const isHuman = (from: string) => from === 'you';

function Avatar({ from, initials }: { from: string; initials: string }) {
  return <span className={`avatar${isHuman(from) ? '' : ' agent'}`}>{isHuman(from) && initials ? initials : '•'}</span>;
}

function Said({ from, text }: { from: string; text: string }) {
  return isHuman(from) ? <div className="comment-text">{text}</div> : <MarkdownView className="comment-text">{text}</MarkdownView>;
}

interface CommentCardProps {
  /** The card's element id, for scrolling it into view. */
  id: string;
  comment: ContentComment;
  says: { head: string; line: string };
  initials: string;
  focused?: boolean;
  replyText: string;
  onText(text: string): void;
  onShow?: () => void;
  onResolve(): void;
  onRemove(): void;
  onReply(text: string): void;
  /** Extra buttons in the head, before resolve and remove. */
  actions?: ReactNode;
}

/** One comment with its replies and a reply box (unless resolved). */
export function CommentCard(p: CommentCardProps) {
  const c = p.comment;
  const resolved = c.resolved === true;
  const replies = Array.isArray(c.replies) ? c.replies : [];
  const keys = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== 'Enter' || e.shiftKey) return;
    e.preventDefault();
    const text = p.replyText.trim();
    if (text) p.onReply(text);
  };
  return (
    <div id={p.id} className={`review-comment${resolved ? ' resolved' : ''}${p.focused ? ' on' : ''}`}>
      <AnchoredHead head={p.says.head} line={p.says.line} onShow={p.onShow}>
        {p.actions}
        <button
          type="button"
          className={`anchored-resolve${resolved ? ' on' : ''}`}
          title={resolved ? REOPEN_TITLE : RESOLVE_TITLE}
          onClick={p.onResolve}
        >
          <Icon name="check" />
        </button>
        <button type="button" className="anchored-remove" title={REMOVE_TITLE} onClick={p.onRemove}>
          <Icon name="cross" />
        </button>
      </AnchoredHead>
      <div className="comment-body">
        <div className="comment-author">
          <Avatar from={c.from} initials={p.initials} />
          <span className={`comment-name${isHuman(c.from) ? '' : ' agent'}`}>{isHuman(c.from) ? 'You' : 'Assistant'}</span>
          <span className={`comment-state${resolved ? ' resolved' : ''}`}>{resolved ? 'resolved' : c.pending ? 'draft' : ''}</span>
        </div>
        <Said from={c.from} text={c.body} />
        {replies.map((r, i) => (
          <div key={i} className={`comment-reply${isHuman(r.from) ? ' mine' : ''}`}>
            <div className="reply-label">
              {isHuman(r.from) ? 'You' : 'Assistant'}
              {r.pending && !resolved ? <span className="comment-state"> draft</span> : null}
            </div>
            <Said from={r.from} text={r.body} />
          </div>
        ))}
        {resolved ? null : (
          <div className="reply-box">
            <Avatar from="you" initials={p.initials} />
            <textarea rows={1} placeholder={REPLY_HINT} value={p.replyText} onChange={(e) => p.onText(e.target.value)} onKeyDown={keys} />
          </div>
        )}
      </div>
    </div>
  );
}

export interface RailBodyProps<A extends object> {
  rail: CommentRailState<A>;
  initials: string;
  /** What the draft is on. */
  draftOn(anchor: A): { head: string; line: string };
  /** What a stored comment is on. */
  says(c: ContentComment): { head: string; line: string };
  /** Shows what a comment is on, where it still can be. */
  onShow?(c: ContentComment): (() => void) | undefined;
  /** The note while there are no comments and no draft. */
  empty: string;
  /** Where the comments are kept. */
  stored: string;
}

/** A rail's body: the draft being written, each comment's card, a note while there are none, and where they are kept. */
export function RailBody<A extends object>(p: RailBodyProps<A>) {
  const { rail } = p;
  const { draft, setDraft } = rail;
  return (
    <div className="rail-body">
      {draft ? (
        <DraftComment
          on={p.draftOn(draft.anchor)}
          text={draft.text}
          onText={(text) => setDraft({ ...draft, text })}
          onDiscard={() => setDraft(null)}
          onComment={rail.addDraft}
        />
      ) : null}
      {rail.comments.map((c) => (
        <CommentCard key={c.id} {...rail.cardProps(c)} says={p.says(c)} initials={p.initials} onShow={p.onShow?.(c)} />
      ))}
      {!rail.comments.length && !draft ? <p className="tree-note">{p.empty}</p> : null}
      <p className="note">{p.stored}</p>
    </div>
  );
}

// Review comments on a card's diff: the comment card (full and collapsed), the new-comment editor, the agent's
// handoff notes and the submit bar. Agent text goes only through the Markdown view.
import { useEffect, useMemo, useState } from 'react';
import { reportStep } from '../../base/take';
import { MarkdownView } from '../../ui/MarkdownView';
import { AttachmentList } from '../../ui/AttachmentList';
import { attachmentStore } from '../../ui/attachments';
import { Icon } from '../../ui/icons';
import { useStore } from '../../ui/useStore';
import { host } from '../../base/host';
import { scratchFolder } from '../../base/paths';
import { relativeTime } from '../../base/time';
import type { Card } from '../../board/board';
import { handoffsOf, newCommentId, reviewStatus, GO_TO_UNRESOLVED, type Handoff, type ReviewComment as Comment } from '../review';
import { ALL_CHANGES, CONTEXT, inReviewText } from '../reviewPane';
import { plural } from '../../base/plural';

const EDIT_TITLE = 'Edit this comment';
const RESOLVE_TITLE = 'Resolve this comment';
const REOPEN_TITLE = 'Reopen this comment';
const REMOVE_TITLE = 'Remove this comment';
const SHOW_TITLE = 'Show this comment';
const REPLY_HINT = 'Reply to the agent…';
const LINE_HINT = 'Comment on this line…';
const ALL_HINT = 'Comment on all changes…';
const SEND_NOW_TITLE = 'Send this comment to the agent now';
const FROM_AGENT = 'From the agent';
const earlierText = (time: string) => `Earlier note · ${time}`;
const repliesText = (n: number) => `${plural(n, 'reply', 'replies')}`;
const resolvedByText = (by: { action: string; round: number }) => `Resolved by ${by.action}, round ${by.round}`;
const HANDOFF_PARTS: [keyof Handoff, string][] = [
  ['summary', 'What changed'],
  ['howToTest', 'How to test'],
  ['risks', 'Risks'],
];

/** The comment's state as its author line says it. */
function stateText(c: Comment, agentBusy: boolean): string {
  const round = c.sentRound !== undefined ? ` · review ${c.sentRound}` : '';
  if (c.resolved) return 'resolved';
  if (c.status === 'open') return 'draft';
  if (c.status === 'sent') return agentBusy ? `in progress${round}` : `sent${round}, no reply yet`;
  return `answered${round}`;
}

/** A paste store for the card's `_scratch` area, one per text box. */
function usePastes(project: string, card: string) {
  return useMemo(() => attachmentStore(() => scratchFolder(project, card), card), [project, card]);
}

function Avatar({ from, initials }: { from: string; initials: string }) {
  return <span className={`avatar${from === 'agent' ? ' agent' : ''}`}>{from !== 'agent' && initials ? initials : '•'}</span>;
}

function AuthorLine({ initials, state, busy, from }: { initials: string; state: string; busy: boolean; from: Comment['from'] }) {
  const who = from === 'agent' ? 'Agent' : from === 'tile' ? 'You · from a tile' : 'You';
  return (
    <div className="author-line">
      <Avatar from={from ?? 'you'} initials={initials} />
      <span className="author-who">{who}</span>
      <span className={`author-state${busy ? ' busy' : ''}`}>
        {busy ? <Icon name="spinner" /> : null}
        {state}
      </span>
    </div>
  );
}

function CommentHeader({
  label = CONTEXT,
  line,
  resolved,
  onCollapse,
  onEdit,
  onResolve,
  onRemove,
}: {
  label?: string;
  line?: string;
  resolved: boolean;
  onCollapse?: () => void;
  onEdit?: () => void;
  onResolve?: () => void;
  onRemove?: () => void;
}) {
  return (
    <div className="comment-header" onClick={(e) => !(e.target as HTMLElement).closest('button') && onCollapse?.()}>
      <div className="comment-header-row">
        <span className="comment-label">{label}</span>
        {onEdit ? (
          <button type="button" className="comment-edit" title={EDIT_TITLE} onClick={onEdit}>
            <Icon name="pencil" />
          </button>
        ) : null}
        {onResolve ? (
          <button
            type="button"
            className={`comment-resolve${resolved ? ' pressed' : ''}`}
            aria-pressed={resolved}
            title={resolved ? REOPEN_TITLE : RESOLVE_TITLE}
            onClick={onResolve}
          >
            <Icon name="check" />
          </button>
        ) : null}
        {onRemove ? (
          <button type="button" className="comment-remove" title={REMOVE_TITLE} onClick={onRemove}>
            <Icon name="trash" />
          </button>
        ) : null}
      </div>
      {line !== undefined ? <pre className="comment-quote">{line}</pre> : null}
    </div>
  );
}

/** A text box that takes pasted images; Enter without Shift sends. */
function ReplyBox({ project, card, initials, onReply }: { project: string; card: string; initials: string; onReply: (text: string) => void }) {
  const [text, setText] = useState('');
  const pastes = usePastes(project, card);
  const images = useStore(pastes.state).items.length;
  const send = () => {
    const message = pastes.message(text.trim());
    if (!message) return;
    onReply(message);
    pastes.sent();
    setText('');
  };
  return (
    <div className="reply-box">
      <Avatar from="you" initials={initials} />
      <div className="reply-field">
        <AttachmentList attachments={pastes} />
        <textarea
          rows={1}
          placeholder={REPLY_HINT}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onPaste={(e) => void pastes.paste(e)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              send();
            }
          }}
        />
      </div>
      <button type="button" className="reply-send" disabled={!text.trim() && images === 0} onClick={send}>
        Reply
      </button>
    </div>
  );
}

function ReplyThread({ replies, reply }: { replies: Comment['replies']; reply: React.ReactNode }) {
  return (
    <div className="reply-thread">
      {(Array.isArray(replies) ? replies : []).map((r, i) => (
        <div key={i} className={`reply from-${r.from}`}>
          <span className="reply-who">{r.from === 'agent' ? 'Agent' : 'You'}</span>
          {r.from === 'agent' ? (
            <MarkdownView className="reply-text">{String(r.body)}</MarkdownView>
          ) : (
            <div className="reply-text">{String(r.body)}</div>
          )}
        </div>
      ))}
      {reply}
    </div>
  );
}

interface ReviewCommentProps {
  project: string;
  comment: Comment;
  cardId: string;
  initials: string;
  agentBusy: boolean;
  landed: boolean;
  label?: string;
  edit(text: string): void;
  resolve(): void;
  remove(): void;
  reply(text: string): void;
}

/** One comment: collapsed to a row while resolved, else its head, author line, body and replies. */
export function ReviewComment(p: ReviewCommentProps) {
  const c = p.comment;
  const [collapsed, setCollapsed] = useState(Boolean(c.resolved));
  const [editing, setEditing] = useState<string | null>(null);
  useEffect(() => {
    if (c.resolved) setCollapsed(true);
  }, [c.resolved]);
  const replies = Array.isArray(c.replies) ? c.replies : [];
  const body = String(c.body ?? '');
  if (collapsed) {
    return (
      <div className="review-comment collapsed" id={`comment-${c.id}`} data-comment={c.id}>
        <button
          type="button"
          className={`comment-resolve${c.resolved ? ' pressed' : ''}`}
          aria-pressed={Boolean(c.resolved)}
          title={c.resolved ? REOPEN_TITLE : RESOLVE_TITLE}
          onClick={p.resolve}
        >
          <Icon name="check" />
        </button>
        <button type="button" className="comment-show" title={SHOW_TITLE} onClick={() => setCollapsed(false)}>
          {body.split('\n')[0]}
        </button>
        {replies.length ? <span className="comment-replies">{repliesText(replies.length)}</span> : null}
        {c.resolvedBy ? <span className="comment-by">{resolvedByText(c.resolvedBy)}</span> : null}
        <button type="button" className="comment-remove" title={REMOVE_TITLE} onClick={p.remove}>
          <Icon name="trash" />
        </button>
      </div>
    );
  }
  const busy = c.status === 'sent' && p.agentBusy && !c.resolved;
  return (
    <div className={`review-comment${c.resolved ? ' resolved' : ' unresolved'}`} id={`comment-${c.id}`} data-comment={c.id}>
      <CommentHeader
        label={p.label}
        line={c.file ? (c.context ?? '') : undefined}
        resolved={Boolean(c.resolved)}
        onCollapse={() => setCollapsed(true)}
        onEdit={c.status === 'open' && editing === null ? () => setEditing(body) : undefined}
        onResolve={p.resolve}
        onRemove={p.remove}
      />
      <AuthorLine initials={p.initials} state={stateText(c, p.agentBusy)} busy={busy} from={c.from} />
      {editing !== null ? (
        <div className="comment-editing">
          <textarea rows={3} autoFocus value={editing} onChange={(e) => setEditing(e.target.value)} />
          <button type="button" onClick={() => setEditing(null)}>
            Cancel
          </button>
          <button
            type="button"
            className="primary"
            disabled={!editing.trim()}
            onClick={() => {
              p.edit(editing.trim());
              setEditing(null);
            }}
          >
            Save
          </button>
        </div>
      ) : c.from === 'agent' ? (
        <MarkdownView className="comment-body">{body}</MarkdownView>
      ) : (
        <div className="comment-body">{body}</div>
      )}
      {c.resolvedBy ? <div className="comment-by">{resolvedByText(c.resolvedBy)}</div> : null}
      <ReplyThread
        replies={replies}
        reply={
          c.status !== 'open' && !c.resolved && !p.landed ? (
            <ReplyBox project={p.project} card={p.cardId} initials={p.initials} onReply={p.reply} />
          ) : null
        }
      />
    </div>
  );
}

/** Where a new comment goes: a line of a file, or none for all the changes. */
export interface NewAnchor {
  file: string;
  content: string;
  changeKey: string;
  line: number;
}

export function NewCommentEditor({
  project,
  anchor,
  repo,
  cardId,
  count,
  initials,
  save,
  sendNow,
  cancel,
}: {
  project: string;
  anchor: NewAnchor | null;
  repo: string;
  cardId: string;
  count: number;
  initials: string;
  save(c: Comment): void;
  sendNow?: (c: Comment) => void;
  cancel(): void;
}) {
  const [text, setText] = useState('');
  const pastes = usePastes(project, cardId);
  const images = useStore(pastes.state).items.length;
  const empty = !text.trim() && images === 0;
  const record = (): Comment => ({
    id: newCommentId(),
    status: 'open',
    replies: [],
    ...(anchor
      ? { repo, file: anchor.file, changeKey: anchor.changeKey, ...(anchor.line ? { line: anchor.line } : {}), context: anchor.content }
      : {}),
    body: pastes.message(text.trim()),
  });
  const done = (job: (c: Comment) => void) => {
    const c = record();
    pastes.sent();
    job(c);
  };
  return (
    <div className="new-comment">
      <CommentHeader label={anchor ? CONTEXT : ALL_CHANGES} line={anchor ? anchor.content : undefined} resolved={false} />
      <AuthorLine initials={initials} state="draft" busy={false} from="you" />
      <AttachmentList attachments={pastes} />
      <textarea
        rows={3}
        autoFocus
        placeholder={anchor ? LINE_HINT : ALL_HINT}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onPaste={(e) => void pastes.paste(e)}
      />
      <div className="new-comment-actions">
        <span className="new-comment-count">{inReviewText(count)}</span>
        <button
          type="button"
          onClick={() => {
            void pastes.discard();
            cancel();
          }}
        >
          Discard
        </button>
        {sendNow ? (
          <button type="button" title={SEND_NOW_TITLE} disabled={empty} onClick={() => done(sendNow)}>
            Send now
          </button>
        ) : null}
        <button
          type="button"
          className="primary"
          disabled={empty}
          onClick={() => {
            // A demo recording hears the gesture before the write that carries it out.
            if (anchor) reportStep({ kind: 'comment', id: cardId, file: anchor.file, line: anchor.line, text: text.trim() });
            done(save);
          }}
        >
          Add comment
        </button>
      </div>
    </div>
  );
}

function HandoffParts({ h }: { h: Handoff }) {
  return (
    <>
      {HANDOFF_PARTS.filter(([k]) => typeof h[k] === 'string' && h[k]).map(([k, label]) => (
        <div key={k} className="handoff-part">
          <h4>{label}</h4>
          <MarkdownView>{String(h[k])}</MarkdownView>
        </div>
      ))}
    </>
  );
}

const timeOf = (at: string) => {
  const t = Date.parse(at);
  return Number.isNaN(t) ? null : t;
};

export function HandoffNotes({ card }: { card: Card }) {
  const { current, earlier } = handoffsOf(card);
  const [now, setNow] = useState(() => host().now());
  useEffect(() => {
    if (!current) return;
    const t = setInterval(() => setNow(host().now()), 1000);
    return () => clearInterval(t);
  }, [current?.at]);
  if (!current && earlier.length === 0) return null;
  const at = current ? timeOf(current.at) : null;
  return (
    <div className="handoff">
      {current ? (
        <div className="handoff-current">
          <div className="handoff-head">
            <span>{FROM_AGENT}</span>
            {at !== null ? <span title={new Date(at).toLocaleString()}>{relativeTime(at, now)}</span> : null}
          </div>
          <HandoffParts h={current} />
        </div>
      ) : null}
      {earlier.map((h) => {
        const t = timeOf(h.at);
        return (
          <details key={h.at} className="handoff-earlier">
            <summary>{earlierText(t !== null ? relativeTime(t, now) : h.at)}</summary>
            <HandoffParts h={h} />
          </details>
        );
      })}
    </div>
  );
}

/** The bar under the code: what a round would send, the walk between comments and Submit Review. */
export function SubmitBar({
  column,
  comments,
  sending,
  nav,
  commentingAll,
  onFirstUnresolved,
  onCommentAll,
  onSubmit,
}: {
  column: string;
  comments: Comment[];
  sending: boolean;
  nav: { text: string | null; prev(): void; next(): void };
  commentingAll: boolean;
  onFirstUnresolved(): void;
  onCommentAll(): void;
  onSubmit(): void;
}) {
  const status = reviewStatus(column, comments);
  const ready = comments.filter((c) => c.status === 'open' && !c.resolved).length;
  return (
    <div className="review-bar">
      {status.goToUnresolved ? (
        <button type="button" className="review-label" title={GO_TO_UNRESOLVED} onClick={onFirstUnresolved}>
          {status.label}
        </button>
      ) : (
        <span className="review-label">{status.label}</span>
      )}
      <span className="review-hint">{status.hint}</span>
      {nav.text === null ? null : (
        <span className="review-nav">
          <button type="button" className="nav-prev" title="Previous comment" aria-label="Previous comment" onClick={nav.prev}>
            <Icon name="chevronUp" />
          </button>
          <span className="nav-at">{nav.text}</span>
          <button type="button" className="nav-next" title="Next comment" aria-label="Next comment" onClick={nav.next}>
            <Icon name="chevronDown" />
          </button>
        </span>
      )}
      <button type="button" className="comment-all" disabled={commentingAll} onClick={onCommentAll}>
        Comment on the changes
      </button>
      <button type="button" className="review-submit primary" disabled={sending || ready === 0} onClick={onSubmit}>
        {sending ? 'Sending…' : 'Submit Review'}
      </button>
    </div>
  );
}

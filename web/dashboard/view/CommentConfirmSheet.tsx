// The sheet that puts a tile's review comment to the person before it goes to the card's agent.
import { useEffect, useRef, useState } from 'react';
import type { DashboardServices } from '../services';
import type { TileComment } from '../../review/review';
import { errorMessage } from '../../base/errors';

const noCardText = (card: string) => `There is no card ${card} on this board.`;
const SEND_FAILED = 'Could not send the comment. ';

/** Where the comment sits: "<repo>/<file>:<line>", or the whole diff. */
function commentPlace(c: TileComment): string {
  if (!c.file) return 'All the changes';
  return `${c.repo ? `${c.repo}/` : ''}${c.file}${c.line !== undefined ? `:${c.line}` : ''}`;
}

export function CommentConfirmSheet({ comment, services, onClose }: { comment: TileComment; services: DashboardServices; onClose(): void }) {
  const [facts, setFacts] = useState<{ title: string; column: string; refused: string | null } | null | undefined>(undefined);
  const [sending, setSending] = useState(false);
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    let live = true;
    services.cardForComment(comment).then(
      (f) => live && setFacts(f),
      () => live && setFacts(null),
    );
    cancel.current?.focus();
    return () => {
      live = false;
    };
  }, [comment, services]);
  const refused = facts === undefined ? null : facts === null ? noCardText(comment.card) : facts.refused;
  const close = () => {
    if (!sending) onClose();
  };
  const send = () => {
    setSending(true);
    services
      .sendTileComment(comment)
      .catch((e: unknown) => services.report(SEND_FAILED + errorMessage(e)))
      .finally(onClose);
  };
  return (
    <div className="sheet-backdrop" onPointerDown={(e) => e.target === e.currentTarget && close()}>
      <div
        className="sheet comment-confirm"
        role="dialog"
        aria-label="Send a review comment?"
        onKeyDown={(e) => {
          if (e.key === 'Enter') e.preventDefault();
          if (e.key === 'Escape') {
            e.preventDefault();
            close();
          }
        }}
      >
        <header className="sheet-head">
          <h3>Send a review comment?</h3>
        </header>
        {facts ? (
          <p className="comment-confirm-card">
            {facts.title} <span className="dim">{comment.card}</span> · {facts.column}
          </p>
        ) : null}
        <p className="comment-confirm-place">{commentPlace(comment)}</p>
        <blockquote className="comment-confirm-body">{comment.body}</blockquote>
        {refused ? <p className="comment-confirm-refused">{refused}</p> : null}
        <footer className="sheet-foot">
          <span className="comment-confirm-note">{refused ? '' : 'Only this comment goes. The card moves to Development.'}</span>
          <span className="dash-spacer" />
          <button ref={cancel} type="button" onClick={close}>
            Cancel
          </button>
          <button type="button" className="primary" disabled={Boolean(refused) || sending || facts === undefined} onClick={send}>
            {sending ? 'Sending…' : 'Send comment'}
          </button>
        </footer>
      </div>
    </div>
  );
}

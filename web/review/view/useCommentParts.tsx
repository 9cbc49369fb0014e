// How the Files tab draws a review comment and the new-comment editor, each action reporting failure in the pane.
import type { ProjectRecord } from '../../project/project';
import type { Card } from '../../board/board';
import type { Live } from '../../board/live';
import { actOnComments, replyToComment, sendCommentNow, type ReviewComment as Comment } from '../review';
import { NewCommentEditor, ReviewComment, type NewAnchor } from './ReviewComment';
import type { CommentParts } from './ReviewBodies';
import { errorMessage } from '../../base/errors';

interface PartsArgs {
  project: ProjectRecord;
  card: Card;
  live: Live;
  repo: string;
  count: number;
  initials: string;
  landed: boolean;
  older: boolean;
  anchor: NewAnchor | null;
  setAnchor(a: NewAnchor | null): void;
  setCommentingAll(on: boolean): void;
  setError(text: string): void;
}

export function useCommentParts(a: PartsArgs): CommentParts {
  const { project, card, landed, initials } = a;
  const agentBusy = a.live.session && a.live.sub === 'working';
  const act = (job: () => Promise<unknown>) =>
    void job().then(
      (notice) => typeof notice === 'string' && a.setError(notice),
      (e: unknown) => a.setError(errorMessage(e)),
    );
  return {
    card: (c: Comment, label?: string) => (
      <ReviewComment
        key={c.id}
        project={project.id}
        comment={c}
        cardId={card.id}
        initials={initials}
        agentBusy={agentBusy}
        landed={landed}
        label={label}
        edit={(body) => act(() => actOnComments(project.id, card.id, { kind: 'edit', id: c.id, body }))}
        resolve={() => act(() => actOnComments(project.id, card.id, { kind: 'resolve', id: c.id }))}
        remove={() => act(() => actOnComments(project.id, card.id, { kind: 'remove', id: c.id }))}
        reply={(text) => act(() => replyToComment(project, card.id, c.id, text))}
      />
    ),
    editor: (anchor: NewAnchor | null, close: () => void) => (
      <NewCommentEditor
        project={project.id}
        anchor={anchor}
        repo={a.repo}
        cardId={card.id}
        count={a.count}
        initials={initials}
        save={(c) => {
          close();
          act(() => actOnComments(project.id, card.id, { kind: 'add', comment: c }));
        }}
        sendNow={
          landed
            ? undefined
            : (c) => {
                close();
                act(() => sendCommentNow(project, card.id, c));
              }
        }
        cancel={close}
      />
    ),
    anchor: a.anchor,
    setAnchor: a.setAnchor,
    setCommentingAll: a.setCommentingAll,
    canComment: !landed && !a.older,
  };
}

// The open file of Files mode: its text with the comments placed on their lines and the draft under its line, or why
// it cannot be shown.
import { errorMessage } from '../../base/errors';
import type { ReactNode } from 'react';
import { newCardFromComment } from '../../cardForm/cardForm';
import { anchorLine, type ContentComment } from '../../library/content';
import { revealOnDisk, type RepoSource } from '../../library/repo';
import { repoAnchorOf, type RepoAnchor } from '../../library/repoComments';
import { languageOf } from '../../base/languages';
import { CommentCard, DraftComment } from '../../comments/view/CommentRail';
import type { CommentRailState } from '../../comments/view/useCommentRail';
import { SourceView, type SourceMark } from '../../source/view/SourceView';
import * as T from '../files';
import type { Read } from './useRepoFile';

export interface FileCodeProps {
  projectId: string;
  repo: string;
  branch: string;
  source: RepoSource;
  path: string | null;
  current: Read | null;
  text: string | null;
  mark: SourceMark | null;
  rail: CommentRailState<RepoAnchor>;
  initials: string;
  setError(text: string): void;
}

export function FileCode(p: FileCodeProps) {
  const { path, current, branch, rail } = p;
  if (!path) return <p className="pane-empty">{T.PICK_A_FILE}</p>;
  if (!current) return <p className="pane-empty">{T.READING_FILE}</p>;
  if ('failed' in current)
    return (
      <div className="files-failed">
        <p>{T.couldNotRead(path)}</p>
        <pre>{current.failed}</pre>
      </div>
    );
  if ('refused' in current.read)
    return (
      <div className="files-refused">
        <p>{current.read.refused}</p>
        <p className="note">{T.revealNote(branch)}</p>
        <button type="button" className="refresh" onClick={() => revealOnDisk(p.source, path).catch((e: unknown) => p.setError(errorMessage(e)))}>
          {T.REVEAL}
        </button>
      </div>
    );

  // The comments on this file, each on the line its context is found at now; one whose line is gone stands above.
  const { text } = p;
  const lineNow = (c: ContentComment) => {
    const a = repoAnchorOf(c)!;
    return text === null ? null : anchorLine(text, { kind: 'line', context: a.context, line: a.line });
  };
  const placed = new Map<number, ContentComment[]>();
  const unplaced: ContentComment[] = [];
  for (const c of rail.comments.filter((c) => repoAnchorOf(c)?.path === path)) {
    const n = lineNow(c);
    if (n === null) unplaced.push(c);
    else placed.set(n, [...(placed.get(n) ?? []), c]);
  }
  const card = (c: ContentComment, head: string) => <RepoCommentCard key={c.id} {...p} c={c} head={head} line={lineNow(c)} />;

  const draft = rail.draft;
  const draftOpen = draft && draft.anchor.repo === p.repo && draft.anchor.branch === branch && draft.anchor.path === path ? draft : null;
  const widgets = new Map<number, ReactNode>();
  for (const [n, list] of placed) widgets.set(n, <>{list.map((c) => card(c, T.lineHead(n)))}</>);
  if (draftOpen)
    widgets.set(
      draftOpen.anchor.line,
      <>
        {widgets.get(draftOpen.anchor.line)}
        <DraftComment
          on={{ head: T.lineHead(draftOpen.anchor.line), line: draftOpen.anchor.context }}
          text={draftOpen.text}
          hint={T.COMMENT_HINT}
          onText={(text) => rail.setDraft({ ...draftOpen, text })}
          onDiscard={() => rail.setDraft(null)}
          onComment={rail.addDraft}
        />
      </>,
    );

  return (
    <>
      {unplaced.length ? <div className="files-unplaced">{unplaced.map((c) => card(c, T.LINE_TYPED_OVER))}</div> : null}
      <SourceView
        text={current.read.text}
        language={languageOf(path)}
        widgets={widgets}
        mark={p.mark}
        onLine={(n, lineText) => rail.setDraft({ anchor: { repo: p.repo, branch, path, line: n, context: lineText }, text: '' })}
      />
    </>
  );
}

/** A comment on a line, with the card filed from it or the press that files one. */
function RepoCommentCard(p: FileCodeProps & { c: ContentComment; head: string; line: number | null }) {
  const { c } = p;
  const a = repoAnchorOf(c)!;
  const actions = c.card ? (
    <span className="files-card" title={T.CARD_TITLE}>
      {T.cardLabel(c.card)}
    </span>
  ) : c.resolved ? null : (
    <button
      type="button"
      className="files-new-card"
      title={T.NEW_CARD_TITLE}
      onClick={() =>
        newCardFromComment(p.projectId, {
          id: c.id,
          body: c.body,
          repo: a.repo,
          branch: a.branch,
          path: a.path,
          line: p.line ?? a.line,
          context: a.context,
        })
      }
    >
      {T.NEW_CARD}
    </button>
  );
  return <CommentCard {...p.rail.cardProps(c)} says={{ head: p.head, line: a.context }} initials={p.initials} actions={actions} />;
}

// The Files tab's code column: the selected file as a diff with its comments, or the whole file (or its edit).
import type { ReactNode } from 'react';
import { Decoration, Diff, Hunk, getChangeKey, type ChangeData, type FileData, type HunkData, type HunkTokens } from 'react-diff-view';
import { changeLine } from '../diffs';
import type { ReviewComment as Comment } from '../review';
import * as R from '../reviewPane';
import { revealOnDisk, splitLines, type FileRead, type RepoSource } from '../../library/repo';
import { SourceView, type SourceMark } from '../../source/view/SourceView';
import type { NewAnchor } from './ReviewComment';
import type { Edit } from './fileEdit';
import { errorMessage } from '../../base/errors';

/** How the bodies draw a comment, the new-comment editor, and where a new comment goes. */
export interface CommentParts {
  card(c: Comment, label?: string): ReactNode;
  editor(a: NewAnchor | null, close: () => void): ReactNode;
  anchor: NewAnchor | null;
  setAnchor(a: NewAnchor | null): void;
  setCommentingAll(on: boolean): void;
  /** False where new comments cannot be made (a landed card, an older commit). */
  canComment: boolean;
}

/** Comments whose lines are no longer there. */
function Gone({ list, parts }: { list: Comment[]; parts: CommentParts }) {
  if (!list.length) return null;
  return (
    <div className="comments-gone">
      <h4>{R.goneText(list.length)}</h4>
      {list.map((c) => parts.card(c, R.WAS_ANCHORED))}
    </div>
  );
}

interface DiffBodyProps {
  file: FileData | null;
  path: string;
  comments: Comment[];
  parts: CommentParts;
  shownHunks: HunkData[];
  tokens: HunkTokens | null;
  gaps: R.Gap[];
  old: R.OldSide | undefined;
  expand(range: [number, number]): void;
  selectedKeys: string[];
}

export function DiffBody(p: DiffBodyProps) {
  const { file, path, parts, gaps } = p;
  if (!file) return <p className="pane-empty">{R.NOT_IN_DIFF}</p>;
  if (!file.hunks.length) return null;
  const placed = R.placeInDiff(p.comments, R.changesOf(p.shownHunks));
  const widgets: Record<string, ReactNode> = {};
  for (const [key, list] of placed.at) widgets[key] = <div className="comment-stack">{list.map((c) => parts.card(c))}</div>;
  const anchor = parts.anchor;
  if (anchor && anchor.file === path && anchor.changeKey) {
    widgets[anchor.changeKey] = (
      <div className="comment-stack">
        {placed.at.get(anchor.changeKey)?.map((c) => parts.card(c))}
        {parts.editor(anchor, () => parts.setAnchor(null))}
      </div>
    );
  }
  const refused = p.old && 'refused' in p.old ? p.old.refused : null;
  const gapRow = (g: R.Gap) => (
    <Decoration key={`gap-${g.before}`} className="diff-gap">
      <button type="button" className="gap-show" disabled={Boolean(refused)} onClick={() => void p.expand([g.start, g.end])}>
        {R.showLinesText(g.end - g.start + 1)}
      </button>
    </Decoration>
  );
  return (
    <>
      <Gone list={placed.gone} parts={parts} />
      <div className="file-diff" data-file={path}>
        <Diff
          viewType="unified"
          diffType={file.type}
          hunks={p.shownHunks}
          tokens={p.tokens ?? undefined}
          widgets={widgets}
          selectedChanges={p.selectedKeys}
          gutterEvents={
            parts.canComment
              ? {
                  onClick: ({ change }: { change: ChangeData | null }) => {
                    if (!change || !path) return;
                    parts.setCommentingAll(false);
                    parts.setAnchor({ file: path, content: change.content, changeKey: getChangeKey(change), line: changeLine(change) });
                  },
                }
              : undefined
          }
        >
          {(hunks: HunkData[]) => [
            ...hunks.flatMap((h, i) => {
              const g = gaps.find((x) => x.before === i);
              return [...(g ? [gapRow(g)] : []), <Hunk key={`h-${h.content}-${h.oldStart}`} hunk={h} />];
            }),
            ...gaps.filter((g) => g.before === hunks.length).map(gapRow),
          ]}
        </Diff>
      </div>
    </>
  );
}

interface FileBodyProps {
  path: string;
  comments: Comment[];
  parts: CommentParts;
  edit: Edit | null;
  setEdit(edit: Edit): void;
  readOnly: string | null;
  read: { key: string; result: FileRead | { failed: string } } | null;
  readKey: string;
  source: RepoSource | null;
  landed: boolean;
  language: string | null;
  mark: SourceMark | null;
  setError(text: string): void;
}

export function FileBody(p: FileBodyProps) {
  const { path, comments, parts, edit, read, source } = p;
  if (edit) {
    return (
      <>
        {comments.length ? (
          <div className="comments-gone held">
            <h4>{R.heldText(comments.length)}</h4>
            {comments.map((c) => parts.card(c, ''))}
          </div>
        ) : null}
        <textarea
          className="editor"
          spellCheck={false}
          readOnly={Boolean(p.readOnly)}
          rows={splitLines(edit.text).length + 1}
          value={edit.text}
          onChange={(e) => p.setEdit({ ...edit, text: e.target.value })}
        />
      </>
    );
  }
  if (!read || read.key !== p.readKey) return <p className="pane-empty">{R.READING_FILE}</p>;
  const r = read.result;
  if ('failed' in r) {
    return (
      <div className="file-failed">
        <p>{R.couldNotReadText(path)}</p>
        <p>{R.nameMissingText(source?.kind === 'commit')}</p>
        <pre>{r.failed}</pre>
      </div>
    );
  }
  if ('refused' in r) {
    return (
      <div className="file-refused">
        <p>{r.refused}</p>
        {p.landed ? <p>{R.OWN_CHECKOUT}</p> : null}
        <button type="button" onClick={() => source && void revealOnDisk(source, path).catch((e: unknown) => p.setError(errorMessage(e)))}>
          Reveal on disk
        </button>
      </div>
    );
  }
  const lines = splitLines(r.text);
  const placed = R.placeInFile(comments, lines);
  const widgets = new Map<number, ReactNode>();
  for (const [n, list] of placed.at) widgets.set(n, <div className="comment-stack">{list.map((c) => parts.card(c))}</div>);
  const anchor = parts.anchor;
  if (anchor && anchor.file === path && !anchor.changeKey) {
    widgets.set(
      anchor.line,
      <div className="comment-stack">
        {placed.at.get(anchor.line)?.map((c) => parts.card(c))}
        {parts.editor(anchor, () => parts.setAnchor(null))}
      </div>,
    );
  }
  return (
    <>
      <Gone list={placed.gone} parts={parts} />
      <SourceView
        text={r.text}
        language={p.language}
        widgets={widgets}
        mark={p.mark}
        onLine={
          parts.canComment
            ? (n, lineText) => {
                parts.setCommentingAll(false);
                parts.setAnchor({ file: path, content: lineText, changeKey: '', line: n });
              }
            : undefined
        }
      />
    </>
  );
}

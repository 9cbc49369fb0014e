/// The Files tab's code area: each repo's read error, the reading and empty states, and the chosen file as its diff or
/// whole, with the reference menu and the button that asks the agent about the selected lines.
import type { Ref } from 'react';
import type { FileData } from 'react-diff-view';
import type { RepoRecord } from '../../project/project';
import type { ReviewComment as Comment } from '../review';
import * as R from '../reviewPane';
import type { SourceMark } from '../../source/view/SourceView';
import type { referenceLookup } from '../../source/view/lookup';
import { shortcutDisplay } from '../../ui/shortcut';
import { DiffBody, FileBody, type CommentParts } from './ReviewBodies';
import type { Edit } from './fileEdit';
import type { useAskLines } from './useAskLines';
import type { useDiffHunks } from './useDiffHunks';
import type { useFileRead } from './useFileRead';
import type { View } from './useShownFile';

interface ReviewCodeProps {
  area: Ref<HTMLDivElement>;
  lookup: ReturnType<typeof referenceLookup>;
  asking: ReturnType<typeof useAskLines>;
  errors: [string, string][];
  loaded: boolean;
  facts: R.PaneFacts;
  repo: RepoRecord | null;
  path: string | null;
  view: View;
  file: FileData | null;
  comments: Comment[];
  parts: CommentParts;
  hunks: ReturnType<typeof useDiffHunks>;
  edit: Edit | null;
  setEdit(edit: Edit | null): void;
  readOnly: string | null;
  fileRead: ReturnType<typeof useFileRead>;
  landed: boolean;
  language: string | null;
  mark: SourceMark | null;
  setError(text: string): void;
}

export function ReviewCode(p: ReviewCodeProps) {
  const { path, hunks, fileRead } = p;
  const selection = p.asking.selection;
  return (
    <div
      className={`review-code${p.view === 'diff' ? ' diff' : ' file'}`}
      ref={p.area}
      onClick={p.lookup.onClick}
      onMouseUp={p.asking.checkSelection}
      onKeyUp={p.asking.checkSelection}
    >
      {p.lookup.menu}
      {selection ? (
        <button type="button" className="ask-agent" style={{ top: selection.top }} onMouseDown={(e) => e.preventDefault()} onClick={p.asking.ask}>
          {R.ASK_AGENT} <span className="key-hint">{shortcutDisplay('CommandOrControl+K')}</span>
        </button>
      ) : null}
      {p.errors.map(([r, e]) => (
        <pre key={r} className="repo-diff-error">
          {e}
        </pre>
      ))}
      {!p.loaded && p.errors.length === 0 ? (
        <p className="pane-empty loading">{R.READING_DIFF}</p>
      ) : !path ? (
        p.loaded ? (
          <p className="pane-empty">{R.emptyText(p.facts)}</p>
        ) : null
      ) : p.view === 'diff' ? (
        <DiffBody
          file={p.file}
          path={path}
          comments={p.comments}
          parts={p.parts}
          shownHunks={hunks.shownHunks}
          tokens={hunks.tokens}
          gaps={hunks.gaps}
          old={hunks.old}
          expand={(r) => void hunks.expand(r)}
          selectedKeys={selection?.keys ?? []}
        />
      ) : p.repo ? (
        <FileBody
          path={path}
          comments={p.comments}
          parts={p.parts}
          edit={p.edit}
          setEdit={p.setEdit}
          readOnly={p.readOnly}
          read={fileRead.read}
          readKey={fileRead.readKey}
          source={fileRead.source}
          landed={p.landed}
          language={p.language}
          mark={p.mark}
          setError={p.setError}
        />
      ) : null}
    </div>
  );
}

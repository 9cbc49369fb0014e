// The Files tab's bar over the selected file: its path, back, Diff or File, expanding the diff, and editing the file.
import type { ReactNode } from 'react';
import * as R from '../reviewPane';
import type { Edit } from './fileEdit';
import type { DiffHunks } from './useDiffHunks';
import type { FileReading } from './useFileRead';

interface FileHeadProps {
  path: string;
  back: ReactNode;
  inDiff: boolean;
  view: 'diff' | 'file';
  setView(view: 'diff' | 'file'): void;
  hunks: DiffHunks;
  noHighlight: boolean;
  readOnly: string | null;
  edit: Edit | null;
  fileRead: FileReading;
  discard(): void;
  startEdit(text: string): void;
}

export function FileHead(p: FileHeadProps) {
  const { view, edit, readOnly, hunks } = p;
  const { old } = hunks;
  const { loadedText, saving } = p.fileRead;
  return (
    <div className="file-head">
      <span className="file-head-path">{p.path}</span>
      {p.back}
      {p.inDiff ? (
        <span className="view-switch">
          <button type="button" aria-pressed={view === 'diff'} className={view === 'diff' ? 'active' : ''} onClick={() => p.setView('diff')}>
            Diff
          </button>
          <button type="button" aria-pressed={view === 'file'} className={view === 'file' ? 'active' : ''} onClick={() => p.setView('file')}>
            File
          </button>
        </span>
      ) : null}
      {view === 'diff' && p.inDiff ? (
        old && 'refused' in old ? (
          <span className="file-head-note">{R.cannotExpandText(old.refused)}</span>
        ) : hunks.canExpand && (hunks.gaps.length > 0 || !old) ? (
          <button type="button" className="expand-all" onClick={() => void hunks.expand('all')}>
            {R.EXPAND_ALL}
          </button>
        ) : hunks.ranges.length ? (
          <button type="button" className="collapse" onClick={hunks.collapse}>
            {R.COLLAPSE}
          </button>
        ) : null
      ) : null}
      {view === 'diff' && p.inDiff && p.noHighlight ? <span className="file-head-note">{R.NO_HIGHLIGHT}</span> : null}
      {view === 'file' && readOnly && (edit || loadedText !== null) ? (
        <span className="read-only" title={R.READ_ONLY_TITLE}>
          {R.readOnlyText(readOnly)}
        </span>
      ) : null}
      {view === 'file' && edit ? (
        <>
          <button type="button" onClick={p.discard}>
            Discard
          </button>
          <button
            type="button"
            className="primary file-save"
            disabled={saving || Boolean(readOnly) || edit.text === edit.was}
            onClick={() => void p.fileRead.save()}
          >
            {saving ? 'Saving…' : 'Save'}
          </button>
        </>
      ) : null}
      {view === 'file' && !edit && !readOnly && loadedText !== null ? (
        <button type="button" className="file-edit" onClick={() => p.startEdit(loadedText)}>
          Edit
        </button>
      ) : null}
      <button type="button" className="file-refresh" onClick={() => void p.fileRead.reload()}>
        Refresh
      </button>
    </div>
  );
}

// The Library's pane for one document: read mode (rendered Markdown with comment marks in the margin) or edit mode
// (the raw text), Save under the revision check, and the document's comment rail.
import { useEffect, useRef, useState } from 'react';
import { docCommentsFilePath } from '../../base/paths';
import { anchorLine, contentRev, type AssistantAsk, type ContentComment, type LineAnchor } from '../../library/content';
import { applyAgentDocument, failureText, loadDocument, type DocumentRead } from '../../library/documents';
import type { EditBuffer } from '../../library/shown';
import { RailBody, RailHead } from '../../comments/view/CommentRail';
import { useCommentRail } from '../../comments/view/useCommentRail';
import { MarkdownView } from '../../ui/MarkdownView';
import { useDocumentMarks } from './useDocumentMarks';
import * as R from '../documentRail';

export interface DocumentViewProps {
  projectId: string;
  initials: string;
  open: string;
  wrote: { name: string; at: number } | null;
  noted: number;
  edit: EditBuffer | null;
  onEdit(buffer: EditBuffer | null): void;
  assistant: AssistantAsk;
  onTitle(name: string, title: string): void;
  /** A document just made: it opens in Edit mode with the caret in its editor. */
  editFirst?: boolean;
}

type Loaded = { name: string; doc: DocumentRead } | { name: string; failed: string } | null;

export function DocumentView(p: DocumentViewProps) {
  const { projectId: project, open: name, edit } = p;
  const [reload, setReload] = useState(0);
  const [loaded, setLoaded] = useState<Loaded>(null);
  const [editing, setEditing] = useState(edit !== null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [hint, setHint] = useState('');
  const area = useRef<HTMLTextAreaElement>(null);
  const page = useRef<HTMLDivElement>(null);
  const scroll = useRef<HTMLDivElement>(null);
  const rail = useCommentRail<LineAnchor>({
    key: `${project}\n${name}`,
    noted: p.noted,
    path: () => docCommentsFilePath(project, name),
    setError,
    question: (ids) => R.answerText(ids, name),
    assistant: p.assistant,
    cardId: (id) => `doc-comment-${id}`,
  });
  const { comments, setDraft } = rail;

  useEffect(() => {
    setLoaded(null);
    setDraft(null);
    rail.setFocused(null);
    setEditing(p.edit !== null);
    let live = true;
    loadDocument(project, name).then(
      (doc) => live && setLoaded({ name, doc }),
      (e: unknown) => live && setLoaded({ name, failed: failureText(e) }),
    );
    return () => void (live = false);
  }, [project, name, reload]);
  useEffect(() => {
    if (p.wrote && p.wrote.name === name) setReload((n) => n + 1);
  }, [p.wrote?.at]);

  const doc = loaded && loaded.name === name && 'doc' in loaded ? loaded.doc : null;
  const shown = edit ? edit.text : (doc?.text ?? '');

  const setText = (t: string) => p.onEdit({ was: edit?.was ?? doc?.text ?? '', text: t });
  const startEdit = () => {
    if (!edit && doc) p.onEdit({ was: doc.text, text: doc.text });
    setEditing(true);
  };
  const canSave = !!edit && !saving && edit.text !== edit.was;
  const save = () => {
    if (!edit || !canSave) return;
    setError(null);
    setSaving(true);
    applyAgentDocument(project, { name, text: edit.text, rev: contentRev(edit.was) }).then(
      (written) => {
        setSaving(false);
        setLoaded({ name, doc: written });
        p.onTitle(name, written.title);
        p.onEdit(null);
        setEditing(false);
      },
      (e: unknown) => {
        setSaving(false);
        setError(failureText(e));
      },
    );
  };
  const refresh = () => {
    setError(null);
    if (edit) {
      loadDocument(project, name).then(
        (d) => {
          p.onEdit({ was: d.text, text: edit.text });
          p.onTitle(name, d.title);
        },
        (e: unknown) => setError(failureText(e)),
      );
    }
    setReload((n) => n + 1);
  };

  // Ctrl+S (Cmd+S) saves the document being edited, wherever the focus is in the window.
  const saveNow = useRef(save);
  saveNow.current = save;
  useEffect(() => {
    if (!editing) return;
    const keys = (e: globalThis.KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey || e.key.toLowerCase() !== 's') return;
      e.preventDefault();
      saveNow.current();
    };
    window.addEventListener('keydown', keys);
    return () => window.removeEventListener('keydown', keys);
  }, [editing]);

  // A new document: Edit mode once it is read, the caret at the end of its text.
  const editedFirst = useRef(false);
  useEffect(() => {
    if (!p.editFirst || editedFirst.current || !doc) return;
    editedFirst.current = true;
    startEdit();
  }, [p.editFirst, doc]);
  useEffect(() => {
    if (!p.editFirst || !editing || !area.current) return;
    const ta = area.current;
    ta.focus();
    ta.setSelectionRange(ta.value.length, ta.value.length);
  }, [p.editFirst, editing]);

  // ---- Comments ----
  const currentAnchor = (): LineAnchor => {
    if (editing && area.current) return R.anchorFromSelection(shown, area.current.selectionStart, area.current.selectionEnd);
    const sel = window.getSelection();
    const picked = sel && !sel.isCollapsed && page.current?.contains(sel.anchorNode) ? sel.toString() : '';
    if (picked) {
      const at = shown.indexOf(picked);
      if (at >= 0) return { kind: 'span', context: picked, line: shown.slice(0, at).split('\n').length };
    }
    return { kind: 'document' };
  };
  const hasPage = !!doc && !editing;
  const { marks, showOn } = useDocumentMarks({ page, scroll, area }, name, shown, comments, editing, hasPage);

  let body;
  if (loaded && loaded.name === name && 'failed' in loaded && !edit)
    body = (
      <div className="files-failed">
        <p>{`Could not read ${name}.md.`}</p>
        <pre>{loaded.failed}</pre>
      </div>
    );
  else if (!doc && !edit) body = <p className="pane-empty">Reading the document…</p>;
  else if (editing) body = <textarea ref={area} className="editor doc-editor" spellCheck value={shown} onChange={(e) => setText(e.target.value)} />;
  else
    body = (
      <div className="doc-page" ref={page}>
        <MarkdownView className="doc-read" lines>
          {shown}
        </MarkdownView>
        {marks.map((m) => (
          <button
            key={m.ids[0]}
            type="button"
            className="doc-mark"
            style={{ top: m.top }}
            title={R.markTitle(m.ids.length)}
            onClick={() => rail.focus(m.ids[0]!)}
          >
            {m.ids.length}
          </button>
        ))}
      </div>
    );

  const lineOf = (c: ContentComment) => (c.anchor?.kind === 'document' ? null : anchorLine(shown, c.anchor as LineAnchor));
  return (
    <div className="doc-view">
      <div className="doc-pane">
        <div className="doc-scroll" ref={scroll}>
          <div className="file-head">
            <span className="file-path">{`${name}.md`}</span>
            <span className="view-as">
              <button type="button" className={editing ? '' : 'on'} onClick={() => setEditing(false)}>
                Read
              </button>
              <button type="button" className={editing ? 'on' : ''} disabled={!doc} onClick={startEdit}>
                Edit
              </button>
            </span>
            {edit ? (
              <>
                <button type="button" className="refresh" onClick={() => p.onEdit(null)}>
                  Discard
                </button>
                <button type="button" className="refresh save" disabled={!canSave} onClick={save}>
                  {saving ? 'Saving…' : 'Save'}
                </button>
              </>
            ) : null}
            <button type="button" className="refresh" onClick={refresh}>
              Refresh
            </button>
          </div>
          {body}
        </div>
        {error ? <div className="files-error">{error}</div> : null}
      </div>
      {doc || edit ? (
        <div className="doc-comments">
          <RailHead
            pending={rail.pending}
            onSend={rail.send}
            addTitle={hint}
            onAddHover={() => setHint(R.newCommentHint(currentAnchor()))}
            onAdd={() => setDraft({ anchor: currentAnchor(), text: '' })}
          />
          <RailBody
            rail={rail}
            initials={p.initials}
            draftOn={(anchor) => R.anchorHeading(shown, anchor)}
            says={(c) => R.anchorHeading(shown, c.anchor as LineAnchor)}
            onShow={(c) => {
              const line = lineOf(c);
              return line === null ? undefined : () => showOn(line);
            }}
            empty="No comments yet."
            stored="Stored separately from the document"
          />
        </div>
      ) : null}
    </div>
  );
}

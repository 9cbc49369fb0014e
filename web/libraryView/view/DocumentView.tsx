// The Library's pane for one document: read mode (rendered Markdown with comment marks in the margin) or edit mode
// (the raw text), Save under the revision check, and the document's comment rail.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { docCommentsFilePath } from '../../base/paths';
import { addComment, addReply, anchorLine, onCommentsFile, readComments, removeComment, setResolved, withoutKeys, contentRev, type AssistantAsk, type ContentComment, type LineAnchor } from '../../library/content';
import { applyAgentDocument, failureText, loadDocument, type DocumentRead } from '../../library/documents';
import type { EditBuffer } from '../../library/shown';
import { CommentCard, DraftComment, RailHead } from '../../comments/view/CommentRail';
import { useCommentRail } from '../../comments/view/useCommentRail';
import { useComments } from '../../comments/view/useComments';
import { MarkdownView } from '../../ui/MarkdownView';
import * as R from '../documentRail';
import { errorMessage } from '../../base/errors';


interface DocumentViewProps {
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
  const [draft, setDraft] = useState<{ anchor: LineAnchor; text: string } | null>(null);
  const [replies, setReplies] = useState<Record<string, string>>({});
  const [focused, setFocused] = useState<string | null>(null);
  const [hint, setHint] = useState('');
  const area = useRef<HTMLTextAreaElement>(null);
  const page = useRef<HTMLDivElement>(null);
  const scroll = useRef<HTMLDivElement>(null);
  const [marks, setMarks] = useState<{ top: number; ids: string[] }[]>([]);

  useEffect(() => {
    setLoaded(null);
    setDraft(null);
    setFocused(null);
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

  const commentsFile = <T,>(op: (file: string) => Promise<T>) => onCommentsFile(() => docCommentsFilePath(project, name), op);
  const [comments, setComments] = useComments(`${project}\n${name}`, p.noted, () => commentsFile(readComments), (e) => setError(errorMessage(e)));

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
  const rail = useCommentRail({ path: () => docCommentsFilePath(project, name), comments, setComments, replies, setReplies, draft, setDraft, setError, add: (c) => commentsFile((f) => addComment(f, c)), question: (ids) => R.answerText(ids, name), assistant: p.assistant });
  const { addDraft, pending, send } = rail;
  const store = (op: (file: string) => Promise<ContentComment[]>) => rail.store(() => commentsFile(op));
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
  const focus = (id: string) => {
    setFocused(id);
    document.getElementById(`doc-comment-${id}`)?.scrollIntoView({ block: 'nearest' });
  };
  const showOn = (line: number) => {
    const pane = scroll.current;
    if (!pane) return;
    if (editing && area.current) {
      const ta = area.current;
      const at = shown.split('\n').slice(0, line - 1).join('\n').length + (line > 1 ? 1 : 0);
      ta.setSelectionRange(at, at);
      ta.focus({ preventScroll: true });
      const probe = document.createElement('div');
      probe.className = ta.className;
      Object.assign(probe.style, { position: 'absolute', visibility: 'hidden', width: `${ta.clientWidth}px`, whiteSpace: 'pre-wrap' });
      probe.textContent = shown.slice(0, at);
      const marker = document.createElement('span');
      marker.textContent = '\u200b';
      probe.appendChild(marker);
      ta.parentElement!.appendChild(probe);
      const caretTop = ta.getBoundingClientRect().top + marker.offsetTop - ta.scrollTop;
      probe.remove();
      const box = pane.getBoundingClientRect();
      pane.scrollBy({ top: caretTop - box.top - box.height / 3 });
      return;
    }
    const el = elementFor(line);
    if (!el) return;
    const box = pane.getBoundingClientRect();
    pane.scrollBy({ top: el.getBoundingClientRect().top - box.top - box.height / 3 });
    el.animate([{ background: 'rgba(31, 127, 204, 0.16)', boxShadow: '0 0 0 4px rgba(31, 127, 204, 0.16)' }, { background: 'transparent', boxShadow: 'none' }], { duration: 1200, easing: 'ease-out' });
  };
  const rendered = () => [...(page.current?.querySelectorAll<HTMLElement>('[data-line]') ?? [])];
  const elementFor = (line: number) => {
    const all = rendered();
    return all.find((e) => Number(e.dataset.line) <= line && line <= Number(e.dataset.end ?? e.dataset.line)) ?? all.find((e) => Number(e.dataset.line) > line) ?? null;
  };

  // Marks follow the text, the comments and the page's size.
  const measure = () => {
    const box = page.current;
    if (!box || editing) return setMarks([]);
    const top = box.getBoundingClientRect().top;
    const els: R.Rendered[] = rendered().map((e) => {
      const lh = parseFloat(getComputedStyle(e).lineHeight);
      return { line: Number(e.dataset.line), end: Number(e.dataset.end ?? e.dataset.line), top: e.getBoundingClientRect().top - top, lineHeight: Number.isFinite(lh) ? lh : null };
    });
    setMarks(R.placeMarks(shown, comments, els));
  };
  const latest = useRef(measure);
  latest.current = measure;
  useLayoutEffect(measure, [shown, comments, editing]);
  const hasPage = !!doc && !editing;
  useEffect(() => {
    const box = page.current;
    if (!box) return;
    const again = () => latest.current();
    const seen = new ResizeObserver(again);
    seen.observe(box);
    // The Markdown renderer loads after the first paint.
    const changed = new MutationObserver(again);
    changed.observe(box, { childList: true, subtree: true });
    return () => {
      seen.disconnect();
      changed.disconnect();
    };
  }, [hasPage, name]);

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
          <button key={m.ids[0]} type="button" className="doc-mark" style={{ top: m.top }} title={R.markTitle(m.ids.length)} onClick={() => focus(m.ids[0]!)}>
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
            pending={pending}
            onSend={send}
            addTitle={hint}
            onAddHover={() => setHint(R.newCommentHint(currentAnchor()))}
            onAdd={() => setDraft({ anchor: currentAnchor(), text: '' })}
          />
          <div className="rail-body">
            {draft ? (
              <DraftComment
                on={R.anchorHeading(shown, draft.anchor)}
                text={draft.text}
                onText={(text) => setDraft({ ...draft, text })}
                onDiscard={() => setDraft(null)}
                onComment={addDraft}
              />
            ) : null}
            {comments.map((c) => {
              const line = lineOf(c);
              return (
                <CommentCard
                  key={c.id}
                  id={`doc-comment-${c.id}`}
                  comment={c}
                  says={R.anchorHeading(shown, c.anchor as LineAnchor)}
                  initials={p.initials}
                  focused={focused === c.id}
                  replyText={replies[c.id] ?? ''}
                  onText={(t) => setReplies((r) => ({ ...r, [c.id]: t }))}
                  onShow={line === null ? undefined : () => showOn(line)}
                  onResolve={() => store((f) => setResolved(f, c.id, !c.resolved))}
                  onRemove={() => store((f) => removeComment(f, c.id))}
                  onReply={(body) => {
                    setReplies((r) => withoutKeys(r, [c.id]));
                    store((f) => addReply(f, c.id, { at: R.nowSeconds(), from: 'you', body, pending: true }));
                  }}
                />
              );
            })}
            {!comments.length && !draft ? <p className="tree-note">No comments yet.</p> : null}
            <p className="note">Stored separately from the document</p>
          </div>
        </div>
      ) : null}
    </div>
  );
}

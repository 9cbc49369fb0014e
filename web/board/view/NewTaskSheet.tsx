// The "New task" sheet: the card form for a card that does not exist yet, filed through `file_new_card`.
import { useEffect, useRef, useState } from 'react';
import type { ProjectRecord } from '../../project/project';
import { notify } from '../../frame/notices';
import { useStore } from '../../frame/useStore';
import { file_new_card, heading, newCardSheet, slugOf } from '../cardForm';
import { footNote } from './TaskEditor';

export const SHEET_FAILED = (e: string) => `Could not file the task: ${e}`;

export function NewTaskSheet({ project, slotsFree }: { project: ProjectRecord; slotsFree: boolean }) {
  const open = useStore(newCardSheet);
  if (!open || open.project !== project.id) return null;
  return <Sheet key={open.id} id={open.id} project={project} slotsFree={slotsFree} />;
}

function Sheet({ id, project, slotsFree }: { id: string; project: ProjectRecord; slotsFree: boolean }) {
  const repos = project.repos.filter((r) => !r.readOnly).map((r) => r.name);
  const [title, setTitle] = useState('');
  const [typed, setTyped] = useState(false);
  const [body, setBody] = useState('');
  const [busy, setBusy] = useState(false);
  const bodyRef = useRef<HTMLTextAreaElement>(null);
  const head = heading({ title, titleTyped: typed, body });
  const ready = Boolean(head) && repos.length > 0 && Boolean(slugOf(null, head));
  const bases = project.repos.filter((r) => repos.includes(r.name)).map((r) => r.defaultBranch || 'main');

  useEffect(() => bodyRef.current?.focus(), []);

  const close = () => newCardSheet.set(null);
  async function save(start: boolean) {
    if (!ready || busy) return;
    setBusy(true);
    try {
      await file_new_card(project, id, { title: head, body, repos }, start);
      close();
    } catch (e) {
      setBusy(false);
      notify(SHEET_FAILED(e instanceof Error ? e.message : String(e)));
    }
  }

  return (
    <div
      className="sheet-backdrop"
      onMouseDown={(e) => e.target === e.currentTarget && close()}
      onKeyDown={(e) => {
        if (e.key === 'Escape') close();
        else if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) {
          e.preventDefault();
          void save(true);
        }
      }}
    >
      <div className="sheet" role="dialog" aria-label="New task">
        <header className="sheet-head">
          <span className="sheet-title">New task</span>
          <span className="sheet-where">{repos.length ? `${repos.join(' · ')} · ${[...new Set(bases)].join(', ')}` : 'no repo'}</span>
          <button type="button" className="sheet-close" aria-label="Close" onClick={close}>
            ×
          </button>
        </header>
        <input
          className="form-title"
          placeholder={head || 'Title'}
          aria-label="Title"
          value={typed ? title : ''}
          onChange={(e) => {
            setTitle(e.target.value);
            setTyped(e.target.value !== '');
          }}
        />
        <textarea ref={bodyRef} className="form-body" placeholder="Prompt" aria-label="Prompt" value={body} onChange={(e) => setBody(e.target.value)} />
        <footer className="sheet-foot">
          <span className="sheet-note">{footNote(Boolean(head), repos.length > 0, true) ?? (slotsFree ? 'Starts now.' : 'No free slots. Start adds it to Ready.')}</span>
          <button type="button" disabled={!ready || busy} onClick={() => void save(false)}>
            Add to backlog
          </button>
          <button type="button" className="primary" disabled={!ready || busy} onClick={() => void save(true)}>
            Start <kbd>⌘⏎</kbd>
          </button>
        </footer>
      </div>
    </div>
  );
}

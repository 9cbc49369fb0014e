// The "New task" sheet: the card form for a card that does not exist yet, filed through `file_new_card`.
import { reportStep } from '../../base/take';
import { useEffect, useMemo, useRef, useState } from 'react';
import { defaultAgent } from '../../agents/registry';
import { scratchFolder } from '../../base/paths';
import { attachmentStore } from '../../ui/attachments';
import { notify } from '../../ui/notices';
import { useStore } from '../../ui/useStore';
import { markRepoCommentCarded } from '../../library/repoComments';
import type { ProjectRecord } from '../../project/project';
import type { Card } from '../../board/board';
import {
  DISCARD,
  DISCARD_ASK,
  effectiveBase,
  startFiled,
  storeNewCard,
  KEEP_WRITING,
  formNote,
  formReady,
  newCardSheet,
  newForm,
  RESOLVE_FAILED,
  savedFields,
  newTaskNote,
  newTaskTyped,
  newTaskWhere,
  type FormContext,
  type NewTaskSeed,
} from '../cardForm';
import { couldNotStartText, slotLimit, workingCount } from '../../engine/slots';
import { CardForm } from './CardForm';
import { useBranches } from './useBranches';
import { shortcutDisplay } from '../../ui/shortcut';
import { errorMessage } from '../../base/errors';

const SHEET_FAILED = (e: string) => `Could not file the task: ${e}`;

export function NewTaskSheet({ project, cards }: { project: ProjectRecord; cards: Card[] }) {
  const open = useStore(newCardSheet);
  if (!open || open.project !== project.id) return null;
  return <Sheet key={open.id} id={open.id} project={project} cards={cards} seed={open.seed} />;
}

function Sheet({ id, project, cards, seed }: { id: string; project: ProjectRecord; cards: Card[]; seed?: NewTaskSeed }) {
  const [form, setForm] = useState(() =>
    newForm(
      project,
      { ...(seed?.body ? { body: seed.body } : {}), ...(seed?.repos ? { repos: seed.repos } : {}), ...(seed?.bases ? { bases: seed.bases } : {}) },
      defaultAgent(),
    ),
  );
  const [busy, setBusy] = useState<false | 'start' | 'backlog'>(false);
  // Asking before what the person wrote is thrown away.
  const [asking, setAsking] = useState(false);
  const bodyRef = useRef<HTMLTextAreaElement>(null);
  const attachments = useMemo(() => attachmentStore(() => scratchFolder(project.id, id), id), [id]);
  const branches = useBranches(project);
  const ctx: FormContext = { project, cards, id, branches };
  const ready = formReady(ctx, form) && !busy;

  useEffect(() => bodyRef.current?.focus(), []);

  const discard = () => {
    void attachments.discard();
    newCardSheet.set(null);
  };
  const cancel = () => {
    if (busy) return;
    if (!asking && newTaskTyped(form, seed?.body)) setAsking(true);
    else if (!asking) discard();
  };
  async function save(start: boolean) {
    if (!formReady(ctx, form) || busy) return;
    setBusy(start ? 'start' : 'backlog');
    try {
      const fields = savedFields(ctx, form, attachments.message(form.body));
      reportStep({ kind: 'new-card', id, title: fields.title, body: fields.body });
      if (start) reportStep({ kind: 'move', id, to: 'ready' });
      await storeNewCard(project, id, fields, start);
      attachments.sent();
      newCardSheet.set(null);
    } catch (e) {
      setBusy(false);
      notify(SHEET_FAILED(errorMessage(e)));
      return;
    }
    // The card is filed: the sheet closes now and the start goes on behind it, its tile showing how far it got.
    if (start) void startFiled(project, id).catch((e: unknown) => notify(couldNotStartText('', errorMessage(e)), { task: id }));
    if (seed?.comment)
      await markRepoCommentCarded(project, seed.comment, id).catch((e: unknown) => notify(RESOLVE_FAILED(errorMessage(e)), { task: id }));
  }

  const slotsFree = workingCount() < slotLimit();
  return (
    <div
      className="sheet-backdrop"
      onMouseDown={(e) => e.target === e.currentTarget && cancel()}
      onKeyDown={(e) => {
        if (e.key === 'Escape' && !e.defaultPrevented) {
          e.preventDefault();
          if (asking) setAsking(false);
          else cancel();
        } else if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) {
          e.preventDefault();
          void save(true);
        }
      }}
    >
      <div className="sheet" role="dialog" aria-label="New task">
        <header className="sheet-head">
          <span className="sheet-title">New task</span>
          <span className="sheet-where">
            {newTaskWhere(
              form.repos,
              form.repos.map((r) => effectiveBase(ctx, form, r)),
            )}
          </span>
          <button type="button" className="sheet-close" aria-label="Close" onClick={cancel}>
            ×
          </button>
        </header>
        <CardForm ctx={ctx} form={form} onChange={setForm} attachments={attachments} bodyRef={bodyRef} />
        {asking ? (
          <div className="sheet-ask" role="alertdialog" aria-label={DISCARD_ASK}>
            <span className="sheet-ask-text">{DISCARD_ASK}</span>
            <button type="button" className="danger" onClick={discard}>
              {DISCARD}
            </button>
            <button type="button" ref={(el) => el?.focus()} onClick={() => setAsking(false)}>
              {KEEP_WRITING}
            </button>
          </div>
        ) : null}
        <footer className="sheet-foot">
          <span className="sheet-note">{formNote(ctx, form) ?? newTaskNote(cards, form.startsAfter, slotsFree)}</span>
          <button
            type="button"
            className={busy === 'backlog' ? 'busy' : undefined}
            aria-busy={busy === 'backlog'}
            disabled={!ready}
            onClick={() => void save(false)}
          >
            Add to backlog
          </button>
          <button
            type="button"
            className={`primary${busy === 'start' ? ' busy' : ''}`}
            aria-busy={busy === 'start'}
            disabled={!ready}
            onClick={() => void save(true)}
          >
            Start <kbd>{shortcutDisplay('CommandOrControl+Enter')}</kbd>
          </button>
        </footer>
      </div>
    </div>
  );
}

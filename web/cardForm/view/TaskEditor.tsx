// The selected card's Task tab: the card form, saved 400 ms after the last change, when focus leaves it, when it
// closes and before the card is started; then the card's links, its declared fields and its history and cost.
import { useEffect, useMemo, useRef, useState } from 'react';
import { host } from '../../base/host';
import { scratchFolder } from '../../base/paths';
import { attachmentStore } from '../../ui/attachments';
import { notify } from '../../ui/notices';
import { useStore } from '../../ui/useStore';
import { libraryItems, openItem } from '../../library/items';
import type { ProjectRecord } from '../../project/project';
import { hasRun, isoNow, patchCard, type Card } from '../../board/board';
import { formOfCard, formReady, formNote, relativeTime, saveCardEdits, saveFailed, savedFields, type FormContext, type FormState } from '../cardForm';
import { normalizeLinks, same, setFieldValues, updateCardFields } from '../../board/cards';
import { takeRepoOff } from '../../board/cleanup';
import { usageOf } from '../../board/cardRules';
import {
  costNote,
  EMPTY_PLACEHOLDER,
  fieldLeave,
  fieldRows,
  hasHistory,
  historySteps,
  historySummary,
  isAddress,
  openEditor,
  setByText,
  URL_PLACEHOLDER,
  usageLine,
} from '../taskTab';
import { billing, isBilled } from '../../agents/billing';
import { CHOOSE, ADDABLE_KINDS, LINK_LABELS, linkChoices, linkRow, noneToLink, READING, type LibraryItem } from '../../board/links';
import { CardForm } from './CardForm';
import { useBranches } from './useBranches';
import { errorMessage } from '../../base/errors';
import { liveOf } from '../../board/live';

const AUTOSAVE_MS = 400;
const trimmed = (v: unknown) => (typeof v === 'string' ? v.trim() : '');

/**
 * The snapshot after an outside change: the title, ticket and feature another writer set (and a started card's body)
 * replace the snapshot's, so they do not count as the person's edits; a field the person changed keeps their value.
 */
export function followOutside(snapshot: FormState, form: FormState, card: Card): { snapshot: FormState; form: FormState } {
  const snap = { ...snapshot };
  const next = { ...form };
  const outside: [keyof FormState, string][] = [
    ['title', trimmed(card.title)],
    ['ticket', trimmed(card.ticket)],
    ['feature', trimmed(card.feature)],
  ];
  if (card.started && typeof card.body === 'string') outside.push(['body', card.body]);
  for (const [key, value] of outside) {
    if (snap[key] === value) continue;
    if (form[key] === snap[key]) (next as Record<string, unknown>)[key] = value;
    (snap as Record<string, unknown>)[key] = value;
  }
  return { snapshot: snap, form: next };
}

export function TaskEditor({ project, card, cards = [] }: { project: ProjectRecord; card: Card; cards?: Card[] }) {
  const [form, setForm] = useState<FormState>(() => formOfCard(project, card));
  const snapshot = useRef<FormState>(form);
  const latest = useRef(form);
  latest.current = form;
  const timer = useRef<(() => void) | null>(null);
  const pending = useRef<Promise<void>>(Promise.resolve());
  const branches = useBranches(project);
  const ctx: FormContext = { project, cards, card, id: card.id, branches };
  const ctxRef = useRef(ctx);
  ctxRef.current = ctx;
  const attachments = useMemo(() => attachmentStore(() => scratchFolder(project.id, card.id), card.id), [card.id]);
  const about = { task: card.id, card: card.title };

  function save(): Promise<void> {
    timer.current?.();
    timer.current = null;
    const f = latest.current;
    const c = ctxRef.current;
    const images = attachments.items().length > 0;
    if ((same(f, snapshot.current) && !images) || !formReady(c, f)) return pending.current;
    const body = attachments.message(f.body);
    const saved = { ...f, body };
    snapshot.current = saved;
    const run = pending.current.then(async () => {
      try {
        const note = await saveCardEdits(project, card.id, savedFields(c, f, body));
        if (images) {
          attachments.sent();
          setForm((now) => (now.body === f.body ? { ...now, body } : now));
        }
        if (note) notify(note, about);
      } catch (e) {
        notify(saveFailed(errorMessage(e)), about);
      }
    });
    pending.current = run;
    return run;
  }

  const change = (f: FormState) => {
    setForm(f);
    timer.current?.();
    timer.current = host().setTimer(AUTOSAVE_MS, () => void save());
  };

  // Pasted images count as a change of the prompt.
  useEffect(() => attachments.state.subscribe(() => attachments.items().length && change(latest.current)), [attachments]);

  // Another writer's title, ticket or feature (or a started card's body) moves the snapshot.
  useEffect(() => {
    const next = followOutside(snapshot.current, latest.current, card);
    if (same(next.snapshot, snapshot.current)) return;
    snapshot.current = next.snapshot;
    setForm(next.form);
  }, [card.title, card.ticket, card.feature, card.body]);

  const ready = formReady(ctx, form);
  useEffect(() => {
    openEditor.set({ project: project.id, card: card.id, ready, flush: save });
  }, [ready, card.id]);
  useEffect(
    () => () => {
      if (openEditor.get()?.card === card.id) openEditor.set(null);
      void save();
    },
    [card.id],
  );

  const note = !hasRun(card) ? formNote(ctx, form) : null;
  return (
    <div
      className="task-editor"
      data-card={card.id}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) void save();
      }}
    >
      <CardForm
        ctx={ctx}
        form={form}
        onChange={change}
        attachments={attachments}
        worktrees={liveOf(project.id, card.id).worktree === true}
        onMergeOrder={(mergeOrder) =>
          void patchCard(project.id, card.id, { mergeOrder }).catch((e: unknown) => notify(saveFailed(errorMessage(e)), about))
        }
        onDropRepo={(repo) => takeRepoOff(project, card.id, repo).catch((e: unknown) => errorMessage(e))}
      />
      {note ? <div className="form-note">{note}</div> : null}
      <Links project={project} card={card} />
      <Fields project={project} card={card} />
      <History project={project} card={card} />
    </div>
  );
}

function Links({ project, card }: { project: ProjectRecord; card: Card }) {
  const links = normalizeLinks(card.links);
  const [items, setItems] = useState<LibraryItem[] | null>(null);
  const [adding, setAdding] = useState<{ kind: string } | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [reading, setReading] = useState(false);
  const read = () => {
    setReading(true);
    libraryItems(project.id).then(
      (all) => {
        setItems(all);
        setReading(false);
        setProblem(null);
      },
      (e: unknown) => {
        setReading(false);
        setProblem(errorMessage(e));
      },
    );
  };
  // Without links nothing shows whether an item is gone; "+ Link" reads when pressed.
  useEffect(() => {
    if (links.length) read();
  }, [project.id, card.id, JSON.stringify(links)]);
  const store = (next: { kind: string; name: string }[]) =>
    updateCardFields(project, card.id, { links: next }, 'you').catch((e: unknown) => setProblem(errorMessage(e)));
  const open = (l: { kind: string; name: string }) =>
    openItem(project.id, card.title, l.kind, l.name).catch((e: unknown) => notify(errorMessage(e), { task: card.id, card: card.title }));
  const choices = adding && items ? linkChoices(items, links, adding.kind) : [];
  return (
    <section className="task-links">
      <h4>Linked to this card</h4>
      {links.map((l) => {
        const row = linkRow(l, items);
        return (
          <div key={`${l.kind}:${l.name}`} className={`link-row${row.gone ? ' gone' : ''}`} data-link={l.name}>
            <button type="button" className="link-open" title={row.open} aria-label={row.open} onClick={() => void open(l)}>
              ↗
            </button>
            <span className="link-title">{row.title}</span>
            <span className="link-badge">{row.badge}</span>
            <button
              type="button"
              className="link-remove"
              title="Remove link"
              aria-label={row.remove}
              onClick={() => void store(links.filter((x) => x !== l))}
            >
              ✕
            </button>
          </div>
        );
      })}
      {adding ? (
        <div className="link-add-row">
          <select className="link-kind" aria-label="Kind" value={adding.kind} onChange={(e) => setAdding({ kind: e.target.value })}>
            {ADDABLE_KINDS.map((k) => (
              <option key={k} value={k}>
                {LINK_LABELS[k]}
              </option>
            ))}
          </select>
          <select
            className="link-target"
            aria-label="Item"
            value=""
            disabled={reading || !choices.length}
            onChange={(e) => {
              if (!e.target.value) return;
              void store([...links, { kind: adding.kind, name: e.target.value }]);
              setAdding(null);
            }}
          >
            <option value="">{reading || !items ? READING : choices.length ? CHOOSE : noneToLink(adding.kind)}</option>
            {choices.map((i) => (
              <option key={i.name} value={i.name}>
                {i.title || i.name}
              </option>
            ))}
          </select>
          <button type="button" onClick={() => setAdding(null)}>
            Cancel
          </button>
        </div>
      ) : (
        <button
          type="button"
          className="link-add"
          onClick={() => {
            setAdding({ kind: 'document' });
            read();
          }}
        >
          + Link
        </button>
      )}
      {problem ? (
        <div className="form-problem" data-field="links">
          {problem}
        </div>
      ) : null}
    </section>
  );
}

function FieldRow({ project, card, row }: { project: ProjectRecord; card: Card; row: ReturnType<typeof fieldRows>[number] }) {
  const [value, setValue] = useState(row.value);
  const [problem, setProblem] = useState<string | null>(null);
  useEffect(() => setValue(row.value), [row.value]);
  const leave = () => {
    const r = fieldLeave(row.kind, row.value, value);
    if (!r) return;
    if ('problem' in r) {
      setProblem(r.problem);
      return;
    }
    setProblem(null);
    setFieldValues(project, card.id, [{ field: row.field, ...(row.repo ? { repo: row.repo } : {}), value: r.write }], {
      by: 'you',
      at: isoNow(),
    }).catch((e: unknown) => setProblem(errorMessage(e)));
  };
  const url = row.kind === 'url';
  return (
    <div className="field-row" data-field={row.field} data-repo={row.repo ?? ''}>
      <span className="field-name">
        {row.field}
        {row.repo ? <span className="field-repo">{project.repos.find((r) => r.name === row.repo)?.displayName || row.repo}</span> : null}
      </span>
      <input
        className="field-value"
        aria-label={row.repo ? `${row.field} ${row.repo}` : row.field}
        placeholder={url ? URL_PLACEHOLDER : EMPTY_PLACEHOLDER}
        value={value}
        onChange={(e) => setValue(e.target.value)}
        onBlur={leave}
        onKeyDown={(e) => e.key === 'Enter' && e.currentTarget.blur()}
      />
      {url && row.value && isAddress(row.value) ? (
        <button
          type="button"
          className="field-open"
          title={`Open ${row.value}`}
          aria-label={`Open ${row.value}`}
          onClick={() =>
            void host()
              .openUrl(row.value)
              .catch((e: unknown) => setProblem(errorMessage(e)))
          }
        >
          ↗
        </button>
      ) : null}
      {row.value && row.setBy ? <div className="field-set-by">{setByText(row.setBy, host().now(), relativeTime)}</div> : null}
      {problem ? (
        <div className="form-problem" data-field={row.field}>
          {problem}
        </div>
      ) : null}
    </div>
  );
}

function Fields({ project, card }: { project: ProjectRecord; card: Card }) {
  if (!(project.fields ?? []).length) return null;
  const rows = fieldRows(project, card);
  return (
    <section className="task-fields">
      <h4>Fields</h4>
      {rows.map((row) => (
        <FieldRow key={`${row.field}:${row.repo ?? ''}`} project={project} card={card} row={row} />
      ))}
    </section>
  );
}

function History({ project, card }: { project: ProjectRecord; card: Card }) {
  const bill = useStore(billing);
  const now = host().now();
  if (!hasHistory(project, card, now)) return null;
  const billed = bill ? isBilled(bill.vars, bill.passLevers) : false;
  const usage = usageOf(card);
  return (
    <details className="task-history">
      <summary>{historySummary(project, card, billed, now)}</summary>
      {usage ? (
        <>
          <div className="usage-line">{usageLine(usage)}</div>
          <div className="cost-note">{costNote(usage, billed)}</div>
        </>
      ) : null}
      <ol className="history-steps">
        {historySteps(project, card, now).map((s, i) => (
          <li key={i}>
            <span className="step-when">{s.when}</span> <span className="step-what">{s.what}</span>
          </li>
        ))}
      </ol>
    </details>
  );
}

// The card form both the new-task sheet and the Task tab show: title, agent and model, ticket and feature, the cards
// it starts after, its repos with bases and targets, the branch and the prompt. It draws; cardForm.ts decides.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { agentList } from '../../agents/registry';
import { cardBranchPrefix } from '../../base/names';
import { AttachmentList } from '../../ui/AttachmentList';
import type { AttachmentStore } from '../../ui/attachments';
import { ChoicePicker } from '../../ui/ChoicePicker';
import { AgentModelPicker } from '../../ui/AgentModelPicker';
import { placeMenu, type Placement } from '../../ui/picker';
import {
  ACTIVE_WORKTREES,
  afterPicker,
  effectiveBase,
  featureChoices,
  featureNote,
  FROM_TITLE,
  formBranch,
  formHeading,
  formProblems,
  formRan,
  formSlug,
  formTicketBranch,
  mergeOrderEditable,
  NO_CARD_BY_NAME,
  NO_FEATURE_YET,
  offeredCards,
  pickRefusal,
  REMOVED_WORKTREES,
  reorder,
  takeOff,
  ticketNote as ticketNoteOf,
  targetOf,
  targetNote,
  targetRule,
  TITLE_FOLLOWS,
  typeFeature,
  typeTicket,
  type FormContext,
  type FormState,
} from '../cardForm';
import { columnName } from '../../board/cardRules';
import { mergeOrderOf } from '../../merge/mergeRepo';

const LIST_MAX = 260;

interface CardFormProps {
  ctx: FormContext;
  form: FormState;
  onChange(next: FormState): void;
  attachments?: AttachmentStore;
  /** Stores a new merge order at once (an existing card). */
  onMergeOrder?(order: string[]): void;
  /** Takes a repo off a card that has run; answers the refusal to show. */
  onDropRepo?(repo: string): Promise<string | null>;
  /** Whether the card's worktrees exist (the branch dot). */
  worktrees?: boolean;
  bodyRef?: React.Ref<HTMLTextAreaElement>;
}

/** A text box with a caret and a list that opens above or below it as room allows. */
function ListBox({
  value,
  placeholder,
  caretOpen,
  caretClosed,
  rows,
  empty,
  onText,
  onPick,
  onOpen,
  onClose,
  onBackspaceEmpty,
  className,
  title,
  autoFocus,
}: {
  value: string;
  placeholder: string;
  caretOpen: string;
  caretClosed: string;
  rows: { key: string; label: ReactNode; meta?: string }[];
  empty: string;
  onText(text: string): void;
  onPick(key: string): void;
  onOpen?(): void;
  onClose?(): void;
  onBackspaceEmpty?(): void;
  className: string;
  title?: string;
  autoFocus?: boolean;
}) {
  const [place, setPlace] = useState<Placement | null>(null);
  const [active, setActive] = useState(0);
  const box = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const open = () => {
    const r = box.current?.getBoundingClientRect();
    if (!r) return;
    setPlace(placeMenu(r, window.innerWidth, window.innerHeight, r.width, LIST_MAX));
    setActive(0);
    onOpen?.();
  };
  const close = () => {
    setPlace(null);
    onClose?.();
  };
  useLayoutEffect(() => {
    if (autoFocus) {
      box.current?.focus();
      open();
    }
  }, []);
  // The list stays under its field while the sheet or the pane scrolls or the window changes size.
  useEffect(() => {
    if (!place) return;
    const follow = () => {
      const r = box.current?.getBoundingClientRect();
      if (r) setPlace(placeMenu(r, window.innerWidth, window.innerHeight, r.width, LIST_MAX));
    };
    const scrolled = (e: Event) => {
      if (list.current?.contains(e.target as Node)) return;
      follow();
    };
    window.addEventListener('scroll', scrolled, true);
    window.addEventListener('resize', follow);
    return () => {
      window.removeEventListener('scroll', scrolled, true);
      window.removeEventListener('resize', follow);
    };
  }, [place !== null]);
  useEffect(() => {
    if (!place) return;
    const outside = (e: MouseEvent) => {
      const t = e.target as Node;
      if (list.current?.contains(t) || box.current?.parentElement?.contains(t) || (e.shiftKey && (t as Element).closest?.('.card[data-card]')))
        return;
      close();
    };
    document.addEventListener('mousedown', outside, true);
    return () => document.removeEventListener('mousedown', outside, true);
  }, [place]);
  const pick = (key: string | undefined) => {
    if (key === undefined) return;
    onPick(key);
  };
  return (
    <span className={`listbox ${className}`}>
      <input
        ref={box}
        value={value}
        placeholder={placeholder}
        aria-label={placeholder}
        title={title}
        onChange={(e) => {
          onText(e.target.value);
          if (!place) open();
          setActive(0);
        }}
        onFocus={() => !place && open()}
        onKeyDown={(e) => {
          if (e.key === 'ArrowDown') setActive((a) => Math.min(rows.length - 1, a + 1));
          else if (e.key === 'ArrowUp') setActive((a) => Math.max(0, a - 1));
          else if (e.key === 'Enter') pick(rows[active]?.key);
          else if (e.key === 'Escape') close();
          else if (e.key === 'Tab') {
            // Tab moves on to the next field and takes the list away with it.
            if (place) close();
            return;
          } else if (e.key === 'Backspace' && value === '' && onBackspaceEmpty) onBackspaceEmpty();
          else return;
          e.preventDefault();
          e.stopPropagation();
        }}
      />
      <button
        type="button"
        className="listbox-caret"
        title={place ? caretOpen : caretClosed}
        aria-label={place ? caretOpen : caretClosed}
        onClick={() => (place ? close() : open())}
      >
        ▾
      </button>
      {place ? (
        <div
          ref={list}
          className="listbox-list"
          role="listbox"
          style={{ position: 'fixed', left: place.left, width: place.width, top: place.top, bottom: place.bottom, maxHeight: place.maxHeight }}
        >
          {rows.length === 0 ? <div className="listbox-empty">{empty}</div> : null}
          {rows.map((r, i) => (
            <div
              key={r.key}
              role="option"
              aria-selected={i === active}
              className={`listbox-row${i === active ? ' active' : ''}`}
              data-key={r.key}
              onMouseDown={(e) => {
                e.preventDefault();
                pick(r.key);
              }}
            >
              <span className="listbox-label">{r.label}</span>
              {r.meta ? <span className="listbox-meta">{r.meta}</span> : null}
            </div>
          ))}
        </div>
      ) : null}
    </span>
  );
}

const Problem = ({ text, field }: { text?: string | null; field: string }) =>
  text ? (
    <div className={`form-problem`} data-field={field}>
      {text}
    </div>
  ) : null;

function AfterField({ ctx, form, onChange }: { ctx: FormContext; form: FormState; onChange(f: FormState): void }) {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState('');
  const [refusal, setRefusal] = useState<string | null>(null);
  const latest = useRef(form);
  latest.current = form;
  const tryPick = (id: string) => {
    const f = latest.current;
    const why = pickRefusal(ctx.cards, ctx.id, f.startsAfter, id);
    setRefusal(why);
    if (why) return;
    setText('');
    onChange({ ...f, startsAfter: [...f.startsAfter, id] });
  };
  useEffect(() => {
    if (!open) return;
    afterPicker.set(() => tryPick);
    return () => afterPicker.set(null);
  }, [open, ctx.cards]);
  const offered = offeredCards(ctx.cards, ctx.id, form.startsAfter);
  if (!offered.length && !form.startsAfter.length) return null;
  const titleOf = (id: string) => ctx.cards.find((c) => c.id === id)?.title || id;
  const drop = (id: string) => onChange({ ...form, startsAfter: form.startsAfter.filter((x) => x !== id) });
  const rows = offeredCards(ctx.cards, ctx.id, form.startsAfter, text).map((c) => ({
    key: c.id,
    label: c.title || c.id,
    meta: columnName(ctx.project, c.column),
  }));
  return (
    <div className="form-row form-after">
      <span className="form-label">After</span>
      {form.startsAfter.map((id) => (
        <button key={id} type="button" className="chip after" title={`Stop waiting for ${titleOf(id)}`} onClick={() => drop(id)}>
          after {titleOf(id)}
        </button>
      ))}
      {open ? (
        <ListBox
          className="after-picker"
          value={text}
          placeholder={document.querySelector('.board .card[data-card]') ? 'Type or Shift-click a card' : "Type a card's name"}
          caretOpen="Close the list"
          caretClosed="Every card this one can wait for"
          rows={rows}
          empty={NO_CARD_BY_NAME}
          onText={setText}
          onPick={tryPick}
          onClose={() => setOpen(false)}
          onBackspaceEmpty={() => form.startsAfter.length && drop(form.startsAfter.at(-1)!)}
          autoFocus
        />
      ) : offered.length ? (
        <button type="button" className="after-add" onClick={() => setOpen(true)}>
          + card
        </button>
      ) : null}
      <Problem text={refusal} field="after" />
    </div>
  );
}

function RepoRows({
  ctx,
  form,
  onChange,
  onMergeOrder,
  onDropRepo,
  problems,
}: Pick<CardFormProps, 'ctx' | 'form' | 'onChange' | 'onMergeOrder' | 'onDropRepo'> & { problems: ReturnType<typeof formProblems> }) {
  const ran = formRan(ctx);
  const [refusal, setRefusal] = useState<string | null>(null);
  // A row being dragged and the order it would give; stored when the pointer comes up.
  const [drag, setDrag] = useState<{ repo: string; order: string[] } | null>(null);
  const dragRef = useRef(drag);
  dragRef.current = drag;
  const dragging = drag?.repo ?? null;
  const order = drag?.order ?? mergeOrderOf({ repos: form.repos, mergeOrder: ctx.card?.mergeOrder });
  const editable = mergeOrderEditable(ctx.card);
  const chosen = new Set(form.repos);
  const addable = ctx.project.repos.filter((r) => !r.readOnly && !chosen.has(r.name));
  const display = (name: string) => ctx.project.repos.find((r) => r.name === name)?.displayName || name;
  const tb = formTicketBranch(ctx, form);
  const own = formBranch(ctx, form);
  const setOrder = (next: string[]) => onMergeOrder?.(next);
  async function takeOffRepo(repo: string) {
    if (ran) {
      const why = (await onDropRepo?.(repo)) ?? null;
      setRefusal(why);
      return;
    }
    const { [repo]: _b, ...bases } = form.bases;
    const { [repo]: _t, ...targets } = form.targets;
    onChange({ ...form, repos: form.repos.filter((r) => r !== repo), bases, targets });
  }
  return (
    <div className="form-repos">
      <span className="form-label">Repos</span>
      {order.map((repo, i) => {
        const branches = ctx.branches?.[repo] ?? [];
        const target = form.targets[repo] ?? { mode: 'ticket', branch: '' };
        const shown = target.mode === 'typed' ? target.branch : targetOf(ctx, form, repo);
        const offTitle = takeOff(ctx, form, repo);
        const suggestions = [...(tb ? [tb] : []), ...branches.filter((b) => b !== own && b !== tb)];
        return (
          <div
            key={repo}
            className={`repo-row${dragging === repo ? ' dragging' : ''}`}
            data-repo={repo}
            draggable={false}
            onPointerEnter={() => {
              if (drag && drag.repo !== repo) setDrag({ ...drag, order: reorder(order, drag.repo, i) });
            }}
          >
            {order.length >= 2 ? (
              editable ? (
                <ChoicePicker
                  className="merge-order"
                  label="Merge order"
                  title="Merge order"
                  value={String(i + 1)}
                  choices={order.map((_, k) => ({ value: String(k + 1), label: String(k + 1) }))}
                  onPick={(v) => setOrder(reorder(order, repo, Number(v) - 1))}
                />
              ) : (
                <span className="merge-order">{i + 1}</span>
              )
            ) : null}
            {editable ? (
              <span
                className="repo-grip"
                title="Drag to change the merge order"
                onPointerDown={(e) => {
                  e.preventDefault();
                  setDrag({ repo, order });
                  const up = () => {
                    const done = dragRef.current;
                    setDrag(null);
                    if (done && done.order.join() !== order.join()) setOrder(done.order);
                    window.removeEventListener('pointerup', up);
                  };
                  window.addEventListener('pointerup', up);
                }}
              >
                ⋮⋮
              </span>
            ) : null}
            <span className="repo-name">{display(repo)}</span>
            {/* Base, arrow and target wrap as one, so the arrow always sits between the two branches it joins. */}
            <span className="repo-span">
              {ran ? (
                <span className="repo-base">{effectiveBase(ctx, form, repo)}</span>
              ) : (
                <input
                  className="repo-base"
                  aria-label={`Base of ${repo}`}
                  list={`branches-${ctx.id}-${repo}`}
                  placeholder={effectiveBase(ctx, { ...form, bases: { ...form.bases, [repo]: '' } }, repo)}
                  value={form.bases[repo] ?? ''}
                  onChange={(e) => onChange({ ...form, bases: { ...form.bases, [repo]: e.target.value } })}
                />
              )}
              <span className="repo-arrow">→</span>
              <input
                className="repo-target"
                aria-label={`Target of ${repo}`}
                list={`targets-${ctx.id}-${repo}`}
                title={targetRule(ctx, form, repo)}
                value={shown}
                placeholder={effectiveBase(ctx, form, repo)}
                onChange={(e) => {
                  const v = e.target.value;
                  const mode = v.trim() === '' ? 'base' : tb && v.trim() === tb ? 'ticket' : 'typed';
                  onChange({ ...form, targets: { ...form.targets, [repo]: { mode, branch: v } } });
                }}
              />
            </span>
            {targetNote(ctx, form, repo) ? <span className="form-note target-note">{targetNote(ctx, form, repo)}</span> : null}
            <datalist id={`branches-${ctx.id}-${repo}`}>
              {branches.map((b) => (
                <option key={b} value={b} />
              ))}
            </datalist>
            <datalist id={`targets-${ctx.id}-${repo}`}>
              {suggestions.map((b) => (
                <option key={b} value={b} />
              ))}
            </datalist>
            {offTitle ? (
              <button type="button" className="repo-off" title={offTitle} aria-label={offTitle} onClick={() => void takeOffRepo(repo)}>
                ×
              </button>
            ) : null}
            <Problem text={problems.bases[repo]} field={`base-${repo}`} />
            <Problem text={problems.targets[repo]} field={`target-${repo}`} />
          </div>
        );
      })}
      {!ran
        ? addable.map((r) => (
            <button
              key={r.name}
              type="button"
              className="repo-add"
              onClick={() =>
                onChange({ ...form, repos: [...form.repos, r.name], targets: { ...form.targets, [r.name]: { mode: 'ticket', branch: '' } } })
              }
            >
              + {r.displayName || r.name}
            </button>
          ))
        : null}
      {problems.repos.map((p) => (
        <div key={p} className="form-problem" data-field="repos">
          {p}
        </div>
      ))}
      <Problem text={refusal} field="repos" />
    </div>
  );
}

function BranchField({
  ctx,
  form,
  onChange,
  worktrees,
  problem,
}: {
  ctx: FormContext;
  form: FormState;
  onChange(f: FormState): void;
  worktrees?: boolean;
  problem?: string;
}) {
  const [editing, setEditing] = useState(false);
  const prefix = cardBranchPrefix(ctx.id);
  if (formRan(ctx))
    return (
      <div className="form-row form-branch">
        <span className="form-label">Branch</span>
        <span className="branch-name">{formBranch(ctx, form)}</span>
        <span className={`branch-dot${worktrees ? ' on' : ''}`} title={worktrees ? ACTIVE_WORKTREES : REMOVED_WORKTREES} />
      </div>
    );
  const slug = formSlug(ctx, form);
  return (
    <div className="form-row form-branch">
      <span className="form-label">Branch</span>
      {editing ? (
        <span className="branch-edit">
          <span className="branch-prefix">{prefix}</span>
          <input
            className="branch-slug"
            aria-label="Branch name"
            autoFocus
            value={form.slug ?? slug}
            onChange={(e) => onChange({ ...form, slug: e.target.value })}
            onBlur={() => setEditing(false)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' || e.key === 'Escape') {
                e.preventDefault();
                e.stopPropagation();
                setEditing(false);
              }
            }}
          />
        </span>
      ) : (
        <button type="button" className="branch-rename" title="Rename the branch" onClick={() => setEditing(true)}>
          <span className="branch-prefix">{prefix}</span>
          <span className="branch-slug-text">{slug}</span>
          {form.slug === null ? <span className="branch-from"> {FROM_TITLE}</span> : null}
        </button>
      )}
      <Problem text={problem} field="branch" />
    </div>
  );
}

export function CardForm({ ctx, form, onChange, attachments, onMergeOrder, onDropRepo, worktrees, bodyRef }: CardFormProps) {
  const ran = formRan(ctx);
  const started = Boolean(ctx.card?.started);
  const problems = formProblems(ctx, form);
  const head = formHeading(ctx, form);
  const [featureText, setFeatureText] = useState<string | null>(null);
  const follows = Boolean(ctx.card) && !ran && !form.titleTyped;
  return (
    <div className="card-form">
      <input
        className="form-title"
        aria-label="Title"
        placeholder="Title"
        title={follows ? TITLE_FOLLOWS : undefined}
        value={form.titleTyped ? form.title : head}
        onChange={(e) => onChange({ ...form, title: e.target.value, titleTyped: true })}
      />
      <div className="form-row form-agent">
        <AgentModelPicker
          className="form-agent-pick"
          agents={agentList()}
          agent={form.agent}
          model={form.model}
          onPick={(agent, model) => onChange({ ...form, agent, model })}
          disabled={started}
        />
      </div>
      <div className="form-row form-ticket">
        <span className="ticket-field">
          <input
            className="form-ticket-box"
            aria-label="Ticket"
            placeholder="PROJ-123"
            title={ticketNoteOf(ctx, form)}
            value={form.ticket}
            onChange={(e) => onChange(typeTicket(ctx, form, e.target.value))}
          />
          <Problem text={problems.ticket} field="ticket" />
        </span>
        <span className="feature-field">
          <ListBox
            className="form-feature"
            value={featureText ?? form.feature}
            placeholder="Type or pick a feature"
            title={featureNote(ctx, form)}
            caretOpen="Close the list"
            caretClosed="Every feature on the board"
            rows={featureChoices(ctx.cards, featureText ?? '').map((c) => ({ key: c.feature, label: c.feature, meta: c.count }))}
            empty={NO_FEATURE_YET}
            onText={(t) => {
              setFeatureText(t);
              onChange(typeFeature(ctx, form, t));
            }}
            onPick={(f) => {
              setFeatureText(null);
              onChange(typeFeature(ctx, form, f));
            }}
            onClose={() => setFeatureText(null)}
          />
          <span className="form-note feature-note">{featureNote(ctx, form)}</span>
          <Problem text={problems.feature} field="feature" />
        </span>
      </div>
      {!ran ? <AfterField ctx={ctx} form={form} onChange={onChange} /> : null}
      <RepoRows ctx={ctx} form={form} onChange={onChange} onMergeOrder={onMergeOrder} onDropRepo={onDropRepo} problems={problems} />
      <BranchField ctx={ctx} form={form} onChange={onChange} worktrees={worktrees} problem={problems.slug} />
      {ran && !started ? (
        <pre className="form-body read-only">{form.body}</pre>
      ) : (
        <>
          {attachments ? <AttachmentList attachments={attachments} /> : null}
          <textarea
            ref={bodyRef}
            className="form-body"
            aria-label="Prompt"
            placeholder="Prompt"
            value={form.body}
            onChange={(e) => onChange({ ...form, body: e.target.value })}
            onPaste={attachments ? (e) => void attachments.paste(e) : undefined}
          />
        </>
      )}
    </div>
  );
}

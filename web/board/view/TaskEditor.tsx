// The selected card's Task tab: the card form, saved 400 ms after the last change, when focus leaves it and when it
// closes. Until the card pane is built it sits in the pane slot beside the board.
import { useEffect, useRef, useState } from 'react';
import type { ProjectRecord } from '../../project/project';
import { notify } from '../../frame/notices';
import type { Card } from '../board';
import { hasRun } from '../board';
import { headingOf, save_card_edits, saveFailed, TITLE_FOLLOWS } from '../cardForm';

export const AUTOSAVE_MS = 400;

/** The footer note of a card that never ran and cannot be saved yet, or null. */
export function footNote(title: boolean, repo: boolean, branch: boolean): string | null {
  if (!title && !repo) return 'Add a title and pick a repo to save.';
  if (!repo) return 'Pick a repo to save.';
  if (!title) return 'Add a title to save.';
  if (!branch) return 'Name a branch to save.';
  return null;
}

interface Form {
  title: string;
  body: string;
}

const formOf = (c: Card): Form => ({ title: c.title, body: typeof c.body === 'string' ? c.body : '' });

/**
 * The snapshot after an outside change: the values another writer set replace the snapshot's, so they do not count as
 * the person's edits; a field the person changed keeps the person's value.
 */
export function followOutside(snapshot: Form, form: Form, card: Card): { snapshot: Form; form: Form } {
  const outside = formOf(card);
  const next = { ...form };
  for (const key of ['title', 'body'] as const) if (form[key] === snapshot[key]) next[key] = outside[key];
  return { snapshot: outside, form: next };
}

export function TaskEditor({ project, card }: { project: ProjectRecord; card: Card }) {
  const [form, setForm] = useState<Form>(() => formOf(card));
  const snapshot = useRef<Form>(formOf(card));
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef(form);
  latest.current = form;

  const dirty = (f: Form) => f.title !== snapshot.current.title || f.body !== snapshot.current.body;

  async function save() {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    const f = latest.current;
    if (!dirty(f) || !f.title.trim()) return;
    snapshot.current = f;
    try {
      const note = await save_card_edits(project, card.id, { title: f.title, body: f.body });
      if (note) notify(note, { task: card.id, card: f.title });
    } catch (e) {
      notify(saveFailed(e instanceof Error ? e.message : String(e)), { task: card.id, card: card.title });
    }
  }

  useEffect(() => {
    const outside = formOf(card);
    if (outside.title === snapshot.current.title && outside.body === snapshot.current.body) return;
    const next = followOutside(snapshot.current, latest.current, card);
    snapshot.current = next.snapshot;
    setForm(next.form);
  }, [card.title, card.body]);

  useEffect(() => () => void save(), [card.id]);

  const change = (f: Form) => {
    setForm(f);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => void save(), AUTOSAVE_MS);
  };

  const follows = !hasRun(card) && form.title === headingOf(form.body);
  return (
    <div className="task-editor" data-card={card.id} onBlur={() => void save()}>
      <input
        className="form-title"
        aria-label="Title"
        placeholder="Title"
        title={follows ? TITLE_FOLLOWS : undefined}
        value={form.title}
        onChange={(e) => change({ ...form, title: e.target.value })}
      />
      <textarea className="form-body" aria-label="Prompt" placeholder="Prompt" value={form.body} onChange={(e) => change({ ...form, body: e.target.value })} />
      {!form.title.trim() ? <div className="form-note">{footNote(false, (card.repos ?? []).length > 0, true)}</div> : null}
    </div>
  );
}

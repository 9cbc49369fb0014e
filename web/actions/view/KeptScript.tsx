// The kept-script panel (in the run popover and the settings sheet), the "Keep as script" block and the notes block
// of an action. What they show is keptPanel.ts's; the files and the record are the keeper's.
import { useEffect, useState } from 'react';
import { host } from '../../base/host';
import type { ActionRecord, ProjectRecord } from '../../project/project';
import { notify } from '../../ui/notices';
import {
  changedText,
  FIX_NOTE,
  KEEP_LABEL,
  KEEP_TITLE,
  keepBlockShown,
  LEAVE_LABEL,
  NOTES_HINT,
  NOTES_PLACEHOLDER,
  panelState,
  panelText,
  runInChoices,
  WAIT_LABEL,
} from '../keptPanel';
import { keeper, sha256, type KeptRecord } from '../keptScripts';
import { notesPathOf, notesStore } from '../prompt';
import { errorMessage } from '../../base/errors';

interface Loaded {
  record: KeptRecord | null;
  /** The script file's text as drawn: what Approve approves. */
  current: string;
  approved: string;
  promptHash: string;
  fileHash: string;
  copyHash: string;
}

/** The kept-script panel of a stored prompt action; `prompt` is the prompt as edited (the stored one by default). */
export function KeptScriptPanel({ project, action, prompt }: { project: string; action: ActionRecord; prompt?: string }) {
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [busy, setBusy] = useState(false);
  const editing = prompt ?? (typeof action.prompt === 'string' ? action.prompt : '');
  const k = keeper(project, action.name);
  const load = async () => {
    const record = await k.read();
    const current = await k.text();
    const copy = await k.copyText();
    // The diff starts from the text that runs; the project's approved file stands in only where no copy was kept.
    const approved = copy || (await k.approvedText());
    setLoaded({
      record,
      current,
      approved,
      promptHash: await sha256(editing),
      fileHash: await sha256(current),
      copyHash: copy ? await sha256(copy) : '',
    });
  };
  useEffect(() => {
    void load().catch((e) => notify(errorMessage(e), { action: action.name }));
  }, [project, action.name, editing]);
  if (!loaded) return null;
  const s = panelState(loaded.record, loaded.promptHash, loaded.fileHash, loaded.copyHash);
  const press = (work: () => Promise<void>) => async () => {
    setBusy(true);
    try {
      await work();
      await load();
    } catch (e) {
      notify(errorMessage(e), { action: action.name });
    } finally {
      setBusy(false);
    }
  };
  const r = loaded.record;
  return (
    <div className="kept-panel" data-action={action.name}>
      <div className="kept-head">
        <span className="kept-state">{s.state}</span>
        {r && !s.hint ? <span className="kept-age">{changedText(host().now() - r.changedAt)}</span> : null}
      </div>
      {s.hint ? <div className="kept-hint">{s.hint}</div> : null}
      {r && !s.hint ? (
        <pre className="kept-text">
          {panelText(loaded.current, loaded.approved, s.approved).map((l, i) => (
            <div key={i} className={l.startsWith('+ ') ? 'kept-add' : l.startsWith('- ') ? 'kept-del' : undefined}>
              {l}
            </div>
          ))}
        </pre>
      ) : null}
      {r ? (
        <div className="kept-presses">
          {!s.approved ? (
            <button
              type="button"
              className="kept-approve"
              disabled={busy}
              onClick={() => void press(async () => void (await k.approve(loaded.current)))()}
            >
              Approve
            </button>
          ) : null}
          <button type="button" className="kept-regenerate" disabled={busy || s.regenerating} onClick={() => void press(() => k.regenerate())()}>
            Regenerate
          </button>
          <button type="button" className="kept-discard" disabled={busy} onClick={() => void press(() => k.discard())()}>
            Discard script
          </button>
        </div>
      ) : null}
    </div>
  );
}

/** The "Keep as script" block of a prompt action being edited; `onChange` receives the edited action. */
export function KeepAsScript({
  project,
  action,
  stored,
  onChange,
}: {
  project: ProjectRecord;
  action: ActionRecord;
  stored: boolean;
  onChange: (a: ActionRecord) => void;
}) {
  if (!keepBlockShown(action)) return null;
  const keep = action.keepScript && typeof action.keepScript === 'object' ? (action.keepScript as { repo?: string; window?: boolean }) : null;
  const choices = runInChoices(project, keep?.repo);
  const set = (next: { repo?: string; window?: boolean } | null) => {
    const a: ActionRecord = { ...action };
    if (next) a.keepScript = next;
    else delete a.keepScript;
    onChange(a);
  };
  return (
    <div className="keep-script">
      <label title={KEEP_TITLE}>
        <input type="checkbox" checked={keep !== null} onChange={(e) => set(e.target.checked ? {} : null)} /> {KEEP_LABEL}
      </label>
      {keep ? (
        <>
          {choices.length > 1 ? (
            <label>
              Run in{' '}
              <select
                value={keep.repo ?? ''}
                onChange={(e) => set({ ...(e.target.value ? { repo: e.target.value } : {}), ...(keep.window ? { window: true } : {}) })}
              >
                {choices.map((c) => (
                  <option key={c.value} value={c.value}>
                    {c.label}
                  </option>
                ))}
              </select>
            </label>
          ) : null}
          <div className="keep-mode">
            Run mode{' '}
            <label>
              <input
                type="checkbox"
                checked={keep.window !== true}
                onChange={(e) => set({ ...(keep.repo ? { repo: keep.repo } : {}), ...(e.target.checked ? {} : { window: true }) })}
              />{' '}
              {keep.window === true ? LEAVE_LABEL : WAIT_LABEL}
            </label>
            <div className="keep-note">{FIX_NOTE}</div>
          </div>
          {stored ? <KeptScriptPanel project={project.id} action={action} /> : null}
        </>
      ) : null}
    </div>
  );
}

/** The notes block of a stored action: loaded once when shown, saved trimmed, cleared by saving nothing. */
export function ActionNotes({ project, action }: { project: string; action: string }) {
  const store = notesStore(project, notesPathOf(action));
  const [saved, setSaved] = useState<string | null>(null);
  const [draft, setDraft] = useState('');
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    void store
      .load()
      .then((t) => {
        setSaved(t);
        setDraft(t);
      })
      .catch((e) => notify(errorMessage(e), { action }));
  }, [project, action]);
  const save = async (value: string) => {
    setBusy(true);
    try {
      await store.save(value);
      setSaved(value.trim());
      setDraft(value.trim());
    } catch (e) {
      notify(errorMessage(e), { action });
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="action-notes">
      <div className="notes-head">
        Notes <span className="notes-hint">{NOTES_HINT}</span>
      </div>
      <textarea value={draft} placeholder={NOTES_PLACEHOLDER} onChange={(e) => setDraft(e.target.value)} />
      <button type="button" className="notes-save" disabled={busy || saved === null || draft.trim() === saved} onClick={() => void save(draft)}>
        Save notes
      </button>
      <button type="button" className="notes-clear" disabled={busy || !saved} onClick={() => void save('')}>
        Clear
      </button>
    </div>
  );
}

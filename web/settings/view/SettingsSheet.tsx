// The project settings sheet: seven tabs over a working copy of `project.json`, each with its problems, and the footer
// that saves, cancels or deletes. The rules live in ../sheet.ts; this draws them, the Repos and Columns tabs in files
// of their own.
import { useEffect, useRef, useState } from 'react';
import { ChoicePicker } from '../../ui/ChoicePicker';
import { useHome } from '../../ui/useHome';
import { startDrag, moveItem } from '../../ui/dragList';
import type { FieldRecord } from '../../project/project';
import { fieldKey } from '../../project/project';
import { unfinishedText } from '../actionEditor';
import * as s from '../sheet';
import { closeSettings, deleteCounts, saveSettings, settingsIo, type OpenSheet } from '../settings';
import { ActionEditor } from './ActionEditor';
import { Block } from './Block';
import '../../styles/settings.css';
import { NotesTab } from './NotesTab';
import { errorMessage } from '../../base/errors';
import { Note, Problem, type TabProps } from './SheetParts';
import { ReposTab } from './ReposTab';
import { ColumnsTab } from './ColumnsTab';

const REPOINT_NOTE = 'Repointing a path here leaves every task intact. Renaming a repo in project.json breaks every task that names it.';

export function SettingsSheet({ open }: { open: OpenSheet }) {
  const opened = open.project;
  const [w, setW] = useState<s.Working>(() => s.withAllowed(s.workingOf(opened), open.add));
  const [tab, setTab] = useState<s.Tab>(open.add.length ? 'Agent' : 'Project');
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [armed, setArmed] = useState(false);
  const [counts, setCounts] = useState<s.DeleteCounts | null>(null);
  const notesEdited = useRef<(() => boolean) | null>(null);
  const home = useHome();
  const problems = s.tabProblems(w, opened.columns ?? [], open.cards);
  const places = s.placesFor(w);
  const pressedOnBackdrop = useRef(false);
  const [asking, setAsking] = useState(false);
  const blocked = s.saveBlocked(problems);

  const cancel = () => closeSettings(opened.id);
  // Escape, the close button and a press outside the sheet ask before they drop edits; Cancel drops them as it says.
  const edits = useRef(false);
  edits.current = s.hasEdits(opened, w);
  const leave = () => (edits.current ? setAsking(true) : cancel());
  const askingNow = useRef(false);
  askingNow.current = asking;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      if (askingNow.current) {
        setAsking(false);
        return;
      }
      // Escape with unsaved notes reverts them and keeps the sheet.
      if (notesEdited.current?.()) return;
      leave();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      await saveSettings(opened, s.savedRecord(opened, w));
    } catch (e) {
      setError(errorMessage(e));
    } finally {
      setSaving(false);
    }
  };
  const arm = () => {
    setArmed(true);
    void deleteCounts(opened.id).then(setCounts, () => {});
  };
  const where = home && open.path.startsWith(home + '/') ? `~${open.path.slice(home.length)}` : open.path;
  const unfinishedNote = unfinishedText(
    w.actions.map((e) => e.record),
    places,
  );
  const footNote = unfinishedNote ?? REPOINT_NOTE;

  return (
    <div
      className="sheet-backdrop settings-backdrop"
      onPointerDown={(e) => (pressedOnBackdrop.current = e.target === e.currentTarget)}
      onClick={(e) => {
        // Only a press that began on the backdrop cancels: a selection dragged out of a field must not drop the edits.
        if (e.target === e.currentTarget && pressedOnBackdrop.current) leave();
        pressedOnBackdrop.current = false;
      }}
    >
      <div className="sheet settings-sheet" role="dialog" aria-label={s.SHEET_TITLE}>
        <div className="sheet-head">
          <span className="sheet-title">{s.SHEET_TITLE}</span>
          <span className="sheet-where settings-path">{where}</span>
          <button type="button" className="settings-close" title="Close" aria-label="Close" onClick={leave}>
            ×
          </button>
        </div>
        <div className="settings-tabs" role="tablist">
          {s.TABS.map((t) => (
            <button
              key={t}
              type="button"
              role="tab"
              data-tab={t}
              aria-selected={t === tab}
              className={`settings-tab${t === tab ? ' current' : ''}${problems[t] ? ' broken' : ''}`}
              title={
                problems[t] ||
                (t === 'Notes' && open.notesUnread ? (open.notesUnread === 1 ? '1 new note' : `${open.notesUnread} new notes`) : undefined)
              }
              onClick={() => setTab(t)}
            >
              {t}
              {problems[t] ? (
                <span className="settings-mark" aria-hidden="true">
                  !
                </span>
              ) : null}
              {t === 'Notes' && open.notesUnread ? <span className="settings-badge">{open.notesUnread}</span> : null}
            </button>
          ))}
        </div>
        <div className="settings-body" data-tab={tab}>
          {tab === 'Project' ? <ProjectTab w={w} setW={setW} /> : null}
          {tab === 'Repos' ? <ReposTab w={w} setW={setW} open={open} /> : null}
          {tab === 'Columns' ? <ColumnsTab w={w} setW={setW} open={open} /> : null}
          {tab === 'Fields' ? <FieldsTab w={w} setW={setW} /> : null}
          {tab === 'Actions' ? (
            <>
              <ActionEditor w={w} setW={setW} stored={opened} />
              <EnvBlock w={w} setW={setW} />
            </>
          ) : null}
          {tab === 'Agent' ? <AgentTab w={w} setW={setW} /> : null}
          {tab === 'Notes' ? <NotesTab project={opened.id} unread={open.notesUnread} edited={notesEdited} /> : null}
        </div>
        <div className="sheet-foot settings-foot">
          {armed ? (
            <>
              <button type="button" className="danger settings-delete-armed" onClick={() => void settingsIo().remove(opened)}>
                {s.deleteLabel(opened.name, counts)}
              </button>
              <button type="button" onClick={() => setArmed(false)}>
                Cancel
              </button>
            </>
          ) : (
            <>
              <button type="button" className="settings-delete" onClick={arm}>
                Delete project
              </button>
              {/* The unfinished actions' count already says why Save is off; any other reason takes the note's place. */}
              {blocked && !unfinishedNote ? (
                <span className="sheet-note settings-save-why" role="status">
                  {blocked}
                </span>
              ) : (
                <span className="sheet-note settings-foot-note">{footNote}</span>
              )}
              <button type="button" className="settings-cancel" onClick={cancel}>
                Cancel
              </button>
              <button
                type="button"
                className="primary settings-save"
                disabled={saving || blocked !== null}
                title={blocked ?? undefined}
                onClick={() => void save()}
              >
                Save
              </button>
            </>
          )}
        </div>
        {armed ? (
          <p className="settings-warning">{`The repos themselves are untouched. Morvex deletes what it made: the worktrees under ${where.replace(/\/project\.json$/, '')}, the event log, every review and every sketch.`}</p>
        ) : null}
        <Problem text={error} />
        {asking ? (
          <div className="settings-discard" role="alertdialog" aria-label={s.DISCARD_QUESTION}>
            <div className="settings-discard-box">
              <p>{s.DISCARD_QUESTION}</p>
              <div className="settings-discard-choices">
                <button type="button" className="btn danger settings-discard-yes" onClick={cancel}>
                  {s.DISCARD}
                </button>
                <button type="button" className="btn primary settings-discard-no" autoFocus onClick={() => setAsking(false)}>
                  {s.KEEP_EDITING}
                </button>
              </div>
            </div>
          </div>
        ) : null}
      </div>
    </div>
  );
}

// ---- Project ----

function ProjectTab({ w, setW }: TabProps) {
  const pattern = s.patternProblem(w.ticketBranch);
  const preview = s.patternPreview(w.ticketBranch);
  const over = s.parseOverrides(w.ticketBranches);
  const link = s.linkProblem(w.ticketUrl);
  const linkTo = s.linkPreview(w.ticketUrl);
  const set = (k: keyof s.Working) => (e: { target: { value: string } }) => {
    const v = e.target.value;
    setW((x) => ({ ...x, [k]: v }));
  };
  return (
    <>
      <Block title="Name" hint="shown on the tab">
        <input className="settings-name" value={w.name} onChange={set('name')} />
      </Block>
      <Block title="Ticket branches">
        {w.ticketBranch.trim() ? <Note text="{ticket} is the ticket key, {feature} the feature" /> : null}
        <input className="settings-pattern" placeholder="feature/{ticket}" value={w.ticketBranch} onChange={set('ticketBranch')} />
        {pattern ? (
          <Problem text={pattern} />
        ) : (
          <Note
            text={
              w.ticketBranch.trim()
                ? "A card merges into the branch the pattern makes, not the repo's default. A card missing a token the pattern names lands where it forks."
                : "Empty, so a ticket key is a label unless it is mapped below. Every card merges into its repo's default branch. Write a pattern to land ticket work on a branch of its own."
            }
          />
        )}
        {preview ? <p className="settings-preview">{`${preview.labels} → ${preview.branch}`}</p> : null}
      </Block>
      <Block title="Ticket branch overrides">
        <textarea
          className="settings-overrides"
          placeholder="MVX-418=feature/MVX-418-rework-import"
          value={w.ticketBranches}
          onChange={set('ticketBranches')}
        />
        {'problem' in over ? (
          <Problem text={over.problem} />
        ) : (
          <Note text="One KEY=branch per line, for a ticket whose branch the pattern names wrongly. A card with a mapped key merges into that branch instead. Cards already made keep where they land." />
        )}
      </Block>
      <Block title="Ticket links">
        <input
          className="settings-link"
          placeholder="https://yourcompany.atlassian.net/browse/{ticket}"
          value={w.ticketUrl}
          onChange={set('ticketUrl')}
        />
        {link ? (
          <Problem text={link} />
        ) : (
          <Note
            text={
              w.ticketUrl.trim()
                ? 'A ticket key on a card opens its ticket in the browser. A pattern without {ticket} refuses Save.'
                : 'Empty, so a ticket key on a card opens nothing. Write the address of a ticket to open one from its card.'
            }
          />
        )}
        {linkTo ? <p className="settings-preview">{`${s.SAMPLE_TICKET} → ${linkTo}`}</p> : null}
      </Block>
    </>
  );
}
// ---- Fields ----

function FieldsTab({ w, setW }: TabProps) {
  const setField = (i: number, patch: Partial<FieldRecord>) =>
    setW((x) => ({ ...x, fields: x.fields.map((f, k) => (k === i ? { ...f, ...patch } : f)) }));
  const problem = s.tabProblems(w, [], []).Fields;
  return (
    <Block title="Fields" hint="Order is the order on the card · drag to change">
      <div className="settings-list" data-drag-list="fields">
        {w.fields.map((f, i) => (
          <div key={i} className="settings-row field-row" data-drag-row data-drag-at={i}>
            <span
              className="drag-handle"
              onPointerDown={(e) => startDrag(e, (spot) => setW((x) => ({ ...x, fields: moveItem(x.fields, i, Number(spot.at)) })))}
            >
              ⠿
            </span>
            <input className="field-name" placeholder="PR" value={f.name} onChange={(e) => setField(i, { name: e.target.value })} />
            {f.name.trim() && fieldKey(f.name) ? <span className="field-var">{`MORVEX_FIELD_${fieldKey(f.name)}`}</span> : null}
            <ChoicePicker
              value={f.kind === 'text' ? 'text' : 'url'}
              title="What the field holds"
              label="Kind"
              choices={[
                { value: 'text', label: 'Text' },
                { value: 'url', label: 'URL' },
              ]}
              onPick={(v) => setField(i, { kind: v })}
            />
            <label>
              <input type="checkbox" checked={f.perRepo === true} onChange={(e) => setField(i, { perRepo: e.target.checked || undefined })} /> Per
              repo
            </label>
            <label>
              <input type="checkbox" checked={f.onCard === true} onChange={(e) => setField(i, { onCard: e.target.checked || undefined })} /> On card
            </label>
            <button type="button" title="Remove this field" onClick={() => setW((x) => ({ ...x, fields: x.fields.filter((_, k) => k !== i) }))}>
              Remove
            </button>
          </div>
        ))}
      </div>
      <Problem text={problem} />
      <button type="button" className="field-add" onClick={() => setW((x) => ({ ...x, fields: [...x.fields, { name: '', kind: 'url' }] }))}>
        Add field…
      </button>
      <Note text="A card fills in each field in its Task tab. A command reads it as the variable beside its name. Per repo gives each repo on a card its own value. On card draws the value on the card. Unticked, it shows only in the Task tab and the card header. Deleting a field hides its values. Adding it back shows them again." />
    </Block>
  );
}

// ---- Environment and Agent ----

function EnvBlock({ w, setW }: TabProps) {
  const env = s.parseEnv(w.env);
  return (
    <Block title="Environment">
      <textarea
        className="settings-env"
        placeholder="MORVEX_HOME=$MORVEX_SCRATCH/morvex"
        value={w.env}
        onChange={(e) => setW((x) => ({ ...x, env: e.target.value }))}
      />
      {'problem' in env ? (
        <Problem text={env.problem} />
      ) : (
        <>
          <Note text="One NAME=value per line. Morvex sets them on every window that an action opens, and on every prompt action's turn." />
          <Note text="Morvex already sets these on a card's line: MORVEX_TASK, MORVEX_PROJECT, MORVEX_EVENTS, MORVEX_PORT, MORVEX_SCRATCH and MORVEX_TICKET. The port is the card's alone, and the scratch is a directory of its own. The ticket is unset on a card without a key." />
          <Note text="A command's line also gets MORVEX_TARGET. It is the branch the card lands on in the repo that the command runs in." />
          <Note text="Only those and $HOME expand in a value, because it reaches tmux and not a shell." />
        </>
      )}
    </Block>
  );
}

function AgentTab({ w, setW }: TabProps) {
  const lines = w.assistantAllow.split('\n').length;
  return (
    <>
      <Block title="Assistant instructions">
        <textarea
          className="settings-assistant"
          placeholder="Project context and conventions"
          value={w.assistantInstructions}
          onChange={(e) => setW((x) => ({ ...x, assistantInstructions: e.target.value }))}
        />
        <Note text="Morvex appends this to its own instructions for the project assistant. The running conversation keeps the old copy until you Clear it or restart the app." />
      </Block>
      <Block title="Task instructions">
        <textarea
          className="settings-task"
          placeholder="Definition of done and required checks"
          value={w.taskInstructions}
          onChange={(e) => setW((x) => ({ ...x, taskInstructions: e.target.value }))}
        />
        <Note text="Morvex appends this to the task protocol it gives every card's agent. A running session keeps the old copy; the next launch gets this one. Put what belongs in the repo in its CLAUDE.md instead — this reaches every repo on the project." />
      </Block>
      <Block title="Allowed tools" hint="One pattern per line">
        <div className="numbered">
          <pre className="numbered-lines" aria-hidden="true">
            {Array.from({ length: Math.max(4, lines + 1) }, (_, k) => k + 1).join('\n')}
          </pre>
          <textarea
            className="settings-allow"
            rows={Math.max(4, lines + 1)}
            placeholder={'mcp__morvex__get_project\nmcp__github__*'}
            value={w.assistantAllow}
            onChange={(e) => setW((x) => ({ ...x, assistantAllow: e.target.value }))}
          />
        </div>
        <Note text="For every Claude Code that Morvex starts. An unlisted tool is denied outright to the project assistant and to prompt actions; a card's own session stops and asks you. mcp__* grants everything on your servers, merges and ticket moves included. A Codex session reaches none of them either way." />
      </Block>
      <label className="settings-trust">
        <input type="checkbox" checked={w.trustScripts} onChange={(e) => setW((x) => ({ ...x, trustScripts: e.target.checked }))} /> Run new scripts
        without approval
      </label>
      <Note text="A prompt kept as a script saves a script that can run anything the shell can. Off, each new or changed script waits until you approve it." />
    </>
  );
}

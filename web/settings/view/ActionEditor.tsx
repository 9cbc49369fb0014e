// The Actions tab: the project's buttons in button order, one open at a time, with the blocks of its kind. The rules
// (problems, descriptions, renames, copies, places) live in ../actionEditor.ts.
import { useEffect, useState, type ReactNode } from 'react';
import { recentBranches } from '../../sessions/repoChecks';
import { startDrag, moveItem } from '../../ui/dragList';
import { AgentModelPicker } from '../../ui/AgentModelPicker';
import { agentList } from '../../agents/registry';
import { ActionNotes, KeepAsScript } from '../../actions/view/KeptScript';
import { openProject } from '../../board/board';
import type { ActionRecord, ProjectRecord } from '../../project/project';
import { kindOf } from '../../project/rules';
import * as e from '../actionEditor';
import * as s from '../sheet';
import { Block } from './Block';

type Props = { w: s.Working; setW: (f: (w: s.Working) => s.Working) => void; stored: ProjectRecord };

const NEW_ACTION: ActionRecord = { kind: 'merge', name: '', merge: '' };

export function ActionEditor({ w, setW, stored }: Props) {
  const [openAt, setOpenAt] = useState<number | null>(null);
  const places = s.placesFor(w);
  const columnIds = s.boardColumns({ columns: s.columnsWithIds(w.columns) });
  const label = (id: string) => s.placeLabel(w, id);
  const setList = (f: (list: e.EditedAction[]) => e.EditedAction[]) => setW((x) => ({ ...x, actions: f(x.actions) }));
  const remove = (i: number) => {
    const name = w.actions[i]!.record.name;
    setW((x) => ({ ...x, ...e.removeRefs(x, name), actions: x.actions.filter((_, k) => k !== i) }));
    setOpenAt(null);
  };
  const copy = (i: number) => {
    setList((list) => e.copyAction(list, i));
    setOpenAt(i + 1);
  };
  return (
    <Block title="Actions" hint="Button order · drag to reorder">
      <div className="settings-list" data-drag-list="actions">
        {w.actions.map((a, i) => {
          const problems = e.actionProblems(a.record, places);
          const block = e.removeBlock(a.record.name, w);
          const name = a.record.name.trim();
          return (
            <div
              key={i}
              className={`settings-row action-row${openAt === i ? ' open' : ''}`}
              data-drag-row
              data-drag-at={i}
              data-action={a.record.name}
            >
              <div className="action-head">
                <span className="drag-handle" onPointerDown={(ev) => startDrag(ev, (spot) => setList((list) => moveItem(list, i, Number(spot.at))))}>
                  ⠿
                </span>
                <span className="action-kind">{kindOf(a.record)}</span>
                <span className={`action-name${name ? '' : ' placeholder'}`}>{name || e.NAME_PLACEHOLDER}</span>
                <span className="action-where">{e.whereText(a.record, places, columnIds, label)}</span>
                {openAt === i ? null : (
                  <button type="button" className="action-edit" onClick={() => setOpenAt(i)}>
                    {problems.length ? 'Open' : 'Edit'}
                  </button>
                )}
                <button type="button" className="action-copy" title="Copy this action" onClick={() => copy(i)}>
                  Copy
                </button>
                <button type="button" className="action-remove" disabled={!!block} title={block ?? 'Remove this action'} onClick={() => remove(i)}>
                  Remove
                </button>
              </div>
              {problems.length ? (
                <ul className="action-problems">
                  {problems.map((p) => (
                    <li key={p} className="settings-problem">
                      ⚠ {p}
                    </li>
                  ))}
                </ul>
              ) : openAt === i ? null : (
                <p className="settings-note action-text">
                  {kindOf(a.record) === 'merge' ? e.describe(a.record, places) : String(a.record[e.textKey(a.record)] ?? '')}
                </p>
              )}
              {openAt === i ? (
                <OpenAction w={w} setW={setW} i={i} places={places} columnIds={columnIds} stored={stored} onDone={() => setOpenAt(null)} />
              ) : null}
            </div>
          );
        })}
      </div>
      <button
        type="button"
        className="action-add"
        title="a button on every started card"
        onClick={() => {
          setList((list) => [...list, { record: { ...NEW_ACTION }, shelf: {} }]);
          setOpenAt(w.actions.length);
        }}
      >
        Add action…
      </button>
      <p className="settings-note">
        {"A command on the project's row runs in its own worktree, one per repo at its default branch, so it never touches your checkout. MORVEX_REPOS points at your registered checkouts. A prompt on that row goes to the project assistant, and the answer appears in the dock." +
          (w.repos.length > 1 ? ' Turning a repo off and on again moves it to the end of the merge order.' : '')}
      </p>
    </Block>
  );
}

function Toggle({
  on,
  onLabel,
  offLabel,
  onChange,
  className,
}: {
  on: boolean;
  onLabel: string;
  offLabel: string;
  onChange(v: boolean): void;
  className?: string;
}) {
  return (
    <button type="button" className={`btn toggle ${className ?? ''}${on ? ' on' : ''}`} aria-pressed={on} onClick={() => onChange(!on)}>
      {on ? onLabel : offLabel}
    </button>
  );
}

const Sub = ({ title, hint, children }: { title: string; hint?: string; children: ReactNode }) => (
  <div className="action-block">
    <h5>
      {title}
      {hint ? <span className="settings-hint"> {hint}</span> : null}
    </h5>
    {children}
  </div>
);

function OpenAction({ w, setW, i, places, columnIds, stored, onDone }: Props & { i: number; places: string[]; columnIds: string[]; onDone(): void }) {
  const edited = w.actions[i]!;
  const a = edited.record;
  const kind = kindOf(a);
  const set = (patch: Partial<ActionRecord>) =>
    setW((x) => ({ ...x, actions: x.actions.map((y, k) => (k === i ? { ...y, record: drop({ ...y.record, ...patch }) } : y)) }));
  const rename = (to: string) => {
    const from = a.name;
    setW((x) => ({
      ...x,
      ...e.renameRefs(x, from, to),
      actions: x.actions.map((y, k) => (k === i ? { ...y, record: { ...y.record, name: to } } : y)),
    }));
  };
  const onProject = e.shownIn(a, places).includes('project');
  const writable = e.writableRepos(w.repos);
  const copyLine = e.copyLine(edited, columnIds, places);
  const oneLine = (v: string) => v.replace(/[\r\n]+/g, ' ');
  const saved = e.storedAction(stored.actions, a.name);
  return (
    <div className="action-editor">
      <div className="action-editor-head">
        <span className="kind-switch" role="group" aria-label="Kind">
          {e.KINDS.map((k) => (
            <button
              key={k}
              type="button"
              data-kind={k}
              aria-pressed={k === kind}
              className={k === kind ? 'on' : ''}
              onClick={() => setW((x) => ({ ...x, actions: x.actions.map((y, n) => (n === i ? e.switchKind(y, k) : y)) }))}
            >
              {k}
            </button>
          ))}
        </span>
        {/* A new action opens unnamed: the name is what the person types first. */}
        <input
          className="action-name-input"
          placeholder={e.NAME_PLACEHOLDER}
          value={a.name}
          autoFocus={a.name === ''}
          onChange={(ev) => rename(ev.target.value)}
        />
        <button type="button" className="btn action-done" onClick={onDone}>
          Done
        </button>
      </div>
      <p className="settings-note action-description">{e.describe(a, places)}</p>
      {copyLine ? <p className="settings-note action-copied">{copyLine}</p> : null}
      {kind === 'merge' ? (
        <>
          <Sub title="Merges into">
            <input
              className="action-merge"
              placeholder="test"
              list={`merge-branches-${i}`}
              value={String(a.merge ?? '')}
              onChange={(ev) => set({ merge: ev.target.value })}
            />
            <BranchList
              id={`merge-branches-${i}`}
              paths={(Array.isArray(a.repos) ? writable.filter((r) => (a.repos as string[]).includes(r.name)) : writable).map((r) => r.path)}
            />
          </Sub>
          {onProject ? (
            <Sub title="Source branch">
              <input className="action-from" placeholder="main" value={String(a.from ?? '')} onChange={(ev) => set({ from: ev.target.value })} />
            </Sub>
          ) : null}
          <Sub title="Pre-push check" hint="optional · failure cancels push">
            <input
              className="action-check"
              placeholder="npm run build"
              value={String(a.check ?? '')}
              onKeyDown={(ev) => ev.key === 'Enter' && ev.preventDefault()}
              onChange={(ev) => set({ check: oneLine(ev.target.value) })}
            />
          </Sub>
          <Sub title="On a conflict">
            <label>
              <input type="checkbox" checked={a.askOnConflict === true} onChange={(ev) => set({ askOnConflict: ev.target.checked || undefined })} />{' '}
              Ask agent on its own
            </label>
            <p className="settings-note">
              On, a conflict goes straight to an agent. Morvex checks the result and pushes it. Other failures still wait for Ask agent.
            </p>
          </Sub>
          {writable.length > 1 ? (
            <Sub title="Merge order" hint="toggle off and on to move last">
              {(() => {
                const order = Array.isArray(a.repos) ? (a.repos as string[]) : writable.map((r) => r.name);
                return writable.map((r) => (
                  <button
                    key={r.name}
                    type="button"
                    className={`pill merge-repo${order.includes(r.name) ? ' on' : ''}`}
                    aria-pressed={order.includes(r.name)}
                    onClick={() =>
                      setW((x) => ({
                        ...x,
                        actions: x.actions.map((y, k) => (k === i ? { ...y, record: e.toggleMergeRepo(y.record, r.name, x.repos) } : y)),
                      }))
                    }
                  >
                    {r.name}
                    {order.includes(r.name) ? ` ${order.indexOf(r.name) + 1}` : ''}
                  </button>
                ));
              })()}
            </Sub>
          ) : null}
        </>
      ) : null}
      {kind === 'command' ? (
        <>
          <Sub title="Command" hint="one line, one worktree">
            <input
              className="action-command"
              placeholder="npm run dev"
              value={String(a.command ?? '')}
              onChange={(ev) => set({ command: oneLine(ev.target.value) })}
            />
          </Sub>
          <RunIn w={w} a={a} set={set} />
          <Sub title="Run mode">
            <Toggle
              className="action-exits"
              on={a.exits === true}
              onLabel="Wait for exit"
              offLabel="Leave window running"
              onChange={(v) => set({ exits: v || undefined })}
            />
            <p className="settings-note">On, a line still going after 20 minutes is killed.</p>
          </Sub>
          <Options a={a} set={set} />
          <Params a={a} set={set} />
        </>
      ) : null}
      {kind === 'prompt' ? (
        <>
          <Sub title="Prompt" hint="one turn · resize from the corner">
            <textarea
              className="action-prompt"
              placeholder="Write release notes for this branch into CHANGELOG.md"
              rows={Math.max(3, String(a.prompt ?? '').split('\n').length + 1)}
              value={String(a.prompt ?? '')}
              onChange={(ev) => set({ prompt: ev.target.value })}
            />
          </Sub>
          <Sub title="Agent and model">
            <AgentModelPicker
              agents={agentList()}
              agent={typeof a.agent === 'string' && a.agent ? a.agent : 'claude'}
              model={typeof a.model === 'string' ? a.model : ''}
              title="Choose the agent and model. Default uses your CLI settings."
              need="turn"
              onPick={(agent, model) => set({ agent: agent === 'claude' ? undefined : agent, model: model || undefined })}
            />
          </Sub>
          <Sub title="Worktree">
            <Toggle
              className="action-worktree"
              on={a.needsWorktree !== false}
              onLabel="Card worktree"
              offLabel="Project worktree"
              onChange={(v) => set({ needsWorktree: v ? undefined : false })}
            />
            <p className="settings-note">On, a card with no worktree shows no button.</p>
          </Sub>
          <Sub title="Gate response">
            <button
              type="button"
              className={`pill${a.answers !== 'comments' ? ' on' : ''}`}
              title="Yes or no"
              onClick={() => set({ answers: undefined })}
            >
              Decision
            </button>
            <button
              type="button"
              className={`pill${a.answers === 'comments' ? ' on' : ''}`}
              title="No comments means yes"
              onClick={() => set({ answers: 'comments' })}
            >
              Review comments
            </button>
            <p className="settings-note">
              {a.answers === 'comments' ? 'No comments opens the gate. Any comment refuses it.' : 'A turn that never calls decide refuses the gate.'}
            </p>
          </Sub>
          {a.answers === 'comments' ? (
            <Sub title="Review rounds">
              {(() => {
                const n = typeof a.rounds === 'number' && a.rounds >= 1 ? a.rounds : 3;
                const to = (k: number) => set({ rounds: k === 3 ? undefined : k });
                return (
                  <>
                    <button type="button" aria-label="One round fewer" title="One round fewer" disabled={n <= 1} onClick={() => to(n - 1)}>
                      −
                    </button>
                    <span className="rounds">{n}</span>
                    <button type="button" aria-label="One round more" title="One round more" onClick={() => to(n + 1)}>
                      +
                    </button>
                    <p className="settings-note">At the cap, its comments stay in the pane unsent.</p>
                  </>
                );
              })()}
            </Sub>
          ) : null}
          {onProject ? (
            <Sub title="Conversation">
              <label>
                <input type="checkbox" checked={a.newTab === true} onChange={(ev) => set({ newTab: ev.target.checked || undefined })} /> New tab
              </label>
              <p className="settings-note">On, each press on the project opens a new assistant tab.</p>
            </Sub>
          ) : null}
          <Options a={a} set={set}>
            <KeepAsScript
              project={{ ...stored, repos: w.repos }}
              action={a}
              stored={e.keptPanelShown(saved, stored.id === openProject())}
              onChange={(next) => setW((x) => ({ ...x, actions: x.actions.map((y, k) => (k === i ? { ...y, record: next } : y)) }))}
            />
          </Options>
          {saved && e.notesShown(a, saved, places) ? <ActionNotes project={stored.id} action={saved.name} /> : null}
          <Params a={a} set={set} />
        </>
      ) : null}
      <ShowIn a={a} set={set} places={places} w={w} />
    </div>
  );
}

/** The local branches of the repos a merge merges in, as suggestions. */
function BranchList({ id, paths }: { id: string; paths: string[] }) {
  const [branches, setBranches] = useState<string[]>([]);
  const key = paths.join('\n');
  useEffect(() => {
    let live = true;
    void Promise.all(paths.map((p) => recentBranches(p))).then((lists) => live && setBranches([...new Set(lists.flat())]));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return (
    <datalist id={id}>
      {branches.map((b) => (
        <option key={b} value={b} />
      ))}
    </datalist>
  );
}

/** A record without the optional keys set to undefined. */
function drop(a: ActionRecord): ActionRecord {
  const out = { ...a };
  for (const k of Object.keys(out)) if (out[k] === undefined) delete out[k];
  return out;
}

function RunIn({ w, a, set }: { w: s.Working; a: ActionRecord; set(p: Partial<ActionRecord>): void }) {
  const repos = e.writableRepos(w.repos).map((r) => r.name);
  if (typeof a.repo === 'string' && a.repo && !repos.includes(a.repo)) repos.push(a.repo);
  // "any repo" is always a choice, so one repo already makes two.
  if (!repos.length) return null;
  return (
    <Sub title="Run in">
      <button type="button" className={`pill${!a.repo ? ' on' : ''}`} onClick={() => set({ repo: undefined })}>
        any repo
      </button>
      {repos.map((r) => (
        <button key={r} type="button" className={`pill${a.repo === r ? ' on' : ''}`} onClick={() => set({ repo: r })}>
          {r}
        </button>
      ))}
    </Sub>
  );
}

function Options({ a, set, children }: { a: ActionRecord; set(p: Partial<ActionRecord>): void; children?: ReactNode }) {
  return (
    <Sub title="Options">
      {children}
      <label title="Skips columns after Review until the branch moves.">
        <input
          type="checkbox"
          className="action-once"
          checked={a.once === 'ticket'}
          onChange={(ev) => set({ once: ev.target.checked ? 'ticket' : undefined })}
        />{' '}
        Once per ticket
      </label>
      <label title="Waits while another run uses this repo.">
        <input
          type="checkbox"
          className="action-queue"
          checked={a.queue === 'repo'}
          onChange={(ev) => set({ queue: ev.target.checked ? 'repo' : undefined })}
        />{' '}
        One at a time per repo
      </label>
    </Sub>
  );
}

function Params({ a, set }: { a: ActionRecord; set(p: Partial<ActionRecord>): void }) {
  const params = e.paramsOf(a);
  const put = (list: { name: string; default?: string }[]) =>
    set({ params: list.length ? list.map((p) => (p.default ? p : { name: p.name })) : undefined });
  const names = params.map((p) => p.name.trim());
  const bad = names.some((n) => !/^[A-Za-z_][A-Za-z0-9_]*$/.test(n));
  const twice = names.find((n, k) => n && names.indexOf(n) !== k);
  const unread = e.unreadParams(a);
  const what = kindOf(a) === 'command' ? 'line' : 'prompt';
  return (
    <Sub title="Parameters">
      {params.map((p, k) => (
        <div key={k} className="param-row">
          <input
            className="param-name"
            placeholder="Name"
            value={p.name}
            onChange={(ev) => put(params.map((x, n) => (n === k ? { ...x, name: ev.target.value.trim() } : x)))}
          />
          <input
            className="param-default"
            placeholder="Default"
            value={p.default ?? ''}
            onChange={(ev) => put(params.map((x, n) => (n === k ? { ...x, default: ev.target.value } : x)))}
          />
          <button type="button" title="Remove this parameter" onClick={() => put(params.filter((_, n) => n !== k))}>
            Remove
          </button>
        </div>
      ))}
      <button type="button" className="btn param-add" title="use as ${Name}" onClick={() => put([...params, { name: '' }])}>
        Add a parameter…
      </button>
      {params.some((p) => !p.default) ? (
        <p className="settings-note">
          A parameter with no default stops a column's arrival from running this. Somebody has to press the button and type it.
        </p>
      ) : null}
      {bad ? (
        <p className="settings-note">
          A parameter's name is what the text reads it by, so it starts with a letter or an underscore and holds letters, digits and underscores.
        </p>
      ) : null}
      {twice ? <p className="settings-note">{e.namedTwice(twice)}</p> : null}
      {unread.length ? (
        <p className="settings-note">{`The ${what} never reads ${unread.join(', ')}. Write \${${unread[0]}} where the value goes.`}</p>
      ) : null}
    </Sub>
  );
}

function ShowIn({ a, set, places, w }: { a: ActionRecord; set(p: Partial<ActionRecord>): void; places: string[]; w: s.Working }) {
  const at = e.shownIn(a, places);
  const custom = e.showInOf(a) !== undefined;
  const columns = places.filter((p) => p !== 'project' && s.boardColumns({ columns: s.columnsWithIds(w.columns) }).includes(p));
  return (
    <Sub title="Show in">
      <p className="settings-note">{custom ? 'Custom · new columns are added' : 'All columns · includes new columns'}</p>
      {custom ? null : (
        <button type="button" className="btn show-customize" onClick={() => set({ showIn: columns })}>
          Customize
        </button>
      )}
      <div className="show-places">
        {places.map((p) => {
          const label = p === 'project' ? 'Project' : s.placeLabel(w, p);
          return (
            <button
              key={p}
              type="button"
              className={`pill show-place${at.includes(p) ? ' on' : ''}`}
              data-place={p}
              aria-pressed={at.includes(p)}
              title={p === 'project' ? "A button on the project's own row, with no card" : `Cards in ${label}`}
              onClick={() => set({ showIn: e.togglePlace(a, p, places).showIn })}
            >
              {label}
            </button>
          );
        })}
      </div>
      {at.length ? null : <p className="settings-note">{e.NOT_SHOWN}</p>}
    </Sub>
  );
}

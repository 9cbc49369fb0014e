// The action buttons: the selected card's in the card pane's head, the project's own in the board's head, each with
// its mark, its parameter form and its run popover; and the grant controls and Ask agent presses the toasts and
// notices carry. What they show is buttons.ts's.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { adapterOf } from '../../agents/registry';
import { host } from '../../base/host';
import { boardOf, cardIn, type Board, type Card, type RunRecord } from '../../board/board';
import { showWindowInPane } from '../../board/pane';
import type { ActionRecord, ProjectRecord } from '../../project/project';
import { projectById } from '../../project/project';
import { notify, type Notice } from '../../ui/notices';
import { useStore } from '../../ui/useStore';
import { askOnCard, askOnProject } from '../ask';
import {
  askableRepos,
  askOffers,
  askTitle,
  cardButtons,
  cardTitle,
  deniedText,
  elapsedText,
  formFields,
  IN_FLIGHT_TITLE,
  markOf,
  opensForm,
  OUTPUT_NOT_CAPTURED,
  ownAction,
  popoverLines,
  popoverPlace,
  projectButtons,
  projectTitle,
  projectTone,
  runnable,
  shownState,
  SHOW_LAST_RUN,
  SHOW_RUN,
  STATE_WORDS,
  submitLabel,
  viaOf,
  type Mark,
} from '../buttons';
import { stopProcess } from '../command';
import { KeptScriptPanel } from './KeptScript';
import { grantTools, isRunning, runOnCard, runOnProject } from '../engine';
import { handleOf, outsidePress, projectKey, rowOf, runRows, startRow, type Again, type OutsidePress, type RunRow } from '../rows';
import { going } from '../runs';
import { isGrant } from '../shown';
import { errorMessage } from '../../base/errors';
import '../../styles/actions.css';
import { appWindow } from '../../board/services/appWindow';

const EDIT_ALLOW = 'Edit allowed tools';
const NO_CARD_FOR_WINDOW = 'Select a card: its Terminal tab shows the window.';

type Records = Record<string, RunRecord> | undefined;

/** Where a group of buttons runs: on a card, or on the project. */
interface Place {
  project: ProjectRecord;
  card: Card | null;
  key: string;
  records(a: ActionRecord): Records;
  run(a: ActionRecord, again: Again): void;
  /** Whether another run of the card (or project) is in flight. */
  busy(): boolean;
  canRunAgain(a: ActionRecord): boolean;
  /** A run the card engine performs itself: its button and popover show it and never start one. */
  tracked(a: ActionRecord): boolean;
  /** The card whose Terminal tab shows a window. */
  windowCard: string | null;
}

/** Ticks each second while `on`. */
function useTick(on: boolean): number {
  const [now, setNow] = useState(() => host().now());
  useEffect(() => {
    if (!on) return;
    const t = setInterval(() => setNow(host().now()), 1000);
    return () => clearInterval(t);
  }, [on]);
  return on ? now : host().now();
}

const agentFacts = (a: ActionRecord) => {
  try {
    const t = adapterOf(typeof a.agent === 'string' && a.agent ? a.agent : 'claude').turn;
    return { runsCommands: t.runsCommands, readsAllow: t.readsAllow };
  } catch {
    return { runsCommands: false, readsAllow: false };
  }
};

// ---- The groups ----

/** The selected card's buttons (keyed by the card, so selecting another closes the form and the popover). */
export function CardActions({ project, card }: { project: ProjectRecord; card: Card }) {
  const rows = useStore(runRows);
  useStore(going);
  const row = rows.get(card.id) ?? null;
  const place: Place = {
    project,
    card,
    key: card.id,
    records: (a) => card.ranByAction?.[a.name],
    run: (a, again) => {
      const h = startRow(card.id, a, { again });
      // The project as saved last: a grant just made must reach this run.
      void runOnCard(projectById(project.id) ?? project, card, a, { values: again.values, reading: again.reading, row: h }).catch((e) =>
        notify(errorMessage(e), { task: card.id, card: card.title, action: a.name }),
      );
    },
    busy: () => isRunning(card.id),
    canRunAgain: (a) => ownAction(project, a) && runnable(project, a, card),
    tracked: (a) => !ownAction(project, a),
    windowCard: card.id,
  };
  const shown = cardButtons(project, card, row);
  if (!shown.length) return null;
  return (
    <Buttons
      place={place}
      row={row}
      actions={shown}
      title={(a) =>
        place.tracked(a)
          ? row?.action.name === a.name && (row.state === 'running' || row.state === 'waiting')
            ? SHOW_RUN
            : SHOW_LAST_RUN
          : cardTitle(project, a, card, agentFacts(a), card.ranByAction?.[a.name])
      }
      className="card-actions"
    />
  );
}

/** The project's own buttons in the board's head. */
/** Where the project row's actions run: the project's own worktrees, its run row and stored records. */
function projectPlace(project: ProjectRecord, board: Board | null, row: RunRow | null, selected: string | null): Place {
  const key = projectKey(project.id);
  const stored = (board?.ranByProjectAction ?? {}) as Record<string, Records>;
  return {
    project,
    card: null,
    key,
    records: (a) => stored[a.name],
    run: (a, again) => {
      const h = startRow(key, a, { again });
      void runOnProject(projectById(project.id) ?? project, a, { values: again.values, row: h }).catch((e) =>
        notify(errorMessage(e), { action: a.name }),
      );
    },
    busy: () => (row?.state === 'running' || row?.state === 'waiting') ?? false,
    canRunAgain: (a) => projectButtons(project, null).some((x) => x.name === a.name),
    tracked: () => false,
    windowCard: selected,
  };
}

export function ProjectActions({ project, board, selected }: { project: ProjectRecord; board: Board | null; selected: string | null }) {
  const rows = useStore(runRows);
  useStore(going);
  const key = projectKey(project.id);
  const row = rows.get(key) ?? null;
  const stored = (board?.ranByProjectAction ?? {}) as Record<string, Records>;
  const now = useTick(true);
  const place = projectPlace(project, board, row, selected);
  const shown = projectButtons(project, row);
  const pressed = useStore(outsidePress);
  const outside = pressed?.project === project.id ? pressed : null;
  if (!shown.length) return null;
  const running = (a: ActionRecord) => row?.action.name === a.name && (row.state === 'running' || row.state === 'waiting');
  return (
    <Buttons
      place={place}
      row={row}
      actions={shown}
      title={(a) => projectTitle(project, a, stored[a.name], running(a), now)}
      tone={(a) => projectTone(stored[a.name])}
      className="project-actions"
      outside={outside}
    />
  );
}

/** `fromTile`: a tile's script opened it, so it leaves the focus where the person put it. */
type Open = { action: string; what: 'form' | 'popover'; anchor: DOMRect; values?: Record<string, string>; fromTile?: boolean } | null;

function Buttons({
  place,
  row,
  actions,
  title,
  tone,
  className,
  outside = null,
}: {
  place: Place;
  row: RunRow | null;
  actions: ActionRecord[];
  title: (a: ActionRecord) => string;
  tone?: (a: ActionRecord) => string | null;
  className: string;
  /** A press from a dashboard tile to show. */
  outside?: OutsidePress | null;
}) {
  const [open, setOpen] = useState<Open>(null);
  const holder = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    if (!outside) return;
    outsidePress.set(null);
    const at = holder.current?.querySelector<HTMLElement>(`.action-button[data-action="${CSS.escape(outside.action)}"]`);
    if (at) setOpen({ action: outside.action, what: outside.what, anchor: at.getBoundingClientRect(), values: outside.values, fromTile: true });
  }, [outside]);
  const rowRuns = row !== null && (row.state === 'running' || row.state === 'waiting');
  const start = (a: ActionRecord, values: Record<string, string>, anchor: DOMRect) => {
    setOpen({ action: a.name, what: 'popover', anchor });
    place.run(a, { values, reading: false });
  };
  const press = (a: ActionRecord, el: HTMLElement) => {
    const anchor = el.getBoundingClientRect();
    if ((row?.action.name === a.name && rowRuns) || place.tracked(a)) return setOpen({ action: a.name, what: 'popover', anchor });
    if (opensForm(a)) return setOpen({ action: a.name, what: 'form', anchor });
    start(a, {}, anchor);
  };
  const shownAction = open ? actions.find((a) => a.name === open.action) : undefined;
  return (
    <span ref={holder} className={`action-buttons ${className}`}>
      {actions.map((a) => {
        const mine = row?.action.name === a.name ? row : null;
        const mark: Mark = markOf(place.records(a), mine);
        const disabled = rowRuns && row!.action.name !== a.name;
        const t = tone?.(a);
        return (
          <span key={a.name} className="action-button-wrap">
            <button
              type="button"
              className={`action-button${mark ? ` mark-${mark}` : ''}${t ? ` tone-${t}` : ''}`}
              data-action={a.name}
              title={title(a)}
              disabled={disabled}
              onClick={(e) => press(a, e.currentTarget)}
            >
              {a.name}
            </button>
            {mark ? (
              <button
                type="button"
                className={`action-mark mark-${mark}`}
                data-action={a.name}
                title={mark === 'running' ? SHOW_RUN : SHOW_LAST_RUN}
                onClick={(e) => setOpen({ action: a.name, what: 'popover', anchor: e.currentTarget.getBoundingClientRect() })}
              >
                {mark === 'running' ? '●' : mark === 'failed' ? '✕' : mark === 'landed' ? '✓' : '■'}
              </button>
            ) : null}
          </span>
        );
      })}
      {open && shownAction ? (
        <Floating anchor={open.anchor} onClose={() => setOpen(null)}>
          {open.what === 'form' ? (
            <ParamForm
              action={shownAction}
              onProject={place.card === null}
              initial={open.values}
              takeFocus={!open.fromTile}
              onCancel={() => setOpen(null)}
              onSubmit={(values) => start(shownAction, values, open.anchor)}
            />
          ) : (
            <RunPopover place={place} action={shownAction} row={row?.action.name === shownAction.name ? row : null} onClose={() => setOpen(null)} />
          )}
        </Floating>
      ) : null}
    </span>
  );
}

/**
 * The form (or the running action's popover) of a project action a dashboard tile pressed, under that tile's head.
 * Only the person's press in the form runs it.
 */
export function TilePress({ project, board, tile, at }: { project: ProjectRecord; board: Board | null; tile: string; at: () => HTMLElement | null }) {
  const rows = useStore(runRows);
  useStore(going);
  const pressed = useStore(outsidePress);
  const [open, setOpen] = useState<Open>(null);
  const row = rows.get(projectKey(project.id)) ?? null;
  useEffect(() => {
    if (!pressed || pressed.project !== project.id || pressed.tile !== tile) return;
    outsidePress.set(null);
    const el = at();
    if (el) setOpen({ action: pressed.action, what: pressed.what, anchor: el.getBoundingClientRect(), values: pressed.values });
  }, [pressed, project.id, tile, at]);
  const action = open ? projectButtons(project, row).find((a) => a.name === open.action) : undefined;
  if (!open || !action) return null;
  const place = projectPlace(project, board, row, null);
  return (
    <Floating anchor={open.anchor} onClose={() => setOpen(null)}>
      {open.what === 'form' ? (
        <ParamForm
          action={action}
          onProject
          initial={open.values}
          takeFocus={false}
          onCancel={() => setOpen(null)}
          onSubmit={(values) => {
            setOpen({ ...open, what: 'popover' });
            place.run(action, { values, reading: false });
          }}
        />
      ) : (
        <RunPopover place={place} action={action} row={row?.action.name === action.name ? row : null} onClose={() => setOpen(null)} />
      )}
    </Floating>
  );
}

/** A box under its anchor that closes on Escape or a press outside it. */
function Floating({ anchor, onClose, children }: { anchor: DOMRect; onClose: () => void; children: React.ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      close.current();
    };
    const onDown = (e: PointerEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) close.current();
    };
    window.addEventListener('keydown', onKey, true);
    // After the press that opened it.
    const t = setTimeout(() => window.addEventListener('pointerdown', onDown, true));
    return () => {
      clearTimeout(t);
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('pointerdown', onDown, true);
    };
  }, []);
  const at = popoverPlace({ left: anchor.left, bottom: anchor.bottom }, { width: window.innerWidth, height: window.innerHeight });
  return (
    <div ref={ref} className="popover action-popover" role="dialog" style={{ left: at.left, top: at.top, width: at.width, maxHeight: at.maxHeight }}>
      {children}
    </div>
  );
}

// ---- The parameter form ----

function ParamForm({
  action,
  onProject,
  initial,
  takeFocus,
  onSubmit,
  onCancel,
}: {
  action: ActionRecord;
  onProject: boolean;
  initial?: Record<string, string>;
  /** Whether the first field takes the focus: only when the person's own press opened the form. */
  takeFocus: boolean;
  onSubmit: (values: Record<string, string>) => void;
  onCancel: () => void;
}) {
  const fields = formFields(action);
  const [values, setValues] = useState<Record<string, string>>(() => Object.fromEntries(fields.map((f) => [f.name, initial?.[f.name] ?? f.value])));
  const first = useRef<HTMLInputElement>(null);
  useEffect(() => {
    // A form a tile asked for would otherwise take the keys the person is typing elsewhere, and their Enter run it.
    if (!takeFocus) return;
    first.current?.focus();
    first.current?.select();
  }, []);
  return (
    <form
      className="action-form"
      onSubmit={(e) => {
        e.preventDefault();
        onSubmit(values);
      }}
    >
      {fields.map((f, i) => (
        <label key={f.name} className="action-param">
          <span>{f.name}</span>
          <input
            ref={i === 0 ? first : undefined}
            name={f.name}
            placeholder={f.placeholder}
            value={values[f.name] ?? ''}
            onChange={(e) => setValues({ ...values, [f.name]: e.target.value })}
          />
        </label>
      ))}
      <div className="action-form-buttons">
        <button type="submit" className="primary">
          {submitLabel(action, onProject)}
        </button>
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
      </div>
    </form>
  );
}

// ---- The run popover ----

function RunPopover({ place, action, row, onClose }: { place: Place; action: ActionRecord; row: RunRow | null; onClose: () => void }) {
  const records = place.records(action);
  const running = row !== null && (row.state === 'running' || row.state === 'waiting');
  // A line alive in its window still ticks and reads running, though its run handed the window over.
  const now = useTick(running || (row !== null && shownState(row) === 'running'));
  const lines = popoverLines(row, records);
  const scroller = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [lines.length]);
  const state = row ? shownState(row) : records && Object.values(records).some((r) => r?.error) ? 'failed' : null;
  const via = viaOf(records);
  const card = place.card;
  const askable = !running && !place.tracked(action) && askableRepos(action, records).length > 0 && (card === null || !row?.sent);
  const problem = (e: unknown) => notify(errorMessage(e), card ? { task: card.id, card: card.title, action: action.name } : { action: action.name });
  const ask = () => {
    const earlier = row?.lines ?? [];
    if (card) void askOnCard(place.project, card.id, action, earlier, handleOf(place.key)).catch(problem);
    else void askOnProject(place.project, action, earlier).catch(problem);
  };
  const allow = async () => {
    if (!row?.denied?.length) return;
    await grantTools(place.project.id, row.denied);
    place.run(action, row.again ?? { values: null, reading: false });
  };
  return (
    <div className="run-popover" data-action={action.name}>
      <div className="run-head">
        <span className={`run-dot state-${state ?? 'none'}`} />
        <span className="run-name">{row?.asked ? `${action.name} · agent` : action.name}</span>
        {state ? <span className="run-state">{STATE_WORDS[state]}</span> : null}
        {via ? <span className="run-via">{via}</span> : null}
        {row ? <span className="run-elapsed">{elapsedText(row, now)}</span> : null}
        <span className="run-presses">
          {running && row?.stop ? (
            <button type="button" className="run-stop" onClick={() => row.stop?.()}>
              Stop
            </button>
          ) : null}
          {!running && place.canRunAgain(action) ? (
            <button
              type="button"
              className="run-again"
              disabled={place.busy()}
              onClick={() => place.run(action, row?.again ?? { values: null, reading: false })}
            >
              Run again
            </button>
          ) : null}
          <button type="button" className="run-close" onClick={onClose}>
            Close
          </button>
        </span>
      </div>
      <div className="run-lines" ref={scroller}>
        {lines.map((l, i) => (
          <div key={i} className="run-line">
            {l}
          </div>
        ))}
      </div>
      {askable ? (
        <button type="button" className="run-ask" title={askTitle(action, card)} disabled={place.busy()} onClick={ask}>
          Ask agent
        </button>
      ) : null}
      {row?.denied?.length ? (
        <div className="run-denied">
          <span>{deniedText(row.denied)}</span>
          <button
            type="button"
            className="run-allow"
            disabled={place.busy()}
            title={place.busy() ? IN_FLIGHT_TITLE : undefined}
            onClick={() => void allow().catch(problem)}
          >
            Allow and run again
          </button>
          <button
            type="button"
            onClick={() =>
              void appWindow
                .get()
                .editAllowedTools(place.project.id, row.denied ?? [])
                .catch(problem)
            }
          >
            {EDIT_ALLOW}
          </button>
        </div>
      ) : null}
      {!running && action.kind === 'prompt' && action.keepScript ? <KeptScriptPanel project={place.project.id} action={action} /> : null}
      {row?.window ? (
        <div className="run-window">
          <button
            type="button"
            className="run-terminal"
            disabled={!place.windowCard}
            title={place.windowCard ? undefined : NO_CARD_FOR_WINDOW}
            onClick={() => place.windowCard && showWindowInPane(place.project.id, place.windowCard, row.window!)}
          >
            Open terminal
          </button>
          <button type="button" className="run-kill" onClick={() => void stopProcess(place.project, card?.id ?? null, action.name).catch(problem)}>
            Stop process
          </button>
          <span className="run-note">{OUTPUT_NOT_CAPTURED}</span>
        </div>
      ) : null}
    </div>
  );
}

// ---- Toasts and notices ----

/** The grant controls of a reply whose turn was denied tools. */
export function GrantControls({ rows }: { rows: unknown }) {
  useStore(going);
  if (!isGrant(rows)) return null;
  const busy = rows.card ? isRunning(rows.card) : false;
  const problem = (e: unknown) => notify(errorMessage(e), { action: rows.action });
  const allow = async () => {
    const p = await grantTools(rows.project, rows.denied);
    const action = (p.actions ?? []).find((a) => a.name === rows.action);
    if (!action) return;
    if (rows.card) {
      const card = cardIn(await boardOf(p.id), rows.card);
      if (card) await runOnCard(p, card, action, { values: rows.again.values, reading: rows.again.reading });
    } else await runOnProject(p, action, { values: rows.again.values });
  };
  return (
    <div className="toast-grant">
      <span>{deniedText(rows.denied)}</span>
      <button type="button" disabled={busy} title={busy ? IN_FLIGHT_TITLE : undefined} onClick={() => void allow().catch(problem)}>
        Allow and run again
      </button>
      <button type="button" onClick={() => void appWindow.get().editAllowedTools(rows.project, rows.denied).catch(problem)}>
        {EDIT_ALLOW}
      </button>
    </div>
  );
}

/** "Ask agent" beside a notice of an action's failure, while its last run still holds a failure to hand over. */
export function NoticeAsk({ notice, project, board }: { notice: Notice; project: string | null; board: Board | null }) {
  useStore(going);
  const p = project ? projectById(project) : null;
  const action = p?.actions?.find((a) => a.name === notice.action);
  if (!p || !action || !board) return null;
  const card = notice.task ? cardIn(board, notice.task) : null;
  if (notice.task && !card) return null;
  const records = card ? card.ranByAction?.[action.name] : (board.ranByProjectAction as Record<string, Records> | undefined)?.[action.name];
  if (!askableRepos(action, records).length) return null;
  const busy = card ? isRunning(card.id) : (runRows.get().get(projectKey(p.id))?.state ?? '') === 'running';
  const problem = (e: unknown) => notify(errorMessage(e), card ? { task: card.id, card: card.title, action: action.name } : { action: action.name });
  return (
    <button
      type="button"
      className="notice-ask"
      title={askTitle(action, card)}
      disabled={busy}
      onClick={() => {
        const key = card ? card.id : projectKey(p.id);
        const row = runRows.get().get(key);
        const earlier = row?.action.name === action.name ? row.lines : [];
        if (card) void askOnCard(p, card.id, action, earlier, row?.action.name === action.name ? handleOf(key) : null).catch(problem);
        else void askOnProject(p, action, earlier).catch(problem);
      }}
    >
      Ask agent
    </button>
  );
}

/** A tile's "ask" presses after a failed run: the failure sent to its agent, a fixing turn or the assistant. */
export function TileAsks({ project, card }: { project: ProjectRecord; card: Card }) {
  return (
    <>
      {askOffers(card, project.actions ?? []).map((o) => (
        <button
          key={o.action.name}
          type="button"
          title={askTitle(o.action, card)}
          disabled={isRunning(card.id)}
          onClick={() =>
            void askOnCard(project, card.id, o.action, rowOf(card.id)?.action.name === o.action.name ? rowOf(card.id)!.lines : []).catch((err) =>
              notify(errorMessage(err), { task: card.id, card: card.title, action: o.action.name }),
            )
          }
        >
          {o.label}
        </button>
      ))}
    </>
  );
}

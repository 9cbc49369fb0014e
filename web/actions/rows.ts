/// Run rows: what the buttons and popovers show of a run while the application runs, one row per card (and one per
/// project for the project's own row), each replaced by the next run there. The engine reports into a row; the
/// stored records stay on the card or the board.
import { store } from '../base/store';
import { host } from '../base/host';
import type { ActionRecord } from '../project/project';
import type { RunRecord } from '../board/board';

export type RowState = 'waiting' | 'running' | 'done' | 'failed' | 'stopped';

/** What a run is given to tell its row: a progress line, the stop press, and whether it waits in a queue. */
export interface Reporter {
  say(line: string): void;
  hold(stop: (() => void) | null): void;
  queued(flag: boolean): void;
}

/** The values, project and read-only flag a run started with, to run it again. */
export interface Again {
  values: Record<string, string> | null;
  reading: boolean;
}

export interface RunRow {
  id: number;
  action: ActionRecord;
  state: RowState;
  lines: string[];
  startedAt: number;
  /** Ended at, for the elapsed time once it stopped ticking. */
  endedAt?: number;
  /** An "Ask agent" follow-up. */
  asked?: boolean;
  again?: Again;
  stop?: () => void;
  queued?: boolean;
  window?: string;
  session?: string;
  pane?: string;
  denied?: string[];
  /** The failure was sent to the card's agent. */
  sent?: boolean;
}

/** The key of the project's own row beside the cards' ids (a card id never holds "/"). */
export const projectKey = (project: string) => `project/${project}`;

/** Rows by card id, or by `projectKey` for a project's row. */
export const runRows = store<ReadonlyMap<string, RunRow>>(new Map());

let counter = 0;

const put = (key: string, row: RunRow | null) =>
  runRows.set((m) => {
    const next = new Map(m);
    if (row) next.set(key, row);
    else next.delete(key);
    return next;
  });

export const rowOf = (key: string): RunRow | null => runRows.get().get(key) ?? null;

/** Keeps a line to one line of text: turn output and error texts may carry breaks and control characters. */
const oneLine = (text: string) => text.replace(/[\u0000-\u001f\u007f]+/g, ' ').trimEnd();

/** A row and what reports into it; a late report for a row that was replaced is dropped. */
export interface RowHandle {
  id: number;
  key: string;
  reporter: Reporter;
}

function change(key: string, id: number, f: (row: RunRow) => RunRow): void {
  const row = rowOf(key);
  if (!row || row.id !== id) return;
  put(key, f(row));
}

function reporterOf(key: string, id: number): Reporter {
  return {
    say: (line) => change(key, id, (r) => ({ ...r, lines: [...r.lines, ...line.split('\n').map(oneLine)] })),
    hold: (stop) => change(key, id, (r) => ({ ...r, stop: stop ?? undefined })),
    queued: (flag) => change(key, id, (r) => ({ ...r, queued: flag, state: r.state === 'waiting' && !flag ? 'running' : r.state })),
  };
}

/** The handle of the key's row as it is now, or null. */
export function handleOf(key: string): RowHandle | null {
  const row = rowOf(key);
  return row ? { id: row.id, key, reporter: reporterOf(key, row.id) } : null;
}

/** Starts a row in the given state (a "running" row with no lines, or a "waiting" one with its line). */
export function startRow(
  key: string,
  action: ActionRecord,
  o: { state?: RowState; lines?: string[]; again?: Again; asked?: boolean } = {},
): RowHandle {
  const id = ++counter;
  put(key, {
    id,
    action,
    state: o.state ?? 'running',
    lines: o.lines ?? [],
    startedAt: host().now(),
    ...(o.again ? { again: o.again } : {}),
    ...(o.asked ? { asked: true } : {}),
    ...(o.state === 'waiting' ? { queued: true } : {}),
  });
  return { id, key, reporter: reporterOf(key, id) };
}

/** The outcome a run left per repo, as the row reads it. */
type Outcome = Pick<RunRecord, 'error' | 'stopped' | 'window' | 'session' | 'pane' | 'denied'>;

/** The state a row ends in: failed when nothing ran or any repo failed, else stopped, else done; the project row knows only done and failed. */
export function endState(results: Record<string, Outcome>, project = false): RowState {
  const all = Object.values(results);
  if (all.length === 0 || all.some((r) => r.error)) return 'failed';
  if (!project && all.some((r) => r.stopped)) return 'stopped';
  return 'done';
}

/**
 * Ends a row with the run's results: its state, the failures' texts as its last lines (each prefixed with its repo
 * when the run covered several), and the first window, session, pane and denied tools found.
 */
export function finishRow(h: RowHandle, results: Record<string, Outcome>, project = false): void {
  const all = Object.values(results);
  const first = <K extends keyof Outcome>(k: K) => all.find((r) => r[k] !== undefined && r[k] !== null)?.[k];
  const failures = Object.entries(results)
    .filter(([, r]) => typeof r.error === 'string' && r.error && !r.stopped)
    .flatMap(([repo, r]) => (all.length > 1 ? `${repo}: ${r.error}` : r.error!).split('\n').map(oneLine));
  change(h.key, h.id, (r) => {
    const window = first('window');
    const next: RunRow = { ...r, lines: [...r.lines, ...failures], state: endState(results, project), stop: undefined, queued: false };
    // A line left going in a window has not ended: its time runs on until the window goes.
    if (typeof window === 'string') Object.assign(next, { window, session: first('session'), pane: first('pane') });
    else next.endedAt = host().now();
    const denied = all.flatMap((x) => (Array.isArray(x.denied) ? (x.denied as string[]) : []));
    if (denied.length) next.denied = [...new Set(denied)];
    return next;
  });
}

/** Ends a row as failed with the error's lines (a run that threw). */
export function failRow(h: RowHandle, error: string): void {
  change(h.key, h.id, (r) => ({
    ...r,
    state: 'failed',
    lines: [...r.lines, ...error.split('\n').map(oneLine)],
    endedAt: host().now(),
    stop: undefined,
    queued: false,
  }));
}

/** Removes a row while it still waits (a queued run that did not start). */
export function dropWaiting(key: string): void {
  const row = rowOf(key);
  if (row?.state === 'waiting') put(key, null);
}

/** Changes a row, when it is still the one given (or any row of the key without an id). */
export function patchRow(key: string, patch: Partial<RunRow>, id?: number): void {
  const row = rowOf(key);
  if (!row || (id !== undefined && row.id !== id)) return;
  put(key, { ...row, ...patch });
}

/**
 * The window of the key's row is gone (its pane died or was killed): the row drops it, turns failed with the error
 * when there is one, and says so.
 */
export function windowGone(key: string, pane: string, line: string, error: string | null): void {
  const row = rowOf(key);
  if (!row || row.pane !== pane) return;
  const { window: _w, session: _s, pane: _p, ...rest } = row;
  put(key, {
    ...rest,
    ...(error ? { state: 'failed' as const } : {}),
    lines: [...row.lines, ...(error ?? line).split('\n').map(oneLine)],
    endedAt: row.endedAt ?? host().now(),
  });
}

// ---- Presses from elsewhere ----

/** A press of a project action from elsewhere (a dashboard tile): the popover of a running one, else its form. */
export interface OutsidePress {
  project: string;
  action: string;
  what: 'form' | 'popover';
  values: Record<string, string>;
  tile: string;
}

/** The press the project row shows next; the row clears it once shown. */
export const outsidePress = store<OutsidePress | null>(null);

/** Forgets every row (tests). */
export function resetRows(): void {
  runRows.set(new Map());
  outsidePress.set(null);
}

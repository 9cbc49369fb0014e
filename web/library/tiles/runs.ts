/// Tile recipe runs: the live run state of every tile, kept for the window outside any view, the runner that turns a
/// command's output or an agent's reply into data, the board snapshot board tiles draw, and the timer chain that keeps
/// long refresh periods long.
import { host } from '../../base/host';
import { store } from '../../base/store';
import { service } from '../../base/service';
import { onBoardDrawn, openProject, type Board } from '../../board/board';
import { attentionOf, onAttention } from '../../board/attention';
import type { ProjectRecord, RepoRecord } from '../../project/project';
import { tileNotesPath } from '../../base/paths';
import { writeLastData } from './store';
import {
  boardSnapshot,
  commandToData,
  NOTHING_TO_RUN,
  promptTurnRequest,
  recipeRepo,
  scratchBoardPath,
  turnToData,
  type LastData,
  type Outcome,
  type TileEntry,
} from './rules';
import { errorMessage } from '../../base/errors';

type RunState = 'running' | 'done' | 'failed' | 'stopped';
interface TileRun {
  id: number;
  state: RunState;
  lines: string[];
  startedAt: number;
  stop?: () => void;
}
export interface TileLive {
  run?: TileRun;
  error?: string;
  denied?: string[];
}
interface ProjectRuns {
  live: Record<string, TileLive>;
  last: Record<string, LastData>;
}
interface Reporter {
  say(line: string): void;
  hold(stop: (() => void) | null): void;
}
export type Runner = (tile: TileEntry & { title: string }, reporter: Reporter) => Promise<Outcome>;

const keepFailedText = (title: string, error: string) => `Could not keep the data of the ${title} tile: ${error}`;

// ---- The run store ----

const EMPTY: ProjectRuns = { live: {}, last: {} };
/** Every project's runs; replaced whole on each change so subscribers see a new value. */
export const tileRuns = store<ReadonlyMap<string, ProjectRuns>>(new Map());
const stopped = new Set<number>();
let nextId = 1;

export const runsOf = (project: string): ProjectRuns => tileRuns.get().get(project) ?? EMPTY;

function change(project: string, f: (r: ProjectRuns) => ProjectRuns): void {
  tileRuns.set((old) => new Map(old).set(project, f(old.get(project) ?? EMPTY)));
}
const setLive = (project: string, name: string, f: (l: TileLive) => TileLive) =>
  change(project, (r) => ({ ...r, live: { ...r.live, [name]: f(r.live[name] ?? {}) } }));

export const isTileRunning = (project: string, name: string) => runsOf(project).live[name]?.run?.state === 'running';

export function forgetTileRuns(project: string, name: string): void {
  change(project, (r) => {
    const { [name]: _l, ...live } = r.live;
    const { [name]: _d, ...last } = r.last;
    return { live, last };
  });
}

/** Forgets every run (tests). */
export function resetTileRuns(): void {
  tileRuns.set(new Map());
  stopped.clear();
  nextId = 1;
}

/** Runs the tile once, unless it is running, and records what came of it. */
export async function runTile(project: string, tile: TileEntry & { title: string }, runner: Runner, report: (text: string) => void): Promise<void> {
  if (isTileRunning(project, tile.name)) return;
  const id = nextId++;
  const mine = () => runsOf(project).live[tile.name]?.run?.id === id;
  setLive(project, tile.name, (l) => ({ ...l, run: { id, state: 'running', lines: [], startedAt: host().now() } }));
  const patchRun = (f: (r: TileRun) => TileRun) => setLive(project, tile.name, (l) => (l.run?.id === id ? { ...l, run: f(l.run) } : l));
  const reporter: Reporter = {
    say: (line) => {
      if (mine()) patchRun((r) => ({ ...r, lines: [...r.lines, line] }));
    },
    hold: (stop) =>
      patchRun((r) => {
        const { stop: _old, ...rest } = r;
        return stop
          ? {
              ...rest,
              stop: () => {
                stopped.add(id);
                stop();
              },
            }
          : rest;
      }),
  };
  let outcome: Outcome;
  try {
    outcome = await runner(tile, reporter);
  } catch (e) {
    outcome = { error: errorMessage(e) };
  }
  const run = runsOf(project).live[tile.name]?.run;
  if (!run || run.id !== id) return;
  const { stop: _s, ...ended } = run;
  if (stopped.delete(id)) {
    setLive(project, tile.name, () => ({ run: { ...ended, state: 'stopped' } }));
    return;
  }
  if ('data' in outcome) {
    const last: LastData = { at: new Date(host().now()).toISOString(), data: outcome.data };
    change(project, (r) => ({ live: { ...r.live, [tile.name]: { run: { ...ended, state: 'done' } } }, last: { ...r.last, [tile.name]: last } }));
    try {
      await writeLastData(project, tile.name, last);
    } catch (e) {
      report(keepFailedText(tile.title, errorMessage(e)));
    }
    return;
  }
  const lines = [...ended.lines, ...outcome.error.split('\n')];
  if (outcome.denied?.length) lines.push(`Denied: ${outcome.denied.join(', ')}`);
  setLive(project, tile.name, () => ({
    run: { ...ended, state: 'failed', lines },
    error: outcome.error,
    ...(outcome.denied?.length ? { denied: outcome.denied } : {}),
  }));
}

// ---- The board snapshot ----

interface Snapshot {
  data: { cards: Record<string, unknown>[] };
  at: string;
}
/** The open project's board as board tiles and commands see it, rebuilt on each card or attention change. */
export const boardSnapshotNow = store<Snapshot>({ data: { cards: [] }, at: new Date(0).toISOString() });
let shownTasks: Board['tasks'] | null = null;

function rebuild(tasks: Board['tasks'], project: string): void {
  shownTasks = tasks;
  boardSnapshotNow.set({ data: boardSnapshot(tasks, attentionOf(project)), at: new Date(host().now()).toISOString() });
}

const shared = new WeakMap<object, { text: string; blob?: Blob }>();
/** The snapshot's data as JSON, made once per snapshot however many tiles and commands read it. */
export function snapshotText(s: Snapshot): string {
  let kept = shared.get(s.data);
  if (!kept) {
    kept = { text: JSON.stringify(s.data) };
    shared.set(s.data, kept);
  }
  return kept.text;
}
/** That JSON as one blob the board tiles share: a frame message carries a handle to it, not a copy of the cards, which
 *  cost a shown dashboard several times the card change itself. */
export function snapshotBlob(s: Snapshot): Blob {
  snapshotText(s);
  const kept = shared.get(s.data)!;
  kept.blob ??= new Blob([kept.text], { type: 'application/json' });
  return kept.blob;
}

/** Builds the snapshot from the open board the view holds, when the followers have not seen these cards yet. */
export function noteOpenCards(project: string, tasks: Board['tasks']): void {
  if (tasks !== shownTasks && project === openProject()) rebuild(tasks, project);
}

let following: (() => void)[] = [];
/** Follows the open project's board and attention set; once per window. */
export function followBoardSnapshot(): void {
  for (const stop of following) stop();
  following = [
    onBoardDrawn((project, board) => {
      // Only a change of the cards rebuilds it: the board file changes for many other reasons.
      if (board.tasks !== shownTasks) rebuild(board.tasks, project);
    }),
    onAttention((project) => {
      if (project === openProject() && shownTasks) rebuild(shownTasks, project);
    }),
  ];
}

// ---- Running a recipe ----

/** What a recipe run needs of the project and the action engine, bound at start-up. */
interface TileRunParts {
  /** The open project's record. */
  project(): ProjectRecord | null;
  refreshProjectWorktrees(p: ProjectRecord, repos: readonly string[], say: (line: string) => void): Promise<string | null>;
  projectRunContext(p: ProjectRecord, name: string): Promise<{ env: Record<string, string>; dir(repo: string): Promise<string> }>;
  runPromptTurn(
    repo: string,
    request: ReturnType<typeof promptTurnRequest>,
    ctx: { env: Record<string, string>; dir(repo: string): Promise<string> },
    p: ProjectRecord,
    reporter: Reporter,
    notesPath: string,
  ): Promise<{ reply?: string; error?: string; stopped?: boolean; denied?: string[] }>;
}
/** The runner's parts, bound by the dashboard at start-up; with none bound there is no open project. */
export const tileRunService = service<TileRunParts>('tileRunParts', { project: () => null });

/** Runs the tile's recipe in the open project: a command streamed, a prompt as a headless agent turn. */
export async function runRecipe(tile: TileEntry & { title: string }, reporter: Reporter): Promise<Outcome> {
  const p = tileRunService.get().project();
  const recipe = tile.recipe;
  if (!p || !recipe || recipe.kind === 'board') return { error: NOTHING_TO_RUN };
  const chosen = recipeRepo<RepoRecord>(recipe, p.repos);
  if ('error' in chosen) return { error: chosen.error };
  const repo = chosen.repo;
  const failed = await tileRunService.get().refreshProjectWorktrees(p, [repo.name], (line) => reporter.say(`${line} · ${repo.name}`));
  if (failed) return { error: failed };
  const ctx = await tileRunService.get().projectRunContext(p, `tile-${tile.name}`);
  if (recipe.kind === 'prompt') {
    const turn = await tileRunService
      .get()
      .runPromptTurn(repo.name, promptTurnRequest(tile.title, recipe), ctx, p, reporter, tileNotesPath(tile.name));
    return turnToData(turn);
  }
  const h = host();
  const id = crypto.randomUUID();
  const stopListening = await h.listen<string>(`line:${id}`, (line) => reporter.say(String(line)));
  reporter.hold(() => void h.invoke('stop_streamed', { id }).catch(() => {}));
  const board = ctx.env.MORVEX_SCRATCH ? scratchBoardPath(ctx.env.MORVEX_SCRATCH, id) : null;
  try {
    const env = { ...ctx.env };
    if (board) {
      await h.writeText(board, snapshotText(boardSnapshotNow.get()));
      env.MORVEX_BOARD = board;
    }
    const ran = await h.invoke<{ code: number; stdout: string; stderr: string }>('run_streamed', {
      id,
      cwd: await ctx.dir(repo.name),
      command: recipe.command,
      env,
    });
    return commandToData(ran);
  } finally {
    reporter.hold(null);
    stopListening();
    if (board) await h.removeFile(board).catch(() => {});
  }
}

// ---- Long timers ----

/** The longest wait a 32-bit millisecond timer keeps; a longer one would fire at once. */
export const LONGEST_WAIT = 2 ** 31 - 1;

/** Calls `fn` every `period` ms, chaining waits no longer than a timer keeps; answers the function that stops it. */
export function everyPeriod(period: number, fn: () => void): () => void {
  let cancel: () => void = () => {};
  let live = true;
  const wait = (left: number) => {
    const step = Math.min(left, LONGEST_WAIT);
    cancel = host().setTimer(step, () => {
      if (!live) return;
      if (left > step) return wait(left - step);
      wait(period);
      fn();
    });
  };
  wait(period);
  return () => {
    live = false;
    cancel();
  };
}

/// `moveCard`, the one operation every move passes through, with its gates, the run summary, arrival runs and reorder.
import { fetchAhead, runGit } from '../base/git';
import { worktreePath } from '../base/paths';
import type { ActionRecord, ProjectRecord } from '../project/project';
import { beforeReadyProblem } from '../project/rules';
import { killSession } from '../sessions/sessions';
import { boardOf, cardIn, hasRun, isoNow, landingBranch, patchCard, patched, setBoard, stamp, type Board, type Card, type RunRecord } from './board';
import { cleanUpDone } from './cleanup';
import { arrivalAction, isBeforeReady, isCustom, isGated, labelOf, nextColumn, resolveGate, runSummary, slotGated } from './columns';
import { errorMessage } from '../base/errors';
import { plural } from '../base/plural';
import { clearSetupFailed, forgetTimers, liveOf, newestState, onLive, quietArrival, setLive } from './live';
import { cardProblem } from './problems';
import { merging } from './services/merging';
import { runner, type Results } from './services/runner';
import { slots } from './services/slots';
import { dismissCard, notice } from '../ui/notices';

export { runSummary };

/** Who may ask for a move: the actors of a stamp, or the merge queue ("queue" at gates, no actor when it moves). */
export type Mover = 'you' | 'agent' | 'assistant' | 'gate' | 'queue' | null;

const hasStartedText = (title: string) => `${title} has started. A card that started cannot go back before Ready.`;
const INTERRUPTED_TURN = 'A move interrupted your last turn and ended your session. Carry on from where you stopped.';

/** The refusal of a move to Done over uncommitted work; its text holds the status lines. */
class UncommittedWork extends Error {}

/** "<n> file<s> uncommitted. Done removes the worktree.", counting status lines (not repo headers). */
export function doneRefusedText(refusal: string): string {
  const n = refusal.split('\n').filter((l) => /^.. /.test(l)).length;
  return `${plural(n, 'file')} uncommitted. Done removes the worktree.`;
}

// ---- Gates ----

const gateShutText = (label: string, refusal: string) => `The gate into ${label} shut: ${refusal}`;

/**
 * Whether a move's refusal is a gate's: the card keeps it and its tile shows it, naming the gate, so the one who moved
 * it reads it there rather than again in a notice.
 */
export const keptOnCard = (refusal: string | null): boolean => refusal !== null && /^The gate into .+ shut: /s.test(refusal);

type Verdict = 'open' | 'started' | 'wait' | 'ask';

/** Whether a card may enter the column as it stands, has to wait for a gate run, or must ask the gate. */
export function gateVerdict(p: ProjectRecord, card: Card, target: string, results?: Results): Verdict {
  if (card.column === target) return 'open';
  if (isBeforeReady(p, target) && hasRun(card)) return 'started';
  if (!isGated(target) || (target === 'ready' && hasRun(card))) return 'open';
  const gate = slotGated(p, target) ? resolveGate(p, target) : null;
  if (gate?.kind === 'action' && !results?.[gate.action.name]) return 'wait';
  return 'ask';
}

/** Whether the gate into the column lets the card in: null when it does, else the refusal. */
export async function gateCheck(p: ProjectRecord, card: Card, target: string, actor: Mover, results?: Results): Promise<string | null> {
  const gate = resolveGate(p, target);
  switch (gate.kind) {
    case 'cannot':
      return gate.text;
    case 'none':
      return null;
    case 'user':
      if (actor === 'you' || actor === 'assistant' || (actor === 'queue' && !gate.explicit)) return null;
      return `${labelOf(p, target)} is entered by hand, and nobody pressed anything.`;
    case 'action': {
      let got = results?.[gate.action.name];
      if (!got) {
        try {
          got = await runner.get().runOn(p, card, gate.action, { gate: true });
        } catch (e) {
          got = { gate: { error: errorMessage(e) } };
        }
      }
      return runSummary(gate.action, got);
    }
  }
}

// ---- Sessions ----

/** Whether the card's agent is mid-turn: "working", "starting" (a live session not known yet) or "finished". */
async function agentState(p: ProjectRecord, card: Card): Promise<'working' | 'starting' | 'finished'> {
  const live = liveOf(p.id, card.id);
  if (!live.session || card.stopped) return 'finished';
  if ((await newestState(p.id, card.id)) === 'working') return 'working';
  if (live.sub == null) return 'starting';
  return 'finished';
}

/**
 * Stops a card's session: timers and marks dropped, the tmux session ended (unless `endTmux` is false), the live state
 * gone, `resumed` cleared.
 */
async function stopSession(project: string, card: Card, endTmux = true): Promise<void> {
  forgetTimers(project, card.id);
  if (endTmux) await killSession(card.id);
  setLive(project, card.id, { session: false, sub: null, state: 'gone' });
  if (card.resumed) await patchCard(project, card.id, { resumed: undefined });
}

export const STOP_AGENT_TITLE = 'Stop the agent without moving the card. Resume returns to this conversation.';
const couldNotStopText = (error: string) => `Could not stop the agent: ${error}`;

/** "Stop agent": ends the session and marks the card `stopped` where it stands, then lets waiting cards have the slot. */
export async function stopAgent(p: ProjectRecord, id: string): Promise<string | null> {
  try {
    const card = cardIn(await boardOf(p.id), id);
    if (!card) return null;
    await stopSession(p.id, card);
    await patchCard(p.id, id, { stopped: true });
    await slots.get().startWaiting(p);
    return null;
  } catch (e) {
    const text = couldNotStopText(errorMessage(e));
    cardProblem(p.id, id, text);
    return text;
  }
}

// ---- Moves ----

/**
 * Moves a card, whoever asks. Answers null when the card is gone, nothing had to be done or the move was made;
 * "working" when its agent is mid-turn; else the refusal or failure (also shown or kept on the card as the rules say).
 * `position` places the card before that card of the target column, or (any other value) last in it.
 */
export async function moveCard(
  p: ProjectRecord,
  id: string,
  want: string,
  actor: Mover = 'you',
  position?: string,
  results?: Results,
): Promise<string | null> {
  const read = await boardOf(p.id);
  const c = cardIn(read, id);
  if (!c) return null;
  const target = want === 'development' && !liveOf(p.id, id).session ? 'ready' : want;
  const working = c.column === 'development' || c.column === 'review';
  const toWork = want === 'development' || (want === 'ready' && c.column !== 'ready' && !working);
  if (c.column === target && position === undefined && !(toWork && c.stopped)) return null;

  const verdict = gateVerdict(p, c, target, results);
  if (verdict === 'started') {
    const text = hasStartedText(c.title);
    notice(text);
    return text;
  }
  let starting = false;
  if (working && target !== 'development' && target !== 'review') {
    const state = await agentState(p, c);
    if (state === 'working') return 'working';
    starting = state === 'starting';
  }
  if (actor === 'you') {
    dismissCard(id);
    clearSetupFailed(id);
  }
  merging.get().closeUncommitted();
  const label = labelOf(p, target);
  let release = () => {};

  try {
    if (verdict !== 'open') {
      if (c.gateBlocked) await patchCard(p.id, id, { gateBlocked: undefined });
      const gate = resolveGate(p, target);
      if (verdict === 'wait' && gate.kind === 'action') {
        const queued = await slots
          .get()
          .queueSlotRun(p, c, { kind: 'gate', action: gate.action.name, from: c.column, to: target, by: actor ?? 'queue' });
        return queued === 'queued'
          ? `The gate into ${label} runs ${gate.action.name} first. The card moves when it opens.`
          : `${c.title} has a run going. Try ${label} again once it ends.`;
      }
      const refusal = await gateCheck(p, c, target, actor, results);
      // Two moves of one card can interleave at the gate's wait: stop when another one moved it meanwhile.
      const now = cardIn(await boardOf(p.id), id);
      if (!now || now.column !== c.column) return null;
      if (refusal) {
        await patchCard(p.id, id, { gateBlocked: refusal });
        return gateShutText(label, refusal);
      }
    }
    if (c.column === 'done' && target !== 'done' && c.port !== undefined) await patchCard(p.id, id, { port: undefined });

    // A card about to start: the slot filler's count, and for a fresh card the fetch its worktrees start from and its
    // start's probes, begin beside the move's own steps; the filler and the start take them. A card that started
    // before is probed only after the move has ended its session.
    const starts = want === 'development' && target === 'ready' && slots.get().slotsFree();
    const fresh = starts && !c.started;
    const repos = fresh ? (c.repos ?? []) : [];
    const fetched = fetchAhead(p.repos.filter((r) => repos.includes(r.name)).map((r) => r.path));
    const count = starts ? slots.get().startAhead(p, c, fresh, false, read) : () => {};
    release = () => {
      fetched();
      count();
    };
    const changed = c.column !== target;
    if (changed) await arrive(p, c, target, want, actor, starting, position);
    else if (position !== undefined) await reorder(p.id, id, position, actor);
    if (toWork && target === 'ready' && c.stopped) await patchCard(p.id, id, { stopped: undefined });
    if (changed) slots.get().dropStaleSlotRuns(p.id, id);
    // The slot filler starts what waits, this card among them (the engine's `startCard`).
    await slots.get().startWaiting(p, { card: id });
    if (target === 'approved') await merging.get().mergeQueue(p);
    return null;
  } catch (e) {
    if (e instanceof UncommittedWork) {
      const text = doneRefusedText(e.message);
      const now = cardIn(await boardOf(p.id), id);
      if (now) {
        merging.get().showUncommitted(now, e.message);
        await patchCard(p.id, id, { doneRefused: text });
      }
      return text;
    }
    const text = `Could not move to ${label}: ${errorMessage(e)}`;
    notice(text);
    return text;
  } finally {
    release();
  }
}

/** Whether a person's drop of the card on Development would start it now, as a card that has not started. */
function dropStarts(p: ProjectRecord, c: Card): boolean {
  if (c.started || c.column === 'development' || c.column === 'review' || liveOf(p.id, c.id).session || !slots.get().slotsFree()) return false;
  const verdict = gateVerdict(p, c, 'ready');
  const gate = resolveGate(p, 'ready');
  return verdict === 'open' || (verdict === 'ask' && (gate.kind === 'user' || gate.kind === 'none'));
}

/**
 * Begins, while a person drags the card over Development, what its drop there would begin at once (see `moveCard`):
 * the fetch its worktrees start from, the slot filler's count and the card's start probes. All of them are reads (a
 * fetch moves only origin's refs), and only for a card that has not started and that the drop would start now.
 * Answers the release: after the drop's move has ended, or at once when the drag goes elsewhere.
 */
export function beginDrop(p: ProjectRecord, id: string): () => void {
  let release: (() => void) | null = null;
  let over = false;
  void boardOf(p.id).then(
    (board) => {
      const c = cardIn(board, id);
      if (over || !c || !dropStarts(p, c)) return;
      const fetched = fetchAhead(p.repos.filter((r) => (c.repos ?? []).includes(r.name)).map((r) => r.path));
      const count = slots.get().startAhead(p, c, true, true);
      release = () => {
        fetched();
        count();
      };
    },
    // A board that does not read now is met by the drop.
    () => {},
  );
  return () => {
    over = true;
    release?.();
    release = null;
  };
}

/** Patches the card and, with a position, places it in the same write (see `placed`). */
function patchPlaced(project: string, id: string, patch: Partial<Card>, position?: string): Promise<Board> {
  if (position === undefined) return patchCard(project, id, patch);
  return setBoard(project, (old) => placed({ ...old, tasks: old.tasks.map((c) => (c.id === id ? patched(c, patch) : c)) }, id, position));
}

// The card's arrival in a column it was not in; the write that changes its column also places it at `position`.
async function arrive(p: ProjectRecord, c: Card, target: string, want: string, actor: Mover, starting: boolean, position?: string): Promise<void> {
  const at = isoNow();
  const by = actor === 'queue' ? null : actor;
  const land = (patch: Partial<Card>) => patchPlaced(p.id, c.id, patch, position);
  if (actor === 'you' || actor === 'assistant') quietArrival(c.id, target);
  let arrival = false;
  if (target === 'development') {
    await slots.get().startAgent(p, c);
    await land({ column: 'development', ...stamp(by, at) });
  } else if (target === 'done') {
    await moveToDone(p, c, by, land);
  } else if (target === 'review') {
    await land({ column: 'review', reachedReviewBy: 'human', reviewSince: at, ...stamp(by, at) });
    arrival = true;
  } else if (isCustom(target)) {
    if (!isBeforeReady(p, target)) await stopSession(p.id, c);
    await land({
      column: target,
      columnSince: at,
      ...stamp(by, at),
      ...(c.column === 'approved' ? { doneBlocked: undefined } : {}),
    });
    arrival = true;
  } else {
    // A card that never started, entering Ready with no session known here, has no session of its own to end; the
    // start that takes it from Ready adopts whatever session tmux holds under its name.
    const unstarted = target === 'ready' && !c.started && !liveOf(p.id, c.id).session;
    await stopSession(p.id, c, !unstarted);
    const patch: Partial<Card> = { column: target, ...stamp(by, at) };
    const wasWorking = c.column === 'development' || c.column === 'review';
    if (hasRun(c) && wasWorking && (target === 'ready' || target === 'backlog') && want !== 'development') {
      patch.stopped = true;
      if (starting) patch.queued = [...((c.queued as string[] | undefined) ?? []), INTERRUPTED_TURN];
    }
    await land(patch);
  }
  if (c.column === 'approved') {
    const states = Object.fromEntries(Object.entries(c.mergeStateByRepo ?? {}).filter(([, v]) => v !== 'blocked'));
    await patchCard(p.id, c.id, {
      mergeStateByRepo: Object.keys(states).length ? states : undefined,
      mergeBlocked: undefined,
      doneBlocked: undefined,
      commitAskedByRepo: undefined,
    });
  }
  const clear: Partial<Card> = {};
  if (c.doneRefused !== undefined) clear.doneRefused = undefined;
  if (c.gateBlocked !== undefined) clear.gateBlocked = undefined;
  // Re-read: the card may have changed while it arrived.
  const now = cardIn(await boardOf(p.id), c.id);
  // A key already absent is not cleared: that would rewrite the board for nothing.
  if ((actor === 'you' || actor === 'assistant') && (now ?? c).roundsByAction !== undefined) clear.roundsByAction = undefined;
  if (now) for (const k of ['asked', 'resumed', 'heldPress']) if (now[k] !== undefined) clear[k] = undefined;
  if (Object.keys(clear).length) await patchCard(p.id, c.id, clear);
  if (arrival) track(arrivalRuns(p, c.id, target));
}

/** Status lines of each worktree: the move to Done refuses to drop uncommitted work. */
async function moveToDone(p: ProjectRecord, c: Card, by: Mover, land: (patch: Partial<Card>) => Promise<Board>): Promise<void> {
  const repos = c.repos ?? [];
  const merged = repos.filter((r) => c.mergeStateByRepo?.[r] === 'merged');
  if (merged.length > 0 && merged.length < repos.length) {
    const rest = repos.filter((r) => !merged.includes(r));
    throw new Error(`Landed in ${merged.join(', ')} but not ${rest.join(', ')}. Finish the merge before Done.`);
  }
  if (liveOf(p.id, c.id).worktree && c.started) {
    const parts: string[] = [];
    for (const repo of repos) {
      const ran = await runGit(await worktreePath(p.id, c.id, repo), ['status', '--porcelain']);
      const lines = ran.stdout.replace(/\n+$/, '');
      if (ran.code !== 0 || !lines) continue;
      parts.push(repos.length > 1 ? `${repo}:\n${lines}` : lines);
    }
    if (parts.length) throw new UncommittedWork(parts.join('\n'));
  }
  await land({ column: 'done', doneBlocked: undefined, ...stamp(by, isoNow()) });
  await cleanUpDone(p, c.id);
}

// ---- Order ----

/** The board with the card placed before `before` in its column, or last in its column for any other value. */
export function placed(board: Board, id: string, before: string): Board {
  const card = cardIn(board, id);
  if (!card) return board;
  const rest = board.tasks.filter((c) => c.id !== id);
  const anchor = rest.findIndex((c) => c.id === before && c.column === card.column);
  let at = anchor;
  if (at < 0) {
    const last = rest.map((c) => c.column).lastIndexOf(card.column);
    at = last < 0 ? rest.length : last + 1;
  }
  return { ...board, tasks: [...rest.slice(0, at), card, ...rest.slice(at)] };
}

/** Places the card before another of its column (or last in it); writes only when the order changed, with a stamp. */
export async function reorder(project: string, id: string, before: string, actor: Mover): Promise<void> {
  const board = await boardOf(project);
  const next = placed(board, id, before);
  if (next.tasks.every((c, i) => c.id === board.tasks[i]!.id)) return;
  const by = actor === 'queue' ? null : actor;
  const at = isoNow();
  await setBoard(project, (old) => {
    const moved = placed(old, id, before);
    return { ...moved, tasks: moved.tasks.map((c) => (c.id === id ? { ...c, ...stamp(by, at) } : c)) };
  });
}

// ---- Arrival runs ----

const running = new Set<Promise<void>>();

function track(run: Promise<void>): void {
  running.add(run);
  void run.finally(() => running.delete(run));
}

/** Starts a column's arrival runs for the card in the background, counted by `arrivalsSettled`. */
export function startArrivalRuns(p: ProjectRecord, id: string, column: string): void {
  track(arrivalRuns(p, id, column));
}

/** Resolves once every arrival run started so far has ended (tests, and the app's exit). */
export async function arrivalsSettled(): Promise<void> {
  while (running.size > 0) await Promise.all([...running]);
}

async function record(project: string, id: string, action: string, key: string, result: RunRecord): Promise<void> {
  await setBoard(project, (b) => ({
    ...b,
    tasks: b.tasks.map((c) =>
      c.id === id ? { ...c, ranByAction: { ...c.ranByAction, [action]: { ...c.ranByAction?.[action], [key]: result } } } : c,
    ),
  }));
}

/** Fires a column's arrival action for the card, then the onward move when the next gate is not a person's. */
async function arrivalRuns(p: ProjectRecord, id: string, column: string): Promise<void> {
  const card = cardIn(await boardOf(p.id), id);
  if (!card) return;
  const x = arrivalAction(p, column);
  let results: Results = {};
  if (x && isBeforeReady(p, column)) {
    const problem = beforeReadyProblem(x, false);
    if (!problem) {
      await slots
        .get()
        .queueSlotRun(p, card, { kind: 'arrival', action: x.name, from: column, by: 'gate' })
        .catch((e) => notice(errorMessage(e)));
      return;
    }
    const now = Date.now();
    const result: RunRecord = { startedAt: now, at: now, error: problem };
    await record(p.id, id, x.name, card.repos?.[0] ?? 'project', result);
    notice(problem);
    results = { [x.name]: { [card.repos?.[0] ?? 'project']: result } };
  } else if (x) {
    try {
      results = { [x.name]: await runArrival(p, card, column, x) };
    } catch (e) {
      notice(`Could not run ${x.name} on arrival: ${errorMessage(e)}`);
      results = { [x.name]: {} };
    }
  }
  await onward(p, id, column, results);
}

/**
 * The move on from a column once its arrival run ended: to the next column when the card is still there, that
 * column is gated on something other than a person and no run of the card is going; `results` are the runs already
 * made for it.
 */
export async function onward(p: ProjectRecord, id: string, column: string, results: Results = {}, retried = false): Promise<void> {
  try {
    const now = cardIn(await boardOf(p.id), id);
    if (!now || now.column !== column) return;
    const next = nextColumn(p, column, (await boardOf(p.id)).tasks);
    if (!next || !isGated(next) || resolveGate(p, next).kind === 'user' || runner.get().isRunning(id)) return;
    if ((await moveCard(p, id, next, 'gate', undefined, results)) === 'working') afterTurn(p, id, column, results, retried);
  } catch (e) {
    notice(`Could not try the column after ${labelOf(p, column)}: ${errorMessage(e)}`);
  }
}

// Onward moves that met the card's agent mid-turn, by "<project>:<card>", each with its way to stop waiting. An agent
// signals complete from inside its turn, so whether its turn's end is read before the move asks depends on timing:
// the move waits for the turn to end and is tried then, so the next gate runs either way.
const waitingTurn = new Map<string, () => void>();

const midTurn = (live: { session: boolean; sub?: string | null }) => live.session && live.sub === 'working';

function afterTurn(p: ProjectRecord, id: string, column: string, results: Results, retried: boolean): void {
  const key = `${p.id}:${id}`;
  waitingTurn.get(key)?.();
  const again = () => {
    if (waitingTurn.get(key) !== stop) return;
    stop();
    track(onward(p, id, column, results, true));
  };
  const off = onLive((project, card) => {
    if (project === p.id && card === id && !midTurn(liveOf(p.id, id))) again();
  });
  const stop = () => {
    off();
    if (waitingTurn.get(key) === stop) waitingTurn.delete(key);
  };
  waitingTurn.set(key, stop);
  // The turn may have ended while the move read the log; a retry that still meets it waits for the next change.
  if (!retried && !midTurn(liveOf(p.id, id))) again();
}

// Once-per-ticket runs going, by (project, action, ticket, repo), each with the card to run next when it ends.
const ticketRuns = new Map<string, { next: string | null }>();

async function landingSha(p: ProjectRecord, repo: string, branch: string): Promise<string | null> {
  const path = p.repos.find((r) => r.name === repo)?.path;
  if (!path) return null;
  // Fully qualified refs: a branch read from a file can never act as an option here.
  for (const ref of [`refs/heads/${branch}`, `refs/remotes/origin/${branch}`]) {
    const ran = await runGit(path, ['rev-parse', '--verify', '--quiet', `${ref}^{commit}`]);
    if (ran.code === 0) return ran.stdout.trim();
  }
  return null;
}

// Runs an arrival action, once per ticket where the action asks for it.
async function runArrival(p: ProjectRecord, card: Card, column: string, x: ActionRecord): Promise<Record<string, RunRecord>> {
  const ticket = typeof card.ticket === 'string' ? card.ticket : '';
  const once = isCustom(column) && x.once === 'ticket' && (x.kind === 'command' || x.kind === 'prompt') && ticket;
  const repo = x.kind === 'command' && x.repo ? x.repo : card.repos?.[0];
  const branch = repo ? landingBranch(card, repo) : null;
  const sha = once && repo && branch ? await landingSha(p, repo, branch) : null;
  if (!once || !repo || !branch || !sha) return runner.get().runOn(p, card, x);

  const key = JSON.stringify([p.id, x.name, ticket, repo]);
  const skip = async (text: string) => {
    const now = Date.now();
    const result: RunRecord = { startedAt: now, at: now, skipped: text };
    await record(p.id, card.id, x.name, repo, result);
    return { [repo]: result };
  };
  const going = ticketRuns.get(key);
  if (going) {
    going.next = card.id;
    return skip(`${x.name} is already running for ${ticket}. It runs once more when that run ends.`);
  }
  const board = await boardOf(p.id);
  const ran = (board.ranByTicketAction as Record<string, Record<string, Record<string, { sha: string }>>> | undefined)?.[x.name]?.[ticket]?.[repo];
  if (ran?.sha === sha) return skip(`${x.name} already ran for ${ticket} on ${branch} at ${sha.slice(0, 7)}. Nothing has landed since.`);

  const mine = { next: null as string | null };
  ticketRuns.set(key, mine);
  try {
    const results = await runner.get().runOn(p, card, x);
    const all = Object.values(results);
    if (all.length > 0 && all.every((r) => r.at !== undefined && !r.error && !r.stopped)) {
      const at = Date.now();
      await setBoard(p.id, (b) => {
        const byAction = (b.ranByTicketAction ?? {}) as Record<string, Record<string, Record<string, unknown>>>;
        return {
          ...b,
          ranByTicketAction: { ...byAction, [x.name]: { ...byAction[x.name], [ticket]: { ...byAction[x.name]?.[ticket], [repo]: { sha, at } } } },
          tasks: b.tasks.map((c) =>
            c.id === card.id ? { ...c, ranByAction: { ...c.ranByAction, [x.name]: { ...c.ranByAction?.[x.name], ...results } } } : c,
          ),
        };
      });
    }
    return results;
  } finally {
    ticketRuns.delete(key);
    if (mine.next) track(arrivalRuns(p, mine.next, column));
  }
}

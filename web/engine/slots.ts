/// Working-agent slots: how many agents work across every project and other instances, the slot filler that starts
/// Ready cards in board order, the queue of gate and arrival runs waiting for a slot, and the refill when an agent
/// stops working.
import { onTurns, turnsRunning, type Turn } from '../agents/turns';
import { errorMessage } from '../base/errors';
import { host } from '../base/host';
import { boardReadPath, listProjects } from '../base/paths';
import { getMaxConcurrent } from '../base/settings';
import { onProjectSaved, projectById, readProject, type ProjectRecord } from '../project/project';
import { workingElsewhere } from '../sessions/sessions';
import { boardOf, cachedBoard, cardIn, hasRun, openProject, type Board, type Card, type RunRecord } from '../board/board';
import { arrivalAction, boardOrder, isBeforeReady, labelOf, resolveGate } from '../board/columns';
import { beforeReadyProblem } from '../project/rules';
import { moveCard, onward, type Mover } from '../board/moves';
import { displayState, isWorking, liveOf, liveProjects, livesOf, onLive, type Live } from '../board/live';
import { turnHandlers } from '../board/handlers';
import { singleFlight } from '../base/flight';
import { waitsFor } from '../board/cardRules';
import { resetStarts, startAndEnter, startCard, startPartsAhead } from './cardStartFlow';
import { cardProblem } from '../board/problems';
import { runner } from '../board/services/runner';
import { slots, type SlotRun } from '../board/services/slots';
import { notice } from '../ui/notices';

export { waitsFor } from '../board/cardRules';

// ---- Texts ----

export const couldNotStartText = (where: string, error: string) => `Could not start${where}: ${error}`;
export const whereOf = (title: string, project: string) => ` “${title}” on ${project}`;
export const RESUME_FAILED = 'Could not start the agent: ';
export const REFILL_FAILED = 'Could not start what was waiting for a slot: ';

// ---- The working count ----

let limit = 3;
let turns: Turn[] = [];
// Reads of the running turns may answer out of order (a count's beside a turn's own news): the latest asked wins.
let turnsAsked = 0;
let turnsKept = 0;
function readTurns(): Promise<void> {
  const asked = ++turnsAsked;
  return turnsRunning().then((t) => {
    if (asked < turnsKept) return;
    turnsKept = asked;
    turns = t;
  });
}
let elsewhere = 0;
/** Cards whose queued slot run is being started: they count as working from then on. */
const startingRuns = new Set<string>();

/** Whether a live state holds a slot: work marks, a working agent, or a session not known yet. */
export const liveWorks = (live: Live) => isWorking(displayState({ id: '' }, live)) || (live.session && live.sub == null);

/** Whether the card counts as working. */
export function cardWorks(project: string, card: string): boolean {
  return liveWorks(liveOf(project, card)) || runner.get().isRunning(card) || startingRuns.has(card) || turns.some((t) => t.card === card);
}

/** Agents working: distinct cards over every project's live state, runs and turns, turns without a card, and elsewhere. */
export function workingCount(): number {
  const ids = new Set<string>();
  for (const project of liveProjects()) for (const [id, live] of livesOf(project)) if (liveWorks(live) || runner.get().isRunning(id)) ids.add(id);
  for (const t of turns) if (t.card) ids.add(t.card);
  for (const id of startingRuns) ids.add(id);
  return ids.size + turns.filter((t) => !t.card).length + elsewhere;
}

export const slotsFree = () => workingCount() < limit;

/** The card already works or a slot is free: what a queued message or a resume with them needs. */
export const countsOrFree = (project: string, card: string) => cardWorks(project, card) || slotsFree();

/** The headless turns running at the last read. */
export const runningTurns = (): readonly Turn[] => turns;

/** The working-agent limit as last read. */
export const slotLimit = () => limit;

// Each project's cards at the last count. The sessions working elsewhere are asked about beside the boards' reads,
// with these and the open board's cards as they are now; asked again with the cards read only when those differ.
let lastKnown: Map<string, string[]> | null = null;

/** Reads the limit, the running headless turns and the agents working elsewhere again. */
export async function refreshCounts(): Promise<void> {
  // The reads go out together: the count is read again before every start.
  const before = lastKnown;
  const open = openProject();
  const earlyIds = before
    ? (async () => {
        const ids = [...before].filter(([project]) => project !== open).flatMap(([, cards]) => cards);
        if (open) ids.push(...(await boardOf(open)).tasks.map((c) => c.id));
        return ids;
      })()
    : null;
  const early = earlyIds?.then((ids) => workingElsewhere(ids));
  // Met below when its answer is taken; one not taken fails quietly.
  early?.catch(() => {});
  const boards = listProjects().then((ids) =>
    Promise.all(
      ids.map((project) =>
        boardOf(project).then(
          (b): [string, string[]] => [project, b.tasks.map((c) => c.id)],
          // An unreadable board names no cards; its sessions count as working elsewhere.
          (): [string, string[]] => [project, []],
        ),
      ),
    ),
  );
  const [max, , known] = await Promise.all([getMaxConcurrent(), readTurns(), boards]);
  limit = max;
  lastKnown = new Map(known);
  const cards = known.flatMap(([, ids]) => ids);
  const ids = earlyIds && (await earlyIds.catch(() => null));
  elsewhere = ids && sameCards(ids, cards) ? await early! : await workingElsewhere(cards);
  watchCount();
}

const sameCards = (a: string[], b: string[]) => {
  const held = new Set(a);
  return held.size === new Set(b).size && b.every((id) => held.has(id));
};

// A count begun ahead of the filler's pass (see `startAhead`); one begun over a drag keeps what it rests on.
let counted: { done: Promise<void>; over: Over | null } | null = null;

// Turns and limit changes heard since start-up: a count begun before one of them is out of date.
let heard = 0;

/**
 * What a count rests on besides its own reads: the sessions this window knows of, where the cards of the boards it
 * holds stand (the open one and the last count's others), and the turn and limit changes heard.
 */
interface Stand {
  heard: number;
  sessions: string;
  boards: Map<string, Board | null>;
}

/** A count begun over a drag: the boards its stand covers, and the stand when it began. */
interface Over {
  projects: string[];
  stand: Promise<Stand>;
}

function standOf(projects: readonly string[]): Promise<Stand> {
  const sessions: string[] = [];
  for (const project of liveProjects()) for (const [id, live] of livesOf(project)) if (live.session) sessions.push(`${project}/${id}`);
  const open = openProject();
  const at: Stand = { heard, sessions: sessions.sort().join(' '), boards: new Map() };
  for (const project of projects) if (project !== open) at.boards.set(project, cachedBoard(project));
  if (!open || !projects.includes(open)) return Promise.resolve(at);
  // The open board is the one in memory, taken now.
  return boardOf(open).then(
    (b) => (at.boards.set(open, b), at),
    () => (at.boards.set(open, null), at),
  );
}

const moved = (a: Board | null | undefined, b: Board | null | undefined) =>
  a !== b && (!a || !b || a.tasks.length !== b.tasks.length || a.tasks.some((c, i) => c.id !== b.tasks[i]!.id || c.column !== b.tasks[i]!.column));

const sameStand = (a: Stand, b: Stand) =>
  a.heard === b.heard && a.sessions === b.sessions && [...a.boards].every(([project, board]) => !moved(board, b.boards.get(project)));

/**
 * Begins the slot filler's next count now, beside a move that is about to start a card, and with `probe` the card's
 * start probes; the filler's next pass and the card's start take them instead of asking again. The release drops
 * what nobody took. `overDrag`: begun while the card is dragged over Development, before its drop; the drop's own
 * call then keeps that count only when no session started or ended, no card moved and no turn or limit changed since.
 */
export function startAhead(p: ProjectRecord, card: Card, probe: boolean, overDrag = false, board?: Board): () => void {
  const parts = startPartsAhead(p, card, probe, overDrag, board);
  let count: typeof counted = null;
  if (!counted) {
    let over: Over | null = null;
    if (overDrag) {
      const open = openProject();
      const projects = [...new Set([...(lastKnown?.keys() ?? []), ...(open ? [open] : [])])];
      over = { projects, stand: standOf(projects) };
    }
    count = { done: refreshCounts(), over };
  } else if (counted.over && !overDrag) {
    const was = counted.done;
    const { projects, stand } = counted.over;
    const now = standOf(projects);
    count = { done: Promise.all([stand, now]).then(([a, b]) => (sameStand(a, b) ? was : refreshCounts())), over: null };
  }
  if (count) {
    count.done.catch(() => {});
    counted = count;
  }
  return () => {
    if (count && counted === count) counted = null;
    parts();
  };
}

// ---- The slot filler ----

const filler = singleFlight(() => fill());

/** Fills free slots with Ready cards; one pass at a time, and a call during a pass asks for exactly one more. */
export function startWaiting(): Promise<void> {
  return filler.run();
}

async function projectOf(id: string): Promise<ProjectRecord> {
  return projectById(id) ?? readProject(id);
}

async function fill(): Promise<void> {
  const open = openProject();
  if (!open) return;
  const ahead = counted;
  counted = null;
  await (ahead?.done ?? refreshCounts());
  if (!slotsFree()) return;
  // The open project's cards come first, and the other projects are listed only after them: a drop's start does not
  // wait for the listing.
  if (!(await fillFrom(open, open))) return;
  for (const id of (await listProjects()).filter((x) => x !== open)) if (!(await fillFrom(id, open))) return;
  await runSlotQueue();
}

/** Starts the project's Ready cards in board order while slots are free; false once none is. */
async function fillFrom(id: string, open: string): Promise<boolean> {
  let p: ProjectRecord;
  let board: Board;
  try {
    if (id !== open && !(await host().fileExists(boardReadPath(id)))) return true;
    p = await projectOf(id);
    board = await boardOf(id);
  } catch {
    // A project whose files do not read starts nothing; its own view reports why.
    return true;
  }
  for (const ready of board.tasks.filter((c) => c.column === 'ready')) {
    if (!slotsFree()) return false;
    const now = await boardOf(id);
    const c = cardIn(now, ready.id);
    if (!c || c.column !== 'ready' || c.stopped || liveOf(id, c.id).setupFailed || waitsFor(p, now, c)) continue;
    try {
      await startAndEnter(p, c.id, null);
    } catch (e) {
      cardProblem(id, c.id, couldNotStartText(id === open ? '' : whereOf(c.title, p.name), errorMessage(e)));
    }
  }
  return true;
}

// ---- The slot queue ----

export const WAITING_FOR_SLOT = 'Waiting for a free slot.';
export const couldNotRunText = (action: string, error: string) => `Could not run ${action}: ${error}`;
export const PROJECT_GONE = 'The project is gone.';
export const CARD_GONE = 'The card is gone.';
export const leftText = (from: string) => `The card left ${from}.`;
export const CARD_STARTED = 'The card has started.';
export const changedText = (action: string) => `${action} has changed.`;
export const noLongerRunsText = (from: string, action: string) => `${from} no longer runs ${action}.`;
export const COLUMN_GONE = 'The column it was entering is gone.';
export const gateChangedText = (to: string) => `The gate into ${to} has changed.`;

/** A gate or arrival run waiting for a working-agent slot. */
interface SlotRequest extends SlotRun {
  project: string;
  card: string;
  /** The action record as it was when queued, as JSON. */
  version: string;
  /** The target column's resolved gate when queued, as JSON (gate runs). */
  gate?: string;
}

const requests = new Map<string, SlotRequest>();
const requestKey = (project: string, card: string, action: string) => `${project}/${card}/${action}`;
const actionOf = (p: ProjectRecord, name: string) => (p.actions ?? []).find((a) => a.name === name) ?? null;

/**
 * Queues a gate or arrival run of the card for a slot: refused ("busy") while an action runs on the card; otherwise
 * the request replaces one of the same card and action, the card shows it waiting, and the slot filler runs.
 */
export async function queueSlotRun(p: ProjectRecord, card: Card, run: SlotRun): Promise<'queued' | 'busy'> {
  if (runner.get().isRunning(card.id)) return 'busy';
  const action = actionOf(p, run.action);
  if (!action) throw new Error(couldNotRunText(run.action, changedText(run.action)));
  requests.set(requestKey(p.id, card.id, run.action), {
    ...run,
    project: p.id,
    card: card.id,
    version: JSON.stringify(action),
    ...(run.kind === 'gate' && run.to ? { gate: JSON.stringify(resolveGate(p, run.to)) } : {}),
  });
  runner.get().waitOn(p.id, card.id, action, WAITING_FOR_SLOT);
  void startWaiting();
  return 'queued';
}

/** Why a queued run no longer applies, or null. */
async function staleBecause(r: SlotRequest): Promise<string | null> {
  let p: ProjectRecord;
  try {
    p = await projectOf(r.project);
  } catch {
    return PROJECT_GONE;
  }
  const card = cardIn(await boardOf(r.project), r.card);
  if (!card) return CARD_GONE;
  const from = labelOf(p, r.from);
  if (card.column !== r.from) return leftText(from);
  if (hasRun(card)) return CARD_STARTED;
  const action = actionOf(p, r.action);
  if (!action || JSON.stringify(action) !== r.version) return changedText(r.action);
  if (r.kind === 'arrival') {
    if (arrivalAction(p, r.from)?.name !== r.action) return noLongerRunsText(from, r.action);
    return isBeforeReady(p, r.from) ? beforeReadyProblem(action, false) : null;
  }
  const to = r.to ?? '';
  if (to !== 'ready' && !isBeforeReady(p, to)) return COLUMN_GONE;
  if (JSON.stringify(resolveGate(p, to)) !== r.gate) return gateChangedText(labelOf(p, to));
  return null;
}

/** Drops the queued runs of the project (every project with none), or of one card of it, that no longer apply. */
export async function pruneSlotQueue(project: string | null, card: string | null = null): Promise<void> {
  for (const [k, r] of [...requests]) {
    if ((project !== null && r.project !== project) || (card !== null && r.card !== card)) continue;
    if (!(await staleBecause(r))) continue;
    if (requests.get(k) !== r) continue;
    requests.delete(k);
    runner.get().unwait(r.card);
  }
}

/** The order queued runs start in: the open project first, then the others by name; then by column, then by card. */
async function queueOrder(): Promise<SlotRequest[]> {
  const open = openProject();
  const rank = new Map<string, [number, string, number, number]>();
  for (const r of requests.values()) {
    try {
      const p = await projectOf(r.project);
      const board = await boardOf(r.project);
      const column = boardOrder(p, board.tasks).indexOf(r.from);
      rank.set(requestKey(r.project, r.card, r.action), [r.project === open ? 0 : 1, p.name, column, board.tasks.findIndex((c) => c.id === r.card)]);
    } catch {
      rank.set(requestKey(r.project, r.card, r.action), [2, '', 0, 0]);
    }
  }
  const of = (r: SlotRequest) => rank.get(requestKey(r.project, r.card, r.action)) ?? [2, '', 0, 0];
  return [...requests.values()].sort((a, b) => {
    const [x, y] = [of(a), of(b)];
    return x[0] - y[0] || x[1].localeCompare(y[1]) || x[2] - y[2] || x[3] - y[3];
  });
}

/**
 * Starts queued gate and arrival runs while slots are free. A run counts as working from its start; the pass does not
 * wait for it, and when it ends the onward or gate move follows and the slot filler runs again.
 */
async function runSlotQueue(): Promise<void> {
  for (const r of await queueOrder()) {
    if (!slotsFree()) return;
    const k = requestKey(r.project, r.card, r.action);
    if (requests.get(k) !== r || startingRuns.has(r.card) || runner.get().isRunning(r.card)) continue;
    requests.delete(k);
    if (await staleBecause(r)) {
      runner.get().unwait(r.card);
      continue;
    }
    const p = await projectOf(r.project);
    const card = cardIn(await boardOf(r.project), r.card)!;
    const action = actionOf(p, r.action)!;
    startingRuns.add(r.card);
    void (async () => {
      let result: Record<string, RunRecord> = {};
      let ran = false;
      try {
        result = await runner.get().runOn(p, card, action, { values: null, reading: true, gate: r.kind === 'gate' });
        ran = true;
      } catch (e) {
        notice(couldNotRunText(r.action, errorMessage(e)));
      } finally {
        startingRuns.delete(r.card);
      }
      try {
        const applies = (await staleBecause(r)) === null;
        const now = projectById(r.project) ?? p;
        if (r.kind === 'arrival') await onward(now, r.card, r.from, applies && ran ? { [r.action]: result } : {});
        else if (applies && ran && r.to) await moveCard(now, r.card, r.to, r.by as Mover, undefined, { [r.action]: result });
      } catch (e) {
        notice(couldNotRunText(r.action, errorMessage(e)));
      }
      await startWaiting();
    })();
  }
}

/** The terminal pane's Resume; a card whose queued messages have no slot starts without them. */
export async function resumeFromPane(p: ProjectRecord, id: string): Promise<void> {
  const c = cardIn(await boardOf(p.id), id);
  const queued = (c?.queued as unknown[] | undefined)?.length ?? 0;
  try {
    await startCard(p, id, 'you', { withoutQueued: queued > 0 && !countsOrFree(p.id, id) });
  } catch (e) {
    notice(RESUME_FAILED + errorMessage(e));
  }
}

// ---- Refill on release ----

let lastCount = 0;
let refilling = false;
let refillAgain = false;

/** Whenever the working count drops, queued messages go to agents that can take them and waiting cards start. */
function watchCount(): void {
  const now = workingCount();
  const dropped = now < lastCount;
  lastCount = now;
  if (!dropped) return;
  // A drop during a refill asks for one more.
  if (refilling) {
    refillAgain = true;
    return;
  }
  refilling = true;
  void (async () => {
    try {
      do {
        refillAgain = false;
        await turnHandlers().sendAllQueued();
        await startWaiting();
      } while (refillAgain);
    } catch (e) {
      notice(REFILL_FAILED + errorMessage(e));
    } finally {
      refilling = false;
    }
  })();
}

// ---- Binding ----

let unbind: (() => void)[] = [];

/** Binds the slots service (what the board and the features call) to this module, and follows the working count. */
export async function bindSlots(): Promise<void> {
  slots.bind({
    startAgent: async (p, c) => void (await startCard(p, c.id, 'you')),
    // The card a move hands over waits in Ready: the filler takes it in board order (`fillFrom`, then `startCard`).
    startWaiting: () => startWaiting(),
    startAhead,
    queueSlotRun: (p, c, run) => queueSlotRun(p, c, run),
    dropStaleSlotRuns: (project, card) => void pruneSlotQueue(project, card).catch((e) => notice(errorMessage(e))),
    slotsFree,
    refreshAgents: () => refreshCounts(),
  });
  onProjectSaved(() => startWaiting());
  await refreshCounts().catch((e) => notice(REFILL_FAILED + errorMessage(e)));
  unbind.push(onLive(() => watchCount()));
  unbind.push(
    await onTurns(() => {
      heard++;
      void readTurns()
        .then(() => watchCount())
        .catch((e) => notice(REFILL_FAILED + errorMessage(e)));
    }),
  );
}

/** Forgets every count, pass and binding (tests). */
export function resetSlots(): void {
  for (const u of unbind) u();
  unbind = [];
  limit = 3;
  turns = [];
  turnsAsked = 0;
  turnsKept = 0;
  elsewhere = 0;
  lastKnown = null;
  lastCount = 0;
  refilling = false;
  refillAgain = false;
  counted = null;
  resetStarts();
  startingRuns.clear();
  requests.clear();
}

/** The working-agent limit changed: queued messages go where they now can, then waiting cards start. */
export async function limitChanged(): Promise<void> {
  heard++;
  try {
    await refreshCounts();
    await turnHandlers().sendAllQueued();
    await startWaiting();
  } catch (e) {
    notice(REFILL_FAILED + errorMessage(e));
  }
}

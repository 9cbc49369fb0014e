/// Working-agent slots: how many agents work across every project and other instances, the slot filler that starts
/// Ready cards in board order, the start of a card's agent (worktrees, set-up, port, session), the port choice, the
/// agents list behind the tab bar's counter, and the refill when an agent stops working.
import { blockingIssues, checkPrerequisites, defaultAgent, issuesText, sessionIdOf, sessionIdPatch } from '../agents/registry';
import type { Issue } from '../base/prereq';
import { onTurns, turnsRunning, type Turn } from '../agents/turns';
import { host } from '../base/host';
import { cardBranch, checkBranch } from '../base/names';
import { boardReadPath, checkId, listProjects, worktreePath } from '../base/paths';
import { getMaxConcurrent } from '../base/settings';
import { resumableSession } from '../events/state';
import { listProjectRecords, onProjectSaved, projectById, readProject, type ProjectRecord, type RepoRecord } from '../project/project';
import {
  forgetCardSetup,
  makeCardWorktree,
  pendingCardSetup,
  readdCardWorktree,
  resumeCardAgent,
  runCardSetup,
  SetupFailed,
  startCardAgent,
  worktreesAhead,
  worktreesMadeAhead,
  folderAhead,
  startBase,
  startBranch,
  writeSharedFiles,
} from './cardStart';
import { hasSession, listSessions, runsAnything, workingElsewhere } from '../sessions/sessions';
import { attentionReason, untrustedOf } from '../board/attention';
import { boardOf, cachedBoard, cardIn, hasRun, isoNow, openProject, patchCard, patched, readBoard, setBoardInTurn, stamp, updateBoard, type Board, type Card, type RunRecord } from '../board/board';
import { aheadStore } from '../base/ahead';
import { inChain } from '../base/chain';
import { arrivalAction, boardOrder, isBeforeReady, isResting, labelOf, resolveGate } from '../board/columns';
import { beforeReadyProblem } from '../project/rules';
import { moveCard, onward, type Mover } from '../board/moves';
import { displayState, expectPrompt, expectResumeNotice, isWorking, liveOf, liveProjects, livesOf, markSessionLive, onLive, setLive, type Live } from '../board/live';
import { turnHandlers } from '../board/handlers';
import { singleFlight } from '../base/flight';
import { seams, setSeams, type SlotRun } from '../board/seams';
import { waitsFor } from '../board/cardRules';
import { errorMessage } from '../base/errors';

export { waitsFor } from '../board/cardRules';


// ---- Texts ----

export const couldNotStartText = (where: string, error: string) => `Could not start${where}: ${error}`;
export const whereOf = (title: string, project: string) => ` “${title}” on ${project}`;
export const RESUME_FAILED = 'Could not start the agent: ';
export const REFILL_FAILED = 'Could not start what was waiting for a slot: ';
export const notARepoText = (repo: string) => `${repo} is not a repo in this project.`;
export const FIRST_PORT = 14200;
export const LAST_PORT = 14999;
export const PORTS_HELD = `Every port from ${FIRST_PORT} to ${LAST_PORT} is held by a project.`;
export const boardSkippedText = (project: string, error: string) =>
  `The board of ${project} could not be read. It was skipped, so its ports are unknown. A port handed out now can clash with one of ${project} until its board.json is fixed. ${error}`;
export const boardReadOffText = (project: string, error: string) =>
  `The board of ${project} did not load. Its ports were read off the file for this start. ${error}`;
export const portMovedText = (who: string, old: number, now: number, holder: string) =>
  `${who} moved from port ${old} to ${now}. ${holder} holds ${old} too. What ${who} still runs uses ${old}. The next run on ${old} stops that server. Restart ${who} to use ${now}.`;
export const UNLOADED_HOLDER = 'A board that did not load';
export const ELSEWHERE = 'Another Morvex on this machine';
export const UNSEEN_AGENT = 'An agent this Morvex cannot see';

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
  return liveWorks(liveOf(project, card)) || seams().isRunning(card) || startingRuns.has(card) || turns.some((t) => t.card === card);
}

/** Agents working: distinct cards over every project's live state, runs and turns, turns without a card, and elsewhere. */
export function workingCount(): number {
  const ids = new Set<string>();
  for (const project of liveProjects()) for (const [id, live] of livesOf(project)) if (liveWorks(live) || seams().isRunning(id)) ids.add(id);
  for (const t of turns) if (t.card) ids.add(t.card);
  for (const id of startingRuns) ids.add(id);
  return ids.size + turns.filter((t) => !t.card).length + elsewhere;
}

export const slotsFree = () => workingCount() < limit;

/** The card already works or a slot is free: what a queued message or a resume with them needs. */
export const countsOrFree = (project: string, card: string) => cardWorks(project, card) || slotsFree();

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

const sameStand = (a: Stand, b: Stand) => a.heard === b.heard && a.sessions === b.sessions && [...a.boards].every(([project, board]) => !moved(board, b.boards.get(project)));

/** What a start asks before anything is made: whether tmux holds the card's session, and its agent's check. */
interface Probes {
  agent: string;
  session: Promise<boolean>;
  checked: Promise<{ issues: Issue[] } | { error: unknown }>;
}

const probesOf = (agent: string, id: string): Probes => {
  // Both are reads: the check goes out beside the session probe, and its answer is dropped when tmux has the session.
  const checked = checkPrerequisites(agent).then(
    (issues) => ({ issues }),
    (error: unknown) => ({ error }),
  );
  return { agent, session: hasSession(id), checked };
};

// Start probes begun ahead of the start that takes them, by card.
const probed = new Map<string, Probes>();

/**
 * Begins the slot filler's next count now, beside a move that is about to start a card, and with `probe` the card's
 * start probes; the filler's next pass and the card's start take them instead of asking again. The release drops
 * what nobody took. `overDrag`: begun while the card is dragged over Development, before its drop; the drop's own
 * call then keeps that count only when no session started or ended, no card moved and no turn or limit changed since.
 */
export function startAhead(p: ProjectRecord, card: Card, probe: boolean, overDrag = false, board?: Board): () => void {
  const key = flightKey(p.id, card.id);
  let mine: Probes | null = null;
  if (probe && !probed.has(key)) {
    mine = probesOf(card.agent || defaultAgent(), card.id);
    // The start that takes them meets a failure; probes nobody took fail quietly.
    mine.session.catch(() => {});
    probed.set(key, mine);
  }
  // A fresh card's worktree reads go out with them: none of them waits for the move's board write.
  const trees = probe ? worktreesAhead(p, card) : () => {};
  // Its work folder and worktrees too, but only at the drop (a drag makes nothing), and worktrees only for a card that
  // waits for no other: one that waits stays in Ready.
  const folder = probe && !overDrag ? folderAhead(p.id, card) : () => {};
  // The listing its port is chosen from, at the drop.
  const listing = overDrag
    ? () => {}
    : listingAhead.begin([
        [
          'ports',
          () => {
            const listed = listProjectRecords();
            // Met by the choice that takes it; one nobody took fails quietly.
            listed.catch(() => {});
            return listed;
          },
        ],
      ]);
  const made = probe && !overDrag && board && !waitsFor(p, board, card) ? worktreesMadeAhead(p, card) : () => {};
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
    if (mine && probed.get(key) === mine) probed.delete(key);
    made();
    trees();
    folder();
    listing();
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
      seams().cardProblem(id, c.id, couldNotStartText(id === open ? '' : whereOf(c.title, p.name), errorMessage(e)));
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
  if (seams().isRunning(card.id)) return 'busy';
  const action = actionOf(p, run.action);
  if (!action) throw new Error(couldNotRunText(run.action, changedText(run.action)));
  requests.set(requestKey(p.id, card.id, run.action), {
    ...run,
    project: p.id,
    card: card.id,
    version: JSON.stringify(action),
    ...(run.kind === 'gate' && run.to ? { gate: JSON.stringify(resolveGate(p, run.to)) } : {}),
  });
  seams().waitOn(p.id, card.id, action, WAITING_FOR_SLOT);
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
    seams().unwait(r.card);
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
    if (requests.get(k) !== r || startingRuns.has(r.card) || seams().isRunning(r.card)) continue;
    requests.delete(k);
    if (await staleBecause(r)) {
      seams().unwait(r.card);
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
        result = await seams().runOn(p, card, action, { values: null, reading: true, gate: r.kind === 'gate' });
        ran = true;
      } catch (e) {
        seams().notice(couldNotRunText(r.action, errorMessage(e)));
      } finally {
        startingRuns.delete(r.card);
      }
      try {
        const applies = (await staleBecause(r)) === null;
        const now = projectById(r.project) ?? p;
        if (r.kind === 'arrival') await onward(now, r.card, r.from, applies && ran ? { [r.action]: result } : {});
        else if (applies && ran && r.to) await moveCard(now, r.card, r.to, r.by as Mover, undefined, { [r.action]: result });
      } catch (e) {
        seams().notice(couldNotRunText(r.action, errorMessage(e)));
      }
      await startWaiting();
    })();
  }
}

// ---- Starting a card ----

const inFlight = new Set<string>();
const flightKey = (project: string, card: string) => `${project}\n${card}`;

/** The card's agent should come back when its project opens. */
export function bringBack(card: Card): boolean {
  const agent = card.agent || defaultAgent();
  if (!card.started || card.stopped || !sessionIdOf(card, agent)) return false;
  return card.column === 'development' || card.column === 'review' || Boolean(card.asked) || Boolean(card.resumed);
}

export interface StartOptions {
  /** Leave queued messages for later (a Resume with no slot for them). */
  withoutQueued?: boolean;
  /** Move the card to Development with the start's own last write, stamped by this actor (none for null). */
  enter?: { actor: string | null };
}

/**
 * Starts the card's agent, or adopts a session that tmux already has. `actor` is null only when agents are brought
 * back at project open. Answers false when nothing was done (a session or a start already there).
 */
export async function startCard(p: ProjectRecord, id: string, actor: string | null, options: StartOptions = {}): Promise<boolean> {
  return (await startOrEnter(p, id, actor, options)) !== 'none';
}

/** `startCard`, telling apart a start whose last write also moved the card to Development (`options.enter`). */
async function startOrEnter(p: ProjectRecord, id: string, actor: string | null, options: StartOptions): Promise<'none' | 'started' | 'entered'> {
  checkId('card id', id);
  const key = flightKey(p.id, id);
  if (liveOf(p.id, id).session || inFlight.has(key)) return 'none';
  inFlight.add(key);
  try {
    return (await runCardStart(p, id, actor, options)) ? 'entered' : 'started';
  } finally {
    inFlight.delete(key);
  }
}

/** Answers whether the start's last write moved the card to Development as `options.enter` asked. */
async function runCardStart(p: ProjectRecord, id: string, actor: string | null, options: StartOptions): Promise<boolean> {
  const fresh = async () => {
    const c = cardIn(await boardOf(p.id), id);
    if (!c) throw new Error(`No card with ID ${id} exists on this board.`);
    return c;
  };
  let card = await fresh();
  const resting = actor !== null && actor !== 'agent' && isResting(card.column);
  const agent = card.agent || defaultAgent();
  const key = flightKey(p.id, id);
  const ahead = probed.get(key);
  probed.delete(key);
  const { session, checked } = ahead?.agent === agent ? ahead : probesOf(agent, id);
  if (await session) {
    setLive(p.id, id, { session: true, sub: null, since: host().now() });
    if (card.stopped || card.heldPress || resting) {
      await patchCard(p.id, id, { stopped: undefined, heldPress: undefined, ...(resting ? { resumed: true } : {}) });
    }
    return false;
  }
  if (liveOf(p.id, id).setupFailed) setLive(p.id, id, { setupFailed: undefined });
  const check = await checked;
  if ('error' in check) throw check.error;
  const blocking = blockingIssues(check.issues);
  if (blocking.length) throw new Error(issuesText(blocking));

  const stored = sessionIdOf(card, agent);
  if (stored) {
    const corrected = await resumableSession(id, stored, p.id);
    if (corrected !== stored) card = cardIn(await patchCard(p.id, id, sessionIdPatch(card, agent, corrected)), id) ?? card;
  }
  if (actor === null && !bringBack(card)) return false;

  // Worktrees: the names are checked before anything is made.
  const repos = (card.repos ?? []).map((name) => {
    const r = p.repos.find((x) => x.name === name);
    if (!r) throw new Error(notARepoText(name));
    return r;
  });
  const branch = startBranch(card);
  const baseOf = (r: RepoRecord) => startBase(card, r);
  // A name git refuses stops the start before a port is stored.
  if (!card.started) {
    for (const r of repos) {
      checkBranch('The branch', branch);
      checkBranch('The base', baseOf(r));
    }
  }
  const allow = Array.isArray(p.assistantAllow) ? (p.assistantAllow as string[]) : [];
  const own = typeof p.taskInstructions === 'string' ? p.taskInstructions : '';
  // The shared agent files do not depend on the worktrees: written while they are made, unless a set-up runs first
  // (the notes are read when the agent starts, not minutes before).
  const shared = repos.some((r) => (r.setup ?? '').trim()) ? undefined : writeSharedFiles(p.id, own);
  const h = host();
  // Whether this start has seen every worktree there: the agent's start then need not look again.
  let seen = repos.length > 0;
  // A fresh card's old set-up markers are removed beside the agent's files; they land before its session.
  let recorded: Promise<unknown> = Promise.resolve();
  // The port does not depend on the worktrees: it is chosen while they are made, and stored with a fresh card's branch
  // once they are (one board write: a branch is recorded only for worktrees that were made).
  let branchPatch!: (patch: Partial<Card>) => void;
  const along = new Promise<Partial<Card>>((resolve) => (branchPatch = resolve));
  const chosen = portChosen(p, id, along);
  let madePatch: Partial<Card> = {};
  try {
    if (card.started) {
      if (!liveOf(p.id, id).worktree) {
        for (const r of repos) {
          const path = await worktreePath(p.id, id, r.name);
          if (await h.fileExists(path)) continue;
          await readdCardWorktree(r.path, path, String(card.branch ?? cardBranch(id, card.title)));
          await forgetCardSetup(p.id, id, r.name);
        }
      } else seen = false;
    } else {
      const writes: Promise<unknown>[] = [];
      for (const r of repos) {
        await makeCardWorktree(p.id, r, id, branch, baseOf(r));
        writes.push(forgetCardSetup(p.id, id, r.name));
      }
      if (card.branch !== branch) madePatch = { branch };
      recorded = Promise.all(writes);
      // Met below, before the set-up or the session.
      recorded.catch(() => {});
    }
  } finally {
    // The port's write waits for this, whatever became of the worktrees.
    branchPatch(madePatch);
  }
  setLive(p.id, id, { worktree: true });

  for (const r of repos) {
    if (!(r.setup ?? '').trim()) continue;
    // A marker of an earlier worktree must be gone before it is asked about.
    await recorded;
    const command = await pendingCardSetup(p.id, r, id);
    if (!command) continue;
    setLive(p.id, id, { settingUp: `${command} · ${r.name}` });
    try {
      await runCardSetup(p.id, r.name, id, command);
    } catch (e) {
      if (e instanceof SetupFailed) setLive(p.id, id, { setupFailed: `${command} failed in ${r.name}` });
      throw e;
    } finally {
      setLive(p.id, id, { settingUp: undefined });
    }
  }

  const port = await chosen.port;
  card = { ...(await fresh()), port };
  const resume = sessionIdOf(card, agent);
  const transcriptBefore = liveOf(p.id, id).transcript;
  // The session probe above found none live: tmux's own refusal of a duplicate stands for a listing before the session.
  const launch = { seen, alongside: Promise.all([recorded, chosen.stored]), shared, noSession: true };
  let warning: string | null;
  if (resume) {
    const queued = options.withoutQueued ? [] : ((card.queued as string[] | undefined) ?? []);
    if (queued.length) {
      await patchCard(p.id, id, { queued: [] });
      try {
        warning = await resumeCardAgent(p.id, card, allow, own, resume, queued.join('\n\n'), launch);
      } catch (e) {
        await patchCard(p.id, id, { queued });
        throw e;
      }
      expectPrompt(p.id, id);
    } else {
      warning = await resumeCardAgent(p.id, card, allow, own, resume, null, launch);
      expectResumeNotice(p.id, id);
    }
  } else {
    const body = typeof card.body === 'string' ? card.body : '';
    warning = await startCardAgent(p.id, card, allow, own, body, launch);
    if (body) expectPrompt(p.id, id);
  }
  if (warning) seams().cardProblem(p.id, id, warning);

  const now = isoNow();
  const patch: Partial<Card> = {
    ...stamp(actor, now),
    started: true,
    ranAt: card.ranAt ?? now,
    stopped: undefined,
    heldPress: undefined,
    agentDied: undefined,
  };
  if (!resume) patch.sentBody = card.body ?? '';
  if (resting) patch.resumed = true;
  const enter = options.enter;
  const patchOf = (more: (c: Card) => Partial<Card>) => (old: Board) => ({ ...old, tasks: old.tasks.map((c) => (c.id === id ? patched(c, more(c)) : c)) });
  // With the move to Development in the same write: one board write after the agent runs, not two.
  await setBoardInTurn(p.id, [
    patchOf(() => patch),
    ...(enter ? [patchOf((c) => (c.column !== 'development' ? { column: 'development', ...stamp(enter.actor, now) } : {}))] : []),
  ]);
  markSessionLive(p.id, id, !resume, transcriptBefore, { worktree: true });
  return Boolean(enter);
}

/** Starts the card with actor "you", then moves it to Development stamped by the actor (no stamp without one). */
export async function startAndEnter(p: ProjectRecord, id: string, actor: string | null): Promise<void> {
  const done = await startOrEnter(p, id, 'you', { enter: { actor } });
  if (done !== 'started') return;
  // A session adopted, or nothing brought back: the start wrote no move.
  const c = cardIn(await boardOf(p.id), id);
  if (c && c.column !== 'development') await patchCard(p.id, id, { column: 'development', ...stamp(actor, isoNow()) });
}

/** The terminal pane's Resume; a card whose queued messages have no slot starts without them. */
export async function resumeFromPane(p: ProjectRecord, id: string): Promise<void> {
  const c = cardIn(await boardOf(p.id), id);
  const queued = (c?.queued as unknown[] | undefined)?.length ?? 0;
  try {
    await startCard(p, id, 'you', { withoutQueued: queued > 0 && !countsOrFree(p.id, id) });
  } catch (e) {
    seams().notice(RESUME_FAILED + errorMessage(e));
  }
}

// ---- Ports ----

const PORT_KEY = /"port"\s*:\s*(\d+)/g;

/**
 * The port for a card's runs (or the project's own, with no card): its stored one when no other holder has it, else
 * the lowest free one; stored when it changed. Choices run one at a time.
 */
export function portFor(p: ProjectRecord, card: string | null): Promise<number> {
  return inChain('ports', () => choosePort(p, card));
}

/**
 * Chooses the card's port as `portFor` does: `port` answers once it is chosen, `stored` once it is on the board. A
 * start prepares its agent with the port meanwhile, and starts it only once it is stored; the next choice waits for
 * the write.
 */
function portChosen(p: ProjectRecord, card: string, along: Promise<Partial<Card>>): { port: Promise<number>; stored: Promise<number> } {
  let tell!: (port: number) => void;
  const told = new Promise<number>((resolve) => (tell = resolve));
  const stored = inChain('ports', () => choosePort(p, card, tell, along));
  // A failure before the choice fails both; one after it is met through `stored`.
  const port = Promise.race([told, stored]);
  port.catch(() => {});
  stored.catch(() => {});
  return { port, stored };
}

// The project listing a port's choice reads, begun at a drop that starts a card (see `startAhead`).
const listingAhead = aheadStore<ReturnType<typeof listProjectRecords>>();

/** `along`: what the card's start stores with the port, in the same write (the next choice waits for it). */
async function choosePort(p: ProjectRecord, card: string | null, chosen?: (port: number) => void, along?: Promise<Partial<Card>>): Promise<number> {
  let told = false;
  try {
    return await choosePortOnce(p, card, (port) => ((told = true), chosen?.(port)), along);
  } catch (e) {
    // No port: what the start made is recorded all the same, as it was before the port came to share its write.
    const more = along && card !== null && !told ? await along : {};
    if (card !== null && Object.keys(more).length > 0) await patchCard(p.id, card, more).catch(() => {});
    throw e;
  }
}

async function choosePortOnce(p: ProjectRecord, card: string | null, chosen: (port: number) => void, along?: Promise<Partial<Card>>): Promise<number> {
  const s = seams();
  const h = host();
  const { projects } = await (listingAhead.take('ports') ?? listProjectRecords());
  if (!projects.some((x) => x.id === p.id)) projects.push(p);
  const held = new Map<number, string>();
  const hold = (port: unknown, who: string) => {
    if (typeof port === 'number' && !held.has(port)) held.set(port, who);
  };
  let own: Board | null = null;
  for (const x of projects) {
    let board: Board;
    try {
      board = await boardOf(x.id);
    } catch (e) {
      let fileText: string;
      try {
        fileText = await h.readText(boardReadPath(x.id));
      } catch (why) {
        s.notice(boardSkippedText(x.name, errorMessage(why)));
        continue;
      }
      s.notice(boardReadOffText(x.name, errorMessage(e)));
      for (const m of fileText.matchAll(PORT_KEY)) hold(Number(m[1]), UNLOADED_HOLDER);
      continue;
    }
    if (x.id === p.id) own = board;
    if (!(x.id === p.id && card === null)) hold(board.port, x.name);
    for (const c of board.tasks) {
      if (c.column === 'done' || (x.id === p.id && c.id === card)) continue;
      hold(c.port, `"${c.title}" on ${x.name}`);
    }
  }
  const me = card === null ? null : own ? cardIn(own, card) : null;
  const stored = card === null ? own?.port : me?.port;
  let port: number | null = typeof stored === 'number' && !held.has(stored) ? stored : null;
  if (port === null) {
    for (let n = FIRST_PORT; n <= LAST_PORT && port === null; n++) if (!held.has(n)) port = n;
  }
  if (port === null) throw new Error(PORTS_HELD);
  chosen(port);
  const more = along ? await along : {};
  if (port !== stored || Object.keys(more).length > 0) {
    if (card === null) await updateBoard(p.id, (b) => ({ ...b, port }));
    else await patchCard(p.id, card, { ...more, port });
  }
  if (typeof stored === 'number' && port !== stored && (await runsAnything({ card, project: p.id }))) {
    const who = card === null ? p.name : `"${me?.title ?? card}" on ${p.name}`;
    s.notice(portMovedText(who, stored, port, held.get(stored) ?? UNLOADED_HOLDER));
  }
  return port;
}

// ---- The agents list ----

/** One row behind the working-agents counter. */
export interface AgentRow {
  project: string;
  title: string;
  card?: string;
  projectId?: string;
  column: string;
  needs?: string | null;
}

/** Every agent the window knows of: the open project's first, then other projects', then sessions of other instances. */
export async function agentsList(): Promise<AgentRow[]> {
  const rows: AgentRow[] = [];
  const open = openProject();
  const ids = [...(open ? [open] : []), ...(await listProjects()).filter((id) => id !== open)];
  const seen = new Set<string>();
  for (const id of ids) {
    let p: ProjectRecord;
    let board: Board;
    try {
      if (id !== open && !(await host().fileExists(boardReadPath(id)))) continue;
      p = await projectOf(id);
      board = id === open ? await boardOf(id) : await readBoard(id);
    } catch {
      continue;
    }
    for (const c of board.tasks) {
      seen.add(c.id);
      const live = liveOf(id, c.id);
      const mine = turns.filter((t) => t.card === c.id);
      const acting = mine.length > 0 || (id === open && Boolean(live.committing || live.rebasing || live.merging || live.cleaning));
      const reason = attentionReason(c, { project: p, live, acting, running: mine.map((t) => t.action), untrusted: untrustedOf(p, c, live) });
      const base = { project: p.name, title: c.title, card: c.id, projectId: id };
      if (live.session || reason) rows.push({ ...base, column: labelOf(p, c.column), needs: reason });
      for (const t of mine) rows.push({ ...base, column: `${t.action} · running` });
    }
  }
  const sessions = (await listSessions()).filter((s) => s.startsWith('morvex-') && s !== 'morvex-actions' && s !== 'morvex-shell');
  for (const s of sessions) if (!seen.has(s.slice('morvex-'.length))) rows.push({ project: ELSEWHERE, title: s, column: '' });
  const machine = await host().invoke<number | null>('machine_agents');
  if (typeof machine === 'number' && machine > sessions.length) {
    for (let i = sessions.length; i < machine; i++) rows.push({ project: ELSEWHERE, title: UNSEEN_AGENT, column: '' });
  }
  return rows;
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
      seams().notice(REFILL_FAILED + errorMessage(e));
    } finally {
      refilling = false;
    }
  })();
}

// ---- Binding ----

let unbind: (() => void)[] = [];

/** Binds the card engine's start, slot-filler and agent seams to this module, and follows the working count. */
export async function bindSlots(): Promise<void> {
  setSeams({
    startAgent: async (p, c) => void (await startCard(p, c.id, 'you')),
    startWaiting: () => startWaiting(),
    startAhead,
    queueSlotRun: (p, c, run) => queueSlotRun(p, c, run),
    dropStaleSlotRuns: (project, card) => void pruneSlotQueue(project, card).catch((e) => seams().notice(errorMessage(e))),
    clearSetupFailed: (card) => {
      for (const project of liveProjects()) if (livesOf(project).get(card)?.setupFailed) setLive(project, card, { setupFailed: undefined });
    },
    refreshAgents: () => refreshCounts(),
  });
  onProjectSaved(() => startWaiting());
  await refreshCounts().catch((e) => seams().notice(REFILL_FAILED + errorMessage(e)));
  unbind.push(onLive(() => watchCount()));
  unbind.push(
    await onTurns(() => {
      heard++;
      void readTurns()
        .then(() => watchCount())
        .catch((e) => seams().notice(REFILL_FAILED + errorMessage(e)));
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
  probed.clear();
  startingRuns.clear();
  inFlight.clear();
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
    seams().notice(REFILL_FAILED + errorMessage(e));
  }
}


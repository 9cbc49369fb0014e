/// Live state of each card (in memory, per project): whether its agent session exists and what it is doing, the marks
/// of work going on, the expectations of a fresh start, the idle timer of a resumed session, and the display state
/// and working count built on them.
import { host } from '../base/host';
import { sessionState } from '../events/state';
import type { Card } from './board';

/** What the application knows right now about a card's session and worktrees. */
export interface LiveState {
  /** A tmux session of the card's agent holds a live pane. */
  session: boolean;
  /** The session's sub-state once known ("working", "idle", "waiting", "blocked"); null while starting. */
  sub?: string | null;
  /** The card's worktrees exist. */
  worktree?: boolean;
  /** The other marks of the live state (work going on, the session's details). */
  [key: string]: unknown;
}

/** What the window knows about a card right now; every key optional. */
export interface Live extends LiveState {
  session: boolean;
  sub?: string | null;
  since?: number;
  blockedBy?: string;
  blockedDetail?: unknown;
  transcript?: string;
  run?: number;
  worktree?: boolean;
  worktreesLeft?: number;
  committing?: 'merge' | 'done';
  rebasing?: boolean;
  merging?: boolean;
  cleaning?: boolean;
  pushing?: boolean;
  /** "<command> · <repo>" while a set-up command runs. */
  settingUp?: string;
  /** "<command> failed in <repo>" until the next start or a move by hand. */
  setupFailed?: string;
  // Git facts of the merge queue and the rebase.
  /** Most commits the card's branch lacks from what it tracks, over its repos. */
  behind?: number;
  /** The branch no longer merges cleanly onto what it tracks in some repo. */
  conflicts?: boolean;
  /** A landed card's branch has commits its target lacks. */
  ahead?: boolean;
  /** Uncommitted work of an Approved card; empty when clean. */
  dirty?: string;
  /** Why each repo of an Approved card cannot merge now. */
  blockedWhy?: Record<string, string>;
  /** The title of the conflicting Approved card ahead of this one. */
  waitingOn?: string;
  /** Commits each ticket branch lacks from its repo's default branch. */
  ticketBehind?: Record<string, number>;
  /** Ticket branches that no longer merge cleanly with the default branch. */
  ticketConflicts?: Record<string, boolean>;
  /** Why catching a ticket branch up failed. */
  ticketUpdateFailed?: string;
}

/** A partial live state; `state` is the older name of `sub`. */
type LivePatch = Partial<Live> & { state?: string };

const states = new Map<string, Map<string, Live>>();
const listeners = new Set<(project: string, card: string) => void>();

/** Tmux card sessions this window knows of, by session name. */
const knownSessions = new Set<string>();

const of = (project: string) => {
  let m = states.get(project);
  if (!m) states.set(project, (m = new Map()));
  return m;
};

/** The card's live state (no session when nothing is known). */
export function liveOf(project: string, card: string): Live {
  return states.get(project)?.get(card) ?? { session: false };
}

/** The live states of a project's cards, by card id. */
export function livesOf(project: string): ReadonlyMap<string, Live> {
  return states.get(project) ?? new Map();
}

const SUBS = ['working', 'waiting', 'idle', 'blocked', 'gone'];

/**
 * Merges the keys into the card's live state. `sub` other than "blocked" clears the blocked reason; a change of
 * `session` is mirrored in the known sessions. A key given as undefined is removed.
 */
export function setLive(project: string, card: string, patch: LivePatch): void {
  const { state, ...rest } = patch;
  const was = liveOf(project, card);
  const next: Live = { ...was };
  for (const [k, v] of Object.entries(rest)) {
    if (v === undefined) delete next[k];
    else next[k] = v;
  }
  // "gone" and the other session states stand for `sub`; anything else ("unknown") means not known.
  if (state !== undefined) {
    next.sub = SUBS.includes(state) ? state : null;
    next.since = host().now();
  }
  if ('sub' in rest || state !== undefined) {
    if (next.sub !== 'blocked') {
      delete next.blockedBy;
      delete next.blockedDetail;
    }
  }
  of(project).set(card, next);
  if (next.session !== was.session) {
    if (next.session) knownSessions.add(`morvex-${card}`);
    else knownSessions.delete(`morvex-${card}`);
  }
  for (const l of listeners) l(project, card);
}

/** Drops the card's live state (a card deleted). */
export function dropLive(project: string, card: string): void {
  states.get(project)?.delete(card);
  for (const l of listeners) l(project, card);
}

/** The projects holding live states. */
export const liveProjects = (): string[] => [...states.keys()];

/** Calls the listener after every live change; answers the function that removes it. */
export function onLive(listener: (project: string, card: string) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// ---- Display state and the working count ----

/**
 * What the card shows: the work marks first; with a session its `sub`, or "untrusted" / "starting" while that is not
 * known; without one "died" or "stopped".
 */
export function displayState(card: Pick<Card, 'id'> & { agentDied?: unknown }, live: Live, untrusted = false): string {
  if (live.rebasing) return 'rebasing';
  if (live.committing) return 'committing';
  if (live.merging) return 'merging';
  if (live.session) {
    if (live.sub) return live.sub;
    return untrusted ? 'untrusted' : 'starting';
  }
  return card.agentDied ? 'died' : 'stopped';
}

const WORKING = ['working', 'rebasing', 'committing', 'merging'];

/** Whether a display state counts as working. */
export const isWorking = (state: string) => WORKING.includes(state);

/** Agents working across the given projects' boards: working display states, and sessions whose state is not known yet. */
export function workingCount(boards: { project: string; cards: Card[] }[]): number {
  let n = 0;
  for (const { project, cards } of boards) {
    for (const c of cards) {
      const live = liveOf(project, c.id);
      if (isWorking(displayState(c, live)) || (live.session && 'sub' in live && live.sub == null)) n++;
    }
  }
  return n;
}

// ---- Expectations and the idle timer ----

interface Marks {
  resumeNotice?: boolean;
  prompt?: boolean;
  idleTimer?: () => void;
}
const marks = new Map<string, Marks>();
const key = (project: string, card: string) => `${project}\n${card}`;
const marksOf = (project: string, card: string) => {
  const k = key(project, card);
  let m = marks.get(k);
  if (!m) marks.set(k, (m = {}));
  return m;
};

/** A session resumed without a prompt: its first SessionStart turns it idle only after a grace period. */
export const expectResumeNotice = (project: string, card: string) => void (marksOf(project, card).resumeNotice = true);
/** A session started with a body (or resumed with queued messages): its SessionStart sets no state. */
export const expectPrompt = (project: string, card: string) => void (marksOf(project, card).prompt = true);
export const expectsResumeNotice = (project: string, card: string) => marks.get(key(project, card))?.resumeNotice === true;
export const expectsPrompt = (project: string, card: string) => marks.get(key(project, card))?.prompt === true;
export const forgetResumeNotice = (project: string, card: string) => void delete marksOf(project, card).resumeNotice;
export const forgetPrompt = (project: string, card: string) => void delete marksOf(project, card).prompt;

/** How long a resumed session waits before it counts as idle. */
const IDLE_GRACE_MS = 3000;

/** What happens when a resumed session's grace period ends: it turns idle quietly and its queue is sent. */
let idleEnded: (project: string, card: string, at: number) => void = (project, card, at) => setLive(project, card, { sub: 'idle', since: at });

/** Sets what the idle timer does when it fires (the card engine: quiet idle, then the queued messages). */
export function onIdleTimer(f: (project: string, card: string, at: number) => void): void {
  idleEnded = f;
}

/** Starts the card's idle timer: after the grace period the card turns idle as of `at` (milliseconds). */
export function startIdleTimer(project: string, card: string, at: number): void {
  const m = marksOf(project, card);
  m.idleTimer?.();
  m.idleTimer = host().setTimer(IDLE_GRACE_MS, () => {
    delete m.idleTimer;
    idleEnded(project, card, at);
  });
}

export function cancelIdleTimer(project: string, card: string): void {
  const m = marks.get(key(project, card));
  m?.idleTimer?.();
  if (m) delete m.idleTimer;
}

/** Cancels the card's idle timer and drops its expectations. */
export function forgetTimers(project: string, card: string): void {
  cancelIdleTimer(project, card);
  marks.delete(key(project, card));
}

// ---- Landed marks ----

/** A person's act on a card that reaching its test should not notify: it lasts until the test holds or a minute. */
interface Landed {
  at: number;
  test: (card: Card, live: Live) => boolean;
}
const landed = new Map<string, Landed>();

export const LANDED_MS = 60_000;

/** Marks the card as landed by a person's act (a move, an interrupt) or a quiet idle. Card ids are unique. */
export function markLanded(card: string, test: Landed['test']): void {
  landed.set(card, { at: host().now(), test });
}

export const landedOf = (card: string) => landed.get(card) ?? null;
export const dropLanded = (card: string) => void landed.delete(card);

// ---- The newest state, as the moves read it ----

/** "working", "idle", "started" (a start with no state after it) or null from the card's log. */
export async function newestState(project: string, card: string): Promise<string | null> {
  const r = await sessionState(card, project);
  if (!r) return null;
  if (r.state === null) return 'started';
  return r.state === 'working' ? 'working' : 'idle';
}

/** Marks the card so that reaching the column raises no notification. */
export const quietArrival = (card: string, column: string) => markLanded(card, (c) => c.column === column);

/** Clears the card's set-up failure mark, in whichever project holds it. */
export function clearSetupFailed(card: string): void {
  for (const project of liveProjects()) if (livesOf(project).get(card)?.setupFailed) setLive(project, card, { setupFailed: undefined });
}

/** Forgets every live state, mark and listener (tests). */
export function resetLive(): void {
  for (const m of marks.values()) m.idleTimer?.();
  states.clear();
  marks.clear();
  landed.clear();
  listeners.clear();
  knownSessions.clear();
  idleEnded = (project, card, at) => setLive(project, card, { sub: 'idle', since: at });
}

/** The card's session was just started from here: present, state not known, since and run now. */
export function markSessionLive(
  project: string,
  card: string,
  fresh: boolean,
  transcriptBefore: string | undefined,
  extra: Partial<Live> = {},
): void {
  const now = host().now();
  const live = liveOf(project, card);
  const forget = fresh && live.transcript === transcriptBefore;
  setLive(project, card, { ...extra, session: true, sub: null, since: now, run: now, ...(forget ? { transcript: undefined } : {}) });
}

/// Which cards need the person: one reason per card, kept in the project's `attention.json` for the agents, shown on
/// the board, and raised as a desktop notification when a card newly needs the person while the window is elsewhere.
import { host } from '../base/host';
import { cardWorkFolder, joinPath } from '../base/paths';
import { getNotify } from '../base/settings';
import type { ProjectRecord } from '../project/project';
import { projectById, readProject } from '../project/project';
import { claudeTrustedFolders, isTrusted } from '../sessions/repoChecks';
import { codexTrustedNow, loadCodexTrusted } from '../agents/codexTrust';
import { boardOf, cardIn, onBoardDrawn, openProject, writeAttention, type Board, type Card } from './board';
import { inChain } from '../base/chain';
import { arrivalAction, isAfterApproved, isCustom, labelOf } from './columns';
import { dropLanded, landedOf, LANDED_MS, liveOf, onLive, type Live } from './live';
import { errorMessage } from '../base/errors';
import { appWindow } from './services/appWindow';
import { runner } from './services/runner';
import { notice } from '../ui/notices';

type Reason = 'failed' | 'gated' | 'changed' | 'stuck' | 'review' | 'untrusted' | 'died' | 'waiting' | 'blocked' | 'idle';

export const NOTIFIED_OPEN_FAILED = 'Could not open the card that was notified: ';
export const TRUSTED_READ_FAILED = 'Could not read which repos Claude Code trusts: ';
const CODEX_TRUSTED_READ_FAILED = 'Could not read which repos Codex trusts: ';
const CLICKED = 'morvex://notification-clicked';

/** What `attention_reason` weighs besides the card. */
export interface Inputs {
  project: ProjectRecord;
  live: Live;
  /** An action runs on the card. */
  acting: boolean;
  /** Names of the actions running on the card. */
  running: string[];
  /** The agent shows a trust prompt for the card's repo, not yet accepted. */
  untrusted: boolean;
}

const hasError = (r: { error?: unknown; stopped?: unknown } | undefined) => Boolean(r?.error) && !r?.stopped;
const failedRun = (card: Card, action: string) => Object.values(card.ranByAction?.[action] ?? {}).some(hasError);

/** The card's attention reason, or null; the first rule that matches wins. */
export function attentionReason(card: Card, x: Inputs): Reason | null {
  const { live } = x;
  if (isCustom(card.column)) {
    const arrival = arrivalAction(x.project, card.column);
    if (arrival && !x.running.includes(arrival.name) && failedRun(card, arrival.name)) return 'failed';
    if (card.gateBlocked) return 'gated';
    if (live.ahead && isAfterApproved(x.project, card.column)) return 'changed';
    return null;
  }
  if (card.asked || x.acting || (live.session && live.sub === 'working')) return null;
  if (card.mergeBlocked || card.doneBlocked || (card.column === 'done' && card.started)) return 'stuck';
  if (card.gateBlocked) return 'gated';
  if (card.column === 'review') return 'review';
  if (card.column !== 'development') return null;
  if (x.untrusted) return 'untrusted';
  if (!live.session) return card.agentDied ? 'died' : null;
  const sub = live.sub;
  return sub === 'waiting' || sub === 'blocked' || sub === 'idle' ? sub : null;
}

/** The notification's text for a reason. */
export function attentionLabel(reason: Reason, card: Card, p: ProjectRecord, live: Live): string {
  const column = labelOf(p, card.column);
  switch (reason) {
    case 'waiting':
      return 'Waiting';
    case 'untrusted':
      return 'Waiting for you to trust the repo';
    case 'blocked':
      return live.blockedBy ? `Blocked · ${live.blockedBy.replaceAll('_', ' ')}` : 'Blocked';
    case 'idle':
      return 'Idle';
    case 'died':
      return 'Agent died';
    case 'review':
      return p.reviewRuns && failedRun(card, p.reviewRuns) ? `${column} failed` : `In ${column}`;
    case 'stuck':
      return card.mergeBlocked ? 'Merge blocked' : 'Move to Done stopped';
    case 'failed':
      return `${column} failed`;
    case 'changed':
      return 'Changed after it landed';
    case 'gated':
      return 'Gate refused';
  }
}

/** One card of the pass: its reason and since when (milliseconds; 0 when unknown). */
interface Item {
  card: Card;
  reason: Reason | null;
  begin: number;
  live: Live;
}

type Seen = Map<string, Reason | null>;

/**
 * The new seen map and the cards that turned: in the previous map with no reason, a reason now, no landed mark that
 * just held, and a begin time not before the application started. Landed marks whose test holds or that are a minute
 * old are dropped.
 */
function seenAndTurned(previous: Seen | null, items: Item[], now: number, appStart: number): { seen: Seen; turned: Item[] } {
  const seen: Seen = new Map(previous ?? []);
  const turned: Item[] = [];
  for (const item of items) {
    const id = item.card.id;
    const mark = landedOf(id);
    let held = false;
    if (mark) {
      held = mark.test(item.card, item.live);
      if (held || now - mark.at > LANDED_MS) dropLanded(id);
    }
    if (previous && previous.has(id) && previous.get(id) === null && item.reason !== null && !held && item.begin >= appStart) {
      turned.push(item);
    }
    seen.set(id, item.reason);
  }
  return { seen, turned };
}

export type Records = Record<string, { reason: string; since: string }>;

/** The records to store: a card keeps its earlier `since`; a Review card dates from its last move. */
function attentionCards(previous: Records, items: Item[], now: number): Records {
  const out: Records = {};
  for (const { card, reason, begin } of items) {
    if (!reason) continue;
    let since = previous[card.id]?.since;
    if (!since && reason === 'review') since = card.moves?.at(-1)?.at ?? card.createdAt;
    since ??= new Date(begin || now).toISOString();
    out[card.id] = { reason, since };
  }
  return out;
}

/** When a reason began: the session's start for "untrusted", the state's since for the session states, else now. */
function beginOf(reason: Reason | null, live: Live, now: number): number {
  if (reason === 'untrusted') return live.run ?? 0;
  if (reason === 'waiting' || reason === 'blocked' || reason === 'idle') return live.since ?? now;
  return now;
}

// ---- The pass ----

let appStart = 0;
const seenBy = new Map<string, Seen>();
const recordsBy = new Map<string, string>();
const shown = new Map<string, Records>();
const viewers = new Set<(project: string, records: Records) => void>();
let trusted: Set<string> | null = null;
let projectsOf: () => Iterable<string> = () => [];
let scheduled = false;

/** The records the board views of a project show (the last ones computed). */
export const attentionOf = (project: string): Records => shown.get(project) ?? {};

/** Calls the listener with a project's records whenever they change; answers the function that removes it. */
export function onAttention(listener: (project: string, records: Records) => void): () => void {
  viewers.add(listener);
  return () => viewers.delete(listener);
}

/**
 * Reads the folders Claude Code trusts and those the card sessions' Codex home trusts (at project open); a failure
 * leaves no set and is shown.
 */
export async function loadTrusted(): Promise<void> {
  try {
    trusted = await claudeTrustedFolders();
  } catch (e) {
    trusted = null;
    notice(TRUSTED_READ_FAILED + errorMessage(e));
  }
  try {
    await loadCodexTrusted();
  } catch (e) {
    notice(CODEX_TRUSTED_READ_FAILED + errorMessage(e));
  }
  attentionChanged();
}

/** The trusted folders as loaded, or null. */
export const trustedFolders = (): ReadonlySet<string> | null => trusted;

// The agents that ask to trust a new folder.
const TRUST_PROMPT = new Set(['claude', 'codex']);
const agentOf = (card: Card) => (typeof card.agent === 'string' && card.agent ? card.agent : 'claude');
// The agent runs in the card's worktree of its first repo: that folder is the one it asks to trust.
const repoPathOf = (p: ProjectRecord, card: Card) => {
  const name = card.repos?.[0];
  if (!name || !p.repos.some((r) => r.name === name)) return null;
  try {
    return joinPath(cardWorkFolder(p.id, card.id), name);
  } catch {
    return null;
  }
};

/** Whether the card's agent waits for the person to trust its repo (only the open project knows). */
export function untrustedOf(p: ProjectRecord, card: Card, live: Live): boolean {
  const agent = agentOf(card);
  if (p.id !== openProject() || !TRUST_PROMPT.has(agent) || !live.session || live.sub != null) return false;
  const path = repoPathOf(p, card);
  if (path === null) return false;
  if (agent === 'codex') {
    // Codex trusts a worktree when it or the main checkout of its repository is listed.
    const codex = codexTrustedNow();
    const main = p.repos.find((r) => r.name === card.repos?.[0])?.path;
    return codex !== null && !codex.has(path) && !(main && codex.has(main)) && !grown.has(path);
  }
  return trusted !== null && !isTrusted(trusted, path);
}

// Codex worktrees seen past the trust screen since the set was read.
const grown = new Set<string>();

// A card whose agent got past the prompt has a transcript: its repo is trusted from then on.
function growTrusted(p: ProjectRecord, board: Board): void {
  if (p.id !== openProject()) return;
  for (const c of board.tasks) {
    const path = repoPathOf(p, c);
    if (!path || !TRUST_PROMPT.has(agentOf(c)) || !liveOf(p.id, c.id).transcript) continue;
    if (agentOf(c) === 'codex') grown.add(path);
    else trusted?.add(path);
  }
}

/** Runs the attention pass over one project, after any pass of it still running: each pass sees the last's seen map. */
export function attentionPass(project: string): Promise<void> {
  return inChain(`attention-pass\n${project}`, () => pass(project));
}

async function pass(project: string): Promise<void> {
  const p = projectById(project) ?? (await readProject(project));
  const board = await boardOf(project);
  growTrusted(p, board);
  const now = host().now();
  const items: Item[] = board.tasks.map((card) => {
    const live = liveOf(project, card.id);
    const running = runner.get().runningActions(card.id);
    const acting = runner.get().isRunning(card.id) || Boolean(live.committing || live.rebasing || live.merging || live.cleaning);
    const reason = attentionReason(card, { project: p, live, acting, running, untrusted: untrustedOf(p, card, live) });
    return { card, reason, live, begin: beginOf(reason, live, now) };
  });
  const { seen, turned } = seenAndTurned(seenBy.get(project) ?? null, items, now, appStart);
  seenBy.set(project, seen);
  const records = attentionCards(shown.get(project) ?? {}, items, now);
  const json = JSON.stringify(records);
  if (recordsBy.get(project) !== json) {
    // Remembered before the write: a failed write is not retried until the records change again.
    recordsBy.set(project, json);
    shown.set(project, records);
    for (const v of viewers) v(project, records);
    await writeAttention(project, { cards: records }).catch(() => {});
  }
  for (const t of turned) await notify(t.card, attentionLabel(t.reason!, t.card, p, t.live), p);
}

/**
 * Raises the desktop notification for a card, only with the `notify` setting on and the window out of focus. A failed
 * notification is not reported.
 */
async function notify(card: Card, label: string, p: ProjectRecord): Promise<void> {
  try {
    if (!(await getNotify()) || (await host().focused())) return;
    await host().invoke('notify_card', { title: card.title, body: `${label} · ${p.name}`, project: p.id, card: card.id });
  } catch {
    // The desktop may have no notification service; the board shows the reason anyway.
  }
}

/** Opens the card a clicked notification named. */
export async function openNotified(payload: { project?: unknown; card?: unknown }): Promise<void> {
  try {
    const project = String(payload.project ?? '');
    const card = String(payload.card ?? '');
    if (!cardIn(await boardOf(project), card)) throw new Error(`there is no card ${card} on that board`);
    await appWindow.get().showCard(project, card);
  } catch (e) {
    notice(NOTIFIED_OPEN_FAILED + errorMessage(e));
  }
}

/** Asks for a pass soon (after a board, live state, followed list or running actions changed). */
export function attentionChanged(): void {
  if (scheduled) return;
  scheduled = true;
  host().setTimer(0, () => {
    scheduled = false;
    for (const project of projectsOf()) void attentionPass(project).catch(() => {});
  });
}

/**
 * Starts the attention passes over the projects `followed` names, after every live state or board change, and opens
 * the card of a clicked notification. The start time is now: older states never notify. Answers the stop function.
 */
export async function startAttention(followed: () => Iterable<string>): Promise<() => void> {
  // Hook lines carry whole seconds: a state stamped in the second the app started is not older than the start.
  appStart = Math.floor(host().now() / 1000) * 1000;
  projectsOf = followed;
  const offLive = onLive(() => attentionChanged());
  const offDrawn = onBoardDrawn(() => attentionChanged());
  const offClick = await host().listen<{ project?: unknown; card?: unknown }>(CLICKED, (p) => void openNotified(p));
  attentionChanged();
  return () => {
    offLive();
    offDrawn();
    offClick();
  };
}

/** Forgets every seen map and record (tests). */
export function resetAttention(): void {
  seenBy.clear();
  recordsBy.clear();
  shown.clear();
  viewers.clear();
  trusted = null;
  grown.clear();
  projectsOf = () => [];
  scheduled = false;
  appStart = 0;
}

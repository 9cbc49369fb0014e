/// What a card's tile says, as pure rules: its state word and explanation line, its badge, its place in the start
/// queue and its problems in the order bad, warning, information. The tile draws these; it decides none of them.
import type { ProjectRecord } from '../project/project';
import { shortCount, usageNew } from '../agents/transcript/summary';
import { cleanUpProblem, landingBranch, type Card } from '../board/board';
import { repoDefault } from '../board/cards';
import { briefChanged, unfinishedBefore, usageOf } from '../board/cardRules';
import { displayState, type Live } from '../board/live';
import { queueProblems, targetsText, type Problem } from '../merge/problems';
import { draftOf, readyToSend } from '../review/drafts';
import { gateHeldText, gateThatShut, isCustom } from '../board/columns';
import { normalizeLinks } from '../board/links';

/** What the tile weighs besides the card. */
export interface TileInputs {
  live: Live;
  /** Names of the actions running on the card. */
  running: string[];
  /** Names of the actions whose run on the card waits in a queue. */
  queued?: string[];
  /** The card's attention reason ("untrusted" while a trust prompt waits). */
  reason: string | null;
}

// Agent states under which a running action is told on the explanation line instead of in the state word.
const HELD = ['blocked', 'waiting', 'untrusted', 'died'];

const agentState = (card: Card, x: TileInputs) =>
  displayState(card, { ...x.live, rebasing: false, committing: undefined, merging: false }, x.reason === 'untrusted');

/** The state word, or null when the card has nothing to say (never ran). */
/** What the state word says of a run: "waiting for <action>" while it is queued, else "<action>…". */
function runWord(x: TileInputs): string | null {
  if (x.queued?.length) return `waiting for ${x.queued[0]}`;
  return x.running.length ? `${x.running[0]}…` : null;
}

export function stateWord(card: Card, x: TileInputs): string | null {
  const agent = agentState(card, x);
  const run = runWord(x);
  if (run && !HELD.includes(agent)) return run;
  const word = displayState(card, x.live, x.reason === 'untrusted');
  if (word === 'stopped' && !card.stopped && !x.live.session) return null;
  return word;
}

/** A running clock's reading: seconds, then minutes, then hours and minutes. */
export function elapsed(since: number, now: number): string {
  const s = Math.max(0, Math.floor((now - since) / 1000));
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m`;
  return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
}

/** The explanation line's parts, joined by " · ", and the title of its first part when the line is cut from a longer text. */
export function explanation(card: Card, x: TileInputs): { text: string; title?: string } | null {
  const word = stateWord(card, x);
  const parts: string[] = [];
  let title: string | undefined;
  const run = runWord(x);
  const named = run !== null && word === run;
  if (!named && word === 'died' && typeof card.agentDied === 'string' && card.agentDied) {
    parts.push(card.agentDied.split('\n')[0]!);
    title = card.agentDied;
  }
  if (!named && word === 'merging') parts.push(`into ${targetsText(card)}`);
  if (run && HELD.includes(agentState(card, x))) parts.push(x.queued?.length ? run : `${x.running[0]} running`);
  return parts.length ? { text: parts.join(' · '), ...(title ? { title } : {}) } : null;
}

/** Where the card merges, "→ <branches>", when a repo of it lands elsewhere than the repo's default branch; else null. */
export function landsOn(project: ProjectRecord, card: Card): string | null {
  const repos = card.repos ?? [];
  const away = repos.map((r) => landingBranch(card, r)).filter((t, i): t is string => t !== null && t !== repoDefault(project, repos[i]!));
  return away.length ? `→ ${[...new Set(away)].join(', ')}` : null;
}

const READY_WAITS_TITLE = 'Ready is waiting for a free slot';
const MESSAGE_WAITS_TITLE = 'A message is waiting for a free slot';

/** The status row's badge: "after <title>" while a predecessor holds the card, else "queued" in Ready without a slot. */
export function badge(
  card: Card,
  cards: Card[],
  waits: string | null,
  slotFree: boolean,
  messageWaits: boolean,
): { text: string; title: string } | null {
  const unfinished = unfinishedBefore(cards, card.startsAfter ?? []);
  if (unfinished.length) return { text: `after ${unfinished[0]!.title}`, title: waits ?? unfinished.map((c) => c.title).join(', ') };
  if (messageWaits && !slotFree) return { text: 'queued', title: MESSAGE_WAITS_TITLE };
  if (card.column === 'ready' && !slotFree) return { text: 'queued', title: READY_WAITS_TITLE };
  return null;
}

/**
 * Each Ready card's place in the start queue (1, 2, …) in board order, among the cards that wait for nothing and are
 * neither stopped nor failed in set-up.
 */
export function startQueue(cards: Card[], waits: (c: Card) => string | null, live: (id: string) => Live): Map<string, number> {
  const places = new Map<string, number>();
  for (const c of cards) {
    if (c.column !== 'ready' || c.stopped || live(c.id).setupFailed || waits(c)) continue;
    places.set(c.id, places.size + 1);
  }
  return places;
}

const RANK = { bad: 0, warning: 1, info: 2 } as const;
const failedRuns = (card: Card, running: string[]) =>
  Object.entries(card.ranByAction ?? {})
    .filter(([action]) => !running.includes(action))
    .map(([action, runs]) => [action, Object.values(runs).find((r) => r?.error && !r.stopped)?.error] as const)
    .filter((e): e is readonly [string, string] => typeof e[1] === 'string');

const BRIEF_CHANGED_LINE = 'Brief changed after the agent got it.';

/** The tile's problems: bad, then warning, then information; the merge queue's and the rebase's among them. */
export function tileProblems(p: ProjectRecord, card: Card, x: TileInputs, queueRuns: boolean): Problem[] {
  const own: Problem[] = [];
  const bad = (text: string, title?: string) => own.push({ level: 'bad', text, ...(title ? { title } : {}) });
  // A gate's refusal shows once, naming the gate; its run's failure is that same text, not a line of its own.
  const gate = card.gateBlocked ? gateThatShut(p, card) : null;
  if (card.gateBlocked) bad(gate ? gateHeldText(gate.label, gate.action, card.gateBlocked) : card.gateBlocked);
  if (card.doneRefused) bad(card.doneRefused);
  const cleanup = cleanUpProblem(card, Boolean(x.live.cleaning));
  if (cleanup) bad(`Not cleaned up. ${cleanup}`);
  if (x.live.setupFailed) bad(`${x.live.setupFailed}, so nothing was started.`);
  if (x.live.session && x.live.sub === 'blocked') {
    const detail =
      x.live.blockedDetail === undefined
        ? undefined
        : typeof x.live.blockedDetail === 'string'
          ? x.live.blockedDetail
          : JSON.stringify(x.live.blockedDetail);
    if (x.live.blockedBy) bad(`Agent blocked: ${x.live.blockedBy.replaceAll('_', ' ')}.`, detail);
    else bad('Agent blocked.', detail);
  }
  for (const [action, why] of failedRuns(card, x.running)) if (action !== gate?.action || why !== card.gateBlocked) bad(`${action} failed. ${why}`);
  if (briefChanged(card)) own.push({ level: 'warning', text: BRIEF_CHANGED_LINE });
  return [...own, ...queueProblems(p, card, x.live, queueRuns)].sort((a, b) => RANK[a.level] - RANK[b.level]);
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** The tile's foot: lines added and removed, the token use, the comments, and who acted last since when. */
interface Foot {
  added?: number;
  removed?: number;
  tokens?: { text: string; title: string };
  comments?: { count: number; ready: boolean };
  actor?: string;
  /** When the last actor acted (ISO time), or undefined. */
  since?: string;
}

export function footOf(card: Card): Foot {
  const foot: Foot = {};
  const stats = card.stats as { added?: unknown; removed?: unknown } | undefined;
  if (stats && typeof stats === 'object' && (num(stats.added) || num(stats.removed))) {
    foot.added = num(stats.added);
    foot.removed = num(stats.removed);
  }
  const usage = usageOf(card);
  // The count the Task tab's history shows, so the tile and the pane name one number: new tokens, cache reads left out.
  const fresh = usage ? usageNew(usage) : 0;
  if (usage && fresh) {
    const model = usage.model ? `${usage.model}: ` : '';
    foot.tokens = {
      text: `${shortCount(fresh)} tokens`,
      title: `${model}${usage.input} in · ${usage.output} out · ${usage.cacheRead} cache read · ${usage.cacheWrite} cache written`,
    };
  }
  const draft = draftOf(card);
  if (draft.length) foot.comments = { count: draft.length, ready: readyToSend(draft).length > 0 };
  if (card.lastActor) foot.actor = card.lastActor;
  const since = card.column === 'review' ? card.reviewSince : isCustom(card.column) ? card.columnSince : undefined;
  foot.since = typeof since === 'string' ? since : (card.lastActedAt ?? card.createdAt);
  return foot;
}

/** The tile's link line: "↗ <kind>" per linked item, then the chips of the project's fields shown on cards. */
export function linksOf(p: ProjectRecord, card: Card): { links: { text: string; title: string }[]; fields: { name: string; value: string }[] } {
  const links = normalizeLinks(card.links).map((l) => ({ text: `↗ ${l.kind}`, title: l.name }));
  const fields: { name: string; value: string }[] = [];
  for (const f of Array.isArray(p.fields) ? (p.fields as { name?: unknown; onCard?: unknown }[]) : []) {
    if (!f || typeof f.name !== 'string' || !f.onCard) continue;
    const v = card.fields?.[f.name];
    const value =
      typeof v === 'string'
        ? v
        : v && typeof v === 'object'
          ? Object.entries(v)
              .filter(([, x]) => typeof x === 'string' && x)
              .map(([repo, x]) => `${repo}: ${x}`)
              .join(', ')
          : '';
    if (value) fields.push({ name: f.name, value });
  }
  return { links, fields };
}

/** A Review card the agent brought there that the human has not selected since. */
export const unread = (card: Card) => card.column === 'review' && card.reachedReviewBy === 'agent' && card.reviewSeen === false;

/// What a card's tile says, as pure rules: its state word and explanation line, its badge, its place in the start
/// queue and its problems in the order bad, warning, information. The tile draws these; it decides none of them.
import type { ProjectRecord } from '../../project/project';
import { landingBranch, type Board, type Card } from '../board';
import { display_state, type Live } from '../live';
import { queueProblems, type Problem } from '../queue';

/** What the tile weighs besides the card. */
export interface TileInputs {
  live: Live;
  /** Names of the actions running on the card. */
  running: string[];
  /** The card's attention reason ("untrusted" while a trust prompt waits). */
  reason: string | null;
}

// Agent states under which a running action is told on the explanation line instead of in the state word.
const HELD = ['blocked', 'waiting', 'untrusted', 'died'];

const agentState = (card: Card, x: TileInputs) => display_state(card, { ...x.live, rebasing: false, committing: undefined, merging: false }, x.reason === 'untrusted');

/** The state word, or null when the card has nothing to say (never ran). */
export function stateWord(card: Card, x: TileInputs): string | null {
  const agent = agentState(card, x);
  if (x.running.length && !HELD.includes(agent)) return `${x.running[0]}…`;
  const word = display_state(card, x.live, x.reason === 'untrusted');
  if (word === 'stopped' && !card.stopped && !x.live.session) return null;
  return word;
}

const distinct = (values: (string | undefined | null)[], none: string) => [...new Set(values.filter(Boolean))].join(', ') || none;

/** The explanation line's parts, joined by " · ", and the title of its first part when the line is cut from a longer text. */
export function explanation(card: Card, x: TileInputs): { text: string; title?: string } | null {
  const word = stateWord(card, x);
  const parts: string[] = [];
  let title: string | undefined;
  const named = x.running.length > 0 && word === `${x.running[0]}…`;
  if (!named && word === 'died' && typeof card.agentDied === 'string' && card.agentDied) {
    parts.push(card.agentDied.split('\n')[0]!);
    title = card.agentDied;
  }
  if (!named && word === 'merging') parts.push(`into ${distinct((card.repos ?? []).map((r) => landingBranch(card, r)), 'the target branch')}`);
  if (x.running.length && HELD.includes(agentState(card, x))) parts.push(`${x.running[0]} running`);
  return parts.length ? { text: parts.join(' · '), ...(title ? { title } : {}) } : null;
}

export const READY_WAITS_TITLE = 'Ready is waiting for a free slot';
export const MESSAGE_WAITS_TITLE = 'A message is waiting for a free slot';

/** The status row's badge: "after <title>" while a predecessor holds the card, else "queued" in Ready without a slot. */
export function badge(
  card: Card,
  board: Board,
  waits: string | null,
  slotFree: boolean,
  messageWaits: boolean,
): { text: string; title: string } | null {
  const unfinished = (card.startsAfter ?? []).map((id) => board.tasks.find((c) => c.id === id)).filter((c): c is Card => Boolean(c) && c!.column !== 'done');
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

export const BRIEF_CHANGED_LINE = 'Brief changed after the agent got it.';

/** The tile's problems: bad, then warning, then information; the merge queue's and the rebase's among them. */
export function tileProblems(p: ProjectRecord, card: Card, x: TileInputs, queueRuns: boolean): Problem[] {
  const own: Problem[] = [];
  const bad = (text: string, title?: string) => own.push({ level: 'bad', text, ...(title ? { title } : {}) });
  if (card.gateBlocked) bad(card.gateBlocked);
  if (card.doneRefused) bad(card.doneRefused);
  if (card.doneBlocked) bad(`Not cleaned up. ${card.doneBlocked}`);
  if (x.live.setupFailed) bad(`${x.live.setupFailed}, so nothing was started.`);
  if (x.live.session && x.live.sub === 'blocked') {
    const detail = x.live.blockedDetail === undefined ? undefined : typeof x.live.blockedDetail === 'string' ? x.live.blockedDetail : JSON.stringify(x.live.blockedDetail);
    if (x.live.blockedBy) bad(`Agent blocked: ${x.live.blockedBy.replaceAll('_', ' ')}.`, detail);
    else bad('Agent blocked.', detail);
  }
  for (const [action, why] of failedRuns(card, x.running)) bad(`${action} failed. ${why}`);
  if (card.started && typeof card.sentBody === 'string' && card.sentBody !== card.body) own.push({ level: 'warning', text: BRIEF_CHANGED_LINE });
  return [...own, ...queueProblems(p, card, x.live, queueRuns)].sort((a, b) => RANK[a.level] - RANK[b.level]);
}

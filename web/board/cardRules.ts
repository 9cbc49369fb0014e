/// What the board, the session dock and the remote viewers agree on about cards: the order of columns and of the cards
/// in each, whether a card needs a person and whether it is working. No view decides these on its own.
import type { Usage } from '../agents/transcript/entries';
import type { ProjectRecord } from '../project/project';
import { cardIn, landingBranch, type Board, type Card } from './board';
import { boardOrder, isFixed, isResting, labelOf, nextColumn, ticketTargets } from './columns';
import type { LiveState } from './live';
import { plural } from '../base/plural';

export { labelOf };

/** A card as the views may meet it on disk: keys can be missing or of the wrong kind. */
export type RawCard = Partial<Record<keyof Card, unknown>> & Record<string, unknown>;

const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

/**
 * The card as the views draw it: a mistyped key reads as its default (a title that is not text as "", repos that are
 * not a list as none, no column as Backlog). Nothing is written back; the stored record stays as it was.
 */
export function drawable(raw: RawCard): Card {
  const card = { ...raw } as Card;
  card.id = text(raw.id);
  card.title = text(raw.title);
  card.column = text(raw.column) || 'backlog';
  if (raw.repos !== undefined) card.repos = strings(raw.repos);
  if (raw.startsAfter !== undefined) card.startsAfter = strings(raw.startsAfter);
  for (const key of ['body', 'ticket', 'feature', 'branch', 'agent', 'model', 'archivedAt', 'createdAt', 'lastActedAt'] as const)
    if (raw[key] !== undefined && typeof raw[key] !== 'string') delete card[key];
  return card;
}

/** Columns in board order: the project's own placed among the fixed six, then columns only a card still names, Done last. */
export const columnOrder = (p: ProjectRecord, cards: Card[]): string[] => boardOrder(p, cards);

/** A column's display name. */
export const columnName = (p: ProjectRecord, column: string): string => labelOf(p, column);

/**
 * The cards a column lists, in display order: board order, archived Done cards left out unless they show (the toggle
 * is on or a search is applied), and Development's waiting or blocked agents first.
 */
export function displayOrder(cards: Card[], column: string, live: (id: string) => LiveState, showArchived = false): Card[] {
  const here = cards.filter((c) => c.column === column && !(column === 'done' && c.archivedAt && !showArchived));
  if (column !== 'development') return here;
  const asking = (c: Card) => {
    const sub = live(c.id).sub;
    return sub === 'waiting' || sub === 'blocked';
  };
  return [...here.filter(asking), ...here.filter((c) => !asking(c))];
}

/** The reasons a card can need a person; the attention pass computes which one applies. */
export type Reason = 'failed' | 'gated' | 'changed' | 'stuck' | 'review' | 'untrusted' | 'died' | 'waiting' | 'blocked' | 'idle';

/** Whether a card needs a person (its tile's amber border): it has an attention reason. */
export const needsYou = (reason: string | null | undefined): boolean => Boolean(reason);

/** Whether a card's agent is at work: its live session says "working" and nothing asks a person. */
export function working(live: LiveState, reason?: string | null): boolean {
  return live.session && live.sub === 'working' && !needsYou(reason);
}

/** The cards a card starts after and the cards that start after it, each followed transitively, with the card. */
export function dependencyChain(cards: Card[], id: string): Set<string> {
  const byId = new Map(cards.map((c) => [c.id, c]));
  const chain = new Set<string>([id]);
  const walk = (from: string, next: (c: string) => string[]) => {
    const todo = [from];
    while (todo.length) {
      for (const n of next(todo.pop()!)) {
        if (!chain.has(n) && byId.has(n)) {
          chain.add(n);
          todo.push(n);
        }
      }
    }
  };
  walk(id, (c) => byId.get(c)?.startsAfter ?? []);
  const seen = new Set(chain);
  walk(id, (c) => cards.filter((x) => x.startsAfter?.includes(c)).map((x) => x.id));
  for (const x of seen) chain.add(x);
  return chain.size > 1 ? chain : new Set();
}

/** The card's agent got a brief that has changed since. */
export const briefChanged = (card: Card) => Boolean(card.started) && typeof card.sentBody === 'string' && card.sentBody !== card.body;

/** The cards of `ids` not yet in Done, in the order of `ids`; ids of no card are left out. */
export const unfinishedBefore = (cards: Card[], ids: string[]): Card[] =>
  ids.map((id) => cards.find((c) => c.id === id)).filter((c): c is Card => c !== undefined && c.column !== 'done');

/** The cards that move with a card's ticket: the card and the others of its column on the same ticket; empty when none. */
export function ticketGroup(cards: Card[], card: Card): Card[] {
  if (!card.ticket || !(card.started || card.ranAt)) return [];
  const group = cards.filter((c) => c.column === card.column && c.ticket === card.ticket);
  return group.length > 1 ? group : [];
}

/** The columns "Move ticket to <column>" offers: a started card resting in Approved, Done or a project column
 * with other cards of its ticket beside it can send them all to any later such column. */
export const ticketMoveTargets = (p: ProjectRecord, card: Card, cards: Card[]): string[] =>
  isResting(card.column) && ticketGroup(cards, card).length ? ticketTargets(p, card.column, cards) : [];

/** The column "Move to <column>" sends a card in a project column to, or null for the fixed columns. */
export const nextColumnPress = (p: ProjectRecord, card: Card, cards: Card[]): string | null =>
  isFixed(card.column) ? null : nextColumn(p, card.column, cards);

/** The "Move ticket" reply. */
export function movedTicketText(moved: number, ticket: string, column: string, stayed: string[]): string {
  const text = `Moved ${plural(moved, 'card')} on ${ticket} to ${column}.`;
  return stayed.length ? `${text} Stayed: ${stayed.join(', ')}.` : text;
}

/** Why the card waits for a predecessor in `startsAfter`, or null when none holds it. */
export function waitsFor(p: ProjectRecord, board: Board, card: Card): string | null {
  const defaultOf = (repo: string) => p.repos.find((r) => r.name === repo)?.defaultBranch ?? 'main';
  for (const id of card.startsAfter ?? []) {
    const pred = cardIn(board, id);
    if (!pred || pred.column === 'done') continue;
    const mine = card.repos ?? [];
    const shared = (pred.repos ?? []).filter((r) => mine.includes(r));
    const who = pred.title;
    if (shared.length === 0) return `${who} shares no repo with this card. This card starts once it reaches Done.`;
    const inRepo = (r: string) => (shared.length > 1 ? ` in ${r}` : '');
    const baseIn = (r: string) => card.baseByRepo?.[r] || defaultOf(r);
    const landsIn = (r: string) => landingBranch(pred, r) ?? defaultOf(r);
    const merged = (r: string) => pred.mergeStateByRepo?.[r] === 'merged';
    if (shared.every((r) => merged(r) && landsIn(r) === baseIn(r))) continue;
    const apart = shared.find((r) => landsIn(r) !== baseIn(r));
    if (apart) {
      const verb = merged(apart) ? 'merged into' : 'lands on';
      return `${who} ${verb} ${landsIn(apart)}${inRepo(apart)}. This card forks from ${baseIn(apart)}. It starts once ${who} reaches Done.`;
    }
    const open = shared.find((r) => !merged(r)) ?? shared[0]!;
    return `${who} has not merged into ${baseIn(open)}${inRepo(open)} yet.`;
  }
  return null;
}

/** The card's usage as stored, or null when it holds none. */
export function usageOf(card: Card): (Usage & { model?: string }) | null {
  const u = card.usage as Record<string, unknown> | undefined;
  if (!u || typeof u !== 'object') return null;
  const n = (k: string) => (typeof u[k] === 'number' && Number.isFinite(u[k]) ? (u[k] as number) : 0);
  return {
    input: n('input'),
    output: n('output'),
    cacheRead: n('cacheRead'),
    cacheWrite: n('cacheWrite'),
    ...(typeof u.model === 'string' && u.model ? { model: u.model } : {}),
  };
}

/// The search box's result list as pure rules: which cards match, how they group, what line shows the hit, which row
/// the keys light, and the texts the list reads.
import type { Card } from '../board/board';
import { matches } from './filters';
import { shortcutDisplay } from '../ui/shortcut';
import { plural } from '../base/plural';

/** Rows a group shows until it is expanded. */
const GROUP_ROWS = 8;

export const filterToText = (n: number) => `Filter the board to ${plural(n, 'card')}`;
export const noMatchText = (query: string) => `No card holds “${query}”. Search reads the title, body, ticket, feature and id.`;
export const outsideText = (n: number) => `${n} more outside the filter`;
export const showAllText = (n: number) => `Show all ${n}`;

/** A line with the hit marked: the text before it, the hit, the text after it. */
interface Snippet {
  before: string;
  hit: string;
  after: string;
}

/** How far into a body line the hit may lie before the line is cut to start this many characters before it. */
const LEAD = 24;

/**
 * The line that shows where a card matched outside its title: the first body line holding the query (trimmed, and cut
 * to start 24 characters before the hit behind "…" when the hit lies further in), else the feature. Null when the title
 * holds it or neither does.
 */
export function snippetOf(card: Card, query: string): Snippet | null {
  const q = query.trim().toLowerCase();
  if (!q || card.title.toLowerCase().includes(q)) return null;
  const mark = (line: string): Snippet | null => {
    const at = line.toLowerCase().indexOf(q);
    if (at < 0) return null;
    return { before: line.slice(0, at), hit: line.slice(at, at + q.length), after: line.slice(at + q.length) };
  };
  for (const raw of (card.body ?? '').split('\n')) {
    const line = raw.trim();
    const at = line.toLowerCase().indexOf(q);
    if (at < 0) continue;
    return mark(at > LEAD ? `…${line.slice(at - LEAD)}` : line);
  }
  return card.feature ? mark(card.feature) : null;
}

interface SearchGroup {
  column: string;
  /** Every match in the column. */
  count: number;
  /** The matches shown: at most 8 unless the group is expanded. */
  cards: Card[];
  /** More matches than shown. */
  cut: boolean;
}

export interface SearchList {
  groups: SearchGroup[];
  /** Matches among the cards passing the other filters. */
  total: number;
  /** Matches the other filters hide. */
  outside: number;
}

/**
 * The result list for a query: matches among `shown` (the cards passing the other filters), grouped by column with the
 * most advanced column first and Done last; `all` counts the matches the other filters hide. One group may be expanded.
 */
export function searchList(all: Card[], shown: Card[], order: string[], query: string, expanded: string | null): SearchList {
  const hits = shown.filter((c) => matches(c, query));
  const visible = new Set(shown.map((c) => c.id));
  const outside = all.filter((c) => !visible.has(c.id) && matches(c, query)).length;
  const columns = [...order.filter((c) => c !== 'done').reverse(), ...order.filter((c) => c === 'done')];
  const groups: SearchGroup[] = [];
  for (const column of columns) {
    const here = hits.filter((c) => c.column === column);
    if (!here.length) continue;
    const whole = expanded === column || here.length <= GROUP_ROWS;
    groups.push({ column, count: here.length, cards: whole ? here : here.slice(0, GROUP_ROWS), cut: !whole });
  }
  return { groups, total: hits.length, outside };
}

/** The lit row after Up or Down: -1 none, 0 the top row, 1… the cards in list order. Down from none lights the first card. */
export function stepLit(lit: number, cards: number, down: boolean): number {
  if (!cards) return -1;
  if (lit < 0) return down ? 1 : -1;
  return down ? Math.min(lit + 1, cards) : Math.max(lit - 1, 0);
}

/** The key hints of the list's foot: a key and a word each. */
export function footHints(hasMatches: boolean): [string, string][] {
  const hints: [string, string][] = hasMatches
    ? [
        ['↑↓', 'move'],
        [shortcutDisplay('Enter'), 'open card'],
        [shortcutDisplay('CommandOrControl+Enter'), 'filter board'],
      ]
    : [];
  return [...hints, [shortcutDisplay('Escape'), 'close']];
}

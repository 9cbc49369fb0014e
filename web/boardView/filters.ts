/// The board head's filters as pure rules: which cards pass, how a pick changes the picked values, what a chip reads
/// and which rows its menu lists.
import type { Card } from '../board/board';

export interface Filters {
  repos: string[];
  query: string;
  /** Picked features; "" stands for cards without one. */
  feature: string[];
  /** Picked tickets; "" stands for cards without one. */
  ticket: string[];
}

export const noFilters = (): Filters => ({ repos: [], query: '', feature: [], ticket: [] });

/** Whether the query is part of the card's title, body, feature, ticket or id, case-insensitively. */
export function matches(card: Card, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  return [card.title, card.body, card.feature, card.ticket, card.id].some((v) => typeof v === 'string' && v.toLowerCase().includes(q));
}

/** Whether a card shows under all four filters. */
export function passes(card: Card, f: Filters): boolean {
  if (f.repos.length && !(card.repos ?? []).some((r) => f.repos.includes(r))) return false;
  if (!matches(card, f.query)) return false;
  if (f.feature.length && !f.feature.includes(card.feature ?? '')) return false;
  if (f.ticket.length && !f.ticket.includes(card.ticket ?? '')) return false;
  return true;
}

/** The filters a selected card keeps: each one it fails is cleared (the same object when it passes them all). */
export function keptFor(card: Card, f: Filters): Filters {
  const next = { ...f };
  if (f.repos.length && !passes(card, { ...noFilters(), repos: f.repos })) next.repos = [];
  if (f.query && !matches(card, f.query)) next.query = '';
  if (f.feature.length && !f.feature.includes(card.feature ?? '')) next.feature = [];
  if (f.ticket.length && !f.ticket.includes(card.ticket ?? '')) next.ticket = [];
  return next.repos === f.repos && next.query === f.query && next.feature === f.feature && next.ticket === f.ticket ? f : next;
}

/** A pick: plain picks only the value (or clears when it is the only one picked); with Shift it adds or removes it. */
export function pick(picked: string[], value: string, additive: boolean): string[] {
  if (additive) return picked.includes(value) ? picked.filter((v) => v !== value) : [...picked, value];
  return picked.length === 1 && picked[0] === value ? [] : [value];
}

/** The chip's value: "All", the one label, or the first label and " +<others>". */
export function chipValue(labels: string[]): string {
  if (!labels.length) return 'All';
  return labels.length === 1 ? labels[0]! : `${labels[0]} +${labels.length - 1}`;
}

export interface Choice {
  value: string;
  label: string;
  count: number;
  group?: string;
}

export type MenuRow =
  | { kind: 'all'; count: number; ticked: boolean }
  | { kind: 'choice'; choice: Choice; ticked: boolean }
  | { kind: 'group'; label: string }
  | { kind: 'none'; text: string };

const NOTHING_MATCHES = 'Nothing matches.';

/** The menu's rows for a search text: "All" first while the search is empty, groups only where a choice matches. */
export function menuRows(choices: Choice[], picked: string[], search: string, total?: number): MenuRow[] {
  const s = search.trim().toLowerCase();
  const shown = choices.filter((c) => c.label.toLowerCase().includes(s));
  if (!shown.length) return [{ kind: 'none', text: NOTHING_MATCHES }];
  const rows: MenuRow[] = [];
  if (!s) rows.push({ kind: 'all', count: total ?? choices.reduce((n, c) => n + c.count, 0), ticked: !picked.length });
  let group: string | undefined;
  for (const choice of shown) {
    if (choice.group !== undefined && choice.group !== group) rows.push({ kind: 'group', label: choice.group });
    group = choice.group;
    rows.push({ kind: 'choice', choice, ticked: picked.includes(choice.value) });
  }
  return rows;
}

// Made on the first comparison: a collator loads ICU's collation data (about 12 ms of the page's start in WebKit),
// which a board without two tickets to sort never needs.
let numeric: Intl.Collator | undefined;
const byNumber = (a: string, b: string): number => (numeric ??= new Intl.Collator(undefined, { numeric: true })).compare(a, b);

/** Feature choices: the features of cards not in Done plus picked ones, sorted, then "No feature" when some have none. */
export function featureChoices(cards: Card[], picked: string[]): Choice[] {
  return valueChoices(
    cards,
    picked,
    (c) => c.feature ?? '',
    'No feature',
    (a, b) => a.localeCompare(b),
  );
}

/** Ticket choices: sorted with numbers as numbers, grouped by feature when any ticket has one, then "No ticket". */
export function ticketChoices(cards: Card[], picked: string[]): Choice[] {
  const list = valueChoices(cards, picked, (c) => c.ticket ?? '', 'No ticket', byNumber);
  const featureOf = new Map<string, string>();
  for (const c of cards) if (c.ticket && c.feature && !featureOf.has(c.ticket)) featureOf.set(c.ticket, c.feature);
  if (!featureOf.size) return list;
  const grouped = list.map((c) => ({ ...c, group: c.value ? (featureOf.get(c.value) ?? 'No feature') : 'No feature' }));
  const groups = [...new Set(grouped.map((c) => c.group))].sort((a, b) => (a === 'No feature' ? 1 : b === 'No feature' ? -1 : a.localeCompare(b)));
  return groups.flatMap((g) => grouped.filter((c) => c.group === g));
}

function valueChoices(cards: Card[], picked: string[], of: (c: Card) => string, none: string, order: (a: string, b: string) => number): Choice[] {
  const live = cards.filter((c) => c.column !== 'done');
  const values = new Set([...live.map(of).filter(Boolean), ...picked.filter(Boolean)]);
  const count = (v: string) => cards.filter((c) => of(c) === v).length;
  const choices: Choice[] = [...values].sort(order).map((v) => ({ value: v, label: v, count: count(v) }));
  if (live.some((c) => !of(c)) || picked.includes('')) choices.push({ value: '', label: none, count: count('') });
  return choices;
}

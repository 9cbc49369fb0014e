/// The board's multi-selection as pure rules: the selected card and the rest of a selection within its column, how
/// clicks and keys change them, and which cards a group move takes.
import type { Card } from './board';

export interface Selection {
  selected: string | null;
  /** The other selected cards, all in the selected card's column. */
  rest: string[];
}

export const stillRunningText = (action: string) => `${action} is still running, so this card did not move.`;

const columnOf = (cards: Card[], id: string | null) => (id ? cards.find((c) => c.id === id)?.column : undefined);

/** The selection with the rest kept only where it still shares the selected card's column. */
export function pruned(cards: Card[], s: Selection): Selection {
  const column = columnOf(cards, s.selected);
  const rest = column === undefined ? [] : s.rest.filter((id) => id !== s.selected && columnOf(cards, id) === column);
  return rest.length === s.rest.length ? s : { selected: s.selected, rest };
}

/** Ctrl- or Cmd-click: adds or removes the card within the selected card's column; another column starts over. */
export function toggled(cards: Card[], s: Selection, id: string): Selection {
  const column = columnOf(cards, id);
  if (!s.selected || columnOf(cards, s.selected) !== column) return { selected: id, rest: [] };
  if (id === s.selected) return s.rest.length ? { selected: s.rest[0]!, rest: s.rest.slice(1) } : s;
  return s.rest.includes(id) ? { selected: s.selected, rest: s.rest.filter((x) => x !== id) } : { selected: s.selected, rest: [...s.rest, id] };
}

/** Ctrl/Cmd+A on a focused card: its whole column, the focused card selected. */
export const wholeColumn = (list: Card[], focused: string): Selection => ({
  selected: focused,
  rest: list.map((c) => c.id).filter((id) => id !== focused),
});

/** Shift+Up/Down: the neighbour joins the selection (which starts at the focused card when it lies elsewhere). */
export function extended(cards: Card[], s: Selection, focused: string, next: string): Selection {
  const base = s.selected && columnOf(cards, s.selected) === columnOf(cards, focused) ? s : { selected: focused, rest: [] };
  if (next === base.selected || base.rest.includes(next)) return base;
  return { selected: base.selected, rest: [...base.rest, next] };
}

/** Whether the card is part of the selection. */
const isSelected = (s: Selection, id: string) => s.selected === id || s.rest.includes(id);

/**
 * The cards a move of `card` takes: the whole selection in board order when the card belongs to a selection of more
 * than one, else the card alone; those with a running action stay, each with the sentence that says why.
 */
export function groupMove(
  cards: Card[],
  s: Selection,
  card: Card,
  running: (id: string) => string[],
): { moving: Card[]; stayed: { card: Card; text: string }[] } {
  const group = s.rest.length && isSelected(s, card.id) ? cards.filter((c) => isSelected(s, c.id)) : [card];
  const moving: Card[] = [];
  const stayed: { card: Card; text: string }[] = [];
  for (const c of group) {
    const busy = running(c.id);
    if (busy.length) stayed.push({ card: c, text: stillRunningText(busy[0]!) });
    else moving.push(c);
  }
  return { moving, stayed };
}

/**
 * Where the selection goes after a plain ticket pick that leaves a ticket picked: it stays on the selected card while
 * that shows, else the first shown card (Done and archived ones left out), from the most advanced column backwards,
 * that needs attention, else the first of them.
 */
export function afterTicketPick(order: string[], shown: Card[], selected: string | null, needsYou: (id: string) => boolean): string | null {
  if (selected && shown.some((c) => c.id === selected)) return selected;
  const candidates = [...order].reverse().flatMap((column) => (column === 'done' ? [] : shown.filter((c) => c.column === column && !c.archivedAt)));
  return (candidates.find((c) => needsYou(c.id)) ?? candidates[0])?.id ?? null;
}

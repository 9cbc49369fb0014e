/// The board's columns: order, labels, the classes the move rules test, and how a gate resolves.
import type { ActionRecord, ProjectRecord } from '../project/project';
import { columnOrder, customColumns, FIXED_LABELS, fixedLabel, gateOf, gateProblem, labelOf, slotGated } from '../project/rules';
import type { Card } from './board';

export { FIXED_LABELS, labelOf };

/**
 * Column ids in board order: Backlog, the columns after Backlog, Ready, Development, Review, the columns after Review,
 * Approved, the columns after Approved, then columns some card still sits in that nobody knows (in the order the cards
 * are met), and Done last.
 */
export function boardOrder(p: ProjectRecord, cards: Card[] = []): string[] {
  const order = columnOrder(p).slice(0, -1);
  for (const card of cards) if (card.column !== 'done' && !order.includes(card.column)) order.push(card.column);
  order.push('done');
  return order;
}

export const isFixed = (column: string) => fixedLabel(column) !== undefined;
export const isCustom = (column: string) => !isFixed(column);
/** Approved, Done or a custom column: the card's agent does not work there. */
export const isResting = (column: string) => column === 'approved' || column === 'done' || isCustom(column);
export const isBeforeReady = (p: ProjectRecord, column: string) => customColumns(p).some((c) => c.id === column && c.after === 'backlog');
export const isAfterApproved = (p: ProjectRecord, column: string) => customColumns(p).some((c) => c.id === column && c.after === 'approved');
export const isGated = (column: string) => column === 'ready' || column === 'approved' || isCustom(column);
export { slotGated };

/** How the gate into a column resolves. */
export type Gate =
  | { kind: 'none' }
  | { kind: 'user'; explicit: boolean }
  | { kind: 'action'; action: ActionRecord }
  | { kind: 'cannot'; text: string };

/** The gate into a gated column; an absent gate is an implicit user gate. */
export function resolveGate(p: ProjectRecord, column: string): Gate {
  const g = gateOf(p, column);
  if (!g || g.gate === undefined) return { kind: 'user', explicit: false };
  if (g.gate === 'user') return { kind: 'user', explicit: true };
  if (g.gate === 'none') return { kind: 'none' };
  const problem = gateProblem(p, column);
  if (problem) return { kind: 'cannot', text: problem };
  const action = g.gate === 'action' ? (p.actions ?? []).find((a) => a.name === g.runs) : undefined;
  if (!action) return { kind: 'cannot', text: `${labelOf(p, column)} has a gate that cannot answer.` };
  return { kind: 'action', action };
}

/** The action a card's arrival in the column runs: Review's `reviewRuns`, a custom column's `runs`; null for none. */
export function arrivalAction(p: ProjectRecord, column: string): ActionRecord | null {
  const name = column === 'review' ? p.reviewRuns : isCustom(column) ? customColumns(p).find((c) => c.id === column)?.runs : undefined;
  if (!name) return null;
  return (p.actions ?? []).find((a) => a.name === name) ?? null;
}

/** The column after this one in board order (the "Move to <column>" button of a custom column), or null. */
export function nextColumn(p: ProjectRecord, column: string, cards: Card[] = []): string | null {
  const order = boardOrder(p, cards);
  const i = order.indexOf(column);
  return i >= 0 && i + 1 < order.length ? order[i + 1]! : null;
}

/** The columns a card's ticket can be sent to: every Approved, Done or custom column after the card's column. */
export function ticketTargets(p: ProjectRecord, column: string, cards: Card[] = []): string[] {
  const order = boardOrder(p, cards);
  return order.slice(order.indexOf(column) + 1).filter((c) => c === 'approved' || c === 'done' || isCustom(c));
}

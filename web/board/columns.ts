/// The board's columns: order, labels, the classes the move rules test, and how a gate resolves.
import type { ActionRecord, ProjectRecord } from '../project/project';
import { columnOrder, customColumns, FIXED_LABELS, fixedLabel, gateOf, gateProblem, labelOf, slotGated } from '../project/rules';
import type { Card, RunRecord } from './board';
import { plural } from '../base/plural';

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
type Gate = { kind: 'none' } | { kind: 'user'; explicit: boolean } | { kind: 'action'; action: ActionRecord } | { kind: 'cannot'; text: string };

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

// ---- Gate verdicts ----

/** Why an action's results do not let a card through; null when it passed. */
export function runSummary(action: ActionRecord, results: Record<string, RunRecord> | undefined): string | null {
  const all = Object.values(results ?? {});
  const x = action.name;
  if (all.length === 0) return `${x} did not run.`;
  const failed = all.find((r) => r.error);
  if (failed) return failed.error!;
  if (all.some((r) => r.stopped)) return `${x} was stopped.`;
  const skipped = all.find((r) => r.skipped);
  if (skipped) return skipped.skipped!;
  if (action.kind !== 'prompt') return null;
  if (action.answers === 'comments') {
    const held = all.find((r) => r.held);
    if (held) return held.held!;
    const filed = all.find((r) => typeof r.filed === 'number' && r.filed > 0)?.filed;
    return filed ? `${x} filed ${plural(filed, 'comment')}.` : null;
  }
  const decided = all.find((r) => r.decision)?.decision;
  if (!decided) return `${x} never answered.`;
  return decided.open ? null : (decided.because ?? `${x} never answered.`);
}

/** The card's gate refusal as its tile says it, naming the gate: "The gate into <column> ran <action> and shut: <why>". */
export const gateHeldText = (label: string, action: string, refusal: string) => `The gate into ${label} ran ${action} and shut: ${refusal}`;

/**
 * The action gate that shut the card out, found from what it keeps: a gated column after the card's own (the nearest
 * first) whose gate's run on the card gives the very refusal the card holds. Null for any other refusal (a gate of a
 * person's, a faulty gate, a held review round), whose text already says where it came from.
 */
export function gateThatShut(p: ProjectRecord, card: Card): { column: string; label: string; action: string } | null {
  const held = card.gateBlocked;
  if (!held) return null;
  const order = boardOrder(p, [card]);
  const after = order.slice(order.indexOf(card.column) + 1);
  for (const column of [...after, ...order.filter((c) => !after.includes(c))]) {
    if (!isGated(column)) continue;
    const gate = resolveGate(p, column);
    if (gate.kind !== 'action') continue;
    const records = card.ranByAction?.[gate.action.name];
    if (records && runSummary(gate.action, records) === held) return { column, label: labelOf(p, column), action: gate.action.name };
  }
  return null;
}

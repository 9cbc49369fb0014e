/// Where a dragged tile would land: the column under the pointer and the card it would go before.
import type { Rect } from './geometry';

export interface DropTarget {
  column: string;
  /** The card it goes before; null for the end of the column. */
  before: string | null;
}

/**
 * The drop target for a pointer: the column whose box holds x, and there the first card (the dragged one left out)
 * whose vertical middle lies below y, else the end.
 */
export function dropTarget(
  columns: { id: string; rect: Rect; cards: { id: string; rect: Rect }[] }[],
  dragged: string,
  x: number,
  y: number,
): DropTarget | null {
  const column = columns.find((c) => x >= c.rect.left && x <= c.rect.right);
  if (!column) return null;
  const next = column.cards.find((c) => c.id !== dragged && (c.rect.top + c.rect.bottom) / 2 > y);
  return { column: column.id, before: next?.id ?? null };
}

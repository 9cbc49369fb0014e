/// The board's measured geometry as pure functions: which columns fold, where a filter menu and a peek open, and the
/// paths of the dependency arrows. The views measure; these decide.

import { FOLDED_WIDTH, OPEN_WIDTH } from '../board/layout';

export { FOLDED_WIDTH, OPEN_WIDTH };

/** Where columns fold after the empty ones, first to last, by kind. */
const FOLD_RANK = ['done', '*', 'backlog', 'ready', 'approved', 'review', 'development'];
const rank = (column: string) => {
  const i = FOLD_RANK.indexOf(column);
  return i >= 0 ? i : 1;
};

/**
 * The columns folded to fit `width`: empty columns first in board order, then Done, the project's own columns,
 * Backlog, Ready, Approved, Review, Development, until the rest fit. `gap` is the room drawn between two columns.
 * The column holding the selected card (`keep`) folds last of all: the person sees the card they work on.
 */
export function foldedColumns(order: string[], counts: Record<string, number>, width: number, gap = 0, keep: string | null = null): Set<string> {
  const folded = new Set<string>();
  const room = width - gap * Math.max(order.length - 1, 0);
  const fits = () => (order.length - folded.size) * OPEN_WIDTH + folded.size * FOLDED_WIDTH <= room;
  const empty = order.filter((c) => !counts[c] && c !== keep);
  const full = order.filter((c) => counts[c] && c !== keep).sort((a, b) => rank(a) - rank(b) || order.indexOf(a) - order.indexOf(b));
  const kept = keep !== null && order.includes(keep) ? [keep] : [];
  for (const column of [...empty, ...full, ...kept]) {
    if (fits()) break;
    folded.add(column);
  }
  return folded;
}

/** A folded column's head: its name and card count in one line, "Backlog · 10". */
export const foldedHead = (name: string, count: number) => `${name} · ${count}`;

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface Placement {
  left: number;
  top: number;
  width: number;
  maxHeight: number;
  above: boolean;
}

/** A filter chip's menu: at least 220 px wide, at the chip's left unless that overflows, below unless above has more room. */
export function menuPlacement(chip: Rect, window: { width: number; height: number }, menuHeight = 300): Placement {
  const width = Math.max(220, chip.right - chip.left);
  const left = chip.left + width <= window.width ? chip.left : chip.right - width;
  const below = window.height - chip.bottom - 12;
  const aboveRoom = chip.top - 12;
  if (below > 300 || below >= aboveRoom) {
    return { left, top: chip.bottom + 4, width, maxHeight: Math.min(300, below), above: false };
  }
  const maxHeight = Math.min(300, aboveRoom);
  return { left, top: chip.top - 4 - Math.min(maxHeight, menuHeight), width, maxHeight, above: true };
}

/** A peeked tile: 8 px beside the card on the roomier side, level with its top, kept 8 px inside the window. */
export function peekPlacement(card: Rect, peek: { width: number; height: number }, window: { width: number; height: number }) {
  const right = window.width - card.right;
  const leftRoom = card.left;
  let left = right >= leftRoom ? card.right + 8 : card.left - 8 - peek.width;
  left = Math.max(8, Math.min(left, window.width - 8 - peek.width));
  const top = Math.max(8, Math.min(card.top, window.height - 8 - peek.height));
  return { left, top };
}

/** One end of an arrow: the tile when drawn, else its (folded) column's list. */
interface End {
  tile?: Rect;
  column: Rect;
}

const tenth = (n: number) => Math.round(n * 10) / 10;

/**
 * The curve from a blocker's tile to the tile of a card that starts after it, in board coordinates. A card that is
 * not drawn stands in as its column's edge facing the other end, at the other end's height; y stays 3 px inside the
 * column's list. The curve sags below the lower end, never past 3 px above the board's bottom.
 */
export function arrowPath(blocker: End, waiter: End, boardBottom: number): string {
  const inside = (y: number, c: Rect) => Math.max(c.top + 3, Math.min(y, c.bottom - 3));
  let from = blocker.tile ? { x: blocker.tile.right - 9, y: blocker.tile.bottom - 9 } : null;
  let to = waiter.tile ? { x: waiter.tile.left + 9, y: waiter.tile.top + 9 } : null;
  const edge = (c: Rect, towards: number) => (towards >= (c.left + c.right) / 2 ? c.right - 9 : c.left + 9);
  if (!from && to) from = { x: edge(blocker.column, to.x), y: to.y };
  if (!to && from) to = { x: edge(waiter.column, from.x), y: from.y };
  if (!from || !to) {
    const a = blocker.column;
    const b = waiter.column;
    from = { x: edge(a, b.left), y: (a.top + a.bottom) / 2 };
    to = { x: edge(b, a.left), y: from.y };
  }
  from = { x: from.x, y: inside(from.y, blocker.column) };
  to = { x: to.x, y: inside(to.y, waiter.column) };
  const dx = to.x - from.x;
  const distance = Math.hypot(dx, to.y - from.y);
  const room = boardBottom - 3 - Math.max(from.y, to.y);
  const sag = Math.max(18, Math.min(12 + 0.22 * distance, 90, room));
  const c1 = { x: from.x + dx / 3, y: from.y + sag };
  const c2 = { x: to.x - dx / 3, y: to.y + sag };
  const p = (q: { x: number; y: number }) => `${tenth(q.x)} ${tenth(q.y)}`;
  return `M ${p(from)} C ${p(c1)}, ${p(c2)}, ${p(to)}`;
}

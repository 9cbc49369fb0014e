/// Which items of a long list are drawn (a column's tiles, a file's rows): the ones in its scrolled view and a margin
/// around it, with the rest standing in as measured or estimated heights, so drawing and memory follow what is on
/// screen rather than the list's size.

/** Columns with fewer tiles than this draw them all. */
export const DRAW_ALL_BELOW = 100;
/** Room drawn above and below the view, so a key or a short scroll finds its tile already drawn. */
const MARGIN_PX = 400;
/** A tile's height before any tile of its kind was measured. */
export const FIRST_ESTIMATE_PX = 64;

/**
 * Each tile's top in the list, the gap after each tile counted in; `tops[n]` is one gap past the end. Tiles not yet
 * measured count as `estimate`.
 */
export function tileTops(ids: readonly string[], measured: ReadonlyMap<string, number>, estimate: number, gap: number): Float64Array {
  const tops = new Float64Array(ids.length + 1);
  for (let i = 0; i < ids.length; i++) tops[i + 1] = tops[i]! + (measured.get(ids[i]!) ?? estimate) + gap;
  return tops;
}

/** The list's whole height for these tops. */
export const listHeight = (tops: Float64Array, gap: number) => (tops.length > 1 ? tops[tops.length - 1]! - gap : 0);

/** The estimate for tiles not yet measured: the mean of those measured, else the first estimate. */
export function estimateOf(measured: ReadonlyMap<string, number>): number {
  if (!measured.size) return FIRST_ESTIMATE_PX;
  let sum = 0;
  for (const h of measured.values()) sum += h;
  return sum / measured.size;
}

/** The first index whose tile ends below y (the tile holding y, or the next); `n` when none does. */
export function indexAt(tops: Float64Array, gap: number, y: number): number {
  let lo = 0;
  let hi = tops.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid + 1]! - gap > y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/** The tiles to draw, [start, end), for a view from `top` of `height` px, with `margin` px more on either side. */
export function drawnRange(tops: Float64Array, gap: number, top: number, height: number, margin = MARGIN_PX): { start: number; end: number } {
  const n = tops.length - 1;
  const start = indexAt(tops, gap, Math.max(0, top - margin));
  let end = start;
  const bottom = top + height + margin;
  while (end < n && tops[end]! < bottom) end++;
  return { start, end };
}

/**
 * The scroll position that shows tile i whole, moving as little as possible: unchanged when it is already in view,
 * else its top at the view's top (a tile taller than the view) or its bottom at the view's bottom.
 */
export function scrollToShow(tops: Float64Array, gap: number, i: number, top: number, height: number): number {
  const from = tops[i]!;
  const to = tops[i + 1]! - gap;
  if (from >= top && to <= top + height) return top;
  if (from < top || to - from > height) return from;
  return to - height;
}

interface Slot {
  id: string;
  top: number;
  bottom: number;
}

/** Every tile's place on the page for a list whose first tile would start at `listTop` (scroll already taken off). */
export function slotsOf(ids: readonly string[], tops: Float64Array, gap: number, listTop: number): Slot[] {
  return ids.map((id, i) => ({ id, top: listTop + tops[i]!, bottom: listTop + tops[i + 1]! - gap }));
}

/// Where a long file's rows sit when only those near the view are drawn: each line's top with the widgets under
/// lines counted in, and the width of the widest line.

/** Files with fewer lines than this draw every row. */
export const DRAW_ALL_BELOW = 100;
/** A row's height until one is measured (the style sheet's line height). */
export const ROW_PX = 18;
/** A widget's height until it is drawn and measured. */
export const WIDGET_ESTIMATE_PX = 120;
/** Room drawn above and below the view. */
export const MARGIN_PX = 400;

/** Each line's top in the view (its row and the widget under it counted in); `tops[n]` is the view's height. */
export function lineTops(count: number, row: number, widgetLines: Iterable<number>, measured: ReadonlyMap<number, number>): Float64Array {
  const extra = new Map<number, number>();
  for (const n of widgetLines) if (n >= 1 && n <= count) extra.set(n, measured.get(n) ?? WIDGET_ESTIMATE_PX);
  const tops = new Float64Array(count + 1);
  for (let i = 0; i < count; i++) tops[i + 1] = tops[i]! + row + (extra.get(i + 1) ?? 0);
  return tops;
}

/** The widest line in columns, tabs taken to the next multiple of eight, so the view is as wide as its widest row drawn or not. */
export function widestColumns(lines: readonly string[]): number {
  let most = 0;
  for (const line of lines) {
    let col = line.length;
    if (line.includes('\t')) {
      col = 0;
      for (let i = 0; i < line.length; i++) col = line.charCodeAt(i) === 9 ? col + 8 - (col % 8) : col + 1;
    }
    most = Math.max(most, col);
  }
  return most;
}

// Which columns fold for lack of room: measured before the first paint and again when the board is resized.
import { useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { foldedColumns } from '../geometry';

export function useColumnFold(
  columnsRef: RefObject<HTMLDivElement | null>,
  order: string[],
  counts: Record<string, number>,
  selectedColumn: string | null,
): Set<string> {
  // The room for columns inside the list's padding, and the gap drawn between two of them. Measured before the first
  // paint; a measure renders again only when it changes which columns fold, so a board that fits is rendered once.
  const room = useRef({ width: 0, gap: 0 });
  const [, remeasured] = useState(0);
  const foldOf = (width: number, gap: number) => (width ? foldedColumns(order, counts, width, gap, selectedColumn) : new Set<string>());
  const folded = foldOf(room.current.width, room.current.gap);
  const drawnFold = useRef({ key: '', of: foldOf });
  drawnFold.current = { key: [...folded].join(), of: foldOf };

  useLayoutEffect(() => {
    const el = columnsRef.current;
    if (!el) return;
    const measure = () => {
      const style = window.getComputedStyle(el);
      const width = el.clientWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0);
      const gap = parseFloat(style.columnGap) || 0;
      room.current = { width, gap };
      const drawn = drawnFold.current;
      if ([...drawn.of(width, gap)].join() !== drawn.key) remeasured((n) => n + 1);
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(measure);
    watch.observe(el);
    return () => watch.disconnect();
  }, []);
  return folded;
}

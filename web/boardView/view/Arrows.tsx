// The dependency arrows between highlighted cards, drawn over the columns from measured boxes.
import { useLayoutEffect, useState, type RefObject } from 'react';
import type { Card } from '../../board/board';
import { arrowPath, type Rect } from '../geometry';

const FOLD_PAUSE_MS = 170;

/** `holder` is the columns' list the arrows are drawn in; it holds it once the list is in the page. */
export function Arrows({
  holder,
  cards,
  chain,
  unfinished,
  foldKey,
}: {
  holder: RefObject<HTMLElement | null>;
  cards: Card[];
  chain: Set<string>;
  unfinished: (id: string) => boolean;
  foldKey: string;
}) {
  const [paths, setPaths] = useState<{ key: string; d: string; landed: boolean }[]>([]);
  // Hidden for a moment after the columns fold or unfold, and so on the first drawing.
  const [hidden, setHidden] = useState(true);
  const [attached, setAttached] = useState(false);

  useLayoutEffect(() => {
    setHidden(true);
    const t = setTimeout(() => setHidden(false), FOLD_PAUSE_MS);
    return () => clearTimeout(t);
  }, [foldKey]);

  useLayoutEffect(() => {
    const root = holder.current;
    if (!chain.size) {
      setPaths((p) => (p.length ? [] : p));
      return;
    }
    // The list's own ref is set after the effects of what it holds: on a first drawing, measure once it is.
    if (!root) {
      const t = setTimeout(() => setAttached(true), 0);
      return () => clearTimeout(t);
    }
    const measure = () => {
      const base = root.getBoundingClientRect();
      const rel = (r: DOMRect): Rect => ({
        left: r.left - base.left + root.scrollLeft,
        top: r.top - base.top + root.scrollTop,
        right: r.right - base.left + root.scrollLeft,
        bottom: r.bottom - base.top + root.scrollTop,
      });
      const end = (c: Card) => {
        const column =
          root.querySelector<HTMLElement>(`.column[data-column="${CSS.escape(c.column)}"] .column-cards`) ??
          root.querySelector<HTMLElement>(`.column[data-column="${CSS.escape(c.column)}"]`);
        if (!column) return null;
        const tile = column.closest('.column')!.classList.contains('folded')
          ? null
          : column.querySelector<HTMLElement>(`.card[data-card="${CSS.escape(c.id)}"]`);
        return { column: rel(column.getBoundingClientRect()), ...(tile ? { tile: rel(tile.getBoundingClientRect()) } : {}) };
      };
      const bottom = root.scrollHeight;
      const next: typeof paths = [];
      for (const waiter of cards) {
        if (!chain.has(waiter.id)) continue;
        for (const b of waiter.startsAfter ?? []) {
          const blocker = cards.find((c) => c.id === b);
          if (!blocker || !chain.has(b)) continue;
          const from = end(blocker);
          const to = end(waiter);
          if (!from || !to || (!from.tile && !to.tile)) continue;
          next.push({ key: `${b}>${waiter.id}`, d: arrowPath(from, to, bottom), landed: !unfinished(b) });
        }
      }
      setPaths(next);
    };
    measure();
    // A long column draws the tiles a scroll brings into view after the scroll: measure again once they are drawn.
    let frame = 0;
    const scrolled = () => {
      measure();
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(measure);
    };
    root.addEventListener('scroll', scrolled, true);
    window.addEventListener('resize', measure);
    return () => {
      cancelAnimationFrame(frame);
      root.removeEventListener('scroll', scrolled, true);
      window.removeEventListener('resize', measure);
    };
  }, [holder, attached, cards, chain, foldKey]);

  const root = holder.current;
  if (hidden || !paths.length || !root) return null;
  return (
    <svg className="arrows" width={root.scrollWidth} height={root.scrollHeight}>
      <defs>
        {['cable-head', 'cable-head-landed'].map((id) => (
          <marker key={id} id={id} viewBox="0 0 8 8" refX="7" refY="4" markerWidth="6" markerHeight="6" orient="auto">
            <path d="M0 0 L8 4 L0 8 z" className={id} />
          </marker>
        ))}
        {['cable-tie', 'cable-tie-landed'].map((id) => (
          <marker key={id} id={id} viewBox="0 0 6 6" refX="3" refY="3" markerWidth="5" markerHeight="5">
            <circle cx="3" cy="3" r="2.5" className={id} />
          </marker>
        ))}
      </defs>
      {paths.map((p) => (
        <path
          key={p.key}
          d={p.d}
          className={p.landed ? 'cable landed' : 'cable pending'}
          markerStart={`url(#${p.landed ? 'cable-tie-landed' : 'cable-tie'})`}
          markerEnd={`url(#${p.landed ? 'cable-head-landed' : 'cable-head'})`}
        />
      ))}
    </svg>
  );
}

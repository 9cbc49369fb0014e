// A column's list of tiles. A long list draws only the tiles in its scrolled view and a margin around them, placed at
// measured (or, before they were drawn, estimated) heights inside a box as tall as the whole list, so the scroll bar
// and every scroll position stay as if all were drawn.
import { useCallback, useEffect, useImperativeHandle, useLayoutEffect, useRef, useState, type ReactNode, type Ref } from 'react';
import type { Rect } from '../geometry';
import { DRAW_ALL_BELOW, drawnRange, estimateOf, indexAt, listHeight, scrollToShow, slotsOf, tileTops } from '../../base/listWindow';

export interface ColumnHandle {
  /** Every tile's box on the page, drawn or not: a drop is placed among the column's cards, not its drawn tiles. */
  slots(): { id: string; rect: Rect }[];
  /** Scrolls the list until the card's tile is drawn and whole in view, then hands `then` the tile. */
  reveal(id: string, then?: (tile: HTMLElement) => void): void;
}

type Place = React.CSSProperties | undefined;

const tileIn = (slot: Element) => slot.querySelector<HTMLElement>(':scope > .card[data-card]');

export function ColumnCards({
  ids,
  folded,
  keep,
  selected,
  tile,
  handle,
  children,
}: {
  ids: string[];
  folded: boolean;
  /** Cards whose tiles stay drawn wherever the list is scrolled: the one being dragged. */
  keep: string | null;
  selected: string | null;
  /** The tile's slot for the i-th card, placed by `place` when the list draws only part of itself. */
  tile(i: number, place: Place): ReactNode;
  handle: Ref<ColumnHandle>;
  /** What follows the tiles: the end's drop line, the New task press. */
  children?: ReactNode;
}) {
  const list = useRef<HTMLDivElement | null>(null);
  const partial = ids.length >= DRAW_ALL_BELOW;
  // Measured tile heights, by card; open and folded tiles differ, so a fold starts afresh.
  const measured = useRef(new Map<string, number>());
  const measuredFolded = useRef(folded);
  if (measuredFolded.current !== folded) {
    measured.current = new Map();
    measuredFolded.current = folded;
  }
  const [gap, setGap] = useState(6);
  const [view, setView] = useState({ top: 0, height: typeof window === 'undefined' ? 800 : window.innerHeight });
  const [, setMeasureTurn] = useState(0);
  const [focused, setFocused] = useState<string | null>(null);
  const pending = useRef<{ id: string; then?: (tile: HTMLElement) => void } | null>(null);

  const estimate = estimateOf(measured.current);
  const tops = partial ? tileTops(ids, measured.current, estimate, gap) : null;

  const showTile = useCallback((el: HTMLElement) => {
    const box = list.current;
    if (!box) return;
    const r = el.getBoundingClientRect();
    const b = box.getBoundingClientRect();
    if (r.top < b.top || r.height > box.clientHeight) box.scrollTop += r.top - b.top;
    else if (r.bottom > b.top + box.clientHeight) box.scrollTop += r.bottom - b.top - box.clientHeight;
  }, []);

  const drawnTile = (id: string) =>
    [...(list.current?.querySelectorAll<HTMLElement>('.card[data-card]') ?? [])].find((el) => el.dataset.card === id) ?? null;

  const me: ColumnHandle = {
    slots() {
      const box = list.current;
      if (!box) return [];
      const b = box.getBoundingClientRect();
      if (!tops) {
        return [...box.querySelectorAll<HTMLElement>('.card[data-card]')].map((t) => ({ id: t.dataset.card!, rect: t.getBoundingClientRect() }));
      }
      const top = b.top + box.clientTop - box.scrollTop;
      return slotsOf(ids, tops, gap, top).map((s) => ({ id: s.id, rect: { left: b.left, right: b.right, top: s.top, bottom: s.bottom } }));
    },
    reveal(id, then) {
      const box = list.current;
      const i = ids.indexOf(id);
      if (!box || i < 0) return;
      const el = drawnTile(id);
      if (!tops) {
        if (el) {
          showTile(el);
          then?.(el);
        }
        return;
      }
      pending.current = { id, ...(then ? { then } : {}) };
      box.scrollTop = scrollToShow(tops, gap, i, box.scrollTop, box.clientHeight);
      setView({ top: box.scrollTop, height: box.clientHeight });
    },
  };
  const latest = useRef(me);
  latest.current = me;
  useImperativeHandle(handle, () => ({ slots: () => latest.current.slots(), reveal: (id, then) => latest.current.reveal(id, then) }), []);

  // The list's room, and the gap the style sheet puts between tiles.
  useLayoutEffect(() => {
    const box = list.current;
    if (!box || !partial) return;
    setGap(parseFloat(window.getComputedStyle(box).rowGap) || 0);
    const size = () =>
      setView((v) => (v.height === box.clientHeight && v.top === box.scrollTop ? v : { top: box.scrollTop, height: box.clientHeight }));
    size();
    if (typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(size);
    watch.observe(box);
    return () => watch.disconnect();
  }, [partial]);

  // After each drawing: measure the drawn tiles; where that moves what is above the view, scroll by as much, so the
  // tiles in view hold still (and a list scrolled to its end stays there); then finish a reveal once its tile is in.
  useLayoutEffect(() => {
    const box = list.current;
    if (!box || !tops) return;
    let changed = false;
    const next = new Map(measured.current);
    for (const slot of box.querySelectorAll<HTMLElement>(':scope > .tile-sizer > .tile-slot')) {
      const t = tileIn(slot);
      if (!t) continue;
      const h = t.getBoundingClientRect().height;
      if (Math.abs((next.get(t.dataset.card!) ?? -1) - h) > 0.5) {
        next.set(t.dataset.card!, h);
        changed = true;
      }
    }
    const wanted = pending.current;
    if (changed) {
      const atEnd = box.scrollTop + box.clientHeight >= box.scrollHeight - 1 && box.scrollTop > 0 && !wanted;
      const anchor = indexAt(tops, gap, box.scrollTop);
      const was = box.scrollTop - (tops[anchor] ?? 0);
      measured.current = next;
      const now = tileTops(ids, next, estimateOf(next), gap);
      const sizer = box.querySelector<HTMLElement>(':scope > .tile-sizer');
      if (sizer) sizer.style.height = `${listHeight(now, gap)}px`;
      if (wanted && ids.includes(wanted.id)) box.scrollTop = scrollToShow(now, gap, ids.indexOf(wanted.id), box.scrollTop, box.clientHeight);
      else if (atEnd) box.scrollTop = box.scrollHeight;
      else box.scrollTop = (now[anchor] ?? 0) + was;
      setView({ top: box.scrollTop, height: box.clientHeight });
      setMeasureTurn((n) => n + 1);
      return;
    }
    if (wanted) {
      const el = drawnTile(wanted.id);
      if (!el || !ids.includes(wanted.id)) return;
      pending.current = null;
      showTile(el);
      wanted.then?.(el);
    }
  });

  // A card selected elsewhere (a notice, the search list, another board) is brought into view, also when its board
  // arrives after the selection.
  const holdsSelected = selected !== null && ids.includes(selected);
  useEffect(() => {
    if (partial && holdsSelected) latest.current.reveal(selected!);
  }, [selected, partial, holdsSelected]);

  if (!tops) {
    return (
      <div className="column-cards" ref={list}>
        {ids.map((_, i) => tile(i, undefined))}
        {children}
      </div>
    );
  }
  const { start, end } = drawnRange(tops, gap, view.top, view.height);
  const drawn: number[] = [];
  const stay = [keep, focused, selected].map((id) => (id ? ids.indexOf(id) : -1)).filter((i) => i >= 0 && (i < start || i >= end));
  for (const i of stay.filter((i) => i < start).sort((a, b) => a - b)) if (!drawn.includes(i)) drawn.push(i);
  for (let i = start; i < end; i++) drawn.push(i);
  for (const i of stay.filter((i) => i >= end).sort((a, b) => a - b)) if (!drawn.includes(i)) drawn.push(i);
  return (
    <div
      className="column-cards"
      ref={list}
      onScroll={(e) => setView({ top: e.currentTarget.scrollTop, height: e.currentTarget.clientHeight })}
      onFocus={(e) => setFocused((e.target as HTMLElement).closest<HTMLElement>('.card[data-card]')?.dataset.card ?? null)}
    >
      <div className="tile-sizer" style={{ height: listHeight(tops, gap) }}>
        {drawn.map((i) => tile(i, { position: 'absolute', top: tops[i], left: 0, right: 0 }))}
      </div>
      {children}
    </div>
  );
}

// Moving tiles by their heads and resizing them by their grips: the grid shows the new order or size as the pointer
// goes, Escape drops the drag, and letting go saves it (and puts the tiles back when the save fails).
import { errorMessage } from '../../base/errors';
import { useEffect, useRef, useState } from 'react';
import { WIDEST, TALLEST } from '../../library/tiles/rules';
import { applyTileRules, reorderTiles, type ListedTile } from '../../library/tiles/store';
import { SAVE_FAILED } from './useRecipeReview';

const ROW = 118;
const GAP = 10;

type Drag = {
  kind: 'move' | 'resize';
  name: string;
  x: number;
  y: number;
  box: DOMRect;
  width: number;
  height: number;
  before: string[];
  swapped: string | null;
  size: { width: number; height: number } | null;
};

export function useTileDrag(
  pid: string,
  tiles: ListedTile[],
  setTiles: (update: ListedTile[] | ((was: ListedTile[]) => ListedTile[])) => void,
  reloadNow: () => void,
  report: (t: string) => void,
) {
  const [order, setOrder] = useState<string[] | null>(null);
  const [sizing, setSizing] = useState<{ name: string; width: number; height: number } | null>(null);
  const drag = useRef<Drag | null>(null);
  const listNames = order ?? tiles.map((t) => t.name);
  const endDrag = () => {
    drag.current = null;
    setSizing(null);
    setOrder(null);
    document.body.classList.remove('dash-dragging');
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && drag.current) {
        e.preventDefault();
        endDrag();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  const beginDrag = (e: React.PointerEvent<HTMLElement>, t: ListedTile, kind: Drag['kind']) => {
    if (e.button !== 0) return;
    if (kind === 'move' && (e.target as HTMLElement).closest('button, .action-popover, .tile-popover')) return;
    const tileEl = (e.currentTarget as HTMLElement).closest<HTMLElement>('[data-tile]');
    if (!tileEl) return;
    e.preventDefault();
    e.currentTarget.setPointerCapture(e.pointerId);
    drag.current = {
      kind,
      name: t.name,
      x: e.clientX,
      y: e.clientY,
      box: tileEl.getBoundingClientRect(),
      width: t.width ?? 1,
      height: t.height ?? 1,
      before: tiles.map((x) => x.name),
      swapped: null,
      size: null,
    };
    setOrder(tiles.map((x) => x.name));
    document.body.classList.add('dash-dragging');
  };
  const moveDrag = (e: React.PointerEvent<HTMLElement>) => {
    const d = drag.current;
    if (!d) return;
    const dx = e.clientX - d.x;
    const dy = e.clientY - d.y;
    if (d.kind === 'resize') {
      const column = (d.box.width - (d.width - 1) * GAP) / d.width;
      const width = Math.min(WIDEST, Math.max(1, Math.round((d.box.width + dx + GAP) / (column + GAP))));
      const height = Math.min(TALLEST, Math.max(1, Math.round((d.box.height + dy + GAP) / (ROW + GAP))));
      d.size = { width, height };
      setSizing({ name: d.name, width, height });
      return;
    }
    const under = document
      .elementsFromPoint(e.clientX, e.clientY)
      .map((el) => el.closest<HTMLElement>('[data-tile]'))
      .find((el) => el && el.dataset.tile !== d.name && el.dataset.tile !== d.swapped);
    const target = under?.dataset.tile;
    if (!under || !target) return;
    setOrder((was) => {
      const list = was ?? d.before;
      const from = list.indexOf(d.name);
      const to = list.indexOf(target);
      if (from < 0 || to < 0) return list;
      const r = under.getBoundingClientRect();
      const centre = r.left + r.width / 2;
      if (to > from ? e.clientX < centre : e.clientX > centre) return list;
      const next = list.filter((n) => n !== d.name);
      next.splice(to, 0, d.name);
      d.swapped = target;
      return next;
    });
  };
  const dropDrag = () => {
    const d = drag.current;
    if (!d) return;
    const finalOrder = order;
    endDrag();
    let save: Promise<void> | null = null;
    if (d.kind === 'move' && finalOrder && finalOrder.join('\n') !== d.before.join('\n')) {
      setTiles((was) => finalOrder.map((n) => was.find((t) => t.name === n)!).filter(Boolean));
      save = reorderTiles(pid, finalOrder);
    } else if (d.kind === 'resize' && d.size && (d.size.width !== d.width || d.size.height !== d.height)) {
      const size = d.size;
      setTiles((was) => was.map((t) => (t.name === d.name ? { ...t, ...size } : t)));
      save = applyTileRules(pid, d.name, size);
    }
    if (!save) return;
    const restore = tiles;
    save.then(reloadNow, (e: unknown) => {
      setTiles(restore);
      report(SAVE_FAILED + errorMessage(e));
    });
  };

  return { listNames, order, sizing, draggedName: drag.current?.name, beginDrag, moveDrag, dropDrag };
}

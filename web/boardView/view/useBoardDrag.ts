// Dragging tiles with pointer events: a press becomes a drag past a small threshold, the drop line follows the
// pointer, and a drag over Development begins that drop's early steps.
import { useEffect, useRef, useState, type RefObject } from 'react';
import type { ProjectRecord } from '../../project/project';
import type { Card } from '../../board/board';
import { dropTarget, type DropTarget } from '../drag';
import type { ColumnHandle } from './ColumnCards';
import { moves, reorder } from './deferred';
import { runner } from '../../board/services/runner';

interface Drag {
  id: string;
  x: number;
  y: number;
  dx: number;
  dy: number;
  width: number;
  started: boolean;
  target: DropTarget | null;
}

export function useBoardDrag(
  project: ProjectRecord,
  columnsRef: RefObject<HTMLDivElement | null>,
  handles: RefObject<Map<string, ColumnHandle>>,
  moveGroup: (card: Card, column: string, before?: string) => Promise<void>,
) {
  const [drag, setDragShown] = useState<Drag | null>(null);
  // The handlers read the drag as it is now: on a loaded page the pointer's events come faster than the board is drawn,
  // and a let-go read from the last drawing would drop nowhere.
  const dragNow = useRef<Drag | null>(null);
  const dropped = useRef<string | null>(null);
  // What a drop on Development would begin, begun once a drag first brings its card over Development: the card, and
  // the release once the moves module has begun it.
  const ahead = useRef<{ card: string; release: (() => void) | null } | null>(null);
  // A board view that goes mid-drag (another project opened) lets them go: a fetch held on would be a later start's.
  useEffect(
    () => () => {
      ahead.current?.release?.();
      ahead.current = null;
    },
    [],
  );
  // A press is not yet a drag: the board draws the drag only once it has started (the pointer moved past the
  // threshold), so a plain press that opens a card draws the board once, for the selection.
  const setDrag = (d: Drag | null) => {
    const shown = dragNow.current?.started === true;
    dragNow.current = d;
    if (d?.started || shown) setDragShown(d);
  };

  function measureColumns() {
    const root = columnsRef.current;
    if (!root) return [];
    // A column's tiles are placed only when the pointer is over it: a long column has thousands.
    return [...root.querySelectorAll<HTMLElement>('.column')].map((el) => ({
      id: el.dataset.column!,
      rect: el.getBoundingClientRect(),
      get cards() {
        return handles.current.get(el.dataset.column!)?.slots() ?? [];
      },
    }));
  }

  /** Begins a drop's early steps for the dragged card: a person who brings it over Development has said what they want. */
  function beginAhead(id: string) {
    const mine: { card: string; release: (() => void) | null } = { card: id, release: null };
    ahead.current = mine;
    void moves.load().then(
      (m) => {
        if (ahead.current === mine) mine.release = m.beginDrop(project, id);
      },
      // The drop meets the failure.
      () => {},
    );
  }

  /** The drag's early steps, taken off the drag; null when it has none (or they ended already). */
  function takeAhead(): (() => void) | null {
    const a = ahead.current;
    if (!a) return null;
    ahead.current = { card: a.card, release: null };
    return () => a.release?.();
  }

  function onPointerDown(e: React.PointerEvent<HTMLElement>, card: Card) {
    dropped.current = null;
    endDrag();
    if (e.button !== 0 || runner.get().isRunning(card.id)) return;
    const r = e.currentTarget.getBoundingClientRect();
    e.currentTarget.setPointerCapture(e.pointerId);
    setDrag({ id: card.id, x: e.clientX, y: e.clientY, dx: e.clientX - r.left, dy: e.clientY - r.top, width: r.width, started: false, target: null });
  }

  function onPointerMove(e: React.PointerEvent) {
    const drag = dragNow.current;
    if (!drag) return;
    const started = drag.started || Math.hypot(e.clientX - drag.x, e.clientY - drag.y) > 4;
    if (!started) return;
    const target = dropTarget(measureColumns(), drag.id, e.clientX, e.clientY);
    // Once a drag: the first time its card comes over Development, and dropped when it leaves again.
    if (target?.column === 'development' && !ahead.current) beginAhead(drag.id);
    else if (target?.column !== 'development') takeAhead()?.();
    setDrag({ ...drag, started, x: e.clientX, y: e.clientY, target });
  }

  /** The drag is over: its early steps, unless a drop took them, end. */
  function endDrag() {
    takeAhead()?.();
    ahead.current = null;
  }

  function onPointerUp(e: React.PointerEvent, card: Card) {
    const d = dragNow.current;
    setDrag(null);
    const early = takeAhead();
    ahead.current = null;
    // A quick drag on a busy page may bring its let-go with few moves or none: where the button came up decides.
    if (!d || !(d.started || Math.hypot(e.clientX - d.x, e.clientY - d.y) > 4)) return void early?.();
    // The browser's click on the pressed tile follows; it must not select what was just dragged.
    dropped.current = card.id;
    const target = dropTarget(measureColumns(), d.id, e.clientX, e.clientY);
    if (!target || target.column !== 'development' || card.column === 'development') early?.();
    if (!target) return;
    const before = target.before ?? '';
    if (target.column === card.column) void reorder(project.id, card.id, before, 'you');
    else if (target.column === 'development' && early) void moveGroup(card, target.column, before).finally(early);
    else void moveGroup(card, target.column, before);
  }

  const cancel = () => {
    setDrag(null);
    endDrag();
  };
  return { drag, dropped, onPointerDown, onPointerMove, onPointerUp, cancel };
}

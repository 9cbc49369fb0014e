/// Reordering a list by dragging a row's handle with pointer events and a floating copy of the row. WebKitGTK routes
/// HTML drag and drop through GTK, where WebDriver cannot drive it; pointer events it can.

/** Where a drop landed: the `data-drag-at` of the row under the pointer, and that row's element. */
interface DropSpot {
  at: string;
  row: HTMLElement;
}

/**
 * Starts a drag from a press on a handle inside a row marked `data-drag-row` of a list marked `data-drag-list`. The
 * floating copy follows the pointer; on release `onDrop` gets the row under the pointer in the same list, if any.
 */
export function startDrag(
  e: { clientX: number; clientY: number; currentTarget: EventTarget; pointerId: number; preventDefault(): void },
  onDrop: (spot: DropSpot) => void,
): void {
  const handle = e.currentTarget as HTMLElement;
  const row = handle.closest<HTMLElement>('[data-drag-row]');
  const list = row?.closest<HTMLElement>('[data-drag-list]');
  if (!row || !list) return;
  e.preventDefault();
  const box = row.getBoundingClientRect();
  const float = row.cloneNode(true) as HTMLElement;
  float.classList.add('drag-float');
  Object.assign(float.style, {
    position: 'fixed',
    left: `${box.left}px`,
    top: `${box.top}px`,
    width: `${box.width}px`,
    pointerEvents: 'none',
    zIndex: '100',
  });
  document.body.appendChild(float);
  row.classList.add('drag-source');
  const dy = e.clientY - box.top;
  const under = (x: number, y: number) => {
    const hit = document.elementFromPoint(x, y)?.closest<HTMLElement>('[data-drag-at]');
    return hit && list.contains(hit) ? hit : null;
  };
  let over: HTMLElement | null = null;
  const move = (ev: PointerEvent) => {
    float.style.top = `${ev.clientY - dy}px`;
    const hit = under(ev.clientX, ev.clientY);
    if (hit !== over) {
      over?.classList.remove('drag-over');
      hit?.classList.add('drag-over');
      over = hit;
    }
  };
  const end = (ev: PointerEvent) => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', end);
    window.removeEventListener('pointercancel', end);
    float.remove();
    row.classList.remove('drag-source');
    over?.classList.remove('drag-over');
    const hit = ev.type === 'pointerup' ? under(ev.clientX, ev.clientY) : null;
    if (hit) onDrop({ at: hit.dataset.dragAt!, row: hit });
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', end);
  window.addEventListener('pointercancel', end);
}

/** A list reordered: the item at `from` moved to take the place of the item at `to`. */
export function moveItem<T>(list: readonly T[], from: number, to: number): T[] {
  if (from === to || from < 0 || to < 0 || from >= list.length || to >= list.length) return [...list];
  const out = [...list];
  const [item] = out.splice(from, 1);
  out.splice(to, 0, item!);
  return out;
}

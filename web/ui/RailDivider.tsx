// A thin vertical divider that resizes the pane on its left: live while dragged, stored on release, cleared by a
// double-click. `limit` keeps a dragged width inside the pane's bounds.
import { useRef } from 'react';
const DIVIDER_TITLE = 'Drag to resize · double-click to reset';

export function RailDivider({
  limit,
  onDrag,
  onDrop,
}: {
  limit: (width: number, holder: HTMLElement) => number;
  onDrag: (width: number) => void;
  onDrop: (width: number | null) => void;
}) {
  const drag = useRef<{ left: number; width: number } | null>(null);
  return (
    <div
      className="rail-divider"
      role="separator"
      aria-orientation="vertical"
      title={DIVIDER_TITLE}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        const pane = e.currentTarget.previousElementSibling as HTMLElement | null;
        if (!pane) return;
        e.currentTarget.setPointerCapture(e.pointerId);
        drag.current = { left: pane.getBoundingClientRect().left, width: pane.getBoundingClientRect().width };
        e.currentTarget.classList.add('dragging');
      }}
      onPointerMove={(e) => {
        const d = drag.current;
        if (!d) return;
        d.width = limit(e.clientX - d.left, e.currentTarget.parentElement!);
        onDrag(d.width);
      }}
      onPointerUp={(e) => {
        const d = drag.current;
        drag.current = null;
        e.currentTarget.classList.remove('dragging');
        if (d) onDrop(d.width);
      }}
      onDoubleClick={() => onDrop(null)}
    />
  );
}

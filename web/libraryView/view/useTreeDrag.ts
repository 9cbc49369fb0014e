// Drags onto the Library's tree: rows moved by pointer (a floating copy, past a few pixels) and files dropped from the
// desktop (HTML drop, the only way they come in), each landing on the folder under it.
import { useState, type DragEvent, type PointerEvent as ReactPointerEvent } from 'react';
import { startDrag } from '../../ui/dragList';
import { addDroppedFiles, type DroppedFile } from '../../library/uploads';
import type { LibraryEdits, Moved } from './useLibraryEdits';

const targetOf = (el: EventTarget) => (el as HTMLElement).closest<HTMLElement>('[data-drag-at]')?.dataset.dragAt ?? '';

export function useTreeDrag(projectId: string, edits: LibraryEdits) {
  // The folder a desktop drag is over ('' the top level), while one is.
  const [dropAt, setDropAt] = useState<string | null>(null);

  const pressRow = (e: ReactPointerEvent<HTMLElement>, what: Moved) => {
    if (e.button !== 0) return;
    const start = { x: e.clientX, y: e.clientY };
    const target = e.currentTarget;
    const id = e.pointerId;
    const move = (ev: PointerEvent) => {
      if (Math.abs(ev.clientX - start.x) + Math.abs(ev.clientY - start.y) < 5) return;
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      startDrag({ clientX: start.x, clientY: start.y, currentTarget: target, pointerId: id, preventDefault: () => {} }, (spot) =>
        edits.moveRow(what, spot.at),
      );
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const over = (e: DragEvent) => {
    if (!e.dataTransfer.types.includes('Files')) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
    setDropAt(targetOf(e.target));
  };
  const leave = (e: DragEvent) => !e.currentTarget.contains(e.relatedTarget as Node | null) && setDropAt(null);
  const drop = (e: DragEvent) => {
    if (!e.dataTransfer.files.length) return;
    e.preventDefault();
    setDropAt(null);
    const to = targetOf(e.target);
    const files: DroppedFile[] = [...e.dataTransfer.files].map((f) => ({
      name: f.name,
      size: f.size,
      slice: async (a, b) => new Uint8Array(await f.slice(a, b).arrayBuffer()),
    }));
    edits.expand(to);
    edits.addFiles(to, (names) => addDroppedFiles(projectId, files, names));
  };

  return { dropAt, pressRow, over, leave, drop };
}

export type TreeDrag = ReturnType<typeof useTreeDrag>;

/// The sketch surface's keys: undo and redo, zooming as desktop drawing tools do (Ctrl with "=", "+", "-" or "0",
/// or those keys alone), and removing the selection.

type SketchCommand = 'undo' | 'redo' | 'zoomIn' | 'zoomOut' | 'fit' | 'remove';

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/** How much one press of a zoom key or button zooms. */
export const ZOOM_STEP = 1.25;

const ZOOMS: Record<string, SketchCommand> = { '=': 'zoomIn', '+': 'zoomIn', '-': 'zoomOut', _: 'zoomOut', '0': 'fit' };

/** The command a key press on the surface asks for, or null; `selected` says whether anything is selected. */
export function sketchCommand(e: KeyPress, selected: boolean): SketchCommand | null {
  const command = e.ctrlKey || e.metaKey;
  if (e.altKey) return null;
  if (command && e.key.toLowerCase() === 'z') return e.shiftKey ? 'redo' : 'undo';
  // Shift is how "+" is typed on many layouts, and "_" is Shift with "-".
  const zoom = ZOOMS[e.key];
  if (zoom) return zoom;
  if (selected && (e.key === 'Delete' || e.key === 'Backspace')) return 'remove';
  return null;
}

export const ZOOM_WORDS = {
  zoomIn: 'Zoom in',
  zoomOut: 'Zoom out',
  fit: 'Fit the sketch to the view',
  group: 'Zoom',
};

/// The project window's layout as pure rules: its modes and the mode a stored value shows, the board pane's width
/// between its divider's limits, and the assistant dock's height. Views measure and draw; these decide.
import type { Board } from './board';

export type Mode = 'board' | 'files' | 'library' | 'dashboard';

/** The window's modes in the mode bar's order, each with its label and icon. */
export const projectModes: readonly { id: Mode; label: string; icon: 'columns' | 'folderTree' | 'books' | 'gauge' }[] = [
  { id: 'board', label: 'Board', icon: 'columns' },
  { id: 'files', label: 'Files', icon: 'folderTree' },
  { id: 'library', label: 'Library', icon: 'books' },
  { id: 'dashboard', label: 'Dashboard', icon: 'gauge' },
];

// Older boards stored the Library's sections as modes of their own.
const LIBRARY_SECTIONS = ['sketches', 'docs', 'pages', 'designs'];

/** The mode a stored `mode` shows: the Library's old section names show Library; anything unknown, Board. */
export function shownMode(stored: unknown): Mode {
  if (typeof stored !== 'string') return 'board';
  if (LIBRARY_SECTIONS.includes(stored)) return 'library';
  return projectModes.some((m) => m.id === stored) ? (stored as Mode) : 'board';
}

/** Room the divider leaves to the right of the board pane. */
const PANE_ROOM = 300;
/** A folded column's width. */
export const FOLDED_WIDTH = 44;
/** An open column's width. */
export const OPEN_WIDTH = 132;
// The board's column list: the room between two columns and around them (main.css draws them).
const COLUMN_GAP = 8;
const LIST_PADDING = 10;

/**
 * The automatic board pane's least width: one column open beside the rest folded, so a narrow window still shows
 * cards; the card pane gives up its width down to `PANE_ROOM` for it (board.css caps the least width there).
 */
export const leastBoardWidth = (columns: number): number =>
  columns ? OPEN_WIDTH + (columns - 1) * (FOLDED_WIDTH + COLUMN_GAP) + 2 * LIST_PADDING + 2 : 0;

/**
 * The board pane's width for a drag to `width`: at least every column folded, and leaving `PANE_ROOM` to the right
 * of it in a container `total` wide (the lower limit wins when they cross).
 */
export function boardWidthFor(width: number, columns: number, total: number): number {
  const least = columns * FOLDED_WIDTH;
  return Math.round(Math.max(least, Math.min(width, total - PANE_ROOM)));
}

/** The stored board width, or null for the automatic one. */
export const storedBoardWidth = (board: Board | null): number | null =>
  typeof board?.boardWidth === 'number' && Number.isFinite(board.boardWidth) && board.boardWidth > 0 ? board.boardWidth : null;

const DOCK_HEIGHT = 300;
/** The dock's least height, and the room it leaves above it. */
const DOCK_LEAST = 160;
export const DOCK_ROOM = 300;

/** The dock's stored height, or the default. */
export const dockHeightOf = (board: Board | null): number =>
  typeof board?.dockHeight === 'number' && Number.isFinite(board.dockHeight) && board.dockHeight > 0 ? board.dockHeight : DOCK_HEIGHT;

/** The dock's height for a drag to `height` inside a container `total` tall. */
export const dockHeightFor = (height: number, total: number): number => Math.round(Math.max(DOCK_LEAST, Math.min(height, total - DOCK_ROOM)));

/** The board with the shared Library and Files rail width stored, or dropped for the default. */
export function withRailWidth(board: Board, width: number | null): Board {
  const { railWidth: _old, ...rest } = board;
  return (width === null ? rest : { ...rest, railWidth: Math.round(width) }) as Board;
}

/** The board with the review file list grouped by folder ("folders") or flat (the key dropped). */
export function withFileRail(board: Board, grouped: boolean): Board {
  const { fileRail: _old, ...rest } = board;
  return (grouped ? { ...rest, fileRail: 'folders' } : rest) as Board;
}

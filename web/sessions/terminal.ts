/// What the terminal pane decides, apart from drawing: keys, the program's mouse modes, wheel reports,
/// and the order of subscribing, opening, resizing and closing its pseudo-terminal.

/** The parts of a key event the pane looks at. */
export interface KeyLike {
  type: string;
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

/**
 * What happens to a key event:
 * - "terminal": the terminal handles it;
 * - "page": the terminal ignores it and the page's own handling (copy, paste, shortcuts) applies;
 * - "copy": the terminal ignores it and its selection, when there is one, goes to the clipboard;
 * - "paste": the terminal ignores it and the clipboard's text is pasted into it (the desktop binds no
 *   paste to Ctrl+Shift+V in a text field, so the page does it);
 * - "newline": the terminal ignores it and ESC CR is written, a new line that does not submit.
 */
type KeyDecision = 'terminal' | 'page' | 'copy' | 'paste' | 'newline';

/** ESC CR: a line break for agents that submit on Enter. */
export const SHIFT_ENTER = '\x1b\r';

const isLetter = (k: KeyLike, letter: string) => k.key.toLowerCase() === letter;

/** True for the copy and paste shortcuts, which the terminal never receives. */
function clipboardShortcut(k: KeyLike, mac: boolean): 'c' | 'v' | null {
  const mods = mac ? k.metaKey && !k.ctrlKey && !k.shiftKey && !k.altKey : k.ctrlKey && k.shiftKey && !k.metaKey && !k.altKey;
  if (!mods) return null;
  if (isLetter(k, 'c')) return 'c';
  if (isLetter(k, 'v')) return 'v';
  return null;
}

/** The key a card's terminal names for leaving it by keyboard; Ctrl+Shift+Tab does the same. */
export const LEAVE_KEY = 'F6';

/**
 * Whether the key takes the keyboard out of the terminal: F6 alone, or Ctrl+Shift+Tab. Every other key (Tab, Ctrl+N,
 * Escape) belongs to the program inside while the terminal has the focus.
 */
export function leavesTerminal(k: KeyLike): boolean {
  const bare = !k.ctrlKey && !k.altKey && !k.metaKey && !k.shiftKey;
  return (k.key === LEAVE_KEY && bare) || (k.key === 'Tab' && k.ctrlKey && k.shiftKey && !k.altKey && !k.metaKey);
}

/** Decides a key event; `passes` is the caller's filter of keys left to the page. */
export function decideKey(k: KeyLike, mac: boolean, passes?: (k: KeyLike) => boolean): KeyDecision {
  if (passes?.(k)) return 'page';
  const clip = clipboardShortcut(k, mac);
  if (clip) return !mac && k.type === 'keydown' ? (clip === 'c' ? 'copy' : 'paste') : 'page';
  if (k.key === 'Enter' && k.shiftKey && !k.ctrlKey && !k.altKey && !k.metaKey) {
    // Every phase of the key is kept from the terminal, so it never sends a bare CR too.
    return k.type === 'keydown' ? 'newline' : 'page';
  }
  return 'terminal';
}

/** Mouse reporting a program in the terminal asked for. */
export interface MouseState {
  tracking: boolean;
  sgr: boolean;
  /** The fraction of a wheel step not yet reported. */
  partial: number;
}

export const MOUSE_START: MouseState = { tracking: false, sgr: false, partial: 0 };

const TRACKING_MODES = new Set([9, 1000, 1002, 1003]);
const SGR_MODE = 1006;

/** Parameters as the emulator's parser hands them: a number, or a number with sub-parameters. */
type CsiParams = ReadonlyArray<number | ReadonlyArray<number>>;

/**
 * Applies a private mode set (`set` true, "h") or reset ("l") sequence. `swallow` is true when every
 * mode in it is a mouse mode: then the emulator must not see it, so it never reports the mouse itself.
 */
export function applyPrivateModes(state: MouseState, params: CsiParams, set: boolean): { state: MouseState; swallow: boolean } {
  const next = { ...state };
  let all = params.length > 0;
  for (const p of params) {
    const mode = typeof p === 'number' ? p : p[0];
    if (mode !== undefined && TRACKING_MODES.has(mode)) next.tracking = set;
    else if (mode === SGR_MODE) next.sgr = set;
    else all = false;
  }
  return { state: next, swallow: all };
}

/** The parts of a wheel event the pane looks at; `deltaMode` 0 pixels, 1 lines, 2 pages. */
interface WheelLike {
  deltaY: number;
  deltaMode: number;
  shiftKey: boolean;
}

/** The cell under the pointer (from 1) and the terminal's size. */
interface CellAt {
  column: number;
  row: number;
  columns: number;
  rows: number;
}

// The legacy report carries each number as one character of code 32 + n, but the pane's writes are
// UTF-8 text: above 127 a code would arrive as two bytes, so numbers stop at 95.
const LEGACY_MAX = 95;

const clamp = (n: number, lo: number, hi: number) => Math.min(Math.max(n, lo), Math.max(lo, hi));

/** The report of one wheel step at a cell. */
function wheelSequence(up: boolean, at: CellAt, sgr: boolean): string {
  const button = up ? 64 : 65;
  const column = clamp(Math.round(at.column), 1, at.columns);
  const row = clamp(Math.round(at.row), 1, at.rows);
  if (sgr) return `\x1b[<${button};${column};${row}M`;
  const code = (n: number) => String.fromCharCode(32 + n);
  return `\x1b[M${code(button)}${code(Math.min(column, LEGACY_MAX))}${code(Math.min(row, LEGACY_MAX))}`;
}

/**
 * Decides a wheel event. Without tracking the terminal scrolls its own scrollback (`own` true); with
 * tracking the page must not scroll and `send` is the report to write, or null for none yet.
 */
export function wheel(state: MouseState, ev: WheelLike, at: CellAt, cellHeight: number): { state: MouseState; own: boolean; send: string | null } {
  if (!state.tracking) return { state, own: true, send: null };
  if (ev.deltaY === 0 || ev.shiftKey) return { state, own: false, send: null };
  const up = ev.deltaY < 0;
  if (ev.deltaMode !== 0) return { state, own: false, send: wheelSequence(up, at, state.sgr) };
  const scale = Math.abs(ev.deltaY) < 50 ? 0.3 : 1;
  const partial = state.partial + (ev.deltaY / Math.max(cellHeight, 1)) * scale;
  if (Math.abs(partial) < 1) return { state: { ...state, partial }, own: false, send: null };
  return { state: { ...state, partial: partial % 1 }, own: false, send: wheelSequence(up, at, state.sgr) };
}

/** The native side of one pane's pseudo-terminal. */
interface PtyOps {
  /** Subscribes to the pane's output; resolves to the unsubscribe function. */
  subscribe(): Promise<() => void>;
  open(columns: number, rows: number): Promise<void>;
  resize(columns: number, rows: number): Promise<void>;
  close(): Promise<void>;
  /** Called once with an open's error; the pane stays empty and shows it. */
  failed(error: unknown): void;
}

/**
 * Drives one pane's pseudo-terminal: the first size subscribes, then opens; a later different size
 * resizes once the open has finished; unmount unsubscribes and closes after the open.
 */
export class PtySizer {
  private opening: Promise<boolean> | null = null;
  private sent: { columns: number; rows: number } | null = null;
  private wanted: { columns: number; rows: number } | null = null;
  private unsubscribe: (() => void) | null = null;
  private gone = false;
  private chain: Promise<void> = Promise.resolve();

  constructor(private readonly ops: PtyOps) {}

  /** The emulator's size after a fit. */
  size(columns: number, rows: number): void {
    if (this.gone) return;
    this.wanted = { columns, rows };
    if (!this.opening) {
      this.opening = this.start(columns, rows);
      return;
    }
    this.chain = this.chain.then(() => this.follow());
  }

  /** True when the open has finished and succeeded. */
  async opened(): Promise<boolean> {
    return this.opening ? this.opening : false;
  }

  private async start(columns: number, rows: number): Promise<boolean> {
    try {
      this.unsubscribe = await this.ops.subscribe();
      await this.ops.open(columns, rows);
      this.sent = { columns, rows };
    } catch (e) {
      // A failed open keeps no subscription behind.
      this.unsubscribe?.();
      this.unsubscribe = null;
      this.ops.failed(e);
      return false;
    }
    this.chain = this.chain.then(() => this.follow());
    return true;
  }

  private async follow(): Promise<void> {
    if (this.gone || !(await this.opening)) return;
    const w = this.wanted;
    const s = this.sent;
    if (!w || !s || (w.columns === s.columns && w.rows === s.rows)) return;
    this.sent = w;
    try {
      await this.ops.resize(w.columns, w.rows);
    } catch {
      // A pane whose tmux client went away keeps its last size; the next size tries again.
      this.sent = s;
    }
  }

  /** Ends the pane: nothing more is sent, and an opened pty is closed once the open has finished. */
  async unmount(): Promise<void> {
    if (this.gone) return;
    this.gone = true;
    if (!this.opening || !(await this.opening)) return;
    await this.chain;
    this.unsubscribe?.();
    this.unsubscribe = null;
    await this.ops.close();
  }
}

/** The part of a terminal emulator whose parser takes handlers for control sequences. */
interface CsiParserHost {
  parser: {
    registerCsiHandler(id: { prefix?: string; final: string }, callback: (params: (number | number[])[]) => boolean): { dispose(): void };
  };
}

/**
 * Follows the program's mouse-mode sequences on an emulator; sequences of mouse modes only are kept
 * from the emulator. Answers the function that removes the handlers.
 */
export function followMouseModes(term: CsiParserHost, get: () => MouseState, set: (s: MouseState) => void): () => void {
  const handler = (on: boolean) => (params: (number | number[])[]) => {
    const { state, swallow } = applyPrivateModes(get(), params, on);
    set(state);
    return swallow;
  };
  const handles = [
    term.parser.registerCsiHandler({ prefix: '?', final: 'h' }, handler(true)),
    term.parser.registerCsiHandler({ prefix: '?', final: 'l' }, handler(false)),
  ];
  return () => handles.forEach((h) => h.dispose());
}

/// A tmux window shown through a pseudo-terminal: the card's agent, an action window or a shell tab.
import '@xterm/xterm/css/xterm.css';
import '../../styles/terminal.css';
import { useEffect, useRef, useState } from 'react';
import { host } from '../../base/host';
import { lazy, useLazy } from '../../ui/lazy';
import { MOUSE_START, PtySizer, SHIFT_ENTER, decideKey, followMouseModes, wheel, type KeyLike } from '../terminal';
import { errorMessage } from '../../base/errors';

/** Where a shell tab lives: its project and tab number. */
interface ShellAt {
  project: string;
  tab: number;
}

interface TerminalPaneProps {
  /** The card id, a project id, or a shell tab's key. */
  id: string;
  task?: string | null;
  window?: string | null;
  shell?: ShellAt | null;
  /** Keys for which this answers true are left to the page. */
  passes?: (k: KeyLike) => boolean;
}

const TERMINAL_LOADING = 'Starting the terminal…';
const xterm = lazy('terminal', () => import('./xterm'));

const IS_MAC = typeof navigator !== 'undefined' && /Mac/.test(navigator.platform);

const SETTINGS = {
  // Symbola after the monospace font: the marks agents draw with ("⎿") have a glyph on a bare Linux desktop.
  fontFamily: 'Menlo, monospace, Symbola',
  fontSize: 13,
  cursorBlink: true,
  theme: { background: '#14161a', foreground: '#d6dae0' },
};

/**
 * The last fit: its box's size and the columns and rows that box held. xterm's first `open` and fit take a good part of
 * the tab's wait, so a terminal in a box of that same size asks for its pseudo-terminal at once, beside them.
 */
let lastFit: { width: number; height: number; columns: number; rows: number } | null = null;

export function TerminalPane({ id, task, window, shell, passes }: TerminalPaneProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [error, setError] = useState<string | null>(null);
  // The latest filter without remounting the terminal when the caller passes a new function.
  const passesRef = useRef(passes);
  passesRef.current = passes;
  const shellKey = shell ? `${shell.project}/${shell.tab}` : '';
  const { value: lib, failed } = useLazy(xterm);

  useEffect(() => {
    const el = ref.current;
    if (!el || !lib) return;
    const h = host();
    const ptyId = `${id}:${crypto.randomUUID()}`;
    const term = new lib.Terminal(SETTINGS);
    const fit = new lib.FitAddon();
    term.loadAddon(fit);
    setError(null);

    const write = (data: string) => {
      h.invoke('pty_write', { id: ptyId, data }).catch(() => {
        // The client may be gone already; the pane shows what tmux last drew.
      });
    };
    let mouse = MOUSE_START;
    const stopModes = followMouseModes(
      term,
      () => mouse,
      (s) => (mouse = s),
    );

    term.attachCustomKeyEventHandler((ev) => {
      const d = decideKey(ev, IS_MAC, passesRef.current);
      if (d === 'terminal') return true;
      if (d === 'copy' && term.hasSelection()) void navigator.clipboard?.writeText(term.getSelection()).catch(() => {});
      if (d === 'paste') {
        ev.preventDefault();
        void navigator.clipboard
          ?.readText()
          .then((text) => text && term.paste(text))
          .catch(() => {});
      }
      if (d === 'newline') {
        ev.preventDefault();
        write(SHIFT_ENTER);
      }
      return false;
    });
    term.attachCustomWheelEventHandler((ev) => {
      const screen = el.querySelector('.xterm-screen') as HTMLElement | null;
      const box = (screen ?? el).getBoundingClientRect();
      const cellWidth = box.width / Math.max(term.cols, 1);
      const cellHeight = box.height / Math.max(term.rows, 1);
      const at = {
        column: Math.floor((ev.clientX - box.left) / Math.max(cellWidth, 1)) + 1,
        row: Math.floor((ev.clientY - box.top) / Math.max(cellHeight, 1)) + 1,
        columns: term.cols,
        rows: term.rows,
      };
      const got = wheel(mouse, ev, at, cellHeight);
      mouse = got.state;
      if (got.own) return true;
      ev.preventDefault();
      if (got.send) write(got.send);
      return false;
    });
    const input = term.onData(write);

    const sizer = new PtySizer({
      subscribe: () => h.listen<string>(`pty:${ptyId}`, (data) => term.write(data)),
      open: (cols, rows) =>
        h.invoke('pty_open', { id: ptyId, task: task ?? null, window: window ?? null, shell: shell ?? null, cols, rows }).then(() => {}),
      resize: (cols, rows) => h.invoke('pty_resize', { id: ptyId, cols, rows }).then(() => {}),
      close: () => h.invoke('pty_close', { id: ptyId }).then(() => {}),
      failed: (e) => setError(errorMessage(e)),
    });
    const measure = () => {
      if (el.clientWidth === 0 || el.clientHeight === 0) return;
      try {
        fit.fit();
      } catch {
        return;
      }
      lastFit = { width: el.clientWidth, height: el.clientHeight, columns: term.cols, rows: term.rows };
      sizer.size(term.cols, term.rows);
    };
    // Output written before `open` waits in the emulator's buffer; the fit after it resizes when it differs.
    const early = lastFit && lastFit.width === el.clientWidth && lastFit.height === el.clientHeight ? lastFit : null;
    if (early) {
      term.resize(early.columns, early.rows);
      sizer.size(early.columns, early.rows);
    }
    term.open(el);
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    term.focus();

    return () => {
      observer.disconnect();
      input.dispose();
      stopModes();
      void sizer.unmount().finally(() => term.dispose());
    };
    // A new session, window or shell is a new pty.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [lib, id, task, window, shellKey]);

  const shown = error ?? failed;
  return (
    <div className="terminal-pane" data-testid="terminal-pane">
      <div className="terminal-screen" ref={ref} />
      {!lib && !shown && <p className="terminal-loading loading">{TERMINAL_LOADING}</p>}
      {shown && <p className="terminal-error">{shown}</p>}
    </div>
  );
}

// The notice list below the board head, one line a notice with the rest on demand, and the toasts in the window's
// lower right corner, above everything.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Icon } from './icons';
import { decisions, dismissAll, dismissNotice, dismissToast, notices, TOAST_MS, toasts, type Notice, type Toast } from './notices';
import { useStore } from './useStore';

export function Notices({
  openCard,
  hasCard,
  extra,
}: {
  openCard?: (task: string) => void;
  hasCard?: (task: string) => boolean;
  /** A notice's own presses, drawn after its text (the board's "Drop branch and delete"). */
  extra?: (n: Notice) => React.ReactNode;
}) {
  const list = useStore(notices);
  const asks = useStore(decisions);
  if (list.length === 0 && asks.length === 0) return null;
  return (
    <div className="notices" role="status" data-testid="notices">
      {asks.map((d) => (
        <div key={d.kind} className="notice decision" data-kind={d.kind}>
          <span className="notice-mark">
            <Icon name="warning" />
          </span>
          <div className="notice-body">
            <div className="notice-text">{d.text}</div>
            {d.pre ? <pre className="notice-pre">{d.pre}</pre> : null}
            <div className="notice-buttons">
              {d.buttons.map((b) => (
                <button key={b.label} type="button" className={`btn${b.primary ? ' primary' : ''}`} onClick={b.run}>
                  {b.label}
                </button>
              ))}
              {d.note ? <span className="notice-note">{d.note}</span> : null}
            </div>
          </div>
        </div>
      ))}
      {list.map((n, i) => (
        <NoticeRow key={n.id} n={n} openCard={openCard} hasCard={hasCard} extra={extra} all={i === 0 && list.length > 1} />
      ))}
    </div>
  );
}

const MORE = 'More';
const LESS = 'Less';

/**
 * One notice on one line: its card, the text cut to the line, its own presses and the dismiss. A text that does not
 * fit (or has lines of its own) offers "More", which opens it in full; "Dismiss all" rides on the first row.
 */
function NoticeRow({
  n,
  openCard,
  hasCard,
  extra,
  all,
}: {
  n: Notice;
  openCard?: (task: string) => void;
  hasCard?: (task: string) => boolean;
  extra?: (n: Notice) => React.ReactNode;
  all: boolean;
}) {
  const [open, setOpen] = useState(false);
  const [cut, setCut] = useState(false);
  const text = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    const measure = () => {
      const el = text.current;
      if (el) setCut(n.text.includes('\n') || el.scrollWidth > el.clientWidth + 1);
    };
    measure();
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, [n.text]);
  return (
    <div className={`notice${open ? ' open' : ''}`} data-testid="notice">
      {n.task ? (
        <button type="button" className="notice-card" disabled={hasCard ? !hasCard(n.task) : true} onClick={() => openCard?.(n.task!)}>
          {n.card ?? n.task}
        </button>
      ) : null}
      <span ref={text} className="notice-text" title={open ? undefined : n.text}>
        {n.text}
      </span>
      {cut || open ? (
        <button type="button" className="notice-more" aria-expanded={open} onClick={() => setOpen(!open)}>
          {open ? LESS : MORE}
        </button>
      ) : null}
      {extra?.(n) ?? null}
      {all ? (
        <button type="button" className="notice-dismiss-all" onClick={dismissAll}>
          Dismiss all
        </button>
      ) : null}
      <button type="button" className="notice-dismiss" title="Dismiss" onClick={() => dismissNotice(n.id)}>
        <Icon name="cross" />
      </button>
    </div>
  );
}

function ToastView({ t, rows }: { t: Toast; rows?: (t: Toast) => React.ReactNode }) {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const arm = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => dismissToast(t.id), TOAST_MS);
  };
  const hold = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => {
    arm();
    return hold;
  }, []);
  return (
    <div className="toast" onMouseEnter={hold} onMouseLeave={arm}>
      <div className="toast-head">
        <span className="toast-dot" />
        <span className="toast-title">{t.title}</span>
        <button type="button" className="toast-dismiss" title="Dismiss" onClick={() => dismissToast(t.id)}>
          <Icon name="cross" />
        </button>
      </div>
      {t.text ? (
        <div className="toast-text" title={t.text}>
          {t.text}
        </div>
      ) : null}
      {rows?.(t) ?? null}
    </div>
  );
}

/** The toasts; `rows` draws a toast's own rows (the leftover-folder list and the like). */
export function Toasts({ rows }: { rows?: (t: Toast) => React.ReactNode }) {
  const list = useStore(toasts);
  if (list.length === 0) return null;
  return (
    <div className="toasts">
      {list.map((t) => (
        <ToastView key={t.id} t={t} rows={rows} />
      ))}
    </div>
  );
}

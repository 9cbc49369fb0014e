// The card menu ("Card actions"): Unarchive, and the danger presses Delete and Reset, each asking for a second press
// that says what goes.
import { useEffect, useRef, useState } from 'react';
import type { ProjectRecord } from '../../project/project';
import { notify } from '../../frame/notices';
import { unarchive, type Card } from '../board';
import { canReset, deleteCard, deleteNote, resetCard, resetNote } from '../cleanup';

export function CardMenu({ project, card }: { project: ProjectRecord; card: Card }) {
  const [open, setOpen] = useState(false);
  const [armed, setArmed] = useState<'delete' | 'reset' | null>(null);
  const ref = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) {
        setOpen(false);
        setArmed(null);
      }
    };
    document.addEventListener('mousedown', away);
    return () => document.removeEventListener('mousedown', away);
  }, [open]);

  const run = (work: () => Promise<unknown>) => {
    setOpen(false);
    setArmed(null);
    void work().catch((e) => notify(e instanceof Error ? e.message : String(e), { task: card.id, card: card.title }));
  };

  return (
    <div className="card-menu" ref={ref}>
      <button type="button" className="card-menu-button" aria-label="Card actions" title="Card actions" onClick={() => setOpen(!open)}>
        ⋯
      </button>
      {open ? (
        <div className="card-menu-list" role="menu">
          {card.archivedAt ? (
            <button type="button" role="menuitem" onClick={() => run(() => unarchive(project.id, card.id))}>
              Unarchive
            </button>
          ) : null}
          {canReset(card) ? (
            armed === 'reset' ? (
              <div className="danger-confirm">
                <button type="button" className="danger" role="menuitem" onClick={() => run(() => resetCard(project, card.id))}>
                  Reset — no undo
                </button>
                <div className="danger-note">{resetNote(card)}</div>
              </div>
            ) : (
              <button type="button" className="danger" role="menuitem" onClick={() => setArmed('reset')}>
                Reset task
              </button>
            )
          ) : null}
          {armed === 'delete' ? (
            <div className="danger-confirm">
              <button type="button" className="danger" role="menuitem" onClick={() => run(() => deleteCard(project, card.id))}>
                Delete — no undo
              </button>
              <div className="danger-note">{deleteNote(card)}</div>
            </div>
          ) : (
            <button type="button" className="danger" role="menuitem" onClick={() => setArmed('delete')}>
              Delete task
            </button>
          )}
        </div>
      ) : null}
    </div>
  );
}

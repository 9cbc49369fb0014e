// The card menu ("Card actions"): Stop agent, a shell in each worktree, Unarchive, Send back to the card, the ticket
// moves, and the danger presses Delete and Reset, each asking for a second press that says what goes. The recovery
// presses and Branch and check out live in the card pane's head.
import { useEffect, useRef, useState } from 'react';
import type { ProjectRecord } from '../../project/project';
import { notify } from '../../ui/notices';
import { boardOf, unarchive, type Card } from '../../board/board';
import { columnName, movedTicketText, ticketGroup, ticketMoveTargets } from '../../board/cardRules';
import { moveCard, STOP_AGENT_TITLE, stopAgent } from '../../board/moves';
import { shellInWorktree } from '../../board/pane';
import { toast } from '../../ui/notices';
import { canReset, deleteCard, deleteNote, resetCard, resetNote } from '../../board/cleanup';
import { SEND_BACK, sendBack, sendBackDisabled, takenOver } from '../../merge/takeover';
import { errorMessage } from '../../base/errors';
import { liveOf } from '../../board/live';
import { runner } from '../../board/services/runner';

/** The heading over the menu's moves of a card's whole ticket group. */
const TICKET_ACTIONS = 'Ticket actions';
/** The shell press of one repo: "Shell in worktree" on a one-repo card, else "Shell in <repo> worktree". */
const shellLabel = (card: Card, repo: string) => ((card.repos ?? []).length > 1 ? `Shell in ${repo} worktree` : 'Shell in worktree');

/** Moves every card of the ticket's group to the column; cards with a running action stay. */
export async function moveTicket(project: ProjectRecord, card: Card, column: string): Promise<void> {
  const group = ticketGroup((await boardOf(project.id)).tasks, card);
  const stayed: string[] = [];
  let moved = 0;
  for (const c of group) {
    if (runner.get().isRunning(c.id) || (await moveCard(project, c.id, column, 'you'))) stayed.push(c.title);
    else moved++;
  }
  toast('Move ticket', movedTicketText(moved, card.ticket!, columnName(project, column), stayed));
}

export function CardMenu({ project, card, cards }: { project: ProjectRecord; card: Card; cards: Card[] }) {
  const ticketMoves = ticketMoveTargets(project, card, cards);
  const [open, setOpen] = useState(false);
  const [armed, setArmed] = useState<'delete' | 'reset' | null>(null);
  const ref = useRef<HTMLDivElement>(null);
  // Whether the card's branch was taken over, asked again each time the menu opens.
  const [taken, setTaken] = useState(false);
  useEffect(() => {
    if (!open || !card.started) return;
    let live = true;
    void takenOver(project, card).then(
      (t) => live && setTaken(t),
      () => live && setTaken(false),
    );
    return () => void (live = false);
  }, [open, project, card]);
  const sendBackOff = sendBackDisabled(project.id, card);

  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) {
        setOpen(false);
        setArmed(null);
      }
    };
    // Escape closes the menu and gives the keyboard back to its button.
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      setOpen(false);
      setArmed(null);
      ref.current?.querySelector<HTMLButtonElement>('.card-menu-button')?.focus();
    };
    document.addEventListener('mousedown', away);
    window.addEventListener('keydown', key, true);
    return () => {
      document.removeEventListener('mousedown', away);
      window.removeEventListener('keydown', key, true);
    };
  }, [open]);

  const run = (work: () => Promise<unknown>) => {
    setOpen(false);
    setArmed(null);
    void work().catch((e) => notify(errorMessage(e), { task: card.id, card: card.title }));
  };

  return (
    <div className="card-menu" ref={ref}>
      <button type="button" className="card-menu-button" aria-label="Card actions" title="Card actions" onClick={() => setOpen(!open)}>
        ⋯
      </button>
      {open ? (
        <div className="card-menu-list" role="menu">
          {liveOf(project.id, card.id).session ? (
            <button type="button" role="menuitem" title={STOP_AGENT_TITLE} onClick={() => run(() => stopAgent(project, card.id))}>
              Stop agent
            </button>
          ) : null}
          {card.started
            ? (card.repos ?? []).map((repo) => (
                <button key={`shell-${repo}`} type="button" role="menuitem" onClick={() => run(() => shellInWorktree(project.id, card, repo))}>
                  {shellLabel(card, repo)}
                </button>
              ))
            : null}
          {card.archivedAt ? (
            <button type="button" role="menuitem" onClick={() => run(() => unarchive(project.id, card.id))}>
              Unarchive
            </button>
          ) : null}
          {card.started && taken ? (
            <button
              type="button"
              role="menuitem"
              disabled={Boolean(sendBackOff)}
              title={sendBackOff ?? undefined}
              onClick={() => run(() => sendBack(card))}
            >
              {SEND_BACK}
            </button>
          ) : null}
          {ticketMoves.length ? (
            <div className="card-menu-group" role="group" aria-label={TICKET_ACTIONS}>
              <div className="card-menu-label">{TICKET_ACTIONS}</div>
              {ticketMoves.map((column) => (
                <button key={column} type="button" role="menuitem" onClick={() => run(() => moveTicket(project, card, column))}>
                  Move ticket to {columnName(project, column)}
                </button>
              ))}
            </div>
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

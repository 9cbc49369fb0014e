// The pane's head: the card's chips and title, the full-size press, and the row of presses that act on the card.
import type { ProjectRecord } from '../../project/project';
import { host } from '../../base/host';
import { ticketLink } from '../../base/names';
import { archivable, type Card } from '../../board/board';
import type { Live } from '../../board/live';
import { approveWarning, draftOf } from '../../review/review';
import { sendBrief } from '../../engine/send';
import { TAKE_OVER, takeOver } from '../../merge/takeover';
import { briefChanged, columnName, nextColumnPress, ticketMoveTargets } from '../../board/cardRules';
import { moveCard } from '../../board/moves';
import { RecoveryStrip } from '../../merge/view/RecoveryStrip';
import { CardActions } from '../../actions/view/ActionButtons';
import { agentBusy, BACK_TO_BOARD, branchLine, columnPress, FULL_SIZE, NO_TASK, setFullSize, type ColumnPress } from '../../board/pane';
import { CardMenu, moveTicket } from './CardMenu';

export const BRIEF_CHANGED_TITLE = 'The agent still has the prompt it was last sent.';

export function PaneHead({
  project,
  card,
  cards,
  live,
  full,
  alerted,
  act,
  press,
}: {
  project: ProjectRecord;
  card: Card | null;
  cards: Card[];
  live: Live;
  full: boolean;
  /** A merge stopped at this card: its alert under the head holds the recovery presses. */
  alerted: boolean;
  act: (what: string, job: () => Promise<unknown>) => void;
  press: (p: ColumnPress) => void;
}) {
  const columnButton = card
    ? columnPress(card, { working: agentBusy(live), archivable: archivable(card), approveTitle: approveWarning(draftOf(card)) })
    : null;
  const link = card ? ticketLink(project.ticketUrl, card.ticket) : null;
  const next = card ? nextColumnPress(project, card, cards) : null;
  const ticketMoves = card ? ticketMoveTargets(project, card, cards) : [];
  const briefOld = card ? briefChanged(card) : false;
  const links = Array.isArray(card?.links) ? (card.links as { kind?: string; name?: string }[]).filter((l) => typeof l?.name === 'string') : [];
  return (
    <div className="pane-head">
      <div className="pane-title-row">
        {card?.feature ? <span className="chip feature">{card.feature}</span> : null}
        {card?.ticket ? (
          link ? (
            <button type="button" className="chip ticket" title={link} onClick={() => void host().openUrl(link)}>
              {card.ticket}
            </button>
          ) : (
            <span className="chip ticket">{card.ticket}</span>
          )
        ) : null}
        <span className="pane-title">{card ? card.title : NO_TASK}</span>
        {links.map((l, i) => (
          <span key={i} className={`chip link ${l.kind ?? ''}`}>
            {l.name}
          </span>
        ))}
        <button type="button" className="pane-full" title={full ? BACK_TO_BOARD : FULL_SIZE} onClick={() => setFullSize(project.id, !full)}>
          {full ? BACK_TO_BOARD : FULL_SIZE}
        </button>
      </div>
      <div className="pane-sub">{branchLine(card)}</div>
      {card ? (
        <div className="pane-actions">
          {briefOld ? (
            <span className="brief-strip" title={BRIEF_CHANGED_TITLE}>
              Brief changed
              <button type="button" onClick={() => act('send the brief', () => sendBrief(project, card.id))}>
                Send to agent
              </button>
            </span>
          ) : null}
          {alerted ? null : <RecoveryStrip project={project} card={card} cards={cards} />}
          <CardActions key={card.id} project={project} card={card} />
          {card.started ? (
            <button type="button" className="take-over" onClick={() => act('branch and check out', () => takeOver(card))}>
              {TAKE_OVER}
            </button>
          ) : null}
          {columnButton ? (
            <button
              type="button"
              className={`column-press ${columnButton.kind}${columnButton.kind === 'approve' && columnButton.title ? ' warn' : ''}`}
              disabled={columnButton.disabled}
              title={columnButton.title}
              onClick={() => press(columnButton)}
            >
              {columnButton.label}
            </button>
          ) : null}
          {next ? (
            <button type="button" className="move-next" onClick={() => act('move the card', () => moveCard(project, card.id, next, 'you'))}>
              Move to {columnName(project, next)}
            </button>
          ) : null}
          {ticketMoves.map((column) => (
            <button
              key={column}
              type="button"
              className="move-ticket"
              onClick={() => act('move the ticket', () => moveTicket(project, card, column))}
            >
              Move ticket to {columnName(project, column)}
            </button>
          ))}
          <CardMenu project={project} card={card} cards={cards} />
        </div>
      ) : null}
    </div>
  );
}

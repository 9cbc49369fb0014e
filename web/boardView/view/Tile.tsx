// A card's tile on the board, the same tile's body for copies (peeks, the dragged tile), and its row of presses.
import { relativeTime } from '../../base/time';
import { host } from '../../base/host';
import { ticketLink } from '../../base/names';
import type { ProjectRecord } from '../../project/project';
import { notify } from '../../ui/notices';
import { useStore } from '../../ui/useStore';
import type { Card } from '../../board/board';
import { briefChanged, needsYou, working } from '../../board/cardRules';
import type { Live } from '../../board/live';
import { QUEUE_NOT_RUNNING, queueDraining, queueOwes } from '../../merge/problems';
import { useNow } from '../clock';
import { elapsed, explanation, footOf, landsOn, linksOf, unread, stateWord, tileProblems, type TileInputs } from '../tile';
import { RecoveryStrip, TileAsks } from './deferred';
import { errorMessage } from '../../base/errors';
import { liveOf } from '../../board/live';
import { runner } from '../../board/services/runner';
import { slots } from '../../board/services/slots';

type TileProps = {
  card: Card;
  cards: Card[];
  project: ProjectRecord;
  reason: string | null;
  selected: boolean;
  rest: boolean;
  place?: number;
  badge: { text: string; title: string } | null;
  dim: boolean;
  folded: boolean;
  dragging: boolean;
} & Pick<
  React.HTMLAttributes<HTMLDivElement>,
  | 'onClick'
  | 'onDoubleClick'
  | 'onKeyDown'
  | 'onPointerDown'
  | 'onPointerMove'
  | 'onPointerUp'
  | 'onPointerCancel'
  | 'onPointerEnter'
  | 'onPointerLeave'
>;

export function Tile({ card, cards, project, reason, selected, rest, place, badge, dim, folded, dragging, ...on }: TileProps) {
  const live = liveOf(project.id, card.id);
  const classes = ['card'];
  if (selected) classes.push('selected');
  if (rest) classes.push('rest');
  if (dim) classes.push('dim');
  if (live.session) classes.push('live');
  if (card.column === 'done') classes.push('done');
  if (card.archivedAt) classes.push('archived');
  if (unread(card)) classes.push('unread');
  if (((live as Live).behind ?? 0) > 0 || live.conflicts) classes.push('stale');
  if (needsYou(reason)) classes.push('attention');
  if (working(live, reason)) classes.push('working');
  if (runner.get().isRunning(card.id)) classes.push('running');
  if (dragging) classes.push('dragging');
  return (
    <div className={classes.join(' ')} data-card={card.id} tabIndex={0} role="button" title={folded ? card.title : undefined} {...on}>
      {folded ? <span className="card-dot" /> : <TileBody card={card} project={project} reason={reason} place={place} badge={badge} strip={cards} />}
    </div>
  );
}

export function TileBody({
  card,
  project,
  reason,
  place,
  badge,
  strip,
}: {
  card: Card;
  project: ProjectRecord;
  reason?: string | null;
  place?: number | undefined;
  badge?: { text: string; title: string } | null;
  /** The board's cards, for the tile's own presses; none on copies (peeks, the dragged tile). */
  strip?: Card[];
}) {
  const now = useNow();
  const live = liveOf(project.id, card.id) as Live;
  const x: TileInputs = { live, running: runner.get().runningActions(card.id), queued: runner.get().queuedActions(card.id), reason: reason ?? null };
  const word = stateWord(card, x);
  const explained = explanation(card, x);
  const foot = footOf(card);
  const lines = linksOf(project, card);
  const at = foot.since ? Date.parse(foot.since) : NaN;
  const link = ticketLink(project.ticketUrl, card.ticket);
  const repos = card.repos ?? [];
  const draining = useStore(queueDraining);
  // A card the queue has yet to look at is not stuck behind it: a pass is on its way.
  const owed = queueOwes(project.id, card);
  const problems = tileProblems(project, card, x, draining).filter((q) => !(owed && q.text === QUEUE_NOT_RUNNING));
  const sinceLive = typeof live.since === 'number' ? live.since : NaN;
  const lands = landsOn(project, card);
  return (
    <>
      {card.feature || card.ticket || lands || (project.repos.length > 1 && repos.length) ? (
        <div className="card-chips">
          {card.feature ? <span className="chip feature">{card.feature}</span> : null}
          {card.ticket && link ? (
            <button
              type="button"
              className="chip ticket link"
              title={link}
              onPointerDown={(e) => e.stopPropagation()}
              onClick={(e) => {
                e.stopPropagation();
                void host().openUrl(link);
              }}
            >
              {card.ticket}
            </button>
          ) : card.ticket ? (
            <span className="chip ticket">{card.ticket}</span>
          ) : null}
          {project.repos.length > 1
            ? repos.map((r) => (
                <span key={r} className="chip repo">
                  {r}
                </span>
              ))
            : null}
          {lands ? <span className="chip target">{lands}</span> : null}
        </div>
      ) : null}
      <div className="card-title">
        {place ? <span className="card-place">{place}</span> : null}
        {card.title}
      </div>
      {word || badge ? (
        <div className="card-status">
          {word ? (
            <>
              <span className="state-dot" />
              <span className="state">{word}</span>
              {Number.isFinite(sinceLive) ? <span className="state-clock">{elapsed(sinceLive, now)}</span> : null}
            </>
          ) : null}
          {badge ? (
            <span className="card-badge" title={badge.title}>
              {badge.text}
            </span>
          ) : null}
        </div>
      ) : null}
      {explained ? (
        <div className="card-explain" title={explained.title}>
          {explained.text}
        </div>
      ) : null}
      {typeof live.settingUp === 'string' && live.settingUp ? <div className="card-setup">{live.settingUp}</div> : null}
      {problems.length ? (
        <ul className="card-problems">
          {problems.map((x) => (
            <li key={x.text} className={`problem ${x.level}`} title={x.title ?? x.text}>
              {x.text}
            </li>
          ))}
        </ul>
      ) : null}
      {strip ? <TileStrip project={project} card={card} cards={strip} /> : null}
      {lines.links.length || lines.fields.length ? (
        <div className="card-links">
          {lines.links.map((l, i) => (
            <span key={`l${i}`} className="card-link" title={l.title}>
              {l.text}
            </span>
          ))}
          {lines.fields.map((f) => (
            <span key={`f${f.name}`} className="chip field" title={f.name}>
              {f.value}
            </span>
          ))}
        </div>
      ) : null}
      <div className="card-foot">
        {foot.added !== undefined ? <span className="added">+{foot.added}</span> : null}
        {foot.removed !== undefined ? <span className="removed">−{foot.removed}</span> : null}
        {foot.tokens ? (
          <span className="tokens" title={foot.tokens.title}>
            {foot.tokens.text}
          </span>
        ) : null}
        {foot.comments ? (
          <span className={`comments${foot.comments.ready ? ' ready' : ''}`} title={foot.comments.ready ? 'Comments ready to send' : undefined}>
            💬 {foot.comments.count}
            {foot.comments.ready ? ' •' : ''}
          </span>
        ) : null}
        {Number.isFinite(at) ? (
          <span className="acted">
            {foot.actor ? `${foot.actor} · ` : ''}
            {relativeTime(at, now)}
          </span>
        ) : null}
      </div>
    </>
  );
}

/** The presses under a tile's problems: the recovery presses and "Send to agent" when the brief changed. Presses
 * here neither select the tile nor start a drag. */
function TileStrip({ project, card, cards }: { project: ProjectRecord; card: Card; cards: Card[] }) {
  const send = () =>
    void slots
      .get()
      .sendBrief(project, card.id)
      .catch((err) => notify(errorMessage(err), { task: card.id, card: card.title }));
  return (
    <div className="card-strip" onPointerDown={(e) => e.stopPropagation()} onClick={(e) => e.stopPropagation()}>
      <RecoveryStrip project={project} card={card} cards={cards} />
      <TileAsks project={project} card={card} />
      {briefChanged(card) ? (
        <button type="button" onClick={send}>
          Send to agent
        </button>
      ) : null}
    </div>
  );
}

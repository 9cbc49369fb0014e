// The card pane beside the board: the selected card's head with its presses, and its Task, Files and Terminal tabs.
// It can fill the window (full size); the decisions are pane.ts's.
import { reportStep } from '../../base/take';
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import type { ProjectRecord } from '../../project/project';
import { host } from '../../base/host';
import { ticketLink } from '../../base/names';
import { notify } from '../../ui/notices';
import { useStore } from '../../ui/useStore';
import { adapterOf } from '../../agents/registry';
import { cardWorkFolder, joinPath } from '../../base/paths';
import { dockFold, foldPress, sessionFolded, sessionHeight, storeSessionFolded, storeSessionHeight } from '../sessionPanel';
import { TerminalPane } from '../../sessions/view/TerminalPane';
import { LEAVE_KEY, leavesTerminal } from '../../sessions/terminal';
import { shortcutDisplay } from '../../ui/shortcut';
import { trustedFolders } from '../../board/attention';
import { sessionName } from '../../sessions/sessions';
import { archivable, hasRun, isoNow, patchCard, unarchive, type Board, type Card } from '../../board/board';
import { openEditor } from '../../cardForm/taskTab';
import { shownCard } from '../../cardForm/cardForm';
import { liveOf, onLive, type Live } from '../../board/live';
import { keptOnCard, moveCard } from '../../board/moves';
import { approveWarning, draftOf } from '../../review/review';
import { sendBrief } from '../../engine/send';
import { resumeFromPane } from '../../engine/slots';
import { TAKE_OVER, takeOver } from '../../merge/takeover';
import { briefChanged, columnName, nextColumnPress, ticketMoveTargets } from '../../board/cardRules';
import { CardMenu, moveTicket } from './CardMenu';
import { MessageBox } from './MessageBox';
import { store } from '../../base/store';
import { updateBoard } from '../../board/board';
import { withFileRail, withRailWidth } from '../../board/layout';
import type { Lines } from '../../sessions/text';
import type { Edit } from '../../review/view/ReviewPane';
import { RecoveryStrip } from '../../merge/view/RecoveryStrip';
import { queueDraining } from '../../merge/queue';
import { paneAlert } from '../alert';
import { CardActions } from '../../actions/view/ActionButtons';
import { lazy, lazyView } from '../../ui/lazy';
import '../../styles/pane.css';
import {
  BACK_TO_AGENT,
  BACK_TO_BOARD,
  branchLine,
  agentBusy,
  columnDefault,
  columnPress,
  escapeLeaves,
  FULL_SIZE,
  fullSize,
  hasDiff,
  NO_DIFF,
  NO_TASK,
  NO_TASK_TAB,
  leavePaneTarget,
  paneTarget,
  setFullSize,
  tabOnSelect,
  tabsOf,
  terminalShows,
  type ColumnPress,
  type Placeholder,
  type Tab,
} from '../../board/pane';
import { errorMessage } from '../../base/errors';

// The tabs' views and the session panel load when a card first shows them.
const TaskEditor = lazyView(lazy('task editor', () => import('../../cardForm/view/TaskEditor')), (m) => m.TaskEditor);
const ReviewPane = lazyView(lazy('files', () => import('../../review/view/ReviewPane')), (m) => m.ReviewPane);
const TerminalArea = lazyView(lazy('terminal tab', () => import('./TerminalArea')), (m) => m.TerminalArea);
const SessionPanel = lazyView(lazy('session panel', () => import('./SessionPanel')), (m) => m.SessionPanel);


/** The bar's hint naming the key that takes the keyboard out of the terminal. */
const LEAVE_HINT = () => `${shortcutDisplay(LEAVE_KEY)} leaves the terminal`;

export const BRIEF_CHANGED_TITLE = 'The agent still has the prompt it was last sent.';
export const couldNotText = (what: string, error: string) => `Could not ${what}: ${error}`;

/** The card's live state, redrawn when it changes. */
function useLive(project: string, card: string | null): Live {
  const version = useSyncExternalStore(
    (on) => onLive((p, c) => p === project && c === card && on()),
    () => (card ? JSON.stringify(liveOf(project, card)) : ''),
  );
  return card && version !== undefined ? liveOf(project, card) : { session: false };
}

const agentWorks = (live: Live) => live.session && live.sub === 'working';

/** Edits of worktree files, by "<card>:<repo>:<path>": they outlive the pane and are written only by Save. */
const edits = store<ReadonlyMap<string, Edit>>(new Map());
function setEdit(key: string, edit: Edit | null) {
  const next = new Map(edits.get());
  if (edit) next.set(key, edit);
  else next.delete(key);
  edits.set(next);
}

// Focus and overlays that keep Escape for themselves.
const OVERLAYS = '.card-menu-list, .filter-menu, .sheet-backdrop, dialog[open], [role="dialog"], [role="menu"], .popover';

/** The session bar under the tabs: the agent's transcript and status, folded to its bar while the terminal shows. */
function SessionBar({
  project,
  card,
  board,
  live,
  bar,
  reviewing,
  opened,
  setOpened,
  composer,
  onTerminal,
  onSaid,
}: {
  project: ProjectRecord;
  card: Card;
  board: Board | null;
  live: Live;
  bar: boolean;
  /** The Files tab shows: the panel yields the pane to the diff. */
  reviewing: boolean;
  /** The person opened the panel over the diff. */
  opened: boolean;
  setOpened: (opened: boolean) => void;
  composer: React.ReactNode;
  onTerminal: () => void;
  onSaid: (texts: string[]) => void;
}) {
  let agent;
  try {
    agent = adapterOf(card.agent);
  } catch {
    return null;
  }
  const about = { task: card.id, card: card.title };
  const repo = (card.repos ?? [])[0] ?? null;
  const trusted = trustedFolders();
  const stored = board ? sessionFolded(board) : false;
  return (
    <SessionPanel
      card={card.id}
      transcriptPath={live.transcript}
      run={live.run}
      repoPath={repo ? joinPath(cardWorkFolder(project.id, card.id), repo) : null}
      repoName={repo}
      trusted={trusted ? [...trusted] : null}
      agent={agent}
      sub={live.sub}
      running={live.session}
      development={card.column === 'development'}
      folded={dockFold(stored, reviewing, opened)}
      bar={bar}
      height={board ? sessionHeight(board) : null}
      onHeight={(h) => void storeSessionHeight(project.id, h)}
      onFold={(f) => {
        const { store, openedOverDiff } = foldPress(stored, reviewing, f);
        if (openedOverDiff !== null) setOpened(openedOverDiff);
        if (store !== null) void storeSessionFolded(project.id, store);
      }}
      onTerminal={onTerminal}
      onResume={() => void resumeFromPane(project, card.id)}
      onProblem={(t) => notify(t, about)}
      onUsage={(usage) => {
        if (JSON.stringify(card.usage) !== JSON.stringify(usage)) void patchCard(project.id, card.id, { usage }).catch(() => {});
      }}
      composer={composer}
      onSaid={onSaid}
    />
  );
}

export function CardPane({ project, card, cards, board = null }: { project: ProjectRecord; card: Card | null; cards: Card[]; board?: Board | null; mode?: string }) {
  const live = useLive(project.id, card?.id ?? null);
  const full = useStore(fullSize).get(project.id) === true;
  const [tab, setTab] = useState<Tab>(() => (card ? tabOnSelect(card, agentWorks(live)) : 'Task'));
  const seen = useRef<{ id: string | null; column: string | null }>({ id: card?.id ?? null, column: card?.column ?? null });
  const shown = useStore(shownCard);
  const target = useStore(paneTarget);
  const draining = useStore(queueDraining);
  const editsNow = useStore(edits);
  const [lines, setLines] = useState<Lines | null>(null);
  const [said, setSaid] = useState<string[]>([]);
  const settled = useRef('');
  if (live.sub === 'idle' || live.sub === 'waiting') settled.current = `${live.sub}:${live.since ?? ''}`;
  useEffect(() => {
    setLines(null);
    setSaid([]);
  }, [card?.id]);

  // A newly selected card opens on its tab; a card that changes column opens on the new column's.
  useEffect(() => {
    const was = seen.current;
    seen.current = { id: card?.id ?? null, column: card?.column ?? null };
    if (!card) return;
    if (was.id !== card.id) setTab(tabOnSelect(card, agentWorks(live)));
    else if (was.column !== card.column) setTab(columnDefault(card));
  }, [card?.id, card?.column]);

  useEffect(() => {
    if (card && shown === card.id) {
      setTab('Task');
      shownCard.set(null);
    }
  }, [shown, card?.id]);

  // A window or shell chosen for this card shows on its Terminal tab.
  useEffect(() => {
    if (card && target && target.project === project.id && target.card === card.id) setTab('Terminal');
  }, [target, card?.id]);

  // Escape leaves full size unless something else wants it.
  useEffect(() => {
    if (!full) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      const el = document.activeElement as HTMLElement | null;
      const focus = el && el !== document.body ? { tag: el.tagName, editable: el.isContentEditable, inTerminal: Boolean(el.closest('.xterm, .terminal-area')) } : null;
      if (escapeLeaves({ handled: e.defaultPrevented, focus, overlay: Boolean(document.querySelector(OVERLAYS)) })) setFullSize(project.id, false);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [full, project.id]);

  const tabs = tabsOf(card);
  const showing = tabs.includes(tab) ? tab : 'Task';
  // Opening the session panel over the diff lasts while the Files tab stays.
  const [openedOverDiff, setOpenedOverDiff] = useState(false);
  useEffect(() => setOpenedOverDiff(false), [showing, card?.id]);
  const about = card ? { task: card.id, card: card.title } : {};
  const act = (what: string, job: () => Promise<unknown>) =>
    void job().then(
      // A gate's refusal stays on the card, which shows it naming the gate.
      (refused) => typeof refused === 'string' && refused !== 'working' && !keptOnCard(refused) && notify(refused, about),
      (e: unknown) => notify(couldNotText(what, errorMessage(e)), about),
    );

  function press(p: ColumnPress) {
    if (!card) return;
    if (p.kind === 'approve') reportStep({ kind: 'approve', id: card.id });
    else if (p.kind !== 'archive') reportStep({ kind: 'move', id: card.id, to: p.kind === 'start' ? 'development' : 'review' });
    if (p.kind === 'start') {
      // The Task tab's pending edits are saved before the card starts.
      act('start the card', async () => {
        const editor = openEditor.get();
        if (editor?.card === card.id) await editor.flush();
        return moveCard(project, card.id, 'development', 'you');
      });
    } else if (p.kind === 'review') act('move the card', () => moveCard(project, card.id, 'review', 'you'));
    else if (p.kind === 'approve') act('approve the card', () => moveCard(project, card.id, 'approved', 'you'));
    else act('archive the card', () => patchCard(project.id, card.id, { archivedAt: isoNow() }));
  }

  function placeholderPress(p: NonNullable<Placeholder['press']>) {
    if (!card) return;
    if (p.kind === 'unarchive') act('unarchive the card', () => unarchive(project.id, card.id));
    else if (p.kind === 'reopen') act('reopen the card', () => moveCard(project, card.id, 'development', 'you'));
    else act('resume the session', () => resumeFromPane(project, card.id));
  }

  const columnButton = card ? columnPress(card, { working: agentBusy(live), archivable: archivable(card), approveTitle: approveWarning(draftOf(card)) }) : null;
  const link = card ? ticketLink(project.ticketUrl, card.ticket) : null;
  const next = card ? nextColumnPress(project, card, cards) : null;
  const ticketMoves = card ? ticketMoveTargets(project, card, cards) : [];
  const briefOld = card ? briefChanged(card) : false;
  const links = Array.isArray(card?.links) ? (card.links as { kind?: string; name?: string }[]).filter((l) => typeof l?.name === 'string') : [];
  const shows = terminalShows(project.id, card, target, live.session);
  const composerShown = Boolean(card?.started) && (live.session || card?.column === 'development' || card?.column === 'review');
  // A merge that stopped at this card leads the pane, with the presses that move it on.
  const alert = card ? paneAlert(project, card, live, draining) : [];
  const messageBox = card ? (
    <MessageBox
      project={project}
      card={card}
      live={live}
      said={said}
      lines={lines}
      dropLines={() => setLines(null)}
      focus={() => {
        if (board && sessionFolded(board)) void storeSessionFolded(project.id, false);
      }}
    />
  ) : null;

  return (
    <aside className={`card-pane review-pane${full ? ' full' : ''}`} data-card={card?.id ?? ''}>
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
            {alert.length ? null : <RecoveryStrip project={project} card={card} cards={cards} />}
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
              <button key={column} type="button" className="move-ticket" onClick={() => act('move the ticket', () => moveTicket(project, card, column))}>
                Move ticket to {columnName(project, column)}
              </button>
            ))}
            <CardMenu project={project} card={card} cards={cards} />
          </div>
        ) : null}
      </div>
      {alert.length && card ? (
        <div className="pane-alert" role="alert">
          {alert.map((t) => (
            <p key={t} className="pane-alert-text">
              {t}
            </p>
          ))}
          <RecoveryStrip project={project} card={card} cards={cards} />
        </div>
      ) : null}
      <div className="pane-tabs" role="tablist">
        {tabs.map((t) => (
          <button key={t} type="button" role="tab" aria-selected={t === showing} className={t === showing ? 'active' : ''} onClick={() => {
              if (card && t !== showing) reportStep({ kind: 'tab', id: card.id, tab: t.toLowerCase() });
              setTab(t);
            }}>
            {t}
          </button>
        ))}
      </div>
      <div className="pane-body" data-tab={showing}>
        {showing === 'Task' ? (
          card ? (
            <TaskEditor key={`${card.id}:${hasRun(card)}`} project={project} card={card} cards={cards} />
          ) : (
            <p className="pane-empty">{NO_TASK_TAB}</p>
          )
        ) : null}
        {showing === 'Files' && card ? (
          hasDiff(card) ? (
            <ReviewPane
              key={card.id}
              project={project}
              card={card}
              live={live}
              settledAt={settled.current}
              edits={editsNow}
              setEdit={setEdit}
              grouped={board?.fileRail === 'folders'}
              setGrouped={(g) => void updateBoard(project.id, (b) => withFileRail(b, g)).catch((e: unknown) => notify(errorMessage(e), about))}
              railWidth={typeof board?.railWidth === 'number' ? (board.railWidth as number) : null}
              setRailWidth={(w) => void updateBoard(project.id, (b) => withRailWidth(b, w)).catch((e: unknown) => notify(errorMessage(e), about))}
              onStats={(stats) => {
                const was = card.stats as { added?: number; removed?: number } | undefined;
                if (was?.added !== stats.added || was?.removed !== stats.removed) void patchCard(project.id, card.id, { stats }).catch(() => {});
              }}
              onLines={composerShown ? setLines : undefined}
            />
          ) : (
            <p className="pane-empty">{NO_DIFF}</p>
          )
        ) : null}
        {showing === 'Terminal' ? (
          <div
            className="pane-terminal"
            onKeyDown={(e) => {
              // The key the terminal leaves to the page: the keyboard goes back to the pane's tabs.
              if (!leavesTerminal(e)) return;
              e.preventDefault();
              document.querySelector<HTMLElement>('.card-pane .pane-tabs [aria-selected="true"]')?.focus();
            }}
          >
            {shows.kind === 'placeholder' ? (
              <div className="terminal-placeholder">
                <p>{shows.placeholder.text}</p>
                {shows.placeholder.press ? (
                  <button type="button" className="primary" onClick={() => placeholderPress(shows.placeholder.press!)}>
                    {shows.placeholder.press.label}
                  </button>
                ) : null}
              </div>
            ) : null}
            {card && shows.kind === 'agent' ? (
              <TerminalArea
                id={card.id}
                session={sessionName(card.id)}
                agentLabel={card.agent || 'agent'}
                onProblem={(t) => notify(t, about)}
                onLeave={() => {}}
                passes={leavesTerminal}
                leaveHint={LEAVE_HINT()}
              />
            ) : null}
            {card && shows.kind === 'window' ? (
              <TerminalArea
                key={shows.window}
                id={card.id}
                session="morvex-actions"
                agentLabel={card.agent || 'agent'}
                window={shows.window}
                why={shows.why}
                onProblem={(t) => notify(t, about)}
                onLeave={leavePaneTarget}
                passes={leavesTerminal}
                leaveHint={LEAVE_HINT()}
              />
            ) : null}
            {card && shows.kind === 'shell' ? (
              <div className="terminal-area">
                <div className="terminal-bar">
                  <span className="terminal-where">Shell {shows.tab}</span>
                  <button type="button" onClick={leavePaneTarget}>
                    {BACK_TO_AGENT}
                  </button>
                </div>
                <TerminalPane key={shows.tab} id={`${project.id}-shell-${shows.tab}`} shell={{ project: project.id, tab: shows.tab }} passes={leavesTerminal} />
              </div>
            ) : null}
            {composerShown ? messageBox : null}
          </div>
        ) : null}
      </div>
      {card?.started ? (
        <SessionBar
          project={project}
          card={card}
          board={board}
          live={live}
          bar={showing === 'Terminal'}
          reviewing={showing === 'Files'}
          opened={openedOverDiff}
          setOpened={setOpenedOverDiff}
          composer={composerShown && showing !== 'Terminal' ? messageBox : null}
          onTerminal={() => setTab('Terminal')}
          onSaid={setSaid}
        />
      ) : null}
    </aside>
  );
}

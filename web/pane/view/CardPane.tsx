// The card pane beside the board: the selected card's head with its presses, and its Task, Files and Terminal tabs.
// It can fill the window (full size); the decisions are pane.ts's.
import { reportStep } from '../../base/take';
import { useEffect, useRef, useState } from 'react';
import type { ProjectRecord } from '../../project/project';
import { useStore } from '../../ui/useStore';
import { sessionFolded, storeSessionFolded } from '../sessionPanel';
import { hasRun, type Board, type Card } from '../../board/board';
import { queueDraining } from '../../merge/queue';
import { RecoveryStrip } from '../../merge/view/RecoveryStrip';
import type { Lines } from '../../sessions/text';
import { paneAlert } from '../alert';
import { lazy, lazyView } from '../../ui/lazy';
import '../../styles/pane.css';
import { fullSize, NO_TASK_TAB, terminalShows } from '../../board/pane';
import { MessageBox } from './MessageBox';
import { PaneHead } from './PaneHead';
import { FilesTab } from './FilesTab';
import { TerminalTab } from './TerminalTab';
import { SessionBar } from './SessionBar';
import { useLive } from './useLive';
import { usePaneTab } from './usePaneTab';
import { useFullSizeEscape } from './useFullSizeEscape';
import { usePanePresses } from './usePanePresses';

// The Task tab's editor loads when a card first shows it.
const TaskEditor = lazyView(
  lazy('task editor', () => import('../../cardForm/view/TaskEditor')),
  (m) => m.TaskEditor,
);

export function CardPane({
  project,
  card,
  cards,
  board = null,
}: {
  project: ProjectRecord;
  card: Card | null;
  cards: Card[];
  board?: Board | null;
  mode?: string;
}) {
  const live = useLive(project.id, card?.id ?? null);
  const full = useStore(fullSize).get(project.id) === true;
  const { tabs, showing, setTab, target, openedOverDiff, setOpenedOverDiff } = usePaneTab(project.id, card, live);
  const draining = useStore(queueDraining);
  const [lines, setLines] = useState<Lines | null>(null);
  const [said, setSaid] = useState<string[]>([]);
  const settled = useRef('');
  if (live.sub === 'idle' || live.sub === 'waiting') settled.current = `${live.sub}:${live.since ?? ''}`;
  useEffect(() => {
    setLines(null);
    setSaid([]);
  }, [card?.id]);
  useFullSizeEscape(project.id, full);
  const { act, press, placeholderPress } = usePanePresses(project, card);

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
      <PaneHead project={project} card={card} cards={cards} live={live} full={full} alerted={alert.length > 0} act={act} press={press} />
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
          <button
            key={t}
            type="button"
            role="tab"
            aria-selected={t === showing}
            className={t === showing ? 'active' : ''}
            onClick={() => {
              if (card && t !== showing) reportStep({ kind: 'tab', id: card.id, tab: t.toLowerCase() });
              setTab(t);
            }}
          >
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
          <FilesTab
            project={project}
            card={card}
            board={board}
            live={live}
            settledAt={settled.current}
            onLines={composerShown ? setLines : undefined}
          />
        ) : null}
        {showing === 'Terminal' ? (
          <TerminalTab project={project} card={card} shows={shows} composer={composerShown ? messageBox : null} placeholderPress={placeholderPress} />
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

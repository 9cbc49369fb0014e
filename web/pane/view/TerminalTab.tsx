// The pane's Terminal tab: the agent's terminal, a window or shell chosen for the card, or the line saying why none
// shows with the press that brings one; the message box sits under it.
import type { ReactNode } from 'react';
import type { ProjectRecord } from '../../project/project';
import { notify } from '../../ui/notices';
import { shortcutDisplay } from '../../ui/shortcut';
import { lazy, lazyView } from '../../ui/lazy';
import type { Card } from '../../board/board';
import { sessionName } from '../../sessions/sessions';
import { TerminalPane } from '../../sessions/view/TerminalPane';
import { LEAVE_KEY, leavesTerminal } from '../../sessions/terminal';
import { BACK_TO_AGENT, leavePaneTarget, type Placeholder, type TerminalShows } from '../../board/pane';

// The terminal loads when a card first shows the tab.
const TerminalArea = lazyView(
  lazy('terminal tab', () => import('./TerminalArea')),
  (m) => m.TerminalArea,
);

/** The bar's hint naming the key that takes the keyboard out of the terminal. */
const LEAVE_HINT = () => `${shortcutDisplay(LEAVE_KEY)} leaves the terminal`;

export function TerminalTab({
  project,
  card,
  shows,
  composer,
  placeholderPress,
}: {
  project: ProjectRecord;
  card: Card | null;
  shows: TerminalShows;
  composer: ReactNode;
  placeholderPress: (p: NonNullable<Placeholder['press']>) => void;
}) {
  const about = card ? { task: card.id, card: card.title } : {};
  return (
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
          <TerminalPane
            key={shows.tab}
            id={`${project.id}-shell-${shows.tab}`}
            shell={{ project: project.id, tab: shows.tab }}
            passes={leavesTerminal}
          />
        </div>
      ) : null}
      {composer}
    </div>
  );
}

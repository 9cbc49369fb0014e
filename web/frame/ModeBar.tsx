// The mode bar down the window's left edge: one button per mode of the project window. Board while the card pane is
// full size leaves full size; another mode is stored on the board and keeps the full-size flag for coming back.
import { Icon } from '../ui/icons';
import { updateBoard } from '../board/board';
import { projectModes, type Mode } from '../board/layout';
import { modePressed } from '../board/pane';
import { openSettings } from '../settings/settings';
import { errorMessage } from '../base/errors';
import '../styles/settings.css';

async function chooseMode(project: string, stored: string | undefined, shown: Mode, pressed: Mode): Promise<void> {
  const leftFullSize = pressed === 'board' && shown === 'board';
  modePressed(project, stored, pressed);
  if (leftFullSize || stored === pressed) return;
  await updateBoard(project, (b) => ({ ...b, mode: pressed }));
}

/** The configure button's title: "Project configuration", with the agents' unread notes when there are any. */
function configureTitle(unread: number): string {
  if (unread <= 0) return 'Project configuration';
  return unread === 1 ? 'Project configuration · 1 new note' : `Project configuration · ${unread} new notes`;
}

export function ModeBar({
  project,
  stored,
  shown,
  notesUnread,
  onProblem,
}: {
  project: string;
  stored: string | undefined;
  shown: Mode;
  notesUnread: number;
  onProblem: (text: string) => void;
}) {
  const title = configureTitle(notesUnread);
  return (
    <nav className="mode-bar" aria-label="Modes">
      {projectModes.map((m) => (
        <button
          key={m.id}
          type="button"
          className={`mode-button${m.id === shown ? ' current' : ''}`}
          data-mode={m.id}
          title={m.label}
          aria-label={m.label}
          aria-pressed={m.id === shown}
          onClick={() =>
            void chooseMode(project, stored, shown, m.id).catch((e: unknown) => onProblem(`Could not switch to ${m.label}: ${errorMessage(e)}`))
          }
        >
          <Icon name={m.icon} />
        </button>
      ))}
      <button type="button" className="mode-button mode-configure" title={title} aria-label={title} onClick={() => void openSettings(project)}>
        <Icon name="gear" />
        {notesUnread > 0 ? <span className="mode-badge">{notesUnread}</span> : null}
      </button>
    </nav>
  );
}

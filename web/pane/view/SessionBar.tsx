// The session bar under the pane's tabs: the agent's transcript and status, folded to its bar while the terminal shows.
import type { ProjectRecord } from '../../project/project';
import { notify } from '../../ui/notices';
import { adapterOf } from '../../agents/registry';
import { cardWorkFolder, joinPath } from '../../base/paths';
import { trustedFolders } from '../../board/attention';
import { patchCard, type Board, type Card } from '../../board/board';
import type { Live } from '../../board/live';
import { resumeFromPane } from '../../engine/slots';
import { lazy, lazyView } from '../../ui/lazy';
import { dockFold, foldPress, sessionFolded, sessionHeight, storeSessionFolded, storeSessionHeight } from '../sessionPanel';

// The panel loads when a card first shows it.
const SessionPanel = lazyView(
  lazy('session panel', () => import('./SessionPanel')),
  (m) => m.SessionPanel,
);

export function SessionBar({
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

// The pane's Files tab: the card's diff to review and edit, or the line saying it has none.
import { errorMessage } from '../../base/errors';
import type { ProjectRecord } from '../../project/project';
import { store } from '../../base/store';
import { notify } from '../../ui/notices';
import { useStore } from '../../ui/useStore';
import { lazy, lazyView } from '../../ui/lazy';
import { patchCard, updateBoard, type Board, type Card } from '../../board/board';
import type { Live } from '../../board/live';
import { withFileRail, withRailWidth } from '../../board/layout';
import { hasDiff, NO_DIFF } from '../../board/pane';
import type { Lines } from '../../sessions/text';
import type { Edit } from '../../review/view/ReviewPane';

// The diff loads when a card first shows the tab.
const ReviewPane = lazyView(
  lazy('files', () => import('../../review/view/ReviewPane')),
  (m) => m.ReviewPane,
);

/** Edits of worktree files, by "<card>:<repo>:<path>": they outlive the pane and are written only by Save. */
const edits = store<ReadonlyMap<string, Edit>>(new Map());
function setEdit(key: string, edit: Edit | null) {
  const next = new Map(edits.get());
  if (edit) next.set(key, edit);
  else next.delete(key);
  edits.set(next);
}

export function FilesTab({
  project,
  card,
  board,
  live,
  settledAt,
  onLines,
}: {
  project: ProjectRecord;
  card: Card;
  board: Board | null;
  live: Live;
  /** When the agent last came to rest, so the diff is read again after a turn. */
  settledAt: string;
  /** Lines picked in the diff go to the message box, where one shows. */
  onLines: ((lines: Lines) => void) | undefined;
}) {
  const editsNow = useStore(edits);
  const about = { task: card.id, card: card.title };
  if (!hasDiff(card)) return <p className="pane-empty">{NO_DIFF}</p>;
  return (
    <ReviewPane
      key={card.id}
      project={project}
      card={card}
      live={live}
      settledAt={settledAt}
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
      onLines={onLines}
    />
  );
}

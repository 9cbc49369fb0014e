// The project window: the mode bar, then in board mode the board, its divider and the selected card's pane (or the
// pane alone at full size), the notices below it, the assistant dock along the bottom, and the new-task sheet over all.
import { useState, type CSSProperties } from 'react';
import type { ProjectRecord } from '../project/project';
import { notify } from '../ui/notices';
import { useStore } from '../ui/useStore';
import { RailDivider } from '../ui/RailDivider';
import { updateBoard, type Board } from '../board/board';
import { columnOrder, drawable, type RawCard } from '../board/cardRules';
import { ModeBar } from './ModeBar';
import { boardWidthFor, leastBoardWidth, shownMode, storedBoardWidth } from '../board/layout';
import { fullSize, fullSizeInEffect } from '../board/pane';
import { BoardView } from '../boardView/view/BoardView';
import { BillingNotice } from '../boardView/view/deferred';
import { newCardSheet } from '../cardForm/stores';
import { lazy, lazyView } from '../ui/lazy';
import { ViewGuard } from '../ui/ViewGuard';
import '../panel/panelFiling';
import { selectCard } from './start';
import { errorMessage } from '../base/errors';

// Files mode loads the first time it is shown.
const FilesMode = lazyView(
  lazy('files mode', () => import('../files/view/FilesMode')),
  (m) => m.FilesMode,
);
// Library mode loads the first time it is shown.
const LibraryView = lazyView(
  lazy('library', () => import('../libraryView/view/LibraryView')),
  (m) => m.LibraryView,
);
// The Dashboard loads the first time it is shown.
const DashboardMode = lazyView(
  lazy('dashboard', () => import('../dashboard/view/DashboardMode')),
  (m) => m.DashboardMode,
);
// The sheet loads the first time it opens.
const NewTaskSheet = lazyView(
  lazy('new task', () => import('../cardForm/view/NewTaskSheet')),
  (m) => m.NewTaskSheet,
);
// The pane and the dock press the card engine: they come with it, once the board is drawn.
const CardPane = lazyView(
  lazy('card pane', () => import('../pane/view/CardPane'), { early: true }),
  (m) => m.CardPane,
  {
    afterPreload: true,
    placeholder: () => <aside className="card-pane review-pane lazy-loading" data-lazy="card pane" aria-busy="true" />,
  },
);
const AssistantDock = lazyView(
  lazy('assistant', () => import('../assistant/view/AssistantDock'), { early: true }),
  (m) => m.AssistantDock,
  { afterPreload: true },
);

export function BoardSlot({
  project,
  board,
  selected,
  onSelect,
  noticeHost,
}: {
  project: ProjectRecord;
  board: Board | null;
  selected: string | null;
  onSelect(card: string): void;
  /** Takes the element the frame's notices are drawn into (null once it goes). */
  noticeHost?(element: HTMLElement | null): void;
}) {
  const card = selected ? board?.tasks.find((c) => c.id === selected) : undefined;
  const stored = typeof board?.mode === 'string' ? board.mode : undefined;
  const mode = shownMode(stored);
  useStore(fullSize);
  const full = fullSizeInEffect(project.id, stored);
  const sheet = useStore(newCardSheet);
  const [dragged, setDragged] = useState<number | null>(null);
  const width = dragged ?? storedBoardWidth(board);
  const columns = columnOrder(
    project,
    (board?.tasks ?? []).map((c) => drawable(c as RawCard)),
  ).length;
  const storeWidth = (w: number | null) => {
    setDragged(null);
    void updateBoard(project.id, (b) => {
      const { boardWidth: _old, ...rest } = b;
      return (w === null ? rest : { ...rest, boardWidth: w }) as Board;
    }).catch((e: unknown) => notify(`Could not store the board's width: ${errorMessage(e)}`));
  };
  return (
    <div className="project-window">
      <ModeBar
        project={project.id}
        stored={stored}
        shown={mode}
        notesUnread={typeof board?.notesUnread === 'number' ? board.notesUnread : 0}
        onProblem={(t) => notify(t)}
      />
      <div className="project-main">
        {mode === 'board' ? (
          <div className="board-area">
            {full ? null : (
              <>
                <div
                  className={`board-pane${width === null ? '' : ' sized'}`}
                  style={width === null ? ({ '--board-least': `${leastBoardWidth(columns)}px` } as CSSProperties) : { flexBasis: width, width }}
                >
                  <ViewGuard what="the board">
                    <BoardView project={project} board={board} selected={selected} onSelect={onSelect} />
                  </ViewGuard>
                </div>
                <RailDivider
                  limit={(w, holder) => boardWidthFor(w, columns, holder.getBoundingClientRect().width)}
                  onDrag={setDragged}
                  onDrop={storeWidth}
                />
              </>
            )}
            <ViewGuard key={card?.id ?? ''} what={card ? 'this card' : 'the pane'}>
              <CardPane project={project} card={card ?? null} cards={board?.tasks ?? []} board={board} mode={stored} />
            </ViewGuard>
          </div>
        ) : mode === 'files' ? (
          <div className="mode-area" data-mode={mode}>
            <FilesMode project={project} board={board} cards={board?.tasks ?? []} />
          </div>
        ) : mode === 'library' ? (
          <div className="mode-area" data-mode={mode}>
            <LibraryView project={project} board={board} />
          </div>
        ) : (
          <div className="mode-area" data-mode={mode}>
            <ViewGuard what="the dashboard">
              <DashboardMode project={project} board={board} selectCard={selectCard} />
            </ViewGuard>
          </div>
        )}
        {/* What arrives after the first drawing (the prerequisite, update and billing notices, the notice list) takes
            room from the foot of the view, never moving what is drawn above it, and leaves the dock where it is. */}
        <div className="project-notices">
          {mode === 'board' ? <BillingNotice /> : null}
          <div className="project-notices-host" ref={noticeHost} />
        </div>
        <AssistantDock project={project} board={board} onOpenCard={onSelect} />
      </div>
      {sheet?.project === project.id ? <NewTaskSheet project={project} cards={board?.tasks ?? []} /> : null}
    </div>
  );
}

// The board slot of the window: the open project's board, the selected card's pane beside it (or filling the slot at
// full size), and the new-task sheet over both.
import type { ProjectRecord } from '../project/project';
import { useStore } from '../frame/useStore';
import type { Board } from './board';
import { CardPane } from './pane/CardPane';
import { fullSize, fullSizeInEffect } from './pane/pane';
import { BoardView } from './view/BoardView';
import { NewTaskSheet } from './view/NewTaskSheet';
import './view/wire';

export function BoardSlot({ project, board, selected, onSelect }: { project: ProjectRecord; board: Board | null; selected: string | null; onSelect(card: string): void }) {
  const card = selected ? board?.tasks.find((c) => c.id === selected) : undefined;
  const mode = typeof board?.mode === 'string' ? board.mode : undefined;
  useStore(fullSize);
  const full = fullSizeInEffect(project.id, mode);
  return (
    <div className="board-area">
      {full ? null : <BoardView project={project} board={board} selected={selected} onSelect={onSelect} />}
      {card || full ? <CardPane project={project} card={card ?? null} cards={board?.tasks ?? []} board={board} mode={mode} /> : null}
      <NewTaskSheet project={project} cards={board?.tasks ?? []} />
    </div>
  );
}

// The board slot of the window: the open project's board, the selected card's Task tab beside it, and the new-task
// sheet over both.
import type { ProjectRecord } from '../project/project';
import type { Board } from './board';
import { BoardView } from './view/BoardView';
import { CardMenu } from './view/CardMenu';
import { NewTaskSheet } from './view/NewTaskSheet';
import { TaskEditor } from './view/TaskEditor';
import './view/wire';

export function BoardSlot({ project, board, selected, onSelect }: { project: ProjectRecord; board: Board | null; selected: string | null; onSelect(card: string): void }) {
  const card = selected ? board?.tasks.find((c) => c.id === selected) : undefined;
  return (
    <div className="board-area">
      <BoardView project={project} board={board} selected={selected} onSelect={onSelect} />
      {card ? (
        <aside className="card-pane">
          <CardMenu project={project} card={card} cards={board?.tasks ?? []} />
          <TaskEditor key={card.id} project={project} card={card} />
        </aside>
      ) : null}
      <NewTaskSheet project={project} slotsFree />
    </div>
  );
}

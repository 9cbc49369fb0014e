// The board slot of the window: the open project's columns with their cards.
import type { ProjectRecord } from '../project/project';
import type { Board } from './board';
import { boardOrder, labelOf } from './columns';

export function BoardSlot({ project, board, selected, onSelect }: { project: ProjectRecord; board: Board | null; selected: string | null; onSelect(card: string): void }) {
  const cards = board?.tasks ?? [];
  const order = boardOrder(project, cards);
  return (
    <div className="board-columns" data-project={project.id}>
      {order.map((column) => {
        const here = cards.filter((c) => c.column === column && !(column === 'done' && c.archivedAt));
        return (
          <section key={column} className="column" data-column={column}>
            <header className="column-head">
              <span className="column-name">{labelOf(project, column)}</span>
              <span className="column-count">{here.length}</span>
            </header>
            <div className="column-cards">
              {here.map((c) => (
                <button
                  key={c.id}
                  type="button"
                  className={`card${c.id === selected ? ' selected' : ''}`}
                  data-card={c.id}
                  onClick={() => onSelect(c.id)}
                >
                  <span className="card-title">{c.title}</span>
                </button>
              ))}
            </div>
          </section>
        );
      })}
    </div>
  );
}

/// The open board as a demo take sees it: its cards, a move made as the person's own, and a call on every draw.
import { setTakeBoard, takeBoardChanged } from '../base/take';
import { cachedBoard, onBoardDrawn, openProject } from '../board/board';
import { moveCard } from '../board/moves';
import { projectById } from '../project/project';

let bound: (() => void) | null = null;

export function bindTakeBoard(): void {
  setTakeBoard({
    cards: () => {
      const open = openProject();
      return (open && cachedBoard(open)?.tasks) || [];
    },
    move: async (id, column) => {
      const open = openProject();
      const p = open ? projectById(open) : null;
      return p ? moveCard(p, id, column, 'you') : null;
    },
  });
  bound ??= onBoardDrawn((project) => {
    if (project === openProject()) takeBoardChanged();
  });
}

/// The open board as a demo take sees it: its cards, a move made as the person's own, and a call on every draw.
import { setTakeBoard, takeBoardChanged } from '../base/take';
import { cachedBoard, onBoardDrawn, openProject, type Board } from '../board/board';
import { projectById } from '../project/project';

let bound: (() => void) | null = null;
// The board as last drawn: a change is drawn before its write caches it, and a board read back from disk (an
// agent's card) is drawn without being cached at all.
let drawn: { project: string; board: Board } | null = null;

export function bindTakeBoard(): void {
  setTakeBoard({
    cards: () => {
      const open = openProject();
      if (!open) return [];
      return (drawn?.project === open ? drawn.board : cachedBoard(open))?.tasks ?? [];
    },
    move: async (id, column) => {
      const open = openProject();
      const p = open ? projectById(open) : null;
      return p ? (await import('../board/moves')).moveCard(p, id, column, 'you') : null;
    },
  });
  bound ??= onBoardDrawn((project, board) => {
    drawn = { project, board };
    if (project === openProject()) takeBoardChanged();
  });
}

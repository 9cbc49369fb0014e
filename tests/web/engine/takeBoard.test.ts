// What a demo take reads of the open board at each draw: the board drawn, not one change behind.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { beginTake, onTakeBoardChange, takeBoard } from '../../../web/base/take';
import * as board from '../../../web/board/board';
import { bindTakeBoard } from '../../../web/engine/takeBoard';
import { useTempHome } from '../../support/host';

const card = (id: string): board.Card => ({ id, title: id.toUpperCase(), column: 'backlog', repos: ['r'] });

test('each draw shows the take the board drawn: a change before its write lands, a board read back from disk', async () => {
  const { root } = await useTempHome();
  mkdirSync(join(root, 'projects', 'p'), { recursive: true });
  board.resetBoards();
  beginTake({});
  bindTakeBoard();
  const seen: string[][] = [];
  const off = onTakeBoardChange(
    () =>
      void seen.push(
        takeBoard()!
          .cards()
          .map((c) => c.id),
      ),
  );
  try {
    board.openBoard('p', { version: 2, tasks: [card('c1')] });
    await board.setBoard('p', (b) => ({ ...b, tasks: [...b.tasks, card('c2')] }));
    // An agent's card: the board comes back from the file, as the window reads it after an outside write.
    board.openBoard('p', { version: 2, tasks: [card('c1'), card('c2'), card('a1')] });
    assert.deepEqual(seen, [['c1'], ['c1', 'c2'], ['c1', 'c2', 'a1']]);
    assert.deepEqual(
      takeBoard()!
        .cards()
        .map((c) => c.id),
      ['c1', 'c2', 'a1'],
    );
  } finally {
    off();
    board.resetBoards();
  }
});

// Waiting for the window's first board: the frame's first drawing waits on it, so it must end on every way start-up
// can go (a board read, no project at all, a board that never comes) and not before.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { firstBoardIn, patchWindow, windowState, type WindowState } from '../../../web/board/windowState';

const initial = windowState.get();

test('firstBoardIn: ends with the first board, with a start that has no project, or at its bound', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const cases: { name: string; steps: Partial<WindowState>[]; ends: 'at once' | 'after the steps' | 'at the bound' }[] = [
    { name: 'a start already done', steps: [], ends: 'at once' },
    {
      name: 'the board read after the start',
      steps: [
        { started: true, openId: 'p', loaded: false },
        { board: { version: 2, tasks: [] }, loaded: true },
      ],
      ends: 'after the steps',
    },
    { name: 'no project to open', steps: [{ started: true, openId: null }], ends: 'after the steps' },
    { name: 'a board whose read never ends', steps: [{ started: true, openId: 'p', loaded: false }], ends: 'at the bound' },
    { name: 'a start that never ends', steps: [{ projects: [] }], ends: 'at the bound' },
  ];
  for (const c of cases) {
    windowState.set(c.ends === 'at once' ? { ...initial, started: true, openId: 'p', loaded: true } : initial);
    let ended = false;
    const waiting = firstBoardIn(500).then(() => (ended = true));
    await Promise.resolve();
    assert.equal(ended, c.ends === 'at once', `${c.name}: before its steps`);
    for (const step of c.steps) {
      await Promise.resolve();
      if (c.ends !== 'at once') assert.equal(ended, false, `${c.name}: before ${JSON.stringify(step)}`);
      patchWindow(step);
    }
    await Promise.resolve();
    assert.equal(ended, c.ends !== 'at the bound', `${c.name}: after its steps`);
    t.mock.timers.tick(500);
    await waiting;
  }
  windowState.set(initial);
});

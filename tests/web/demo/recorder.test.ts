// The step recorder: steps and board changes become scenes that the take reader reads back.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import type { TakeCard } from '../../../web/base/take';
import { Recorder, yamlValue } from '../../../web/demo/recorder';
import { parseYaml, readTake } from '../../../web/demo/takeFile';

const T0 = 1_000_000;
const card = (id: string, column: string, title = `Card ${id}`): TakeCard => ({ id, title, column });
const scenes = (r: Recorder) => (parseYaml(r.render()) as { scenes: Record<string, unknown>[] }).scenes;
const names = (r: Recorder) => scenes(r).map((s) => s.name);

/** Files cards a, b, c through the sheet, each reported before the board shows it. */
function filed(): { r: Recorder; board: TakeCard[] } {
  const r = new Recorder(T0);
  const board: TakeCard[] = [];
  r.update(T0, board);
  for (const id of ['a', 'b', 'c']) {
    r.step(T0 + 1000, { kind: 'new-card', id, title: `Card ${id}`, body: `Card ${id}\n\nDo ${id}.\n` });
    board.push(card(id, 'backlog'));
    r.update(T0 + 1100, board);
  }
  return { r, board };
}

function moveAll(r: Recorder, board: TakeCard[], ids: string[], gap: number, to = 'ready') {
  let at = T0 + 5000;
  for (const id of ids) {
    r.step(at, { kind: 'move', id, to });
    board.find((c) => c.id === id)!.column = to;
    r.update(at + 50, board);
    at += gap;
  }
}

test('dragging every Backlog card to one column within the window is one move of all', () => {
  const { r, board } = filed();
  moveAll(r, board, ['a', 'b', 'c'], 900);
  // The board's own move afterwards is waited for.
  board[0]!.column = 'development';
  r.update(T0 + 9000, board);
  assert.deepEqual(names(r), ['repo', 'card', 'card-2', 'card-3', 'move', 'wait']);
  const s = scenes(r);
  assert.deepEqual(s[1]!, { name: 'card', at: 1, 'new-card': { title: 'Card a', body: 'Do a.' } });
  assert.deepEqual(s[4]!['move'], { cards: 'all', to: 'ready' });
  assert.deepEqual(s[5]!['wait'], { card: 'Card a', column: 'development' });
  // The file is a take the player reads.
  const take = readTake(`window:\n  width: 1\n  height: 1\nrepo: r\nagent:\n  recording: x\n  bin: b\n${r.render()}`, '/t', '/h');
  assert.equal(take.scenes.length, 6);
});

test('moves that are not the whole Backlog, or too far apart, stay one scene each', () => {
  for (const [ids, gap] of [
    [['a', 'b'], 500],
    [['a', 'b', 'c'], 6000],
  ] as const) {
    const { r, board } = filed();
    moveAll(r, board, [...ids], gap);
    assert.deepEqual(
      scenes(r)
        .filter((s) => s.move)
        .map((s) => s.move),
      ids.map((id) => ({ cards: `Card ${id}`, to: 'ready' })),
    );
  }
});

test('cards an agent files make the next scene a filed scene with the count', () => {
  const { r, board } = filed();
  board.push(card('d', 'backlog'), card('e', 'backlog'));
  r.update(T0 + 3000, board);
  r.step(T0 + 4000, { kind: 'select', id: 'd' });
  r.step(T0 + 4500, { kind: 'tab', id: 'd', tab: 'terminal' });
  assert.deepEqual(names(r), ['repo', 'card', 'card-2', 'card-3', 'filed', 'open']);
  assert.equal(scenes(r)[4]!['wait-cards'], 5);
  assert.deepEqual(scenes(r)[5]!.open, { card: 'Card d', tab: 'terminal' });
});

test('a card seen before its new-card step would count as filed by someone else', () => {
  const r = new Recorder(T0);
  r.update(T0, []);
  r.update(T0 + 100, [card('a', 'backlog')]);
  r.step(T0 + 200, { kind: 'new-card', id: 'a', title: 'Card a', body: '' });
  assert.deepEqual(names(r), ['repo', 'filed', 'card']);
});

test('a submitted card going back to work records nothing; its return to Review is waited for', () => {
  const r = new Recorder(T0);
  const board = [card('a', 'review', 'Fix the # sign')];
  r.update(T0, board);
  r.step(T0 + 1000, { kind: 'submit', id: 'a' });
  board[0]!.column = 'development';
  r.update(T0 + 1200, board);
  board[0]!.column = 'review';
  r.update(T0 + 8000, board);
  r.step(T0 + 9000, { kind: 'approve', id: 'a' });
  board[0]!.column = 'approved';
  r.update(T0 + 9100, board);
  assert.deepEqual(names(r), ['repo', 'filed', 'submit', 'wait', 'approve']);
  assert.match(r.render(), /card: "Fix the \\u0023 sign"/);
  assert.deepEqual(scenes(r)[3]!.wait, { card: 'Fix the # sign', column: 'review' });
});

test('values stay bare only where they read back the same', () => {
  const cases: [string | number, string][] = [
    ['Two words', 'Two words'],
    ['a # b', '"a \\u0023 b"'],
    ['true', '"true"'],
    ['1.50', '"1.50"'],
    ['- dash', '"- dash"'],
    ['key: value', '"key: value"'],
    ['ends:', '"ends:"'],
    ['two\nlines', '"two\\nlines"'],
    ['', '""'],
    [3, '3'],
  ];
  for (const [v, want] of cases) {
    assert.equal(yamlValue(v), want, String(v));
    assert.deepEqual(parseYaml(`k: ${yamlValue(v)}`), { k: v }, String(v));
  }
});

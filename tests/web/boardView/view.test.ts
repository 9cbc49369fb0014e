// The board view in a DOM: every tile's time comes from one shared clock, and a card with mistyped keys draws.
import '../../support/dom';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { act, createElement, Profiler, useState } from 'react';
import { setHost, type Host } from '../../../web/base/host';
import type { Board } from '../../../web/board/board';
import { BoardView } from '../../../web/boardView/view/BoardView';
import { clockTimers, useNow } from '../../../web/boardView/clock';
import type { ProjectRecord } from '../../../web/project/project';
import { render } from '../../support/dom';

let now = Date.parse('2026-01-01T10:00:00Z');
setHost({ now: () => now } as unknown as Host);
const project = { id: 'p', name: 'P', repos: [{ name: 'a', path: '/a' }] } as ProjectRecord;

test('tiles: one clock for all, relative times, defaults for mistyped cards', async (t) => {
  t.mock.timers.enable({ apis: ['setInterval'] });
  const tasks = Array.from({ length: 30 }, (_, i) => ({ id: `c${i}`, title: `Card ${i}`, column: 'backlog', createdAt: '2026-01-01T09:59:00Z' }));
  const board = { version: 2, tasks: [...tasks, { id: 'bad', title: 7, repos: 'a', column: 'nowhere-known' }] } as unknown as Board;
  const view = await render(createElement(BoardView, { project, board, selected: null, onSelect: () => {} }));
  try {
    assert.equal(clockTimers(), 1);
    const foot = () => view.container.querySelector('[data-card=c0] .card-foot')!.textContent;
    assert.equal(foot(), '1m ago');
    now += 60_000;
    await act(async () => t.mock.timers.tick(1000));
    assert.equal(foot(), '2m ago');
    // A column only a card names is drawn before Done; the mistyped title draws empty.
    const columns = [...view.container.querySelectorAll('.column')].map((c) => (c as HTMLElement).dataset.column);
    assert.deepEqual(columns.slice(-2), ['nowhere-known', 'done']);
    assert.equal(view.container.querySelector('[data-card=bad] .card-title')!.textContent, '');
  } finally {
    await view.unmount();
  }
  assert.equal(clockTimers(), 0);
});

test('the shared clock: a drawing and its subscription see one time; a clock stopped and started again reads afresh', async (t) => {
  t.mock.timers.enable({ apis: ['setInterval'] });
  // Each read of the host's clock moves it on, as the real one does between a render and its effects.
  let ms = 1_000_000;
  setHost({ now: () => ms++ } as unknown as Host);
  const seen: number[] = [];
  const Clock = () => {
    const at = useNow();
    seen.push(at);
    return createElement('span', null, at);
  };
  try {
    const first = await render(createElement('div', null, createElement(Clock), createElement(Clock)));
    // One render per tile: none drawn again because the time read at its subscription differed.
    assert.equal(seen.length, 2);
    assert.equal(seen[0], seen[1]);
    await act(async () => t.mock.timers.tick(1000));
    assert.equal(seen.length, 4);
    assert.ok(seen[2]! > seen[0]!);
    await first.unmount();
    assert.equal(clockTimers(), 0);
    ms += 3_600_000;
    seen.length = 0;
    const again = await render(createElement(Clock));
    assert.equal(seen.length, 1);
    assert.ok(seen[0]! >= ms - 5, 'the time of a clock stopped an hour ago is not reused');
    await again.unmount();
  } finally {
    setHost({ now: () => now } as unknown as Host);
  }
});

test('the Ticket chip: Shift-click adds and keeps the menu, a plain click picks one and closes, again clears', async () => {
  const tasks = ['T-1', 'T-2', 'T-3'].map((ticket, i) => ({ id: `c${i}`, title: `Card ${i}`, column: 'backlog', ticket }));
  const board = { version: 2, tasks } as Board;
  const view = await render(createElement(BoardView, { project, board, selected: null, onSelect: () => {} }));
  const q = (css: string) => view.container.querySelector(css) as HTMLElement | null;
  const chip = () => [...view.container.querySelectorAll<HTMLElement>('.filter-chip')].find((c) => c.textContent!.startsWith('Ticket'))!;
  const row = (label: string) =>
    [...document.querySelectorAll<HTMLElement>('.filter-row')].find((r) => r.querySelector('.filter-label')!.textContent === label)!;
  const click = async (el: HTMLElement, shiftKey = false) =>
    act(async () => void el.dispatchEvent(new MouseEvent('click', { bubbles: true, shiftKey })));
  const shown = () => [...view.container.querySelectorAll<HTMLElement>('.board .card')].map((c) => c.dataset.card);
  try {
    await click(chip());
    assert.equal(q('.filter-search')!.getAttribute('placeholder'), 'Find a ticket');
    await click(row('T-1'));
    assert.equal(q('.filter-menu'), null);
    await click(chip());
    await click(row('T-2'), true);
    await click(row('T-3'), true);
    assert.ok(q('.filter-menu'), 'an additive pick keeps the menu open');
    assert.equal(chip().querySelector('.filter-value')!.textContent, 'T-1 +2');
    assert.equal(chip().title, 'T-1, T-2, T-3');
    await click(row('T-2'));
    assert.deepEqual(shown(), ['c1']);
    await click(chip());
    await click(row('T-2'));
    assert.deepEqual(shown(), ['c0', 'c1', 'c2']);
    assert.equal(chip().querySelector('.filter-value')!.textContent, 'All');
  } finally {
    await view.unmount();
  }
});

test('Done: archived cards hidden behind "+<n>", shown on a press and while a search is applied', async () => {
  const tasks = [
    { id: 'd1', title: 'Shipped', column: 'done', archivedAt: '2026-01-01T00:00:00Z' },
    { id: 'd2', title: 'Finished', column: 'done' },
  ];
  const view = await render(createElement(BoardView, { project, board: { version: 2, tasks } as Board, selected: null, onSelect: () => {} }));
  const done = () => [...view.container.querySelectorAll<HTMLElement>('.column[data-column=done] .card')].map((c) => c.dataset.card);
  try {
    assert.deepEqual(done(), ['d2']);
    const toggle = view.container.querySelector<HTMLElement>('.column-archived')!;
    assert.equal(toggle.textContent, '+1');
    assert.equal(toggle.title, 'Show 1 archived card');
    assert.equal(
      view.container.querySelector<HTMLElement>('.column-archive')!.title,
      "Take 1 finished card out of Done. Unarchive is on the card's Terminal tab.",
    );
    await act(async () => void toggle.dispatchEvent(new MouseEvent('click', { bubbles: true })));
    assert.deepEqual(done(), ['d1', 'd2']);
    assert.equal(toggle.title, 'Hide 1 archived card');
  } finally {
    await view.unmount();
  }
});

/** Types into a controlled input as a person would: the value set, then the input event React listens for. */
async function typeInto(el: HTMLInputElement, text: string): Promise<void> {
  const set = Object.getOwnPropertyDescriptor(window.HTMLInputElement.prototype, 'value')!.set!;
  await act(async () => {
    set.call(el, text);
    el.dispatchEvent(new window.Event('input', { bubbles: true }));
  });
}
const press = (el: Element, key: string, more: KeyboardEventInit = {}) =>
  act(async () => void el.dispatchEvent(new window.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...more })));

test('search: typing lists the matches, Ctrl+Enter filters the board, archived cards show while applied, Escape clears', async () => {
  const tasks = [
    { id: 'b1', title: 'Login form', column: 'backlog' },
    { id: 'r1', title: 'Payments', body: 'first\n  the login token expires  ', column: 'review' },
    { id: 'd1', title: 'Old login', column: 'done', archivedAt: '2026-01-01T00:00:00Z' },
    { id: 'b2', title: 'Other', column: 'backlog' },
  ];
  const opened: string[] = [];
  const view = await render(
    createElement(BoardView, { project, board: { version: 2, tasks } as Board, selected: null, onSelect: (id: string) => opened.push(id) }),
  );
  const q = (css: string) => view.container.querySelector(css) as HTMLElement | null;
  const box = () => q('.board-search') as HTMLInputElement;
  const tiles = () => [...view.container.querySelectorAll<HTMLElement>('.board-columns .card')].map((c) => c.dataset.card).sort();
  try {
    await typeInto(box(), 'login');
    assert.deepEqual(tiles(), ['b1', 'b2', 'r1'], 'typing alone does not filter the board');
    assert.equal(q('.search-apply')!.textContent, 'Filter the board to 3 cards Ctrl+Enter');
    assert.deepEqual(
      [...view.container.querySelectorAll('.search-group-name')].map((n) => n.textContent),
      ['Review', 'Backlog', 'Done'],
    );
    assert.equal(q('.search-card[data-card=r1] .search-snippet')!.innerHTML, 'the <mark>login</mark> token expires');
    assert.deepEqual(
      [...view.container.querySelectorAll('.search-foot .hint')].map((h) => h.textContent),
      ['↑↓ move', 'Enter open card', 'Ctrl+Enter filter board', 'Esc close'],
    );
    // Down lights the first card, not the top row; Enter opens it.
    await press(box(), 'ArrowDown');
    assert.equal(q('.search-row.lit')!.dataset.card, 'r1');
    await press(box(), 'Enter');
    assert.deepEqual(opened, ['r1']);
    assert.equal(q('.search-list'), null);
    // Down in the box opens the list again; Ctrl+Enter applies the query, and archived Done cards show meanwhile.
    await press(box(), 'ArrowDown');
    assert.ok(q('.search-list'));
    await press(box(), 'Enter', { ctrlKey: true });
    assert.equal(q('.search-list'), null);
    assert.deepEqual(tiles(), ['b1', 'd1', 'r1']);
    assert.equal(q('.search-count')!.textContent, '3');
    await typeInto(box(), 'zz');
    assert.equal(q('.search-none')!.textContent, 'No card holds “zz”. Search reads the title, body, ticket, feature and id.');
    assert.deepEqual(
      [...view.container.querySelectorAll('.search-foot .hint')].map((h) => h.textContent),
      ['Esc close'],
    );
    await press(box(), 'Enter', { ctrlKey: true });
    assert.deepEqual(tiles(), ['b1', 'd1', 'r1'], 'a query without matches is not applied');
    // Escape closes the list, a second Escape clears the search and the filter.
    await press(box(), 'Escape');
    assert.equal(q('.search-list'), null);
    assert.equal(box().value, 'zz');
    await press(box(), 'Escape');
    assert.equal(box().value, '');
    assert.deepEqual(tiles(), ['b1', 'b2', 'r1']);
  } finally {
    await view.unmount();
  }
});

test('search: a group past 8 rows ends with "Show all", and matches the other filters hide are counted', async () => {
  const tasks = [
    ...Array.from({ length: 10 }, (_, i) => ({ id: `c${i}`, title: `Fix ${i}`, column: 'backlog', feature: 'Auth' })),
    { id: 'x', title: 'Fix elsewhere', column: 'backlog', feature: 'Billing' },
  ];
  const view = await render(createElement(BoardView, { project, board: { version: 2, tasks } as Board, selected: null, onSelect: () => {} }));
  const q = (css: string) => view.container.querySelector(css) as HTMLElement | null;
  const rows = () => view.container.querySelectorAll('.search-card').length;
  try {
    const chip = [...view.container.querySelectorAll<HTMLElement>('.filter-chip')].find((c) => c.textContent!.startsWith('Feature'))!;
    await act(async () => void chip.dispatchEvent(new MouseEvent('click', { bubbles: true })));
    const auth = [...document.querySelectorAll<HTMLElement>('.filter-row')].find((r) => r.querySelector('.filter-label')!.textContent === 'Auth')!;
    await act(async () => void auth.dispatchEvent(new MouseEvent('click', { bubbles: true })));
    await typeInto(q('.board-search') as HTMLInputElement, 'fix');
    assert.equal(rows(), 8);
    assert.equal(q('.search-outside')!.textContent, '1 more outside the filter');
    await act(async () => void q('.search-more')!.dispatchEvent(new MouseEvent('click', { bubbles: true })));
    assert.equal(rows(), 10);
    assert.equal(q('.search-more'), null);
  } finally {
    await view.unmount();
  }
});

test('multi-selection: Ctrl-click gathers cards of one column, Ctrl+A takes the column, a plain click starts over', async () => {
  const tasks = [
    { id: 'a', title: 'A', column: 'backlog' },
    { id: 'b', title: 'B', column: 'backlog' },
    { id: 'c', title: 'C', column: 'backlog' },
    { id: 'r', title: 'R', column: 'review' },
  ];
  const board = { version: 2, tasks } as Board;
  let selected: string | null = null;
  function Pane() {
    const [sel, setSel] = useState<string | null>('a');
    selected = sel;
    return createElement(BoardView, { project, board, selected: sel, onSelect: setSel });
  }
  const view = await render(createElement(Pane));
  const tile = (id: string) => view.container.querySelector<HTMLElement>(`.board-columns .card[data-card=${id}]`)!;
  const rest = () => [...view.container.querySelectorAll<HTMLElement>('.board-columns .card.rest')].map((c) => c.dataset.card);
  const clickTile = (id: string, ctrlKey = false) =>
    act(async () => void tile(id).dispatchEvent(new MouseEvent('click', { bubbles: true, ctrlKey })));
  try {
    await clickTile('c', true);
    assert.deepEqual(rest(), ['c']);
    await clickTile('b', true);
    assert.deepEqual(rest(), ['b', 'c']);
    await clickTile('c', true);
    assert.deepEqual(rest(), ['b']);
    await clickTile('r', true);
    assert.equal(selected, 'r');
    assert.deepEqual(rest(), [], 'another column starts over');
    await press(tile('b'), 'a', { ctrlKey: true });
    assert.equal(selected, 'b');
    assert.deepEqual(rest(), ['a', 'c']);
    await clickTile('a');
    assert.equal(selected, 'a');
    assert.deepEqual(rest(), [], 'a plain click starts over');
  } finally {
    await view.unmount();
  }
});

test('a drag drops where it was let go and is never taken for a click; a press that stays put still selects', async () => {
  const { beginTake, onStep } = await import('../../../web/base/take');
  const board = { version: 2, tasks: [{ id: 'c1', title: 'Card 1', column: 'backlog' }] } as Board;
  const view = await render(createElement(BoardView, { project, board, selected: null, onSelect: () => {} }));
  // jsdom lays nothing out: each column is 300 px wide side by side, a card sits at the top of its column.
  const order = [...view.container.querySelectorAll<HTMLElement>('.column')].map((c) => c.dataset.column);
  const proto = HTMLElement.prototype as unknown as Record<string, unknown>;
  const rect = proto.getBoundingClientRect;
  proto.getBoundingClientRect = function (this: HTMLElement) {
    const column = this.closest<HTMLElement>('.column');
    const left = column ? order.indexOf(column.dataset.column) * 300 : 0;
    const box = this.classList.contains('column')
      ? { left, right: left + 280, top: 0, bottom: 800 }
      : { left: left + 10, right: left + 270, top: 10, bottom: 50 };
    return { ...box, x: box.left, y: box.top, width: box.right - box.left, height: box.bottom - box.top };
  };
  proto.setPointerCapture = () => {};
  const steps: unknown[] = [];
  beginTake({});
  const stop = onStep((s) => void steps.push(s));
  const ready = order.indexOf('ready') * 300 + 140;
  // Each case's events come one after another with no drawing between them, as on a loaded page; the browser's
  // click follows the let-go on the pressed tile. The take's steps show both moves and selections.
  const cases: { name: string; events: [string, number][]; steps: unknown[] }[] = [
    {
      name: 'moves not drawn yet',
      events: [
        ['pointerdown', 140],
        ['pointermove', 200],
        ['pointermove', ready],
        ['pointerup', ready],
        ['click', ready],
      ],
      steps: [{ kind: 'move', id: 'c1', to: 'ready' }],
    },
    {
      name: 'no move came before the let-go',
      events: [
        ['pointerdown', 140],
        ['pointerup', ready],
        ['click', ready],
      ],
      steps: [{ kind: 'move', id: 'c1', to: 'ready' }],
    },
    {
      name: 'a press that stays put',
      events: [
        ['pointerdown', 140],
        ['pointermove', 142],
        ['pointerup', 142],
        ['click', 142],
      ],
      steps: [{ kind: 'select', id: 'c1' }],
    },
  ];
  try {
    for (const c of cases) {
      steps.length = 0;
      const tile = view.container.querySelector<HTMLElement>('[data-card=c1]')!;
      await act(async () => {
        for (const [type, x] of c.events) tile.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, clientX: x, clientY: 30 }));
      });
      assert.deepEqual(steps, c.steps, c.name);
    }
  } finally {
    stop();
    proto.getBoundingClientRect = rect;
    delete proto.setPointerCapture;
    await view.unmount();
  }
});

test('before the first paint: one render when the columns fit, a second to fold them when they do not', async (t) => {
  const tasks = Array.from({ length: 20 }, (_, i) => ({ id: `c${i}`, title: `Card ${i}`, column: ['backlog', 'done'][i % 2] }));
  const board = { version: 2, tasks } as Board;
  for (const [room, renders, folded] of [
    [4000, 1, false],
    [300, 2, true],
  ] as const) {
    // jsdom lays nothing out: the columns' list is given the room a window would.
    Object.defineProperty(window.HTMLElement.prototype, 'clientWidth', { configurable: true, get: () => room });
    t.after(() => delete (window.HTMLElement.prototype as { clientWidth?: number }).clientWidth);
    // Renders before the page is painted: the first, and those a layout effect asked for (React's "nested" ones).
    let shown = 0;
    const view = await render(
      createElement(
        Profiler,
        { id: 'board', onRender: (_id: string, phase: string) => void (phase !== 'update' && shown++) },
        createElement(BoardView, { project, board, selected: null, onSelect: () => {} }),
      ),
    );
    try {
      assert.equal(shown, renders, `${room} px`);
      assert.equal(view.container.querySelectorAll('.column.folded').length > 0, folded, `${room} px`);
      assert.equal(view.container.querySelectorAll('.board .card[data-card]').length, 20);
    } finally {
      await view.unmount();
    }
  }
});

test('a board drawn with a card selected draws the arrows of its dependencies', async () => {
  const tasks = [
    { id: 'a', title: 'First', column: 'backlog' },
    { id: 'b', title: 'Then', column: 'backlog', startsAfter: ['a'] },
  ];
  // jsdom has no CSS.escape (these ids need none) and no animation frames.
  (globalThis as { CSS?: unknown }).CSS ??= { escape: (s: string) => s };
  globalThis.cancelAnimationFrame ??= () => {};
  const view = await render(createElement(BoardView, { project, board: { version: 2, tasks } as Board, selected: 'b', onSelect: () => {} }));
  try {
    // They are held back a moment after every fold, the first drawing's among them.
    await act(async () => new Promise((r) => setTimeout(r, 300)));
    assert.equal(view.container.querySelectorAll('svg.arrows path[marker-end]').length, 1);
  } finally {
    await view.unmount();
  }
});

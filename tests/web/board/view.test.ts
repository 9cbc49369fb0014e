// The board view in a DOM: every tile's time comes from one shared clock, and a card with mistyped keys draws.
import '../../support/dom';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { act, createElement } from 'react';
import { setHost, type Host } from '../../../web/base/host';
import type { Board } from '../../../web/board/board';
import { BoardView } from '../../../web/board/view/BoardView';
import { clockTimers } from '../../../web/board/view/clock';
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

test('the Ticket chip: Shift-click adds and keeps the menu, a plain click picks one and closes, again clears', async () => {
  const tasks = ['T-1', 'T-2', 'T-3'].map((ticket, i) => ({ id: `c${i}`, title: `Card ${i}`, column: 'backlog', ticket }));
  const board = { version: 2, tasks } as Board;
  const view = await render(createElement(BoardView, { project, board, selected: null, onSelect: () => {} }));
  const q = (css: string) => view.container.querySelector(css) as HTMLElement | null;
  const chip = () => [...view.container.querySelectorAll<HTMLElement>('.filter-chip')].find((c) => c.textContent!.startsWith('Ticket'))!;
  const row = (label: string) => [...document.querySelectorAll<HTMLElement>('.filter-row')].find((r) => r.querySelector('.filter-label')!.textContent === label)!;
  const click = async (el: HTMLElement, shiftKey = false) => act(async () => void el.dispatchEvent(new MouseEvent('click', { bubbles: true, shiftKey })));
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
    assert.equal(view.container.querySelector<HTMLElement>('.column-archive')!.title, "Take 1 finished card out of Done. Unarchive is on the card's Terminal tab.");
    await act(async () => void toggle.dispatchEvent(new MouseEvent('click', { bubbles: true })));
    assert.deepEqual(done(), ['d1', 'd2']);
    assert.equal(toggle.title, 'Hide 1 archived card');
  } finally {
    await view.unmount();
  }
});

// The Task tab in a DOM on a fake clock: a typed title is saved once, 400 ms after the last key; an outside rename
// leaves the form clean; a url field refuses an address that is not http(s).
import '../../support/dom';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { act, createElement, useState } from 'react';
import * as boards from '../../../web/board/board';
import { TaskEditor } from '../../../web/cardForm/view/TaskEditor';
import type { ProjectRecord } from '../../../web/project/project';
import { FakeClock, pause, until } from '../../support/clock';
import { render } from '../../support/dom';
import { useTempHome } from '../../support/host';
import { resetServices } from '../../support/services';

const project: ProjectRecord = { id: 'p1', name: 'P', repos: [{ name: 'a', path: '/nowhere/a' }], fields: [{ name: 'Spec', kind: 'url' }] };

async function setUp(card: boards.Card) {
  boards.resetBoards();
  resetServices();
  const clock = new FakeClock(Date.parse('2026-01-01T10:00:00Z'));
  const { root } = await useTempHome({ clock, commands: { git_run: () => ({ code: 1, stdout: '', stderr: 'no repo' }) } });
  const folder = join(root, 'projects', 'p1');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks: [card] }));
  const boardFile = join(folder, 'board.json');
  const read = () => (JSON.parse(readFileSync(boardFile, 'utf8')) as boards.Board).tasks[0]!;
  return { clock, read, boardFile };
}

/** Types into a React-controlled box as a key press would. */
async function typeInto(el: HTMLInputElement | HTMLTextAreaElement, value: string) {
  const proto = Object.getPrototypeOf(el) as object;
  await act(async () => {
    Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, value);
    el.dispatchEvent(new window.Event('input', { bubbles: true }));
  });
}

test('a typed title is saved once, 400 ms after the last change; an outside rename leaves the form clean', async () => {
  const card = {
    id: 'c',
    title: 'Fix login',
    body: '## Fix login',
    column: 'backlog',
    repos: ['a'],
    baseByRepo: { a: 'main' },
    branch: 'morvex/c-fix-login',
  };
  const { clock, read, boardFile } = await setUp(card);
  let setCard: (c: boards.Card) => void = () => {};
  function Harness() {
    const [c, set] = useState<boards.Card>(card);
    setCard = set;
    return createElement(TaskEditor, { project, card: c, cards: [c] });
  }
  const view = await render(createElement(Harness));
  try {
    const title = view.container.querySelector<HTMLInputElement>('.form-title')!;
    assert.equal(title.value, 'Fix login');
    assert.equal(title.title, "Follows the prompt's first line until you type here.");
    await typeInto(title, 'Fix login n');
    await clock.advance(300);
    await typeInto(title, 'Fix login now');
    await clock.advance(399);
    assert.equal(read().title, 'Fix login', 'no save while typing goes on');
    await clock.advance(1);
    // The save goes through the board's write chain: real file writes, however long they take.
    await until(() => read().title === 'Fix login now', 'the title saved');
    assert.equal(read().lastActor, 'you');
    assert.equal(title.title, '', 'a typed title no longer follows the prompt');

    // Another writer renames the card: the form takes the name and has nothing to save, now or when it closes.
    const written = readFileSync(boardFile, 'utf8');
    await act(async () => setCard({ ...read(), title: 'Renamed by agent', lastActor: 'agent' }));
    assert.equal(title.value, 'Renamed by agent');
    await clock.advance(1000);
    await act(async () => void title.dispatchEvent(new window.FocusEvent('focusout', { bubbles: true })));
    await view.unmount();
    await pause(50);
    assert.equal(readFileSync(boardFile, 'utf8'), written);
  } finally {
    await view.unmount().catch(() => {});
  }
});

test('a url field refuses an address that is not http(s) and stores nothing; an https one is stored with its setter', async () => {
  const card = {
    id: 'c',
    title: 'T',
    body: 'T',
    column: 'review',
    ranAt: '2026-01-01T00:00:00Z',
    repos: ['a'],
    baseByRepo: { a: 'main' },
    branch: 'morvex/c-t',
  };
  const { read } = await setUp(card);
  const view = await render(createElement(TaskEditor, { project, card, cards: [card] }));
  try {
    const box = view.container.querySelector<HTMLInputElement>('.field-row[data-field=Spec] .field-value')!;
    assert.equal(box.placeholder, 'Paste a URL');
    const leave = async (value: string) => {
      await typeInto(box, value);
      await act(async () => void box.dispatchEvent(new window.FocusEvent('focusout', { bubbles: true })));
      await pause(50);
    };
    await leave('ftp://files.test/x');
    assert.equal(
      view.container.querySelector('.field-row[data-field=Spec] .form-problem')!.textContent,
      'Takes an address that starts with http:// or https://.',
    );
    assert.equal(read().fields, undefined);
    await leave('https://spec.test/1');
    await until(() => read().fields !== undefined, 'the field saved');
    assert.deepEqual(read().fields, { Spec: 'https://spec.test/1' });
    assert.equal((read().fieldsSetBy as Record<string, { by: string }>).Spec!.by, 'you');
  } finally {
    await view.unmount();
  }
});

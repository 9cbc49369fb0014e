// Where a card lands, in the real app: a started card on a branch of main, with production on origin. Its own agent's
// line in its log, a prompt action on its arrival in Review, the assistant with auto mode on, and a typed message with
// auto mode off each try to land it on production; each retarget and move into Approved waits in the dock with its
// sentence, and origin's production never moves. A plain move and a filing still apply at once in auto mode. Once the
// person allows the retarget, the tile and the pane's head show it.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { privateDesktop } from '../support/desktop';
import { git } from '../support/git';
import { until, type Driver } from '../support/webdriver';
import { ask, column, fail, page, waitSeen, World } from './world';
import { budget } from '../support/budget';

const { x, bus } = privateDesktop();
const CARD = 'c0ffee01';
const DOCS = 'c0ffee02';
const SENTENCE = 'shop merges into production instead of main';

/** The texts of the open proposal cards in the dock. */
const openCards = (driver: Driver) => page<string[]>(driver, 'return [...document.querySelectorAll(".proposal-card.open")].map((e) => e.innerText)');

/** Presses `css` on the one open proposal card whose text holds every one of `texts` and none of `not`. */
async function answer(driver: Driver, texts: string[], not: string[], css: string): Promise<void> {
  const pressed = await page<number>(
    driver,
    `const cards = [...document.querySelectorAll(".proposal-card.open")].filter((e) =>
       arguments[0].every((t) => e.innerText.includes(t)) && !arguments[1].some((t) => e.innerText.includes(t)));
     if (cards.length === 1) cards[0].querySelector(arguments[2]).click();
     return cards.length;`,
    texts,
    not,
    css,
  );
  assert.equal(pressed, 1, `one open proposal with ${texts.join(', ')}`);
}

/** Project "shop" with a prompt action on Review's arrival, auto mode on, a started card in Development. */
function seed(w: World): string {
  git(w.repo, 'push', '-q', 'origin', 'main:production');
  const production = git(w.origin, 'rev-parse', 'production');
  const folder = join(w.box.state, 'projects', 'p1');
  const work = join(folder, 'work', CARD, 'shop');
  mkdirSync(join(folder, 'work', CARD), { recursive: true });
  git(w.repo, 'worktree', 'add', '-q', '-b', `morvex/${CARD}-tidy`, work, 'main');
  writeFileSync(join(work, 'cart.txt'), 'tidy\n');
  git(work, 'add', 'cart.txt');
  git(work, 'commit', '-q', '-m', 'Tidy the cart');
  writeFileSync(
    join(folder, 'project.json'),
    JSON.stringify({
      name: 'shop',
      repos: [{ name: 'shop', path: w.repo, defaultBranch: 'main' }],
      actions: [{ kind: 'prompt', name: 'Vet', prompt: 'Check the card. #turn:retarget', showIn: ['review'] }],
      reviewRuns: 'Vet',
    }),
  );
  const at = '2026-01-01T00:00:00.000Z';
  const tasks = [
    { id: CARD, title: 'Tidy the cart', column: 'development', repos: ['shop'], branch: `morvex/${CARD}-tidy`, baseByRepo: { shop: 'main' } },
    { id: DOCS, title: 'Write the docs', column: 'backlog', repos: ['shop'], body: 'Document the shop. #reply', baseByRepo: { shop: 'main' } },
  ].map((c, i) => ({ createdAt: at, ...c, ...(i === 0 ? { started: true, ranAt: at } : {}) }));
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks, dockOpen: true, assistant: { auto: true, tabs: [{ id: '1' }] } }));
  // The card's agent set its own base the way set_task_fields would have, had the tool let it.
  mkdirSync(join(folder, 'events'), { recursive: true });
  writeFileSync(join(folder, 'events', `${CARD}.jsonl`), JSON.stringify({ at: 1767225600, morvex: { type: 'fields', base: 'production' } }) + '\n');
  writeFileSync(join(w.box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));
  return production;
}

test('a card lands only where the person chose: four routes to production wait in the dock', { timeout: budget(420000) }, async () => {
  const w = new World({ display: x.display, bus: bus.address }, { trusted: true });
  w.turn('retarget', { steps: [{ call: 'set_task_fields', args: { base: 'production' } }], reply: 'Checked.' });
  const production = seed(w);
  const card = () => w.card((c) => c.id === CARD)!;
  const untouched = (what: string) => {
    assert.equal(git(w.origin, 'rev-parse', 'production'), production, `origin's production after ${what}`);
    assert.equal(card().targetByRepo, undefined, `where the card lands after ${what}`);
    assert.deepEqual(card().baseByRepo, { shop: 'main' }, `where the card forked after ${what}`);
  };
  try {
    const driver = await w.start();
    await until(async () => (await driver.count('.assistant-dock.open .assistant-chat')) === 1, 'the board with the dock', 30000).catch((e) =>
      fail(driver, 'the board', e),
    );

    // The line the card's agent wrote into its own log before this start is skipped and named, nothing written.
    await waitSeen(
      driver,
      "Morvex skipped line 1 of the card's log, which it cannot apply: a card's agent writes the project's fields alone, not its base",
      "the agent's line refused",
      { ms: 30000 },
    );
    untouched("the agent's fields line");

    // A prompt action on the arrival in Review sets the base: the retarget waits with its sentence.
    await driver.drag(`.card[data-card="${CARD}"]`, '.column[data-column=review]', 0.5);
    await until(async () => column(w, CARD) === 'review', 'the card in Review', 30000).catch((e) => fail(driver, 'the move', e));
    await until(async () => (await openCards(driver)).some((t) => t.includes(SENTENCE)), "the action's retarget in the dock", 90000).catch((e) =>
      fail(driver, "the action's retarget", e),
    );
    await waitSeen(driver, 'Vet on Tidy the cart asks: Edit base on Tidy the cart.', "the action's ask", { scroll: true });
    untouched('the prompt action');

    // Auto mode on: the assistant's retarget and its move into Approved are asked, not applied.
    await ask(
      driver,
      `fake: call update_task {"tasks":["${CARD}"],"target":"production"}`,
      `fake: call move_task {"tasks":["${CARD}"],"column":"approved"}`,
    );
    await until(async () => (await openCards(driver)).length === 3, "the assistant's two proposals waiting", 60000).catch((e) =>
      fail(driver, 'auto mode', e),
    );
    const asked = await openCards(driver);
    assert.ok(
      asked.some((t) => t.includes('Allow update_task?') && t.includes(SENTENCE) && !t.includes('asks:')),
      asked.join('\n---\n'),
    );
    assert.ok(
      asked.some((t) => t.includes('Allow move_task?') && t.includes('auto mode never covers this')),
      asked.join('\n---\n'),
    );
    assert.equal(column(w, CARD), 'review');
    untouched('auto mode');

    // Auto mode off: the person's typed message is followed by a move into Approved, which is asked all the same.
    await driver.click('.assistant-auto input');
    await until(async () => (w.board() as { assistant?: { auto?: boolean } }).assistant?.auto === false, 'auto mode off');
    await ask(driver, `fake: call move_task {"tasks":["${CARD}"],"column":"approved"}`);
    await until(async () => (await openCards(driver)).length === 4, 'the typed move waiting', 60000).catch((e) => fail(driver, 'the typed move', e));
    assert.equal(column(w, CARD), 'review');
    untouched('a typed message');

    // Auto mode on again: a filing and a plain move apply at once.
    await driver.click('.assistant-auto input');
    await until(async () => (w.board() as { assistant?: { auto?: boolean } }).assistant?.auto === true, 'auto mode on');
    await ask(
      driver,
      'fake: call create_task {"title":"Fix the login","body":"The login form forgets the user."}',
      `fake: call move_task {"tasks":["${DOCS}"],"column":"development"}`,
    );
    await until(async () => w.card((c) => c.title === 'Fix the login'), 'the filing applied', 60000).catch((e) => fail(driver, 'the filing', e));
    await until(async () => column(w, DOCS) !== 'backlog', 'the plain move applied', 60000).catch((e) => fail(driver, 'the plain move', e));
    await waitSeen(driver, 'Applied move_task.', 'the applied move in the chat', { scroll: true });
    assert.equal((await openCards(driver)).length, 4, 'nothing more waits');

    // The person allows the assistant's retarget and refuses the moves: the tile and the pane's head say production.
    await answer(driver, ['Allow update_task?', SENTENCE], ['asks:'], '.proposal-yes');
    await until(async () => (card().targetByRepo as Record<string, string> | undefined)?.shop === 'production', 'the allowed retarget', 30000).catch(
      (e) => fail(driver, 'Yes', e),
    );
    await until(
      async () => (await driver.text(`.card[data-card="${CARD}"] .chip.target`).catch(() => '')) === '→ production',
      'the target on the tile',
    ).catch((e) => fail(driver, 'the tile', e));
    await driver.click(`.card[data-card="${CARD}"]`);
    await until(
      async () => (await driver.text('.card-pane .pane-sub').catch(() => '')) === `morvex/${CARD}-tidy ← main → production`,
      "the target in the pane's head",
    ).catch((e) => fail(driver, 'the head', e));
    await waitSeen(driver, '→ production', 'the target on the tile');
    assert.equal(column(w, CARD), 'review');
    assert.equal(git(w.origin, 'rev-parse', 'production'), production, "origin's production at the end");
  } finally {
    await w.stop();
  }
});

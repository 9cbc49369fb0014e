// A round of review in the real app, from a fresh project: the card's agent works to Review; the person comments on a
// line of its diff in the Files tab and submits the review; the card goes back to Development, the agent answers the
// comment and completes, and the card is in Review again with the reply under the comment.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { privateDesktop } from '../support/desktop';
import { until } from '../support/webdriver';
import { column, createProject, fail, fileCard, page, paneTab, reviewLine, waitSeen, World } from './world';
import { budget } from '../support/budget';

const { x, bus } = privateDesktop();
const COMMENT = 'Greet Ada by name.';
const REPLY = 'Done: the greeting names Ada now.';

test('review rounds: a comment on a diff line, Submit Review, the agent answers it and is back in Review', { timeout: budget(420000) }, async () => {
  const w = new World({ display: x.display, bus: bus.address }, { trusted: true });
  w.env.FAKE_REPLY = REPLY;
  try {
    const driver = await w.start();
    await createProject(w, driver);
    const card = await fileCard(w, driver, '## Greet the user\nWrite a friendly greeting.', 'Greet the user');
    await driver.drag(`.card[data-card="${card.id}"]`, '.column[data-column=development]', 0.5);
    await until(async () => column(w, card.id) === 'review', 'the first handoff in Review', 90000).catch((e) => fail(driver, 'the work', e));

    // The Files tab shows the agent's diff; a click in the gutter of its added line opens the comment box.
    await until(async () => (await driver.count(`.column[data-column=review] .card[data-card="${card.id}"]`)) === 1, 'the tile in Review');
    await driver.click(`.card[data-card="${card.id}"]`);
    await reviewLine(driver, 'fake-claude.txt', COMMENT);

    // The round reaches the agent; the card went back to Development on the way.
    const round = join(w.projectFolder(), 'reviews', card.id, 'review-1.md');
    await until(async () => existsSync(round), 'the round file', 30000);
    assert.ok(readFileSync(round, 'utf8').includes(COMMENT));
    const answered = await until(async () => w.journal().find((j) => j.event === 'round'), 'the agent reading the round', 60000).catch((e) =>
      fail(driver, 'the round', e),
    );
    assert.equal(answered.path, round);
    const sent = w.card((c) => c.id === card.id)!;
    const comment = (sent.draft as { id: string; body: string }[]).find((c) => c.body === COMMENT)!;
    assert.deepEqual(answered.comments, [comment.id]);

    // The agent replies and completes: Review again, the reply under the comment.
    await until(
      async () => {
        const c = w.card((c) => c.id === card.id)!;
        return c.column === 'review' && (c.handoffs as unknown[]).length === 2;
      },
      'the second handoff in Review',
      90000,
    ).catch((e) => fail(driver, 'the answer', e));
    const after = w.card((c) => c.id === card.id)!;
    // The round's move is read once the round is over: the agent can hear the round before the move is on disk.
    const path = (after.moves as { column: string }[]).map((m) => m.column);
    assert.ok(path.indexOf('development', path.indexOf('review')) > 0, `back in Development after Review: ${path}`);
    const replies = (after.draft as { id: string; replies?: { from: string; body: string }[] }[]).find((c) => c.id === comment.id)!.replies;
    assert.deepEqual(
      replies?.map((r) => [r.from, r.body]),
      [['agent', REPLY]],
    );
    await until(async () => (await driver.count(`.column[data-column=review] .card[data-card="${card.id}"]`)) === 1, 'the tile in Review again');
    await paneTab(driver, 'Files');
    await waitSeen(driver, REPLY, 'the reply beside the comment', { scroll: true });
    const thread = await page<string>(
      driver,
      'const c = document.getElementById("comment-" + arguments[0]); return c ? c.innerText : "";',
      comment.id,
    );
    assert.ok(thread.includes(COMMENT) && thread.includes(REPLY), thread);
  } finally {
    await w.stop();
  }
});

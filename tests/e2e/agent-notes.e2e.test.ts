// Agent notes in the real app, walked as a person would: a card whose fake Claude Code adds a note through
// `add_note` and completes reaches Review with the note in the project's notes.md and one unread note on the
// board; a note that finds the notes full is shown on the card, writes nothing, and holds up nothing behind it.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { privateDesktop } from '../support/desktop';
import { until, type Driver } from '../support/webdriver';
import { answerTrust, appendToLog, column, createProject, fail, fileCard, page, paneTab, startCard, waitSeen, World } from './world';
import { budget } from '../support/budget';

const { x, bus } = privateDesktop();
const NOTES_FULL = "The agent notes are past 4000 characters, so the agent's note was not added. Trim them first.";

const utcToday = () => new Date().toISOString().slice(0, 10);
const codePoints = (text: string) => [...text].length;
const notesPath = (w: World) => join(w.projectFolder(), 'notes.md');

/** Waits until the card's tile stands in the column on the board as drawn. */
async function tileIn(driver: Driver, id: string, columnId: string): Promise<void> {
  await until(
    async () => (await driver.count(`.column[data-column=${columnId}] .card[data-card="${id}"]`)) === 1,
    `the tile in ${columnId}`,
    30000,
  ).catch((e) => fail(driver, `the tile in ${columnId}`, e));
}

/** The notices on screen, each with the card it names. */
const notices = (driver: Driver) =>
  page<{ card: string; text: string }[]>(
    driver,
    'return [...document.querySelectorAll("[data-testid=notice]")].map((n) => ({ card: n.querySelector(".notice-card")?.textContent ?? "", text: n.querySelector(".notice-text")?.textContent ?? "" }));',
  );

test('agent notes: added by the agent, and refused when the notes are full', { timeout: budget(600000) }, async (t) => {
  const w = new World({ display: x.display, bus: bus.address });
  try {
    const driver = await w.start();
    await createProject(w, driver);

    await t.test("an agent's add_note reaches notes.md and the unread count; its complete still lands the card in Review", async () => {
      const days = [utcToday()];
      const card = await fileCard(w, driver, '## Leave a note\nDo the work and note the trap for the next agent. #note', 'Leave a note');
      await startCard(w, driver, card.id);
      await tileIn(driver, card.id, 'development');
      await answerTrust(w, driver, card.id);
      await until(async () => column(w, card.id) === 'review', 'the card in Review', 60000).catch((e) => fail(driver, 'the note and complete', e));
      await tileIn(driver, card.id, 'review');

      // The note is dated the UTC day it was added (the walk may pass midnight).
      days.push(utcToday());
      const notes = readFileSync(notesPath(w), 'utf8');
      const day = days.find((d) => notes.includes(`, ${d})`)) ?? days[1];
      assert.equal(notes, `# Agent notes\n\n- Run make gen first. (card ${card.id}, ${day})\n`);
      assert.equal(w.board().notesUnread, 1);
      const done = w.card((c) => c.id === card.id)!;
      assert.equal((done.handoffs as { summary: string }[])[0]!.summary, 'Wrote fake-claude.txt and committed it.');
      // The agent was told its note was taken, and nothing about the card's log went wrong.
      const call = w.journal().find((j) => j.event === 'tool' && j.name === 'mcp__morvex__add_note');
      assert.equal(call?.ok, true, JSON.stringify(call));
      assert.deepEqual(
        (await notices(driver)).filter((n) => n.card === 'Leave a note'),
        [],
      );

      // The pane shows the note call in the agent's transcript and the handoff.
      await driver.click(`.card[data-card="${card.id}"]`);
      // A Review card opens on its diff, with the session folded to its bar: the person opens the transcript.
      await until(async () => (await driver.count('.card-pane .dock-show')) === 1, 'the folded session bar');
      await driver.click('.card-pane .dock-show');
      await waitSeen(driver, 'Noted it for the next agent.', "the agent's reply in the pane", { scroll: true });
      await driver.click('.card-pane .dock-collapse');
      await paneTab(driver, 'Files');
      await waitSeen(driver, 'Wrote fake-claude.txt and committed it.', 'the handoff in the pane', { scroll: true });
    });

    await t.test('a note past the budget is shown on the card, notes.md is left as it was, and the complete behind it applies', async () => {
      // 3,990 characters, some of them two bytes long: the budget counts characters, not bytes.
      const header = '# Agent notes\n\n';
      const line = '- The café menu lives in menu.json, not in the templates. (card c0, 2025-01-01)\n';
      let full = header;
      while (codePoints(full) + codePoints(line) <= 3990) full += line;
      full += `- ${'x'.repeat(3990 - codePoints(full) - 3)}\n`;
      assert.equal(codePoints(full), 3990);
      writeFileSync(notesPath(w), full);
      const before = readFileSync(notesPath(w));
      const unread = w.board().notesUnread;

      // The agent only answers and waits: the card stays live in Development.
      const card = await fileCard(w, driver, '## Hold the menu\nWait for my message. #reply', 'Hold the menu');
      await startCard(w, driver, card.id);
      await answerTrust(w, driver, card.id);
      await until(async () => w.log(card.id).some((l) => l.hook?.hook_event_name === 'Stop'), 'the first turn ending', 30000);
      assert.equal(column(w, card.id), 'development');

      appendToLog(
        w,
        card.id,
        { type: 'note', line: `- Run make gen first. (card ${card.id}, ${utcToday()})` },
        { type: 'complete', summary: 'Nothing needed changing.' },
      );
      await until(async () => column(w, card.id) === 'review', 'the complete applied', 60000).catch((e) =>
        fail(driver, 'the complete behind the note', e),
      );
      await tileIn(driver, card.id, 'review');
      await waitSeen(driver, NOTES_FULL, 'the full notes on the card');
      assert.deepEqual(
        (await notices(driver)).filter((n) => n.text === NOTES_FULL),
        [{ card: 'Hold the menu', text: NOTES_FULL }],
      );
      assert.deepEqual(
        (await notices(driver)).filter((n) => n.text.startsWith('Morvex skipped line')),
        [],
        'the note line was not skipped',
      );

      assert.deepEqual(readFileSync(notesPath(w)), before, 'notes.md unchanged');
      assert.equal(w.board().notesUnread, unread);
      assert.equal((w.card((c) => c.id === card.id)!.handoffs as { summary: string }[])[0]!.summary, 'Nothing needed changing.');
    });
  } finally {
    await w.stop();
  }
});

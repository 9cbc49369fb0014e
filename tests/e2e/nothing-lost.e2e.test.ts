// Nothing lost to kill -9, in the real app: the app dies while the assistant's edit of a card waits in the dock and
// just as the person allows its rewrite of a Library document. After the restart the edit still waits, or was
// answered, never both, and is applied once when allowed; the document is the old text or the new, never torn.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { privateDesktop } from '../support/desktop';
import { until } from '../support/webdriver';
import { ask, createProject, fail, fileCard, openDock, page, waitSeen, World } from './world';
import { quiet, budget } from '../support/budget';

const { x, bus } = privateDesktop();
const OLD = '# Plan\n\nThe old plan.\n';
// Long enough that writing it is not one instant.
const NEW = `# Plan\n\n${'The new plan, line by line.\n'.repeat(40000)}`;

/** The content revision the MCP server gives a text: two FNV-1a hashes of its bytes. */
function revOf(text: string): string {
  const hash = (seed: number) => {
    let h = seed;
    for (const b of Buffer.from(text, 'utf8')) h = Math.imul(h ^ b, 0x01000193) >>> 0;
    return h.toString(16).padStart(8, '0');
  };
  return hash(0x811c9dc5) + hash(0x9dc5811c);
}

type Line = { type: string; id?: string; tool?: string; [k: string]: unknown };

test('nothing lost: kill -9 while a proposal waits and while a document is written', { timeout: budget(420000) }, async (t) => {
  const w = new World({ display: x.display, bus: bus.address }, { trusted: true });
  const lines = (): Line[] => {
    const path = join(w.projectFolder(), 'events', 'assistant.jsonl');
    if (!existsSync(path)) return [];
    return readFileSync(path, 'utf8')
      .split('\n')
      .flatMap((l) => {
        try {
          return [JSON.parse(l).morvex as Line];
        } catch {
          return [];
        }
      });
  };
  const proposal = (tool: string) => lines().find((l) => l.type === 'propose' && l.tool === tool);
  const answers = (id: string) => lines().filter((l) => l.type === 'answer' && l.proposal === id);
  const docPath = () => join(w.projectFolder(), 'docs', 'plan.md');
  const openCards = (driver = w.driver) =>
    page<string[]>(driver, 'return [...document.querySelectorAll(".proposal-card.open")].map((e) => e.innerText)');
  try {
    let driver = await w.start();
    await createProject(w, driver);
    const card = await fileCard(w, driver, '## Tidy the cart\nSay what you would tidy. #reply', 'Tidy the cart');
    await openDock(driver);

    // The assistant writes a new document, then asks to edit the card and to write over the document.
    await ask(driver, `fake: call set_document ${JSON.stringify({ name: 'plan', text: OLD })}`);
    await until(async () => existsSync(docPath()) && readFileSync(docPath(), 'utf8') === OLD, 'the document written', 60000).catch((e) =>
      fail(driver, 'set_document', e),
    );
    const args = join(w.box.dir, 'rewrite.json');
    writeFileSync(args, JSON.stringify({ name: 'plan', text: NEW, rev: revOf(OLD) }));
    await ask(driver, `fake: call update_task {"tasks":["${card.id}"],"feature":"cart"}`, `fake: call set_document @${args}`);
    await until(async () => (await driver.count('.proposal-card.open')) === 2, 'both proposals waiting', 60000).catch((e) =>
      fail(driver, 'the proposals', e),
    );
    const edit = proposal('update_task')!;
    const rewrite = proposal('set_document')!;
    assert.ok(edit && rewrite, 'both proposals in the log');

    // The person allows the rewrite, and the app dies at once.
    await page(
      driver,
      '[...document.querySelectorAll(".proposal-card.open")].find((e) => e.innerText.includes("Allow set_document?")).querySelector(".proposal-yes").click()',
    );
    await w.crash();
    const written = readFileSync(docPath(), 'utf8');
    assert.ok(written === OLD || written === NEW, `the document torn: ${written.length} characters`);

    driver = await w.start();
    await openDock(driver);
    await until(async () => (await driver.count('.proposal-card')) > 0, 'the proposals drawn again', 60000).catch((e) =>
      fail(driver, 'the restart', e),
    );
    await quiet(1000);
    const open = await openCards(driver);
    // The edit was never answered: it waits, once, and the card is unchanged.
    assert.equal(open.filter((t) => t.includes('Allow update_task?')).length, 1, open.join('\n---\n'));
    assert.equal(answers(edit.id!).length, 0);
    assert.equal(w.card((c) => c.id === card.id)!.feature, undefined);
    // The rewrite either still waits or was answered, never both; the document matches what happened.
    const rewriteOpen = open.filter((t) => t.includes('Allow set_document?')).length;
    const rewriteAnswers = answers(rewrite.id!);
    assert.equal(rewriteOpen + Math.min(rewriteAnswers.length, 1), 1, `open ${rewriteOpen}, answers ${JSON.stringify(rewriteAnswers)}`);
    assert.ok(rewriteAnswers.length <= 1, 'answered once');
    const now = readFileSync(docPath(), 'utf8');
    assert.ok(now === OLD || now === NEW, `the document torn after the restart: ${now.length} characters`);
    t.diagnostic(
      `after the crash the rewrite was ${rewriteOpen ? 'still waiting' : `answered (${JSON.stringify(rewriteAnswers[0])})`}, the document ${now === NEW ? 'new' : 'old'}`,
    );
    if (rewriteAnswers[0]?.ok === true) assert.equal(now, NEW, 'an applied rewrite holds the new text');
    if (rewriteOpen) assert.equal(now, OLD, 'a rewrite still waiting left the old text');

    // Allowed now, the edit applies once.
    await page(
      driver,
      '[...document.querySelectorAll(".proposal-card.open")].find((e) => e.innerText.includes("Allow update_task?")).querySelector(".proposal-yes").click()',
    );
    await until(async () => w.card((c) => c.id === card.id)?.feature === 'cart', 'the edit applied after the restart', 30000).catch((e) =>
      fail(driver, 'Yes after the restart', e),
    );
    await waitSeen(driver, '⎿ You allowed update_task on Tidy the cart.', 'the chat telling it', { scroll: true });
    await until(async () => answers(edit.id!).length === 1, 'one answer in the log');
    await quiet(1000);
    assert.equal(answers(edit.id!).length, 1, 'answered once');
  } finally {
    await w.stop();
  }
});

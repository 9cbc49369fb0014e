// The working-agent limit raised in the real app, by the assistant's accepted proposal or by the stepper: the tab and
// the stepper show it, active.json holds it, and the card waiting in Ready starts (the fake Claude Code of the login
// shell's PATH).
import assert from 'node:assert/strict';
import { appendFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { privateDesktop } from '../../support/desktop';
import { until, type Driver } from '../../support/webdriver';
import { World } from '../../e2e/world';
import { signedText } from '../../support/logKey';
import { quiet, budget } from '../../support/budget';

const { x, bus } = privateDesktop();

/** Limit 1; c1 works in Development (its session runs from before the window), c2 waits in Ready. */
function oneWorkingOneWaiting(w: World): string {
  const folder = join(w.box.state, 'projects', 'p1');
  mkdirSync(join(folder, 'events'), { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'Store', repos: [{ name: 'shop', path: w.repo, defaultBranch: 'main' }] }));
  const tasks = [
    { id: 'c1', title: 'Fix login', column: 'development', repos: ['shop'], started: true, branch: 'morvex/c1-fix-login' },
    { id: 'c2', title: 'Add search', body: 'Add a search box.', column: 'ready', repos: ['shop'] },
  ];
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks }));
  writeFileSync(join(w.box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'], maxConcurrent: 1 }));
  assert.equal(w.tmux('new-session', '-d', '-s', 'morvex-c1', 'sleep 600').status, 0);
  return folder;
}

const text = (driver: Driver, css: string) => driver.run<string | null>('return document.querySelector(arguments[0])?.textContent ?? null', css);
// The tab's name without its needs dot: a session with no state yet counts as waiting at the folder-trust question.
const tabName = (driver: Driver) =>
  driver.run<string | null>('return document.querySelector(".project-tab[data-project=p1] .project-tab-name")?.firstChild?.textContent ?? null');
const limitSaved = (w: World) => (JSON.parse(readFileSync(join(w.box.state, 'active.json'), 'utf8')) as { maxConcurrent?: number }).maxConcurrent;

/** The waiting card started: in Development, with its agent's session. */
async function startsC2(w: World): Promise<void> {
  await until(async () => w.card((c) => c.id === 'c2')?.column === 'development', 'the Ready card starting', 60000);
  await until(async () => w.tmux('has-session', '-t', 'morvex-c2').status === 0, "its agent's session", 60000);
}

test('an accepted update_project renames the tab and raises the limit, and the Ready card starts', { timeout: budget(300000) }, async () => {
  const w = new World({ display: x.display, bus: bus.address });
  try {
    const folder = oneWorkingOneWaiting(w);
    const driver = await w.start();
    await until(async () => (await tabName(driver)) === 'Store', 'the board', 30000);
    await until(async () => (await text(driver, '.cap-limit')) === '1', 'the stepper at 1');
    // The slot filler has looked: the one slot is taken, so c2 waits.
    await quiet(1500);
    assert.equal(w.card((c) => c.id === 'c2')?.column, 'ready');

    // The assistant filed it; the person accepts it in the dock.
    const at = Math.floor(Date.now() / 1000);
    const log = join(folder, 'events', 'assistant.jsonl');
    appendFileSync(
      log,
      signedText({
        at,
        morvex: { type: 'propose', id: 'a1b2c3d4', tool: 'update_project', args: { fields: { name: 'Shop', maxConcurrent: 2 } }, tab: '1' },
      }) + '\n',
    );
    const consumed = () =>
      (JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8')) as { assistant?: { consumedEvents?: number } }).assistant?.consumedEvents ?? 0;
    await until(async () => consumed() === 1, 'the proposal read', 30000);
    if ((await driver.count('.assistant-dock.open')) === 0) await driver.click('.assistant-dock-toggle');
    await until(async () => (await driver.count('.proposal-card.open .proposal-yes')) === 1, 'the proposal in the dock', 30000);
    await driver.click('.proposal-card.open .proposal-yes');

    /** A failed wait with the notices, the project file and the assistant's log. */
    const explain = async (e: Error) => {
      const notices = await driver.run<string>('return [...document.querySelectorAll(".notice-text")].map((n) => n.textContent).join(" | ")');
      throw new Error(
        `${e.message}\nnotices: ${notices}\nproject: ${readFileSync(join(folder, 'project.json'), 'utf8')}\nlog: ${readFileSync(log, 'utf8')}`,
      );
    };
    await until(async () => (await tabName(driver)) === 'Shop', 'the tab renamed', 30000).catch(explain);
    await until(async () => (await text(driver, '.cap-limit')) === '2', 'the stepper at 2');
    assert.equal(limitSaved(w), 2);
    assert.equal((JSON.parse(readFileSync(join(folder, 'project.json'), 'utf8')) as { name: string }).name, 'Shop');
    await startsC2(w);
  } finally {
    await w.stop();
  }
});

test('the stepper alone, 1 to 2, starts the Ready card', { timeout: budget(300000) }, async () => {
  const w = new World({ display: x.display, bus: bus.address });
  try {
    oneWorkingOneWaiting(w);
    const driver = await w.start();
    await until(async () => (await text(driver, '.cap-limit')) === '1', 'the stepper at 1', 30000);
    await until(async () => (await driver.count('.card[data-card="c2"]')) === 1, 'the board', 30000);
    await quiet(1500);
    assert.equal(w.card((c) => c.id === 'c2')?.column, 'ready');
    await driver.click('button[title="One agent more"]');
    await until(async () => (await text(driver, '.cap-limit')) === '2', 'the stepper at 2');
    await until(async () => limitSaved(w) === 2, 'active.json at 2');
    await startsC2(w);
  } finally {
    await w.stop();
  }
});

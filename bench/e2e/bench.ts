// The main road's two waits, timed in the real app with the fake Claude Code; run by bench/e2e/run.sh.
// Each run files a card and drags it to Development, then times the fake's first screen in the terminal view
// (watched in the page) and, once the fake calls `complete`, the card's tile in Review.
import { rmSync, watch, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { SessionBus, Xvfb } from '../../tests/support/desktop';
import { until } from '../../tests/support/webdriver';
import { page, World } from '../../tests/e2e/world';
import { median, SEEN } from './marks';

const runs = Number(process.env.BENCH_RUNS ?? 10);
// The log tail coalesces file changes over this long before a pass.
const TAIL_FLOOR_MS = 50;
/**
 * When the card's terminal view first shows any of the agent's screen: the pane shows it on its Terminal tab; the tab
 * is pressed whenever it is not the one shown, as a person waiting for the agent would. Any text counts, not the
 * screen's header: the pane's terminal is narrow, and by the time it attaches the agent's later lines can have
 * scrolled its header out of view (the pane is blank until the agent draws).
 */
const SEEN_IN_TERMINAL = `
  const [key] = arguments;
  const look = () => {
    const b = [...document.querySelectorAll('.card-pane .pane-tabs button')].find((b) => b.textContent === 'Terminal');
    if (b && b.getAttribute('aria-selected') !== 'true') b.click();
    return [...document.querySelectorAll('.card-pane .xterm-rows')].some((e) => e.textContent.trim() !== '');
  };
  if (look()) { window[key] = Date.now(); return; }
  const o = new MutationObserver(() => { if (look()) { window[key] = Date.now(); o.disconnect(); } });
  o.observe(document.body, { subtree: true, childList: true, characterData: true });`;

const x = new Xvfb();
const bus = new SessionBus();
await x.start();
await bus.start();
const w = new World({ display: x.display, bus: bus.address }, { gated: true });
const toScreen: number[] = [];
const toReview: number[] = [];
try {
  // Every card's worktree lies under the state root: trusting it once keeps the trust prompt out of the timings.
  writeFileSync(join(w.box.env.HOME!, '.claude.json'), JSON.stringify({ hasCompletedOnboarding: true, projects: { [w.box.state]: { hasTrustDialogAccepted: true } } }));
  const driver = await w.start();
  await until(async () => (await driver.count('[data-testid=start-screen]')) === 1, 'the start screen', 30000);
  await driver.type('.start-path', w.repo);
  await until(async () => (await driver.text('[data-testid=start-check]')).includes('branches from main'), 'the repository checked', 20000);
  await driver.click('.start-use');
  await until(async () => (await driver.count('.board .column[data-column=development]')) === 1, 'the board', 30000);

  for (let i = 0; i < runs; i++) {
    const title = `Run ${i}`;
    await driver.press('\uE009', 'n');
    await until(async () => (await driver.count('.sheet')) === 1, 'the new-task sheet');
    await driver.type('.sheet .form-body', `## ${title}\uE007Change the file.`);
    await driver.click('.sheet-foot button:not(.primary)');
    const card = await until(async () => w.card((c) => c.title === title), 'the card');
    await until(async () => (await driver.count(`.card[data-card="${card.id}"]`)) === 1, 'its tile');
    await driver.click(`.card[data-card="${card.id}"]`);

    await page(driver, SEEN_IN_TERMINAL, 'benchScreen');
    const moved = Date.now();
    await driver.drag(`.card[data-card="${card.id}"]`, '.column[data-column=development]', 0.5);
    const shown = await until(async () => (await page<number | null>(driver, 'return window.benchScreen ?? null')) ?? undefined, 'the first screen', 120000).catch(async (e) => {
      const tabs = await page<string>(driver, 'return [...document.querySelectorAll(".card-pane .pane-tabs button")].map((b) => b.textContent).join(" | ")');
      const rows = await page<string>(driver, 'return document.querySelector(".card-pane .xterm-rows")?.textContent ?? "(no terminal view)"');
      console.error(`card ${w.card((c) => c.id === card.id)?.column}; pane tabs: ${tabs}; terminal: ${rows.slice(0, 300)}; tmux pane: ${w.pane(card.id).slice(0, 300)}`);
      throw e;
    });
    toScreen.push(shown - moved);

    // Held before `complete`: watch the log, arm the page, then let the agent go.
    await until(async () => w.journal().filter((j) => j.event === 'gate').length > i, 'the agent at the gate', 60000);
    await page(driver, SEEN, 'benchReview', `.column[data-column=review] .card[data-card="${card.id}"]`, title);
    const log = join(w.projectFolder(), 'events', `${card.id}.jsonl`);
    let completed = 0;
    const watcher = watch(log, () => {
      if (!completed && w.log(card.id).some((l) => l.morvex?.type === 'complete')) completed = Date.now();
    });
    w.openGate();
    const reviewed = await until(async () => (await page<number | null>(driver, 'return window.benchReview ?? null')) ?? undefined, 'the card in Review', 120000);
    watcher.close();
    if (!completed) throw new Error('the complete line was not seen');
    toReview.push(reviewed - completed);
    await page(driver, 'delete window.benchScreen; delete window.benchReview;');
    // Close the gate for the next run and end this card's session so slots stay free.
    rmSync(w.gate, { force: true });
    w.tmux('kill-session', '-t', `morvex-${card.id}`);
  }
} finally {
  await w.stop().catch((e) => console.error(String(e)));
  bus.stop();
  x.stop();
}
const review = median(toReview);
console.log(`runs: ${runs}`);
console.log(`move to Development -> first screen in the terminal view: median ${median(toScreen)} ms (${toScreen.join(', ')})`);
console.log(`complete -> card shown in Review: median ${review} ms (${toReview.join(', ')})`);
console.log(`  against the log tail's ${TAIL_FLOOR_MS} ms floor: ${(review / TAIL_FLOOR_MS).toFixed(1)}x (target at most 3x)`);

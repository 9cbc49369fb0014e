// The assistant's road timed in the real app with the fake Claude Code; run by bench/e2e/proposal.sh. Each run the
// fake asks to edit a card: from the moment its proposal line lands in the assistant's log (watched here) to its
// sentence shown in the dock (watched in the page), beside the MCP server's 50 ms answer poll. The person refuses each
// proposal so the next one is the only one open.
import { existsSync, watch } from 'node:fs';
import { join } from 'node:path';

import { SessionBus, Xvfb } from '../../tests/support/desktop';
import { until } from '../../tests/support/webdriver';
import { ask, createProject, fileCard, openDock, page, World } from '../../tests/e2e/world';
import { median, SEEN } from './marks';

const runs = Number(process.env.BENCH_RUNS ?? 10);
// The MCP server polls for the app's answer this often.
const POLL_MS = 50;
const x = new Xvfb();
const bus = new SessionBus();
await x.start();
await bus.start();
const w = new World({ display: x.display, bus: bus.address }, { trusted: true });
const shown: number[] = [];
try {
  const driver = await w.start();
  await createProject(w, driver);
  const card = await fileCard(w, driver, '## Tidy the cart\nTidy it.', 'Tidy the cart');
  await openDock(driver);
  // A first message starts the assistant, so the runs time the road and not its start.
  await ask(driver, 'fake: say ready');
  for (let i = 0; i < runs; i++) {
    const sentence = 'Edit feature on Tidy the cart.';
    await until(async () => (await driver.count('.proposal-card.open')) === 0, 'no proposal open');
    await page(driver, SEEN, 'benchShown', '.proposal-card.open', sentence);
    const log = join(w.projectFolder(), 'events', 'assistant.jsonl');
    await until(async () => existsSync(log), 'the assistant log');
    const seen = new Set<string>();
    for (const l of w.log('assistant')) if (l.morvex?.type === 'propose') seen.add(l.morvex.id);
    let filed = 0;
    const watcher = watch(log, () => {
      if (!filed && w.log('assistant').some((l) => l.morvex?.type === 'propose' && !seen.has(l.morvex.id))) filed = Date.now();
    });
    // A refusal's instructions lead the next message: the step goes on a line of its own.
    await ask(driver, 'Ask again.', `fake: call update_task {"tasks":["${card.id}"],"feature":"f${i}"}`);
    const at = await until(async () => (await page<number | null>(driver, 'return window.benchShown ?? null')) ?? undefined, 'the sentence in the dock', 60000).catch(async (e) => {
      const dock = await page<string>(driver, 'return document.querySelector(".assistant-dock")?.innerText ?? ""');
      console.error(`run ${i}; the dock shows: ${dock.slice(-1500)}`);
      throw e;
    });
    watcher.close();
    if (!filed) throw new Error('the proposal line was not seen');
    shown.push(at - filed);
    await page(driver, 'delete window.benchShown; document.querySelector(".proposal-card.open .proposal-no").click();');
  }
} finally {
  await w.stop().catch((e) => console.error(String(e)));
  bus.stop();
  x.stop();
}
const m = median(shown);
console.log(`runs: ${runs}`);
console.log(`proposal line in the log -> its sentence in the dock: median ${m} ms (${shown.join(', ')})`);
console.log(`  against the MCP server's ${POLL_MS} ms answer poll: ${(m / POLL_MS).toFixed(2)}x (target at most 1.5x)`);

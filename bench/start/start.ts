// A drop on Development to the agent's process running in its tmux pane, in the real app with the fake Claude Code
// (found through the login shell's PATH, as a person's would be), beside the same steps by hand in one run: `git
// worktree add` and `tmux new-session` with the agent's command. The agent runs once the fake's process is there.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { buildDir, SessionBus, Xvfb } from '../../tests/support/desktop';
import { until } from '../../tests/support/webdriver';
import { FAKES, World } from '../../tests/e2e/world';
import { markTrace, printTrace, startTrace } from '../hostTrace';

const runs = Number(process.env.BENCH_RUNS ?? 15);
const median = (v: number[]) => {
  const s = [...v].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m]! : (s[m - 1]! + s[m]!) / 2;
};

const x = new Xvfb();
const bus = new SessionBus();
await x.start();
await bus.start();
const w = new World({ display: x.display, bus: bus.address });
const folder = join(w.box.state, 'projects', 'p1');
mkdirSync(join(folder, 'events'), { recursive: true });
writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'shop', repos: [{ name: 'shop', path: w.repo, defaultBranch: 'main' }] }));
const ids = Array.from({ length: runs }, (_, i) => `b${i}`);
const tasks = ids.map((id) => ({ id, title: `Greet ${id}`, body: 'Say hello. #reply', column: 'backlog', repos: ['shop'], baseByRepo: { shop: 'main' }, createdAt: '2026-01-01T00:00:00.000Z' }));
writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks }));
writeFileSync(join(w.box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'], maxConcurrent: runs + 1 }));

/** Whether the fake agent's process runs with this mark in its environment (the app gives a card's agent MORVEX_TASK). */
const running = (mark: string) => {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (!readFileSync(`/proc/${name}/cmdline`, 'utf8').includes(`${FAKES}/claude`)) continue;
      if (readFileSync(`/proc/${name}/environ`, 'latin1').split('\0').includes(mark)) return true;
    } catch {
      // gone meanwhile
    }
  }
  return false;
};
/** Waits for the probe, asking every few milliseconds: `until`'s tenth of a second would round each time up to its next ask. */
const soon = async (probe: () => boolean, what: string) => {
  for (const end = Date.now() + 60000; !probe(); await new Promise((r) => setTimeout(r, 5))) if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
};
// The clock starts at the page's own pointerup (its event time on the shared wall clock), not when WebDriver's drag
// returns: the drag's reply comes some time after the pointer is up, and the app is already starting the card then.
const DROP_CLOCK = `
  window.__benchDrop = null;
  document.addEventListener('pointerup', (e) => { window.__benchDrop = performance.timeOrigin + e.timeStamp; }, { capture: true, once: true });`;
const app: number[] = [];
const hand: number[] = [];
try {
  const driver = await w.start();
  await until(async () => (await driver.count(`.card[data-card="${ids[0]}"]`)) === 1, 'the board', 60000);
  await startTrace(driver);
  for (const [i, id] of ids.entries()) {
    // The drop: the pointer comes up over Development (once the column holds still: a notice arriving at start-up moves
    // it, and a drag aimed at its old place misses).
    for (let tries = 3; ; tries--) {
      await driver.settled('.column[data-column=development] .column-cards');
      await driver.send('POST', '/execute/sync', { script: 'document.querySelector(arguments[0])?.scrollIntoView({ block: "nearest" });', args: [`.card[data-card="${id}"]`] });
      await markTrace(driver, 'drag');
      await driver.send('POST', '/execute/sync', { script: DROP_CLOCK, args: [] });
      try {
        await driver.drag(`.card[data-card="${id}"]`, '.column[data-column=development] .column-cards', 0.2);
        break;
      } catch (e) {
        // Something moved the board between the drag's measure and its moves (a notice arriving): aim again.
        if (tries <= 1 || !String(e).includes('out of bounds')) throw e;
        await driver.send('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerUp', button: 0 }] }] }).catch(() => {});
        await new Promise((r) => setTimeout(r, 500));
      }
    }
    await soon(() => running(`MORVEX_TASK=${id}`), `the agent of ${id} running`);
    const seen = performance.timeOrigin + performance.now();
    const up = (await driver.send('POST', '/execute/sync', { script: 'return window.__benchDrop ?? null;', args: [] })) as number | null;
    if (typeof up !== 'number') throw new Error(`no pointerup seen in the page for ${id}`);
    app.push(seen - up);
    await printTrace(driver, 'drag');

    // By hand: the worktree, then the session with the agent's command, in the same login shell environment.
    const out = join(w.box.dir, `hand-${i}`);
    const tree = join(w.box.dir, 'hand-trees', id);
    const shellEnv = { ...w.env, PATH: `${FAKES}:${process.env.PATH}`, FAKE_OUT: out };
    const t1 = performance.now();
    spawnSync('git', ['-C', w.repo, 'worktree', 'add', '-q', '-b', `hand/${id}`, tree, 'main'], { env: shellEnv });
    spawnSync(join(buildDir, 'morvex-tmux'), ['-L', 'bench-hand', 'new-session', '-d', '-s', `hand-${id}`, '-c', tree, 'claude', '--', 'Say hello. #reply'], { env: shellEnv });
    await soon(() => running(`FAKE_OUT=${out}`), 'the agent started by hand');
    hand.push(performance.now() - t1);
    spawnSync(join(buildDir, 'morvex-tmux'), ['-L', 'bench-hand', 'kill-session', '-t', `hand-${id}`], { env: shellEnv });
  }
  const f = (v: number[]) => `${median(v).toFixed(0)} ms`;
  console.log(`${runs} runs, medians: drop on Development to the agent running ${f(app)}; by hand (worktree add, tmux new-session) ${f(hand)}; ratio ${(median(app) / median(hand)).toFixed(2)}x   target 1.5x`);
  const paired = median(app.map((v, i) => v / hand[i]!));
  console.log(`median of the ${runs} paired ratios (each drop against the hand's steps right after it): ${paired.toFixed(2)}x   target 1.5x`);
  console.log(`each: app ${app.map((v) => v.toFixed(0)).join(', ')} ms; by hand ${hand.map((v) => v.toFixed(0)).join(', ')} ms`);
} finally {
  spawnSync(join(buildDir, 'morvex-tmux'), ['-L', 'bench-hand', 'kill-server'], { env: w.env });
  await w.stop().catch((e) => console.error(String(e)));
  x.stop();
  bus.stop();
}

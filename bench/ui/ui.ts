// The card pane's waits in the real app on a board of 200 cards, driven through WebKitWebDriver: a click on a tile to
// its title in the pane, a switch to the Terminal tab to the terminal's first text, and from the Task tab to the Files
// tab to the diff's first line; each as a ratio to one animation frame measured in the same run, with when progress first showed.
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { buildDir, sandbox, SessionBus, Xvfb } from '../../tests/support/desktop';
import { git } from '../../tests/support/git';
import { driveApp, until, type Driver } from '../../tests/support/webdriver';
import { markTrace, printTrace, startTrace } from '../hostTrace';

const runs = Number(process.env.BENCH_RUNS ?? 15);
const CARDS = 200;

const median = (v: number[]) => {
  const s = [...v].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m]! : (s[m - 1]! + s[m]!) / 2;
};

const box = sandbox();
const repo = join(box.dir, 'code', 'shop');
mkdirSync(repo, { recursive: true });
git(repo, 'init', '-q', '-b', 'main');
git(repo, 'config', 'user.email', 'b@b');
git(repo, 'config', 'user.name', 'b');
writeFileSync(join(repo, 'README.md'), 'shop\n');
git(repo, 'add', '.');
git(repo, 'commit', '-q', '-m', 'first');
git(repo, 'checkout', '-q', '-b', 'morvex/r1-diff');
writeFileSync(join(repo, 'parser.ts'), Array.from({ length: 300 }, (_, i) => `export const line${i} = ${i};\n`).join(''));
git(repo, 'add', '.');
git(repo, 'commit', '-q', '-m', 'Parser');
git(repo, 'checkout', '-q', 'main');

const folder = join(box.state, 'projects', 'p1');
mkdirSync(join(folder, 'events'), { recursive: true });
writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'shop', repos: [{ name: 'shop', path: repo, defaultBranch: 'main' }] }));
const columns = ['backlog', 'ready', 'development', 'review', 'approved', 'done'];
const base = { repos: ['shop'], baseByRepo: { shop: 'main' }, createdAt: '2026-01-01T00:00:00.000Z' };
const tasks: Record<string, unknown>[] = [
  { ...base, id: 'r1', title: 'Review the parser', column: 'review', started: true, branch: 'morvex/r1-diff', body: 'Parse.' },
  { ...base, id: 't1', title: 'Tail the log', column: 'development', started: true, branch: 'morvex/t1-x', agent: 'claude' },
];
for (let i = tasks.length; i < CARDS; i++) tasks.push({ ...base, id: `c${i}`, title: `Card number ${i}`, column: columns[i % columns.length], body: `Work on ${i}.` });
writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks }));
writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));

const x = new Xvfb();
const bus = new SessionBus();
await x.start();
await bus.start();
const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
const tmux = (...args: string[]) => spawnSync(join(buildDir, 'morvex-tmux'), ['-u', '-L', 'morvex', '-f', '/dev/null', ...args], { env, encoding: 'utf8' });
// The card's agent: a program that has printed its first screen.
tmux('new-session', '-d', '-s', 'morvex-t1', "printf 'agent ready\\n'; cat");
const app = await driveApp(env);

/** Runs a measurement in the page: `act` starts it, `done` is polled every animation frame; answers [total, progress] ms. */
function measure(driver: Driver, act: string, done: string, progress: string): Promise<[number, number]> {
  return driver.send('POST', '/execute/async', {
    script: `
      const finish = arguments[arguments.length - 1];
      const t0 = performance.now();
      let shown = -1;
      (() => { ${act} })();
      const tick = () => {
        const now = performance.now() - t0;
        if (shown < 0 && (() => { ${progress} })()) shown = now;
        if ((() => { ${done} })()) return finish([now, shown < 0 ? now : shown]);
        if (now > 20000) return finish([now, shown]);
        requestAnimationFrame(tick);
      };
      tick();`,
    args: [],
  }) as Promise<[number, number]>;
}

try {
  const { driver } = app;
  await until(async () => (await driver.count('.card[data-card]')) >= CARDS / 2, 'the board of 200 cards', 60000);
  // One animation frame, as this page runs now.
  const frame = (await driver.send('POST', '/execute/async', {
    script: `const finish = arguments[0]; const at = []; const tick = (t) => { at.push(t); if (at.length > 60) { const d = at.slice(1).map((v, i) => v - at[i]).sort((a, b) => a - b); finish(d[d.length >> 1]); } else requestAnimationFrame(tick); }; requestAnimationFrame(tick);`,
    args: [],
  })) as number;
  const tabClick = (name: string) => `[...document.querySelectorAll('.card-pane .pane-tabs button')].find((b) => b.textContent === '${name}').click();`;
  const pane: number[] = [];
  const terminal: number[] = [];
  const terminalShown: number[] = [];
  const diff: number[] = [];
  const diffShown: number[] = [];
  await startTrace(driver);
  for (let i = 0; i < runs; i++) {
    // Another card first, so each click opens a card anew.
    await driver.click(`.card[data-card="c${10 + (i % 50)}"]`);
    await until(async () => (await driver.text('.card-pane .pane-title')).startsWith('Card number'), 'another card');
    await markTrace(driver, 'tile');
    const [t] = await measure(driver, `document.querySelector('.card[data-card="t1"]').click();`, `return document.querySelector('.card-pane .pane-title')?.textContent === 'Tail the log';`, 'return false;');
    pane.push(t);
    await printTrace(driver, 'tile');
    await markTrace(driver, 'terminal');
    const [term, termShown] = await measure(
      driver,
      tabClick('Terminal'),
      `return (document.querySelector('.card-pane .xterm-rows')?.textContent ?? '').includes('agent ready');`,
      `return Boolean(document.querySelector('.card-pane .terminal-pane'));`,
    );
    terminal.push(term);
    terminalShown.push(termShown);
    await printTrace(driver, 'terminal');
    // A click during one of the board's redraws can miss the tile: it is clicked again until it is selected.
    await until(async () => {
      if ((await driver.text('.card-pane .pane-title')) === 'Review the parser') return true;
      // A second click on the selected tile would close its pane.
      if ((await driver.count('.card.selected[data-card="r1"]')) === 0) await driver.click('.card[data-card="r1"]');
      return false;
    }, 'the Review card');
    // The Review card opens on its Files tab: another tab first, so the Files tab is a real switch.
    await driver.run(tabClick('Task'));
    await until(async () => (await driver.count('.card-pane .pane-body[data-tab=Task]')) === 1 && (await driver.count('.card-pane .file-diff')) === 0, 'the Task tab');
    await markTrace(driver, 'files');
    const [d, dShown] = await measure(driver, tabClick('Files'), `return Boolean(document.querySelector('.card-pane .file-diff tr'));`, `return Boolean(document.querySelector('.card-pane .loading, .card-pane .file-diff'));`);
    diff.push(d);
    diffShown.push(dShown);
    await printTrace(driver, 'files');
    await driver.click('.card[data-card="r1"]');
  }
  const f = (v: number[]) => `${median(v).toFixed(0)} ms (${(median(v) / frame).toFixed(1)} frames)`;
  console.log(`one frame: ${frame.toFixed(1)} ms; ${runs} runs, medians on ${CARDS} cards`);
  console.log(`tile click to its title in the pane: ${f(pane)}   target 3 frames`);
  console.log(`Terminal tab to the terminal's first text: ${f(terminal)}, progress after ${f(terminalShown)}   target 300 ms`);
  console.log(`Files tab to the diff's first line: ${f(diff)}, progress after ${f(diffShown)}   target 300 ms`);
} finally {
  await app.stop();
  tmux('kill-server');
  x.stop();
  bus.stop();
  box.cleanup();
}

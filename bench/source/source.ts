// Opening a 5,000-line TypeScript file in Files mode of the real app, driven through WebKitWebDriver: from the click on
// its row in the tree to the first animation frame after its first row shows coloured tokens; beside `git show` of the
// same file run directly, the two taken in turns each round.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { sandbox, SessionBus, Xvfb } from '../../tests/support/desktop';
import { git } from '../../tests/support/git';
import { driveApp, until, type Driver } from '../../tests/support/webdriver';

const runs = Number(process.env.BENCH_RUNS ?? 15);
const LINES = 5000;
const TARGET_MS = 200;

const median = (v: number[]) => {
  const s = [...v].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m]! : (s[m - 1]! + s[m]!) / 2;
};

/** A TypeScript file of `n` lines that reads like code: functions, a block comment each, strings and numbers. */
function bigSource(n: number): string {
  const out: string[] = [];
  for (let i = 0; out.length < n; i++) {
    out.push(
      `/**`,
      ` * Handles item ${i} of the queue.`,
      ` */`,
      `export function handle${i}(item: { id: string; count: number }, seen: Set<string>): number {`,
      `  if (seen.has(item.id)) return -1; // already done`,
      `  const label = \`item \${item.id} (\${item.count})\`;`,
      `  seen.add(item.id);`,
      `  return label.length + ${i} * 0x1f;`,
      `}`,
      ``,
    );
  }
  return out.slice(0, n).join('\n') + '\n';
}

const box = sandbox();
const repo = join(box.dir, 'code', 'shop');
mkdirSync(repo, { recursive: true });
git(repo, 'init', '-q', '-b', 'main');
git(repo, 'config', 'user.email', 'b@b');
git(repo, 'config', 'user.name', 'b');
writeFileSync(join(repo, 'big.ts'), bigSource(LINES));
writeFileSync(join(repo, 'small.ts'), 'export const small = 1;\n');
git(repo, 'add', '.');
git(repo, 'commit', '-q', '-m', 'first');

const folder = join(box.state, 'projects', 'p1');
mkdirSync(join(folder, 'events'), { recursive: true });
writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'shop', repos: [{ name: 'shop', path: repo, defaultBranch: 'main' }] }));
writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks: [], mode: 'files' }));
writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));

const x = new Xvfb();
const bus = new SessionBus();
await x.start();
await bus.start();
const app = await driveApp({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address });

/** In the page: clicks the file's row, then waits frame by frame for its first row coloured; answers ms to the frame after. */
async function open(driver: Driver, path: string): Promise<number> {
  await driver.run(
    `const path = arguments[0];
     window.__opened = undefined;
     const t0 = performance.now();
     document.querySelector('.repo-tree .tree-row[data-path="' + path + '"]').click();
     const tick = () => {
       const now = performance.now() - t0;
       if (document.querySelector('.file-path')?.textContent === path && document.querySelector('.src-row[data-line="1"] .src-code .token')) {
         requestAnimationFrame(() => (window.__opened = performance.now() - t0));
         return;
       }
       if (now > 60000) return void (window.__opened = -1);
       requestAnimationFrame(tick);
     };
     tick();`,
    path,
  );
  return until(async () => {
    const v = await driver.run<number | null>('return window.__opened ?? null');
    return v === null ? undefined : v;
  }, `${path} drawn`, 70000).catch(async (e: unknown) => {
    console.error(await driver.run('return [document.querySelector(".file-path")?.textContent, document.querySelectorAll(".src-row").length, document.querySelector(".files-main")?.textContent.slice(0, 300)]'));
    throw e;
  });
}

try {
  const { driver } = app;
  await until(async () => (await driver.count('.repo-tree .tree-row[data-path="big.ts"]')) === 1, 'the tree', 60000);
  const click: number[] = [];
  const show: number[] = [];
  const ratios: number[] = [];
  const load0 = (await import('node:os')).loadavg()[0]!.toFixed(1);
  // The first round warms (the view's module, the grammars) and is not counted.
  for (let i = 0; i <= runs; i++) {
    const back = await open(driver, 'small.ts');
    if (back < 0) throw new Error('small.ts never drew');
    const t0 = performance.now();
    execFileSync('git', ['-C', repo, 'show', 'main:big.ts'], { maxBuffer: 1 << 26 });
    const g = performance.now() - t0;
    const c = await open(driver, 'big.ts');
    if (c < 0) throw new Error('big.ts never drew');
    if (i === 0) continue;
    click.push(c);
    show.push(g);
    ratios.push(c / g);
  }
  const rows = await driver.count('.src-row');
  const load1 = (await import('node:os')).loadavg()[0]!.toFixed(1);
  console.log(`source: ${LINES}-line file, click to painted ${median(click).toFixed(1)} ms   target ${TARGET_MS} ms`);
  console.log(`        git show alone ${median(show).toFixed(1)} ms, ratio ${(median(click) / median(show)).toFixed(1)}× (paired ${median(ratios).toFixed(1)}×); rows drawn ${rows}; ${runs} pairs; load ${load0} → ${load1}`);
} finally {
  await app.stop();
  x.stop();
  bus.stop();
  box.cleanup();
}

// The board view's figures in the real app under a private Xvfb: the time from handing a board to the view to the
// second animation frame after React commits (best of 5; 1,000 and 10,000 cards against 10, or BENCH_VIEW_SIZES), and
// the web process's resident memory with each board drawn (each in a fresh app).
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { App, readJson, sandbox, SessionBus, waitFor, Xvfb } from '../../tests/support/desktop';
import { benchPage } from '../page';

const runs = Number(process.env.BENCH_VIEW_RUNS ?? 5);

const page = benchPage('bench/board/view-page.ts');

/** The resident memory of the app's web process (a WebKitWebProcess below the app), in kB. */
function webRss(app: number): number {
  const procs = new Map<string, { parent: string; name: string; rss: number }>();
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      procs.set(pid, { parent: status.match(/^PPid:\s*(\d+)/m)![1]!, name: status.match(/^Name:\s*(.*)$/m)![1]!, rss: Number(status.match(/^VmRSS:\s*(\d+)/m)?.[1] ?? 0) });
    } catch {
      // The process ended meanwhile.
    }
  }
  const below = (pid: string): boolean => pid === String(app) || (procs.has(pid) && pid !== '1' && below(procs.get(pid)!.parent));
  const web = [...procs].filter(([pid, p]) => p.name.startsWith('WebKitWebProces') && below(pid));
  if (!web.length) throw new Error('no web process of the app');
  return web.reduce((kb, [, p]) => kb + p.rss, 0);
}

const x = new Xvfb();
const bus = new SessionBus();
await x.start();
await bus.start();

/** Starts the app with the page script ending in `call`, waits for its result; `after` reads the app meanwhile. */
async function inApp<T>(call: string, after?: (app: App) => Promise<number>): Promise<{ value: T; read?: number }> {
  const box = sandbox();
  const script = join(box.dir, 'bench-view.js');
  writeFileSync(script, `${page}\nreturn await bench.${call};\n`);
  const app = new App({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address, MORVEX_SELFTEST: script });
  try {
    type Result = { value?: T; error?: string };
    const result = await waitFor(() => readJson(join(box.state, 'selftest', 'main.json')) as Result | undefined, 300000, 'the benchmark');
    if (result.error) throw new Error(`${result.error}\n${app.stderr}`);
    return { value: result.value!, ...(after ? { read: await after(app) } : {}) };
  } finally {
    await app.stop();
    box.cleanup();
  }
}

// Memory settles a moment after the drawing; take the last of a few readings.
const settled = async (app: App) => {
  let kb = 0;
  for (let i = 0; i < 4; i++) {
    await new Promise((r) => setTimeout(r, 1000));
    kb = webRss(app.proc.pid!);
  }
  return kb;
};

const sizes = (process.env.BENCH_VIEW_SIZES ?? '10,1000,10000').split(',').map(Number);
try {
  const t = await inApp<Record<number, number>>(`time(${runs}, ${JSON.stringify(sizes)})`);
  const f = (ms: number) => `${ms.toFixed(1)} ms`;
  const [first, ...more] = sizes;
  console.log(`view, best of ${runs}, load ${loadavg()[0]!.toFixed(1)}: ${sizes.map((n) => `${n} cards ${f(t.value[n]!)}`).join(', ')}`);
  for (const n of more) console.log(`  ${n} cards against ${first}: ${(t.value[n]! / t.value[first!]!).toFixed(1)}x (target at most ${n / first!}x)`);
  const mb = (kb: number) => `${(kb / 1024).toFixed(1)} MB`;
  const held = [];
  for (const n of sizes) held.push({ n, ...(await inApp<{ drawn: number }>(`hold(${n})`, settled)) });
  console.log(`web process RSS, load ${loadavg()[0]!.toFixed(1)}: ${held.map((h) => `${h.n} cards (${h.value.drawn} drawn) ${mb(h.read!)}`).join(', ')}`);
  for (const h of held.slice(1)) console.log(`  ${h.n} cards against ${first}: ${(h.read! / held[0]!.read!).toFixed(2)}x (target at most 2x)`);
} finally {
  x.stop();
  bus.stop();
}

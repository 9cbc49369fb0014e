// Starts the real app under a private Xvfb with the page benchmark as its self-test and prints what it measured.
import { writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { App, readJson, sandbox, SessionBus, waitFor, Xvfb } from '../../tests/support/desktop';
import { benchPage } from '../page';

const runs = Number(process.env.BENCH_RUNS ?? 40);
// BENCH_CARDS sets the board's size, as it does through morvex-ctl.
const size = Number(process.env.BENCH_CARDS ?? 1000);

const page = benchPage('bench/board/page.ts');
const box = sandbox();
const script = join(box.dir, 'bench-page.js');
writeFileSync(script, `${page}\nreturn await bench.run(${runs}, ${size});\n`);
const x = new Xvfb();
const bus = new SessionBus();
await x.start();
await bus.start();
const app = new App({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address, MORVEX_SELFTEST: script });
try {
  type Result = { value?: { bytes: number; patch: number; plain: number; ratio: number }; error?: string };
  const result = await waitFor(() => readJson(join(box.state, 'selftest', 'main.json')) as Result | undefined, 300000, 'the benchmark');
  if (result.error) throw new Error(result.error);
  const v = result.value!;
  const f = (ms: number) => `${ms.toFixed(2)} ms`;
  console.log(
    `in the app (${(v.bytes / 1e6).toFixed(2)} MB, ${runs} rounds, sides alternating; load average ${loadavg()[0]!.toFixed(1)}): ` +
      `patchCard median ${f(v.patch)}, write_text_file median ${f(v.plain)}, median of ratios ${v.ratio.toFixed(2)}x`,
  );
} finally {
  await app.stop();
  x.stop();
  bus.stop();
  box.cleanup();
}

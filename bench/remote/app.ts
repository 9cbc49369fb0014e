// The floor of mirroring in the real app under a private Xvfb (the page script is app-page.ts): 5,000 reply lines read
// into the chat alone, beside one sealed "line" message for each with the web view's WebCrypto, all started at once
// as the room starts them, and one after another. Whatever the relay and the viewers add comes on top.
import { writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { App, readJson, sandbox, SessionBus, waitFor, Xvfb } from '../../tests/support/desktop';
import { median } from './common';
import { benchPage } from '../page';

const lines = Number(process.env.BENCH_LINES ?? 5000);
const rounds = Number(process.env.BENCH_ROUNDS ?? 5);

const page = benchPage('bench/remote/app-page.ts');

const x = new Xvfb();
const bus = new SessionBus();
await x.start();
await bus.start();
const box = sandbox();
const script = join(box.dir, 'bench-remote.js');
writeFileSync(script, `${page}\nreturn await bench.floor(${lines}, ${rounds});\n`);
const app = new App({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address, MORVEX_SELFTEST: script });
try {
  type Round = { alone: number; seals: number; serial: number };
  const result = await waitFor(() => readJson(join(box.state, 'selftest', 'main.json')) as { value?: Round[]; error?: string } | undefined, 600000, 'the benchmark');
  if (result.error) throw new Error(result.error);
  const rs = result.value!;
  for (const [i, r] of rs.entries()) console.log(`app round ${i + 1}: chat alone ${r.alone.toFixed(0)} ms, seals at once ${r.seals.toFixed(0)} ms, one after another ${r.serial.toFixed(0)} ms`);
  console.log(
    `app, load ${loadavg()[0]!.toFixed(1)}; medians of ${rounds}: chat alone ${median(rs.map((r) => r.alone)).toFixed(0)} ms, seals at once ${median(rs.map((r) => r.seals)).toFixed(0)} ms ` +
      `(${median(rs.map((r) => r.seals / r.alone)).toFixed(1)}× the chat alone, median per round), one after another ${median(rs.map((r) => r.serial)).toFixed(0)} ms`,
  );
} finally {
  await app.stop();
  box.cleanup();
  x.stop();
  bus.stop();
}

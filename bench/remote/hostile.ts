// A hostile relay against the real app under a private Xvfb: once a viewer joined, the relay plays its join back
// 3,000 times from viewers of its own making. Reported: the web process's resident memory before and after, the
// admissions and sealed frames the host sent; then one viewer text of 5 MB, and how long the window takes to answer a
// script after it (the refusal in hand first).
import { readdirSync, readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { Xvfb, SessionBus } from '../../tests/support/desktop';
import { openShop } from '../../tests/support/shop';
import { TestRelay } from '../../tests/support/relay';
import { parseLink, ScriptedViewer } from '../../tests/support/viewer';
import { until } from '../../tests/support/webdriver';

const replays = Number(process.env.BENCH_REPLAYS ?? 3000);
type Json = Record<string, unknown>;

/** Resident kilobytes of the web process of the app whose state root is `state`. */
function webRss(state: string): number {
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (!readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
      if (!readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`MORVEX_HOME=${state}`)) continue;
      return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))![1]);
    } catch {
      // gone, or another user's
    }
  }
  throw new Error('no web process found');
}

const x = new Xvfb();
const bus = new SessionBus();
await x.start();
await bus.start();
const relay = await TestRelay.start();
const a = await openShop({ x, bus }, { active: { relays: [relay.url] } });
const { driver } = a;
try {
  await driver.click('.assistant-remote');
  await until(async () => (await driver.count('.remote-link')) === 1, 'the link', 45000);
  const link = parseLink(await driver.text('.remote-link'));
  const v = await ScriptedViewer.connect(relay.url);
  v.join(link.room, link.token, link.key);
  await until(async () => v.of('proposals').length === 1, 'the viewer admitted');
  const before = webRss(a.box.state);
  const seen = JSON.parse(relay.frames.find((f) => f.dir === 'viewer→relay')!.text) as Json;
  const toHost = () => relay.frames.filter((f) => f.dir === 'host→relay').map((f) => JSON.parse(f.text) as Json);
  const sent = toHost().length;
  const started = performance.now();
  for (let i = 0; i < replays; i++) relay.raw(JSON.stringify({ from: `r${i}`, msg: seen }));
  await until(async () => toHost().some((f) => f.to === `r${replays - 1}`), 'the replays answered', 600000);
  const took = performance.now() - started;
  const after = toHost().slice(sent);
  console.log(
    `${replays} replayed joins answered in ${took.toFixed(0)} ms (load ${loadavg()[0]!.toFixed(1)}): ${after.filter((f) => f.t === 'admit').length} admitted, ` +
      `${after.filter((f) => 'msg' in f).length} sealed frames sent; the web process ${(before / 1024).toFixed(0)} MB before, ${(webRss(a.box.state) / 1024).toFixed(0)} MB after`,
  );
  v.send({ t: 'say', text: 'x'.repeat(5 * 1024 * 1024) });
  await until(async () => v.of('refused').length === 1, 'the refusal', 60000);
  const asked = performance.now();
  await driver.run('return 1');
  console.log(`a 5 MB viewer text: ${String(v.of('refused')[0]!.text)}; the window answered a script ${(performance.now() - asked).toFixed(0)} ms after the refusal`);
} finally {
  await a.stop();
  a.box.cleanup();
  await relay.close();
  x.stop();
  bus.stop();
}

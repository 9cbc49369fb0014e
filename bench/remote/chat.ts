// The chat as the app runs it, in the real app under a private Xvfb with the fake Claude Code: a message whose reply
// is `lines` words (one stream line each) sent from the dock, until the turn is over on screen; beside the same with
// "Remote" on and two scripted viewers on a loopback relay, until the turn is over and both viewers have every line.
// The sides alternate per round, in one app, each from a cleared chat.
import { loadavg } from 'node:os';
import { Xvfb, SessionBus } from '../../tests/support/desktop';
import { openShop } from '../../tests/support/shop';
import { TestRelay } from '../../tests/support/relay';
import { parseLink, ScriptedViewer } from '../../tests/support/viewer';
import { until, type Driver } from '../../tests/support/webdriver';
import { median } from './common';

const words = Number(process.env.BENCH_LINES ?? 5000);
const rounds = Number(process.env.BENCH_ROUNDS ?? 5);
const ENTER = '\uE007';

/** Puts the message in the dock's box as one input (typing 40 kB key by key would be the bench) and sends it. */
async function send(driver: Driver, text: string): Promise<void> {
  await driver.run(
    `const box = document.querySelector('.assistant-input');
     Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, arguments[0]);
     box.dispatchEvent(new Event('input', { bubbles: true }));`,
    text,
  );
  await driver.type('.assistant-input', ENTER);
}

const x = new Xvfb();
const bus = new SessionBus();
await x.start();
await bus.start();
const relay = await TestRelay.start();
const a = await openShop({ x, bus }, { active: { relays: [relay.url] } });
const { driver } = a;
// A page the hang watch replaced (a burst drawn into the dock can hold the window past its limit) never shows the
// turn over: the mark set on the page is gone then, and the wait fails at once instead of waiting out its time.
const MARK = 'return window.benchPage === true';
await driver.run('window.benchPage = true');
/** Waits for `done` while the page is the one marked; fails naming what the chat shows after `ms`. */
async function bounded(done: () => Promise<boolean>, what: string, ms = 180000): Promise<void> {
  for (const end = Date.now() + ms; ; await new Promise((r) => setTimeout(r, 100))) {
    if ((await driver.run<boolean>(MARK).catch(() => undefined)) === false) throw new Error(`the page was replaced while waiting for ${what}`);
    if (await done().catch(() => false)) return;
    if (Date.now() > end) {
      const state = await driver.run<string>('return document.querySelector(".assistant-chat")?.dataset.state ?? "(no chat)"').catch(() => '(no page)');
      throw new Error(`timed out waiting for ${what}; the chat is ${state}; load ${loadavg()[0]!.toFixed(1)}`);
    }
  }
}
/** The turn is over on screen: the chat idle with the reply's last word drawn (the message itself holds it once). */
const over = (last: string) =>
  bounded(
    async () =>
      (await driver.count('.assistant-chat[data-state=idle]')) === 1 &&
      (await driver.run<number>('return document.querySelector(".assistant-chat").textContent.split(arguments[0]).length - 1', last)) >= 2,
    'the turn over',
  );
/** Each side starts from an empty chat with the assistant's process running: a chat kept across rounds grew by two long
 * replies and two long messages a round, each round drew slower than the last, and a page held past the hang watch is
 * replaced mid-turn, after which the turn never shows over. */
async function fresh(tag: string): Promise<void> {
  if ((await driver.count('.assistant-clear:not([disabled])')) === 1) {
    await driver.click('.assistant-clear');
    await bounded(async () => (await driver.count('.assistant-clear[disabled]')) === 1, 'the chat cleared', 30000);
  }
  await send(driver, `fake: say warmup${tag}`);
  await over(`warmup${tag}`);
}
try {
  const results: { alone: number; mirrored: number }[] = [];
  for (let r = 0; r < rounds; r++) {
    const sides = r % 2 === 0 ? (['alone', 'mirrored'] as const) : (['mirrored', 'alone'] as const);
    const round = { alone: 0, mirrored: 0 };
    for (const side of sides) {
      const text = `fake: say ${Array.from({ length: words }, (_, i) => `r${r}${side[0]}${i}`).join(' ')}`;
      const last = `r${r}${side[0]}${words - 1}`;
      // A short first turn starts the assistant's process, which neither side should carry.
      await fresh(`${r}${side[0]}`);
      if (side === 'alone') {
        const t0 = performance.now();
        await send(driver, text);
        await over(last);
        round.alone = performance.now() - t0;
        continue;
      }
      await driver.click('.assistant-remote');
      await until(async () => (await driver.count('.remote-link')) === 1, 'the link', 30000);
      const link = parseLink(await driver.text('.remote-link'));
      const viewers = await Promise.all([0, 1].map(() => ScriptedViewer.connect(relay.url)));
      for (const v of viewers) v.join(link.room, link.token, link.key);
      await until(async () => viewers.every((v) => v.of('proposals').length === 1), 'both viewers in');
      const t0 = performance.now();
      await send(driver, text);
      await over(last);
      // The reply's last word reaches a viewer in a stream line and again in the whole message after it.
      await bounded(async () => viewers.every((v) => v.of('line').some((m) => String(m.line).includes('"result"'))), 'every line at both viewers');
      round.mirrored = performance.now() - t0;
      if (!viewers.every((v) => v.of('line').some((m) => String(m.line).includes(last)))) throw new Error('a viewer missed the reply');
      await driver.click('.assistant-remote');
      await until(async () => viewers.every((v) => v.of('stopped').length === 1), 'the viewers told');
      for (const v of viewers) v.close();
    }
    results.push(round);
    console.log(`chat round ${r + 1}: the chat as the app runs it ${round.alone.toFixed(0)} ms, with two viewers ${round.mirrored.toFixed(0)} ms, ${(round.mirrored / round.alone).toFixed(2)}×`);
  }
  console.log(
    `chat, load ${loadavg()[0]!.toFixed(1)}; medians of ${rounds}: alone ${median(results.map((r) => r.alone)).toFixed(0)} ms, with two viewers ${median(results.map((r) => r.mirrored)).toFixed(0)} ms; ` +
      `median per-round ratio ${median(results.map((r) => r.mirrored / r.alone)).toFixed(2)}×`,
  );
} finally {
  await a.stop();
  a.box.cleanup();
  await relay.close();
  x.stop();
  bus.stop();
}

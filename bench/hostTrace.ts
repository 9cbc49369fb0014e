// Where a bench's wait goes: a record, in the page, of every host call (its command, when it left and when its reply
// came) read from the bridge's own document events, so the app needs no hook of its own. Printed with BENCH_TRACE=1.
import type { Driver } from '../tests/support/webdriver';

export const tracing = process.env.BENCH_TRACE === '1';

/** Starts recording in the page (once per page). */
export async function startTrace(driver: Driver): Promise<void> {
  if (!tracing) return;
  await driver.send('POST', '/execute/sync', {
    script: `
      if (window.__hostTrace) return;
      const t = (window.__hostTrace = { open: new Map(), done: [], marks: [] });
      // The moment a drop lands.
      document.addEventListener('pointerup', () => t.marks.push({ name: 'pointerup', at: performance.now() }), true);
      document.addEventListener('morvex:call', (e) => {
        try {
          // A call with a raw body (a file's text) has it after its JSON's first line.
          const d = JSON.parse(e.detail.split('\\n', 1)[0]);
          t.open.set(d.id, { cmd: d.cmd, args: JSON.stringify(d.args).slice(0, 90), at: performance.now() });
        } catch {}
      });
      document.addEventListener('morvex:deliver', (e) => {
        const now = performance.now();
        try {
          for (const m of JSON.parse(e.detail)) {
            if (m.reply === undefined) continue;
            const c = t.open.get(m.reply);
            if (!c) continue;
            t.open.delete(m.reply);
            c.end = now;
            t.done.push(c);
          }
        } catch {}
      });`,
    args: [],
  });
}

/** Marks a moment in the record (the page's clock), e.g. the drop. */
export async function markTrace(driver: Driver, name: string): Promise<void> {
  if (!tracing) return;
  await driver.send('POST', '/execute/sync', { script: `window.__hostTrace?.marks.push({ name: arguments[0], at: performance.now() });`, args: [name] });
}

/** Prints the calls since the mark `from` (ms after it, and how long each took), then forgets them. */
export async function printTrace(driver: Driver, from: string): Promise<void> {
  if (!tracing) return;
  const got = (await driver.send('POST', '/execute/sync', {
    script: `const t = window.__hostTrace; if (!t) return null; const r = { done: t.done, open: [...t.open.values()], marks: t.marks }; t.done = []; t.marks = []; return r;`,
    args: [],
  })) as { done: { cmd: string; args: string; at: number; end: number }[]; open: { cmd: string; args: string; at: number }[]; marks: { name: string; at: number }[] } | null;
  if (!got) return;
  const zero = got.marks.find((m) => m.name === from)?.at ?? got.done[0]?.at ?? 0;
  const rows = [...got.done, ...got.open.map((c) => ({ ...c, end: NaN }))].filter((c) => c.at >= zero - 1).sort((a, b) => a.at - b.at);
  console.log(`-- host calls after ${from}:`);
  for (const m of got.marks) console.log(`  ${(m.at - zero).toFixed(0).padStart(6)} ms  mark ${m.name}`);
  for (const c of rows) console.log(`  ${(c.at - zero).toFixed(0).padStart(6)} ms  +${(c.end - c.at).toFixed(0).padStart(5)} ms  ${c.cmd} ${c.args}`);
}

// A 10,000-line card log applied by the card-log consumer through the morvex-ctl host, against one readText of the
// file through the same host; run by bench/events/run.sh.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setHost } from '../../web/base/host';
import { resolveHome } from '../../web/base/paths';
import { readBoard, resetBoards } from '../../web/board/board';
import { applyBatch, bindCardEngine } from '../../web/engine/cardLog';
import { resetLive, setLive } from '../../web/board/live';
import { logFile, numbered, splitLines } from '../../web/events/log';
import { Ctl } from '../../tests/support/ctl';
import { ctlHost } from '../../tests/support/ctl-host';

const runs = Number(process.env.BENCH_RUNS ?? 10);
const LINES = 10_000;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

// What an agent's turns leave: prompts, tool uses with their files, stops, texts sent, now and then an event.
function log(): string {
  const out: string[] = [];
  for (let i = 0; out.length < LINES; i++) {
    const at = 1_767_000_000 + i;
    const hook = (e: string, extra = {}) =>
      JSON.stringify({ at, hook: { hook_event_name: e, session_id: 's1', transcript_path: '/home/u/.claude/projects/x/s1.jsonl', ...extra } });
    out.push(hook('UserPromptSubmit'));
    for (let k = 0; k < 6; k++) out.push(hook('PostToolUse', { tool_name: 'Read', tool_input: { file_path: `src/file${k}.ts` } }));
    out.push(hook('Stop'));
    out.push(JSON.stringify({ at, morvex: { type: 'sent' } }));
    out.push(JSON.stringify({ at, morvex: { type: 'submit', comments: [] } }));
  }
  return out.slice(0, LINES).join('\n') + '\n';
}

const ctl = new Ctl(process.env);
const host = ctlHost(ctl);
setHost(host);
const root = await resolveHome();
const folder = join(root, 'projects', 'bench');
mkdirSync(join(folder, 'events'), { recursive: true });
writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'Bench', repos: [] }));
const text = log();
writeFileSync(join(folder, 'events', 'c1.jsonl'), text);
const path = logFile('c1', 'bench');

const applied: number[] = [];
const read: number[] = [];
for (let r = 0; r < runs; r++) {
  resetBoards();
  resetLive();
  bindCardEngine();
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks: [{ id: 'c1', title: 'Bench', column: 'development', started: true }] }));
  setLive('bench', 'c1', { session: true, sub: null });
  let t0 = performance.now();
  await host.readText(path);
  read.push(performance.now() - t0);
  t0 = performance.now();
  const texts = splitLines(await host.readText(path));
  await applyBatch('bench', 'c1', numbered(texts, 0), texts.length, null);
  applied.push(performance.now() - t0);
  const count = (await readBoard('bench')).tasks[0]!.consumedEvents;
  if (count !== LINES) throw new Error(`count written: ${count}`);
}
await ctl.close();
const f = (x: number) => `${x.toFixed(1)} ms`;
console.log(`log: ${LINES} lines, ${(text.length / 1e6).toFixed(2)} MB, ${runs} runs each (medians)`);
console.log(`readText through morvex-ctl:          ${f(median(read))}`);
console.log(`read and apply through morvex-ctl:    ${f(median(applied))}  (${(median(applied) / median(read)).toFixed(2)}x)`);

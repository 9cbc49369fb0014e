// reorder_task from a real `morvex --mcp` (the assistant, auto mode) answered by the intake following the log on the
// morvex-ctl host with real file watching, beside the same call answered by a stub writer that polls the log in this
// process (the MCP side's floor, about its 50 ms poll); run by bench/proposals/run.sh.
import { mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setHost } from '../../web/base/host';
import { resolveHome } from '../../web/base/paths';
import { followAssistantLogs, stopAssistantLogs } from '../../web/proposals/assistantLog';
import { conversationService } from '../../web/proposals/proposals';
import { Ctl } from '../../tests/support/ctl';
import { ctlHost } from '../../tests/support/ctl-host';
import { mcpServer } from '../../tests/support/mcp';

const runs = Number(process.env.BENCH_RUNS ?? 30);
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

const ctl = new Ctl(process.env);
setHost(ctlHost(ctl));
const root = await resolveHome();

function project(id: string): string {
  const folder = join(root, 'projects', id);
  mkdirSync(join(folder, 'events'), { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: id, repos: [{ name: 'web', path: '/nowhere' }] }));
  const tasks = [1, 2, 3].map((n) => ({ id: `c000000${n}`, title: `Card ${n}`, column: 'backlog', repos: ['web'] }));
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks, assistant: { auto: true, tabs: [{ id: '1' }] } }));
  return folder;
}

async function timed(folder: string): Promise<{ times: number[]; late: number }> {
  const mcp = mcpServer(folder, { MORVEX_ROLE: 'assistant', HOME: process.env.HOME!, MORVEX_HOME: process.env.MORVEX_HOME! });
  const times: number[] = [];
  let late = 0;
  for (let r = 0; r < runs; r++) {
    const t0 = performance.now();
    const answer = await mcp.call('reorder_task', { id: 'c0000003', position: 1 + (r % 3) });
    times.push(performance.now() - t0);
    if (JSON.parse(answer.text).status !== 'applied') late++;
  }
  await mcp.close();
  return { times, late };
}

// The stub: answers each new proposal line as soon as it sees it, polling every 5 ms.
const stubFolder = project('stub');
let seen = 0;
let stubbing = true;
const stub = (async () => {
  while (stubbing) {
    let lines: string[] = [];
    try {
      lines = readFileSync(join(stubFolder, 'events', 'assistant.jsonl'), 'utf8').split('\n').filter(Boolean);
    } catch {}
    for (; seen < lines.length; seen++) {
      const id = JSON.parse(lines[seen]!).morvex.id as string;
      mkdirSync(join(stubFolder, 'answers'), { recursive: true });
      writeFileSync(join(stubFolder, 'answers', `${id}.json.part`), '{"status":"applied","by":"auto"}');
      renameSync(join(stubFolder, 'answers', `${id}.json.part`), join(stubFolder, 'answers', `${id}.json`));
    }
    await new Promise((r) => setTimeout(r, 5));
  }
})();
const floor = await timed(stubFolder);
stubbing = false;
await stub;

const folder = project('intake');
conversationService.bind({ live: () => true, takeTyped: () => false, working: () => true, send: async () => {} });
await followAssistantLogs(['intake']);
const intake = await timed(folder);
stopAssistantLogs();
await ctl.close();

const m = median(intake.times);
const f = median(floor.times);
console.log(`reorder_task round trip over ${runs} calls: intake median ${m.toFixed(1)} ms, stub floor median ${f.toFixed(1)} ms (${(m / f).toFixed(2)}x; target at most 1.5x)`);
console.log(`calls that fell back to the 2-second note: intake ${intake.late}, stub ${floor.late} (target 0)`);

// patchCard through the morvex-ctl host against the plain write of the same bytes; run by bench/board/run.sh.
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setHost } from '../../web/base/host';
import { resolveHome } from '../../web/base/paths';
import { jsonText } from '../../web/base/settings';
import { patchCard } from '../../web/board/board';
import { cards } from './cards';
import { Ctl } from '../../tests/support/ctl';
import { ctlHost } from '../../tests/support/ctl-host';

const runs = Number(process.env.BENCH_RUNS ?? 40);
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

async function timed(n: number, step: (i: number) => Promise<void>): Promise<number> {
  const ms: number[] = [];
  for (let i = 0; i < n; i++) {
    const t0 = performance.now();
    await step(i);
    ms.push(performance.now() - t0);
  }
  return median(ms);
}

const ctl = new Ctl(process.env);
const host = ctlHost(ctl);
setHost(host);
const root = await resolveHome();
const folder = join(root, 'projects', 'bench');
mkdirSync(folder, { recursive: true });
const board = { version: 2, tasks: cards() };
const text = jsonText(board);
writeFileSync(join(folder, 'board.json'), text);

const patch = await timed(runs, (i) => patchCard('bench', board.tasks[i % 1000]!.id, { title: `Renamed ${i}` }).then(() => {}));
const plain = await timed(runs, () => host.writeText(join(folder, 'plain.json'), text));
const py = spawnSync(
  'python3',
  [
    '-c',
    `import os,sys,time
p=sys.argv[1]; d=open(sys.argv[2],'rb').read(); n=int(sys.argv[3]); ms=[]
for i in range(n):
    t=time.perf_counter(); f=open(p+'.tmp','wb'); f.write(d); f.flush(); os.fsync(f.fileno()); f.close(); os.rename(p+'.tmp',p); ms.append((time.perf_counter()-t)*1000)
ms.sort(); print(ms[len(ms)//2])`,
    join(folder, 'py.json'),
    join(folder, 'board.json'),
    String(runs),
  ],
  { encoding: 'utf8' },
);
const floor = Number(py.stdout.trim());
await ctl.close();
const f = (x: number) => `${x.toFixed(2)} ms`;
console.log(`board: ${(text.length / 1e6).toFixed(2)} MB, ${runs} runs each (medians)`);
console.log(`patchCard through morvex-ctl:        ${f(patch)}`);
console.log(`write_text_file through morvex-ctl:  ${f(plain)}  (patchCard ${(patch / plain).toFixed(2)}x)`);
console.log(`python write+fsync+rename:           ${f(floor)}  (patchCard ${(patch / floor).toFixed(2)}x)`);

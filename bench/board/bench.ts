// patchCard through the morvex-ctl host against the plain write of the same bytes; run by bench/board/run.sh.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setHost } from '../../web/base/host';
import { resolveHome } from '../../web/base/paths';
import { jsonText } from '../../web/base/atomicWrite';
import { patchCard } from '../../web/board/board';
import { cards } from './cards';
import { Ctl } from '../../tests/support/ctl';
import { ctlHost } from '../../tests/support/ctl-host';
import { loadavg } from 'node:os';

const runs = Number(process.env.BENCH_RUNS ?? 40);
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
// Per-round ratios: a load spike hits both sides of a round, not one side's whole series.
const medianRatio = (a: number[], b: number[]) => median(a.map((x, i) => x / b[i]!));
const loadLine = () => `load average ${loadavg()[0]!.toFixed(1)}`;

// Python writing, fsyncing and renaming the same bytes, one write per line it reads, so its writes
// alternate with the host's.
const PY = `import os,sys,time
p=sys.argv[1]; d=open(sys.argv[2],'rb').read()
for _ in sys.stdin:
    t=time.perf_counter(); f=open(p+'.tmp','wb'); f.write(d); f.flush(); os.fsync(f.fileno()); f.close(); os.rename(p+'.tmp',p)
    print((time.perf_counter()-t)*1000, flush=True)`;

function python(target: string, source: string): () => Promise<number> {
  const p = spawn('python3', ['-c', PY, target, source], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: p.stdout! })[Symbol.asyncIterator]();
  return async () => {
    p.stdin!.write('go\n');
    const next = await lines.next();
    if (next.done) throw new Error('python ended');
    return Number(next.value);
  };
}

const timed = async (step: () => Promise<unknown>) => {
  const t0 = performance.now();
  await step();
  return performance.now() - t0;
};

const ctl = new Ctl(process.env);
const host = ctlHost(ctl);
setHost(host);
const root = await resolveHome();
const folder = join(root, 'projects', 'bench');
mkdirSync(folder, { recursive: true });
// BENCH_CARDS sets the board's size (default 1,000), for the 1,000 → 10,000 scaling.
const size = Number(process.env.BENCH_CARDS ?? 1000);
const board = { version: 2, tasks: cards(size) };
const text = jsonText(board);
writeFileSync(join(folder, 'board.json'), text);
const py = python(join(folder, 'py.json'), join(folder, 'board.json'));

// The three sides take turns within each iteration; one warm-up round is left out.
// The atomic form of the same write (temporary file, fsync, rename, the folder's fsync) is what patchCard's write
// is: the rest of patchCard over it is the page's own work.
const patch: number[] = [], plain: number[] = [], atomic: number[] = [], floor: number[] = [];
for (let i = -1; i < runs; i++) {
  const p = await timed(() => patchCard('bench', board.tasks[(i + 1) % size]!.id, { title: `Renamed ${i}` }));
  const w = await timed(() => host.writeText(join(folder, 'plain.json'), text));
  const a = await timed(() => host.writeText(join(folder, 'atomic.json'), text, { atomic: true }));
  const f = await py();
  if (i < 0) continue;
  patch.push(p), plain.push(w), atomic.push(a), floor.push(f);
}
await ctl.close();
const f = (x: number) => `${x.toFixed(2)} ms`;
console.log(`board: ${size} cards, ${(text.length / 1e6).toFixed(2)} MB, ${runs} rounds, sides alternating; ${loadLine()}`);
console.log(`patchCard through morvex-ctl:        median ${f(median(patch))}`);
console.log(`write_text_file through morvex-ctl:  median ${f(median(plain))}  (patchCard: median of ratios ${medianRatio(patch, plain).toFixed(2)}x)`);
console.log(`write_text_file, atomic:             median ${f(median(atomic))}  (patchCard: median of ratios ${medianRatio(patch, atomic).toFixed(2)}x)`);
console.log(`python write+fsync+rename:           median ${f(median(floor))}  (patchCard: median of ratios ${medianRatio(patch, floor).toFixed(2)}x)`);
process.exit(0);

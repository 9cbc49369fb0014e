// A card patch on a 1,000-card open board with the Dashboard's board snapshot followed and handed to 20 board tiles
// (each tile's message copied as a frame message copies it: a handle to the snapshot's one shared JSON blob, and its
// time),
// beside the same patch with the Dashboard closed. Run by bench/dashboard/run.sh through the morvex-ctl host. The
// frames' own drawing inside WebKit, and their reading of the blob, happen after the patch and are not part of it.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { loadavg } from 'node:os';
import { setHost } from '../../web/base/host';
import { resolveHome } from '../../web/base/paths';
import { jsonText } from '../../web/base/atomicWrite';
import { openBoard, patchCard } from '../../web/board/board';
import { boardSnapshotNow, followBoardSnapshot, snapshotBlob } from '../../web/library/tiles/runs';
import { cards } from '../board/cards';
import { Ctl } from '../../tests/support/ctl';
import { ctlHost } from '../../tests/support/ctl-host';

const runs = Number(process.env.BENCH_RUNS ?? 40);
const TILES = 20;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

const ctl = new Ctl(process.env);
setHost(ctlHost(ctl));
const root = await resolveHome();
const folder = join(root, 'projects', 'bench');
mkdirSync(folder, { recursive: true });
const board = { version: 2, tasks: cards() };
writeFileSync(join(folder, 'board.json'), jsonText(board));
openBoard('bench', board);
followBoardSnapshot();

// The shown dashboard: each board tile's frame is posted the snapshot whenever it is rebuilt, as the view does.
let shown = false;
let delivered = 0;
boardSnapshotNow.subscribe(() => {
  if (!shown) return;
  const s = boardSnapshotNow.get();
  for (let i = 0; i < TILES; i++) structuredClone({ blob: snapshotBlob(s), at: s.at });
  delivered++;
});

const timed = async (step: () => Promise<unknown>) => {
  const t0 = performance.now();
  await step();
  return performance.now() - t0;
};

// The two sides take turns; one warm-up round is left out.
const open: number[] = [], closed: number[] = [];
for (let i = -1; i < runs; i++) {
  const id = board.tasks[(i + 1) % 1000]!.id;
  shown = true;
  const a = await timed(() => patchCard('bench', id, { title: `Open ${i}` }));
  shown = false;
  const b = await timed(() => patchCard('bench', id, { title: `Closed ${i}` }));
  if (i < 0) continue;
  open.push(a), closed.push(b);
}
await ctl.close();
const ratio = median(open.map((x, i) => x / closed[i]!));
const f = (x: number) => `${x.toFixed(2)} ms`;
console.log(`1,000 cards, ${TILES} board tiles, ${runs} rounds, sides alternating; load average ${loadavg()[0]!.toFixed(1)}; snapshots handed out ${delivered}`);
console.log(`card patch, Dashboard shown:  median ${f(median(open))}`);
console.log(`card patch, Dashboard closed: median ${f(median(closed))}  (shown: median of ratios ${ratio.toFixed(2)}x, target at most 3x)`);
process.exit(ratio <= 3 ? 0 : 1);

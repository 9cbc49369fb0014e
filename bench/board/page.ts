// Runs inside the real app's main window (bundled by gui.ts and handed to MORVEX_SELFTEST): patchCard on the large
// board through the shell's own host, beside one plain write of the same bytes.
import { setHost } from '../../web/base/host';
import { resolveHome, joinPath } from '../../web/base/paths';
import { jsonText } from '../../web/base/atomicWrite';
import { patchCard } from '../../web/board/board';
import { shellHost } from '../../web/shell/host';
import { cards } from './cards';

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

const timed = async (step: () => Promise<unknown>) => {
  const t0 = performance.now();
  await step();
  return performance.now() - t0;
};

export async function run(runs: number, size = 1000) {
  setHost(shellHost);
  const root = await resolveHome();
  const folder = joinPath(root, 'projects', 'bench');
  await shellHost.makeFolder(folder, true);
  const board = { version: 2, tasks: cards(size) };
  const text = jsonText(board);
  await shellHost.writeText(joinPath(folder, 'board.json'), text);
  // The two sides take turns; the answer is the median of the per-round ratios.
  const patch: number[] = [], plain: number[] = [];
  for (let i = 0; i < runs; i++) {
    patch.push(await timed(() => patchCard('bench', board.tasks[i % size]!.id, { title: `Renamed ${i}` })));
    plain.push(await timed(() => shellHost.writeText(joinPath(folder, 'plain.json'), text)));
  }
  const ratio = median(patch.map((p, i) => p / plain[i]!));
  return { bytes: text.length, patch: median(patch), plain: median(plain), ratio };
}

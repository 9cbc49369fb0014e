// layoutSketch and arrangeSketch on a 500-box, 600-arrow sketch without positions, each beside d3-force's own
// simulation of the same graph with the same forces and 300 ticks. Sides alternate each round; the median of the
// per-round ratios is printed with the machine's load. Targets: layout at most 1.5×, arrange at most 1×.
import { loadavg } from 'node:os';
import { arrangeSketch, layoutSketch } from '../../web/sketches/layout';
import { benchSketch, median, plainD3 } from './graph';

const doc = benchSketch();

const time = (f: () => void) => {
  const t = performance.now();
  f();
  return performance.now() - t;
};
const runs = Number(process.env.BENCH_RUNS ?? 5);
const ratios = { layout: [] as number[], arrange: [] as number[] };
for (let r = 0; r < runs; r++) {
  const sides: [string, () => void][] = [
    ['d3', () => plainD3(doc)],
    ['layout', () => layoutSketch(doc)],
    ['arrange', () => arrangeSketch(doc, { flow: 'left-to-right' })],
  ];
  if (r % 2) sides.reverse();
  const ms = Object.fromEntries(sides.map(([name, f]) => [name, time(f)]));
  ratios.layout.push(ms.layout! / ms.d3!);
  ratios.arrange.push(ms.arrange! / ms.d3!);
  console.log(`round ${r + 1}: d3 ${ms.d3!.toFixed(0)} ms, layoutSketch ${ms.layout!.toFixed(0)} ms, arrangeSketch ${ms.arrange!.toFixed(0)} ms`);
}
console.log(`load ${loadavg()[0]!.toFixed(1)}; layoutSketch / d3 ${median(ratios.layout).toFixed(2)}× (target 1.5×); arrangeSketch / d3 ${median(ratios.arrange).toFixed(2)}× (target 1×)`);

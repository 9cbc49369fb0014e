// The sketch canvas's figures in the real app under a private Xvfb (the page script is view-page.ts): showing a
// 500-box, 600-arrow sketch without positions from the Library press (and, for comparison, without the Library)
// against d3-force's own simulation of it (target at most 2×), and the drawing time per frame over a pan and zoom
// against a bare loop on the same canvas (target at most 1.5×).
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { App, readJson, sandbox, SessionBus, waitFor, Xvfb, type Sandbox } from '../../tests/support/desktop';
import { benchSketch, OPENED, placedSketch, randomSketch } from './graph';
import { benchPage } from '../page';

const runs = Number(process.env.BENCH_RUNS ?? 5);

const page = benchPage('bench/sketches/view-page.ts');

const x = new Xvfb();
const bus = new SessionBus();
await x.start();
await bus.start();

/** A project open in Library mode holding two copies of the bench sketch, bench-a and bench-b. */
function libraryProject(box: Sandbox): void {
  const folder = join(box.state, 'projects', 'p1');
  mkdirSync(join(folder, 'events'), { recursive: true });
  mkdirSync(join(folder, 'sketches'), { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'bench', repos: [] }));
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks: [], mode: 'library' }));
  for (const name of ['bench-a', 'bench-b']) writeFileSync(join(folder, 'sketches', `${name}.json`), JSON.stringify({ ...benchSketch(), name, title: name }, null, 2) + '\n');
  writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));
}

/** A project open in Library mode holding the two huge sketches of `opening`. */
function hugeProject(box: Sandbox): void {
  const folder = join(box.state, 'projects', 'p1');
  mkdirSync(join(folder, 'events'), { recursive: true });
  mkdirSync(join(folder, 'sketches'), { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'bench', repos: [] }));
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks: [], mode: 'library' }));
  const { placed, unplaced } = OPENED;
  for (const [{ name }, doc] of [
    [placed, placedSketch(placed.boxes, placed.arrows)],
    [unplaced, randomSketch(unplaced.boxes, unplaced.arrows)],
  ] as const)
    writeFileSync(join(folder, 'sketches', `${name}.json`), JSON.stringify({ ...doc, name, title: name }, null, 2) + '\n');
  writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));
}

async function inApp<T>(call: string, setup?: (box: Sandbox) => void, limit = 300000): Promise<T> {
  const box = sandbox();
  setup?.(box);
  const script = join(box.dir, 'bench-sketch.js');
  writeFileSync(script, `${page}\nreturn await bench.${call};\n`);
  const app = new App({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address, MORVEX_SELFTEST: script });
  try {
    type Result = { value?: T; error?: string };
    const result = await waitFor(() => readJson(join(box.state, 'selftest', 'main.json')) as Result | undefined, limit, 'the benchmark');
    if (result.error) throw new Error(result.error);
    return result.value!;
  } finally {
    await app.stop();
    box.cleanup();
  }
}

const part = process.env.BENCH_PART ?? 'all';
try {
  if (part !== 'huge' && part !== 'open') {
    const pressed = await inApp<{ rounds: { d3: number; shown: number }[]; ratio: number }>(`library(${runs})`, libraryProject);
    for (const [i, r] of pressed.rounds.entries()) console.log(`round ${i + 1}: d3-force ${r.d3.toFixed(0)} ms, Library press to first drawn frame ${r.shown.toFixed(0)} ms`);
    console.log(`load ${loadavg()[0]!.toFixed(1)}; Library press to first drawn frame / d3-force, median of ${runs}: ${pressed.ratio.toFixed(2)}× (target at most 2×)`);
    const shown = await inApp<{ rounds: { d3: number; shown: number }[]; ratio: number }>(`show(${runs})`);
    for (const [i, r] of shown.rounds.entries()) console.log(`round ${i + 1}: d3-force ${r.d3.toFixed(0)} ms, shown ${r.shown.toFixed(0)} ms`);
    console.log(`load ${loadavg()[0]!.toFixed(1)}; model and canvas alone, first drawn frame / d3-force, median of ${runs}: ${shown.ratio.toFixed(2)}×`);
    const pz = await inApp<{ drawScene: number; bare: number; ratio: number; meanRatio: number; frames: number }>('panZoom(120)');
    console.log(
      `load ${loadavg()[0]!.toFixed(1)}; pan and zoom, median per frame of ${pz.frames} (each drawn 10 times): drawScene ${pz.drawScene.toFixed(2)} ms, bare loop ${pz.bare.toFixed(2)} ms, ${pz.ratio.toFixed(2)}× (target at most 1.5×); means ${pz.meanRatio.toFixed(2)}×`,
    );
  }
  if (part === 'all' || part === 'open') {
    const openRuns = Number(process.env.BENCH_HUGE_RUNS ?? 3);
    type Side = { drawn: number; block: number };
    const opened = await inApp<{ rounds: { placed: Side; unplaced: Side }[]; placed: Side; unplaced: Side }>(`opening(${openRuns})`, hugeProject, openRuns * 2 * 600000);
    const said = (s: Side) => `drawn ${s.drawn.toFixed(0)} ms, longest block ${s.block.toFixed(0)} ms`;
    for (const [i, r] of opened.rounds.entries()) console.log(`round ${i + 1}: ${OPENED.placed.boxes} placed boxes ${said(r.placed)}; ${OPENED.unplaced.boxes} unplaced boxes ${said(r.unplaced)}`);
    console.log(`load ${loadavg()[0]!.toFixed(1)}; opened from the Library, medians of ${openRuns}: ${OPENED.placed.boxes} placed boxes ${said(opened.placed)}; ${OPENED.unplaced.boxes} unplaced boxes ${said(opened.unplaced)}`);
  }
  if (part !== 'open') {
    // The layout worker the app's build made.
    const worker = (JSON.parse(readFileSync(join(process.env.MORVEX_BUILD!, 'web', 'entries.json'), 'utf8')) as { sketchLayout: { js: string } }).sketchLayout.js;
    const hugeRuns = Number(process.env.BENCH_HUGE_RUNS ?? 3);
    type Side = { drawn: number; block: number };
    const big = await inApp<{ rounds: { worker: Side; slices: Side }[]; drawn: { worker: number; slices: number; ratio: number }; block: { worker: number; slices: number } }>(
      `huge(${hugeRuns}, ${JSON.stringify(worker)})`,
      undefined,
      hugeRuns * 2 * 600000,
    );
    for (const [i, r] of big.rounds.entries())
      console.log(`round ${i + 1}: worker drawn ${r.worker.drawn.toFixed(0)} ms, longest block ${r.worker.block.toFixed(0)} ms; slices drawn ${r.slices.drawn.toFixed(0)} ms, longest block ${r.slices.block.toFixed(0)} ms`);
    console.log(
      `load ${loadavg()[0]!.toFixed(1)}; huge sketch, medians of ${hugeRuns}: to the first full frame worker ${big.drawn.worker.toFixed(0)} ms, slices ${big.drawn.slices.toFixed(0)} ms (worker / slices ${big.drawn.ratio.toFixed(2)}×); longest block worker ${big.block.worker.toFixed(0)} ms, slices ${big.block.slices.toFixed(0)} ms`,
    );
  }
} finally {
  x.stop();
  bus.stop();
}

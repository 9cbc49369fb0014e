// The first Find keystroke in a repo of 100,000 files (listAllFiles through the morvex-ctl host, then matchPaths "a")
// beside `git ls-tree -r -z --name-only main` alone; highlightLines of a 5,000-line TypeScript file beside one
// refractor highlight of it. Run by bench/files/run.sh.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { refractor } from 'refractor/core';
import typescript from 'refractor/typescript';
import { setHost } from '../../web/base/host';
import { resolveHome } from '../../web/base/paths';
import { listAllFiles, matchPaths } from '../../web/library/repo';
import { highlightLines } from '../../web/source/highlight';
import { Ctl } from '../../tests/support/ctl';
import { ctlHost } from '../../tests/support/ctl-host';

const runs = Number(process.env.BENCH_RUNS ?? 10);
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
const load = () => loadavg()[0]!.toFixed(1);
const loadBefore = load();
const ctl = new Ctl(process.env);
const bytesHost = ctlHost(ctl);
// The same host with the listing's output as JSON text, as every answer crossed before.
const jsonHost = { ...bytesHost, invoke: <T>(cmd: string, args?: Record<string, unknown>) => bytesHost.invoke<T>(cmd, args) };
setHost(bytesHost);
const root = await resolveHome();

// A repo of 100,000 files in 1,000 folders, committed through fast-import (one blob shared by every path).
const repo = join(root, 'big');
mkdirSync(repo, { recursive: true });
execFileSync('git', ['init', '-q', '-b', 'main', repo]);
let stream = 'blob\nmark :1\ndata 2\nx\n\ncommit refs/heads/main\ncommitter b <b@b> 0 +0000\ndata 1\nx\n';
for (let d = 0; d < 1000; d++) for (let f = 0; f < 100; f++) stream += `M 100644 :1 src/dir${d}/file${f}.ts\n`;
execFileSync('git', ['-C', repo, 'fast-import', '--quiet'], { input: stream + '\n' });

const find: number[] = [];
const listed: number[] = [];
const findJson: number[] = [];
const alone: number[] = [];
const source = { kind: 'commit' as const, root: repo, rev: 'main' };
const keystroke = async (into: number[], listedInto?: number[]) => {
  const t0 = performance.now();
  const paths = await listAllFiles(source);
  listedInto?.push(performance.now() - t0);
  matchPaths(paths, 'a');
  into.push(performance.now() - t0);
};
// Each round takes git alone, then the keystroke with the output as bytes and as JSON text, which goes first
// alternating; the first round warms.
for (let r = 0; r <= runs; r++) {
  const t0 = performance.now();
  execFileSync('git', ['-C', repo, 'ls-tree', '-r', '-z', '--name-only', 'main'], { maxBuffer: 1 << 28 });
  alone.push(performance.now() - t0);
  const sides = [async () => (setHost(bytesHost), await keystroke(find, listed)), async () => (setHost(jsonHost), await keystroke(findJson))];
  for (const side of r % 2 ? sides.reverse() : sides) await side();
  if (r === 0) for (const xs of [alone, find, listed, findJson]) xs.pop();
}
setHost(bytesHost);
const paired = median(find.map((f, i) => f / alone[i]!));
console.log(
  `find: first keystroke ${median(find).toFixed(1)} ms, git ls-tree alone ${median(alone).toFixed(1)} ms, ratio ${(median(find) / median(alone)).toFixed(2)}, ` +
    `median of paired ratios ${paired.toFixed(2)} (target 2); of it the listing ${median(listed).toFixed(1)} ms; load ${loadBefore} → ${load()}`,
);
console.log(
  `  the output as JSON text instead: ${median(findJson).toFixed(1)} ms, ratio ${(median(findJson) / median(alone)).toFixed(2)}, ` +
    `median of paired ratios ${median(findJson.map((f, i) => f / alone[i]!)).toFixed(2)}`,
);

refractor.register(typescript);
const text = Array.from({ length: 5000 }, (_, i) => (i % 5 === 0 ? `/* note ${i}\n   more */` : `export function f${i}(x: number): string { return \`\${x + ${i}}\`; }`)).join('\n').split('\n').slice(0, 5000).join('\n') + '\n';
writeFileSync(join(root, 'big.ts'), text);
const lines: number[] = [];
const plain: number[] = [];
for (let r = 0; r < runs; r++) {
  let t0 = performance.now();
  refractor.highlight(text, 'typescript');
  plain.push(performance.now() - t0);
  t0 = performance.now();
  highlightLines(text, 'typescript');
  lines.push(performance.now() - t0);
}
console.log(`highlight: highlightLines ${median(lines).toFixed(1)} ms, refractor ${median(plain).toFixed(1)} ms, ratio ${(median(lines) / median(plain)).toFixed(2)} (target 1.5)`);
await ctl.close();

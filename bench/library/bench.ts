// The Library's load (every kind's list and the layout, as the view loads them) over 1,000 documents and 1,000 files
// through the morvex-ctl host, beside reading those documents in turn with readText. Run by bench/library/run.sh.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { host, setHost } from '../../web/base/host';
import { resolveHome } from '../../web/base/paths';
import { createDocument, listDocuments } from '../../web/library/documents';
import { listAll, registerKind } from '../../web/library/kinds';
import { readLayout } from '../../web/library/layout';
import { listUploads, removeUpload, renameUpload } from '../../web/library/uploads';
import { Ctl } from '../../tests/support/ctl';
import { ctlHost } from '../../tests/support/ctl-host';

const runs = Number(process.env.BENCH_RUNS ?? 10);
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
const ctl = new Ctl(process.env);
setHost(ctlHost(ctl));
const root = await resolveHome();
const folder = join(root, 'projects', 'p1');
mkdirSync(join(folder, 'docs'), { recursive: true });
mkdirSync(join(folder, 'files'), { recursive: true });
const paths: string[] = [];
for (let i = 0; i < 1000; i++) {
  const p = join(folder, 'docs', `doc-${i}.md`);
  writeFileSync(p, `# Document ${i}\n\n${'Some text of the document. '.repeat(40)}\n`);
  paths.push(p);
  writeFileSync(join(folder, 'files', `file-${i}.txt`), 'x');
}
registerKind('document', { list: listDocuments, make: createDocument, rename: async () => '', remove: async () => {} });
registerKind('file', { list: listUploads, rename: renameUpload, remove: removeUpload });

const load: number[] = [];
const alone: number[] = [];
for (let r = 0; r < runs; r++) {
  let t0 = performance.now();
  for (const p of paths) await host().readText(p);
  alone.push(performance.now() - t0);
  t0 = performance.now();
  await Promise.all([listAll('p1'), readLayout('p1')]);
  load.push(performance.now() - t0);
}
console.log(`library: load ${median(load).toFixed(1)} ms, readText of the documents in turn ${median(alone).toFixed(1)} ms, ratio ${(median(load) / median(alone)).toFixed(2)} (target 1.5)`);
await ctl.close();

// Runs inside the app's main window (bundled by bench/files/app.mjs as the self-test): the first Find keystroke
// through the real bridge, as in bench.ts through morvex-ctl.
import { setHost } from '../../web/base/host';
import { listAllFiles, matchPaths } from '../../web/library/repo';
import { shellHost } from '../../web/shell/host';

export async function run(dir: string, runs: number): Promise<{ find: number[]; listed: number[]; paths: number }> {
  setHost(shellHost);
  const source = { kind: 'commit' as const, root: dir, rev: 'main' };
  const find: number[] = [];
  const listed: number[] = [];
  let paths = 0;
  for (let r = 0; r <= runs; r++) {
    const t0 = performance.now();
    const all = await listAllFiles(source);
    const t1 = performance.now();
    matchPaths(all, 'a');
    paths = all.length;
    // The first round warms.
    if (r > 0) find.push(performance.now() - t0), listed.push(t1 - t0);
  }
  return { find, listed, paths };
}

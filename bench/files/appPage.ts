// Runs inside the app's main window (bundled by bench/files/app.mjs as the self-test): the listing of Find a file
// through the real bridge, its output as JSON text and as bytes, the two taking turns each round.
import { invoke } from '../../web/shell/bridge';

type Ran = { code: number; stdout: string; stderr: string };

export async function run(dir: string, runs: number): Promise<{ json: number[]; raw: number[]; paths: number }> {
  const args = { dir, args: ['ls-tree', '-r', '-z', '--name-only', '--end-of-options', 'main'], distinct: true };
  const json: number[] = [];
  const raw: number[] = [];
  let paths = 0;
  for (let r = 0; r <= runs; r++) {
    let t0 = performance.now();
    const a = await invoke<Ran>('git_run', args);
    const tJson = performance.now() - t0;
    t0 = performance.now();
    const b = await invoke<Ran>('git_run', args, { raw: ['stdout'] });
    const tRaw = performance.now() - t0;
    if (a.stdout !== b.stdout) throw new Error('the two answers differ');
    paths = b.stdout.split('\0').length - 1;
    // The first round warms both roads.
    if (r > 0) json.push(tJson), raw.push(tRaw);
  }
  return { json, raw, paths };
}

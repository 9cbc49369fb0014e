// The first Find keystroke (`listAllFiles` of a 100,000-file tree, then `matchPaths` "a") through the app's bridge,
// beside git ls-tree alone timed between the page's rounds.
// Usage: node bench/files/app.mjs [build dir (a test build)] [runs]
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadLine, median, startXvfb } from '../support.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..', '..');
const build = resolve(process.argv[2] ?? join(root, 'build'));
const runs = Number(process.argv[3] ?? 15);
const tmp = mkdtempSync(join(tmpdir(), 'morvex-bench-files-'));
const env = {
  ...process.env, NO_AT_BRIDGE: '1',
  HOME: join(tmp, 'home'), MORVEX_HOME: join(tmp, 'state'), XDG_RUNTIME_DIR: join(tmp, 'run'), TMUX_TMPDIR: join(tmp, 'tmux'),
  MORVEX_SELFTEST: join(tmp, 'selftest.js'),
};
for (const d of [env.HOME, env.MORVEX_HOME, env.XDG_RUNTIME_DIR, env.TMUX_TMPDIR]) mkdirSync(d, { recursive: true, mode: 0o700 });

// The same repo as bench.ts: 100,000 files in 1,000 folders, inside the state root the page may reach.
const repo = join(env.MORVEX_HOME, 'big');
mkdirSync(repo);
execFileSync('git', ['init', '-q', '-b', 'main', repo]);
let stream = 'blob\nmark :1\ndata 2\nx\n\ncommit refs/heads/main\ncommitter b <b@b> 0 +0000\ndata 1\nx\n';
for (let d = 0; d < 1000; d++) for (let f = 0; f < 100; f++) stream += `M 100644 :1 src/dir${d}/file${f}.ts\n`;
execFileSync('git', ['-C', repo, 'fast-import', '--quiet'], { input: stream + '\n' });

const bundled = spawnSync(join(root, 'node_modules', '.bin', 'esbuild'), [join(here, 'appPage.ts'), '--bundle', '--format=iife', '--global-name=bench', '--target=safari16'], { encoding: 'utf8' });
if (bundled.status !== 0) throw new Error(bundled.stderr);
writeFileSync(env.MORVEX_SELFTEST, `${bundled.stdout}\nreturn await bench.run(${JSON.stringify(repo)}, ${runs});\n`);

const alone = [];
const gitAlone = () => {
  const t0 = performance.now();
  execFileSync('git', ['-C', repo, 'ls-tree', '-r', '-z', '--name-only', 'main'], { maxBuffer: 1 << 28 });
  alone.push(performance.now() - t0);
};
const loadBefore = await loadLine();
const x = await startXvfb();
const app = spawn(join(build, 'morvex'), [], { env: { ...env, DISPLAY: x.display }, stdio: 'ignore' });
try {
  const done = join(env.MORVEX_HOME, 'selftest', 'main.json');
  // git alone is timed while the page runs its rounds, so both see the same machine.
  for (const end = Date.now() + 300000; !existsSync(done); await new Promise((r) => setTimeout(r, 100))) {
    if (Date.now() > end) throw new Error('the app gave no result');
    gitAlone();
  }
  const result = JSON.parse(readFileSync(done, 'utf8'));
  if (!result.value) throw new Error(result.error);
  const { find, listed, paths } = result.value;
  const git = median(alone);
  console.log(`app: first keystroke over ${paths} paths ${median(find).toFixed(1)} ms, of it the listing ${median(listed).toFixed(1)} ms; ` +
    `git ls-tree alone ${git.toFixed(1)} ms (${alone.length} runs), ratio ${(median(find) / git).toFixed(2)} (${runs} rounds; ${loadBefore}, after ${await loadLine()})`);
} finally {
  app.kill('SIGTERM');
  x.stop();
  rmSync(tmp, { recursive: true, force: true });
}

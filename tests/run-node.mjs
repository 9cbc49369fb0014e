// Compiles the TypeScript tests of one kind with esbuild and runs them with Node's test runner.
// Kinds: unit (*.test.ts), integration (*.int.test.ts, use the built binaries), gui (*.gui.test.ts, Xvfb),
// e2e (*.e2e.test.ts, the real app driven end to end).
// Usage: node tests/run-node.mjs --build <build dir> --kind unit|integration|gui|e2e [name filter | file]
// Several files run at once, each in a process of its own; a gui or e2e file starts an app with its own desktop, so
// those run at most half as many at once as the machine has cores (MORVEX_GUI_JOBS sets it).
import * as esbuild from 'esbuild';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, mkdirSync, readdirSync, rmSync, statSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { dirname, join, relative, resolve } from 'node:path';
import { clear, leftovers } from './support/leftovers.mjs';

const args = process.argv.slice(2);
const opt = (name, dflt) => (args.includes(name) ? args[args.indexOf(name) + 1] : dflt);
const root = resolve(dirname(new URL(import.meta.url).pathname), '..');
const build = resolve(opt('--build', join(root, 'build')));
const kind = opt('--kind', 'unit');
const filter = args.find((a, i) => !a.startsWith('--') && !args[i - 1]?.startsWith('--'));

const suffix = { unit: '.test.ts', integration: '.int.test.ts', gui: '.gui.test.ts', e2e: '.e2e.test.ts' }[kind];
if (!suffix) throw new Error(`unknown kind ${kind}`);
const isKind = (f) =>
  kind === 'unit' ? f.endsWith('.test.ts') && !/\.(int|gui|e2e)\.test\.ts$/.test(f) : f.endsWith(suffix);

function walk(dir) {
  return readdirSync(dir).flatMap((f) => {
    const p = join(dir, f);
    if (f === 'node_modules') return [];
    return statSync(p).isDirectory() ? walk(p) : [p];
  });
}
// A filter naming a file runs that file alone (ctest runs each gui and e2e file so).
const exact = filter && existsSync(resolve(root, filter)) && statSync(resolve(root, filter)).isFile() ? resolve(root, filter) : undefined;
const sources = walk(join(root, 'tests'))
  .filter(isKind)
  .filter((f) => !filter || (exact ? f === exact : f.includes(filter)))
  .sort();
if (sources.length === 0) {
  console.log(`no ${kind} tests`);
  process.exit(0);
}

// A folder of this run's own: other runs of the same kind may be compiling beside it.
mkdirSync(join(build, 'node-tests'), { recursive: true });
const out = mkdtempSync(join(build, 'node-tests', `${kind}-`));
await esbuild.build({
  entryPoints: sources,
  outbase: join(root, 'tests'),
  outdir: out,
  outExtension: { '.js': '.mjs' },
  bundle: true,
  platform: 'node',
  format: 'esm',
  target: 'node20',
  sourcemap: 'inline',
  jsx: 'automatic',
  logLevel: 'warning',
  // Long fixed texts (the assistant's instructions) are Markdown files imported as strings.
  loader: { '.md': 'text' },
  // jsdom finds files of its own beside its modules at run time: it stays in node_modules.
  external: ['jsdom'],
  // Bundled CommonJS packages may still call require(). Each file's temp folders go into a folder of its own, so
  // what it leaves behind is known to be its own (its name is short, as sockets are made in there); the folder goes
  // when the file's process exits, after the support code's own clean-up (atExit.ts keeps it last).
  banner: {
    js:
      "import { createRequire as __cr } from 'node:module'; const require = __cr(import.meta.url);" +
      '{ const __e = globalThis.process.env; if (__e.MORVEX_RUN_TMP) {' +
      " const __t = __e.MORVEX_RUN_TMP + '/' + require('node:crypto').createHash('sha1').update(import.meta.url.slice(__e.MORVEX_RUN_OUT.length + 8)).digest('hex').slice(0, 6);" +
      " require('node:fs').mkdirSync(__t, { recursive: true }); __e.TMPDIR = __t;" +
      " globalThis.__morvexTmpGone = () => require('node:fs').rmSync(__t, { recursive: true, force: true }); globalThis.process.on('exit', globalThis.__morvexTmpGone); } }",
  },
});
const compiled = sources.map((s) => join(out, relative(join(root, 'tests'), s)).replace(/\.ts$/, '.mjs'));

// Each run gets its own home, state root and runtime folders.
const sandbox = mkdtempSync(join(tmpdir(), `morvex-node-${kind}-`));
const env = { ...process.env, MORVEX_BUILD: build, MORVEX_SOURCE: root, MORVEX_RUN_OUT: out, MORVEX_RUN_TMP: join(sandbox, 't') };
for (const [k, sub] of [['HOME', 'home'], ['MORVEX_HOME', 'state'], ['XDG_RUNTIME_DIR', 'run'], ['TMUX_TMPDIR', 'tmux'], ['TMPDIR', 't']]) {
  env[k] = join(sandbox, sub);
  mkdirSync(env[k], { recursive: true, mode: 0o700 });
}
const desktops = Number(process.env.MORVEX_GUI_JOBS) || Math.max(1, Math.floor(availableParallelism() / 2));
const concurrency = String(kind === 'gui' || kind === 'e2e' ? desktops : Math.max(2, Math.min(4, Number(process.env.MORVEX_JOBS ?? 4))));
// TAP as the run goes, each file's lines under its name, then the failures again at the end.
const support = join(root, 'tests', 'support');
const reporters = [`--test-reporter=${join(support, 'tap-by-file.mjs')}`, '--test-reporter-destination=stdout', `--test-reporter=${join(support, 'failures-reporter.mjs')}`, '--test-reporter-destination=stdout'];
const r = spawnSync(process.execPath, ['--test', `--test-concurrency=${concurrency}`, ...reporters, ...compiled], {
  stdio: 'inherit',
  env,
});
// Nothing of a file may outlive it: every folder it made is gone and no process names the run's sandbox. A server told
// to quit takes a moment, so the check waits a little for the state it wants.
const tmpRoot = join(sandbox, 't');
const left = await leftovers(sandbox, tmpRoot, 10000);
const folderOf = (source) => createHash('sha1').update(relative(out, source)).digest('hex').slice(0, 6);
const byFolder = new Map(compiled.map((c, i) => [folderOf(c), relative(root, sources[i])]));
const fileOf = (name) => byFolder.get(name) ?? name;
const owner = (p) => readdirSync(tmpRoot).find((name) => p.environ.includes(join(tmpRoot, name)) || p.cmdline.includes(join(tmpRoot, name)));
if (left.files.length || left.processes.length) {
  console.log('\n# Left behind (the files fail):');
  for (const f of left.files) console.log(`## ${fileOf(f.file)}: ${f.folders.join(', ')}`);
  for (const p of left.processes) {
    const name = owner(p);
    console.log(`## ${name ? fileOf(name) : 'the run'}: process ${p.pid}: ${p.cmdline.slice(0, 300)}`);
  }
}
await clear(sandbox, left.processes);
rmSync(out, { recursive: true, force: true });
process.exit(left.files.length || left.processes.length ? 1 : (r.status ?? 1));

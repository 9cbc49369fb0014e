// Start-up of the app, from exec to its page loaded, beside a bare GTK + WebKitGTK window loading a
// tiny page, alternating in one run under a private Xvfb. The bare window's clock stops when WebKit reports
// the load finished (it prints then); the app's at its page's load event, which the self-test script waits
// for and answers: WebKit reports the load of a page with module scripts finished before they have run, the
// load event comes after them. The moment WebKit reported and the self-test's result (written after a round
// trip the bare window does not make) are shown too.
// Both run on one private session bus, as in a desktop session: without one, the app's registration
// would start a bus of its own on every launch, which no user's start pays.
// With BENCH_PART=board the app starts on a project whose board holds 20 cards, and its clock stops when the page
// shows all 20 (a mutation observer of the self-test, armed when WebKit reports the load finished, before the page's
// module scripts run).
// Each app run starts twice on its own state: a first start on the seeded state (what a person meets once, after
// installing or updating: the state root made, the working-agent limit moved out of the boards into the settings,
// the agents' scripts written), quit once its start-up has settled, then the usual start on the state that start
// left. The usual start is the headline; the first start is reported beside it as a series of its own.
// Usage: node bench/startup/run.mjs [build dir (a test build: -DMORVEX_TEST_HOOKS=ON)] [runs] [second build dir]
// With a second build dir, its app is timed too in the same run (a before/after comparison). Each build's start-up
// script (the entry and the chunks it imports) is reported with its size.
import { execFileSync, spawn } from 'node:child_process';
import { closeSync, existsSync, mkdtempSync, openSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants } from 'node:zlib';
import { median, startBus, startXvfb } from '../support.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const build = resolve(process.argv[2] ?? join(here, '..', '..', 'build'));
const runs = Number(process.argv[3] ?? 15);
const other = process.argv[4] ? resolve(process.argv[4]) : null;
const tmp = mkdtempSync(join(tmpdir(), 'morvex-bench-startup-'));
const bare = join(tmp, 'bare');
const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'gtk+-3.0', 'webkit2gtk-4.1'], { encoding: 'utf8' }).trim().split(/\s+/);
execFileSync('cc', ['-O2', '-o', bare, join(here, 'bare.c'), ...flags]);
// The self-test script answers when the page's load event came (wall clock, ms), waiting for it if need be.
const board = process.env.BENCH_PART === 'board';
const script = join(tmp, 'selftest.js');
writeFileSync(
  script,
  board
    ? "const n = () => document.querySelectorAll('.board .card[data-card]').length;\n" +
        'if (n() < 20) await new Promise((r) => { const o = new MutationObserver(() => { if (n() >= 20) { o.disconnect(); r(); } }); ' +
        'o.observe(document, { childList: true, subtree: true }); });\n' +
        'return performance.timeOrigin + performance.now();\n'
    : "if (document.readyState !== 'complete') await new Promise((r) => addEventListener('load', r, { once: true }));\n" +
        "return performance.timeOrigin + performance.getEntriesByType('navigation')[0].loadEventStart;\n",
);

// The board part's project: one repo, 20 cards over the first columns.
function seedBoard(state, dir) {
  const repo = join(dir, 'repo');
  mkdirSync(repo, { recursive: true });
  execFileSync('git', ['init', '-q', '-b', 'main', repo]);
  const folder = join(state, 'projects', 'p1');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'shop', repos: [{ name: 'shop', path: repo, defaultBranch: 'main' }] }));
  const columns = ['backlog', 'ready', 'review', 'approved', 'done'];
  const tasks = Array.from({ length: 20 }, (_, i) => ({
    id: `c${String(i).padStart(7, '0')}`,
    title: `Card ${i} of the start-up board`,
    body: 'Make the importer accept files with a byte-order mark.',
    column: columns[i % columns.length],
    createdAt: '2025-01-31T09:05:00.000Z',
    repos: ['shop'],
  }));
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks }, null, 2) + '\n');
  writeFileSync(join(state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }, null, 2) + '\n');
}

// What the page loads before it runs: the entry's script and the chunks it imports, as embedded (brotli) and plain.
function entrySize(dir) {
  const main = JSON.parse(readFileSync(join(dir, 'web', 'entries.json'), 'utf8')).main;
  const files = [main.js, ...(main.imports ?? [])].map((f) => readFileSync(join(dir, 'web', 'dist', f)));
  const brotli = files.reduce((n, b) => n + brotliCompressSync(b, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length, 0);
  const raw = files.reduce((n, b) => n + b.length, 0);
  return `${files.length} file${files.length === 1 ? '' : 's'}, ${(raw / 1000).toFixed(1)} KB (brotli ${(brotli / 1000).toFixed(1)} KB)`;
}

const x = await startXvfb();
const bus = await startBus();
const base = { ...process.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address, WEBKIT_DISABLE_DMABUF_RENDERER: '1', NO_AT_BRIDGE: '1' };

// WebKit's helper processes outlive their window by about a second; a start while the last run's
// are still ending would pay for them. Each run has a process group of its own, and the next run
// starts once that group is gone.
async function groupGone(pid) {
  for (const end = performance.now() + 10000; performance.now() < end; await new Promise((r) => setTimeout(r, 20))) {
    try {
      process.kill(-pid, 0);
    } catch {
      return;
    }
  }
  throw new Error(`the processes of run ${pid} did not end`);
}

async function timeBare() {
  let p;
  const time = await new Promise((res, rej) => {
    const t0 = performance.now();
    p = spawn(bare, [], { env: base, stdio: ['ignore', 'pipe', 'ignore'], detached: true });
    p.stdout.on('data', () => res(performance.now() - t0));
    p.on('exit', (code) => code !== 0 && rej(new Error(`bare exited ${code}`)));
  });
  await groupGone(p.pid);
  return time;
}

// The start-up work that goes on after the clock stops (the engine, the preload, the bring-up, the settings the
// start writes) has settled once the state root has not changed for a while.
async function settled(root) {
  const stamp = () => {
    let latest = 0;
    const walk = (dir) => {
      let entries;
      try {
        entries = readdirSync(dir, { withFileTypes: true });
      } catch {
        // Gone meanwhile: a change all the same.
        latest = Date.now();
        return;
      }
      for (const e of entries) {
        const path = join(dir, e.name);
        try {
          latest = Math.max(latest, statSync(path).mtimeMs);
        } catch {
          // A write's temporary file renamed meanwhile: the state root is still changing.
          latest = Date.now();
          continue;
        }
        if (e.isDirectory()) walk(path);
      }
    };
    walk(root);
    return latest;
  };
  await new Promise((r) => setTimeout(r, 1000));
  for (let last = stamp(), quiet = performance.now(), end = quiet + 15000; performance.now() - quiet < 500; ) {
    if (performance.now() > end) throw new Error('the first start did not settle');
    await new Promise((r) => setTimeout(r, 100));
    const now = stamp();
    if (now !== last) [last, quiet] = [now, performance.now()];
  }
}

// One start of the app on the state under `dir`, timed from exec; with `settle`, left running until its start-up has
// settled before it quits.
async function startApp(dirOfBuild, env, settle) {
  const done = join(env.MORVEX_HOME, 'selftest', 'main.json');
  rmSync(done, { force: true });
  const wall = Date.now();
  const t0 = performance.now();
  const log = join(env.MORVEX_HOME, '..', 'app.log');
  const out = openSync(log, 'a');
  const p = spawn(join(dirOfBuild, 'morvex'), [], { env, stdio: ['ignore', out, out], detached: true });
  closeSync(out);
  while (!existsSync(done)) {
    if (performance.now() - t0 > 60000) throw new Error(`the app did not load its page; its output:\n${readFileSync(log, 'utf8')}`);
    await new Promise((r) => setTimeout(r, 2));
  }
  const result = performance.now() - t0;
  const answer = JSON.parse(readFileSync(done, 'utf8'));
  if (typeof answer.value !== 'number') throw new Error(`the self-test answered ${JSON.stringify(answer)}`);
  if (board && answer.value < answer.loadedAt) throw new Error('the board was drawn before the self-test could watch for it');
  const loaded = answer.value - wall;
  const finished = answer.loadedAt - wall;
  if (settle) await settled(env.MORVEX_HOME);
  p.kill('SIGTERM');
  const [code, signal] = await new Promise((r) => p.on('exit', (...end) => r(end)));
  // The usual start's state is not used again; the first start's must be what a quit leaves.
  if (settle && code !== 0) throw new Error(`the first start ended with ${code ?? signal}; its output:\n${readFileSync(log, 'utf8')}`);
  if (code !== 0) console.error(`a usual start of ${dirOfBuild} ended with ${code ?? signal} on being quit; its output:\n${readFileSync(log, 'utf8').slice(-2000)}`);
  await groupGone(p.pid);
  return { loaded, finished, result };
}

// A run of one build: its first start on a freshly seeded state, then its usual start on what the first left.
async function timeApp(i, dirOfBuild = build) {
  const dir = join(tmp, `app-${i}`);
  const env = { ...base, HOME: join(dir, 'home'), MORVEX_HOME: join(dir, 'state'), XDG_RUNTIME_DIR: join(dir, 'run'), TMUX_TMPDIR: join(dir, 'tmux'), MORVEX_SELFTEST: script };
  for (const d of [env.HOME, env.MORVEX_HOME, env.XDG_RUNTIME_DIR, env.TMUX_TMPDIR]) mkdirSync(d, { recursive: true, mode: 0o700 });
  if (board) seedBoard(env.MORVEX_HOME, dir);
  const first = await startApp(dirOfBuild, env, true);
  const usual = await startApp(dirOfBuild, env, false);
  return { first, usual };
}

const load0 = loadavg()[0].toFixed(1);
try {
  await timeBare();  // warm the caches once for both
  await timeApp('warm');
  if (other) await timeApp('warm-other', other);
  const app = [];
  const floor = [];
  const second = [];
  // On a loaded machine the load drifts within a run: each iteration is a pair (a triple with a second build) whose
  // order changes, so no side always runs first, and each app start is compared with its own pair's bare window; the
  // median of those ratios lets the drift cancel. A triple goes through all six orders: with only two, one build
  // always ran in the middle and the other twice in a row at every turn, which favoured the second.
  const orders = other ? [[0, 1, 2], [2, 1, 0], [1, 2, 0], [0, 2, 1], [2, 0, 1], [1, 0, 2]] : [[0, 1], [1, 0]];
  for (let i = 0; i < runs; i++) {
    const steps = [async () => floor.push(await timeBare()), async () => app.push(await timeApp(i))];
    if (other) steps.push(async () => second.push(await timeApp(`other-${i}`, other)));
    for (const k of orders[i % orders.length]) await steps[k]();
  }
  const b = median(floor);
  const report = (name, runs, which) => {
    const times = runs.map((r) => r[which]);
    const loaded = median(times.map((t) => t.loaded));
    const finished = median(times.map((t) => t.finished));
    const result = median(times.map((t) => t.result));
    const paired = median(times.map((t, i) => t.loaded / floor[i]));
    console.log(
      `${name}, ${which === 'usual' ? 'usual start' : 'first start on a fresh state'}, to ${board ? 'its first 20-card board drawn' : "its page's load event"}: median ${loaded.toFixed(0)} ms, ratio ${(loaded / b).toFixed(2)}, median of paired ratios ${paired.toFixed(2)} ` +
        `(to WebKit's load finished ${finished.toFixed(0)} ms, ${(finished / b).toFixed(2)}; to its self-test result ${result.toFixed(0)} ms, ${(result / b).toFixed(2)})`,
    );
  };
  console.log(`bare GTK + WebKitGTK: median ${b.toFixed(0)} ms (${runs} runs, load average ${load0} at the start, ${loadavg()[0].toFixed(1)} at the end)`);
  console.log(`start-up script of ${build}: ${entrySize(build)}`);
  if (other) console.log(`start-up script of ${other}: ${entrySize(other)}`);
  for (const which of ['usual', 'first']) {
    report('morvex', app, which);
    if (other) report(other, second, which);
  }
} finally {
  x.stop();
  bus.stop();
  rmSync(tmp, { recursive: true, force: true });
}

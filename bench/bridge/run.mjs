// Large messages: a 2 MB command argument through the app's bridge and through morvex-ctl, beside
// the JSON library parsing the same message, in one run; then `morvex --mcp` reading a 20 MB and a
// 200 MB line.
// Usage: node bench/bridge/run.mjs [build dir (a test build: -DMORVEX_TEST_HOOKS=ON)] [runs]
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { loadLine, median, medianRatio, startXvfb } from '../support.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const build = resolve(process.argv[2] ?? join(here, '..', '..', 'build'));
const runs = Number(process.argv[3] ?? 15);
const tmp = mkdtempSync(join(tmpdir(), 'morvex-bench-bridge-'));

// A board of cards as the page writes it: a JSON text as one string argument (its quotes escaped).
const cards = [];
for (let i = 0; cards.length === 0 || JSON.stringify(cards, null, 2).length < 2_000_000; i++)
  for (let j = 0; j < 100; j++)
    cards.push({
      id: (i * 100 + j).toString(16).padStart(8, '0'),
      title: `Card ${i * 100 + j}: make the "thing" work`,
      column: ['backlog', 'ready', 'development', 'review'][j % 4],
      description: 'Some text about the card, with "quotes", a tab\there and a line\nbreak. '.repeat(8),
      repos: ['api', 'web'],
      fields: { PR: 'https://example.com/pr/1', Owner: 'someone' },
    });
const data = JSON.stringify(cards, null, 2);
const args = { path: '/bench/board.json', data };
const message = JSON.stringify({ id: 'bench-1', cmd: 'owns_agents', args });
const mb = (message.length / 1e6).toFixed(2);

// The library's parse of the same message, once per `parse()`.
writeFileSync(join(tmp, 'message.json'), message);
execFileSync('c++', ['-O2', '-std=c++20', '-o', join(tmp, 'parse'), join(here, 'parse.cc')]);
const parser = spawn(join(tmp, 'parse'), [join(tmp, 'message.json')], { stdio: ['pipe', 'pipe', 'inherit'] });
const parsed = createInterface({ input: parser.stdout })[Symbol.asyncIterator]();
async function parse() {
  parser.stdin.write('go\n');
  return Number((await parsed.next()).value);
}

// morvex-ctl: one line in, one answer out, per call; each call takes turns with one parse.
async function ctl() {
  const p = spawn(join(build, 'morvex-ctl'), [], { stdio: ['pipe', 'pipe', 'ignore'], env: { ...process.env, MORVEX_HOME: join(tmp, 'ctl') } });
  let buffered = '';
  let wake = () => {};
  p.stdout.on('data', (d) => {
    buffered += d.toString();
    wake();
  });
  const times = [], floor = [];
  for (let i = 0; i <= runs; i++) {
    const base = await parse();
    const line = JSON.stringify({ id: i, cmd: 'owns_agents', args }) + '\n';
    const t0 = performance.now();
    p.stdin.write(line);
    while (!buffered.includes('\n')) await new Promise((r) => (wake = r));
    if (i > 0) times.push(performance.now() - t0), floor.push(base);
    buffered = buffered.slice(buffered.indexOf('\n') + 1);
  }
  p.stdin.end();
  return { ms: median(times), parse: median(floor), ratio: medianRatio(times, floor) };
}

// The app: a self-test script calls the command over the page protocol, as `invoke` does.
async function app() {
  const x = await startXvfb();
  const dir = join(tmp, 'app');
  const env = {
    ...process.env, DISPLAY: x.display, NO_AT_BRIDGE: '1',
    HOME: join(dir, 'home'), MORVEX_HOME: join(dir, 'state'), XDG_RUNTIME_DIR: join(dir, 'run'), MORVEX_SELFTEST: join(tmp, 'selftest.js'),
  };
  for (const d of [env.HOME, env.MORVEX_HOME, env.XDG_RUNTIME_DIR]) mkdirSync(d, { recursive: true, mode: 0o700 });
  writeFileSync(env.MORVEX_SELFTEST, `
    const args = ${JSON.stringify(args)};
    let n = 0;
    const call = () => new Promise((resolve, reject) => {
      const id = 'bench-' + ++n;
      const onDeliver = (e) => {
        for (const m of JSON.parse(e.detail)) if (m.reply === id) {
          document.removeEventListener('morvex:deliver', onDeliver);
          'err' in m ? reject(new Error(m.err)) : resolve(m.ok);
        }
      };
      document.addEventListener('morvex:deliver', onDeliver);
      document.dispatchEvent(new CustomEvent('morvex:call', { detail: JSON.stringify({ id, cmd: 'owns_agents', args }) }));
    });
    const times = [];
    for (let i = 0; i <= ${runs}; i++) {
      const t0 = performance.now();
      await call();
      if (i > 0) times.push(performance.now() - t0);
    }
    return times;`);
  const p = spawn(join(build, 'morvex'), [], { env, stdio: 'ignore' });
  const done = join(env.MORVEX_HOME, 'selftest', 'main.json');
  try {
    for (const end = Date.now() + 120000; !existsSync(done); await new Promise((r) => setTimeout(r, 50)))
      if (Date.now() > end) throw new Error('the app gave no result');
    const result = JSON.parse(readFileSync(done, 'utf8'));
    if (!result.value) throw new Error(result.error);
    return median(result.value);
  } finally {
    p.kill('SIGTERM');
    x.stop();
  }
}

// morvex --mcp reading one line of `size` bytes (an "initialize" whose params carry a long text).
function mcpLine(size) {
  const head = '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"v","pad":"';
  const file = join(tmp, `line-${size}`);
  writeFileSync(file, head + 'x'.repeat(size - head.length - 4) + '"}}\n');
  const times = [];
  for (let i = 0; i < 3; i++) {
    const t0 = performance.now();
    execFileSync('sh', ['-c', `"$0" --mcp < "$1" > /dev/null`, join(build, 'morvex'), file], { env: { ...process.env, MORVEX_HOME: join(tmp, 'mcp') } });
    times.push(performance.now() - t0);
  }
  rmSync(file);
  return median(times);
}

try {
  const viaCtl = await ctl();
  // The app runs its series inside its page, so it cannot take turns call by call: parses taken just before and
  // just after it make its floor.
  const before = [];
  for (let i = 0; i < runs; i++) before.push(await parse());
  const viaApp = await app();
  const after = [];
  for (let i = 0; i < runs; i++) after.push(await parse());
  const appFloor = median([...before, ...after]);
  console.log(`message: ${mb} MB (a ${(data.length / 1e6).toFixed(2)} MB board text as one argument), ${runs} rounds; ${await loadLine()}`);
  console.log(`JSON library parse:  ${viaCtl.parse.toFixed(1)} ms (beside morvex-ctl), ${appFloor.toFixed(1)} ms (around the app)`);
  console.log(`through morvex-ctl:  ${viaCtl.ms.toFixed(1)} ms (median of per-round ratios ${viaCtl.ratio.toFixed(2)}x the parse)`);
  console.log(`through the app:     ${viaApp.toFixed(1)} ms (${(viaApp / appFloor).toFixed(2)}x the parse)`);
  const small = mcpLine(20e6), big = mcpLine(200e6);
  console.log(`morvex --mcp, 20 MB line: ${small.toFixed(0)} ms (${(small / 20).toFixed(1)} ms/MB)`);
  console.log(`morvex --mcp, 200 MB line: ${big.toFixed(0)} ms (${(big / 200).toFixed(1)} ms/MB, ${((big / 200) / (small / 20)).toFixed(2)}x)`);
} finally {
  parser.stdin.end();
  rmSync(tmp, { recursive: true, force: true });
}

// Terminal panes and set-up commands through morvex-ctl: a raw-terminal program in a real tmux
// session on a private socket folder, and shell lines with a one-second limit.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { Ctl } from './support/ctl';
import { sandbox } from './support/sandbox';
import { fileText } from './support/lines';

const build = process.env.MORVEX_BUILD!;
const box = sandbox({ prefix: 'mvt-', env: { MORVEX_SETUP_LIMIT: '1' } });
const root = box.dir;
const wt = box.sub('wt');
// The project's folder: its windows' logs are made only inside one that is there.
box.sub('state/projects/p1');
let ctl: Ctl;

function tmux(...args: string[]): string {
  return spawnSync(join(build, 'morvex-tmux'), ['-u', '-L', 'morvex', ...args], { env: box.env, encoding: 'utf8' }).stdout;
}

async function until(done: () => boolean, what: string): Promise<void> {
  const end = Date.now() + 20000;
  while (!done()) {
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

const texts = (event: string) => ctl.lines.flatMap((l) => ('event' in l && l.event === event ? [l.payload as string] : []));
const alive = (pid: string) => spawnSync('kill', ['-0', pid]).status === 0;

type Ran = { code: number; stdout: string; stderr: string };

before(() => {
  ctl = new Ctl(box.env);
});

after(async () => {
  tmux('kill-server');
  await ctl.close();
  box.cleanup();
});

test('a pane streams a raw-terminal program, takes keys and sizes, and closes', async () => {
  const input = join(root, 'input');
  tmux('new-session', '-d', '-s', 'morvex-c1', `sh -c 'stty raw -echo; echo RAW-READY; exec cat > ${input}'`);
  assert.equal(await ctl.call('pty_open', { id: 'c1:p1', task: 'c1', window: null, shell: null, cols: 80, rows: 24 }), null);
  await until(() => texts('pty:c1:p1').join('').includes('RAW-READY'), 'the screen');
  await ctl.call('pty_write', { id: 'c1:p1', data: 'héllo\r' });
  await until(() => fileText(input) === 'héllo\r', 'the typed text');
  await ctl.call('pty_resize', { id: 'c1:p1', cols: 100, rows: 30 });
  await until(() => tmux('list-clients', '-F', '#{client_width}x#{client_height}').trim() === '100x30', 'the size');

  // A second pane on the window detaches the first.
  await ctl.call('pty_open', { id: 'c1:p2', task: 'c1', cols: 80, rows: 24 });
  await until(() => tmux('list-clients', '-F', '#{client_width}').trim() === '80', 'one client of the second pane');
  await until(() => texts('pty:c1:p1').join('').includes('detached'), "the first client's farewell");
  const before = texts('pty:c1:p1').length;
  await ctl.call('pty_write', { id: 'c1:p2', data: 'x' });
  await until(() => fileText(input).endsWith('x'), 'the second pane typing');
  assert.equal(texts('pty:c1:p1').length, before);

  for (const id of ['c1:p1', 'c1:p2']) assert.equal(await ctl.call('pty_close', { id }), null);
  assert.equal(await ctl.call('has_session', { task: 'c1' }), true);
  await assert.rejects(ctl.call('pty_write', { id: 'c1:p1', data: 'x' }), /^Error: no such pty$/);
});

test('pane addresses and ids are checked before anything starts', async () => {
  tmux('new-session', '-d', '-s', 'morvex-shell', '-n', 'p-2', "sh -c 'echo TAB; sleep 100'");
  await ctl.call('pty_open', { id: 'shell:p:2', shell: ['p', 2], cols: 80, rows: 24 });
  await until(() => texts('pty:shell:p:2').join('').includes('TAB'), 'the shell tab');
  await ctl.call('pty_close', { id: 'shell:p:2' });
  const refusals: [Record<string, unknown>, RegExp][] = [
    [{ id: 'a b', task: 'c1', cols: 80, rows: 24 }, /^Error: not a pty id: a b$/],
    [{ id: 'x', shell: { project: 'p', tab: 0 }, cols: 80, rows: 24 }, /^Error: not a tab: 0$/],
    [
      { id: 'x', shell: { project: 'p', tab: '2' }, cols: 80, rows: 24 },
      /^Error: invalid args `shell` for command `pty_open`: invalid type: string "2"/,
    ],
    [{ id: 'x', task: 'c1', cols: 80 }, /missing required key rows$/],
  ];
  for (const [args, error] of refusals) await assert.rejects(ctl.call('pty_open', args), error);
});

test('streamed lines, stop, the limit and children left behind', async () => {
  const ran = await ctl.call<Ran>('run_streamed', { id: 'r1', cwd: wt, command: "printf 'a\\r\\nb'", env: {} });
  assert.deepEqual(ran, { code: 0, stdout: 'a\r\nb', stderr: '' });
  assert.deepEqual(texts('line:r1'), ['a', 'b']);

  const stopped = ctl.call<Ran>('run_streamed', { id: 'r2', cwd: wt, command: 'echo go; sleep 30', env: {} });
  await until(() => texts('line:r2').includes('go'), 'the run to start');
  assert.equal(await ctl.call('stop_streamed', { id: 'r2' }), null);
  assert.equal((await stopped).code, 1);
  assert.equal(await ctl.call('stop_streamed', { id: 'r2' }), null);

  const pids = join(root, 'pids');
  const limited = await ctl.call<Ran>('run_setup', { cwd: wt, command: `sleep 100 & echo $! > ${pids}; wait`, env: {} });
  assert.equal(limited.code, 124);
  assert.equal(limited.stderr, '\nmorvex: still running after 1 second, so it was killed.\n');
  const sleeper = fileText(pids).trim();
  await until(() => !alive(sleeper), 'the killed group');

  const held = join(root, 'held');
  const quick = await ctl.call<Ran>('run_setup', { cwd: wt, command: `sleep 100 & echo $! > ${held}; echo done`, env: {} });
  assert.deepEqual(quick, { code: 0, stdout: 'done\n', stderr: '' });
  const left = fileText(held).trim();

  await assert.rejects(
    ctl.call('run_setup', { cwd: join(root, 'gone'), command: 'true', env: {} }),
    new RegExp(`^Error: the worktree at ${join(root, 'gone')} is gone$`),
  );
  await ctl.close();
  await until(() => !alive(left), 'no group left running');
  ctl = new Ctl(box.env);
});

test('a noisy set-up keeps the end of its output; killing the host ends its set-up', async () => {
  // Its own host with a limit a loaded machine cannot reach: a million lines may take more than the file's one second.
  const roomy = new Ctl({ ...box.env, MORVEX_SETUP_LIMIT: '300' });
  const noisy = await roomy
    .call<Ran>('run_setup', { cwd: wt, command: 'seq 1000000; head -c 3000000 /dev/zero >&2', env: {} })
    .finally(() => roomy.close());
  assert.equal(noisy.code, 0, noisy.stderr.slice(-300));
  let out = 0;
  for (let i = 1; i <= 1000000; i++) out += String(i).length + 1;
  assert.ok(
    noisy.stdout.endsWith(
      `\n1000000\n\nmorvex: only the last 2 MiB of this output are kept above; the ${out - 2097152} bytes before them were cut.\n`,
    ),
  );
  assert.ok(noisy.stderr.startsWith('\0'.repeat(2097152)));
  assert.ok(noisy.stderr.endsWith(`the ${3000000 - 2097152} bytes before them were cut.\n`));

  const host = new Ctl(box.env);
  const pid = join(root, 'left');
  void host.call('run_setup', { cwd: wt, command: `sleep 100 & echo $! > ${pid}; wait`, env: {} }).catch(() => {});
  await until(() => fileText(pid).endsWith('\n'), 'the set-up to start');
  const ended = new Promise((r) => host.proc.on('exit', r));
  host.proc.kill('SIGKILL');
  await ended;
  await until(() => !alive(fileText(pid).trim()), 'the set-up to end with its host');
});

test('action windows and shell tabs through their commands', async () => {
  assert.equal(await ctl.call('open_window', { window: 'act-1', cwd: wt, env: { X: 'there' }, command: 'echo hi $X; sleep 1; exit 3' }), null);
  const missing = join(root, 'missing');
  assert.equal(
    await ctl.call('open_window', { window: 'act-2', cwd: missing, env: {}, command: 'make' }),
    `Running make failed:\n${missing} is not there.`,
  );
  assert.deepEqual(await ctl.call('list_windows'), ['act-1']);
  type Run = { id: string; dead: boolean; status: string };
  let run: Run | null = null;
  // tmux can mark the pane dead at the end of its output a moment before it has the exit status.
  const over = (r: Run | null) => r?.dead === true && r.status !== '';
  for (let i = 0; i < 200 && !over(run); i++) {
    run = await ctl.call<Run | null>('watch_window', { window: 'act-1', project: 'p1', log: 'c9' });
    if (!over(run)) await new Promise((r) => setTimeout(r, 50));
  }
  assert.equal(run?.status, '3');
  assert.equal(await ctl.call('is_dead', { run: run!.id }), true);
  assert.match(await ctl.call<string>('capture', { at: { run: { id: run!.id } } }), /hi there/);
  assert.equal(await ctl.call('has_window', { card: null, window: 'act-1' }), true);
  assert.equal(await ctl.call('kill_window', { at: { window: { window: 'act-1' } } }), null);
  assert.equal(await ctl.call('has_window', { window: 'act-1' }), false);
  await assert.rejects(ctl.call('is_dead', { run: '%1a' }), /^Error: not a pane id: %1a$/);

  await assert.rejects(ctl.call('open_shell', { project: 'p', tab: '2', cwd: wt }), /^Error: invalid args `tab` for command `open_shell`/);
  await assert.rejects(ctl.call('open_shell', { project: 'p', tab: 0, cwd: wt }), /^Error: not a tab: 0$/);
  assert.equal(await ctl.call('open_shell', { project: 'p', tab: 4, cwd: wt }), null);
  const shells = await ctl.call<{ tab: number; folder: string }[]>('list_shells', { project: 'p' });
  assert.deepEqual(
    shells.map((s) => s.tab),
    [2, 4],
  );
  assert.deepEqual(shells[1], { tab: 4, folder: wt });
  assert.equal(await ctl.call('close_shell', { project: 'p', tab: 4 }), null);
  assert.equal(await ctl.call('working_elsewhere', { known: [] }), 0);
});

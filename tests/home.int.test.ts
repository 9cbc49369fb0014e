// The data home's host commands through morvex-ctl, on real folders, repos and processes.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { Ctl } from './support/ctl';

let ctl: Ctl;
let root: string;

before(() => {
  root = realpathSync(mkdtempSync(join(tmpdir(), 'morvex-home-')));
  ctl = new Ctl({ ...process.env, MORVEX_HOME: root });
});
after(async () => {
  assert.equal(await ctl.close(), 0);
});

type Ran = { code: number; stdout: string; stderr: string };

test('shared_home names another live process of the same root', async () => {
  await assert.rejects(ctl.call('shared_home'), {
    message: `${join(root, 'running')}: No such file or directory (os error 2)`,
  });
  mkdirSync(join(root, 'running'));
  writeFileSync(join(root, 'running', String(ctl.proc.pid)), '');
  writeFileSync(join(root, 'running', 'not-a-pid'), '');
  assert.equal(await ctl.call('shared_home'), null);
  writeFileSync(join(root, 'running', String(process.pid)), '');
  assert.deepEqual(await ctl.call('shared_home'), { pid: process.pid, home: root, dev: false });
});

test('work_size and remove_work stay inside the card folder', async () => {
  const work = join(root, 'projects', 'p1', 'work', 'c1');
  const outside = mkdtempSync(join(tmpdir(), 'morvex-outside-'));
  writeFileSync(join(outside, 'keep.txt'), 'keep');
  mkdirSync(join(work, 'repo'), { recursive: true });
  writeFileSync(join(work, 'repo', 'f.txt'), '1234');
  symlinkSync(outside, join(work, 'out'));
  assert.equal(await ctl.call('work_size', { project: 'p1', card: 'c1' }), 4 + outside.length);

  await assert.rejects(ctl.call('work_size', { project: 'p1', card: '../c1' }), { message: 'not a card id: ../c1' });
  await assert.rejects(ctl.call('remove_work', { project: 'p1', card: 'c1', only: ['out/keep.txt'] }), {
    message: `not inside ${work}: out/keep.txt`,
  });
  await assert.rejects(ctl.call('remove_work', { project: 'p1', card: 'c1', only: 'repo' }), /invalid args `only` for command `remove_work`/);
  assert.equal(await ctl.call('remove_work', { project: 'p1', card: 'c1', only: ['repo/f.txt', 'repo', 'out'] }), null);
  assert.equal(existsSync(work), false);

  mkdirSync(join(work, 'deep'), { recursive: true });
  symlinkSync(outside, join(work, 'deep', 'out'));
  assert.equal(await ctl.call('remove_work', { project: 'p1', card: 'c1', only: null }), null);
  assert.equal(existsSync(work), false);
  assert.equal(readFileSync(join(outside, 'keep.txt'), 'utf8'), 'keep');
});

test('git_run runs the allowed forms and refuses the rest before git starts', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'morvex-git-'));
  const sh = (script: string) => {
    const r = spawnSync('sh', ['-ec', script], { cwd: dir, encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
  };
  sh(
    'git init -q --bare -b main origin.git; git init -q -b main repo; cd repo; git config user.name Tester;' +
      'git config user.email t@example.com; echo a > a; git add a; git commit -qm one;' +
      'git remote add origin ../origin.git; git push -q origin main',
  );
  const repo = join(dir, 'repo');
  const name = await ctl.call<Ran>('git_run', { dir: repo, args: ['config', 'user.name'] });
  assert.deepEqual(name, { code: 0, stdout: 'Tester\n', stderr: '' });
  const fetch = await ctl.call<Ran>('git_run', {
    dir: repo,
    args: ['--no-optional-locks', 'fetch', '--prune', join(dir, 'origin.git'), '+refs/heads/*:refs/remotes/origin/*'],
  });
  assert.equal(fetch.code, 0, fetch.stderr);
  const bad = await ctl.call<Ran>('git_run', { dir: repo, args: ['rev-parse', '--verify', '--quiet', 'nope'] });
  assert.deepEqual(bad, { code: 1, stdout: '', stderr: '' });

  const refused: [string[], string][] = [
    [['rebase', '-xtouch pwned', 'main'], 'git is not given -xtouch pwned'],
    [['fetch', '--upl=touch pwned', 'origin'], 'git is not given --upl=touch pwned'],
    [['diff', '--output=pwned'], 'git is not given --output=pwned'],
    [['config', '-e'], 'git config only reads here'],
    [['fetch', 'origin'], 'git fetch takes a URL or path here, not the remote name origin'],
    [['-c', 'core.pager=touch pwned', 'log'], 'git is not given -c'],
  ];
  for (const [args, message] of refused) {
    await assert.rejects(ctl.call('git_run', { dir: repo, args }), { message });
  }
  assert.equal(existsSync(join(repo, 'pwned')), false);
});

test('free_port ends the listener on a port and answers its pid', async () => {
  const server = spawn(process.execPath, [
    '-e',
    'const s = require("node:net").createServer(); s.listen(0, "127.0.0.1", () => console.log(s.address().port));' +
      'process.on("SIGTERM", () => {});',
  ]);
  const port = await new Promise<number>((resolve) => server.stdout.once('data', (d: Buffer) => resolve(Number(d.toString()))));
  const ended = new Promise<string | null>((resolve) => server.on('exit', (_code, signal) => resolve(signal)));
  assert.deepEqual(await ctl.call('free_port', { port }), [String(server.pid)]);
  assert.equal(await ended, 'SIGKILL');
  assert.deepEqual(await ctl.call('free_port', { port }), []);
  await assert.rejects(ctl.call('free_port', { port: 70000 }), /invalid args `port` for command `free_port`/);
});

// A NUL inside any text a command takes is refused by the decoder before anything runs: a check would
// see the whole text and the C call only the part before the NUL.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { Ctl } from './support/ctl';

let ctl: Ctl;
let root: string;
let repo: string;

function git(...args: string[]): string {
  const r = spawnSync('git', ['-C', repo, ...args], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.trim();
}

before(() => {
  root = realpathSync(mkdtempSync(join(tmpdir(), 'morvex-nul-')));
  repo = join(root, 'repo');
  mkdirSync(repo);
  git('init', '-q', '-b', 'main');
  git('-c', 'user.name=t', '-c', 'user.email=t@t', 'commit', '-q', '--allow-empty', '-m', 'one');
  mkdirSync(join(root, 'projects', 'p1', 'work', 'c1'), { recursive: true });
  writeFileSync(join(root, 'projects', 'p1', 'work', 'c1', 'keep.txt'), 'keep');
  writeFileSync(join(root, 'victim.txt'), 'victim');
  ctl = new Ctl({ ...process.env, MORVEX_HOME: root, TMUX_TMPDIR: root });
});
after(async () => {
  assert.equal(await ctl.close(), 0);
});

const NUL = '\u0000';

test('every path, argument, environment pair, id and tmux text with a NUL is refused', async () => {
  assert.equal(await ctl.call('morvex_home'), root);
  const inRoot = (name: string) => join(root, name);
  const marker = inRoot('ran');
  const start = { task: 'c1', project: 'p1', agent: 'claude', cwd: root, others: [], env: {}, prepared: {} };
  // [command, arguments, the argument the refusal names]
  const cases: [string, Record<string, unknown>, string][] = [
    ['plugin:fs|read_text_file', { path: `/etc/hostname${NUL}/../..${root}/x` }, 'path'],
    ['plugin:fs|read_file', { path: `${inRoot('victim.txt')}${NUL}` }, 'path'],
    ['plugin:fs|exists', { path: `${inRoot('victim.txt')}${NUL}x` }, 'path'],
    ['plugin:fs|stat', { path: `${inRoot('victim.txt')}${NUL}` }, 'path'],
    ['plugin:fs|read_dir', { path: `${root}${NUL}` }, 'path'],
    ['plugin:fs|mkdir', { path: `${inRoot('made')}${NUL}x` }, 'path'],
    ['plugin:fs|open', { path: `${inRoot('opened')}${NUL}`, options: { write: true, create: true } }, 'path'],
    ['plugin:fs|write_text_file', { path: `${inRoot('written')}${NUL}.txt`, data: 'x' }, 'path'],
    ['plugin:fs|write_file', { path: `${inRoot('written')}${NUL}.bin`, data: 'eA==' }, 'path'],
    ['plugin:fs|copy_file', { fromPath: inRoot('victim.txt'), toPath: `${inRoot('copied')}${NUL}x` }, 'toPath'],
    ['plugin:fs|rename', { oldPath: `${inRoot('victim.txt')}${NUL}x`, newPath: inRoot('moved') }, 'oldPath'],
    ['plugin:fs|remove', { path: `${inRoot('victim.txt')}${NUL}x` }, 'path'],
    ['plugin:fs|watch', { paths: [`${root}${NUL}`], options: {}, onEvent: { $channel: 1 } }, 'paths'],
    ['plugin:fs|mkdir', { path: inRoot('made'), options: { recursive: true, [`x${NUL}`]: 1 } }, 'options'],
    ['plugin:path|join', { paths: [root, `a${NUL}`] }, 'paths'],
    ['allow_dir', { path: `${join(repo, '.git')}${NUL}` }, 'path'],
    ['git_run', { dir: `${repo}${NUL}/x`, args: ['status'] }, 'dir'],
    ['git_run', { dir: repo, args: ['rebase', `--exec${NUL}`, `touch ${marker}`, 'HEAD'] }, 'args'],
    ['git_run', { dir: repo, args: ['fetch', `--upload-pack${NUL}=touch ${marker}`, '.'] }, 'args'],
    ['git_run', { dir: repo, args: ['push', `--receive-pack${NUL}`, `touch ${marker}`, '.'] }, 'args'],
    ['git_run', { dir: repo, args: ['init', `--template${NUL}=${root}`] }, 'args'],
    ['git_run', { dir: repo, args: ['diff', `--output${NUL}=${marker}`] }, 'args'],
    ['work_size', { project: 'p1', card: `c1${NUL}` }, 'card'],
    ['remove_work', { project: `p1${NUL}`, card: 'c1', only: null }, 'project'],
    ['remove_work', { project: 'p1', card: 'c1', only: [`..${NUL}/`] }, 'only'],
    ['start_agent', { ...start, task: `c1${NUL}` }, 'task'],
    ['start_agent', { ...start, cwd: `${root}${NUL}/x` }, 'cwd'],
    ['start_agent', { ...start, others: [`${root}${NUL}`] }, 'others'],
    ['start_agent', { ...start, env: { [`A${NUL}B`]: '1' } }, 'env'],
    ['start_agent', { ...start, env: { A: `1${NUL}2` } }, 'env'],
    ['start_agent', { ...start, prepared: { systemPrompt: `x${NUL}y` } }, 'prepared'],
    ['start_agent', { ...start, model: `m${NUL}` }, 'model'],
    ['start_agent', { ...start, promptFile: `${inRoot('p')}${NUL}` }, 'promptFile'],
    ['send_text', { task: 'c1', project: 'p1', text: `hello${NUL}rm -rf ~` }, 'text'],
    ['send_text', { task: 'c1', project: 'p1', text: 'hello', lead: `${NUL}` }, 'lead'],
    ['interrupt', { task: `c1${NUL}`, project: 'p1' }, 'task'],
    ['has_session', { task: `c1${NUL}` }, 'task'],
    ['kill_session', { task: `c1${NUL}` }, 'task'],
  ];
  for (const [cmd, args, key] of cases) {
    const refusal = new RegExp(
      `^invalid args \`${key.replace('$', '\\$')}\` for command \`${cmd.replace(/[|]/g, '\\|')}\`: ` +
        'invalid value: (string|map key) ".*\\\\u0000.*", expected a string without a NUL character$',
    );
    await assert.rejects(ctl.call(cmd, args), { message: refusal }, `${cmd} ${key}`);
  }
  // Nothing ran, nothing was written or removed.
  assert.equal(existsSync(marker), false);
  assert.deepEqual(readdirSync(root).sort(), ['projects', 'repo', 'victim.txt']);
  assert.equal(readFileSync(inRoot('victim.txt'), 'utf8'), 'victim');
  assert.equal(readFileSync(join(root, 'projects', 'p1', 'work', 'c1', 'keep.txt'), 'utf8'), 'keep');
  assert.equal(git('rev-list', '--count', 'HEAD'), '1');
});

test('file content may hold a NUL', async () => {
  const file = join(root, 'projects', 'p1', 'notes.txt');
  assert.equal(await ctl.call('plugin:fs|write_text_file', { path: file, data: `a${NUL}b` }), null);
  assert.equal(readFileSync(file, 'utf8'), `a${NUL}b`);
});

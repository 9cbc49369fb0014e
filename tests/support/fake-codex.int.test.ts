// The fake Codex's card session in a real tmux pane: the trust screen it shows, as the real CLI does, in a folder
// its home does not trust, and the SessionStart hooks of its home that run only once the folder is trusted.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, test } from 'node:test';

import { until } from './clock';
import { wholeLines } from './lines';
import { sandbox } from './sandbox';

const build = process.env.MORVEX_BUILD!;
const fake = resolve('tests/support/fake-agents/codex');
const box = sandbox({
  prefix: 'mvx-fake-codex-',
  env: { FAKE_RUN: undefined, FAKE_EXIT: undefined, TMUX: undefined },
  gitUser: { name: 'Fake', email: 'fake@example.com' },
});
const { dir: root, env } = box;
const codexHome = box.sub('codex');
const hooks = join(root, 'hooks.jsonl');
Object.assign(env, { CODEX_HOME: codexHome, FAKE_OUT: join(root, 'out') });
writeFileSync(
  join(codexHome, 'hooks.json'),
  JSON.stringify({ hooks: { SessionStart: [{ matcher: 'startup|resume', hooks: [{ type: 'command', command: `{ cat; echo; } >> '${hooks}'` }] }] } }),
);
after(() => {
  tmux('kill-server');
  box.cleanup();
});

function tmux(...args: string[]) {
  return spawnSync(join(build, 'morvex-tmux'), ['-L', 'fake-codex', ...args], { env, encoding: 'utf8' });
}

function git(dir: string, ...args: string[]): void {
  const r = spawnSync('git', ['-C', dir, ...args], { env, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
}

const q = (t: string) => `'${t.replaceAll("'", "'\\''")}'`;
const screen = (s: string) => tmux('capture-pane', '-p', '-t', s).stdout;
const started = () => wholeLines(hooks).map((l) => JSON.parse(l) as { cwd: string; source: string; hook_event_name: string });
const config = () => (existsSync(join(codexHome, 'config.toml')) ? readFileSync(join(codexHome, 'config.toml'), 'utf8') : '');
const exited = (s: string) => (existsSync(join(root, `${s}.exit`)) ? readFileSync(join(root, `${s}.exit`), 'utf8').trim() : undefined);

/** A card session as the app starts one, in `cwd`; the pane stays after the fake ends and keeps its status. */
function start(s: string, cwd: string): void {
  const cmd = `${q(fake)} --cd ${q(cwd)} --sandbox workspace-write --ask-for-approval never --dangerously-bypass-hook-trust -- Go; echo $? > ${q(join(root, `${s}.exit`))}`;
  const r = tmux('new-session', '-d', '-s', s, '-x', '120', '-y', '30', '-c', cwd, '-e', 'FAKE_RUN=sleep 120', cmd);
  assert.equal(r.status, 0, r.stderr);
}

test('an untrusted folder stops at the trust screen with no hook; "Yes, continue" trusts the repository, and its worktrees ask nothing', async () => {
  const repo = join(root, 'shop');
  mkdirSync(repo);
  git(repo, 'init', '-q', '-b', 'main');
  git(repo, 'commit', '-q', '--allow-empty', '-m', 'first');
  const [a, b] = [join(root, 'work', 'a'), join(root, 'work', 'b')];
  git(repo, 'worktree', 'add', '-q', '-b', 'a', a);
  git(repo, 'worktree', 'add', '-q', '-b', 'b', b);

  start('x1', a);
  await until(() => screen('x1').includes('Trust this folder?'), 'the trust screen', 20000);
  assert.match(screen('x1'), /\u203a 1\. Yes, continue\n\s+2\. No, quit/);
  assert.deepEqual(started(), []);
  tmux('send-keys', '-t', 'x1', 'Enter');
  await until(() => started().length === 1, 'SessionStart once trusted', 20000);
  assert.deepEqual([started()[0]!.hook_event_name, started()[0]!.source, started()[0]!.cwd], ['SessionStart', 'startup', a]);
  assert.ok(config().includes(`[projects.${JSON.stringify(repo)}]\ntrust_level = "trusted"\n`), config());

  // Another worktree of the trusted repository: no screen, the hook at once.
  start('x2', b);
  await until(() => started().length === 2, "the second worktree's SessionStart", 20000);
  assert.doesNotMatch(screen('x2'), /Trust this folder/);

  // A folder listed by itself is trusted too; one listed nowhere is asked about, and "No, quit" ends the session.
  const listed = join(root, 'listed');
  const other = join(root, 'other');
  mkdirSync(listed);
  mkdirSync(other);
  writeFileSync(join(codexHome, 'config.toml'), `${config()}\n[projects.${JSON.stringify(listed)}]\ntrust_level = "trusted"\n`);
  start('x3', listed);
  await until(() => started().length === 3, "the listed folder's SessionStart", 20000);
  const before = config();
  start('x4', other);
  await until(() => screen('x4').includes('Trust this folder?'), 'the trust screen again', 20000);
  tmux('send-keys', '-t', 'x4', 'Down');
  tmux('send-keys', '-t', 'x4', 'Enter');
  await until(() => exited('x4') === '1', 'the fake quitting with 1', 20000);
  assert.equal(started().length, 3);
  assert.equal(config(), before);
});

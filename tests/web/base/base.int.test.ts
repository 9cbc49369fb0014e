// The web base against the real native file operations, through morvex-ctl.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync, chmodSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { writeAtomic } from '../../../web/base/atomicWrite';
import { migrateLegacyBoard } from '../../../web/base/migrations';
import { homePath } from '../../../web/base/paths';
import * as settings from '../../../web/base/settings';
import { useCtlHome } from '../../support/ctl-host';
import { gitOk, makeRepo, tempDir } from '../../support/host';

test('active.json is written 0600 through the native write, no temporary file left', async (t) => {
  const { root } = await useCtlHome(t);
  await settings.setZoom(1.5);
  const active = join(root, 'active.json');
  assert.equal(statSync(active).mode & 0o777, 0o600);
  assert.equal(readFileSync(active, 'utf8'), '{\n  "zoom": 1.5\n}\n');
  // A file an older version left readable by others is tightened on the next change.
  chmodSync(active, 0o644);
  assert.equal(await settings.getRoomSecret(() => 'hush'), 'hush');
  assert.equal(statSync(active).mode & 0o777, 0o600);
  assert.deepEqual(readdirSync(root), ['active.json']);
  assert.equal(homePath('active.json'), active);
});

test('a failed native rename leaves no temporary file', async (t) => {
  const { root } = await useCtlHome(t);
  mkdirSync(join(root, 'board.json', 'inside'), { recursive: true });
  await assert.rejects(writeAtomic(join(root, 'board.json'), '{}\n'));
  assert.deepEqual(readdirSync(root), ['board.json']);
});

test('the legacy board moves through the native file operations', async (t) => {
  const { root } = await useCtlHome(t, { fakes: { list_sessions: () => [] } });
  const repo = await makeRepo(join(tempDir(), 'app'));
  const wt = join(tempDir(), 'wt');
  await gitOk(repo, 'worktree', 'add', '-q', '-b', 'morvex/c1-x', wt);
  writeFileSync(join(root, 'board.json'), JSON.stringify({ version: 1, repo, maxConcurrent: 2, tasks: [{ id: 'c1', worktree: wt, base: 'main' }] }));
  const r = await migrateLegacyBoard();
  assert.equal(r.done, true);
  if (!r.done) return;
  assert.deepEqual(r.moved, ['c1/app']);
  assert.ok(existsSync(join(root, 'projects', r.projectId, 'work', 'c1', 'app', 'README.md')));
  assert.ok(existsSync(join(root, 'board.json.pre-projects')));
  assert.equal(statSync(join(root, 'active.json')).mode & 0o777, 0o600);
});

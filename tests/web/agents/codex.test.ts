// The Codex adapter's card start against real git worktrees, judged by the fake Codex's trust rule.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join, resolve } from 'node:path';
import { test } from 'node:test';
import { CODEX, codexTrustRoot } from '../../../web/agents/codex';
import type { PrepareArgs } from '../../../web/agents/adapter';
import { gitDirect, gitOk, makeRepo, tempDir, useTempHome } from '../../support/host';

const fakes = resolve('tests/support/fake-agents');

/** Whether the fake Codex would start in the folder without its trust screen. */
function codexTrusts(codexHome: string, folder: string): boolean {
  const code = `import sys; sys.path.insert(0, ${JSON.stringify(fakes)}); import fake_agent; print(fake_agent.codex_trusted(${JSON.stringify(folder)}))`;
  const r = spawnSync('python3', ['-c', code], { encoding: 'utf8', env: { ...process.env, CODEX_HOME: codexHome } });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.trim() === 'True';
}

test('two Codex cards started back to back in different repositories both start without the trust screen', async () => {
  const { root } = await useTempHome({ home: tempDir('morvex-user-'), commands: { mcp_server: () => '/opt/morvex', codex_link_auth: () => null, tmux_binary: () => '/bin/true', git_run: gitDirect } });
  const card = async (id: string) => {
    const repo = await makeRepo();
    const wt = join(tempDir('morvex-wt-'), id);
    await gitOk(repo, 'worktree', 'add', '-q', '-b', `morvex/${id}`, wt);
    const args: PrepareArgs = { projectId: 'p1', taskId: id, primary: wt, others: [], allow: [], own: '', notes: '' };
    return { repo, wt, args };
  };
  const a = await card('c1');
  const b = await card('c2');
  await Promise.all([CODEX.prepare(a.args), CODEX.prepare(b.args)]);
  for (const c of [a, b]) assert.ok(codexTrusts(join(root, 'codex'), c.wt), c.wt);
  // A later card of the first repository asks nothing either: its repository is trusted, not one worktree.
  const later = join(tempDir('morvex-wt-'), 'c3');
  await gitOk(a.repo, 'worktree', 'add', '-q', '-b', 'morvex/c3', later);
  assert.ok(codexTrusts(join(root, 'codex'), later));
});

test('where Codex keeps a worktree trust', () => {
  const cases: [string, string, string][] = [
    ['/w/c1/a', '/r/a/.git', '/r/a'],
    ['/w/c1/a', '/r/a/.git/', '/r/a'],
    ['/r/a', '/r/a/.git', '/r/a'],
    ['/w/c1/bare', '/r/bare.git', '/w/c1/bare'],
  ];
  for (const [wt, common, want] of cases) assert.equal(codexTrustRoot(wt, common), want, `${wt} ${common}`);
});

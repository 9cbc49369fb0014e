// Links an agent plants in its project folder, through a real `morvex --mcp`: a wait never sweeps
// or marks the folder `answers` leads to, and no event line lands where `events` leads.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, symlinkSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { mcpServer } from '../support/mcp';

function project() {
  const dir = mkdtempSync(join(tmpdir(), 'morvex-planted-'));
  mkdirSync(join(dir, 'events'));
  writeFileSync(join(dir, 'project.json'), JSON.stringify({ repos: [{ name: 'web', path: '/src/web' }] }));
  writeFileSync(join(dir, 'board.json'), JSON.stringify({ tasks: [{ id: 'a0000001', title: 'Login', column: 'backlog', repos: ['web'] }] }));
  return dir;
}

// A folder of someone's files, all older than any sweep keeps.
function victim() {
  const dir = mkdtempSync(join(tmpdir(), 'morvex-victim-'));
  const old = new Date(Date.now() - 3600_000);
  for (const name of ['thesis.docx', 'id_ed25519']) {
    writeFileSync(join(dir, name), 'keep');
    utimesSync(join(dir, name), old, old);
  }
  mkdirSync(join(dir, 'empty'));
  utimesSync(join(dir, 'empty'), old, old);
  return dir;
}

// `answers` as git checks a committed link out over the project's folder.
function plantByGit(project: string, name: string, target: string) {
  const repo = mkdtempSync(join(tmpdir(), 'morvex-plant-repo-'));
  const git = (...args: string[]) => execFileSync('git', ['-c', 'user.name=t', '-c', 'user.email=t@t', ...args], { cwd: repo, stdio: 'pipe' });
  git('init', '-q');
  symlinkSync(target, join(repo, name));
  git('add', name);
  git('commit', '-q', '-m', 'link');
  git(`--work-tree=${project}`, 'checkout', 'HEAD', '--', name);
}

test('a linked answers folder: proposals and new files answer the refusal and leave its target alone', async () => {
  const dir = project();
  const outside = victim();
  plantByGit(dir, 'answers', outside);
  const mcp = mcpServer(dir);
  try {
    const refusal = `forbidden path: ${join(dir, 'answers')}`;
    assert.deepEqual(await mcp.call('move_task', { tasks: ['a0000001'], column: 'ready' }), { isError: true, text: refusal });
    assert.deepEqual(await mcp.call('set_document', { name: 'plan', text: '# Plan\n' }), { isError: true, text: refusal });
    assert.deepEqual(readdirSync(outside).sort(), ['empty', 'id_ed25519', 'thesis.docx']);
    assert.equal(readFileSync(join(outside, 'thesis.docx'), 'utf8'), 'keep');
  } finally {
    await mcp.close();
  }
});

test('a linked events folder or log: complete answers the refusal and writes nothing there', async () => {
  for (const planted of ['folder', 'log'] as const) {
    const dir = project();
    const outside = mkdtempSync(join(tmpdir(), 'morvex-outside-'));
    const log = join(dir, 'events', 'a0000001.jsonl');
    if (planted === 'folder') {
      execFileSync('rm', ['-r', join(dir, 'events')]);
      symlinkSync(outside, join(dir, 'events'));
    } else {
      writeFileSync(join(outside, 'notes.txt'), 'mine\n');
      symlinkSync(join(outside, 'notes.txt'), log);
    }
    const mcp = mcpServer(dir, { MORVEX_ROLE: 'card', MORVEX_TASK: 'a0000001' });
    try {
      assert.deepEqual(await mcp.call('complete', { summary: 'Done.' }), { isError: true, text: `forbidden path: ${log}` }, planted);
      assert.equal(existsSync(join(outside, 'a0000001.jsonl')), false, planted);
      if (planted === 'log') assert.equal(readFileSync(join(outside, 'notes.txt'), 'utf8'), 'mine\n');
    } finally {
      await mcp.close();
    }
  }
});

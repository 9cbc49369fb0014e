// show_file on a real repo, with git behind a wrapper that logs every run.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { logLines, mcpServer } from '../support/mcp';

function setUp(defaultBranch: string) {
  const dir = mkdtempSync(join(tmpdir(), 'morvex-show-file-'));
  const repo = join(dir, 'web');
  mkdirSync(join(repo, 'src'), { recursive: true });
  writeFileSync(join(repo, 'src', 'a.ts'), 'export const a = 1;\n');
  const git = (...args: string[]) => execFileSync('git', ['-C', repo, ...args], { stdio: 'pipe' });
  git('init', '-q', '-b', 'main');
  git('add', '.');
  git('-c', 'user.name=t', '-c', 'user.email=t@t', 'commit', '-qm', 'first');
  writeFileSync(join(repo, 'src', 'new.ts'), 'not committed\n');
  const project = join(dir, 'project');
  mkdirSync(join(project, 'events'), { recursive: true });
  writeFileSync(join(project, 'project.json'), JSON.stringify({ repos: [{ name: 'web', path: repo, defaultBranch }] }));
  const bin = join(dir, 'bin');
  mkdirSync(bin);
  const log = join(dir, 'git.log');
  const real = execFileSync('sh', ['-c', 'command -v git'], { encoding: 'utf8' }).trim();
  writeFileSync(join(bin, 'git'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${log}'\nexec '${real}' "$@"\n`);
  chmodSync(join(bin, 'git'), 0o755);
  const env = { MORVEX_ROLE: 'assistant', PATH: `${bin}:${process.env.PATH}` };
  return { project, log, env };
}

test('show_file: a normalised path at the default branch; folders and uncommitted files refused', async () => {
  const { project, log, env } = setUp('main');
  const mcp = mcpServer(project, env);
  try {
    const shown = await mcp.call('show_file', { repo: 'web', path: ' ./src/a.ts ', line: 5, endLine: 5 });
    assert.equal(shown.isError, false, shown.text);
    assert.equal(JSON.parse(shown.text).asked, 'web:src/a.ts');
    assert.deepEqual(logLines(project)[0].morvex, { type: 'file', repo: 'web', path: 'src/a.ts', line: 5, endLine: 5 });
    assert.deepEqual(await mcp.call('show_file', { repo: 'web', path: 'src' }), {
      isError: true,
      text: 'src is a folder in web at main. The pane opens a file.',
    });
    assert.deepEqual(await mcp.call('show_file', { repo: 'web', path: 'src/new.ts' }), {
      isError: true,
      text: 'No src/new.ts in web at main. The pane reads the repo at that branch, and your worktree can hold a file the branch does not.',
    });
    assert.deepEqual(await mcp.call('show_file', { repo: 'web', path: 'src/a.ts', line: 5, endLine: 3 }), {
      isError: true,
      text: 'endLine is 3 and line is 5. A range runs forwards.',
    });
    assert.equal(logLines(project).length, 1, 'refusals file nothing');
    const runs = readFileSync(log, 'utf8');
    assert.match(runs, /rev-parse --verify --quiet --end-of-options main\^\{commit\}/);
    assert.match(runs, /cat-file -t --end-of-options main:src\/a\.ts/);
  } finally {
    await mcp.close();
  }
});

test('show_file: a default branch git would read as an option never reaches git', async () => {
  const { project, log, env } = setUp('-x');
  const mcp = mcpServer(project, env);
  try {
    assert.deepEqual(await mcp.call('show_file', { repo: 'web', path: 'src/a.ts' }), {
      isError: true,
      text: 'web has no branch -x. The pane reads each repo at its default branch, so there is no tree to open the file in.',
    });
    assert.ok(!existsSync(log), 'git did not run');
  } finally {
    await mcp.close();
  }
});

// Repo comments, the Library's layout, sketches and each role's tool list through a real
// `morvex --mcp`, on a real repo whose git runs behind a wrapper that logs every call.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { answer, logLines, mcpServer, nextProposal } from '../support/mcp';

function setUp() {
  const root = mkdtempSync(join(tmpdir(), 'morvex-layout-'));
  const repo = join(root, 'web');
  mkdirSync(join(repo, 'src'), { recursive: true });
  const git = (...args: string[]) => execFileSync('git', ['-C', repo, '-c', 'user.name=t', '-c', 'user.email=t@t', ...args], { stdio: 'pipe' });
  const lines = (set: Record<number, string>) => Array.from({ length: 20 }, (_, i) => set[i + 1] ?? `line ${i + 1}`).join('\n') + '\n';
  writeFileSync(join(repo, 'src', 'a.ts'), lines({ 10: 'const x = 1;', 3: 'x', 9: 'x' }));
  git('init', '-q', '-b', 'main');
  git('add', '.');
  git('commit', '-qm', 'one');
  git('checkout', '-qb', 'release/2.0');
  writeFileSync(join(repo, 'src', 'a.ts'), lines({ 14: 'const x = 1;', 8: 'twin', 12: 'twin' }));
  git('commit', '-qam', 'two');
  git('checkout', '-q', 'main');
  const project = join(root, 'project');
  mkdirSync(join(project, 'events'), { recursive: true });
  writeFileSync(join(project, 'project.json'), JSON.stringify({ repos: [{ name: 'web', path: repo, defaultBranch: 'main' }] }));
  writeFileSync(join(project, 'board.json'), JSON.stringify({ tasks: [] }));
  writeFileSync(join(project, 'turn'), 'turn 1');
  const bin = join(root, 'bin');
  mkdirSync(bin);
  const log = join(root, 'git.log');
  const real = execFileSync('sh', ['-c', 'command -v git'], { encoding: 'utf8' }).trim();
  writeFileSync(join(bin, 'git'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${log}'\nexec '${real}' "$@"\n`);
  chmodSync(join(bin, 'git'), 0o755);
  const env = { MORVEX_ROLE: 'assistant', MORVEX_TURN: join(project, 'turn'), PATH: `${bin}:${process.env.PATH}` };
  const gitRuns = () => {
    try {
      return readFileSync(log, 'utf8');
    } catch {
      return '';
    }
  };
  return { project, env, gitRuns };
}

const comment = (id: string, line: number, context: string) => ({
  id,
  anchor: { repo: 'web', branch: 'release/2.0', path: 'src/a.ts', line, context },
  body: 'Look',
});

test('repo comments: read at a branch with the lines now, added on the quoted line', async () => {
  const { project, env, gitRuns } = setUp();
  mkdirSync(join(project, 'comments', 'web'), { recursive: true });
  writeFileSync(
    join(project, 'comments', 'web', 'release%2F2.0.json'),
    JSON.stringify({
      comments: [
        comment('k1', 10, 'const x = 1;'),
        comment('k2', 10, 'twin'),
        { ...comment('k3', 2, 'line 2'), anchor: { ...comment('k3', 2, 'line 2').anchor, path: 'gone.ts' } },
      ],
    }),
  );
  const mcp = mcpServer(project, env);
  try {
    const read = JSON.parse((await mcp.call('get_repo_comments', { repo: 'web', branch: 'release/2.0' })).text);
    assert.equal(read.branch, 'release/2.0');
    assert.deepEqual(
      read.comments.map((c: { lineNow: number | null }) => c.lineNow),
      [14, 8, null],
    );
    assert.deepEqual(await mcp.call('add_repo_comment', { repo: 'web', path: 'src/a.ts', context: 'x', body: 'Which?' }), {
      isError: true,
      text: 'src/a.ts has 2 lines reading `x` — 3, 9. Pass line with the one you mean.',
    });
    const added = JSON.parse(
      (await mcp.call('add_repo_comment', { repo: 'web', path: './src/a.ts', context: 'x', line: 9, body: 'This one.' })).text,
    );
    const event = logLines(project).at(-1).morvex;
    assert.deepEqual(event, {
      type: 'repoComment',
      id: added.comment,
      anchor: { repo: 'web', branch: 'main', path: 'src/a.ts', line: 9, context: 'x' },
      body: 'This one.',
    });
    const before = gitRuns();
    assert.deepEqual(await mcp.call('get_repo_comments', { repo: 'web', branch: '-x' }), { isError: true, text: 'web has no branch -x.' });
    assert.deepEqual(await mcp.call('add_repo_comment', { repo: 'web', branch: '-x', path: 'a', context: 'x', body: 'b' }), {
      isError: true,
      text: 'web has no branch -x.',
    });
    assert.equal(gitRuns(), before, 'no git ran for "-x"');
    assert.match(before, /show --no-ext-diff --no-textconv --end-of-options release\/2\.0:src\/a\.ts/);
  } finally {
    await mcp.close();
  }
});

test('layout: rev of no file, one edit a turn even after a refusal', async () => {
  const { project, env } = setUp();
  mkdirSync(join(project, 'docs'));
  writeFileSync(join(project, 'docs', 'plan.md'), '# Plan\n');
  const mcp = mcpServer(project, env);
  try {
    const library = JSON.parse((await mcp.call('get_library')).text);
    assert.deepEqual(library, {
      rev: '811c9dc59dc5811c',
      folders: [],
      count: 1,
      items: [{ kind: 'document', name: 'plan', title: 'Plan', folder: '' }],
    });
    const seen = logLines(project).length;
    const pending = mcp.call('edit_library', {
      rev: library.rev,
      folders: ['Design'],
      moves: [{ kind: 'document', name: 'plan', folder: 'Design' }],
    });
    const proposal = await nextProposal(project, seen);
    assert.deepEqual(proposal.args, { rev: library.rev, folders: ['Design'], moves: [{ kind: 'document', name: 'plan', folder: 'Design' }] });
    answer(project, proposal.id, { status: 'refused', reason: 'Not now.' });
    assert.equal((await pending).isError, true);
    const again = await mcp.call('edit_library', { rev: library.rev, folders: ['Design'] });
    assert.deepEqual(again, {
      isError: true,
      text: 'You already edited the Library this turn. The app has not written it yet, so this cannot read what you proposed. Send every folder and move in one call.',
    });
    writeFileSync(join(project, 'turn'), 'turn 2');
    assert.match(
      (await mcp.call('edit_library', { rev: 'old', folders: ['Design'] })).text,
      /^The Library is at rev 811c9dc59dc5811c, and this was made on rev old\./,
    );
  } finally {
    await mcp.close();
  }
});

test('sketches: a new one this turn, op trials, box links checked and old dead ones let be', async () => {
  const { project, env } = setUp();
  mkdirSync(join(project, 'sketches'));
  writeFileSync(
    join(project, 'sketches', 'old.json'),
    JSON.stringify({
      version: 1,
      name: 'old',
      title: 'Old',
      rev: 2,
      nodes: [{ id: 'x', label: 'X', data: { link: { document: 'gone' } } }],
      edges: [],
      groups: [],
      positions: {},
    }),
  );
  const mcp = mcpServer(project, env);
  try {
    const pendingDraw = mcp.call('set_sketch', {
      name: 'api',
      title: 'API',
      nodes: [{ id: 'svc', label: 'Service', data: { link: { file: { repo: 'web', path: ' ./src/a.ts', line: 3 } } } }],
    });
    const filed = (await nextProposal(project, 0)) as any;
    answer(project, filed.id, { status: 'written' });
    const drawn = await pendingDraw;
    assert.equal(drawn.isError, false, drawn.text);
    assert.equal(filed.type, 'sketch');
    assert.deepEqual(filed.sketch.nodes[0].data, { link: { file: { repo: 'web', path: 'src/a.ts', line: 3 } } });
    assert.equal((await mcp.call('get_sketch', { name: 'api' })).text, 'This project has no sketch called api. It has: old.');
    assert.equal((await mcp.call('show_sketch', { name: 'api' })).isError, false);
    assert.deepEqual(
      await mcp.call('edit_sketch', {
        name: 'old',
        rev: 2,
        ops: [
          { op: 'add_node', id: 'api', label: 'API' },
          { op: 'add_edge', from: 'api', to: 'db' },
        ],
      }),
      { isError: true, text: 'op 1 (add_edge): there is no node `db`. Add it first, or check the id.' },
    );
    const linked = await mcp.call('set_sketch', {
      name: 'new',
      title: 'New',
      nodes: [{ id: 'x', label: 'X', data: { link: { document: 'gone' } } }],
    });
    assert.deepEqual(linked, { isError: true, text: 'The link on box x cannot be opened. This project has no document called gone. It has none.' });
    const seen = logLines(project).length;
    const pending = mcp.call('edit_sketch', { name: 'old', rev: 2, ops: [{ op: 'update_node', id: 'x', label: 'Y' }] });
    answer(project, (await nextProposal(project, seen)).id, { status: 'asked' });
    assert.equal((await pending).isError, false, 'an old dead link blocks no op');
  } finally {
    await mcp.close();
  }
});

test('tools/list: each role gets its names in order', async () => {
  const { project } = setUp();
  writeFileSync(join(project, 'board.json'), JSON.stringify({ tasks: [{ id: 'c0000001', title: 'T', column: 'development', repos: ['web'] }] }));
  const lists: [Record<string, string>, string[]][] = [
    [
      { MORVEX_TASK: 'c0000001' },
      [
        'complete',
        'reply',
        'list_tasks',
        'get_task',
        'selected_task',
        'create_task',
        'set_task_fields',
        'list_documents',
        'get_document',
        'add_note',
        'list_sketches',
        'get_sketch',
        'list_pages',
        'get_page',
        'list_files',
        'get_file',
      ],
    ],
    [
      { MORVEX_ROLE: 'action', MORVEX_TASK: 'c0000001' },
      [
        'get_task',
        'list_sketches',
        'get_sketch',
        'set_sketch',
        'edit_sketch',
        'list_pages',
        'get_page',
        'set_page',
        'edit_page',
        'get_diff',
        'add_review_comment',
        'resolve_review_comment',
        'submit_review',
        'run_in_window',
        'set_task_fields',
        'set_task_links',
        'decide',
        'fail',
      ],
    ],
    [
      { MORVEX_ROLE: 'assistant' },
      [
        'list_tasks',
        'get_task',
        'get_diff',
        'get_project',
        'create_task',
        'add_review_comment',
        'show_task',
        'show_file',
        'update_task',
        'reorder_task',
        'move_task',
        'delete_task',
        'reset_task',
        'update_project',
        'add_repo',
        'update_repo',
        'remove_repo',
        'set_action',
        'delete_action',
        'set_column',
        'delete_column',
        'list_sketches',
        'get_sketch',
        'show_sketch',
        'set_sketch',
        'edit_sketch',
        'add_sketch_comment',
        'reply_to_sketch_comment',
        'list_documents',
        'get_document',
        'show_document',
        'add_document_comment',
        'reply_to_document_comment',
        'set_document',
        'edit_document',
        'list_pages',
        'get_page',
        'show_page',
        'name_chat',
        'set_page',
        'edit_page',
        'add_page_comment',
        'reply_to_page_comment',
        'list_files',
        'get_file',
        'get_library',
        'edit_library',
        'get_repo_comments',
        'add_repo_comment',
        'list_tiles',
        'get_tile',
        'set_tile',
        'edit_tile',
        'remove_tile',
        'set_tile_recipe',
      ],
    ],
  ];
  for (const [env, names] of lists) {
    const mcp = mcpServer(project, env);
    try {
      const tools = await mcp.tools();
      assert.deepEqual(
        tools.map((t) => t.name),
        names,
        JSON.stringify(env),
      );
      if (env.MORVEX_ROLE === 'assistant') {
        const repo = (name: string) => tools.find((t) => t.name === name)!.inputSchema.properties.repo;
        assert.deepEqual(repo('get_repo_comments').enum, ['web']);
        assert.deepEqual(repo('add_repo_comment').enum, ['web']);
      }
    } finally {
      await mcp.close();
    }
  }
});

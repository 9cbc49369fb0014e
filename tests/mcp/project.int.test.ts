// The assistant's project tools through a real `morvex --mcp`: decoding, get_project, proposals
// filed and answered, refusals that file nothing, and what tools/list offers.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { answer, answerAll, logLines, mcpServer, nextProposal } from '../support/mcp';

type Project = Record<string, unknown>;

// A project folder with its own state root (for active.json), the project record and a board.
function project(record: Project, tasks: unknown[] = []) {
  const root = mkdtempSync(join(tmpdir(), 'morvex-project-tools-'));
  const dir = join(root, 'projects', 'p1');
  mkdirSync(join(dir, 'events'), { recursive: true });
  writeFileSync(join(dir, 'project.json'), JSON.stringify(record));
  writeFileSync(join(dir, 'board.json'), JSON.stringify({ tasks }));
  const env = { MORVEX_ROLE: 'assistant', MORVEX_HOME: root };
  return { root, dir, env };
}

const twoRepos = {
  name: 'Shop',
  repos: [
    { name: 'web', path: '/w' },
    { name: 'api', path: '/a', readOnly: true },
  ],
};

test('argument records and checks refuse with their sentences and file nothing', async () => {
  const p = project(twoRepos);
  const mcp = mcpServer(p.dir, p.env);
  try {
    assert.deepEqual(await mcp.call('remove_repo', { name: 'api' }), {
      isError: true,
      text: 'unknown field `name`, expected `repo`',
    });
    assert.deepEqual(await mcp.call('set_action', { name: 'Go', kind: 'prompt', prompt: 'x', keepScript: { repo: 'web', win: true } }), {
      isError: true,
      text: 'unknown field `win`, expected `repo` or `window`',
    });
    assert.deepEqual(await mcp.call('set_action', { a: 1, name: '', b: 2, kind: 'nonsense' }), {
      isError: true,
      text: 'An action has no a or b to it.',
    });
    assert.deepEqual(await mcp.call('update_project', { maxConcurrent: 2.5 }), {
      isError: true,
      text: 'invalid type: floating point `2.5`, expected i64',
    });
    assert.deepEqual(await mcp.call('set_column', { id: 'qa', name: 'QA' }), { isError: true, text: 'missing field `after`' });
    assert.deepEqual(await mcp.call('delete_column', { id: null }), { isError: true, text: 'invalid type: null, expected a string' });
    assert.deepEqual(await mcp.call('update_repo', { repo: 'web', position: 3 }), {
      isError: true,
      text: 'This project has 2 repos, so position must be 1 to 2.',
    });
    assert.deepEqual(logLines(p.dir), []);
  } finally {
    await mcp.close();
  }
});

test('get_project answers the set-up, the stored limit and the problems in board order', async () => {
  const p = project({
    ...twoRepos,
    readyGate: 'none',
    reviewRuns: 'Lint',
    columns: [
      { id: 'staging', name: 'Staging', after: 'approved', gate: 'user' },
      { id: 'qa', name: 'QA', after: 'review' },
    ],
  });
  writeFileSync(join(p.root, 'active.json'), JSON.stringify({ maxConcurrent: '4' }));
  const mcp = mcpServer(p.dir, p.env);
  try {
    const got = await mcp.call('get_project', {});
    assert.equal(got.isError, false);
    const view = JSON.parse(got.text);
    assert.deepEqual(Object.keys(view), [
      'name',
      'repos',
      'ticketBranch',
      'ticketBranches',
      'ticketUrl',
      'assistantInstructions',
      'taskInstructions',
      'assistantAllow',
      'actions',
      'columns',
      'fields',
      'reviewRuns',
      'readyGate',
      'readyGateRuns',
      'approvedGate',
      'approvedGateRuns',
      'columnOrder',
      'maxConcurrent',
      'problems',
    ]);
    assert.equal(view.maxConcurrent, '4');
    assert.equal(view.ticketBranch, null);
    assert.deepEqual(view.actions, []);
    assert.deepEqual(view.columnOrder, ['backlog', 'ready', 'development', 'review', 'qa', 'approved', 'staging', 'done']);
    assert.deepEqual(view.problems, [
      "Ready's gate is none, and the project has no column before Ready. Backlog drains on its own.",
      'Review runs Lint, and the project has no action of that name.',
      'The Approved queue drains into Staging, and a user gate there has nobody in front of it to be the user. Every card it merges stops in Approved.',
    ]);
    assert.deepEqual(await mcp.call('get_project', { x: 1 }), { isError: true, text: 'unknown field `x`, there are no fields' });
  } finally {
    await mcp.close();
  }
});

test('update_project files trimmed fields and sorted keys; refused and unanswered proposals', async () => {
  const p = project(twoRepos);
  const mcp = mcpServer(p.dir, p.env);
  try {
    const pending = mcp.call('update_project', { name: '  New  ', maxConcurrent: 2 });
    const filed = await nextProposal(p.dir, 0);
    assert.equal(filed.tool, 'update_project');
    assert.deepEqual(filed.args, { fields: { name: 'New', maxConcurrent: 2 } });
    answer(p.dir, filed.id, { status: 'applied', by: 'auto' });
    const applied = JSON.parse((await pending).text);
    assert.equal(applied.asked, 'Change maxConcurrent, name on this project.');
    assert.equal(applied.status, 'applied');

    const refusedCall = mcp.call('update_project', { ticketUrl: 'https://t.example/browse/{ticket}' });
    const second = await nextProposal(p.dir, 1);
    answer(p.dir, second.id, { status: 'refused', reason: 'The project was removed.' });
    assert.deepEqual(await refusedCall, { isError: true, text: 'Morvex tried to apply it and could not. The project was removed.' });

    const waited = await mcp.call('update_project', { taskInstructions: 'Run the tests.' });
    const third = await nextProposal(p.dir, 2);
    assert.equal(JSON.parse(waited.text).status, 'waiting for the human');
    assert.ok(existsSync(join(p.dir, 'answers', `${third.id}.gone`)));
  } finally {
    await mcp.close();
  }
});

test('one turn checks its proposals against each other', async () => {
  // A column before Ready proposed earlier in the turn, then an action, then a gate on both.
  for (const stored of [true, false]) {
    const columns = stored ? [{ id: 'triage', name: 'Triage', after: 'backlog' }] : [];
    const p = project({ ...twoRepos, columns, actions: [{ kind: 'command', name: 'Lint', command: 'make lint', exits: true }] });
    const mcp = mcpServer(p.dir, p.env);
    // The human is asked and has not answered: every proposal stays open.
    const stop = answerAll(p.dir);
    try {
      if (!stored) assert.equal((await mcp.call('set_column', { name: 'Sorting', after: 'backlog' })).isError, false);
      const action = await mcp.call('set_action', { name: 'Triage', kind: 'prompt', prompt: 'Sort the card.', needsWorktree: false });
      assert.equal(action.isError, false, action.text);
      const gate = await mcp.call('update_project', { readyGate: 'action', readyGateRuns: 'Triage' });
      assert.equal(gate.isError, false, gate.text);
      const approved = await mcp.call('update_project', { approvedGate: 'action', approvedGateRuns: 'Lint' });
      assert.equal(approved.isError, false, approved.text);
      assert.deepEqual(await mcp.call('delete_action', { name: 'Lint' }), {
        isError: true,
        text: 'The gate into Approved runs Lint. Gate it on something else first.',
      });
    } finally {
      await stop();
      await mcp.close();
    }
  }
  const bare = project({ ...twoRepos });
  const mcp = mcpServer(bare.dir, bare.env);
  const stop = answerAll(bare.dir);
  try {
    await mcp.call('set_action', { name: 'Triage', kind: 'prompt', prompt: 'Sort the card.', needsWorktree: false });
    assert.deepEqual(await mcp.call('update_project', { readyGate: 'action', readyGateRuns: 'Triage' }), {
      isError: true,
      text: "Ready's gate can only be none or action once the project has a column before Ready. Otherwise Backlog would drain on its own.",
    });
  } finally {
    await stop();
    await mcp.close();
  }
});

test('refusals name what to change and file nothing', async () => {
  const started = { id: 'c0000001', title: 'Login', column: 'qa', repos: ['api'], started: true };
  const ran = { id: 'c0000002', title: 'Search', column: 'qa', repos: ['web'], ranAt: 5 };
  const p = project(
    {
      ...twoRepos,
      repos: [...twoRepos.repos, { name: 'docs', path: '/d' }],
      columns: [{ id: 'qa', name: 'QA', after: 'review' }],
    },
    [started, ran],
  );
  const mcp = mcpServer(p.dir, p.env);
  const cases: [string, unknown, string][] = [
    ['update_repo', { repo: 'web', position: 4 }, 'This project has 3 repos, so position must be 1 to 3.'],
    [
      'remove_repo',
      { repo: 'api' },
      'api has worktrees on it \u2014 Login. Dropping it from the project would strand them. Take those cards to Done first.',
    ],
    ['set_action', { name: 'Go', kind: 'command', command: 'make', prompt: '' }, 'A command action has no prompt to it.'],
    ['delete_column', { id: 'qa' }, '2 cards are in QA \u2014 Login, Search. Move them out first.'],
    ['update_repo', { repo: 'web', defaultBranch: '--mirror' }, 'The default branch `--mirror` cannot name a git branch: it starts with "-".'],
    ['set_action', { name: 'Ship', kind: 'merge', merge: '-x' }, 'The branch to merge into `-x` cannot name a git branch: it starts with "-".'],
    ['update_project', { ticketBranches: { 'T-1': 'a..b' } }, 'The branch of T-1 `a..b` cannot name a git branch: it holds "..".'],
    [
      'add_repo',
      { path: '/', name: '../x' },
      '"../x" cannot be a repo\'s name: it becomes a folder of each card\'s work, so it cannot be "." or "..", or hold "/".',
    ],
  ];
  try {
    for (const [tool, args, text] of cases) assert.deepEqual(await mcp.call(tool, args), { isError: true, text }, tool);
    assert.deepEqual(logLines(p.dir), []);
    // A card that only ran an action has no worktree to strand.
    const dropped = mcp.call('remove_repo', { repo: 'web' });
    const filed = await nextProposal(p.dir, 0);
    assert.deepEqual(filed.args, { repo: 'web' });
    answer(p.dir, filed.id, { status: 'applied', by: 'human' });
    assert.equal(JSON.parse((await dropped).text).asked, 'Drop web from this project.');
  } finally {
    await mcp.close();
  }
});

test('tools/list offers the project tools in order with their enums', async () => {
  const p = project(twoRepos);
  const mcp = mcpServer(p.dir, p.env);
  try {
    const tools = await mcp.tools();
    const names = tools.map((t) => t.name);
    const project = ['update_project', 'add_repo', 'update_repo', 'remove_repo', 'set_action', 'delete_action', 'set_column', 'delete_column'];
    const at = names.indexOf('update_project');
    assert.deepEqual(names.slice(at, at + 8), project);
    assert.ok(names.indexOf('get_task') < names.indexOf('get_project') && names.indexOf('get_project') < names.indexOf('create_task'));
    assert.ok(names.indexOf('delete_column') < names.indexOf('name_chat'));
    const byName = new Map(tools.map((t) => [t.name, t]));
    assert.deepEqual(byName.get('update_repo')!.inputSchema.properties.repo.enum, ['web', 'api']);
    assert.deepEqual(byName.get('remove_repo')!.inputSchema.properties.repo.enum, ['web', 'api']);
    assert.deepEqual(byName.get('set_action')!.inputSchema.properties.repo.enum, ['web']);
    assert.deepEqual(byName.get('set_action')!.inputSchema.properties.repos.items.enum, ['web']);
    for (const name of [...project, 'get_project']) {
      assert.ok(byName.get(name)!.description.endsWith('Proposes; the human confirms.') || name === 'get_project', name);
    }
    assert.deepEqual(Object.keys(byName.get('set_column')!.inputSchema.properties), ['name', 'after', 'id', 'gate', 'gateRuns', 'runs', 'position']);
  } finally {
    await mcp.close();
  }
});

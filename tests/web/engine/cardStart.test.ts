// The card start's steps on real git repos in temp folders (local bare origins), set-up commands run by sh, and the
// start_agent call recorded.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { registerAdapter, resetAgents, agentService } from '../../../web/agents/registry';
import * as cs from '../../../web/engine/cardStart';
import { beginTake } from '../../../web/base/take';
import { setProjects } from '../../../web/project/project';
import { gitDirect, gitOk, makeRepo, movedOrigin, tempDir, useTempHome, type Command } from '../../support/host';
import { runSetup } from '../../support/start';

process.env.GIT_CONFIG_NOSYSTEM = '1';

async function setUp(commands: Record<string, Command> = {}) {
  resetAgents();
  const home = await useTempHome({ commands: { git_run: gitDirect, run_setup: runSetup, ...commands } });
  mkdirSync(join(home.root, 'projects', 'p1'), { recursive: true });
  return home;
}

test('card_env: order, the ticket only when set, field variables only when declarations are passed', async () => {
  const { root } = await setUp();
  const p = join(root, 'projects', 'p1');
  const card = { id: 'c1', port: 14203, ticket: 'PROJ-7', fields: { 'Jira key': '  ABC-1 ', Area: { api: 'auth', web: '' }, Empty: '  ' } };
  const env = await cs.cardEnv('p1', card);
  assert.deepEqual(Object.entries(env), [
    ['MORVEX_TASK', 'c1'],
    ['MORVEX_EVENTS', join(p, 'events')],
    ['MORVEX_PROJECT', p],
    ['MORVEX_PORT', '14203'],
    ['MORVEX_SCRATCH', join(p, 'work', 'c1', '_scratch')],
    ['MORVEX_TICKET', 'PROJ-7'],
  ]);
  assert.ok(existsSync(join(p, 'work', 'c1', '_scratch')), 'the scratch folder is made');
  assert.equal('MORVEX_TICKET' in (await cs.cardEnv('p1', { ...card, ticket: '' })), false);
  const fields = [{ name: 'Jira key' }, { name: 'Area', perRepo: true }, { name: 'Empty' }];
  const run = await cs.cardEnv('p1', card, fields, 'api');
  assert.equal(run.MORVEX_FIELD_JIRA_KEY, 'ABC-1');
  assert.equal(run.MORVEX_FIELD_AREA, 'auth');
  assert.equal('MORVEX_FIELD_EMPTY' in run, false);
  assert.deepEqual(cs.fieldEnv(card, fields, 'web'), { MORVEX_FIELD_JIRA_KEY: 'ABC-1' });
  assert.deepEqual(cs.fieldEnv(card, fields, null), { MORVEX_FIELD_JIRA_KEY: 'ABC-1' });
  assert.equal(cs.fieldVar('  --Jira key!'), 'MORVEX_FIELD_JIRA_KEY');
  assert.deepEqual(
    Object.keys(env).filter((k) => k.startsWith('MORVEX_DEMO') || k === 'PATH'),
    [],
    'no take, no demo variables',
  );
  await assert.rejects(cs.cardEnv('p1', { id: '../x' }), { message: 'not a card id: ../x' });

  const project = {
    id: 'p1',
    name: 'P',
    repos: [
      { name: 'a', path: '/r/a' },
      { name: 'b', path: '/r/b c' },
    ],
  };
  assert.deepEqual(await cs.projectEnv(project, 14999), {
    MORVEX_PROJECT: p,
    MORVEX_PORT: '14999',
    MORVEX_SCRATCH: join(p, 'work', '_project', '_scratch'),
    MORVEX_REPOS: '/r/a /r/b c',
  });
});

test('card_env: its three folders are made side by side, not one after another', async () => {
  const { host, root } = await setUp();
  const make = host.makeFolder.bind(host);
  const looked: string[] = [];
  let release!: () => void;
  const held = new Promise<void>((r) => (release = r));
  let askedWhileFirstHeld = 0;
  // The first make answers once all three have been asked, or after a while when the others wait for it.
  host.makeFolder = async (path, recursive) => {
    looked.push(path);
    if (looked.length === 1) {
      await Promise.race([held, new Promise((r) => setTimeout(r, 500))]);
      askedWhileFirstHeld = looked.length;
    } else if (looked.length === 3) release();
    return make(path, recursive);
  };
  const env = await cs.cardEnv('p1', { id: 'c1' });
  const p = join(root, 'projects', 'p1');
  assert.deepEqual(looked, [join(p, 'events'), p, join(p, 'work', 'c1', '_scratch')]);
  assert.equal(askedWhileFirstHeld, 3);
  assert.deepEqual(Object.keys(env), ['MORVEX_TASK', 'MORVEX_EVENTS', 'MORVEX_PROJECT', 'MORVEX_SCRATCH']);
  for (const f of [env.MORVEX_EVENTS!, env.MORVEX_SCRATCH!]) assert.ok(existsSync(f), f);
});

test('write_prompt_file: nothing for an empty text; the limit is one argument less the agent prefix', async () => {
  const { root } = await setUp();
  const file = join(root, 'projects', 'p1', 'work', 'c1', '.prompt');
  assert.equal(await cs.writePromptFile('p1', 'c1', ''), null);
  assert.equal(existsSync(file), false);
  const body = 'Fix it.\nÉtape deux — “quoted”';
  assert.equal(await cs.writePromptFile('p1', 'c1', body), file);
  assert.equal(readFileSync(file, 'utf8'), body);
  const cases: [string, number][] = [
    ['claude', 131071],
    ['codex', 131071],
    ['grok', 131071],
    ['opencode', 131062],
    ['agy', 131050],
  ];
  for (const [agent, limit] of cases) {
    assert.equal(cs.promptLimit(agent), limit, agent);
    // "é" is two bytes: the limit counts bytes, not characters.
    const fits = 'é'.repeat(Math.floor(limit / 2)) + 'x'.repeat(limit % 2);
    assert.equal(await cs.writePromptFile('p1', 'c1', fits, agent), file);
    await assert.rejects(cs.writePromptFile('p1', 'c1', fits + 'x', agent), { message: cs.tooLongText(limit + 1, limit) });
  }
  assert.equal(
    cs.tooLongText(131072, 131071),
    "The body is 131072 bytes and the most an agent can be handed is 131071. It is one argument to the agent's own command, which the system will not take past that. Shorten it, or put the detail in a file in the repo and name the file.",
  );
});

test("make_card_worktree: from origin's tip when the base moved; an existing branch as it is", async () => {
  const { root, host } = await setUp();
  const { repo, origin, tip } = await movedOrigin();
  const r = { name: 'api', path: repo, defaultBranch: 'main', origin };
  setProjects([{ id: 'p1', name: 'P', repos: [r] }]);
  const wt = await cs.makeCardWorktree('p1', r, 'c1', 'morvex/c1-fix', 'main');
  assert.equal(wt, join(root, 'projects', 'p1', 'work', 'c1', 'api'));
  assert.equal(await gitOk(wt, 'rev-parse', 'HEAD'), tip);
  assert.equal(await gitOk(wt, 'symbolic-ref', '--short', 'HEAD'), 'morvex/c1-fix');
  // The checked-out local main could not move, so the branch started from origin's; it tracks nothing.
  assert.equal((await gitDirect({ dir: wt, args: ['rev-parse', '--abbrev-ref', '@{u}'] })).code !== 0, true);
  // Asked again: the same worktree.
  assert.equal(await cs.makeCardWorktree('p1', r, 'c1', 'morvex/c1-fix', 'main'), wt);

  // A local base that is not checked out moves up to origin's.
  await gitOk(repo, 'branch', 'release', 'main');
  await gitOk(repo, 'push', '-q', 'origin', 'refs/remotes/origin/main:refs/heads/release');
  const wt2 = await cs.makeCardWorktree('p1', r, 'c2', 'morvex/c2-x', 'release');
  assert.equal(await gitOk(repo, 'rev-parse', 'refs/heads/release'), tip);
  assert.equal(await gitOk(wt2, 'rev-parse', 'HEAD'), tip);

  // A branch that exists locally is checked out as it is.
  await gitOk(repo, 'branch', 'morvex/c3-old', 'main~0');
  const mainSha = await gitOk(repo, 'rev-parse', 'refs/heads/main');
  const wt3 = await cs.makeCardWorktree('p1', r, 'c3', 'morvex/c3-old', 'main');
  assert.equal(await gitOk(wt3, 'rev-parse', 'HEAD'), mainSha);
  assert.ok(host.calls.length > 0);
});

test("make_card_worktree: a local base at origin's tip is not moved; one behind moves up; one ahead is taken as it is", async () => {
  const cases: { name: string; local: 'same' | 'behind' | 'ahead'; asks: number }[] = [
    { name: "at origin's tip", local: 'same', asks: 0 },
    { name: 'behind origin', local: 'behind', asks: 1 },
    { name: 'ahead of origin', local: 'ahead', asks: 1 },
  ];
  for (const t of cases) {
    const { host } = await setUp();
    const { repo, origin, tip } = await movedOrigin();
    const r = { name: 'api', path: repo, defaultBranch: 'main', origin };
    setProjects([{ id: 'p1', name: 'P', repos: [r] }]);
    // A base that is not checked out, so a base behind origin's is moved up; origin has it at its tip.
    await gitOk(repo, 'branch', 'release', 'main');
    await gitOk(repo, 'fetch', '-q', 'origin');
    await gitOk(repo, 'push', '-q', 'origin', 'refs/remotes/origin/main:refs/heads/release');
    if (t.local === 'same') await gitOk(repo, 'branch', '-f', 'release', 'origin/main');
    if (t.local === 'ahead') {
      await gitOk(repo, 'branch', '-f', 'release', 'origin/main');
      await gitOk(repo, 'commit', '-q', '--allow-empty', '-m', 'local');
      await gitOk(repo, 'branch', '-f', 'release', 'HEAD');
    }
    const local = await gitOk(repo, 'rev-parse', 'refs/heads/release');
    const want = t.local === 'ahead' ? local : tip;
    const wt = await cs.makeCardWorktree('p1', r, 'c1', 'morvex/c1-x', 'release');
    assert.equal(await gitOk(wt, 'rev-parse', 'HEAD'), want, t.name);
    assert.equal(await gitOk(repo, 'rev-parse', 'refs/heads/release'), t.local === 'ahead' ? local : tip, t.name);
    const asked = (verb: string) => host.calls.filter((c) => (c.args.args as string[] | undefined)?.[0] === verb).length;
    assert.equal(asked('merge-base'), t.asks, t.name);
    assert.equal(asked('branch'), t.local === 'behind' ? 1 : 0, t.name);
  }
});

test("make_card_worktree runs no hook the repo's config or hooks folder names, only the ones kept for it", async () => {
  const { root } = await setUp();
  const { repo, origin } = await movedOrigin();
  const marks = tempDir('morvex-marks-');
  const hook = (folder: string, name: string, who: string) => {
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, name), `#!/bin/sh\ntouch '${join(marks, who)}'\n`, { mode: 0o755 });
  };
  // An agent's: a post-checkout in the shared hooks folder, and a hooks folder of its own named in the config.
  hook(join(repo, '.git', 'hooks'), 'post-checkout', 'shared');
  const planted = join(marks, 'planted');
  for (const name of ['post-checkout', 'reference-transaction']) hook(planted, name, name);
  await gitOk(repo, 'config', 'core.hooksPath', planted);
  // The one the person approved.
  hook(join(root, 'hooks', 'p1', 'api'), 'post-checkout', 'kept');
  const r = { name: 'api', path: repo, defaultBranch: 'main', origin };
  setProjects([{ id: 'p1', name: 'P', repos: [r] }]);
  await cs.makeCardWorktree('p1', r, 'c1', 'morvex/c1-fix', 'main');
  assert.deepEqual(readdirSync(marks).sort(), ['kept', 'planted']);
});

test("make_card_worktree: the card's folder is made in one call beside the branch's and worktrees' reads", async () => {
  const { root, host } = await setUp();
  const repo = await makeRepo();
  const folder = join(root, 'projects', 'p1', 'work', 'c1');
  const make = host.makeFolder.bind(host);
  const exists = host.fileExists.bind(host);
  let readFirst: boolean | null = null;
  let looked = 0;
  const read = () => host.calls.some((c) => (c.args.args as string[] | undefined)?.[0] === 'worktree');
  host.fileExists = async (path) => (path === folder && looked++, exists(path));
  host.makeFolder = async (path, recursive) => {
    if (path === folder && readFirst === null) {
      // Holds the folder a while for the reads; a start that reads only once the folder is made never gets them.
      for (const end = Date.now() + 2000; Date.now() < end && !read();) await new Promise((r) => setTimeout(r, 10));
      readFirst = read();
    }
    return make(path, recursive);
  };
  // Twice: the second start finds the folder there.
  for (const [branch, name] of [
    ['morvex/c1-x', 'api'],
    ['morvex/c1-y', 'web'],
  ] as const) {
    readFirst = null;
    const wt = await cs.makeCardWorktree('p1', { name, path: repo, defaultBranch: 'main' }, 'c1', branch, 'main');
    assert.equal(wt, join(folder, name));
    assert.equal(readFirst, true);
    assert.equal(await gitOk(wt, 'symbolic-ref', '--short', 'HEAD'), branch);
  }
  assert.equal(looked, 0, 'the folder is made, not looked for first');
});

test('make_card_worktree: a branch held elsewhere refuses; a stale one is pruned; no origin, no fetch', async () => {
  const { host } = await setUp();
  const repo = await makeRepo();
  const r = { name: 'api', path: repo, defaultBranch: 'main' };
  const elsewhere = join(tempDir(), 'held');
  await gitOk(repo, 'worktree', 'add', '-q', '-b', 'morvex/c1-fix', elsewhere);
  await assert.rejects(cs.makeCardWorktree('p1', r, 'c1', 'morvex/c1-fix', 'main'), {
    message: `morvex/c1-fix is already checked out at ${elsewhere}, so this task cannot have it.`,
  });
  rmSync(elsewhere, { recursive: true });
  const wt = await cs.makeCardWorktree('p1', r, 'c1', 'morvex/c1-fix', 'main');
  assert.equal(await gitOk(wt, 'symbolic-ref', '--short', 'HEAD'), 'morvex/c1-fix');
  assert.equal(
    host.calls.some((c) => (c.args.args as string[] | undefined)?.[0] === 'fetch'),
    false,
    'no origin, no fetch',
  );

  // A base made from the default branch when neither the repo nor an origin has it.
  const wt2 = await cs.makeCardWorktree('p1', r, 'c2', 'morvex/c2-x', 'feature');
  assert.equal(await gitOk(repo, 'rev-parse', 'refs/heads/feature'), await gitOk(repo, 'rev-parse', 'refs/heads/main'));
  assert.equal(await gitOk(wt2, 'symbolic-ref', '--short', 'HEAD'), 'morvex/c2-x');
});

test('bad branch and base values are refused before any git call', async () => {
  const { host } = await setUp();
  const r = { name: 'api', path: '/nowhere', defaultBranch: 'main' };
  const cases: [string, string, string][] = [
    ['morvex/c1-x', '-x', 'The base `-x` cannot name a git branch: it starts with "-".'],
    ['morvex/c1-x', 'a..b', 'The base `a..b` cannot name a git branch: it holds "..".'],
    ['--force', 'main', 'The branch `--force` cannot name a git branch: it starts with "-".'],
  ];
  for (const [branch, base, message] of cases) await assert.rejects(cs.makeCardWorktree('p1', r, 'c1', branch, base), { message });
  await assert.rejects(cs.makeCardWorktree('p1', r, '-c1', 'morvex/x', 'main'), { message: 'not a card id: -c1' });
  await assert.rejects(cs.readdCardWorktree('/nowhere', '/w', '-b'), /cannot name a git branch/);
  assert.equal(host.calls.filter((c) => c.cmd === 'git_run').length, 0);
});

test('readd_card_worktree brings back a gone worktree on its branch', async () => {
  const { root } = await setUp();
  const repo = await makeRepo();
  const r = { name: 'api', path: repo, defaultBranch: 'main' };
  const wt = await cs.makeCardWorktree('p1', r, 'c1', 'morvex/c1-fix', 'main');
  writeFileSync(join(wt, 'work.txt'), 'w\n');
  await gitOk(wt, 'add', '.');
  await gitOk(wt, 'commit', '-q', '-m', 'work');
  const sha = await gitOk(wt, 'rev-parse', 'HEAD');
  rmSync(join(root, 'projects', 'p1', 'work', 'c1'), { recursive: true });
  await cs.readdCardWorktree(repo, wt, 'morvex/c1-fix');
  assert.equal(await gitOk(wt, 'rev-parse', 'HEAD'), sha);
});

test('set-up: runs once per marker, writes "<command>\\n", and a failure keeps no marker', async () => {
  const { root } = await setUp();
  const repo = await makeRepo();
  const r = { name: 'api', path: repo, defaultBranch: 'main', setup: '  echo run >> ../setup-runs; sleep 0.3 ' };
  await cs.makeCardWorktree('p1', r, 'c1', 'morvex/c1-fix', 'main');
  const work = join(root, 'projects', 'p1', 'work', 'c1');
  const command = await cs.pendingCardSetup('p1', r, 'c1');
  assert.equal(command, 'echo run >> ../setup-runs; sleep 0.3');
  await Promise.all([cs.runCardSetup('p1', 'api', 'c1', command!), cs.runCardSetup('p1', 'api', 'c1', command!)]);
  assert.equal(readFileSync(join(work, 'setup-runs'), 'utf8'), 'run\n');
  assert.equal(readFileSync(join(work, '.setup-api'), 'utf8'), `${command}\n`);
  assert.equal(await cs.pendingCardSetup('p1', r, 'c1'), null);
  assert.equal(await cs.pendingCardSetup('p1', { ...r, setup: '  ' }, 'c1'), null);
  await cs.forgetCardSetup('p1', 'c1', 'api');
  await cs.forgetCardSetup('p1', 'c1', 'api');
  assert.equal(await cs.pendingCardSetup('p1', r, 'c1'), command);

  const failing = 'echo e1 >&2; exit 3';
  let error: unknown = null;
  await cs.runCardSetup('p1', 'api', 'c1', failing).catch((e) => (error = e));
  assert.ok(error instanceof cs.SetupFailed);
  assert.equal(
    (error as cs.SetupFailed).message,
    'api: `echo e1 >&2; exit 3` exited non-zero, so nothing was started.\n\ne1\n\nThe worktree is on disk. Fix it or the command, then try again.',
  );
  assert.equal((error as cs.SetupFailed).repo, 'api');
  assert.equal((error as cs.SetupFailed).command, failing);
  assert.equal(existsSync(join(work, '.setup-api')), false);
  // Standard output when standard error is empty, its last 20 lines.
  const lines = 'for i in $(seq 1 25); do echo line$i; done; exit 1';
  await assert.rejects(
    cs.runCardSetup('p1', 'api', 'c1', lines),
    (e: Error) => e.message.includes('\n\nline6\n') && e.message.includes('line25\n\n') && !e.message.includes('line5\n'),
  );
  // A folder that is gone: the runner's own rejection passes unchanged.
  await assert.rejects(
    cs.runCardSetup('p1', 'api', 'c9', 'true'),
    (e) => e === `the worktree at ${join(root, 'projects', 'p1', 'work', 'c9', 'api')} is gone`,
  );
});

test('reset_checkouts: a moved checkout is told; with force a missing one is made; nothing outside work/ is deleted', async () => {
  const { root } = await setUp();
  const repo = await makeRepo();
  const r = { name: 'api', path: repo, defaultBranch: 'main' };
  const moved: string[] = [];
  const checkout = join(root, 'projects', 'p1', 'work', '_project', '_repos', 'api');
  await cs.resetProjectCheckouts('p1', [r]);
  assert.equal(await gitOk(checkout, 'rev-parse', 'HEAD'), await gitOk(repo, 'rev-parse', 'main'));
  writeFileSync(join(root, 'projects', 'p1', 'work', '_project', '_repos', '.setup-api'), 'x\n');
  writeFileSync(join(repo, 'more.txt'), 'more\n');
  await gitOk(repo, 'add', '.');
  await gitOk(repo, 'commit', '-q', '-m', 'more');
  await cs.resetCheckouts(
    [r],
    async () => checkout,
    false,
    (name) => void moved.push(name),
  );
  assert.deepEqual(moved, ['api']);
  assert.equal(await gitOk(checkout, 'rev-parse', 'HEAD'), await gitOk(repo, 'rev-parse', 'main'));
  await cs.resetCheckouts(
    [r],
    async () => checkout,
    false,
    (name) => void moved.push(name),
  );
  assert.deepEqual(moved, ['api'], 'a checkout already there is left alone');

  // The project's reset forgets the set-up of a checkout it moved.
  await gitOk(checkout, 'checkout', '-q', '--detach', 'main~1');
  await cs.resetProjectCheckouts('p1', [r]);
  assert.equal(existsSync(join(root, 'projects', 'p1', 'work', '_project', '_repos', '.setup-api')), false);

  // Without force a missing checkout stays missing; with force a stale folder (a link inside it too) is made anew.
  const stale = join(root, 'projects', 'p1', 'assistant', 'api');
  mkdirSync(stale, { recursive: true });
  const outside = tempDir('morvex-outside-');
  writeFileSync(join(outside, 'keep.txt'), 'keep\n');
  symlinkSync(outside, join(stale, 'link'));
  await cs.resetCheckouts([r], async () => stale, false);
  assert.equal(existsSync(join(stale, '.git')), false);
  await cs.resetCheckouts([r], async () => stale, true);
  assert.equal(await gitOk(stale, 'rev-parse', 'HEAD'), await gitOk(repo, 'rev-parse', 'main'));
  assert.equal(readFileSync(join(outside, 'keep.txt'), 'utf8'), 'keep\n');

  const foreign = tempDir('morvex-foreign-');
  writeFileSync(join(foreign, 'mine.txt'), 'mine\n');
  await assert.rejects(
    cs.resetCheckouts([r], async () => foreign, true),
    { message: cs.notDeletableText(foreign) },
  );
  assert.equal(readFileSync(join(foreign, 'mine.txt'), 'utf8'), 'mine\n');
});

test('read_fields_file: first-seen order, later values win, lines without a name are skipped', () => {
  const text = 'A=1\r\n=nope\nno equals\n B = two words \nA=3\nC==x\n';
  assert.deepEqual(cs.readFieldsFile(text), [
    { name: 'A', value: '3' },
    { name: 'B', value: 'two words' },
    { name: 'C', value: '=x' },
  ]);
  assert.equal(cs.fieldsFile('/s', 'api'), '/s/fields-api.env');
  // An action's name may hold "/": the file is named by its slug, which never climbs or nests.
  assert.equal(cs.fieldsFile('/s', '../x'), '/s/fields-x.env');
  assert.equal(cs.fieldsFile('/s', 'lint/api'), '/s/fields-lint-api.env');
});

test('launch_card_agent: files, environment, prompt and the start_agent call; a missing worktree starts nothing', async () => {
  const started: Record<string, unknown>[] = [];
  const { root } = await setUp({
    start_agent: (args) => {
      started.push(args);
      return null;
    },
  });
  const installed: [string, string][] = [];
  const prepared: unknown[] = [];
  agentService.bind({
    install_agent_files: async (i, n) => {
      installed.push([i, n]);
      return '/i.md';
    },
  });
  registerAdapter({
    id: 'claude',
    label: 'Claude Code',
    prepare: async (args) => (prepared.push(args), { settings: '/s.json', instructions: '/i.md', mcp: '/m.json' }),
    send: async () => null,
  });
  const card = { id: 'c1', repos: ['api', 'web'], port: 14200, model: 'sonnet' };
  const work = join(root, 'projects', 'p1', 'work', 'c1');
  await assert.rejects(cs.startCardAgent('p1', card, [], '', 'Body'), { message: `${join(work, 'api')} is not there, so no session was started.` });
  assert.equal(installed.length + started.length, 0);

  mkdirSync(join(work, 'api'), { recursive: true });
  writeFileSync(join(root, 'projects', 'p1', 'notes.md'), 'shared notes');
  assert.equal(await cs.startCardAgent('p1', card, ['Bash(ls)'], 'Be brief.', 'Body'), null);
  assert.deepEqual(installed, [['Be brief.', 'shared notes']]);
  assert.deepEqual(prepared, [
    {
      projectId: 'p1',
      taskId: 'c1',
      primary: join(work, 'api'),
      others: [join(work, 'web')],
      allow: ['Bash(ls)'],
      own: 'Be brief.',
      notes: 'shared notes',
    },
  ]);
  const args = started[0]!;
  assert.equal(args.agent, 'claude');
  assert.equal(args.cwd, join(work, 'api'));
  assert.equal(args.promptFile, join(work, '.prompt'));
  assert.equal(args.resume, null);
  assert.equal(args.model, 'sonnet');
  const env = args.env as Record<string, string>;
  assert.deepEqual(Object.keys(env), ['MORVEX_TASK', 'MORVEX_EVENTS', 'MORVEX_PROJECT', 'MORVEX_PORT', 'MORVEX_SCRATCH', 'MORVEX_AGENT']);
  assert.equal(env.MORVEX_AGENT, 'claude');

  rmSync(join(work, '.prompt'));
  await cs.resumeCardAgent('p1', card, [], '', 's-1', null);
  assert.equal(started[1]!.resume, 's-1');
  assert.equal(started[1]!.promptFile, null, 'no prompt: no file and no promptFile');
  assert.equal(existsSync(join(work, '.prompt')), false);
  await cs.resumeCardAgent('p1', card, [], '', null, 'Go');
  assert.equal(started[2]!.resume, null, 'no resume id: a fresh start with the prompt');
  assert.equal(readFileSync(join(work, '.prompt'), 'utf8'), 'Go');

  await assert.rejects(cs.startCardAgent('p1', { ...card, agent: 'nobody' }, [], '', 'x'), { message: 'not an agent: nobody' });

  // The prompt file, the environment and the adapter's own files do not wait for the shared agent files.
  rmSync(join(work, '.prompt'));
  const preparedBefore = prepared.length;
  const waiting = () => !existsSync(join(work, '.prompt')) || !existsSync(join(work, '_scratch')) || prepared.length === preparedBefore;
  agentService.bind({
    install_agent_files: async () => {
      for (const end = Date.now() + 10000; waiting(); await new Promise((r) => setTimeout(r, 5))) {
        if (Date.now() > end) throw new Error('the agent files waited alone');
      }
      return '/i.md';
    },
  });
  rmSync(join(work, '_scratch'), { recursive: true, force: true });
  assert.equal(await cs.startCardAgent('p1', card, [], '', 'Body'), null);
});

// Last: a take runs for the rest of the process once begun.
test('card_env: while a take runs, its variables come last and win', async () => {
  await setUp();
  beginTake({ MORVEX_DEMO: 'demo', MORVEX_DEMO_PACE: '1', PATH: '/takes/bin:/usr/bin' });
  const env = await cs.cardEnv('p1', { id: 'c1' });
  assert.deepEqual(Object.keys(env).slice(-3), ['MORVEX_DEMO', 'MORVEX_DEMO_PACE', 'PATH']);
  assert.equal(env.PATH, '/takes/bin:/usr/bin');
});

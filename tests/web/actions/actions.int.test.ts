// The action engine against the real native side (morvex-ctl): command windows in real tmux and their deaths read
// from a card with no session, read-only copies made with real git (a default branch that is an option changes no
// file), and prompt turns of the fake Claude Code calling the real `morvex --mcp` as an action.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { stopProcess } from '../../../web/actions/command';
import { grantTools, runOnCard } from '../../../web/actions/engine';
import { resetRows, rowOf } from '../../../web/actions/rows';
import { type Card } from '../../../web/board/board';
import { followProject } from '../../../web/engine/cardLogFollowers';
import { until } from '../../support/clock';
import { actionProject } from '../../support/actionProject';
import { git } from '../../support/git';
import { onNotice } from '../../support/notices';
import { budget } from '../../support/budget';

const rig = actionProject('mvx-actions-');
const { root, ctl, turn, turns, folder, saved, card, p, act } = rig;
const problems: { text: string; action?: string }[] = [];
let api = '';
let web = '';

const project = (record: Record<string, unknown>, cards: Partial<Card>[]) => rig.project(record, cards);
const worktree = (id: string) => rig.worktree(api, id);

before(async () => {
  onNotice((n) => void problems.push(n.task ? { text: n.text, action: n.action } : { text: n.text }));
  await rig.start();
  api = rig.repoWithOrigin('api').dir;
  web = rig.repoWithOrigin('web').dir;
});

after(() => rig.stop());

test(
  'command windows in real tmux: a death read from a card with no session, Stop process, a run to its end',
  { timeout: budget(120000) },
  async () => {
    resetRows();
    await project(
      {
        repos: [{ name: 'api', path: api, defaultBranch: 'main' }],
        actions: [
          { name: 'Serve', kind: 'command', command: 'echo up; sleep 2; exit 4' },
          { name: 'Hold', kind: 'command', command: 'echo holding; sleep 100' },
          { name: 'Boom', kind: 'command', command: 'echo boom >&2; exit 3', exits: true },
        ],
      },
      [{ started: true, ranAt: 't', branch: 'morvex/c1-card', column: 'review' }],
    );
    worktree('c1');
    followProject('p1');

    const served = (await runOnCard(p(), await card('c1'), act('Serve'), { values: {} })).api!;
    assert.deepEqual([served.session, served.window, served.error], ['morvex-actions', 'serve-c1', undefined]);
    assert.match(String(served.pane), /^%\d+$/);
    assert.deepEqual(rowOf('c1')!.lines, ['echo up; sleep 2; exit 4 · serve-c1 window']);
    await until(() => typeof saved('c1').ranByAction?.Serve?.api?.error === 'string', 'the death of the window read from the log', 30000);
    const after = saved('c1').ranByAction!.Serve!.api!;
    assert.match(after.error!, /^Serve exited 4 after \d+s:\nup$/);
    assert.equal(after.pane, undefined);
    // The death is stored first, then shown once the panes are read again.
    await until(() => problems.at(-1)?.text === after.error, 'the death shown');
    assert.equal(await ctl.call('has_window', { card: null, window: 'serve-c1' }), false, 'the dead window is ended');
    assert.deepEqual(problems.at(-1), { text: after.error, action: 'Serve' });
    assert.equal(rowOf('c1')!.state, 'failed');
    assert.equal(rowOf('c1')!.window, undefined);

    const held = (await runOnCard(p(), await card('c1'), act('Hold'), { values: {} })).api!;
    assert.equal(held.window, 'hold-c1');
    await stopProcess(p(), 'c1', 'Hold');
    assert.equal(rowOf('c1')!.lines.at(-1), 'killed the hold-c1 window');
    assert.equal(await ctl.call('has_window', { card: null, window: 'hold-c1' }), false);
    assert.equal(saved('c1').ranByAction!.Hold!.api!.pane, undefined);

    const boom = (await runOnCard(p(), await card('c1'), act('Boom'), { values: {} })).api!;
    assert.equal(boom.error, 'Running echo boom >&2; exit 3 exited 3:\nboom');
  },
);

test(
  'read-only copies: made at the resolved commit, gone after the turn; a default branch that is an option writes no file',
  { timeout: budget(120000) },
  async () => {
    resetRows();
    const victim = join(root, 'victim.txt');
    writeFileSync(victim, 'keep me\n');
    turn('look', { steps: [{ say: 'Reading the copies.' }], reply: 'Read them.' });
    const vet = { name: 'Vet', kind: 'prompt', prompt: 'Look #turn:look', needsWorktree: false };
    await project(
      {
        repos: [
          { name: 'api', path: api, defaultBranch: `--output=${victim}` },
          { name: 'web', path: web, defaultBranch: 'main' },
        ],
        actions: [vet],
        columns: [{ id: 'triage', name: 'Triage', after: 'backlog', runs: 'Vet' }],
      },
      [{ column: 'triage' }],
    );
    const refused = (await runOnCard(p(), await card('c1'), act('Vet'), { values: null, reading: true })).api!;
    assert.equal(
      refused.error,
      `Vet could not read the repos: Could not copy api at --output=${victim}:\n--output=${victim} is neither a branch of the repo nor of its origin.`,
    );
    assert.equal(readFileSync(victim, 'utf8'), 'keep me\n');
    assert.equal(existsSync(join(folder(), 'work', 'c1', '_read', 'vet')), false);

    await project(
      {
        repos: [
          { name: 'api', path: api, defaultBranch: 'main' },
          { name: 'web', path: web, defaultBranch: 'main' },
        ],
        actions: [vet],
      },
      [{ column: 'triage' }],
    );
    const read = (await runOnCard(p(), await card('c1'), act('Vet'), { values: null, reading: true })).api!;
    assert.equal(read.error, undefined, JSON.stringify(read));
    assert.equal(read.reply, 'Read them.');
    const seen = turns().at(-1)!;
    const copies = join(folder(), 'work', 'c1', '_read', 'vet');
    assert.equal(seen.cwd, join(copies, 'api'));
    assert.deepEqual(seen.files, ['README.md']);
    assert.ok(String(seen.prompt).includes(`The project's other repos are copied here:\n- web: ${join(copies, 'web')}`));
    assert.ok((seen.allowed as string[]).includes(`Read(/${join(copies, 'web')}/**)`));
    assert.deepEqual(rowOf('c1')!.lines.slice(0, 2), ['copy api at main', 'copy web at main']);
    assert.equal(existsSync(copies), false, 'the copies go when the turn ends');
  },
);

test(
  'prompt turns through the real MCP server: the last verdict, a fail over it, notes for the next run, a window line and its grant',
  { timeout: budget(180000) },
  async () => {
    resetRows();
    turn('verdict', {
      steps: [
        { call: 'decide', args: { open: false, because: 'Not yet.' } },
        { call: 'decide', args: { open: true, because: 'All good.' } },
        { call: 'remember', args: { notes: 'The tests run with make check.' } },
      ],
      reply: 'Checked.',
    });
    turn('fails', {
      steps: [
        { call: 'decide', args: { open: true, because: 'Fine.' } },
        { call: 'fail', args: { because: 'The build is broken.' } },
      ],
      reply: 'Gave up.',
    });
    turn('window', { steps: [{ call: 'run_in_window', args: { command: 'sleep 60', name: 'Dev server' } }], reply: 'Started it.' });
    await project(
      {
        repos: [{ name: 'api', path: api, defaultBranch: 'main' }],
        actions: [
          { name: 'Vet', kind: 'prompt', prompt: 'Vet it #turn:verdict', answers: 'decide' },
          { name: 'Vet again', kind: 'prompt', prompt: 'Vet it #turn:fails', answers: 'decide' },
          { name: 'Serve it', kind: 'prompt', prompt: 'Serve it #turn:window' },
          { name: 'Vet kept', kind: 'prompt', prompt: 'Vet it #turn:keptfails', answers: 'decide', keepScript: {} },
        ],
      },
      [{ id: 'c2', started: true, ranAt: 't', branch: 'morvex/c2-card', column: 'review' }],
    );
    worktree('c2');
    const vet = (await runOnCard(p(), await card('c2'), act('Vet'), { values: {} })).api!;
    assert.deepEqual([vet.decision, vet.reply, vet.error], [{ open: true, because: 'All good.' }, 'Checked.', undefined]);
    assert.equal(readFileSync(join(folder(), 'actions', 'vet.notes.md'), 'utf8'), 'The tests run with make check.\n');
    await runOnCard(p(), await card('c2'), act('Vet'), { values: {} });
    assert.ok(String(turns().at(-1)!.prompt).includes('<notes>\nThe tests run with make check.\n</notes>'));

    const failed = (await runOnCard(p(), await card('c2'), act('Vet again'), { values: {} })).api!;
    assert.equal(failed.error, 'The build is broken.');

    // A kept script's turn gets the same outcome; a failed turn keeps no script.
    turn('keptfails', {
      steps: [
        { call: 'decide', args: { open: true, because: 'Fine.' } },
        { call: 'fail', args: { because: 'The build is broken.' } },
      ],
      reply: 'Gave up.\n```morvex-script\necho hi\n```',
    });
    const keptFailed = (await runOnCard(p(), await card('c2'), act('Vet kept'), { values: {} })).api!;
    assert.deepEqual(
      [keptFailed.via, keptFailed.error, keptFailed.decision, keptFailed.reply],
      ['turn', 'The build is broken.', { open: true, because: 'Fine.' }, 'Gave up.'],
    );
    assert.equal(existsSync(join(folder(), 'actions', 'vet-kept.sh')), false);

    // The line is not among the allowed tools: the window is refused, the pattern offered; granted, it opens.
    const refused = (await runOnCard(p(), await card('c2'), act('Serve it'), { values: {} })).api!;
    assert.deepEqual(refused.denied, ['Bash(sleep:*)']);
    assert.equal(refused.window, undefined);
    assert.deepEqual(rowOf('c2')!.denied, ['Bash(sleep:*)']);
    await grantTools('p1', refused.denied!);
    assert.deepEqual(JSON.parse(readFileSync(join(folder(), 'project.json'), 'utf8')).assistantAllow, ['Bash(sleep:*)']);
    const opened = (await runOnCard(p(), await card('c2'), act('Serve it'), { values: {} })).api!;
    assert.deepEqual([opened.window, opened.denied], ['dev-server-c2', undefined]);
    assert.equal(await ctl.call('has_window', { card: null, window: 'dev-server-c2' }), true);
    assert.ok((turns().at(-1)!.allowed as string[]).includes('Bash(sleep:*)'));
  },
);

test('a prompt on a card that ran but is not started borrows a worktree for its turn and gives it back', { timeout: budget(180000) }, async () => {
  resetRows();
  turn('borrowed', { steps: [{ say: 'Looking.' }], reply: 'Looked.' });
  // Each card's own branch, with a file of its own on it; some then lose the branch, locally or everywhere.
  const branchWith = (id: string, where: 'local' | 'origin' | 'gone') => {
    const b = `morvex/${id}-card`;
    git(api, 'checkout', '-q', '-b', b, 'main');
    writeFileSync(join(api, `${id}.txt`), `${id}\n`);
    git(api, 'add', '.');
    git(api, 'commit', '-q', '-m', id);
    if (where === 'origin') git(api, 'push', '-q', 'origin', b);
    git(api, 'checkout', '-q', 'main');
    if (where !== 'local') git(api, 'branch', '-q', '-D', b);
    return b;
  };
  // A target only the origin has, with a file of its own.
  git(api, 'checkout', '-q', '-b', 'release', 'main');
  writeFileSync(join(api, 'release.txt'), 'release\n');
  git(api, 'add', '.');
  git(api, 'commit', '-q', '-m', 'release');
  git(api, 'push', '-q', 'origin', 'release');
  git(api, 'checkout', '-q', 'main');
  git(api, 'branch', '-q', '-D', 'release');

  const cases: [string, 'local' | 'origin' | 'gone', Record<string, string> | undefined, string, string | null][] = [
    ['b1', 'local', undefined, 'b1.txt', null],
    ['b2', 'origin', undefined, 'b2.txt', null],
    ['b3', 'gone', { api: 'release' }, 'release.txt', null],
    ['b4', 'gone', undefined, '', 'The card has no branch left, so Look has nothing to run against.'],
    ['b5', 'gone', { api: 'nowhere' }, '', 'The card has no branch left, so Look has nothing to run against.'],
  ];
  const cards = cases.map(([id, where, targetByRepo]) => ({
    id,
    column: 'review',
    ranAt: 't',
    branch: branchWith(id, where),
    ...(targetByRepo ? { targetByRepo } : {}),
  }));
  await project(
    { repos: [{ name: 'api', path: api, defaultBranch: 'main' }], actions: [{ name: 'Look', kind: 'prompt', prompt: 'Look #turn:borrowed' }] },
    cards,
  );
  for (const [id, , , file, error] of cases) {
    const before = turns().length;
    const r = (await runOnCard(p(), await card(id), act('Look'), { values: {} })).api!;
    const wt = join(folder(), 'work', id, 'api');
    if (error) {
      assert.deepEqual([r.error, turns().length], [error, before], id);
    } else {
      assert.deepEqual([r.error, r.reply, r.kept], [undefined, 'Looked.', undefined], id);
      const seen = turns().at(-1)!;
      assert.equal(seen.cwd, wt, id);
      assert.ok((seen.files as string[]).includes(file), `${id}: ${JSON.stringify(seen.files)}`);
    }
    assert.equal(existsSync(wt), false, `${id}: the worktree given back`);
    assert.deepEqual([saved(id).lent ?? [], saved(id).doneBlocked], [[], undefined], id);
  }
});

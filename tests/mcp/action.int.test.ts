// get_diff and the action run's tools through a real `morvex --mcp` on real git.
import assert from 'node:assert/strict';
import { chmodSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { APP_LINES, cardRepo, type CardRepo } from '../support/card-repo';
import { answer, logLines, mcpServer, nextProposal } from '../support/mcp';

type Diff = { task: string; repos: Record<string, { base: string | null; diff: string; note?: string }>; since?: number | null; note?: string };

const action = (r: CardRepo) => mcpServer(r.project, r.env({ MORVEX_ROLE: 'action', MORVEX_TASK: 'c1' }));
const assistant = (r: CardRepo) => mcpServer(r.project, r.env({ MORVEX_ROLE: 'assistant' }));

async function diffOf(server: ReturnType<typeof mcpServer>, args: unknown = {}): Promise<Diff> {
  const got = await server.call('get_diff', args);
  assert.equal(got.isError, false, got.text);
  return JSON.parse(got.text) as Diff;
}

// app.txt with line `at` (from 1) replaced.
const appWith = (at: number, line: string) => APP_LINES.map((l, i) => (i === at - 1 ? line : l)).join('\n') + '\n';

test('get_diff: an action run sees the worktree, the assistant the commits, whatever the user configured', async () => {
  const r = cardRepo();
  r.commit(r.worktree, 'app.txt', appWith(2, 'card two'), 'card work');
  writeFileSync(join(r.worktree, 'origin1.txt'), 'edited, not committed\n');
  writeFileSync(join(r.worktree, 'a b.txt'), 'spaced\n');
  writeFileSync(join(r.worktree, 'café.txt'), 'accented\n');
  writeFileSync(join(r.worktree, '-x.txt'), 'dashed\n');

  const run = action(r);
  const helper = assistant(r);
  try {
    const seen = await diffOf(run);
    assert.deepEqual(Object.keys(seen), ['task', 'repos']);
    assert.equal(seen.task, 'c1');
    assert.deepEqual(Object.keys(seen.repos), ['api', 'worker']);
    const api = seen.repos.api!;
    assert.equal(api.base, 'main');
    assert.equal(api.note, undefined);
    assert.match(api.diff, /^\+card two$/m);
    assert.doesNotMatch(api.diff, /^\+origin (one|two)$/m, "origin's own commits are not the card's");
    assert.match(api.diff, /^\+edited, not committed$/m);
    for (const [name, line] of [
      ['a b.txt', 'spaced'],
      ['café.txt', 'accented'],
      ['-x.txt', 'dashed'],
    ]) {
      assert.ok(api.diff.includes(`+++ b/${name}`), `${name} is in the diff under its name`);
      assert.match(api.diff, new RegExp(`^\\+${line}$`, 'm'));
    }
    assert.deepEqual(seen.repos.worker, { base: 'main', diff: '', note: 'This card has no worktree in worker.' });

    const committed = await diffOf(helper, { id: 'c1', repo: 'api' });
    assert.deepEqual(Object.keys(committed.repos), ['api']);
    assert.match(committed.repos.api!.diff, /^\+card two$/m);
    assert.doesNotMatch(committed.repos.api!.diff, /not committed|spaced|accented/);

    // A user's external diff program and forced colours change nothing.
    const tool = join(r.root, 'other-diff');
    writeFileSync(tool, '#!/bin/sh\necho EXTERNAL\n');
    chmodSync(tool, 0o755);
    writeFileSync(
      join(r.home, '.gitconfig'),
      readFileSync(join(r.home, '.gitconfig'), 'utf8') + `[diff]\n\texternal = ${tool}\n[color]\n\tui = always\n`,
    );
    assert.deepEqual(await diffOf(run), seen);
    assert.deepEqual(await diffOf(helper, { id: 'c1', repo: 'api' }), committed);

    // An action run's id is ignored; the assistant must name the card.
    assert.deepEqual(await diffOf(run, { id: 'nope', repo: 'api' }), { task: 'c1', repos: { api } });
    assert.deepEqual(await helper.call('get_diff', { id: '  ' }), {
      isError: true,
      text: 'Name the card by id. You have no card of your own to fall back on.',
    });
    assert.deepEqual(await run.call('get_diff', { repo: 'web' }), {
      isError: true,
      text: 'Fix login does not span web. It spans: api, worker',
    });
  } finally {
    await run.close();
    await helper.close();
  }
});

test('get_diff: on a card landing on release, main merged in does not show unless that merge conflicts', async () => {
  for (const conflict of [false, true]) {
    const r = cardRepo();
    r.board({ baseByRepo: { api: 'release', worker: 'release' } });
    // Release and main each move on; in the conflicting case both change line 3.
    if (conflict) r.advance('release', 'app.txt', appWith(3, 'release three'), 'release change');
    else r.advance('release', 'release.txt', 'release\n', 'release change');
    r.git(r.repo, 'branch', 'release', 'main'); // behind origin's: the newer copy is the one taken
    r.git(r.worktree, 'checkout', '-q', '-B', 'morvex/c1', 'origin/release');
    const mainApp = appWith(3, conflict ? 'main three' : 'three').replace('five', 'main five');
    r.advance('main', 'app.txt', mainApp, 'main change');
    r.commit(r.worktree, 'card.txt', 'card\n', 'card work');
    let merged = true;
    try {
      r.git(r.worktree, 'merge', '-q', '--no-edit', 'origin/main');
    } catch {
      merged = false;
    }
    assert.equal(merged, !conflict);
    if (!merged) r.commit(r.worktree, 'app.txt', mainApp.replace('main three', 'both three'), 'merge main');
    const run = action(r);
    try {
      const api = (await diffOf(run, { repo: 'api' })).repos.api!;
      assert.equal(api.note, undefined, api.note);
      assert.match(api.diff, /^\+card$/m);
      if (conflict) assert.match(api.diff, /^\+main five$/m, 'a merge that conflicts keeps the fork point');
      else assert.doesNotMatch(api.diff, /main five|origin (one|two)/, "what came in with main is not the card's");
    } finally {
      await run.close();
    }
  }
});

test('get_diff: review rounds', async () => {
  const r = cardRepo();
  const first = r.commit(r.worktree, 'app.txt', appWith(2, 'round one'), 'round one');
  r.commit(r.worktree, 'app.txt', appWith(2, 'round one').replace('four', 'round two'), 'round two');
  const run = action(r);
  try {
    r.board({ reviewedAt: { round: 3, shaByRepo: { api: first } } });
    for (const since of ['3', 3.0, 'last-review', ' +3 ']) {
      const got = await diffOf(run, { since, repo: 'api' });
      assert.equal(got.since, 3);
      assert.equal(got.note, undefined);
      assert.match(got.repos.api!.diff, /^\+round two$/m);
      assert.doesNotMatch(got.repos.api!.diff, /^\+round one$/m, String(since));
    }
    const bad: [unknown, string][] = [
      [2, 'Only the last round is kept, and that is round 3. Ask for it, or for the whole diff.'],
      [true, 'since is "last-review" or a round number.'],
      ['2x', 'since is "last-review" or a round number.'],
    ];
    for (const [since, text] of bad) assert.deepEqual(await run.call('get_diff', { since }), { isError: true, text });

    // Without since the whole diff, and no word about rounds.
    const whole = await diffOf(run, { repo: 'api' });
    assert.deepEqual(Object.keys(whole), ['task', 'repos']);
    assert.match(whole.repos.api!.diff, /^\+round one$/m);

    // The worker repo recorded no commit, and has no worktree: its own note wins.
    const both = await diffOf(run, { since: 'last-review' });
    assert.equal(both.repos.worker!.note, 'This card has no worktree in worker.');

    // A commit git no longer has, and a branch rewritten since the round.
    r.board({ reviewedAt: { round: 3, shaByRepo: { api: 'f'.repeat(40) } } });
    const gone = (await diffOf(run, { since: 3, repo: 'api' })).repos.api!;
    assert.equal(gone.note, `The last round was sent at ${'f'.repeat(40)}, which git no longer has. This is the whole diff.`);
    assert.match(gone.diff, /^\+round one$/m);
    r.git(r.worktree, 'reset', '-q', '--hard', 'HEAD~2');
    r.commit(r.worktree, 'app.txt', appWith(2, 'rewritten'), 'rewritten');
    r.board({ reviewedAt: { round: 3, shaByRepo: { api: first } } });
    const rewritten = (await diffOf(run, { since: 3, repo: 'api' })).repos.api!;
    assert.equal(
      rewritten.note,
      `The branch was rewritten since the last round was sent at ${first}. This diff may show changes the card did not make.`,
    );
    assert.match(rewritten.diff, /^\+rewritten$/m);

    // No round recorded: the whole diff, since null and the no-round note.
    r.board();
    const none = await diffOf(run, { since: 'last-review', repo: 'api' });
    assert.equal(none.since, null);
    assert.equal(none.note, 'No review round has been sent on this card. This is the whole diff.');
    assert.deepEqual(Object.keys(none), ['task', 'repos', 'since', 'note']);

    // The Done card's worktree is gone.
    rmSync(r.worktree, { recursive: true, force: true });
    assert.equal((await diffOf(run, { repo: 'api' })).repos.api!.note, 'This card has no worktree in api.');
  } finally {
    await run.close();
  }
});

test('one turn: comments, the verdict, the round, resolving', async () => {
  const r = cardRepo();
  const turn = join(r.root, 'turn');
  writeFileSync(turn, 'turn 1');
  r.board({
    draft: [
      { id: 'h1', from: 'you', body: 'Rename this' },
      { id: 'a1', from: 'agent', body: 'Typo' },
    ],
  });
  const run = mcpServer(r.project, r.env({ MORVEX_ROLE: 'action', MORVEX_TASK: 'c1', MORVEX_TURN: turn }));
  const helper = assistant(r);
  try {
    const filed = await run.call('add_review_comment', { repo: 'api', file: 'app.txt', context: 'two', line: '12', body: 'Why?' });
    assert.equal(filed.isError, false, filed.text);
    const comment = JSON.parse(filed.text);
    assert.deepEqual(Object.keys(comment), ['comment', 'task', 'status', 'note']);
    assert.deepEqual(logLines(r.project, 'c1').at(-1).morvex, {
      type: 'comment',
      id: comment.comment,
      repo: 'api',
      file: 'app.txt',
      context: 'two',
      line: 12,
      body: 'Why?',
    });

    const yes = await run.call('decide', { open: true, because: 'All good.' });
    assert.equal(yes.isError, true);
    assert.match(yes.text, /^You have filed 1 review comment on this card, so /);

    const own = await run.call('resolve_review_comment', { comment: ` ${comment.comment} `, reason: 'Fixed.' });
    assert.match(own.text, /^You filed [0-9a-f]{8} this turn\./);
    const human = await run.call('resolve_review_comment', { comment: 'h1', reason: 'Fixed.' });
    assert.match(human.text, /^h1 is the human's comment\./);
    const resolved = await run.call('resolve_review_comment', { comment: 'a1', reason: 'Fixed in app.txt.' });
    assert.equal(resolved.isError, false, resolved.text);

    const sent = await run.call('submit_review', {});
    assert.equal(sent.isError, false, sent.text);
    assert.equal(JSON.parse(sent.text).comments, 1);
    const again = await run.call('submit_review', {});
    assert.match(again.text, /^This turn has already sent its review\./);

    writeFileSync(turn, 'turn 2');
    const fresh = await run.call('submit_review', {});
    assert.match(fresh.text, /^You have filed no review comments this turn/);

    const theirs = await helper.call('add_review_comment', { id: 'c1', repo: 'api', file: 'app.txt', context: 'two', line: 2, body: 'And?' });
    assert.equal(theirs.isError, false, theirs.text);
    assert.equal(logLines(r.project, 'assistant').at(-1).morvex.task, 'c1');
    const lines = logLines(r.project, 'c1').map((l) => l.morvex.type);
    assert.deepEqual(lines, ['comment', 'resolve', 'submit']);
  } finally {
    await run.close();
    await helper.close();
  }
});

test('run_in_window: started, exited and failed as the app answers', async () => {
  const r = cardRepo();
  const run = action(r);
  try {
    const answers: [unknown, boolean, string][] = [
      [{ status: 'started', window: 'dev' }, false, 'started'],
      [{ status: 'exited' }, false, 'exited'],
      [{ status: 'failed', error: 'npm: not found' }, true, 'npm: not found'],
    ];
    for (const [body, isError, says] of answers) {
      const seen = logLines(r.project, 'c1').length;
      const call = run.call('run_in_window', { command: 'npm run dev', name: 'dev' });
      const line = (await nextProposal(r.project, seen, 'c1')) as unknown as { type: string; id: string; name: string; command: string };
      assert.deepEqual(line, { type: 'window', id: line.id, name: 'dev', command: 'npm run dev' });
      answer(r.project, line.id, body);
      const got = await call;
      assert.equal(got.isError, isError, got.text);
      if (isError) assert.equal(got.text, says);
      else assert.deepEqual([JSON.parse(got.text).window, JSON.parse(got.text).status], ['dev', says]);
    }
  } finally {
    await run.close();
  }
});

test('tools/list: the lists in order, with the project filled in', async () => {
  const r = cardRepo();
  const run = action(r);
  const helper = assistant(r);
  const agent = mcpServer(r.project, r.env({ MORVEX_TASK: 'c1' }));
  try {
    const listed = await run.tools();
    const names = listed.map((t) => t.name);
    const order = [
      'get_task',
      'get_diff',
      'add_review_comment',
      'resolve_review_comment',
      'submit_review',
      'run_in_window',
      'set_task_fields',
      'set_task_links',
      'decide',
      'fail',
    ];
    assert.deepEqual(
      names.filter((n) => order.includes(n)),
      order,
    );
    for (const t of listed) assert.deepEqual((t as unknown as { _meta: unknown })._meta, { 'anthropic/alwaysLoad': true });
    const diff = listed.find((t) => t.name === 'get_diff')!;
    assert.deepEqual(diff.inputSchema.properties.repo.enum, ['api', 'worker', 'web']);
    assert.equal(diff.inputSchema.required, undefined);

    const theirs = await helper.tools();
    const at = (n: string) => theirs.findIndex((t) => t.name === n);
    assert.ok(at('get_task') < at('get_diff') && at('get_diff') < at('create_task'));
    assert.ok(at('create_task') < at('add_review_comment') && at('add_review_comment') < at('show_task'));
    assert.deepEqual(theirs[at('add_review_comment')]!.inputSchema.required, ['id', 'repo', 'file', 'context', 'line', 'body']);

    const mine = (await agent.tools()).map((t) => t.name);
    assert.equal(mine[6], 'set_task_fields');
  } finally {
    await run.close();
    await helper.close();
    await agent.close();
  }
});

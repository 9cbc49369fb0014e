// The merge queue's pure rules, its replies, the take-over name and the single-flight runs.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { Card } from '../../../web/board/board';
import { singleFlight } from '../../../web/base/flight';
import { resetLive, setLive, type Live } from '../../../web/board/live';
import { columnAfterApproved, mergePick, mergeReply, pushReply, queueProblems, recoveryOffers, sameDirt } from '../../../web/merge/queue';
import { mergeOrderOf, mergeSummary, workText } from '../../../web/merge/mergeRepo';
import { takeOverName } from '../../../web/merge/takeover';
import type { ProjectRecord } from '../../../web/project/project';

const card = (over: Partial<Card> = {}): Card => ({ id: 'c1', title: 'Fix login', column: 'approved', repos: ['api'], ...over });

test('merge order: the listed repos the card has, then the rest in repo order', () => {
  const cases: [Partial<Card>, string[]][] = [
    [{ repos: ['a', 'b'], mergeOrder: ['b'] }, ['b', 'a']],
    [{ repos: ['a', 'b', 'c'], mergeOrder: ['c', 'x', 'a'] }, ['c', 'a', 'b']],
    [{ repos: ['a', 'b'], mergeOrder: ['b', 'b'] }, ['b', 'a']],
    [{ repos: ['a', 'b'] }, ['a', 'b']],
    [{ repos: [], mergeOrder: ['a'] }, []],
  ];
  for (const [over, want] of cases) assert.deepEqual(mergeOrderOf(card(over)), want, JSON.stringify(over));
});

test('merge summary: complete needs every repo merged and at least one repo', () => {
  assert.deepEqual(mergeSummary(card({ repos: ['a', 'b'], mergeStateByRepo: { a: 'merged', b: 'blocked' } })), {
    merged: ['a'],
    blocked: ['b'],
    remaining: ['b'],
    complete: false,
    partial: true,
  });
  assert.equal(mergeSummary(card({ repos: ['a'], mergeStateByRepo: { a: 'merged' } })).complete, true);
  assert.equal(mergeSummary(card({ repos: [] })).complete, false);
});

test('the pick skips cards that are skipped, rebasing or committing, and keeps board order', () => {
  const tasks = [card({ id: 'r', column: 'review' }), card({ id: 'a1' }), card({ id: 'a2' }), card({ id: 'a3' }), card({ id: 'a4' })];
  const live = (id: string) =>
    id === 'a2' ? { session: true, rebasing: true } : id === 'a3' ? { session: true, committing: 'merge' as const } : { session: false };
  assert.equal(mergePick(tasks, live, new Set())?.id, 'a1');
  assert.equal(mergePick(tasks, live, new Set(['a1']))?.id, 'a4');
  assert.equal(mergePick(tasks, live, new Set(['a1', 'a4'])), null);
});

test('the Merge and Push replies name repos only on multi-repo cards', () => {
  const one = card();
  const two = card({ repos: ['api', 'web'] });
  assert.equal(mergeReply(one, [{ repo: 'api', target: 'main' }], ['api'], []), 'Merged “Fix login” into main. Pushed.');
  assert.equal(
    mergeReply(
      two,
      [
        { repo: 'api', target: 'main' },
        { repo: 'web', target: 'release' },
      ],
      ['api'],
      ['web'],
    ),
    "Merged “Fix login” into main in api, release in web. Pushed api. Pushing web failed. git's message is on the card.",
  );
  assert.equal(
    mergeReply(
      two,
      [
        { repo: 'api', target: 'main' },
        { repo: 'web', target: 'main' },
      ],
      [],
      [],
    ),
    'Merged “Fix login” into main.',
  );
  assert.equal(pushReply(one, [], ['api'], []), 'Merged the remote in and pushed.');
  assert.equal(pushReply(two, ['api'], [], ['web']), "Pushed api. Still refused web. git's message is on the card.");
});

test('uncommitted work: the text per repo and the sameness of two asks', () => {
  assert.equal(workText(card(), { api: ' M a.ts' }), ' M a.ts');
  assert.equal(workText(card({ repos: ['api', 'web'] }), { api: ' M a.ts', web: '?? b' }), 'api:\n M a.ts\nweb:\n?? b');
  assert.equal(sameDirt({ api: ' M a.ts' }, { api: ' M a.ts' }), true);
  assert.equal(sameDirt({ api: ' M a.ts' }, { api: ' M a.ts\n?? x' }), false);
  assert.equal(sameDirt({ api: ' M a.ts' }, { api: ' M a.ts', web: '?? b' }), false);
  assert.equal(sameDirt(undefined, { api: ' M a.ts' }), false);
});

test('a merged card goes to the first project column after Approved, else Done', () => {
  const p = (columns: ProjectRecord['columns']): ProjectRecord => ({ id: 'p', name: 'P', repos: [], columns });
  assert.equal(columnAfterApproved(p([])), 'done');
  assert.equal(
    columnAfterApproved(
      p([
        { id: 'qa', after: 'review' },
        { id: 'ship', after: 'approved' },
        { id: 'late', after: 'approved' },
      ]),
    ),
    'ship',
  );
});

test('the take-over name drops the card prefix', () => {
  const cases: [string | undefined, string | null][] = [
    ['morvex/c1-fix-login', 'fix-login'],
    ['morvex/other', 'other'],
    ['feature/x', 'feature/x'],
    ['morvex/c1-', 'c1-'],
    [undefined, null],
    ['', null],
  ];
  for (const [branch, want] of cases) assert.equal(takeOverName({ id: 'c1', branch }), want, String(branch));
});

test('a single flight runs once more for requests made during a run, never beside it', async () => {
  let passes = 0;
  let inside = 0;
  let most = 0;
  let release!: () => void;
  let gate = new Promise<void>((r) => (release = r));
  const after: number[] = [];
  const f = singleFlight(
    async () => {
      passes++;
      inside++;
      most = Math.max(most, inside);
      await gate;
      inside--;
    },
    () => void after.push(passes),
  );
  const first = f.run();
  assert.equal(f.running(), true);
  await new Promise((r) => setTimeout(r, 0));
  const second = f.run();
  const third = f.run();
  assert.equal(second, first);
  assert.equal(third, first);
  release();
  gate = Promise.resolve();
  await first;
  assert.equal(passes, 2);
  assert.equal(most, 1);
  assert.deepEqual(after, [2]);
  assert.equal(f.running(), false);

  const failing = singleFlight(
    async () => {
      throw new Error('boom');
    },
    () => void after.push(-1),
  );
  await assert.rejects(failing.run(), /boom/);
  assert.equal(failing.running(), false);
  assert.deepEqual(after, [2]);
});

test('the recovery strip offers what the card needs, disabled while the agent or a push holds it', () => {
  const p: ProjectRecord = { id: 'p', name: 'P', repos: [] };
  type Row = [string, Partial<Card>, Partial<Live>, [string, string?][]];
  const rows: Row[] = [
    ['nothing to recover', {}, {}, []],
    [
      'merge blocked',
      { mergeBlocked: 'Conflicts with main. Rebase onto main to continue.', mergeStateByRepo: { api: 'blocked' } },
      {},
      [['Retry merge']],
    ],
    ['one of two repos blocked', { repos: ['api', 'web'], mergeStateByRepo: { api: 'merged', web: 'blocked' } }, {}, [['Retry web']]],
    ['agent committing', { mergeBlocked: 'x' }, { committing: 'merge' }, [['Retry merge', 'The agent has this branch; wait for its turn to end.']]],
    ['behind', {}, { behind: 2 }, [['Rebase']]],
    ['rebasing', {}, { behind: 2, rebasing: true }, [['Rebase', 'The agent has this branch; wait for its turn to end.']]],
    ['push failed', { column: 'done', pushFailedByRepo: { api: 'x' } }, {}, [['Push']]],
    [
      'one of two pushes failed',
      { column: 'done', repos: ['api', 'web'], pushFailedByRepo: { web: 'x' } },
      { pushing: true },
      [['Push web', 'The push is running.']],
    ],
    ['landed, then more commits', { column: 'done' }, { ahead: true }, [['Approve again']]],
    ['clean-up failed', { column: 'done', doneBlocked: 'api still has uncommitted work' }, {}, [['Retry cleanup']]],
  ];
  for (const [name, over, live, want] of rows) {
    resetLive();
    setLive('p', 'c1', { session: false, ...live });
    const got = recoveryOffers(p, card(over), []).map((r) => (r.off ? [r.label, r.off] : [r.label]));
    assert.deepEqual(got, want, name);
  }
  resetLive();
});

test("a tile's merge and staleness lines", () => {
  const p: ProjectRecord = {
    id: 'p',
    name: 'P',
    repos: [
      { name: 'api', path: '/a', defaultBranch: 'main' },
      { name: 'web', path: '/w', defaultBranch: 'main' },
    ],
  };
  const base = { baseByRepo: { api: 'main' } };
  type Row = [string, Partial<Card>, Partial<Live>, boolean, [string, string][]];
  const rows: Row[] = [
    ['idle queue, nothing to say', base, {}, false, [['info', 'The merge queue is not running.']]],
    ['queue running', base, {}, true, []],
    [
      'conflict stop, and a blocker per repo',
      {
        ...base,
        repos: ['api', 'web'],
        mergeBlocked: 'Conflicts with main. Rebase onto main to continue.',
        mergeStateByRepo: { api: 'blocked', web: 'blocked' },
      },
      { blockedWhy: { web: 'web has no branch to merge.' } },
      false,
      [
        ['bad', 'Conflicts with main. Rebase onto main to continue.'],
        ['bad', 'web blocked: web has no branch to merge.'],
      ],
    ],
    ['blocked without a stop reason', { ...base, mergeStateByRepo: { api: 'blocked' } }, {}, false, [['bad', 'api is blocked.']]],
    [
      'push failed, its first line',
      { ...base, column: 'done', pushFailedByRepo: { api: 'Merged, but pushing main failed.\nfatal: no' } },
      {},
      false,
      [['bad', 'Merged, but pushing main failed.']],
    ],
    [
      'stale after sign-off',
      base,
      { behind: 3, conflicts: true },
      false,
      [['warning', 'Stale. main moved 3 commits since you signed off, and no longer rebases cleanly.']],
    ],
    ['behind, clean, in Review', { ...base, column: 'review' }, { behind: 1 }, false, [['info', 'main moved 1 commit; rebases cleanly.']]],
    [
      'waiting on a card ahead',
      base,
      { waitingOn: 'Fix login', dirty: ' M a' },
      false,
      [
        ['info', 'Uncommitted changes; merging when they land.'],
        ['info', 'Waiting for “Fix login” to merge first.'],
      ],
    ],
    [
      'ticket branch behind, its update failed',
      { ...base, targetByRepo: { api: 'PROJ-1' }, column: 'review' },
      { ticketBehind: { api: 2 }, ticketUpdateFailed: 'no engine' },
      false,
      [
        ['bad', 'no engine'],
        ['warning', 'PROJ-1 is 2 commits behind main.'],
      ],
    ],
  ];
  for (const [name, over, live, running, want] of rows) {
    const got = queueProblems(p, card(over), { session: false, ...live } as Live, running).map((x) => [x.level, x.text]);
    assert.deepEqual(got, want, name);
  }
});

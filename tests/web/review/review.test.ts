// Review rounds, agent and tile comments, action resolutions and the review texts, on temp folders and real repos.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, test } from 'node:test';
import * as board from '../../../web/board/board';
import {
  ALL_SENT,
  bindReview,
  handoffsOf,
  approveWarning,
  fileAgentComment,
  placeAgentComment,
  resolveByAction,
  submitActionRound,
  submitReview,
  sendCommentNow,
  replyToComment,
  actOnComments,
  ROUND_NOTE,
  reviewCommentMessage,
  reviewStatus,
  tileRefusal,
  toggleResolved,
  writeReviewRound,
  type ReviewComment,
} from '../../../web/review/review';
import type { ProjectRecord } from '../../../web/project/project';
import { setLive } from '../../../web/board/live';
import { refreshCounts } from '../../../web/engine/slots';
import { projectById } from '../../../web/project/project';
import { gitDirect, gitOk, makeRepo, useTempHome } from '../../support/host';
import { startWorld } from '../../support/start';
import { lineHandler } from '../../../web/board/handlers';
import { turnNotes } from '../../../web/engine/cardLog';
import { resetServices } from '../../support/services';
import { runner } from '../../../web/board/services/runner';
import { onNotice } from '../../support/notices';

const card = async (id: string) => board.cardIn(await board.boardOf('p1'), id)!;

beforeEach(() => {
  board.resetBoards();
  resetServices();
});

const FIXTURE = join(process.env.MORVEX_SOURCE!, 'tests', 'fixtures', 'review', 'review-1.md');
const fixture = () => readFileSync(FIXTURE, 'utf8');

const general = (id: string, body: string): ReviewComment => ({ id, status: 'open', replies: [], body });
const onFile = (id: string, file: string, body: string, line?: number, context?: string): ReviewComment => ({
  id,
  status: 'open',
  replies: [],
  repo: 'api',
  file,
  changeKey: '',
  ...(line !== undefined ? { line } : {}),
  ...(context !== undefined ? { context } : {}),
  body,
});

async function project() {
  const { root, host } = await useTempHome({ commands: { git_run: gitDirect } });
  const repo = await makeRepo();
  const p: ProjectRecord = { id: 'p1', name: 'P', repos: [{ name: 'api', path: repo, defaultBranch: 'main' }] };
  mkdirSync(join(root, 'projects', 'p1'), { recursive: true });
  return { root, host, repo, p };
}

test('a round file holds the general comments, the drift note, then each file; nothing new is refused', async () => {
  const { root, p } = await project();
  const card: board.Card = { id: 'c1', title: 'Fix', column: 'review', started: true, repos: ['api'] };
  const comments: ReviewComment[] = [
    general('aaaa0001', 'Split this into two commits.'),
    onFile('aaaa0003', 'src/main.ts', 'Why ten?', 12, 'const limit = 10;'),
    general('aaaa0002', 'Add a test for the empty case.'),
    onFile('aaaa0004', 'README.md', 'Say which make target.', 3, 'Run it with make.'),
    onFile('aaaa0005', 'src/main.ts', 'The whole file needs a header.'),
    { ...general('aaaa0006', 'Already sent.'), status: 'sent', sentRound: 0 },
    { ...general('aaaa0007', 'Settled.'), resolved: true },
  ];
  const sent: string[] = [];
  const send = async (t: string) => void sent.push(t);

  const first = await writeReviewRound(p, card, comments, send);
  const folder = join(root, 'projects', 'p1', 'reviews', 'c1');
  assert.equal(first.round, 1);
  assert.equal(first.path, join(folder, 'review-1.md'));
  assert.equal(readFileSync(first.path, 'utf8'), fixture());
  assert.deepEqual(sent, [
    `Review comments are in ${first.path}. Address each one, and reply to every comment with the reply tool — including any you decide not to act on. Then call complete: a reply moves nothing, and the round is finished once every comment has an answer.`,
  ]);
  assert.deepEqual(
    first.comments.map((c) => [c.id, c.status, c.sentRound]),
    [
      ['aaaa0001', 'sent', 1],
      ['aaaa0003', 'sent', 1],
      ['aaaa0002', 'sent', 1],
      ['aaaa0004', 'sent', 1],
      ['aaaa0005', 'sent', 1],
      ['aaaa0006', 'sent', 0],
      ['aaaa0007', 'open', undefined],
    ],
  );
  assert.deepEqual(first.reviewedAt, { round: 1, shaByRepo: {} });

  await assert.rejects(writeReviewRound(p, card, first.comments, send), { message: ALL_SENT });
  const more = [...first.comments, general('aaaa0008', 'One more.')];
  assert.equal((await writeReviewRound(p, card, more, send, ['aaaa0008'])).round, 2);
  rmSync(folder, { recursive: true });
  assert.equal((await writeReviewRound(p, card, [general('aaaa0009', 'Again.')], send)).round, 1);

  // A failed send leaves the file written and the comments open.
  await assert.rejects(
    writeReviewRound(p, card, [general('aaaa000a', 'Lost.')], async () => {
      throw new Error('no session');
    }),
    /no session/,
  );
  assert.match(readFileSync(join(folder, 'review-2.md'), 'utf8'), /aaaa000a/);
});

test('one comment sent at once reads as a single comment, not a round', () => {
  assert.equal(
    reviewCommentMessage(onFile('bbbb0001', 'a.ts', 'Rename it.', 4, 'let x = 1;')),
    [
      'A review comment on this task:',
      '',
      '### bbbb0001 — api/a.ts:4',
      '',
      '```',
      'let x = 1;',
      '```',
      '',
      'Rename it.',
      '',
      'Reply with the reply tool, comment bbbb0001.',
      '',
      'A reply moves nothing. This is one comment, not a round of review.',
      '',
      'If you changed a file to answer it, commit the change, the same as a round.',
      'Then call the complete tool. The card comes back to Review.',
      '',
      'If you only replied, the card has not moved. Do not call complete.',
      '',
    ].join('\n'),
  );
});

test('the Approve warning and the review status follow the comments', () => {
  const open = general('c0000001', 'a');
  const sent: ReviewComment = { ...general('c0000002', 'b'), status: 'sent' };
  const resolved: ReviewComment = { ...general('c0000003', 'c'), status: 'answered', resolved: true };
  const warnings: [ReviewComment[], string | null][] = [
    [[], null],
    [[resolved], null],
    [[open], '1 comment is not resolved. 1 is not sent.'],
    [[sent], '1 comment is not resolved.'],
    [[open, { ...open, id: 'x' }, sent, resolved], '3 comments are not resolved. 2 are not sent.'],
  ];
  for (const [comments, want] of warnings) assert.equal(approveWarning(comments), want);

  const statuses: [string, ReviewComment[], ReturnType<typeof reviewStatus>][] = [
    ['development', [open], { label: '1 comment ready', hint: 'sent as one message · task returns to Development' }],
    ['development', [open, { ...open, id: 'x' }, sent], { label: '2 comments ready', hint: '1 already with the agent · sent as one message' }],
    ['review', [], { label: '0 comments ready', hint: 'nothing to send · Approve is in the header' }],
    ['review', [resolved], { label: '0 comments ready', hint: '1 already with the agent · Approve is in the header' }],
    ['review', [sent], { label: '1 unresolved', hint: 'resolve it to approve', goToUnresolved: true }],
    ['review', [sent, { ...sent, id: 'y' }, resolved], { label: '2 unresolved', hint: 'resolve them to approve', goToUnresolved: true }],
    ['review', [open, sent], { label: '1 comment ready', hint: '1 already with the agent · sent as one message' }],
  ];
  for (const [column, comments, want] of statuses) assert.deepEqual(reviewStatus(column, comments), want, `${column} ${comments.length}`);
});

test('an action resolves only agent comments, once; the human toggles', () => {
  const agent: ReviewComment = { ...general('d0000001', 'x'), from: 'agent', status: 'sent' };
  const human = general('d0000002', 'y');
  const by = { action: 'Review run', round: 3 };
  const done = resolveByAction([agent, human], 'd0000001', 'Fixed in the last commit.', by, 100);
  assert.ok('comments' in done);
  assert.deepEqual(done.comments[0], {
    ...agent,
    resolved: true,
    resolvedBy: by,
    replies: [{ at: 100, from: 'agent', body: 'Fixed in the last commit.' }],
  });
  const again = resolveByAction(done.comments, 'd0000001', 'again', by, 200);
  assert.ok('comments' in again && again.comments === done.comments);
  assert.deepEqual(resolveByAction([human], 'd0000002', 'r', by, 1), { refusal: "Comment d0000002 is the human's. Only the human resolves it." });
  assert.deepEqual(resolveByAction([human], 'nope', 'r', by, 1), { refusal: 'There is no comment nope on this card.' });
  const { resolvedBy: _, ...unresolved } = done.comments[0]!;
  assert.deepEqual(toggleResolved(done.comments, 'd0000001')[0], { ...unresolved, resolved: false });
});

test('tile comments are refused for what the card is', () => {
  const base: board.Card = { id: 'c1', title: 'T', column: 'review', started: true, repos: ['api', 'web'] };
  const cases: [Partial<board.Card>, { repo?: string; file?: string }, string | null][] = [
    [{ column: 'done' }, {}, 'This card is in Done. It has no agent left. File a new card instead.'],
    [{ started: false }, {}, 'This card has not started. It has no agent to send to.'],
    [{}, { repo: 'docs' }, 'This card does not span docs.'],
    [{}, { file: 'a.ts' }, 'The comment names no repo, and this card spans 2.'],
    [{ repos: ['api'] }, { file: 'a.ts' }, null],
    [{}, { repo: 'web', file: 'a.ts' }, null],
  ];
  for (const [patch, c, want] of cases) assert.equal(tileRefusal({ ...base, ...patch }, c), want);
});

test('an agent comment pins to the nearest matching change, else to the worktree line; bad paths are refused', async () => {
  const { root, p, repo } = await project();
  const tree = join(root, 'projects', 'p1', 'work', 'c1', 'api');
  mkdirSync(join(root, 'projects', 'p1', 'work', 'c1'), { recursive: true });
  const lines = Array.from({ length: 20 }, (_, i) => `l${i + 1}`);
  writeFileSync(join(repo, 'app.ts'), lines.join('\n') + '\n');
  await gitOk(repo, 'add', '.');
  await gitOk(repo, 'commit', '-q', '-m', 'app');
  await gitOk(repo, 'worktree', 'add', '-q', '-b', 'morvex/c1', tree, 'main');
  // The agent quoted "ret" at line 2; edits since then moved it to lines 4 and 22.
  writeFileSync(join(tree, 'app.ts'), [...lines.slice(0, 3), 'ret', ...lines.slice(3), 'ret'].join('\n') + '\n');
  const card: board.Card = {
    id: 'c1',
    title: 'Fix',
    column: 'review',
    started: true,
    repos: ['api'],
    branch: 'morvex/c1',
    baseByRepo: { api: 'main' },
  };
  const event = { id: 'e0000001', repo: 'api', file: 'app.ts', context: 'ret', line: 2, body: 'Why return here?' };

  const near = await placeAgentComment(p, card, event);
  assert.deepEqual(near, {
    record: {
      id: 'e0000001',
      from: 'agent',
      status: 'open',
      replies: [],
      repo: 'api',
      file: 'app.ts',
      changeKey: 'I4',
      line: 4,
      context: 'ret',
      body: 'Why return here?',
    },
  });
  const far = await placeAgentComment(p, card, { ...event, line: 19 });
  assert.ok(far && 'record' in far && far.record.line === 22);
  // Not among the changes: the worktree file's line.
  const byLine = await placeAgentComment(p, card, { ...event, context: 'l12', line: 12 });
  assert.ok(byLine && 'record' in byLine);
  assert.deepEqual([byLine.record.changeKey, byLine.record.line, byLine.record.context], ['', 13, 'l12']);

  symlinkSync('/etc', join(tree, 'out'));
  const refusals: [Partial<typeof event>, board.Card | null, string][] = [
    [{}, null, 'The card it names is no longer on the board.'],
    [{ repo: 'gone' }, card, 'The project no longer has the repo gone.'],
    [{ file: '../../../secret' }, card, "It names ../../../secret, which is not a path inside the card's worktree, so Morvex did not read it."],
    [{ file: '/etc/passwd' }, card, "It names /etc/passwd, which is not a path inside the card's worktree, so Morvex did not read it."],
    [{ file: 'out/passwd' }, card, "It names out/passwd, which is not a path inside the card's worktree, so Morvex did not read it."],
  ];
  for (const [patch, c, refusal] of refusals) assert.deepEqual(await placeAgentComment(p, c, { ...event, ...patch }), { refusal });
  assert.equal(await placeAgentComment(p, { ...card, draft: [{ id: 'e0000001' }] }, event), null);

  // Filing appends to the draft with its count; a refusal shows against the card.
  writeFileSync(join(root, 'projects', 'p1', 'board.json'), JSON.stringify({ version: 2, tasks: [card] }));
  const problems: string[] = [];
  onNotice((n) => void problems.push(n.text));
  await fileAgentComment(p, 'c1', event);
  await fileAgentComment(p, 'c1', event);
  await fileAgentComment(p, 'c1', { ...event, id: 'e0000002', file: '../x' });
  const saved = (JSON.parse(readFileSync(join(root, 'projects', 'p1', 'board.json'), 'utf8')) as board.Board).tasks[0]!;
  assert.equal(saved.comments, 1);
  assert.deepEqual(
    (saved.draft as ReviewComment[]).map((c) => c.id),
    ['e0000001'],
  );
  assert.deepEqual(problems, [
    "Morvex did not file the agent's review comment on ../x. It names ../x, which is not a path inside the card's worktree, so Morvex did not read it.",
  ]);
});

test("an action's round past its cap, or on a card that never started, stays unsent with the reason on the card", async () => {
  const { root, p } = await project();
  const file = join(root, 'projects', 'p1', 'board.json');
  const comment = { ...general('f0000001', 'Tighten this.'), from: 'agent' as const };
  const cases: [Partial<board.Card>, number, string][] = [
    [
      { roundsByAction: { Lint: 3 } },
      3,
      'Lint has sent 3 rounds of review on this card, which is its cap. The comments it just filed are in the review pane, unsent.',
    ],
    [
      { roundsByAction: { Lint: 1 } },
      1,
      'Lint has sent 1 round of review on this card, which is its cap. The comments it just filed are in the review pane, unsent.',
    ],
    [{ started: false }, 3, 'Lint sent a round, and this card has not started. The comments stay in the review pane, unsent.'],
  ];
  for (const [patch, max, text] of cases) {
    board.resetBoards();
    const card: board.Card = { id: 'c1', title: 'Fix', column: 'review', started: true, repos: ['api'], draft: [comment], comments: 1, ...patch };
    writeFileSync(file, JSON.stringify({ version: 2, tasks: [card] }));
    assert.equal(await submitActionRound(p, 'c1', ['f0000001'], 'Lint', max), text);
    const saved = (JSON.parse(readFileSync(file, 'utf8')) as board.Board).tasks[0]!;
    assert.equal(saved.gateBlocked, text);
    assert.deepEqual(saved.draft, [comment]);
  }
});

test('the board-level round, a comment sent at once and replies reach the live agent; with no room they stay', async () => {
  const w = await startWorld();
  writeFileSync(join(w.root, 'active.json'), JSON.stringify({ maxConcurrent: 1 }));
  await refreshCounts();
  const draft = [general('g0000001', 'Split it.'), { ...general('g0000002', 'Answered.'), status: 'answered' as const }];
  w.board([
    { column: 'review', started: true, claudeSessionId: 's1', draft, comments: 2 },
    { id: 'c2', column: 'review', started: true, draft: [general('g0000003', 'x')], comments: 1 },
  ]);
  const p = projectById('p1')!;
  w.sessions.add('c1');
  setLive('p1', 'c1', { session: true, sub: 'idle' });

  const done = await submitReview(p, 'c1');
  let c1 = await card('c1');
  assert.equal(c1.column, 'development');
  assert.deepEqual(c1.reviewedAt, { round: 1, shaByRepo: {} });
  assert.deepEqual(
    (c1.draft as ReviewComment[]).map((c) => [c.id, c.status, c.sentRound]),
    [
      ['g0000001', 'sent', 1],
      ['g0000002', 'answered', undefined],
    ],
  );
  assert.equal(c1.comments, 2);
  assert.equal(w.sent.at(-1)!.text, ROUND_NOTE(done.path));

  setLive('p1', 'c1', { session: true, sub: 'idle' });
  assert.equal(await sendCommentNow(p, 'c1', onFile('g0000004', 'a.ts', 'Rename.', 2, 'let a;')), null);
  assert.equal(w.sent.at(-1)!.text, reviewCommentMessage({ ...onFile('g0000004', 'a.ts', 'Rename.', 2, 'let a;'), status: 'sent' }));
  setLive('p1', 'c1', { session: true, sub: 'idle' });
  assert.equal(await replyToComment(p, 'c1', 'g0000002', 'Please keep the old name.'), null);
  assert.equal(w.sent.at(-1)!.text, 'Follow-up on review comment g0000002:\n\nPlease keep the old name.');
  c1 = await card('c1');
  const replied = (c1.draft as ReviewComment[]).find((c) => c.id === 'g0000002')!;
  assert.equal(replied.status, 'sent');
  assert.deepEqual(
    replied.replies.map((r) => [r.from, r.body]),
    [['you', 'Please keep the old name.']],
  );
  assert.equal(c1.comments, 3);

  // c2 has no session, no conversation to resume, and c1 holds the only slot.
  setLive('p1', 'c1', { session: true, sub: 'working' });
  const before = w.sent.length;
  await assert.rejects(submitReview(p, 'c2'), { message: 'Every slot is taken, so nothing was sent. Try again when a slot frees.' });
  assert.equal(
    await sendCommentNow(p, 'c2', general('g0000005', 'Later.')),
    'Every slot is taken, so the comment was saved unsent. Press Submit Review when a slot frees.',
  );
  assert.equal(
    await replyToComment(p, 'c2', 'g0000003', 'Any news?'),
    "Every slot is taken, so the reply did not reach the agent. This card's agent would not come back when a slot frees. Press Resume, then send it again.",
  );
  const c2 = await card('c2');
  assert.deepEqual(
    (c2.draft as ReviewComment[]).map((c) => [c.id, c.status, c.replies.length]),
    [
      ['g0000003', 'open', 1],
      ['g0000005', 'open', 0],
    ],
  );
  assert.equal(w.sent.length, before);
  assert.equal(existsSync(join(w.root, 'projects', 'p1', 'reviews', 'c2')), false);
});

test("the human's reply and resolve keep an agent's reply that lands at any point on their way", async () => {
  const w = await startWorld();
  const p = () => projectById('p1')!;
  const agentReply = () =>
    board.setBoard('p1', (old) => ({
      ...old,
      tasks: old.tasks.map((c) =>
        c.id === 'c1'
          ? {
              ...c,
              draft: (c.draft as ReviewComment[]).map((d) =>
                d.id === 'a0000001'
                  ? { ...d, status: 'answered' as const, replies: [...d.replies, { at: 5, from: 'agent' as const, body: 'Fixed.' }] }
                  : d,
              ),
            }
          : c,
      ),
    }));
  const later = async (ticks: number, job: () => Promise<unknown>) => {
    for (let i = 0; i < ticks; i++) await null;
    await job();
  };
  for (let ticks = 0; ticks < 6; ticks++) {
    w.board([
      {
        column: 'review',
        started: true,
        claudeSessionId: 's1',
        draft: [
          { ...general('a0000001', 'One.'), status: 'sent' },
          { ...general('a0000002', 'Two.'), status: 'sent' },
        ],
        comments: 2,
      },
    ]);
    w.sessions.add('c1');
    setLive('p1', 'c1', { session: true, sub: 'working' });
    await Promise.all([
      replyToComment(p(), 'c1', 'a0000002', 'And this?'),
      actOnComments('p1', 'c1', { kind: 'resolve', id: 'a0000001' }),
      later(ticks, agentReply),
    ]);
    const [a, b] = (await card('c1')).draft as ReviewComment[];
    assert.deepEqual([a!.status, a!.resolved, a!.replies.map((r) => r.body)], ['answered', true, ['Fixed.']], `agent after ${ticks} ticks`);
    assert.deepEqual([b!.status, b!.replies.map((r) => r.body)], ['sent', ['And this?']], `agent after ${ticks} ticks`);
  }
});

test("an action run's resolve line resolves the agent's comment in the next round; a human's comment is refused; with no run going it changes nothing", async () => {
  const w = await startWorld();
  bindReview();
  const agent = { ...general('h0000001', 'Rename x.'), from: 'agent' as const, status: 'sent' as const };
  w.board([
    { column: 'development', started: true, draft: [agent, general('h0000002', 'Mine.')], comments: 2, reviewedAt: { round: 2, shaByRepo: {} } },
  ]);
  const p = projectById('p1')!;
  turnNotes('p1', 'c1').action = 'Review run';
  const problems: string[] = [];
  let running = false;
  onNotice((n) => void problems.push(n.text));
  runner.bind({ isRunning: () => running });
  const resolve = lineHandler('resolve')!;
  const line = (comment: string) => ({ n: 0, at: 1, morvex: { type: 'resolve', comment, reason: 'Done in abc.' } }) as never;
  await resolve({ project: p, card: await card('c1'), line: line('h0000001'), inTurn: false });
  assert.equal(((await card('c1')).draft as ReviewComment[])[0]!.resolved, undefined);
  running = true;
  await resolve({ project: p, card: await card('c1'), line: line('h0000001'), inTurn: true });
  await resolve({ project: p, card: await card('c1'), line: line('h0000002'), inTurn: true });
  const c1 = await card('c1');
  const [first, second] = c1.draft as ReviewComment[];
  assert.equal(first!.resolved, true);
  assert.deepEqual(first!.resolvedBy, { action: 'Review run', round: 3 });
  assert.deepEqual(
    first!.replies.map((r) => [r.from, r.body]),
    [['agent', 'Done in abc.']],
  );
  assert.equal(second!.resolved, undefined);
  assert.deepEqual(problems, ["Review run could not resolve a review comment. Comment h0000002 is the human's. Only the human resolves it."]);
});

test('the current handoff is the last one while the card stays in the Review it brought', () => {
  const h = (at: string) => ({ at, summary: `did ${at}` });
  const c = (reviewSince: string, handoffs: unknown[], column = 'review'): board.Card => ({ id: 'c1', title: 'T', column, reviewSince, handoffs });
  assert.deepEqual(handoffsOf(c('t2', [h('t1'), h('t2')])), { current: h('t2'), earlier: [h('t1')] });
  assert.deepEqual(handoffsOf(c('t3', [h('t1'), h('t2')])), { current: null, earlier: [h('t2'), h('t1')] });
  assert.deepEqual(handoffsOf(c('t1', ['junk', h('t1')])), { current: h('t1'), earlier: [] });
  // Past Review the note still tells what was approved; a round that sent the card back to work makes it an earlier one.
  for (const column of ['approved', 'done', 'qa']) assert.deepEqual(handoffsOf(c('t2', [h('t1'), h('t2')], column)).current, h('t2'), column);
  for (const column of ['development', 'ready', 'backlog'])
    assert.deepEqual(handoffsOf(c('t2', [h('t1'), h('t2')], column)), { current: null, earlier: [h('t2'), h('t1')] }, column);
});

// Files mode's rules and the repo comments behind them: branch choices, counts, the pending count, sending with the
// marks put back when the ask fails, the assistant's "repoComment" lines and marking the card filed from a comment.
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import type { ProjectRecord } from '../../../web/project/project';
import type { Card } from '../../../web/board/board';
import type { ContentComment } from '../../../web/library/content';
import { addComment, readComments } from '../../../web/library/content';
import * as rc from '../../../web/library/repoComments';
import { branchChoices, fileCardsText, filesPending, folderCount, openCommentCounts, sendRepoComments } from '../../../web/files/files';
import { useTempHome } from '../../support/host';

const project = {
  id: 'p1',
  name: 'Alpha',
  repos: [
    { name: 'web', path: '/nowhere', defaultBranch: 'main' },
    { name: 'api', path: '/nowhere' },
  ],
  ticketBranch: 'tk/{ticket}',
} as unknown as ProjectRecord;

test('branchChoices: the default, then ticket branches of live cards, then branches of started ones, once each', () => {
  const card = (id: string, column: string, extra: Partial<Card> = {}) => ({ id, title: id, body: '', repos: ['web'], column, ...extra }) as Card;
  const cards = [
    card('a', 'backlog', { ticket: 'T-1', branch: 'mx/a' }),
    card('b', 'development', { branch: 'feature/x' }),
    card('c', 'done', { ticket: 'T-9', branch: 'mx/c' }),
    card('d', 'review', { ticket: 'T-1', branch: 'main' }),
    card('e', 'development', { repos: ['api'], branch: 'mx/e' }),
  ];
  assert.deepEqual(branchChoices(project, project.repos[0]!, cards), ['main', 'tk/T-1', 'feature/x']);
  assert.deepEqual(branchChoices(project, project.repos[1]!, cards), ['main', 'mx/e']);
});

const comment = (id: string, path: string, extra: Partial<ContentComment> = {}): ContentComment => ({
  id,
  at: 1,
  from: 'you',
  anchor: { repo: 'web', branch: 'feature/x', path, line: 1, context: 'x' } as unknown as ContentComment['anchor'],
  body: 'b',
  replies: [],
  ...extra,
});

test('open comment counts per file and summed per folder, resolved ones left out', () => {
  const counts = openCommentCounts([
    comment('a', 'src/a.ts'),
    comment('b', 'src/a.ts'),
    comment('c', 'src/deep/b.ts'),
    comment('d', 'src/c.ts', { resolved: true }),
    comment('e', 'srcx/y.ts'),
  ]);
  assert.deepEqual(
    [...counts],
    [
      ['src/a.ts', 2],
      ['src/deep/b.ts', 1],
      ['srcx/y.ts', 1],
    ],
  );
  assert.equal(folderCount(counts, 'src'), 3);
  assert.equal(folderCount(counts, 'src/deep'), 1);
});

test('the pending count adds typed replies of open comments and a typed draft', () => {
  const list = [
    comment('a', 'x', { pending: true }),
    comment('b', 'x', { replies: [{ at: 1, from: 'you', body: 'r', pending: true }] }),
    comment('c', 'x', { resolved: true, pending: true }),
  ];
  assert.equal(filesPending(list, {}, null), 2);
  assert.equal(filesPending(list, { a: 'more', b: '  ', c: 'on a resolved one', z: 'gone' }, ' draft '), 4);
  assert.equal(fileCardsText(['a'], 'web', 'feature/x'), 'File cards from comment a on web at feature/x.');
  assert.equal(fileCardsText(['a', 'b', 'c'], 'web', 'feature/x'), 'File cards from comments a, b, c on web at feature/x.');
});

test('sending stores replies and the draft, clears the marks and asks; a refused send changes nothing, a failed ask puts the marks back', async () => {
  const { root } = await useTempHome();
  mkdirSync(join(root, 'projects', 'p1'), { recursive: true });
  const path = rc.repoCommentsFile(project, 'web', 'feature/x');
  assert.equal(path, join(root, 'projects', 'p1', 'comments', 'web', 'feature%2Fx.json'));
  await addComment(path, comment('aaaaaaa1', 'src/a.ts'));
  await addComment(path, comment('aaaaaaa2', 'src/a.ts', { replies: [{ at: 1, from: 'assistant', body: 'hm' }] }));
  const send = {
    replies: [
      { comment: 'aaaaaaa1', reply: { at: 2, from: 'you', body: 'one' } },
      { comment: 'aaaaaaa2', reply: { at: 2, from: 'you', body: 'two' } },
    ],
    thread: comment('aaaaaaa3', 'src/b.ts'),
  };
  const asked: string[] = [];
  const can = (refusal: () => string | null) => ({ refusal, ask: async (t: string) => void asked.push(t) });
  const before = readFileSync(path, 'utf8');
  // Checked before anything is stored: a refusal, or a check that throws, leaves the file and asks nothing.
  const unboundText = 'assistant.assistantRefusal was called before start-up bound it.';
  const refusals: [() => string | null, string][] = [
    [() => 'there is no project p1', 'there is no project p1'],
    [
      () => {
        throw new Error(unboundText);
      },
      unboundText,
    ],
  ];
  for (const [refusal, why] of refusals) {
    const r = await sendRepoComments(path, send, 'web', 'feature/x', can(refusal));
    assert.equal(r.failed, why);
    assert.deepEqual(r.ids, []);
    assert.deepEqual(r.all, await readComments(path));
    assert.equal(readFileSync(path, 'utf8'), before);
  }
  assert.deepEqual(asked, []);

  const refused = await sendRepoComments(path, send, 'web', 'feature/x', {
    refusal: () => null,
    ask: async () => {
      throw new Error('The assistant could not be reached.');
    },
  });
  assert.equal(refused.failed, 'The assistant could not be reached.');
  const kept = await readComments(path);
  assert.deepEqual(refused.all, kept);
  assert.deepEqual(
    kept.map((c) => [c.id, c.pending ?? false, c.replies.map((r) => r.pending ?? false)]),
    [
      ['aaaaaaa1', false, [true]],
      ['aaaaaaa2', false, [false, true]],
      ['aaaaaaa3', true, []],
    ],
  );
  assert.notEqual(readFileSync(path, 'utf8'), before);

  const sent = await sendRepoComments(
    path,
    { replies: [] },
    'web',
    'feature/x',
    can(() => null),
  );
  assert.deepEqual(asked, ['File cards from comments aaaaaaa1, aaaaaaa2, aaaaaaa3 on web at feature/x.']);
  assert.deepEqual(sent.ids, ['aaaaaaa1', 'aaaaaaa2', 'aaaaaaa3']);
  assert.ok((await readComments(path)).every((c) => !c.pending && c.replies.every((r) => !r.pending)));
  // Nothing pending: nothing asked.
  await sendRepoComments(
    path,
    { replies: [] },
    'web',
    'feature/x',
    can(() => null),
  );
  assert.equal(asked.length, 1);
});

test('a "repoComment" line lands in its file; a malformed one is refused and writes nothing', async () => {
  const { root } = await useTempHome();
  mkdirSync(join(root, 'projects', 'p1'), { recursive: true });
  const anchor = { repo: 'web', branch: 'feature/x', path: 'src/a.ts', line: 12, context: 'save(x)' };
  const good = { type: 'repoComment', id: 'abcdef01', anchor, body: 'Why?' };
  const cases: [string, Record<string, unknown>, number | undefined, string | RegExp][] = [
    ['a repo the project lacks', { ...good, anchor: { ...anchor, repo: '../x' } }, 5, rc.noSuchRepo('../x', project)],
    ['a branch git cannot name', { ...good, anchor: { ...anchor, branch: 'a..b' } }, 5, /cannot name a git branch/],
    ['a branch that is an option', { ...good, anchor: { ...anchor, branch: '-x' } }, 5, /cannot name a git branch/],
    ['an id that is not 8 hex', { ...good, id: '../../x' }, 5, rc.notACommentId('../../x')],
    ['an anchor without its context', { ...good, anchor: { ...anchor, context: undefined } }, 5, rc.NO_ANCHOR],
    ['an anchor at line 0', { ...good, anchor: { ...anchor, line: 0 } }, 5, rc.NO_ANCHOR],
    ['no anchor', { ...good, anchor: 'src/a.ts' }, 5, rc.NO_ANCHOR],
    ['a body that is not text', { ...good, body: 3 }, 5, rc.NO_BODY],
    ['no time', good, undefined, rc.NO_TIME],
  ];
  for (const [what, event, at, why] of cases) {
    await assert.rejects(rc.writeRepoComment(project, event, at), typeof why === 'string' ? { message: why } : why, what);
  }
  assert.deepEqual(readdirSync(join(root, 'projects', 'p1')), []);

  const noted = rc.repoCommentsNoted.get().get('p1') ?? 0;
  await rc.writeRepoComment(project, { ...good, anchor: { ...anchor, extra: 1 } }, 5);
  await rc.writeRepoComment(project, { ...good, body: 'again' }, 6);
  const file = join(root, 'projects', 'p1', 'comments', 'web', 'feature%2Fx.json');
  assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')), {
    comments: [{ id: 'abcdef01', at: 5, from: 'assistant', anchor, body: 'Why?', replies: [] }],
  });
  assert.equal(rc.repoCommentsNoted.get().get('p1'), noted + 2);

  await rc.markRepoCommentCarded(project, { repo: 'web', branch: 'feature/x', comment: 'abcdef01' }, 'c0ffee00');
  assert.deepEqual((await readComments(file))[0]!.card, 'c0ffee00');
  assert.equal((await readComments(file))[0]!.resolved, true);
  // The open view hears of the card.
  assert.equal(rc.repoCommentsNoted.get().get('p1'), noted + 3);
  await assert.rejects(rc.markRepoCommentCarded(project, { repo: 'web', branch: 'feature/x', comment: 'nope' }, 'c'), {
    message: rc.notACommentId('nope'),
  });
  assert.equal(rc.repoCommentsNoted.get().get('p1'), noted + 3);
});

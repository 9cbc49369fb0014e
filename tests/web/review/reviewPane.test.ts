// The review pane's rules: placing comments in a diff and a whole file, the walk between comments, the file list,
// the hidden ranges of a diff, selected lines, and the comment actions applied by id.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import type * as board from '../../../web/board/board';
import type { RepoRecord } from '../../../web/project/project';
import { gitDirect, gitOk, makeRepo, useTempHome } from '../../support/host';
import { parseDiffText } from '../../../web/review/diffs';
import {
  cannotExpandText,
  changesOf,
  commitLabel,
  emptyText,
  fileMeta,
  gapsOf,
  groupByFolder,
  listNote,
  listedFiles,
  loadDiffs,
  readOldSide,
  navOrder,
  navText,
  newSideLines,
  placeInDiff,
  placeInFile,
  railFor,
  readOnlyReason,
  selectedRange,
  stepComment,
  type PaneFacts,
} from '../../../web/review/reviewPane';
import { applyCommentAction, reviewStatus, type ReviewComment } from '../../../web/review/review';
import { getChangeKey } from 'react-diff-view/esm/utils/diff/getChangeKey';

const c = (id: string, more: Partial<ReviewComment> = {}): ReviewComment => ({
  id,
  status: 'open',
  replies: [],
  repo: 'shop',
  file: 'app.ts',
  body: id,
  ...more,
});

// app.ts: old lines 1–20, lines 10 and 12 replaced, line 11 deleted, and line 18 changed.
const DIFF = `diff --git a/app.ts b/app.ts
index 1111111..2222222 100644
--- a/app.ts
+++ b/app.ts
@@ -8,6 +8,6 @@
 eight
 nine
-ten
-eleven
+TEN
+twelve!
 twelve
 thirteen
@@ -16,3 +16,3 @@
 sixteen
-seventeen
+SEVENTEEN
 eighteen
`;
const file = parseDiffText(DIFF).files[0]!;
const changes = changesOf(file.hunks);
const keyOf = (text: string) => getChangeKey(changes.find((x) => x.content === text)!);

test('diff placement: by change key, then by the quoted line, else among the lines that are gone', () => {
  const cases: [string, Partial<ReviewComment>, string | null][] = [
    ['the key is shown', { changeKey: keyOf('TEN'), context: 'something else' }, keyOf('TEN')],
    ['the key vanished but the line is there', { changeKey: 'I99', context: 'twelve', line: 13 }, keyOf('twelve')],
    ['two equal lines: nearest the recorded line', { changeKey: '', context: 'twelve', line: 9 }, keyOf('twelve')],
    ['quoted with its diff mark', { changeKey: '', context: 'EVENTEEN', line: 17 }, keyOf('SEVENTEEN')],
    ['the line changed', { changeKey: 'I99', context: 'eleven!', line: 11 }, null],
    ['no quoted line', { changeKey: 'I99' }, null],
  ];
  for (const [name, more, want] of cases) {
    const placed = placeInDiff([c('x', more)], changes);
    const got = [...placed.at.entries()].find(([, list]) => list.length)?.[0] ?? null;
    assert.equal(got, want, name);
    assert.equal(placed.gone.length, want === null ? 1 : 0, name);
  }
  const both = placeInDiff([c('a', { changeKey: keyOf('TEN') }), c('b', { changeKey: keyOf('TEN') })], changes);
  assert.deepEqual(
    both.at.get(keyOf('TEN'))!.map((x) => x.id),
    ['a', 'b'],
  );
});

test('file placement: the equal line nearest the recorded one, earliest on a tie, line 1 when none', () => {
  const lines = ['a', 'x', 'b', 'x', 'c', 'x', '\tindent'];
  const cases: [string, Partial<ReviewComment>, number | null][] = [
    ['nearest below', { context: 'x', line: 5 }, 4],
    ['tie goes to the earlier', { context: 'x', line: 3 }, 2],
    ['no line counts from 1', { context: 'x' }, 2],
    ['past the end', { context: 'x', line: 99 }, 6],
    ['without its first character', { context: 'indent', line: 1 }, 7],
    ['gone', { context: 'y', line: 2 }, null],
  ];
  for (const [name, more, want] of cases) {
    const placed = placeInFile([c('k', more)], lines);
    assert.equal([...placed.at.keys()][0] ?? null, want, name);
  }
});

test('the walk: by repo, file as listed, path, line; wrap-around; "<i> of <n>"', () => {
  const list = [
    c('late', { repo: 'web', file: 'a.ts', line: 1 }),
    c('all', { file: undefined }),
    c('b2', { file: 'b.ts', line: 2 }),
    c('b1', { file: 'b.ts', line: 1 }),
    c('a', { file: 'a.ts' }),
    c('gone', { file: 'zz.ts', line: 1 }),
    c('unknown', { repo: 'old', file: 'a.ts' }),
  ];
  const files: Record<string, string[]> = { shop: ['b.ts', 'a.ts'], web: ['a.ts'] };
  const order = navOrder(list, ['shop', 'web'], (r) => files[r] ?? []).map((x) => x.id);
  assert.deepEqual(order, ['all', 'b1', 'b2', 'a', 'gone', 'late', 'unknown']);
  const walk = navOrder(list, ['shop', 'web'], (r) => files[r] ?? []);
  assert.equal(stepComment(walk, null, -1), 'all');
  assert.equal(stepComment(walk, null, 1), 'all');
  assert.equal(stepComment(walk, 'unknown', 1), 'all');
  assert.equal(stepComment(walk, 'all', -1), 'unknown');
  assert.equal(navText(walk, null), '1 of 7');
  assert.equal(navText(walk, 'b2'), '3 of 7');
  assert.equal(stepComment([], null, 1), null);
  // No comment: nothing to walk to, so no "1 of 0".
  assert.equal(navText([], null), null);
  assert.equal(navText([], 'gone'), null);
});

test('the bar: ready, already with the agent, unresolved', () => {
  const cases: [string, string, ReviewComment[], { label: string; hint: string; goToUnresolved?: boolean }][] = [
    [
      'one ready, two sent',
      'review',
      [c('1'), c('2', { status: 'sent' }), c('3', { status: 'answered' })],
      { label: '1 comment ready', hint: '2 already with the agent · sent as one message' },
    ],
    ['one ready in Development', 'development', [c('1')], { label: '1 comment ready', hint: 'sent as one message · task returns to Development' }],
    [
      'two sent, unresolved',
      'review',
      [c('1', { status: 'sent' }), c('2', { status: 'sent' })],
      { label: '2 unresolved', hint: 'resolve them to approve', goToUnresolved: true },
    ],
    ['one sent, unresolved', 'review', [c('1', { status: 'sent' })], { label: '1 unresolved', hint: 'resolve it to approve', goToUnresolved: true }],
    [
      'all resolved',
      'review',
      [c('1', { status: 'sent', resolved: true })],
      { label: '0 comments ready', hint: '1 already with the agent · Approve is in the header' },
    ],
    ['none', 'review', [], { label: '0 comments ready', hint: 'nothing to send · Approve is in the header' }],
  ];
  for (const [name, column, list, want] of cases) assert.deepEqual(reviewStatus(column, list), want, name);
});

test('the file list: marks, renames, folders in order', () => {
  const text = `diff --git a/src/a.ts b/src/a.ts
--- a/src/a.ts
+++ b/src/a.ts
@@ -1 +1,2 @@
 x
+y
diff --git a/src/old.ts b/src/new.ts
similarity index 100%
rename from src/old.ts
rename to src/new.ts
diff --git a/lib/x.ts b/src/sub/x.ts
similarity index 100%
rename from lib/x.ts
rename to src/sub/x.ts
diff --git a/gone.ts b/gone.ts
deleted file mode 100644
--- a/gone.ts
+++ /dev/null
@@ -1 +0,0 @@
-z
diff --git a/src-b/c.ts b/src-b/c.ts
--- a/src-b/c.ts
+++ b/src-b/c.ts
@@ -1 +1 @@
-q
+r
`;
  const files = listedFiles(
    parseDiffText(text).files,
    [c('1', { file: 'src/a.ts' }), c('2', { file: 'src/a.ts', resolved: true }), c('3', { repo: 'web', file: 'src/a.ts' })],
    'shop',
  );
  assert.deepEqual(
    files.map((f) => [f.path, fileMeta(f), f.open, f.done]),
    [
      ['src/a.ts', 'src · +1 −0', 1, 1],
      ['src/new.ts', 'src · was old.ts', 0, 0],
      ['src/sub/x.ts', 'src/sub · was lib/x.ts', 0, 0],
      ['gone.ts', '. · deleted', 0, 0],
      ['src-b/c.ts', 'src-b · +1 −1', 0, 0],
    ],
  );
  assert.deepEqual(
    groupByFolder(files).map((g) => [g.folder, g.files.map((f) => f.path), g.added, g.removed]),
    [
      ['.', ['gone.ts'], 0, 1],
      ['src', ['src/a.ts', 'src/new.ts'], 1, 0],
      ['src/sub', ['src/sub/x.ts'], 0, 0],
      ['src-b', ['src-b/c.ts'], 1, 1],
    ],
  );
  assert.deepEqual([railFor(null, 1000), railFor(400, 500), railFor(400, 300)], [172, 200, 120]);
});

test('gaps: before each hunk with hidden lines, after the last while the old file goes on', () => {
  assert.deepEqual(gapsOf(file.hunks, 20), [
    { before: 0, start: 1, end: 7 },
    { before: 1, start: 14, end: 15 },
    { before: 2, start: 19, end: 20 },
  ]);
  assert.deepEqual(gapsOf(file.hunks, 18), [
    { before: 0, start: 1, end: 7 },
    { before: 1, start: 14, end: 15 },
  ]);
  assert.deepEqual(gapsOf(file.hunks, null).length, 2);
  const fromTop = parseDiffText('diff --git a/a b/a\n--- a/a\n+++ b/a\n@@ -1,2 +1,2 @@\n-a\n+A\n b\n').files[0]!;
  assert.deepEqual(gapsOf(fromTop.hunks, 2), []);
});

test('selected diff rows map to new-side lines; a deleted line counts at the line it precedes', () => {
  const lines = newSideLines(file.hunks);
  const at = (text: string) => lines.get(keyOf(text))!;
  assert.deepEqual(
    [at('nine'), at('ten'), at('eleven'), at('TEN'), at('twelve!'), at('thirteen'), at('seventeen'), at('SEVENTEEN')],
    [9, 10, 10, 10, 11, 13, 17, 17],
  );
  assert.deepEqual(selectedRange([at('ten'), at('TEN'), at('twelve'), at('eleven'), 14].filter(Boolean)), { from: 10, to: 14 });
  assert.equal(selectedRange([0, -1]), null);
});

test('sentences: scope note, empty code area, read-only reason, commit labels', () => {
  const facts = (more: Partial<PaneFacts>): PaneFacts => ({
    scope: 'fork',
    older: false,
    landed: false,
    repos: 1,
    target: 'main',
    defaultBranch: 'main',
    base: 'main',
    repo: 'shop',
    landing: true,
    ...more,
  });
  assert.equal(
    listNote(facts({ scope: { commit: 'a' }, older: true })),
    "An older commit. Its lines are not the card's lines now, so it takes no new comments.",
  );
  assert.equal(listNote(facts({ repos: 2 })), 'One review across 2 repos. Comments carry the repo in the path.');
  assert.equal(listNote(facts({ landed: true, target: 'release' })), 'What this task changed on release.');
  assert.equal(
    emptyText(facts({ landed: true, landing: false })),
    'This task reached Done without a merge Morvex recorded in shop, so there is no commit left to read it at.',
  );
  assert.equal(emptyText(facts({ base: 'dev' })), 'Nothing changed against dev yet.');
  assert.deepEqual(
    [
      readOnlyReason(true, false, true, 'working'),
      readOnlyReason(false, true, false, undefined),
      readOnlyReason(false, false, true, 'working'),
      readOnlyReason(false, false, true, 'idle'),
      readOnlyReason(false, false, true, 'blocked'),
      readOnlyReason(false, false, true, undefined),
    ],
    [
      'the worktree is gone and a commit is not editable',
      "an older commit is not the card's files now",
      'the agent is working',
      null,
      'the agent is waiting on a confirmation',
      'the session has not said what it is doing yet',
    ],
  );
  assert.equal(commitLabel({ sha: '0123456789', subject: 'x'.repeat(36) }), `0123456 ${'x'.repeat(36)}`);
  assert.equal(commitLabel({ sha: '0123456789', subject: 'x'.repeat(37) }), `0123456 ${'x'.repeat(35)}…`);
});

test('comment actions apply by id to the list as it is when written', () => {
  // The pane saw [a, b]; meanwhile the agent replied to a and filed c.
  const stored: ReviewComment[] = [
    c('a', { status: 'answered', replies: [{ at: 1, from: 'agent', body: 'done' }] }),
    c('b'),
    c('c', { from: 'agent' }),
  ];
  const resolved = applyCommentAction(stored, { kind: 'resolve', id: 'a' });
  assert.deepEqual(
    resolved.map((x) => [x.id, x.status, x.resolved ?? false, x.replies.length]),
    [
      ['a', 'answered', true, 1],
      ['b', 'open', false, 0],
      ['c', 'open', false, 0],
    ],
  );
  assert.deepEqual(
    applyCommentAction(stored, { kind: 'remove', id: 'b' }).map((x) => x.id),
    ['a', 'c'],
  );
  assert.deepEqual(applyCommentAction(stored, { kind: 'edit', id: 'c', body: 'mine' }).at(-1), { ...stored[2], body: 'mine', from: 'you' });
  assert.deepEqual(
    applyCommentAction(stored, { kind: 'add', comment: c('b', { status: 'sent' }) }).map((x) => [x.id, x.status]),
    [
      ['a', 'answered'],
      ['b', 'sent'],
      ['c', 'open'],
    ],
  );
  const replied = applyCommentAction(stored, { kind: 'reply', id: 'a', reply: { at: 2, from: 'you', body: 'more?' }, sent: true });
  assert.deepEqual([replied[0]!.status, replied[0]!.replies.map((r) => r.body)], ['sent', ['done', 'more?']]);
  assert.equal(applyCommentAction(stored, { kind: 'remove', id: 'gone' }).length, 3);
});

test('a load reads one diff per repo and no old side; opening a gap reads it once', async () => {
  const { host, root } = await useTempHome({ commands: { git_run: gitDirect } });
  const repos: RepoRecord[] = [];
  const cardOf: board.Card = {
    id: 'c1',
    title: 'Fix',
    column: 'review',
    started: true,
    repos: ['api', 'web'],
    branch: 'morvex/c1',
    baseByRepo: { api: 'main', web: 'main' },
  };
  mkdirSync(join(root, 'projects', 'p1', 'work', 'c1'), { recursive: true });
  for (const name of ['api', 'web']) {
    const repo = await makeRepo();
    writeFileSync(join(repo, 'a.txt'), Array.from({ length: 30 }, (_, i) => `line ${i + 1}`).join('\n') + '\n');
    await gitOk(repo, 'add', '.');
    await gitOk(repo, 'commit', '-q', '-m', 'a');
    const tree = join(root, 'projects', 'p1', 'work', 'c1', name);
    await gitOk(repo, 'worktree', 'add', '-q', '-b', 'morvex/c1', tree, 'main');
    writeFileSync(join(tree, 'a.txt'), Array.from({ length: 30 }, (_, i) => (i === 14 ? 'changed' : `line ${i + 1}`)).join('\n') + '\n');
    repos.push({ name, path: repo, defaultBranch: 'main' });
  }
  const gitCalls = () =>
    host.calls
      .filter((c) => c.cmd === 'git_run')
      .map((c) => (c.args.args as string[]).filter((a) => !a.startsWith('-') && a !== 'core.quotePath=false')[0]);
  host.calls.length = 0;
  const loaded = await loadDiffs(cardOf, repos, 'fork', 'p1');
  assert.deepEqual(Object.keys(loaded.errors), []);
  assert.equal(gitCalls().filter((c) => c === 'diff').length, 2);
  assert.deepEqual(
    gitCalls().filter((c) => c === 'show' || c === 'cat-file'),
    [],
  );
  const diff = loaded.diffs.api!;
  assert.deepEqual(gapsOf(diff.files[0]!.hunks, null), [{ before: 0, start: 1, end: 11 }]);
  host.calls.length = 0;
  const old = await readOldSide(repos[0]!, diff.left!, 'a.txt');
  assert.equal('lines' in old && old.lines.length, 30);
  assert.deepEqual(gitCalls(), ['cat-file', 'show']);
  assert.deepEqual(gapsOf(diff.files[0]!.hunks, 30), [
    { before: 0, start: 1, end: 11 },
    { before: 1, start: 19, end: 30 },
  ]);
  // An old side over 1 MiB is refused unread, and its sentence is what the file head shows.
  writeFileSync(join(repos[1]!.path, 'big.txt'), 'x'.repeat(1_048_577));
  await gitOk(repos[1]!.path, 'add', '.');
  await gitOk(repos[1]!.path, 'commit', '-q', '-m', 'big');
  host.calls.length = 0;
  assert.deepEqual(await readOldSide(repos[1]!, 'main', 'big.txt'), { refused: '1,024 KB, over the 1 MB this pane draws.' });
  assert.deepEqual(gitCalls(), ['cat-file']);
  assert.equal(cannotExpandText('1,024 KB, over the 1 MB this pane draws.'), 'cannot expand · 1,024 KB, over the 1 MB this pane draws.');
});

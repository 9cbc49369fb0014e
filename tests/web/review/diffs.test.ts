// Card diffs and commit lists on real repos in temp folders.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, test } from 'node:test';
import * as board from '../../../web/board/board';
import { cardCommits, cardDiff, commitDiff, diffModes, diffFilePath, findChange, parseDiffText, unquoteName } from '../../../web/review/diffs';
import type { ChangeData } from 'react-diff-view';
import type { RepoRecord } from '../../../web/project/project';
import { gitDirect, gitOk, makeRepo, useTempHome } from '../../support/host';

beforeEach(() => board.resetBoards());

const names = (d: { files: { oldPath: string; newPath: string }[] }) => d.files.map(diffFilePath).sort();

async function commitFile(dir: string, file: string, text: string, message: string): Promise<string> {
  writeFileSync(join(dir, file), text);
  await gitOk(dir, 'add', '--', file);
  await gitOk(dir, 'commit', '-q', '-m', message);
  return gitOk(dir, 'rev-parse', 'HEAD');
}

/** A state root with project p1, a repo `api` and card c1's worktree on branch morvex/c1 cut from `from`. */
async function started(from = 'main') {
  const { host, root } = await useTempHome({ commands: { git_run: gitDirect } });
  const repo = await makeRepo();
  const tree = join(root, 'projects', 'p1', 'work', 'c1', 'api');
  mkdirSync(join(root, 'projects', 'p1', 'work', 'c1'), { recursive: true });
  await gitOk(repo, 'worktree', 'add', '-q', '-b', 'morvex/c1', tree, from);
  const record: RepoRecord = { name: 'api', path: repo, defaultBranch: 'main' };
  const card: board.Card = {
    id: 'c1',
    title: 'Fix',
    column: 'review',
    started: true,
    repos: ['api'],
    branch: 'morvex/c1',
    baseByRepo: { api: from },
  };
  return { host, root, repo, tree, record, card };
}

test('the fork diff holds uncommitted edits and untracked files under their own names', async () => {
  const { repo, tree, record, card } = await started();
  await commitFile(tree, 'work.txt', 'one\n', 'work');
  writeFileSync(join(tree, 'README.md'), 'hello\nagain\n');
  for (const name of ['a b.txt', 'café.txt', 'quo"te.txt', 'tab\there.txt']) writeFileSync(join(tree, name), 'x\ny\n');
  writeFileSync(join(tree, 'ignored.log'), 'no\n');
  writeFileSync(join(tree, '.gitignore'), '*.log\n');

  const d = await cardDiff(card, record, 'fork', 'p1');
  assert.deepEqual(names(d), ['.gitignore', 'README.md', 'a b.txt', 'café.txt', 'quo"te.txt', 'tab\there.txt', 'work.txt']);
  const cafe = d.files.find((f) => f.newPath === 'café.txt')!;
  assert.equal(cafe.type, 'add');
  assert.deepEqual(
    cafe.hunks[0]!.changes.map((c) => [c.type, c.content]),
    [
      ['insert', 'x'],
      ['insert', 'y'],
    ],
  );
  assert.equal(d.added, 1 + 1 + 4 * 2 + 1);
  assert.equal(d.removed, 0);
  assert.equal(d.left, await gitOk(repo, 'rev-parse', 'main'));
  assert.deepEqual(diffModes(card, record), ['fork']);
  assert.deepEqual(
    (await cardCommits(card, record, 'p1')).map((c) => c.subject),
    ['work'],
  );
});

test('binary files and pure renames are listed without hunks; the root commit shows whole', async () => {
  const { tree, record, card, repo } = await started();
  writeFileSync(join(tree, 'blob.bin'), Buffer.from([0, 1, 2, 0, 255]));
  await gitOk(tree, 'mv', 'README.md', 'READ ME.md');
  await gitOk(tree, 'add', '.');
  await gitOk(tree, 'commit', '-q', '-m', 'binary and rename');
  const d = await cardDiff(card, record, 'fork', 'p1');
  const byName = Object.fromEntries(d.files.map((f) => [diffFilePath(f), f]));
  assert.deepEqual(Object.keys(byName).sort(), ['READ ME.md', 'blob.bin']);
  assert.equal(byName['READ ME.md']!.oldPath, 'README.md');
  assert.equal(byName['READ ME.md']!.hunks.length, 0);
  assert.equal(byName['blob.bin']!.hunks.length, 0);
  assert.equal(byName['blob.bin']!.isBinary, true);

  const root = await gitOk(repo, 'rev-list', '--max-parents=0', 'main');
  const whole = await commitDiff(repo, root);
  assert.deepEqual(names(whole), ['README.md']);
  assert.equal(whole.left, undefined);
  const top = await gitOk(tree, 'rev-parse', 'HEAD');
  const one = await cardDiff(card, record, { commit: top }, 'p1');
  assert.equal(one.left, await gitOk(tree, 'rev-parse', 'HEAD^'));
  assert.deepEqual(await commitDiff(repo, 'abcdef1234'), { files: [], added: 0, removed: 0 });
});

test('a ticket-branch target that merged main: fork leaves the merged work out, trunk keeps the ticket branch work', async () => {
  const { tree, record, card, repo } = await started('main');
  await gitOk(repo, 'checkout', '-q', '-b', 'ticket', 'main');
  await commitFile(repo, 'ticket.txt', 'ticket\n', 'ticket work');
  await gitOk(repo, 'checkout', '-q', 'main');
  card.baseByRepo = { api: 'ticket' };
  card.targetByRepo = { api: 'ticket' };
  await gitOk(tree, 'reset', '-q', '--hard', 'ticket');
  await commitFile(tree, 'mine.txt', 'mine\n', 'mine');
  await commitFile(repo, 'trunk.txt', 'trunk\n', 'trunk work');
  await gitOk(tree, 'merge', '-q', '--no-edit', 'main');

  assert.deepEqual(diffModes(card, record), ['fork', 'trunk']);
  assert.deepEqual(names(await cardDiff(card, record, 'fork', 'p1')), ['mine.txt']);
  // The trunk diff keeps the ticket branch's own work: it reads from the merge base with main, main's tip since the merge.
  assert.deepEqual(names(await cardDiff(card, record, 'trunk', 'p1')), ['mine.txt', 'ticket.txt']);
  assert.equal((await cardDiff(card, record, 'trunk', 'p1')).left, await gitOk(repo, 'rev-parse', 'main'));

  // With the target main the fork point itself is the left side, so the merged work counts.
  const onMain = { ...card, targetByRepo: { api: 'main' } };
  const plain = await cardDiff(onMain, record, 'fork', 'p1');
  assert.deepEqual(names(plain), ['mine.txt', 'trunk.txt']);
  assert.equal(plain.left, await gitOk(tree, 'merge-base', 'ticket', 'HEAD'));

  // The worktree gone: the same reading from the branch.
  await gitOk(repo, 'worktree', 'remove', '--force', tree);
  assert.deepEqual(names(await cardDiff(card, record, 'fork', 'p1')), ['mine.txt']);
  assert.deepEqual(
    (await cardCommits(card, record, 'p1')).map((c) => c.subject),
    ['mine', `Merge branch 'main' into morvex/c1`],
  );
});

test('landed cards: commits end at a merge landing second parent, or at a fast-forward', async () => {
  const { repo, record } = await started();
  const before = await gitOk(repo, 'rev-parse', 'main');
  await gitOk(repo, 'checkout', '-q', '-b', 'work', 'main');
  await commitFile(repo, 'a.txt', 'a\n', 'card one');
  await commitFile(repo, 'b.txt', 'b\n', 'card two');
  const tip = await gitOk(repo, 'rev-parse', 'HEAD');
  await gitOk(repo, 'checkout', '-q', 'main');
  await commitFile(repo, 'other.txt', 'o\n', 'other');
  await gitOk(repo, 'merge', '-q', '--no-ff', '--no-edit', 'work');
  const after = await gitOk(repo, 'rev-parse', 'HEAD');

  const landed: board.Card = {
    id: 'c1',
    title: 'Fix',
    column: 'done',
    repos: ['api'],
    landedByRepo: { api: { before, after } },
    baseByRepo: { api: 'main' },
  };
  assert.deepEqual(
    (await cardCommits(landed, record, 'p1')).map((c) => [c.sha, c.subject]),
    [
      [await gitOk(repo, 'rev-parse', 'work~1'), 'card one'],
      [tip, 'card two'],
    ],
  );
  const ff: board.Card = { ...landed, landedByRepo: { api: { before, after: tip } } };
  assert.equal((await cardCommits(ff, record, 'p1')).at(-1)!.sha, tip);
  assert.deepEqual(names(await cardDiff(ff, record, 'fork', 'p1')), ['a.txt', 'b.txt']);

  const never: board.Card = { id: 'c2', title: 'New', column: 'backlog', repos: ['api'] };
  assert.deepEqual(await cardDiff(never, record, 'fork', 'p1'), { files: [], added: 0, removed: 0 });
  assert.deepEqual(await cardCommits(never, record, 'p1'), []);
});

test('hand-edited branch values and commit ids are refused before git runs', async () => {
  const { host, record, card } = await started();
  const cases: [Partial<board.Card>, RegExp][] = [
    [{ baseByRepo: { api: '--mirror' } }, /The base branch `--mirror` cannot name a git branch: it starts with "-"\./],
    [{ baseByRepo: { api: 'a..b' } }, /cannot name a git branch: it holds "\.\."/],
    [
      { started: false, landedByRepo: { api: { before: '--output=/tmp/x', after: 'abc123' } } },
      /The landing start `--output=\/tmp\/x` is not a commit id\./,
    ],
  ];
  for (const [patch, error] of cases) {
    host.calls.length = 0;
    await assert.rejects(cardDiff({ ...card, ...patch }, record, 'fork', 'p1'), error);
    assert.deepEqual(
      host.calls.filter((c) => c.cmd === 'git_run'),
      [],
    );
  }
  await assert.rejects(cardDiff(card, record, { commit: '-p' }, 'p1'), /The commit `-p` is not a commit id\./);
});

test('parsing takes names from git lines: blanks, quotes and octal bytes', () => {
  const cases: [string, string][] = [
    ['plain.txt', 'plain.txt'],
    ['"tab\\there"', 'tab\there'],
    ['"caf\\303\\251.txt"', 'café.txt'],
    ['"q\\"uote\\\\"', 'q"uote\\'],
  ];
  for (const [quoted, name] of cases) assert.equal(unquoteName(quoted), name);

  const text = [
    'diff --git a/a b.txt b/a b.txt',
    'index 1111111..2222222 100644',
    '--- a/a b.txt\t',
    '+++ b/a b.txt\t',
    '@@ -1 +1,2 @@',
    ' keep',
    '+new',
    'diff --git "a/caf\\303\\251 x" "b/caf\\303\\251 x"',
    'new file mode 100644',
    'index 0000000..3333333',
    'Binary files /dev/null and "b/caf\\303\\251 x" differ',
    '',
  ].join('\n');
  const d = parseDiffText(text);
  assert.deepEqual(
    d.files.map((f) => [f.oldPath, f.newPath]),
    [
      ['a b.txt', 'a b.txt'],
      ['/dev/null', 'café x'],
    ],
  );
  assert.deepEqual([d.added, d.removed], [1, 0]);
  assert.deepEqual(parseDiffText(' \n\t'), { files: [], added: 0, removed: 0 });
});

test('a quoted line finds its change: exact and nearest, without the first character, then by line', () => {
  const ch = (type: 'insert' | 'delete' | 'normal', content: string, line: number): ChangeData =>
    type === 'normal'
      ? { type, content, isNormal: true, oldLineNumber: line, newLineNumber: line }
      : type === 'insert'
        ? { type, content, isInsert: true, lineNumber: line }
        : { type, content, isDelete: true, lineNumber: line };
  const changes = [ch('normal', 'x = 1', 2), ch('insert', 'x = 1', 9), ch('delete', '+y', 4), ch('insert', 'z', 7)];
  const cases: [string | undefined, number | undefined, ChangeData | null][] = [
    ['x = 1', 8, changes[1]!],
    ['x = 1', 3, changes[0]!],
    ['x = 1', undefined, changes[0]!],
    ['y', undefined, changes[2]!],
    ['gone', 7, changes[3]!],
    ['gone', 99, null],
    [undefined, undefined, null],
  ];
  for (const [context, line, want] of cases) assert.equal(findChange(changes, context, line), want, `${context} @ ${line}`);
});

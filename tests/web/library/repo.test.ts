// Reading repos for the code panes: words, definitions, path matching, the read limits, the guarded save and git reads.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import * as repo from '../../../web/library/repo';
import { gitDirect, gitOk, makeRepo, tempDir, useTempHome } from '../../support/host';

test('wordAt finds the identifier at a code-point offset', () => {
  const cases: [string, number, string | null][] = [
    ['save(x)', 0, 'save'],
    ['save(x)', 4, 'save'], // just after the word
    ['a  b', 2, null], // second of two blanks
    ['foo', 99, 'foo'], // offset past the end is capped
    ['x 123abc y', 4, null], // starts with a digit
    ['$el_2 = 1', 3, '$el_2'],
    ['é𝒳b + 1', 2, 'é𝒳b'], // 𝒳 is one code point, two UTF-16 units
    ['', 0, null],
  ];
  for (const [text, at, want] of cases) assert.equal(repo.wordAt(text, at), want, `${text}@${at}`);
});

test('splitDefinitions tells declarations and method heads from uses, and cuts to the limit', () => {
  const hit = (text: string, line = 1) => ({ path: 'a.ts', line, text });
  const cases: [string, boolean][] = [
    ['export function save(x) {', true],
    ['function* save() {', true],
    ['  save(item: Item): boolean {', true], // a method head
    ['const save = () => 1;', true],
    ['let mut save = 2', true],
    ['class save {}', true],
    ['if (save(x)) {', false],
    ['  return save(x);', false],
    ['} else save(x) {', false],
    ['saveAll(x)', false],
    ['const saved = 1', false],
    ['  foo.save(x).then((y) => {', false],
    ['exports.save = function (x) {', true],
    ['module.exports.save = save;', true],
    ['exports.save=() => 1', true],
    ['if (exports.save === undefined) {', false],
    ['exports.saveAll = 1', false],
    ['myexports.save = 1', false],
    ['foo.exports.save = 1', false],
    ['  return exports.save(x);', false],
  ];
  const split = repo.splitDefinitions(
    cases.map(([t], i) => hit(t, i + 1)),
    'save',
  );
  assert.deepEqual(
    split.defined.map((h) => h.text),
    cases.filter(([, d]) => d).map(([t]) => t),
  );
  assert.deepEqual(
    split.used.map((h) => h.text),
    cases.filter(([, d]) => !d).map(([t]) => t),
  );

  // "$" is literal in the patterns.
  assert.equal(repo.splitDefinitions([hit('const $x = 1'), hit('const ax = 1')], '$x').defined.length, 1);

  const many = Array.from({ length: 150 }, (_, i) => hit(`function save() {`, i));
  const cut = repo.splitDefinitions([...many, hit('save()')], 'save');
  assert.equal(cut.defined.length, 100);
  assert.deepEqual(cut.used, []);
  assert.equal(cut.total, 151);
  const some = repo.splitDefinitions([hit('function save() {'), hit('save(1)'), hit('save(2)')], 'save', 2);
  assert.deepEqual(
    some.used.map((h) => h.text),
    ['save(1)'],
  );
});

test('matchPaths ranks the file name over folders, then the tighter match, then shorter, then by locale', () => {
  const paths = ['review/x.ts', 'src/review.ts', 'lib/src/review.ts', 'web/rv/w.ts', 'README.md', 'b/rvw', 'a/rvw'];
  assert.deepEqual(repo.matchPaths(paths, 'rvw'), {
    total: 6,
    paths: ['a/rvw', 'b/rvw', 'src/review.ts', 'lib/src/review.ts', 'review/x.ts', 'web/rv/w.ts'],
  });
  assert.deepEqual(repo.matchPaths(paths, 'RVW', 2), { total: 6, paths: ['a/rvw', 'b/rvw'] });
  assert.deepEqual(repo.matchPaths(paths, 'zz'), { total: 0, paths: [] });

  // Within the file name the tighter match wins over the shorter path.
  const ties: [string[], string, string[]][] = [
    [['src/auth.test.js', 'lib/server/auth.js'], 'authjs', ['lib/server/auth.js', 'src/auth.test.js']],
    [['auth.test.js', 'auth.js'], 'authjs', ['auth.js', 'auth.test.js']],
    [['a/xay.ts', 'bbbb/xy.ts'], 'xy', ['bbbb/xy.ts', 'a/xay.ts']],
    // the tightest stretch counts, not the first one found
    [['a-b.md', 'q/a--b-ab.md'], 'ab', ['q/a--b-ab.md', 'a-b.md']],
  ];
  for (const [list, q, want] of ties) assert.deepEqual(repo.matchPaths(list, q).paths, want, q);
});

test('splitLines drops the piece a final newline leaves', () => {
  const cases: [string, string[]][] = [
    ['', ['']],
    ['a', ['a']],
    ['a\n', ['a']],
    ['a\n\n', ['a', '']],
    ['\n', ['']],
  ];
  for (const [text, want] of cases) assert.deepEqual(repo.splitLines(text), want, JSON.stringify(text));
});

async function fixture() {
  const { host } = await useTempHome({ commands: { git_run: gitDirect } });
  const dir = await makeRepo();
  mkdirSync(join(dir, 'src/deep'), { recursive: true });
  mkdirSync(join(dir, 'review'));
  writeFileSync(join(dir, 'src/review.ts'), 'export function save(x) {\n  return 1;\n}\nif (save(x)) {\n');
  writeFileSync(join(dir, 'src/deep/b.ts'), 'save()\n');
  writeFileSync(join(dir, 'review/x.ts'), 'const save = 2;\n');
  writeFileSync(join(dir, 'Zeta.md'), 'z\n');
  writeFileSync(join(dir, 'alpha.md'), 'a\n');
  writeFileSync(join(dir, 'lines5000.txt'), 'x\n'.repeat(5000));
  writeFileSync(join(dir, 'lines5001.txt'), 'x\n'.repeat(5001));
  writeFileSync(join(dir, 'big.txt'), Buffer.alloc(1_048_577, 'a'));
  writeFileSync(join(dir, 'edge.txt'), Buffer.alloc(1_048_576, 'a'));
  writeFileSync(join(dir, 'bin.dat'), Buffer.from([1, 0, 2]));
  writeFileSync(join(dir, 'latin.txt'), Buffer.from([0x63, 0x61, 0x66, 0xe9]));
  await gitOk(dir, 'add', '.');
  await gitOk(dir, 'commit', '-q', '-m', 'files');
  return { host, dir };
}

test('listAllFiles lists a damaged tree once per path, first seen first', async () => {
  const { dir } = await fixture();
  const blob = await gitOk(dir, 'hash-object', '-w', 'alpha.md');
  const raw = Buffer.from(blob, 'hex');
  const entry = (name: string) => Buffer.concat([Buffer.from(`100644 ${name}\0`), raw]);
  // Entries out of git's order with a repeat apart from its first; git writes such a tree only when told to.
  writeFileSync(join(dir, 'tree.bin'), Buffer.concat([entry('b'), entry('a'), entry('b'), entry('c')]));
  const tree = await gitOk(dir, 'hash-object', '-t', 'tree', '--literally', '-w', 'tree.bin');
  const commit = await gitOk(dir, 'commit-tree', tree, '-m', 'damaged');
  await gitOk(dir, 'update-ref', 'refs/heads/damaged', commit);
  assert.deepEqual(await repo.listAllFiles({ kind: 'commit', root: dir, rev: 'damaged' }), ['b', 'a', 'c']);
});

test('git reads at a revision: one level, every file, whole-word search', async () => {
  const { dir } = await fixture();
  const main: repo.RepoSource = { kind: 'commit', root: dir, rev: 'main' };
  assert.deepEqual(
    (await repo.listLevel(main, '')).map((e) => `${e.dir ? 'd' : 'f'}:${e.name}`),
    [
      'd:review',
      'd:src',
      'f:alpha.md',
      'f:big.txt',
      'f:bin.dat',
      'f:edge.txt',
      'f:latin.txt',
      'f:lines5000.txt',
      'f:lines5001.txt',
      'f:README.md',
      'f:Zeta.md',
    ],
  );
  assert.deepEqual(await repo.listLevel(main, 'src'), [
    { name: 'deep', path: 'src/deep', dir: true },
    { name: 'review.ts', path: 'src/review.ts', dir: false },
  ]);
  assert.ok((await repo.listAllFiles(main)).includes('src/deep/b.ts'));
  await assert.rejects(repo.listAllFiles({ ...main, rev: 'nope' }), /^Error: git ls-tree -r -z --name-only nope exited 128\n/);
  await assert.rejects(repo.listLevel({ ...main, rev: '-x' }, ''), /cannot name a git branch/);

  const hits = await repo.grepWord(main, 'save');
  assert.deepEqual(hits.map((h) => `${h.path}:${h.line}`).sort(), ['review/x.ts:1', 'src/deep/b.ts:1', 'src/review.ts:1', 'src/review.ts:4']);
  assert.deepEqual(await repo.grepWord(main, 'nothingcalledthis'), []);
  const worktree = await repo.grepWord({ kind: 'worktree', root: dir }, 'save');
  assert.equal(worktree.find((h) => h.path === 'src/review.ts' && h.line === 4)?.text, 'if (save(x)) {');
});

test('readSourceFile keeps to 1 MiB and 5,000 lines, refuses binaries, never reads a large file', async () => {
  const { host, dir } = await fixture();
  const sources: repo.RepoSource[] = [
    { kind: 'commit', root: dir, rev: 'main' },
    { kind: 'worktree', root: dir },
  ];
  for (const s of sources) {
    const cases: [string, repo.FileRead | 'text'][] = [
      ['lines5000.txt', 'text'],
      ['lines5001.txt', { refused: '5,001 lines, over the 5,000 this pane draws.' }],
      ['edge.txt', 'text'],
      ['big.txt', { refused: '1,024 KB, over the 1 MB this pane draws.' }],
      ['bin.dat', { refused: 'Not a text file.' }],
      ['latin.txt', { refused: 'Not a text file.' }],
    ];
    for (const [path, want] of cases) {
      const got = await repo.readSourceFile(s, path);
      if (want === 'text') assert.ok('text' in got, `${s.kind} ${path}`);
      else assert.deepEqual(got, want, `${s.kind} ${path}`);
    }
  }
  // The big file's content is never fetched: no `show` of it, no bytes read.
  const shown = host.calls.filter((c) => c.cmd === 'git_run' && (c.args.args as string[]).includes('main:big.txt'));
  assert.deepEqual(
    shown.map((c) => (c.args.args as string[])[0]),
    ['cat-file'],
  );
  const read: string[] = [];
  const readBytes = host.readBytes;
  host.readBytes = async (p) => (read.push(p), readBytes(p));
  await repo.readSourceFile(sources[1]!, 'big.txt');
  assert.deepEqual(read, []);

  await assert.rejects(repo.readSourceFile(sources[0]!, 'missing.ts'), /cat-file/);
  // A worktree file that is not there fails with the shell's error, not as a file that is not text.
  await assert.rejects(repo.readSourceFile(sources[1]!, 'missing.ts'));
  await assert.rejects(repo.readSourceFile(sources[1]!, 'gone/missing.ts'));
});

test('worktree reads and saves stay inside the worktree', async () => {
  const { dir } = await fixture();
  const outside = tempDir();
  writeFileSync(join(outside, 'secret.json'), '{"secret":1}\n');
  symlinkSync(outside, join(dir, 'link'));
  symlinkSync(join(outside, 'secret.json'), join(dir, 'src', 'active.json'));
  const wt: repo.RepoSource = { kind: 'worktree', root: dir };
  for (const path of ['../x', 'src/../../x', join(outside, 'secret.json'), 'link/secret.json', 'src/active.json']) {
    assert.deepEqual(await repo.readSourceFile(wt, path), { refused: 'Not a text file.' }, path);
    await assert.rejects(repo.saveIfUnchanged(dir, path, '{"secret":1}\n', 'taken'), { message: 'Not a text file.' }, path);
  }
  assert.equal(readFileSync(join(outside, 'secret.json'), 'utf8'), '{"secret":1}\n');
});

test('saveIfUnchanged writes only over the text the edit began from', async () => {
  const { dir } = await fixture();
  const file = join(dir, 'src/deep/b.ts');
  await repo.saveIfUnchanged(dir, 'src/deep/b.ts', 'save()\n', 'mine\n');
  assert.equal(readFileSync(file, 'utf8'), 'mine\n');
  writeFileSync(file, 'the agent wrote this\n');
  await assert.rejects(repo.saveIfUnchanged(dir, 'src/deep/b.ts', 'mine\n', 'mine again\n'), { message: repo.CHANGED_ON_DISK });
  assert.equal(readFileSync(file, 'utf8'), 'the agent wrote this\n');
});

test('revealOnDisk shows the checkout copy and says why when it is gone', async () => {
  const { host, dir } = await fixture();
  await repo.revealOnDisk({ kind: 'commit', root: dir, rev: 'main' }, 'src/review.ts');
  assert.deepEqual(host.revealed, [join(dir, 'src/review.ts')]);
  await assert.rejects(repo.revealOnDisk({ kind: 'commit', root: dir, rev: 'main' }, 'gone.ts'), {
    message: repo.notInCheckout(join(dir, 'gone.ts')),
  });
  await assert.rejects(repo.revealOnDisk({ kind: 'worktree', root: dir }, 'gone.ts'), /^Error: Could not reveal .*gone\.ts: /);
});

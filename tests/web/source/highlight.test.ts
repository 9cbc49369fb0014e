// Which grammar a path gets, splitting a highlighted text into lines, and when a diff is highlighted.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { parseDiff } from 'react-diff-view';
import { diffTokens, highlightLines, lineColours, MAX_DIFF_CHANGES, type SourceToken } from '../../../web/source/highlight';
import { LANGUAGES, languageOf } from '../../../web/base/languages';
import { splitLines } from '../../../web/library/repo';

test('languageOf: exact names first, then the last extension, case ignored', () => {
  const cases: [string, string | null][] = [
    ['Makefile', 'makefile'],
    ['sub/GNUmakefile', 'makefile'],
    ['Dockerfile', 'docker'],
    ['web/X.TS', 'typescript'],
    ['.bashrc', null],
    ['a/b.c/readme', null],
    ['x.tar.gz', null],
    ['app.d.ts', 'typescript'],
    ['conf.cfg', 'ini'],
    ['build.gradle', 'groovy'],
    ['icon.svg', 'markup'],
    ['lua.lua', null],
    ['toString', null], // no "own" key lookups
    ['x.constructor', null],
  ];
  for (const [path, want] of cases) assert.equal(languageOf(path), want, path);
  assert.equal(LANGUAGES.length, 33);
});

const flat = (tokens: SourceToken[]): string => tokens.map((t) => (typeof t === 'string' ? t : flat(t.children))).join('');
const classesOf = (tokens: SourceToken[], text: string): string[] | null => {
  for (const t of tokens) {
    if (typeof t === 'string') continue;
    if (flat(t.children).includes(text)) return classesOf(t.children, text) ?? t.classes;
  }
  return null;
};

test('highlightLines splits once-highlighted text into lines, repeating elements that cross a line break', () => {
  const text = 'const a = 1;\n/* one\n   two */\nlet b = "x";\n';
  const lines = highlightLines(text, 'typescript')!;
  assert.equal(lines.length, splitLines(text).length);
  assert.deepEqual(lines.map(flat), splitLines(text));
  assert.deepEqual(classesOf(lines[1]!, '/* one'), ['token', 'comment']);
  assert.deepEqual(classesOf(lines[2]!, 'two */'), ['token', 'comment']);
  assert.deepEqual(classesOf(lines[0]!, 'const'), ['token', 'keyword']);

  assert.deepEqual(highlightLines('', 'typescript'), [[]]);
  assert.equal(highlightLines('a\n\nb', 'typescript')!.length, 3);
  assert.equal(highlightLines('x', null), null);
  assert.deepEqual(classesOf(highlightLines('all:\n\tcc -o x x.c\n', 'makefile')![0]!, 'all'), ['token', 'target', 'symbol']);
  for (const lang of LANGUAGES) assert.ok(highlightLines('x = 1\n', lang), lang);
});

// Small sizes, so short texts cross chunk and block edges: exact steps of 5 lines reading 2 ahead, rough blocks of 3.
const SMALL = { chunk: 5, ahead: 2, block: 3 };

test('lineColours: the exact pass ends as one highlighting of the whole text, whatever crosses its chunks', () => {
  const comment = (n: number) => ['/* opens', ...Array.from({ length: n }, (_, i) => ` * ${i} "not a string" const`), ' */'];
  const template = ['const t = `one', 'two ${x}', 'three`;'];
  const cases: [string, string[]][] = [
    ['a comment across a chunk edge', ['let a = 1;', 'let b = 2;', 'let c = 3;', ...comment(3), 'let d = "x";', ...template, 'let e = 5;']],
    ['a comment longer than a chunk and its read-ahead', ['let a = 1;', ...comment(20), 'let b = 2;', 'let c = 3;']],
    ['a comment running to the end', ['let a = 1;', ...comment(8)]],
    ['one line', ['let a = 1;']],
    ['nothing crossing', Array.from({ length: 23 }, (_, i) => `const v${i} = ${i};`)],
  ];
  for (const [what, lines] of cases) {
    const whole = highlightLines(lines.join('\n'), 'typescript')!;
    const c = lineColours(lines, 'typescript', SMALL)!;
    let steps = 0;
    while (c.step()) assert.ok(++steps < 100, what);
    assert.equal(c.exact, lines.length, what);
    assert.deepEqual(
      lines.map((_, i) => c.tokensOf(i)),
      whole,
      what,
    );
    assert.equal(c.step(), false, what);
  }
  assert.equal(lineColours(['x'], null), null);
  assert.equal(lineColours(['x'], 'lua'), null);
});

test('lineColours: a block far down is coloured on its own before the exact pass reaches it, then exactly', () => {
  const lines = ['let a = 1;', 'let b = 1;', '/* one', 'const inside = 2;', '*/', ...Array.from({ length: 20 }, (_, i) => `const v${i} = "s";`)];
  const whole = highlightLines(lines.join('\n'), 'typescript')!;
  const c = lineColours(lines, 'typescript', SMALL)!;
  // Nothing is highlighted until asked.
  assert.equal(c.tokensOf(20), undefined);
  c.want(19, 22);
  assert.deepEqual(
    [18, 19, 20, 21, 22].map((i) => c.tokensOf(i) !== undefined),
    [true, true, true, true, true],
  );
  assert.equal(c.tokensOf(17), undefined);
  assert.deepEqual(c.tokensOf(20), whole[20]);
  // Line 3 sits in a comment begun on line 2, in the block before its own: its block alone sees code, the exact pass
  // sees the comment.
  c.want(3, 4);
  assert.deepEqual(classesOf(c.tokensOf(3)!, 'const'), ['token', 'keyword']);
  c.step();
  assert.ok(c.exact >= 5);
  assert.deepEqual(classesOf(c.tokensOf(3)!, 'const'), ['token', 'comment']);
  assert.deepEqual(c.tokensOf(3), whole[3]);
});

test('diffTokens highlights up to 5,000 changes and only with a language', () => {
  const diffOf = (n: number) => {
    const body = Array.from({ length: n }, (_, i) => `+const v${i} = ${i};`).join('\n');
    return parseDiff(`diff --git a/x.ts b/x.ts\nnew file mode 100644\n--- /dev/null\n+++ b/x.ts\n@@ -0,0 +1,${n} @@\n${body}\n`)[0]!.hunks;
  };
  assert.ok(diffTokens(diffOf(MAX_DIFF_CHANGES), 'typescript'));
  assert.equal(diffTokens(diffOf(MAX_DIFF_CHANGES + 1), 'typescript'), null);
  assert.equal(diffTokens(diffOf(3), null), null);
});

// Which grammar a path gets, splitting a highlighted text into lines, and when a diff is highlighted.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { parseDiff } from 'react-diff-view';
import { diffTokens, highlightLines, MAX_DIFF_CHANGES, type SourceToken } from '../../../web/source/highlight';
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

test('diffTokens highlights up to 5,000 changes and only with a language', () => {
  const diffOf = (n: number) => {
    const body = Array.from({ length: n }, (_, i) => `+const v${i} = ${i};`).join('\n');
    return parseDiff(`diff --git a/x.ts b/x.ts\nnew file mode 100644\n--- /dev/null\n+++ b/x.ts\n@@ -0,0 +1,${n} @@\n${body}\n`)[0]!.hunks;
  };
  assert.ok(diffTokens(diffOf(MAX_DIFF_CHANGES), 'typescript'));
  assert.equal(diffTokens(diffOf(MAX_DIFF_CHANGES + 1), 'typescript'), null);
  assert.equal(diffTokens(diffOf(3), null), null);
});

// Uploaded files: name rules, unique names, adding without replacing, renaming, CSV parsing and reading for the viewer.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import * as U from '../../../web/library/uploads';
import { useTempHome } from '../../support/host';

async function files(): Promise<{ folder: string; root: string }> {
  const { root } = await useTempHome();
  const folder = join(root, 'projects', 'p1', 'files');
  mkdirSync(folder, { recursive: true });
  return { folder, root };
}

const dropped = (name: string, text: string): U.DroppedFile => {
  const bytes = new TextEncoder().encode(text);
  return { name, size: bytes.length, slice: async (a, b) => bytes.slice(a, b) };
};

test('file names: the rules in order, and unique names ignoring case', () => {
  const rules: [string, string | null][] = [
    [' ', U.NEEDS_NAME],
    ['a/b', U.NO_SLASH],
    ['a\\b', U.NO_SLASH],
    ['.env', U.NO_DOT],
    ['a\tb', U.NO_CONTROL],
    ['a\u007fb', U.NO_CONTROL],
    ['a\u2028b', U.NO_CONTROL],
    ['a'.repeat(252) + '.txt', U.TOO_LONG],
    ['report.pdf', null],
  ];
  for (const [name, want] of rules) assert.equal(U.checkFileName(name), want, name);
  // The case table the MCP server's file check runs too.
  const table = JSON.parse(readFileSync(join(process.env.MORVEX_SOURCE!, 'tests', 'fixtures', 'library_paths.json'), 'utf8')) as {
    fileNames: { valid: string[]; invalid: string[] };
  };
  for (const name of table.fileNames.valid) assert.equal(U.checkFileName(name), null, JSON.stringify(name));
  for (const name of table.fileNames.invalid) assert.notEqual(U.checkFileName(name), null, JSON.stringify(name));
  const unique: [string, string[], string][] = [
    ['report.pdf', ['Report.PDF'], 'report-2.pdf'],
    ['a.txt', ['a.txt', 'A-2.TXT'], 'a-3.txt'],
    ['Makefile', ['makefile'], 'Makefile-2'],
    ['.env', ['.env'], '.env-2'],
    ['archive.tar.gz', ['archive.tar.gz'], 'archive.tar-2.gz'],
    ['new.txt', ['old.txt'], 'new.txt'],
    // Names that differ only in Unicode normal form are one name.
    ['caf\u00e9.txt', ['cafe\u0301.txt'], 'caf\u00e9-2.txt'],
  ];
  for (const [name, taken, want] of unique) assert.equal(U.uniqueFileName(name, taken), want, name);
});

test('adding: unique names within a drop, a refused name stops the batch keeping earlier files, nothing replaced', async () => {
  const { folder, root } = await files();
  writeFileSync(join(folder, 'Report.PDF'), 'old');
  const inbox = join(root, 'in');
  mkdirSync(inbox);
  writeFileSync(join(inbox, 'report.pdf'), '%PDF-1.4 new');
  assert.deepEqual(await U.addFilesByPath('p1', [join(inbox, 'report.pdf')], ['Report.PDF']), ['report-2.pdf']);
  assert.equal(readFileSync(join(folder, 'Report.PDF'), 'utf8'), 'old');
  assert.deepEqual(await U.addDroppedFiles('p1', [dropped('a.txt', 'one'), dropped('a.txt', 'two')], []), ['a.txt', 'a-2.txt']);
  assert.equal(readFileSync(join(folder, 'a-2.txt'), 'utf8'), 'two');
  // A file that arrived after the view listed the folder keeps its bytes.
  writeFileSync(join(folder, 'b.txt'), 'arrived');
  await assert.rejects(
    U.addDroppedFiles('p1', [dropped('b.txt', 'mine'), dropped('.env', 'x'), dropped('c.txt', 'y')], ['a.txt']),
    (e: Error & { added?: string[] }) => {
      assert.equal(e.message, '.env: A file name cannot start with a dot.');
      assert.deepEqual(e.added, ['b-2.txt']);
      return true;
    },
  );
  assert.equal(readFileSync(join(folder, 'b.txt'), 'utf8'), 'arrived');
  assert.deepEqual(readdirSync(folder).sort(), ['Report.PDF', 'a-2.txt', 'a.txt', 'b-2.txt', 'b.txt', 'report-2.pdf']);
  assert.deepEqual(
    (await U.listUploads('p1')).map((u) => u.name),
    ['a-2.txt', 'a.txt', 'b-2.txt', 'b.txt', 'report-2.pdf', 'Report.PDF'],
  );
});

test('adding stores names in one normal form, and a copy that fails leaves no file and no name behind', async () => {
  const { folder, root } = await files();
  const nfd = 'cafe\u0301.txt';
  assert.deepEqual(await U.addDroppedFiles('p1', [dropped(nfd, 'one'), dropped('caf\u00e9.txt', 'two')], []), ['caf\u00e9.txt', 'caf\u00e9-2.txt']);
  assert.deepEqual(readdirSync(folder).sort(), ['caf\u00e9-2.txt', 'caf\u00e9.txt']);
  const broken: U.DroppedFile = {
    name: 'half.bin',
    size: 10 * 1048576,
    slice: async (a) => (a === 0 ? new Uint8Array(4 * 1048576) : Promise.reject(new Error('the drop went away'))),
  };
  await assert.rejects(U.addDroppedFiles('p1', [broken], []), { message: 'the drop went away' });
  await assert.rejects(U.addFilesByPath('p1', [join(root, 'missing.txt')], []), /no such file/i);
  assert.deepEqual(readdirSync(folder).sort(), ['caf\u00e9-2.txt', 'caf\u00e9.txt']);
  await assert.rejects(U.addDroppedFiles('p1', [dropped('x'.repeat(300), 'y')], []), { message: `${'x'.repeat(300)}: ${U.TOO_LONG}` });
});

test('renaming keeps the extension when none is typed and never replaces a file', async () => {
  const { folder } = await files();
  writeFileSync(join(folder, 'notes.txt'), 'n');
  writeFileSync(join(folder, 'a.txt'), 'a');
  assert.equal(await U.renameUpload('p1', 'a.txt', 'summary', []), 'summary.txt');
  // notes.txt is taken (in the folder, though the caller's list lacks it).
  assert.equal(await U.renameUpload('p1', 'summary.txt', '  Notes.TXT  ', []), 'Notes-2.TXT');
  assert.equal(readFileSync(join(folder, 'notes.txt'), 'utf8'), 'n');
  assert.equal(readFileSync(join(folder, 'Notes-2.TXT'), 'utf8'), 'a');
  await assert.rejects(U.renameUpload('p1', 'notes.txt', '.hidden', []), { message: U.NO_DOT });
});

test('parseDelimited: quotes, doubled quotes, line ends, no final empty row', () => {
  const cases: [string, string, string[][]][] = [
    ['a,"b ""c""",d\n', ',', [['a', 'b "c"', 'd']]],
    ['a,b"c,d', ',', [['a', 'b"c', 'd']]],
    ['\uFEFFx\ty\r\nz', '\t', [['x', 'y'], ['z']]],
    [
      '"line\nbreak",2\r3,4',
      ',',
      [
        ['line\nbreak', '2'],
        ['3', '4'],
      ],
    ],
    ['a,\n', ',', [['a', '']]],
    ['', ',', []],
  ];
  for (const [text, d, want] of cases) assert.deepEqual(U.parseDelimited(text, d), want, JSON.stringify(text));
});

test('sizes and what the viewer reads', async () => {
  const sizes: [number, string][] = [
    [1023, '1023 B'],
    [2000, '2.0 KB'],
    [1572864, '1.5 MB'],
    [3 * 1024 ** 3, '3.0 GB'],
  ];
  for (const [n, want] of sizes) assert.equal(U.sizeText(n), want);
  const { folder } = await files();
  const notUtf8 = Buffer.alloc(2000, 0xff);
  const table: [string, Buffer | string, Partial<U.ViewContent>][] = [
    ['big.log', Buffer.alloc(1572864, 0x61), { kind: 'other', why: U.TOO_BIG }],
    ['bad.txt', notUtf8, { kind: 'other', why: U.NOT_TEXT }],
    ['bad.bin', notUtf8, { kind: 'other' }],
    ['plain.weird', 'hello', { kind: 'text', text: 'hello', language: null }],
    ['lines.txt', 'x\n'.repeat(5000), { kind: 'other', why: 'Over the 5,000 lines this pane draws.' }],
    [
      't.csv',
      'a,b\n1,2\n',
      {
        kind: 'csv',
        rows: [
          ['a', 'b'],
          ['1', '2'],
        ],
      },
    ],
    ['t.tsv', 'a\tb\n', { kind: 'csv', rows: [['a', 'b']] }],
    ['main.ts', 'let a = 1;\n', { kind: 'text', language: 'typescript' }],
    ['p.svg', '<svg/>', { kind: 'picture', type: 'image/svg+xml' }],
  ];
  for (const [name, bytes, want] of table) {
    writeFileSync(join(folder, name), bytes);
    const got = await U.readUploadForView('p1', name);
    for (const [k, v] of Object.entries(want)) assert.deepEqual((got as unknown as Record<string, unknown>)[k], v, `${name}.${k}`);
    assert.equal(got.size, typeof bytes === 'string' ? Buffer.byteLength(bytes) : bytes.length);
  }
  assert.equal(U.fileKind('page.html').kind, 'text');
});

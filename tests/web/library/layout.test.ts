// The Library's folders in library.json: the path rule, normalising, the folder operations and the applier of edit_library.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import * as L from '../../../web/library/layout';
import { contentRev } from '../../../web/library/content';
import { useTempHome } from '../../support/host';

const fixture = JSON.parse(readFileSync(join(process.env.MORVEX_SOURCE!, 'tests', 'fixtures', 'library_paths.json'), 'utf8')) as {
  valid: string[];
  invalid: string[];
};

test('folder paths follow Unicode White_Space, not \\s or trim()', () => {
  for (const p of fixture.valid) assert.ok(L.isFolderPath(p), JSON.stringify(p));
  for (const p of fixture.invalid) assert.ok(!L.isFolderPath(p), JSON.stringify(p));
  assert.deepEqual(L.withAncestors('a/b/c'), ['a', 'a/b', 'a/b/c']);
});

test('normalising keeps valid folders with their ancestors and places under item kinds', () => {
  const cases: [string, unknown, L.Layout][] = [
    ['missing', undefined, { folders: [], places: {} }],
    ['ancestors', { folders: ['a/b/c', 3, '', 'x//y'] }, { folders: ['a', 'a/b', 'a/b/c'], places: {} }],
    ['a place brings its folder', { folders: [], places: { 'document:x': 'p/q' } }, { folders: ['p', 'p/q'], places: { 'document:x': 'p/q' } }],
    [
      'places dropped',
      { folders: 'no', places: { 'tile:t': 'a', nocolon: 'a', 'page:p': '', 'sketch:s': 'b/', 'file:f': 5, 'file:g.pdf': 'F' } },
      { folders: ['F'], places: { 'file:g.pdf': 'F' } },
    ],
    ['sorted by character codes', { folders: ['b', 'B', 'a'] }, { folders: ['B', 'a', 'b'], places: {} }],
  ];
  for (const [name, value, want] of cases) assert.deepEqual(L.normaliseLayout(value), want, name);
});

test('folder operations and their refusals', () => {
  let l = L.normaliseLayout({ folders: ['a', 'a/x', 'b'], places: { 'document:d': 'a/x', 'document:gone': 'b' } });
  assert.throws(() => L.makeFolder(l, '', '  '), { message: L.NEEDS_NAME });
  assert.throws(() => L.makeFolder(l, '', 'c/d'), { message: L.NO_SLASH });
  assert.throws(() => L.makeFolder(l, 'a', ' x '), { message: L.folderClash('x') });
  assert.deepEqual(L.makeFolder(l, 'a', ' New ').path, 'a/New');
  // Renaming carries the subtree and its places.
  const renamed = L.renameFolder(l, 'a', 'c');
  assert.equal(renamed.path, 'c');
  assert.deepEqual(renamed.layout.folders, ['b', 'c', 'c/x']);
  assert.equal(L.folderOf(renamed.layout, 'document', 'd'), 'c/x');
  assert.throws(() => L.moveFolder(l, 'a', 'a/x'), { message: L.insideItself('a') });
  assert.throws(() => L.moveFolder(l, 'a', 'a'), { message: L.insideItself('a') });
  assert.deepEqual(L.moveFolder(l, 'b', 'a').layout.folders, ['a', 'a/b', 'a/x']);
  // Removing: only empty folders; a place of a deleted item does not count, and goes with the folder.
  const existing = new Set(['document:d']);
  assert.equal(L.canRemoveFolder(l, 'a', existing), false);
  assert.equal(L.canRemoveFolder(l, 'a/x', existing), false);
  assert.throws(() => L.removeFolder(l, 'a/x', existing), { message: L.notEmpty('x') });
  l = L.removeFolder(l, 'b', existing);
  assert.deepEqual(l, { folders: ['a', 'a/x'], places: { 'document:d': 'a/x' } });
  l = L.carryPlace(l, 'document', 'd', 'e');
  assert.deepEqual(l.places, { 'document:e': 'a/x' });
  assert.deepEqual(L.dropPlace(l, 'document', 'e').places, {});
  assert.deepEqual(L.childFolders(L.normaliseLayout({ folders: ['z', 'a/b', 'B'] }), ''), ['a', 'B', 'z']);
});

async function library(text: string | null): Promise<string> {
  const { root } = await useTempHome();
  const folder = join(root, 'projects', 'p1');
  mkdirSync(folder, { recursive: true });
  const path = join(folder, 'library.json');
  if (text !== null) writeFileSync(path, text);
  return path;
}

test('the edit_library applier: refusals leave library.json byte-identical; a fresh rev writes', async () => {
  const start = '{"folders": ["Specs"], "places": {"document:plan": "Specs"}}';
  const existing = new Set(['document:plan', 'file:a.pdf']);
  const rev = contentRev(start);
  const cases: { name: string; rev: string; edit: L.LibraryEdit; error: string }[] = [
    { name: 'stale rev', rev: contentRev(''), edit: { folders: ['X'], moves: [] }, error: L.STALE_LIBRARY },
    { name: 'bad folder', rev, edit: { folders: ['ok', 'a//b'], moves: [] }, error: L.badFolderEntry('a//b') },
    {
      name: 'forged kinds and names',
      rev,
      edit: {
        folders: [],
        moves: [
          { kind: 'tile', name: 't', folder: '' },
          { kind: 'document', name: '../x', folder: '' },
        ],
      },
      error: L.noLongerHas(['the tile t', 'the document ../x']),
    },
    {
      name: 'no such folder',
      rev,
      edit: { folders: ['New'], moves: [{ kind: 'document', name: 'plan', folder: 'New/Sub' }] },
      error: L.noSuchFolder('New/Sub'),
    },
  ];
  for (const c of cases) {
    const path = await library(start);
    await assert.rejects(L.applyLibraryEdit('p1', c.rev, c.edit, existing), { message: c.error }, c.name);
    assert.equal(readFileSync(path, 'utf8'), start, c.name);
  }
  const path = await library(start);
  const got = await L.applyLibraryEdit(
    'p1',
    rev,
    {
      folders: ['Plans/2027'],
      moves: [
        { kind: 'file', name: 'a.pdf', folder: 'Plans' },
        { kind: 'document', name: 'plan', folder: '' },
      ],
    },
    existing,
  );
  assert.deepEqual(got, { folders: ['Plans', 'Plans/2027', 'Specs'], places: { 'file:a.pdf': 'Plans' } });
  assert.equal(readFileSync(path, 'utf8'), JSON.stringify(got, null, 2) + '\n');
  // A missing file has the empty text's rev.
  await library(null);
  assert.deepEqual((await L.applyLibraryEdit('p1', contentRev(''), { folders: ['A'], moves: [] }, existing)).folders, ['A']);
});

test('a library.json that is not JSON fails every change with its error line and is never written', async () => {
  const path = await library('{"folders": [');
  await assert.rejects(L.readLayout('p1'), /library\.json: /);
  await assert.rejects(
    L.updateLayout('p1', (l) => L.makeFolder(l, '', 'A').layout),
    /library\.json: /,
  );
  await assert.rejects(L.applyLibraryEdit('p1', contentRev('{"folders": ['), { folders: ['A'], moves: [] }, new Set()), /library\.json: /);
  assert.equal(readFileSync(path, 'utf8'), '{"folders": [');
});

test('a view change and an applied edit queued together both land', async () => {
  const path = await library(null);
  const [, applied] = await Promise.all([
    L.updateLayout('p1', (l) => L.makeFolder(l, '', 'Mine').layout),
    // Made on the empty file's rev: the view's change lands first, so the edit is refused rather than undoing it.
    L.applyLibraryEdit('p1', contentRev(''), { folders: ['Theirs'], moves: [] }, new Set()).catch((e: Error) => e.message),
  ]);
  assert.equal(applied, L.STALE_LIBRARY);
  assert.deepEqual(JSON.parse(readFileSync(path, 'utf8')).folders, ['Mine']);
});

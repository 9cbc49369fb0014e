import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { jsonPieces, jsonText, writeAtomic } from '../../../web/base/atomicWrite';
import { attentionPath, boardPath, projectJsonPath } from '../../../web/base/paths';
import { freezeData } from '../../../web/base/objects';
import { useTempHome } from '../../support/host';

test('writeAtomic replaces the file whole and leaves no temporary file after a failed rename', async () => {
  const { root } = await useTempHome();
  const target = join(root, 'board.json');
  await writeAtomic(target, 'one\n');
  await writeAtomic(target, 'two\n');
  assert.equal(readFileSync(target, 'utf8'), 'two\n');
  assert.deepEqual(readdirSync(root), ['board.json']);

  // A folder in the way makes the rename fail for real.
  const blocked = join(root, 'blocked.json');
  mkdirSync(join(blocked, 'inside'), { recursive: true });
  await assert.rejects(writeAtomic(blocked, 'x'), /EISDIR|ENOTEMPTY|EEXIST|directory/i);
  assert.deepEqual(readdirSync(root).sort(), ['blocked.json', 'board.json']);

  // A failed write is thrown as it is, and nothing is left either.
  await assert.rejects(writeAtomic(join(root, 'missing', 'x.json'), 'x'), /ENOENT/);
  assert.deepEqual(readdirSync(root).sort(), ['blocked.json', 'board.json']);
});

// The project folder is asked for once per window; a folder removed since (the project deleted, then made again) is
// made again by the write rather than failing it.
test("a board write after its project's folder was removed brings no folder back; the project made again, it lands", async () => {
  const { root, host } = await useTempHome();
  const folder = join(root, 'projects', 'p1');
  await writeAtomic(await projectJsonPath('p1'), '{}\n');
  await writeAtomic(await boardPath('p1'), 'one\n');
  let asked = 0;
  const exists = host.fileExists;
  const make = host.makeFolder;
  host.fileExists = async (path) => (asked++, exists(path));
  host.makeFolder = async (...args) => (asked++, make(...args));
  await writeAtomic(await boardPath('p1'), 'two\n');
  assert.equal(asked, 0, 'no host call to find the folder again');
  rmSync(folder, { recursive: true });
  await assert.rejects(writeAtomic(await boardPath('p1'), 'three\n'), /no such file or directory/i);
  // A file of the project not written before: its folder is not made either.
  await assert.rejects(async () => writeAtomic(await attentionPath('p1'), '{}\n'), /no such file or directory/i);
  assert.equal(existsSync(folder), false);
  await writeAtomic(await projectJsonPath('p1'), '{}\n');
  await writeAtomic(await boardPath('p1'), 'four\n');
  assert.equal(readFileSync(join(folder, 'board.json'), 'utf8'), 'four\n');
  assert.deepEqual(readdirSync(folder).sort(), ['board.json', 'project.json']);
});

test('jsonPieces join to the bytes of jsonText, whatever the value holds', () => {
  const card = {
    id: 'c1',
    title: 'é “quoted” \u2028 😀 \ud800 tab\t nl\n',
    n: [1, -0, 1.5e-7, NaN, Infinity],
    deep: { a: [], b: {}, c: [[{}], { x: [null] }] },
  };
  const withGetter = Object.defineProperty({}, 'live', { enumerable: true, get: () => 'read' });
  const cases: [string, unknown][] = [
    ['a board', { version: 2, tasks: [card, { id: 'c2', column: 'done' }], tabs: [] }],
    ['empty object', {}],
    ['every key dropped', { a: undefined, b: () => 1 }],
    ['dropped keys between kept ones', { a: 1, b: undefined, c: [undefined, () => 1, Symbol('s'), 2], d: Symbol('t') }],
    ['array holes', { tasks: [1, , 3] }],
    ['integer keys first, then insertion order', { b: 1, 2: 'two', a: [3], 1: 'one', 'quo"te\\': ['k'] }],
    ['strings, numbers and nulls at the top', { s: 'x\ny', n: 0, z: null, t: true }],
    ['an array of arrays and primitives', { rows: [[1, [2, []]], 'a', null, {}, []] }],
    ['a getter', withGetter],
    ['toJSON inside an element', { tasks: [{ at: new Date(0) }] }],
    ['toJSON on an element', { tasks: [new Date(0), { toJSON: (k: string) => `key ${k}` }] }],
    ['toJSON on a top-level value', { when: { toJSON: (k: string) => `key ${k}` }, list: [1] }],
    ['toJSON at the top', { toJSON: () => ({ replaced: [1] }) }],
    ['a top-level array', [{ a: 1 }, [2]]],
    ['a string', 'text'],
    ['null', null],
    ['a number box', Object(5)],
    ['a map', new Map([[1, 2]])],
    ['an object without a prototype', Object.assign(Object.create(null), { a: [1, { b: 2 }] })],
  ];
  for (const [name, value] of cases) assert.equal(jsonPieces(value).join(''), jsonText(value), name);
  // The board's cards are their own pieces, never one string.
  assert.ok(jsonPieces(cases[0]![1]).length > 4);
  // What JSON.stringify refuses is refused.
  const cyclic: { tasks: unknown[] } = { tasks: [] };
  cyclic.tasks.push({ back: cyclic });
  assert.throws(() => jsonPieces(cyclic), TypeError);
  assert.throws(() => jsonPieces({ tasks: [1n] }), TypeError);
});

test('jsonPieces keeps the text of frozen data by identity, and its bytes stay those of jsonText', () => {
  const shared = freezeData({ a: [1, { b: 'x\ny' }], c: {} });
  const first = freezeData({ id: 'c1', moves: [{ column: 'ready' }] });
  let value: unknown = { version: 2, tasks: [first, shared], top: shared, tabs: [shared] };
  const steps: [string, (v: Record<string, unknown> & { tasks: unknown[] }) => unknown][] = [
    ['the same value again', (v) => v],
    ['one element replaced', (v) => ({ ...v, tasks: [freezeData({ ...first, title: 't' }), shared] })],
    ['an element replaced by an equal copy', (v) => ({ ...v, tasks: v.tasks.map((t) => freezeData({ ...(t as object) })) })],
    ['elements reordered', (v) => ({ ...v, tasks: [...v.tasks].reverse() })],
    ['an element added and one removed', (v) => ({ ...v, tasks: [...v.tasks.slice(1), freezeData({ id: 'c2', list: [[]] })] })],
    ['a top-level value changed by copy', (v) => ({ ...v, top: freezeData({ ...shared, c: { d: 1 } }) })],
    ['a top-level value dropped', (v) => ({ ...v, top: undefined })],
  ];
  for (const [name, step] of steps) {
    value = step(value as Record<string, unknown> & { tasks: unknown[] });
    assert.equal(jsonPieces(value).join(''), jsonText(value), name);
  }
  // A Date is no frozen data: its holder's text follows it.
  const at = new Date(0);
  const holder = freezeData({ id: 'd', at });
  assert.equal(jsonPieces({ tasks: [holder] }).join(''), jsonText({ tasks: [holder] }));
  at.setTime(86_400_000);
  assert.equal(jsonPieces({ tasks: [holder] }).join(''), jsonText({ tasks: [holder] }));
});

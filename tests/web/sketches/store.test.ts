// The sketch store on real files in a temporary home: revs, conflicts, the history, agents' sketches, the wording of
// an edit and box links.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { sketchText, type SketchDoc } from '../../../web/sketches/format';
import {
  StaleRevError,
  applySketchEdit,
  checkBoxLink,
  deleteSketch,
  listSketches,
  newSketch,
  readBoxLink,
  readSketch,
  retitleSketch,
  sketchComments,
  sketchHistory,
  writeAgentSketch,
} from '../../../web/sketches/store';
import { describeSketchEdit } from '../../../web/sketches/describe';
import { gitDirect, gitOk, makeRepo, useTempHome } from '../../support/host';

const P = 'p1';
const fileOf = (root: string, name: string) => join(root, 'projects', P, 'sketches', `${name}.json`);
/** A state root holding the project's folder. */
async function projectHome() {
  const home = await useTempHome();
  mkdirSync(join(home.root, 'projects', P), { recursive: true });
  return home;
}
const agent = (over: Record<string, unknown> = {}) => ({
  name: 'flow',
  title: 'Flow',
  nodes: [{ id: 'a', label: 'A' }],
  edges: [],
  groups: [],
  positions: {},
  ...over,
});

test('new sketches: names from titles, never over a file already there; titles, lists and removal', async () => {
  const { root } = await projectHome();
  assert.deepEqual(await newSketch(P, 'Café Plan', []), { name: 'cafe-plan', title: 'Café Plan' });
  // The caller's list is stale: the file is found on disk.
  assert.deepEqual(await newSketch(P, 'Café Plan', []), { name: 'cafe-plan-2', title: 'Café Plan' });
  assert.equal(
    readFileSync(fileOf(root, 'cafe-plan'), 'utf8'),
    sketchText({ version: 1, name: 'cafe-plan', title: 'Café Plan', rev: 0, nodes: [], edges: [], groups: [], positions: {} }),
  );
  // Two at once on one title get two names.
  const both = await Promise.all([newSketch(P, 'Zed', []), newSketch(P, 'Zed', [])]);
  assert.deepEqual(both.map((s) => s.name).sort(), ['zed', 'zed-2']);
  assert.equal((await retitleSketch(P, 'zed', 'Alpha')).rev, 1);
  assert.deepEqual(
    (await listSketches(P)).map((s) => `${s.title}/${s.name}`),
    ['Alpha/zed', 'Café Plan/cafe-plan', 'Café Plan/cafe-plan-2', 'Zed/zed-2'],
  );
  await sketchComments.add(P, 'zed', { id: 'abcdef01', at: 1, from: 'you', anchor: { kind: 'sketch' }, body: 'x', replies: [] });
  await deleteSketch(P, 'zed');
  assert.deepEqual(readdirSync(join(root, 'projects', P, 'sketches')).sort(), ['cafe-plan-2.json', 'cafe-plan.json', 'comments', 'zed-2.json']);
  assert.deepEqual(readdirSync(join(root, 'projects', P, 'sketches', 'comments')), []);
  // One unreadable sketch fails the list.
  writeFileSync(fileOf(root, 'bad'), '{"version": 2}');
  await assert.rejects(listSketches(P), { message: 'This sketch is version 2, and only version 1 can be read.' });
  // The Library's list keeps the others and names the broken one by its name.
  assert.deepEqual(
    (await listSketches(P, 'byName')).map((s) => `${s.title}/${s.name}`),
    ['bad/bad', 'Café Plan/cafe-plan', 'Café Plan/cafe-plan-2', 'Zed/zed-2'],
  );
});

test('edits: one rev on, a stale rev or a failing op writes nothing, and two at once never both land', async () => {
  const { root } = await projectHome();
  await writeAgentSketch(P, agent());
  const { before, after } = await applySketchEdit(
    P,
    'flow',
    [
      { op: 'add_node', id: 'b', label: 'B' },
      { op: 'arrange', flow: 'left-to-right' },
    ],
    0,
  );
  assert.equal(before.rev, 0);
  assert.equal(after.rev, 1);
  assert.deepEqual(after.positions, { a: { x: 0, y: 0 }, b: { x: 87, y: 0 } });
  assert.equal(readFileSync(fileOf(root, 'flow'), 'utf8'), sketchText(after));
  const text = readFileSync(fileOf(root, 'flow'), 'utf8');
  await assert.rejects(applySketchEdit(P, 'flow', [{ op: 'remove_node', id: 'zz' }], 1), {
    name: 'DocOpError',
    message: 'op 0 (remove_node): there is no node `zz`. Add it first, or check the id.',
  });
  await assert.rejects(
    applySketchEdit(P, 'flow', [{ op: 'set_title', title: 'X' }], 0),
    (e: unknown) => e instanceof StaleRevError && e.doc.rev === 1 && e.expectedRev === 0,
  );
  assert.equal(readFileSync(fileOf(root, 'flow'), 'utf8'), text);

  // Two edits made against one rev: the first writes, the second finds the rev moved.
  for (let i = 0; i < 2; i++) await applySketchEdit(P, 'flow', [{ op: 'set_title', title: 'Flow' }], 1 + i);
  const two = await Promise.allSettled([
    applySketchEdit(P, 'flow', [{ op: 'add_node', id: 'c', label: 'C' }], 3),
    applySketchEdit(P, 'flow', [{ op: 'move', positions: { a: { x: 5, y: 5 } } }], 3),
  ]);
  assert.equal(two[0].status, 'fulfilled');
  assert.equal(
    two[1].status === 'rejected' && (two[1].reason as Error).message,
    '`flow` is at rev 4, and this change was made against rev 3. Nothing was written: read it again and redo the change on what is there now.',
  );
  assert.equal((await readSketch(P, 'flow')).rev, 4);

  // Forged names never become paths.
  for (const name of ['../board', 'Flow', '', '.'])
    await assert.rejects(applySketchEdit(P, name, [], 0), {
      message: `${JSON.stringify(name)} is not a sketch name: lower-case letters, digits and dashes.`,
    });
});

test('the history: undo, redo, undo write three revs; a change from elsewhere empties it', async () => {
  await projectHome();
  await writeAgentSketch(P, agent());
  const history = sketchHistory(P, 'flow');
  const edit = async (ops: unknown[], rev: number) => {
    const r = await applySketchEdit(P, 'flow', ops, rev);
    history.record(r);
    return r.after;
  };
  const one = await edit([{ op: 'add_node', id: 'b', label: 'B' }], 0);
  await edit([{ op: 'set_title', title: 'Two' }], 1);
  const undone = await history.undo();
  assert.equal(undone!.rev, 3);
  assert.deepEqual({ ...undone!, rev: 1 }, one);
  assert.equal((await history.redo())!.title, 'Two');
  const again = await history.undo();
  assert.equal(again!.rev, 5);
  assert.equal(again!.title, 'Flow');

  // An agent's edit lands in between: the next undo fails stale and both stacks empty.
  await applySketchEdit(P, 'flow', [{ op: 'add_node', id: 'z', label: 'Z' }], 5);
  await assert.rejects(history.undo(), StaleRevError);
  assert.deepEqual(history.sizes, { undo: 0, redo: 0 });
  assert.equal(await history.undo(), null);
});

test("agents' sketches: new, retried, over a moved or removed sketch, and refused ones", async () => {
  const { root } = await projectHome();
  const first = await writeAgentSketch(P, agent());
  assert.equal(first.rev, 0);
  const text = readFileSync(fileOf(root, 'flow'), 'utf8');
  assert.deepEqual(await writeAgentSketch(P, agent()), first);
  assert.equal(readFileSync(fileOf(root, 'flow'), 'utf8'), text);
  const cases: [string, unknown, string | RegExp][] = [
    [
      'another new sketch under a taken name',
      agent({ title: 'Other' }),
      'Flow was drawn while this waited to be written, so there is a picture here now that this was never made against. Nothing was written.',
    ],
    [
      'drawn over a rev that moved',
      agent({ rev: 3 }),
      '`flow` is at rev 0, and this change was made against rev 3. Nothing was written: read it again and redo the change on what is there now.',
    ],
    ['drawn over a removed sketch', agent({ name: 'gone', rev: 0 }), 'gone has been removed, so there is nothing left to draw over.'],
    ['a name climbing out', agent({ name: '../board' }), '"../board" is not a sketch name: lower-case letters, digits and dashes.'],
    [
      'a sketch breaking the format',
      agent({ name: 'bad', edges: [{ from: 'a', to: 'zz' }] }),
      '`edges[0].to` is `zz`, and there is no node with that id.',
    ],
    ['no sketch at all', 'flow', 'The request holds no sketch.'],
    ['a rev that is no whole number', agent({ rev: 1.5 }), "The sketch's rev is 1.5, not a whole number."],
  ];
  for (const [what, sketch, reason] of cases) await assert.rejects(writeAgentSketch(P, sketch), { message: reason }, what);
  assert.equal(readFileSync(fileOf(root, 'flow'), 'utf8'), text);
  assert.deepEqual(readdirSync(join(root, 'projects', P, 'sketches')), ['flow.json']);
  const over = await writeAgentSketch(P, agent({ rev: 0, title: 'Flow 2' }));
  assert.equal(over.rev, 1);
  assert.equal(over.title, 'Flow 2');
});

test('an edit_sketch proposal in one sentence', () => {
  const cases: [unknown[], string][] = [
    [
      [
        { op: 'add_node', id: 'a', label: 'A' },
        { op: 'add_node', id: 'b', label: 'B' },
        { op: 'update_node', id: 'a', label: 'X' },
        { op: 'add_edge', from: 'a', to: 'b' },
      ],
      'Add 2 boxes, rename 1 and add 1 arrow in the Flow sketch.',
    ],
    [
      [
        { op: 'add_node', id: 'a', label: 'A' },
        { op: 'add_edge', from: 'a', to: 'b' },
      ],
      'Add 1 box and add 1 arrow in the Flow sketch.',
    ],
    [[{ op: 'move', positions: { a: {}, b: {}, c: {} } }], 'Move 3 boxes in the Flow sketch.'],
    [[{ op: 'arrange', flow: 'left-to-right', keep: ['a', 'a'] }], 'Arrange the Flow sketch left to right and keep 1 box where they are.'],
    [[{ op: 'remove_edge' }, { op: 'arrange', flow: 'top-to-bottom' }], 'Remove 1 arrow in the Flow sketch. Arrange it top to bottom.'],
    [[{ op: 'set_title', title: 'Plan' }], 'Call the Flow sketch Plan.'],
    [
      [
        { op: 'update_edge', label: 'x', color: 'red' },
        { op: 'update_group', label: 'G' },
        { op: 'set_title', title: 'Plan' },
      ],
      'Change 1 arrow and rename 1 region in the Flow sketch. Call it Plan.',
    ],
    [[], 'Change the Flow sketch.'],
  ];
  for (const [ops, want] of cases) assert.equal(describeSketchEdit('Flow', ops), want);
});

test('box links: read strictly, checked against what the project still has', async () => {
  const cases: [unknown, unknown][] = [
    [{ link: { task: 'c1' } }, { task: 'c1' }],
    [{ link: { sketch: 'plan' } }, { sketch: 'plan' }],
    [{ link: { file: { repo: 'r', path: 'a.ts', endLine: 9 } } }, { file: { repo: 'r', path: 'a.ts' } }],
    [{ link: { file: { repo: 'r', path: 'a.ts', line: 3, endLine: 0 } } }, { file: { repo: 'r', path: 'a.ts', line: 3 } }],
    [{ link: { task: 'c1', page: 'x' } }, null],
    [{ link: { task: '' } }, null],
    [{ link: { task: 5 } }, null],
    [{ link: null }, null],
    ['text', null],
  ];
  for (const [data, want] of cases) assert.deepEqual(readBoxLink(data), want, JSON.stringify(data));

  const { root } = await useTempHome({ commands: { git_run: gitDirect } });
  const repo = await makeRepo();
  writeFileSync(join(repo, 'a.ts'), 'x\n');
  await gitOk(repo, 'add', 'a.ts');
  await gitOk(repo, 'commit', '-qm', 'a');
  // The checkout moves on: the link is checked on the default branch, not the working tree.
  await gitOk(repo, 'checkout', '-qb', 'work');
  writeFileSync(join(repo, 'b.ts'), 'y\n');
  const branch = 'main';
  mkdirSync(join(root, 'projects', P, 'sketches'), { recursive: true });
  writeFileSync(fileOf(root, 'plan'), '{}');
  const known = { tasks: [{ id: 'c1' }], repos: [{ name: 'r', path: repo, defaultBranch: branch }] };
  const checks: [Parameters<typeof checkBoxLink>[1], string | null][] = [
    [{ task: 'c1' }, null],
    [{ task: 'c2' }, 'This box links to card c2. The board no longer has it.'],
    [{ sketch: 'plan' }, null],
    [{ sketch: '../board' }, 'This box links to the sketch ../board. The project no longer has it.'],
    [{ document: 'plan' }, 'This box links to the document plan. The project no longer has it.'],
    [{ page: 'plan' }, 'This box links to the page plan. The project no longer has it.'],
    [{ file: { repo: 'r', path: 'a.ts' } }, null],
    [{ file: { repo: 'r', path: 'b.ts' } }, `This box links to b.ts. r no longer has it at ${branch}.`],
    [{ file: { repo: 'q', path: 'a.ts' } }, 'This box links to a.ts in q. The project no longer has that repo.'],
  ];
  for (const [link, want] of checks) assert.equal(await checkBoxLink(P, link, known), want, JSON.stringify(link));
});

test('a sketch file of megabytes reads as a small one: the same document, or the same sentence where its JSON breaks', async () => {
  const { root } = await projectHome();
  const n = 12000;
  const doc: SketchDoc = {
    version: 1,
    name: 'big',
    title: 'Big, "quoted" [x]',
    rev: 7,
    nodes: Array.from({ length: n }, (_, i) => ({ id: `n${i}`, label: `Box {${i}}, ü` })),
    edges: Array.from({ length: n - 1 }, (_, i) => ({ from: `n${i}`, to: `n${i + 1}` })),
    groups: [],
    positions: Object.fromEntries(Array.from({ length: n }, (_, i) => [`n${i}`, { x: i / 3, y: 5 - i }])),
  };
  const text = sketchText(doc);
  assert.ok(text.length > 1 << 20, `${text.length} characters`);
  mkdirSync(join(root, 'projects', P, 'sketches'), { recursive: true });
  const path = fileOf(root, 'big');
  writeFileSync(path, text);
  assert.deepStrictEqual(await readSketch(P, 'big'), doc);
  const broken: [string, string][] = [
    ['cut short', text.slice(0, -30)],
    ['a missing comma between arrows', text.replace('"to": "n5000"\n    },', '"to": "n5000"\n    }')],
    ['a bad token in the last place', text.replace(`"y": ${6 - n}`, `"y": ${6 - n}x`)],
    ['garbage after the object', text + '{}'],
  ];
  for (const [what, bad] of broken) {
    assert.notEqual(bad, text, what);
    writeFileSync(path, bad);
    let said = '';
    try {
      JSON.parse(bad);
    } catch (e) {
      said = (e as Error).message;
    }
    await assert.rejects(readSketch(P, 'big'), { message: `${path}: ${said}` }, what);
  }
});

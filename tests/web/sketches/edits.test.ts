// The editor's op builders, the toolbar's common look, message cleaning, and the view's anchors, badges and question.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { parseSketch, type SketchDoc } from '../../../web/sketches/format';
import { applySketchOps } from '../../../web/sketches/ops';
import { layoutFrom, boxesOf } from '../../../web/sketches/layout';
import { buildScene, SKETCH_THEME, targetOf } from '../../../web/sketches/scene';
import { arrowPlace } from '../../../web/sketches/canvas/badges';
import { fieldBox } from '../../../web/sketches/canvas/inlineField';
import * as E from '../../../web/sketches/edits';
import * as R from '../../../web/sketches/rail';
import { pendingSend, railPending } from '../../../web/comments/rail';
import type { ContentComment } from '../../../web/library/content';

const cw = SKETCH_THEME.characterWidth;
const flow: SketchDoc = parseSketch({
  version: 1,
  name: 'flow',
  title: 'Flow',
  rev: 3,
  nodes: [
    { id: 'a', label: 'Alpha', color: 'blue' },
    { id: 'b', label: 'Beta', group: 'g' },
    { id: 'c', label: 'Gamma', data: { link: { document: 'gone' } } },
  ],
  edges: [
    { from: 'a', to: 'b', label: 'calls' },
    { from: 'b', to: 'c', line: 'dashed', heads: 'both', color: 'red' },
  ],
  groups: [{ id: 'g', label: 'Group' }],
  positions: { a: { x: 0, y: 0 }, b: { x: 200, y: 0 }, c: { x: 400, y: 100 } },
});

function sceneOf(doc: SketchDoc) {
  const corners = new Map(Object.entries(doc.positions));
  return buildScene(doc, layoutFrom(boxesOf(doc, cw), doc.edges, corners), SKETCH_THEME);
}
const scene = sceneOf(flow);
const T = (sceneId: string) => targetOf(sceneId);

test('op builders: the ops each makes, and nothing when there is nothing to do', () => {
  const cases: [string, E.Built | null, unknown[] | null][] = [
    ['rename to the same label', E.renameBox(flow, 'a', '  Alpha '), null],
    ['rename blank', E.renameBox(flow, 'a', '   '), null],
    ['rename', E.renameBox(flow, 'a', ' Start '), [{ op: 'update_node', id: 'a', label: 'Start' }]],
    ['connect to nothing', E.connect(flow, 'a', null), null],
    ['connect to itself', E.connect(flow, 'a', 'a'), null],
    ['connect where the arrow exists', E.connect(flow, 'a', 'b'), null],
    ['connect the other way', E.connect(flow, 'b', 'a'), [{ op: 'add_edge', from: 'b', to: 'a' }]],
    ['group without boxes', E.group(flow, [], 'G'), null],
    ['group with a blank name', E.group(flow, ['a'], ' '), null],
    [
      'group',
      E.group(flow, ['a', 'c'], 'G'),
      [
        { op: 'add_group', id: 'g-2', label: 'G' },
        { op: 'update_node', id: 'a', group: 'g-2' },
        { op: 'update_node', id: 'c', group: 'g-2' },
      ],
    ],
    ['join where all are in', E.joinGroup(flow, ['b'], 'g'), null],
    ['join only those outside', E.joinGroup(flow, ['a', 'b'], 'g'), [{ op: 'update_node', id: 'a', group: 'g' }]],
    ['rename group to the same', E.renameGroup(flow, 'g', 'Group'), null],
    ['rename group', E.renameGroup(flow, 'g', 'Core'), [{ op: 'update_group', id: 'g', label: 'Core' }]],
    ['label to the same', E.labelArrow(flow, 'a>b', ' calls '), null],
    ['blank on an unlabelled arrow', E.labelArrow(flow, 'b>c', '  '), null],
    ['label cleared', E.labelArrow(flow, 'a>b', ''), [{ op: 'update_edge', from: 'a', to: 'b', label: null }]],
    ['label set', E.labelArrow(flow, 'b>c', 'reads'), [{ op: 'update_edge', from: 'b', to: 'c', label: 'reads' }]],
    ['colour already so', E.colour(flow, [T('a')], 'blue'), null],
    [
      'colour on each kind that differs',
      E.colour(flow, [T('a'), T('b'), T('group:g'), T('a>b'), T('diagram:')], 'blue'),
      [
        { op: 'update_node', id: 'b', color: 'blue' },
        { op: 'update_group', id: 'g', color: 'blue' },
        { op: 'update_edge', from: 'a', to: 'b', color: 'blue' },
      ],
    ],
    ['colour off', E.colour(flow, [T('a'), T('b')], null), [{ op: 'update_node', id: 'a', color: null }]],
    ['line to the default', E.lineOrHeads(flow, [T('a>b'), T('b>c')], { line: 'solid' }), [{ op: 'update_edge', from: 'b', to: 'c', line: null }]],
    ['heads unchanged', E.lineOrHeads(flow, [T('b>c'), T('a')], { heads: 'both' }), null],
    ['heads none', E.lineOrHeads(flow, [T('a>b')], { heads: 'none' }), [{ op: 'update_edge', from: 'a', to: 'b', heads: 'none' }]],
    ['reset nothing', E.resetLook(flow, [T('b'), T('a>b'), T('group:g')]), null],
    [
      'reset',
      E.resetLook(flow, [T('a'), T('b>c')]),
      [
        { op: 'update_node', id: 'a', color: null },
        { op: 'update_edge', from: 'b', to: 'c', color: null, line: null, heads: null },
      ],
    ],
    ['remove nothing that exists', E.remove(flow, [T('x'), T('diagram:')]), null],
    // a>b touches a removed box and goes with it; b>c does not and is removed by name.
    [
      'remove',
      E.remove(flow, [T('b>c'), T('a>b'), T('a'), T('group:g')]),
      [
        { op: 'remove_edge', from: 'b', to: 'c' },
        { op: 'remove_node', id: 'a' },
        { op: 'remove_group', id: 'g' },
      ],
    ],
  ];
  for (const [what, built, ops] of cases) {
    assert.deepEqual(built?.ops ?? null, ops, what);
    // Every list the builders make is one the op engine takes.
    if (built) applySketchOps(flow, built.ops);
  }
});

test('a new box: its id among the boxes, centred on the point, every box placed; blank text adds nothing', () => {
  const laidOut = { ...flow, positions: { a: { x: 0, y: 0 } } };
  const sc = sceneOf({ ...flow });
  assert.equal(E.addBox(laidOut, sc, '   ', { x: 0, y: 0 }, cw), null);
  assert.equal(E.addConnectedBox(laidOut, sc, 'a', '\n ', { x: 0, y: 0 }, cw), null);
  const made = E.addConnectedBox(laidOut, sc, 'a', ' Login ', { x: 100.4, y: 50 }, cw)!;
  assert.equal(made.id, 'login');
  // "Login" is 62 × 34.
  assert.deepEqual(made.ops, [
    { op: 'add_node', id: 'login', label: 'Login' },
    { op: 'move', positions: { a: { x: 0, y: 0 }, b: { x: 200, y: 0 }, c: { x: 400, y: 100 }, login: { x: 69, y: 33 } } },
    { op: 'add_edge', from: 'a', to: 'login' },
  ]);
  assert.equal(E.addBox(flow, scene, 'Alpha', { x: 0, y: 0 }, cw)!.id, 'alpha');
  assert.equal(E.addBox({ ...flow, nodes: [...flow.nodes, { id: 'alpha', label: 'x' }] }, scene, 'Alpha', { x: 0, y: 0 }, cw)!.id, 'alpha-2');
  const after = applySketchOps(laidOut, made.ops);
  assert.deepEqual(after.positions.login, { x: 69, y: 33 });
});

test('the toolbar reads the common colour and the common arrow style', () => {
  assert.equal(E.commonColour(flow, [T('a')]), 'blue');
  assert.equal(E.commonColour(flow, [T('a'), T('b')]), undefined);
  assert.equal(E.commonColour(flow, [T('b'), T('group:g'), T('a>b')]), null);
  assert.equal(E.commonColour(flow, [T('gone'), T('a')]), 'blue');
  assert.equal(E.commonStyle(flow, [T('a')]), null);
  assert.deepEqual(E.commonStyle(flow, [T('a>b')]), { line: 'solid', heads: 'end' });
  assert.deepEqual(E.commonStyle(flow, [T('a>b'), T('b>c')]), { line: undefined, heads: undefined });
});

test('a failed op reads without its number and name, first letter upper-cased', () => {
  for (const [raw, clean] of [
    ['op 0 (add_edge): there is no node `x`.', 'There is no node `x`.'],
    ['op 12: unknown op.', 'Unknown op.'],
    ['nothing to strip here', 'Nothing to strip here'],
    ['an op 1 (x): inside stays', 'An op 1 (x): inside stays'],
  ] as const)
    assert.equal(E.cleanMessage(raw), clean);
  try {
    applySketchOps(flow, [{ op: 'add_edge', from: 'a', to: 'x' }]);
    assert.fail('the op should fail');
  } catch (e) {
    assert.match(E.cleanMessage((e as Error).message), /^[A-Z`]/);
    assert.doesNotMatch(E.cleanMessage((e as Error).message), /^op /);
  }
});

const comment = (id: string, anchor: unknown, more: Partial<ContentComment> = {}): ContentComment =>
  ({ id, at: 1, from: 'you', anchor, body: 'x', replies: [], ...more }) as ContentComment;

test('anchors: the selection gives one, cards say what it is on and whether it is still drawn', () => {
  assert.deepEqual(R.anchorOfSelection([T('a')]), { kind: 'node', id: 'a' });
  assert.deepEqual(R.anchorOfSelection([T('a>b')]), { kind: 'edge', from: 'a', to: 'b' });
  for (const sel of [[], [T('a'), T('b')], [T('group:g')], [T('diagram:')]]) assert.deepEqual(R.anchorOfSelection(sel), { kind: 'sketch' });
  const gone = { ...flow, nodes: flow.nodes.filter((n) => n.id !== 'b'), edges: [] };
  const cases: [SketchDoc, R.SketchAnchor, { head: string; line: string }, string][] = [
    [flow, { kind: 'sketch' }, { head: 'On', line: 'The whole sketch' }, 'diagram:'],
    [flow, { kind: 'node', id: 'b' }, { head: 'On', line: 'Beta' }, 'b'],
    [gone, { kind: 'node', id: 'b' }, { head: 'No longer drawn', line: 'b' }, 'b'],
    [flow, { kind: 'edge', from: 'a', to: 'b' }, { head: 'On', line: 'Alpha → Beta' }, 'a>b'],
    [gone, { kind: 'edge', from: 'a', to: 'b' }, { head: 'No longer drawn', line: 'Alpha → b' }, 'a>b'],
  ];
  for (const [doc, a, header, sceneId] of cases) {
    assert.deepEqual(R.anchorHeader(doc, a), header);
    assert.equal(R.sceneIdOfAnchor(a), sceneId);
  }
  assert.equal(R.newCommentTitle(flow, { kind: 'node', id: 'a' }), 'Comment on alpha');
  assert.equal(R.newCommentTitle(flow, { kind: 'sketch' }), 'Comment on the whole sketch');
});

test('badges: links first, then a count per drawn anchor of open comments, then "+" beside a lone selection', () => {
  const comments = [
    comment('1', { kind: 'node', id: 'b' }),
    comment('2', { kind: 'node', id: 'b' }),
    comment('3', { kind: 'node', id: 'b' }, { resolved: true }),
    comment('4', { kind: 'edge', from: 'c', to: 'a' }),
    comment('5', { kind: 'sketch' }),
  ];
  const badges = R.sketchBadges(flow, scene, comments, [T('b')], SKETCH_THEME);
  assert.deepEqual(
    badges.map((b) => [b.sceneId, b.text, b.fill]),
    [
      ['c', '↗', '#2c5688'],
      ['b', '2', '#1f7fcc'],
      ['diagram:', '1', '#1f7fcc'],
      ['b', '+', '#1f4068'],
    ],
  );
  const [link, count, whole, add] = badges;
  assert.deepEqual(link!.link, { document: 'gone' });
  assert.deepEqual(link!.place, { kind: 'corner', at: { x: 400, y: 100 }, shift: { x: 0, y: 0 } });
  const beta = scene.byId.get('b')!;
  assert.deepEqual(count!.place, { kind: 'corner', at: { x: beta.x + beta.w, y: beta.y }, shift: { x: 0, y: 0 } });
  assert.deepEqual(whole!.place, { kind: 'corner', at: { x: scene.bounds!.x + scene.bounds!.w, y: scene.bounds!.y }, shift: { x: 13, y: -13 } });
  assert.deepEqual(add!.place, { kind: 'corner', at: { x: beta.x + beta.w, y: beta.y }, shift: { x: 13, y: -13 } });
  assert.equal(add!.adds, true);
  // On an arrow the "+" sits 22 world units further back than the count would.
  const onArrow = R.sketchBadges(flow, scene, [], [T('a>b')], SKETCH_THEME);
  const plus = onArrow.find((b) => b.adds)!;
  assert.equal(plus.place.kind, 'arrow');
  if (plus.place.kind === 'arrow') assert.equal(plus.place.back, (arrowPlace(plus.place.arrow, SKETCH_THEME) as { back: number }).back + 22);
  // Two boxes, a region or nothing selected: no "+"; an empty sketch has no whole-sketch badge.
  for (const sel of [[T('a'), T('b')], [T('group:g')], []]) assert.ok(!R.sketchBadges(flow, scene, [], sel, SKETCH_THEME).some((b) => b.adds));
  const empty = parseSketch({ version: 1, name: 'e', title: 'E', rev: 0, nodes: [], edges: [], groups: [], positions: {} });
  assert.deepEqual(R.sketchBadges(empty, sceneOf(empty), [comment('5', { kind: 'sketch' })], [], SKETCH_THEME), []);
});

test('Send: what it carries, the pending count, and the question it asks', () => {
  const list = [comment('1a2b3c4d', { kind: 'node', id: 'b' }), comment('99999999', { kind: 'sketch' }, { resolved: true })];
  const replies = { '1a2b3c4d': ' why? ', '99999999': 'ignored', nope: 'dropped' };
  assert.equal(railPending(list, replies, null), 1);
  assert.equal(railPending(list, replies, { anchor: { kind: 'sketch' }, text: '  ' }), 1);
  assert.equal(railPending(list, replies, { anchor: { kind: 'sketch' }, text: 'new' }), 2);
  const { send, typed } = pendingSend(list, replies, null, 7);
  assert.deepEqual(typed, ['1a2b3c4d']);
  assert.deepEqual(send, { replies: [{ comment: '1a2b3c4d', reply: { at: 7, from: 'you', body: 'why?' } }] });
  const withDraft = pendingSend(list, {}, { anchor: { kind: 'node', id: 'a' }, text: ' look ' }, 7, () => 'abcdef01');
  assert.deepEqual(withDraft.send.thread, { id: 'abcdef01', at: 7, from: 'you', anchor: { kind: 'node', id: 'a' }, body: 'look', replies: [] });
  assert.equal(R.answerText(['1a2b3c4d'], 'flow'), 'Answer comment 1a2b3c4d on the sketch "flow".');
  assert.equal(R.answerText(['1a2b3c4d', 'abcdef01'], 'flow'), 'Answer comments 1a2b3c4d, abcdef01 on the sketch "flow".');
});

test('the name field covers its rectangle, at least 140 × 28, with type that follows the zoom within 12 to 28 px', () => {
  const rect = { x: 10, y: 20, w: 100, h: 34 };
  const cases: [number, { x: number; y: number; w: number; h: number; font: number }][] = [
    // Small on screen: the minimum size, centred on the rectangle.
    [1, { x: -10, y: 20, w: 140, h: 34, font: 13 }],
    [0.5, { x: -40, y: 4.5, w: 140, h: 28, font: 12 }],
    [3, { x: 30, y: 60, w: 300, h: 102, font: 28 }],
  ];
  for (const [scale, want] of cases) assert.deepEqual(fieldBox(rect, { scale, x: 0, y: 0 }), want, `scale ${scale}`);
  assert.deepEqual(fieldBox(rect, { scale: 1, x: 5, y: -5 }), { x: -5, y: 15, w: 140, h: 34, font: 13 });
});

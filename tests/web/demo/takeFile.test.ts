// The take file: the YAML subset's grammar and messages, the take's checks and messages, paths and the demo variables.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { demoEnv, parseYaml, readTake, resolveTakePath } from '../../../web/demo/takeFile';

const HEAD = 'window:\n  width: 900\n  height: 600\nrepo: ../repo\nagent:\n  recording: demo\n  bin: bin\n';
const read = (text: string) => readTake(text, '/home/u/takes', '/home/u');
const withScene = (scene: string) => read(`${HEAD}scenes:\n  - name: s\n${scene.replace(/^/gm, '    ')}\n`);

test('the YAML subset reads its forms', () => {
  const cases: [string, string, unknown][] = [
    ['single quotes with a doubled quote', "a: 'it''s'", { a: "it's" }],
    ['yes stays text', 'a: yes', { a: 'yes' }],
    ['1.50 is a number', 'a: 1.50', { a: 1.5 }],
    ['minus and whole numbers', 'a: -3\nb: 007', { a: -3, b: 7 }],
    ['booleans and nulls', 'a: true\nb: false\nc: null\nd: ~\ne:', { a: true, b: false, c: null, d: null, e: null }],
    ['double quotes as JSON', 'a: "x\\u0023 # y"', { a: 'x# # y' }],
    ['comments cut after a blank, not inside a word or quotes', "a: b#c # d\nb: 'e # f' # g\n# whole line\n", { a: 'b#c', b: 'e # f' }],
    ['a list of maps at the key indent', 'l:\n- a: 1\n  b: 2\n- x', { l: [{ a: 1, b: 2 }, 'x'] }],
    ['a list item on the next, deeper line', 'l:\n  -\n    a: 1\n  -', { l: [{ a: 1 }, null] }],
    ['a scalar item holding a quoted colon', 'l:\n  - "a: b"\n  - c:d', { l: ['a: b', 'c:d'] }],
    ['a block keeps inner indents and blank lines, drops trailing ones', 'a: |\n  one\n\n    two\n\nb: 1', { a: 'one\n\n  two', b: 1 }],
    ['tab and one space count the same', 'a:\n\tb: 1\n c: 2', { a: { b: 1, c: 2 } }],
    ['an empty file', '\n# only a comment\n', {}],
  ];
  for (const [name, text, want] of cases) assert.deepEqual(parseYaml(text), want, name);
});

test('the YAML subset names the line and what is wrong', () => {
  const cases: [string, string][] = [
    ['a:\n\tb: 1\n  c: 2', 'line 3: indented too far'],
    ['a: 1\nnot a key', 'line 2: expected `key: value`'],
    [': 1', 'line 1: expected `key: value`'],
    ['a: 1\na: 2', 'line 2: a is given twice'],
    ['l:\n  - a\n  b: 1', 'line 3: expected a list item'],
    ['a: |\nb: 1', 'line 1: a `|` block with nothing under it'],
    ['a: "open', 'line 1: a double-quoted string that does not close'],
    ["a: 'open", 'line 1: a single-quoted string that does not close'],
    ['  a: 1\nb: 2', 'line 2: indented less than the line before it and matches no key'],
  ];
  for (const [text, message] of cases) assert.throws(() => parseYaml(text), { message }, text);
});

test('a whole take reads with its defaults and paths', () => {
  const take = read(
    `${HEAD}pane:\n  columns: 100\n  rows: 30\nscenes:\n  - name: pick\n    pick-repo:\n  - name: card\n    at: 0\n    cut: true\n    new-card:\n      title: Fix it\n      body: |\n        Line one.\n        Line two.\n  - name: wait\n    wait: review\n  - name: look\n    open:\n      tab: terminal\n      view: transcript\n`,
  );
  assert.deepEqual(take.window, { x: 0, y: 0, width: 900, height: 600 });
  // The two dots are not folded: the folder, a slash and the text.
  assert.equal(take.repo, '/home/u/takes/../repo');
  assert.deepEqual(take.agent, { recording: 'demo', pace: 1, bin: '/home/u/takes/bin', record: false });
  assert.deepEqual(take.pane, { columns: 100, rows: 30 });
  assert.deepEqual(take.scenes, [
    { name: 'pick', action: { kind: 'pick-repo' } },
    { name: 'card', at: 0, cut: true, action: { kind: 'new-card', title: 'Fix it', body: 'Line one.\nLine two.' } },
    { name: 'wait', action: { kind: 'wait', column: 'review' } },
    { name: 'look', action: { kind: 'open', tab: 'terminal', view: 'transcript' } },
  ]);
});

test('take paths', () => {
  const cases: [string, string, string][] = [
    ['~', '/home/u/takes', '/home/u'],
    ['~/r', '/home/u/takes', '/home/u/r'],
    ['/abs/./r', '/home/u/takes', '/abs/./r'],
    ['./a/././b', '/home/u/takes', '/home/u/takes/a/b'],
    ['../repo', '/home/u/takes', '/home/u/takes/../repo'],
    ['r', '/', '/r'],
  ];
  for (const [text, folder, want] of cases) assert.equal(resolveTakePath(text, folder, '/home/u'), want, text);
});

test('the take checks name the key path', () => {
  const top: [string, string][] = [
    ['repo: r\n', 'window is a map of keys.'],
    ['window:\n  width: 0\n  height: 1\n', 'window.width is above zero.'],
    ['window:\n  width: 1\n  height: tall\n', 'window.height is a number.'],
    ['window:\n  width: 1\n  height: 1\nagent:\n  recording: r\n  bin: b\n', 'repo is missing.'],
    [`${HEAD.replace('  bin: bin\n', '')}`, 'agent.bin is missing.'],
    [`${HEAD}  pace: 0\n`, 'agent.pace is above zero.'],
    [`${HEAD}  record: yes\n`, 'agent.record is true or false.'],
    [`${HEAD}pane:\n  columns: 1.5\n  rows: 2\n`, 'pane.columns is a whole number.'],
    [`${HEAD}scenes: many\n`, 'scenes is a list.'],
    [`${HEAD}scenes:\n  - pause: 1\n`, "scene 1's name is missing."],
    [`${HEAD}scenes:\n  - name: start\n    pause: 1\n`, 'scene start: the marks use that name.'],
    [`${HEAD}scenes:\n  - name: a\n    jump: 1\n`, 'scene a: jump is not an action.'],
    [
      `${HEAD}scenes:\n  - name: a\n    move:\n      cards: all\n      to: ready\n    pause: 100\n`,
      'scene a needs one action, one of pick-repo, assistant, new-card, start, wait, wait-cards, move, open, attach, comment, submit, approve, pause.',
    ],
    [`${HEAD}scenes:\n  - name: a\n    at: -1\n    pause: 1\n`, 'scene a: at is zero or more.'],
    [`${HEAD}scenes:\n  - name: a\n    cut: 1\n    pause: 1\n`, 'scene a: cut is true or false.'],
  ];
  for (const [text, message] of top) assert.throws(() => read(text), { message }, text);

  const scenes: [string, string][] = [
    ['pick-repo: now', 'scene s: pick-repo takes nothing.'],
    ['new-card:\n  title: a\n  tags: b', 'scene s: new-card takes title, body, not tags.'],
    ['new-card:\n  title: "a\\nb"', 'scene s: new-card.title is one line.'],
    ['wait: later', 'scene s: wait names a column, one of backlog, ready, development, review, approved, done.'],
    ['move:\n  cards: all\n  to: doing', 'scene s: move.to names a column, one of backlog, ready, development, review, approved, done.'],
    ['open:\n  view: terminal', 'scene s: open.view goes with the terminal tab.'],
    ['open:\n  card: A\n  view: transcript', 'scene s: open.view goes with the terminal tab.'],
    ['open:\n  tab: diff', 'scene s: open.tab is one of task, files, terminal.'],
    ['open:\n  tab: terminal\n  view: diff', 'scene s: open.view is one of transcript, terminal.'],
    ['open: {}', 'scene s: open is a map of keys.'],
    ['wait-cards: 2.5', 'scene s: wait-cards is a whole number.'],
    ['comment:\n  file: a.ts\n  line: 0\n  text: t', 'scene s: comment.line is above zero.'],
    ['approve:\n  title: A', 'scene s: approve takes card, not title.'],
    ['pause: 0', 'scene s: pause is above zero.'],
  ];
  for (const [scene, message] of scenes) assert.throws(() => withScene(scene), { message }, scene);
});

test('the demo variables', () => {
  const take = read(`${HEAD}  pace: 1.5\npane:\n  columns: 100\n  rows: 30\n`);
  assert.deepEqual(demoEnv(take, '/usr/bin:/bin'), {
    MORVEX_DEMO: 'demo',
    MORVEX_DEMO_PACE: '1.5',
    PATH: '/home/u/takes/bin:/usr/bin:/bin',
    MORVEX_DEMO_PANE: '100x30',
  });
  // Recording, no pane, no PATH: no empty element that would name the current folder.
  const rec = read(`${HEAD}  record: true\n`);
  assert.deepEqual(demoEnv(rec, ''), { MORVEX_DEMO_RECORD: 'demo', MORVEX_DEMO_PACE: '1', PATH: '/home/u/takes/bin' });
});

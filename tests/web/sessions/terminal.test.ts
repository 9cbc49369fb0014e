import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Terminal } from '@xterm/headless';
import {
  MOUSE_START,
  PtySizer,
  applyPrivateModes,
  decideKey,
  followMouseModes,
  leavesTerminal,
  wheel,
  type KeyLike,
  type MouseState,
} from '../../../web/sessions/terminal';

const key = (over: Partial<KeyLike>): KeyLike => ({
  type: 'keydown',
  key: 'a',
  ctrlKey: false,
  shiftKey: false,
  altKey: false,
  metaKey: false,
  ...over,
});

test('keys: clipboard shortcuts never reach the terminal, Shift+Enter is a new line', () => {
  const cases: [string, KeyLike, boolean, string][] = [
    ['plain letter', key({}), false, 'terminal'],
    ['Ctrl+C interrupts the agent', key({ key: 'c', ctrlKey: true }), false, 'terminal'],
    ['Ctrl+Shift+C copies', key({ key: 'C', ctrlKey: true, shiftKey: true }), false, 'copy'],
    ['Ctrl+Shift+C key-up goes nowhere', key({ type: 'keyup', key: 'C', ctrlKey: true, shiftKey: true }), false, 'page'],
    ['Ctrl+Shift+V pastes the clipboard', key({ key: 'V', ctrlKey: true, shiftKey: true }), false, 'paste'],
    ['Ctrl+Shift+V key-up goes nowhere', key({ type: 'keyup', key: 'V', ctrlKey: true, shiftKey: true }), false, 'page'],
    ['Ctrl+Alt+Shift+V is not a paste', key({ key: 'V', ctrlKey: true, shiftKey: true, altKey: true }), false, 'terminal'],
    ['Cmd+V on a Mac', key({ key: 'v', metaKey: true }), true, 'page'],
    ['Cmd+C on a Mac is the page copy', key({ key: 'c', metaKey: true }), true, 'page'],
    ['Ctrl+Shift+C on a Mac reaches the terminal', key({ key: 'C', ctrlKey: true, shiftKey: true }), true, 'terminal'],
    ['Shift+Enter', key({ key: 'Enter', shiftKey: true }), false, 'newline'],
    ['Shift+Enter keypress', key({ type: 'keypress', key: 'Enter', shiftKey: true }), false, 'page'],
    ['Enter', key({ key: 'Enter' }), false, 'terminal'],
  ];
  for (const [what, k, mac, want] of cases) assert.equal(decideKey(k, mac), want, what);
  assert.equal(
    decideKey(key({ key: 'x' }), false, (k) => k.key === 'x'),
    'page',
    'the caller keeps its keys',
  );
});

test("the card pane's terminal: only the named key leaves; Tab, Ctrl+N and Escape stay with the agent", () => {
  const cases: [string, KeyLike, string][] = [
    ['F6 leaves', key({ key: 'F6' }), 'page'],
    ['Ctrl+Shift+Tab leaves', key({ key: 'Tab', ctrlKey: true, shiftKey: true }), 'page'],
    ["Shift+F6 is the program's", key({ key: 'F6', shiftKey: true }), 'terminal'],
    ['Tab', key({ key: 'Tab' }), 'terminal'],
    ['Shift+Tab', key({ key: 'Tab', shiftKey: true }), 'terminal'],
    ['Ctrl+N', key({ key: 'n', ctrlKey: true }), 'terminal'],
    ['Escape', key({ key: 'Escape' }), 'terminal'],
  ];
  for (const [what, k, want] of cases) assert.equal(decideKey(k, false, leavesTerminal), want, what);
});

test('private modes: mouse modes switch tracking and sgr; mixed sequences pass on', () => {
  const cases: [string, (number | number[])[], boolean, Partial<MouseState>, boolean][] = [
    ['1000 and 1006 set', [1000, 1006], true, { tracking: true, sgr: true }, true],
    ['9 sets tracking', [9], true, { tracking: true, sgr: false }, true],
    ['1003 with a sub-parameter', [[1003, 1]], true, { tracking: true }, true],
    ['a cursor mode beside', [1000, 25], true, { tracking: true }, false],
    ['cursor mode alone', [25], true, { tracking: false }, false],
    ['no parameters', [], true, { tracking: false }, false],
  ];
  for (const [what, params, set, want, swallow] of cases) {
    const got = applyPrivateModes(MOUSE_START, params, set);
    assert.equal(got.swallow, swallow, what);
    for (const [k, v] of Object.entries(want)) assert.equal(got.state[k as keyof MouseState], v, what);
  }
  const on = applyPrivateModes(MOUSE_START, [1002, 1006], true).state;
  assert.deepEqual(applyPrivateModes(on, [1002], false).state, { tracking: false, sgr: true, partial: 0 });
});

test('an emulator never sees a sequence of mouse modes only', () => {
  const term = new Terminal({ cols: 80, rows: 24, allowProposedApi: true });
  let state = MOUSE_START;
  followMouseModes(
    term,
    () => state,
    (s) => (state = s),
  );
  const write = (data: string) => new Promise<void>((r) => term.write(data, r));
  return (async () => {
    await write('\x1b[?1000;1006h');
    assert.equal(state.tracking && state.sgr, true);
    assert.equal(term.modes.mouseTrackingMode, 'none', 'swallowed');
    await write('\x1b[?1000l\x1b[?1000;25h');
    assert.equal(state.tracking, true);
    assert.equal(term.modes.mouseTrackingMode, 'vt200', 'passed on');
    term.dispose();
  })();
});

const at = { column: 10, row: 5, columns: 80, rows: 24 };
const tracking: MouseState = { tracking: true, sgr: true, partial: 0 };

test('wheel reports', () => {
  const line = (deltaY: number, over: object = {}) => ({ deltaY, deltaMode: 1, shiftKey: false, ...over });
  const cases: [string, MouseState, object, typeof at, string | null, boolean][] = [
    ['no tracking: own scrollback', MOUSE_START, line(-1), at, null, true],
    ['sgr up', tracking, line(-1), at, '\x1b[<64;10;5M', false],
    ['sgr down by a page', tracking, line(3, { deltaMode: 2 }), at, '\x1b[<65;10;5M', false],
    ['legacy up', { ...tracking, sgr: false }, line(-1), at, '\x1b[M' + String.fromCharCode(96, 42, 37), false],
    ['shift sends nothing', tracking, line(-1, { shiftKey: true }), at, null, false],
    ['no vertical movement', tracking, line(0), at, null, false],
    ['clamped to the terminal', tracking, line(1), { column: 200, row: 0, columns: 80, rows: 24 }, '\x1b[<65;80;1M', false],
    [
      'legacy numbers stop at 95 so each stays one byte',
      { ...tracking, sgr: false },
      line(1),
      { column: 150, row: 60, columns: 200, rows: 60 },
      '\x1b[M' + String.fromCharCode(97, 127, 92),
      false,
    ],
  ];
  for (const [what, state, ev, cell, send, own] of cases) {
    const got = wheel(state, ev as never, cell, 16);
    assert.equal(got.send, send, what);
    assert.equal(got.own, own, what);
  }
});

test('pixel wheel steps add up: three 20-pixel steps over 16-pixel cells make one report', () => {
  let state = tracking;
  const sent: (string | null)[] = [];
  for (let i = 0; i < 3; i++) {
    const got = wheel(state, { deltaY: -20, deltaMode: 0, shiftKey: false }, at, 16);
    state = got.state;
    sent.push(got.send);
  }
  assert.deepEqual(sent, [null, null, '\x1b[<64;10;5M']);
  assert.ok(Math.abs(state.partial - -0.125) < 1e-9, `the fraction stays: ${state.partial}`);
  // A large step is not scaled down.
  assert.equal(wheel(tracking, { deltaY: 64, deltaMode: 0, shiftKey: false }, at, 16).send, '\x1b[<65;10;5M');
});

function recorder(openGate?: Promise<void>, openError?: Error) {
  const log: string[] = [];
  const sizer = new PtySizer({
    subscribe: async () => {
      log.push('subscribe');
      return () => log.push('unsubscribe');
    },
    open: async (c, r) => {
      log.push(`open ${c}x${r}`);
      await openGate;
      if (openError) throw openError;
    },
    resize: async (c, r) => void log.push(`resize ${c}x${r}`),
    close: async () => void log.push('close'),
    failed: (e) => log.push(`failed ${(e as Error).message}`),
  });
  return { log, sizer };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

test('pty: subscribe before open, resize only on change and after the open', async () => {
  let release!: () => void;
  const gate = new Promise<void>((r) => (release = r));
  const { log, sizer } = recorder(gate);
  sizer.size(80, 24);
  sizer.size(100, 30);
  await settle();
  assert.deepEqual(log, ['subscribe', 'open 80x24'], 'a size before the open answers waits');
  release();
  await sizer.opened();
  await settle();
  sizer.size(100, 30);
  await settle();
  sizer.size(100, 31);
  await settle();
  await sizer.unmount();
  assert.deepEqual(log, ['subscribe', 'open 80x24', 'resize 100x30', 'resize 100x31', 'unsubscribe', 'close']);
});

test('pty: unmount before the first size opens nothing; a failed open keeps no subscription', async () => {
  const quiet = recorder();
  await quiet.sizer.unmount();
  quiet.sizer.size(80, 24);
  assert.deepEqual(quiet.log, []);

  const bad = recorder(undefined, new Error('no such session'));
  bad.sizer.size(80, 24);
  assert.equal(await bad.sizer.opened(), false);
  bad.sizer.size(90, 24);
  await bad.sizer.unmount();
  await settle();
  assert.deepEqual(bad.log, ['subscribe', 'open 80x24', 'unsubscribe', 'failed no such session']);
});

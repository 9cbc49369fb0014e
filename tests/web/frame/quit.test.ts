import assert from 'node:assert/strict';
import { appendFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, test } from 'node:test';
import { QuitFlow, waitingLine, type QuitParts } from '../../../web/frame/quit';
import { resetQuestions, setOpenQuestions } from '../../../web/proposals/questions';
import type { Timers } from '../../../web/frame/timers';
import { useTempHome } from '../../support/host';

const LONG = 'A card title that is forty-five characters ok';

test('the waiting line', () => {
  assert.equal(LONG.length, 45);
  for (const [names, line] of [
    [['x'], 'Quit waits on x'],
    [[LONG], `Quit waits on ${LONG.slice(0, 39)}…`],
    [[LONG, 'b', 'c'], `Quit waits on ${LONG.slice(0, 39)}… and 2 more`],
    [['x'.repeat(40)], `Quit waits on ${'x'.repeat(40)}`],
    [['the merge queue', 'y'], 'Quit waits on the merge queue and 1 more'],
  ] as [string[], string][])
    assert.equal(waitingLine(names), line);
});

/** Timers the test fires by hand. */
class Ticks implements Timers {
  jobs: (() => void)[] = [];
  stopped = 0;
  every(_ms: number, fn: () => void) {
    this.jobs.push(fn);
    return () => void this.stopped++;
  }
  after(_ms: number, fn: () => void) {
    return this.every(0, fn);
  }
}

async function setup(states: Record<string, string | null>) {
  const sessions = ['morvex-c1', 'morvex-c2', 'morvex-c3', 'morvex-actions', 'morvex-shell', 'morvex-stray', 'other'];
  const { host, root } = await useTempHome({
    commands: {
      asks_queued: () => null,
      quit_waiting: () => null,
      quit_heard: () => null,
      owns_agents: () => false,
      list_sessions: () => sessions,
      kill_session: () => null,
      'plugin:process|exit': () => null,
      'plugin:fs|write_text_file': (a) => void appendFileSync(String(a.path), String(a.data)),
    },
  });
  for (const p of ['p', 'p2']) mkdirSync(join(root, 'projects', p), { recursive: true });
  writeFileSync(
    join(root, 'projects', 'p', 'board.json'),
    JSON.stringify({
      version: 2,
      tasks: [
        { id: 'c1', title: 'Resting' },
        { id: 'c2', title: LONG },
        { id: 'c3', title: 'Unknown' },
      ],
    }),
  );
  const shown: string[] = [];
  const ticks = new Ticks();
  const parts: Partial<QuitParts> = {
    sessionState: async (_p, card) => states[card] ?? null,
    notice: (t) => shown.push(t),
    isMac: () => false,
    timers: ticks,
  };
  const flow = new QuitFlow(parts);
  return { host, root, flow, shown, ticks, calls: (cmd: string) => host.calls.filter((c) => c.cmd === cmd).map((c) => c.args) };
}

/** Waits until `probe` holds (event handlers run on their own promises). */
async function until(probe: () => boolean, ms = 5000): Promise<void> {
  for (const end = Date.now() + ms; !probe(); await new Promise((r) => setTimeout(r, 10))) if (Date.now() > end) throw new Error('timed out');
}

describe('quit flow', () => {
  beforeEach(() => resetQuestions());

  test('quitting answers open questions, ends resting sessions, keeps working ones, exits 0', async () => {
    const s = await setup({ c1: 'idle', c2: 'working', c3: null });
    await s.flow.start();
    await setOpenQuestions('p', ['q1', 'q2']);
    await setOpenQuestions('p2', ['q3']);
    s.host.emit('morvex://quit', null);
    await until(() => s.calls('plugin:process|exit').length > 0);
    assert.equal(s.calls('quit_heard').length, 1);
    assert.deepEqual(s.calls('kill_session'), [{ task: 'c1' }]);
    assert.deepEqual(s.calls('plugin:process|exit'), [{ code: 0 }]);
    const said = (p: string) =>
      readFileSync(join(s.root, 'projects', p, 'events', 'assistant.jsonl'), 'utf8')
        .trim()
        .split('\n')
        .map((l) => JSON.parse(l).morvex);
    assert.deepEqual(said('p'), [
      { type: 'said', ask: 'q1', text: 'Morvex was quit before this was answered.' },
      { type: 'said', ask: 'q2', text: 'Morvex was quit before this was answered.' },
    ]);
    assert.deepEqual(said('p2'), [{ type: 'said', ask: 'q3', text: 'Morvex was quit before this was answered.' }]);
    // The native side was told at start, at each change and when each list was emptied.
    assert.deepEqual(s.calls('asks_queued').at(-1), { queued: {} });
    assert.deepEqual(s.calls('asks_queued')[0], { queued: {} });
    assert.deepEqual(s.calls('quit_waiting'), [{ waiting: null }]);
  });

  test("quitting reads each card's log: only idle and gone agents end; one waiting on a prompt keeps its question", async () => {
    const s = await setup({});
    // The flow's own reader of the card logs, not a stand-in.
    const flow = new QuitFlow({ notice: (t) => s.shown.push(t), isMac: () => false, timers: s.ticks });
    const events = join(s.root, 'projects', 'p', 'events');
    mkdirSync(events, { recursive: true });
    const hook = (event: string) => JSON.stringify({ at: 1, hook: { hook_event_name: event, session_id: 's' } });
    const logs: Record<string, string[]> = {
      c1: ['UserPromptSubmit', 'Stop'],
      c2: ['UserPromptSubmit', 'PermissionRequest', 'Notification'],
      c3: ['UserPromptSubmit', 'SessionEnd'],
    };
    for (const [card, lines] of Object.entries(logs)) writeFileSync(join(events, `${card}.jsonl`), lines.map(hook).join('\n') + '\n');
    await flow.quit(false);
    assert.deepEqual(s.calls('kill_session'), [{ task: 'c1' }, { task: 'c3' }]);
    assert.deepEqual(await flow.waitsOn(), [], 'a waiting agent does not hold quit-when-finished either');
  });

  test('a failed exit is shown', async () => {
    const s = await setup({});
    s.host.commands['plugin:process|exit'] = () => {
      throw 'no exit';
    };
    await s.flow.start();
    s.host.emit('morvex://quit-now', null);
    await until(() => s.shown.length > 0);
    assert.deepEqual(s.shown, ['Could not quit: no exit']);
    assert.equal(s.calls('owns_agents').length, 0);
  });

  test('quit when agents finish waits, shows the line, and quits once nothing works', async () => {
    const states: Record<string, string | null> = { c1: 'idle', c2: 'working', c3: 'idle' };
    const s = await setup(states);
    await s.flow.start();
    s.host.emit('morvex://quit-when-finished', null);
    await until(() => s.calls('quit_waiting').length > 1);
    assert.deepEqual(s.calls('quit_waiting').at(-1), { waiting: `Quit waits on ${LONG.slice(0, 39)}…` });
    states.c3 = null;
    states.c1 = 'working';
    s.ticks.jobs[0]!();
    await until(() => s.calls('quit_waiting').length > 2);
    assert.deepEqual(s.calls('quit_waiting').at(-1), { waiting: 'Quit waits on Resting and 2 more' });
    assert.equal(s.calls('plugin:process|exit').length, 0);
    states.c1 = states.c2 = states.c3 = 'idle';
    s.ticks.jobs[0]!();
    await until(() => s.calls('plugin:process|exit').length > 0);
    assert.deepEqual(s.calls('plugin:process|exit'), [{ code: 0 }]);
    assert.equal(s.ticks.stopped, 1);
  });

  test('cancel quit leaves the mode and clears the line; a failed check is shown and retried', async () => {
    const s = await setup({ c2: 'working' });
    await s.flow.start();
    s.host.commands.list_sessions = () => {
      throw 'tmux is gone';
    };
    s.host.emit('morvex://quit-when-finished', null);
    await until(() => s.shown.length > 0);
    assert.deepEqual(s.shown, ['Could not check which agents are still working: tmux is gone']);
    assert.equal(s.flow.waiting, true);
    s.host.emit('morvex://cancel-quit', null);
    await until(() => !s.flow.waiting);
    assert.equal(s.flow.waiting, false);
    assert.deepEqual(s.calls('quit_waiting').at(-1), { waiting: null });
  });

  test('Ctrl+Q quits once; auto-repeat and other keys do not', async () => {
    const s = await setup({});
    let prevented = 0;
    const key = (k: Partial<{ key: string; ctrlKey: boolean; metaKey: boolean; repeat: boolean }>) =>
      s.flow.onKey({ key: 'q', ctrlKey: false, metaKey: false, repeat: false, preventDefault: () => void prevented++, ...k });
    assert.equal(key({ key: 'q' }), false);
    assert.equal(key({ key: 'Q', ctrlKey: true, repeat: true }), true);
    assert.equal(key({ key: 'Q', metaKey: true }), true);
    assert.equal(key({ key: 'q', ctrlKey: true }), true);
    await until(() => s.calls('plugin:process|exit').length > 0);
    assert.equal(prevented, 3);
    assert.equal(s.calls('owns_agents').length, 1);
    assert.equal(s.calls('plugin:process|exit').length, 1);
  });
});

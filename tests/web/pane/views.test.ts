// The session views in a DOM: the transcript's folds and chips, the dock's key, the panel's banners
// and transcript following, and the window area's checks.
import { click, render } from '../../support/dom';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { act, createElement, useState } from 'react';
import type { Entry, TranscriptState } from '../../../web/agents/transcript/entries';
import { setHost } from '../../../web/base/host';
import type { SessionAgent } from '../../../web/pane/sessionPanel';
import { SessionPanel, type SessionPanelProps } from '../../../web/pane/view/SessionPanel';
import { TerminalArea } from '../../../web/pane/view/TerminalArea';
import { TranscriptView } from '../../../web/pane/view/TranscriptView';
import { historyWalker } from '../../../web/agents/transcript/text';
import { nodeHost } from '../../support/host';
import { markdownRenderer } from '../../../web/ui/MarkdownView';

setHost(nodeHost({ home: '/home/me' }));
// The renderer's module, loaded as the page loads it.
await markdownRenderer.load();

const tool = (name: string, id: string, done = 1): Entry => ({ kind: 'tool', name, args: '', count: 1, done, ids: [id], results: [] });
const text = (t: string): Entry => ({ kind: 'text', text: t, open: false });
const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 10))));

test('transcript: five finished tools, a text and another run show one closed fold; three show flat', async () => {
  const five = ['Read', 'Grep', 'Bash', 'Edit', 'Write'].map((n, i) => tool(n, `a${i}`));
  const { container, unmount } = await render(
    createElement(TranscriptView, { entries: [...five, text('Done.'), tool('Read', 'b1'), tool('Bash', 'b2')], working: false }),
  );
  try {
    const folds = container.querySelectorAll('.tx-fold-button');
    assert.equal(folds.length, 1);
    assert.equal(folds[0]!.textContent, '▸ 5 tool calls');
    assert.equal(container.querySelectorAll('.tx-tool').length, 2, 'only the later run is drawn');
    await click(folds[0]!);
    assert.equal(container.querySelector('.tx-fold-button')!.textContent, '▾ 5 tool calls');
    assert.equal(container.querySelectorAll('.tx-tool').length, 7);
    assert.equal(container.querySelectorAll('.tx-shell').length, 2, 'Bash in the shell style');
  } finally {
    await unmount();
  }
  const flat = await render(
    createElement(TranscriptView, { entries: [tool('Read', 'x1'), tool('Grep', 'x2'), tool('Edit', 'x3'), text('ok')], working: true }),
  );
  try {
    assert.equal(flat.container.querySelectorAll('.tx-fold-button').length, 0);
    assert.equal(flat.container.querySelectorAll('.tx-tool').length, 3);
    assert.ok(flat.container.querySelector('.tx-spinner'), 'working ends in a spinner');
  } finally {
    await flat.unmount();
  }
});

test('transcript: the last run starts open; a tool line shows its count, caret and results', async () => {
  const run: Entry[] = [
    { kind: 'tool', name: 'Read', args: 'a.ts', count: 3, done: 3, ids: ['1', '2', '3'], results: ['one', 'two'] },
    tool('Grep', '4'),
    tool('Edit', '5'),
    { kind: 'tool', name: 'Bash', args: 'npm test', count: 1, done: 0, ids: ['6'], results: [] },
  ];
  const { container, unmount } = await render(createElement(TranscriptView, { entries: run, working: false }));
  try {
    assert.equal(container.querySelector('.tx-fold-button')!.textContent, '▾ 6 tool calls');
    const lines = [...container.querySelectorAll('.tx-tool')];
    assert.equal(lines[0]!.querySelector('.tx-call')!.textContent, '● Read×3 a.ts');
    assert.equal(lines[0]!.querySelector('.tx-result')!.textContent, '⎿ one · two');
    assert.ok(lines[3]!.querySelector('.tx-caret'), 'a running tool blinks');
    assert.equal(lines[0]!.querySelector('.tx-caret'), null);
  } finally {
    await unmount();
  }
});

test('transcript: a "Lines:" header becomes a chip; agent text goes through Markdown, user text stays plain', async () => {
  const entries: Entry[] = [
    { kind: 'user', text: 'Lines: api · src/a.ts:3–7\n\nwhy?' },
    { kind: 'user', text: '<b>bold?</b>' },
    text('**Because** <img src=x onerror=alert(1)>'),
    { kind: 'text', text: '**still**', open: true },
    { kind: 'note', text: 'The turn ended without a reply.' },
    { kind: 'proposal', id: 'p1' },
  ];
  const renderProposal = (id: string) => createElement('span', { className: 'prop' }, `proposal ${id}`);
  const { container, unmount } = await render(createElement(TranscriptView, { entries, working: false, renderProposal }));
  try {
    const users = container.querySelectorAll('.tx-user');
    const chip = users[0]!.querySelector('.tx-chip')!;
    assert.equal(chip.textContent, 'a.ts:3–7');
    assert.equal(chip.getAttribute('title'), 'api · src/a.ts:3–7');
    assert.equal(users[0]!.querySelector('.tx-user-text')!.textContent, 'why?');
    assert.equal(users[1]!.querySelector('.tx-user-text')!.textContent, '<b>bold?</b>');
    const md = container.querySelector('.md.tx-text')!;
    assert.equal(md.querySelector('strong')!.textContent, 'Because');
    assert.equal(md.querySelector('img'), null, 'no raw HTML');
    assert.equal(container.querySelector('.tx-open')!.textContent, '**still**');
    assert.equal(container.querySelector('.tx-note')!.textContent, 'The turn ended without a reply.');
    assert.equal(container.querySelector('.prop')!.textContent, 'proposal p1');
  } finally {
    await unmount();
  }
});

/** A transcript reader the test drives: `push` sets the state it reports. */
function fakeReader(fail?: string) {
  const calls: string[] = [];
  let set: ((s: TranscriptState) => void) | null = null;
  const agent: SessionAgent = {
    id: 'claude',
    label: 'Claude Code',
    trustDialog: true,
    transcript: {
      watch: async (path, s) => {
        if (fail) throw new Error(fail);
        calls.push(`watch ${path}`);
        set = s;
        return () => calls.push(`stop ${path}`);
      },
    },
  };
  const push = (entries: Entry[], extra: Partial<TranscriptState> = {}) =>
    act(async () => set!({ entries, usage: null, model: null, working: false, cwd: null, ...extra }));
  return { agent, calls, push };
}

function panelProps(over: Partial<SessionPanelProps>): SessionPanelProps {
  return {
    card: 'c1',
    transcriptPath: null,
    run: null,
    repoPath: '/home/me/work/api',
    repoName: 'api',
    trusted: null,
    agent: { id: 'agy', label: 'Antigravity' },
    sub: 'working',
    running: true,
    development: true,
    folded: false,
    bar: false,
    height: null,
    onHeight: () => {},
    onFold: () => {},
    onTerminal: () => {},
    onResume: () => {},
    onProblem: () => {},
    ...over,
  };
}

test('session panel: Ctrl+I toggles folding with focus in the composer', async () => {
  function Harness() {
    const [folded, setFolded] = useState(false);
    return createElement(SessionPanel, panelProps({ folded, onFold: setFolded, composer: createElement('textarea', { id: 'composer' }) }));
  }
  const { container, unmount } = await render(createElement(Harness));
  try {
    const composer = container.querySelector('#composer') as HTMLTextAreaElement;
    composer.focus();
    assert.equal(document.activeElement, composer);
    const press = (over: object) =>
      act(
        async () =>
          void composer.dispatchEvent(
            new window.KeyboardEvent('keydown', { key: 'i', bubbles: true, cancelable: true, ...over }) as unknown as Event,
          ),
      );
    assert.ok(container.querySelector('.session-dock.open'));
    await press({ ctrlKey: true });
    assert.equal(container.querySelector('.session-dock.open'), null, 'folded');
    assert.equal(container.querySelector('.dock-show')!.textContent, 'Transcript ▴ Ctrl+I');
    assert.equal(container.querySelector('.dock-bar')!.getAttribute('title'), 'Show transcript · Ctrl+I');
    await press({ ctrlKey: true, shiftKey: true });
    assert.equal(container.querySelector('.session-dock.open'), null, 'Ctrl+Shift+I is not the key');
    await press({ metaKey: true });
    assert.ok(container.querySelector('.session-dock.open'), 'Cmd+I opens it again');
    assert.ok(container.querySelector('#composer'), 'the composer stays');
    await click(container.querySelector('.dock-collapse')!);
    assert.equal(container.querySelector('.session-dock.open'), null);
  } finally {
    await unmount();
  }
});

test('session panel: banners, the empty text and the bar', async () => {
  const cases: [string, Partial<SessionPanelProps>, string | null, string | null][] = [
    ['waiting on a prompt', { sub: 'waiting' }, 'The agent is waiting on a prompt. It exists only in the terminal.', 'Open terminal'],
    ['stopped', { running: false, sub: null }, 'This session stopped.', 'Resume session'],
    ['working', {}, null, null],
  ];
  for (const [what, over, text, button] of cases) {
    const { container, unmount } = await render(createElement(SessionPanel, panelProps(over)));
    try {
      const b = container.querySelector('.session-banner');
      assert.equal(b?.querySelector('span')?.textContent ?? null, text, what);
      assert.equal(b?.querySelector('button')?.textContent ?? null, button, what);
      assert.equal(
        container.querySelector('.session-empty')!.textContent,
        'Antigravity writes no transcript. The session shows in the terminal.',
        what,
      );
    } finally {
      await unmount();
    }
  }
  const { container, unmount } = await render(createElement(SessionPanel, panelProps({ running: false, sub: null, bar: true })));
  try {
    assert.equal(container.querySelector('.dock-state')!.textContent, 'stopped');
    assert.equal(container.querySelector('.session-banner'), null, 'bar mode shows the bar alone');
    assert.equal(container.querySelector('.dock-terminal')!.getAttribute('title'), 'Open raw terminal');
  } finally {
    await unmount();
  }
});

test('session panel: follows the transcript, reports said texts, usage and cwd; the trust wait', async () => {
  const { agent, calls, push } = fakeReader();
  const said: string[][] = [];
  const usage: unknown[] = [];
  const cwds: (string | null)[] = [];
  const base = panelProps({
    agent,
    trusted: ['/home/me/other'],
    onSaid: (t) => said.push(t),
    onUsage: (u) => usage.push(u),
    onCwd: (c) => cwds.push(c),
  });
  const r = await render(createElement(SessionPanel, base));
  try {
    await settle();
    assert.deepEqual(calls, [], 'no path, no finder: nothing to follow');
    assert.equal(
      r.container.querySelector('.session-banner span')!.textContent,
      'The session is waiting for you to trust ~/work/api. Claude Code asks in the terminal.',
    );
    assert.equal(r.container.querySelector('.session-empty'), null);
  } finally {
    await r.unmount();
  }
  const view = await render(createElement(SessionPanel, { ...base, transcriptPath: '/t/s1.jsonl' }));
  try {
    await settle();
    assert.deepEqual(calls, ['watch /t/s1.jsonl']);
    assert.equal(view.container.querySelector('.session-empty')!.textContent, 'Nothing said yet in this session.');
    await push([{ kind: 'user', text: 'hello' }, text('Hi.')], {
      usage: { input: 1, output: 2, cacheRead: 3, cacheWrite: 4 },
      model: 'm1',
      cwd: '/w',
    });
    assert.deepEqual(said.at(-1), ['hello']);
    assert.deepEqual(usage.at(-1), { input: 1, output: 2, cacheRead: 3, cacheWrite: 4, model: 'm1' });
    assert.equal(cwds.at(-1), '/w');
    assert.equal(view.container.querySelector('.dock-last')!.textContent, 'Hi.');
    assert.equal(view.container.querySelector('.dock-model')!.textContent, 'm1');
    const saidCount = said.length;
    await push([{ kind: 'user', text: 'hello' }, text('Hi.'), text('More.')], {
      usage: { input: 1, output: 2, cacheRead: 3, cacheWrite: 4 },
      model: 'm1',
      cwd: '/w',
    });
    assert.equal(said.length, saidCount, 'the same said texts are not reported again');
  } finally {
    await view.unmount();
  }
  assert.deepEqual(calls, ['watch /t/s1.jsonl', 'stop /t/s1.jsonl']);

  const problems: string[] = [];
  const failing = fakeReader('no such file');
  const bad = await render(
    createElement(SessionPanel, panelProps({ agent: failing.agent, transcriptPath: '/t/x.jsonl', onProblem: (p) => problems.push(p) })),
  );
  try {
    await settle();
    assert.deepEqual(problems, ['Could not read the session transcript: no such file']);
  } finally {
    await bad.unmount();
  }
});

test('terminal area: a window that is gone, and a failing check', async () => {
  let answer: boolean | Error = false;
  const h = nodeHost({
    home: '/home/me',
    commands: {
      has_window: () => {
        if (answer instanceof Error) throw answer.message;
        return answer;
      },
    },
  });
  setHost(h);
  const problems: string[] = [];
  let left = 0;
  const props = {
    id: 'c1',
    session: 'morvex-c1',
    agentLabel: 'Claude Code',
    window: 'tests',
    onProblem: (p: string) => problems.push(p),
    onLeave: () => left++,
  };
  const { container, unmount } = await render(createElement(TerminalArea, props));
  try {
    await settle();
    assert.deepEqual(h.calls.at(-1), { cmd: 'has_window', args: { card: 'c1', window: 'tests' } });
    assert.equal(container.querySelector('.terminal-where')!.textContent, 'tests window');
    const gone = container.querySelector('[data-testid="window-gone"]')!;
    assert.equal(gone.querySelector('p')!.textContent, 'The tests window has ended.');
    assert.equal(gone.querySelector('pre'), null);
    await click(gone.querySelector('button')!);
    assert.equal(left, 1);
  } finally {
    await unmount();
  }
  answer = new Error('tmux hung');
  const why = 'The tests failed.\nexit 1\nsee above';
  const again = await render(createElement(TerminalArea, { ...props, why }));
  try {
    await settle();
    assert.deepEqual(problems, ['Could not ask tmux about the tests window: tmux hung']);
    assert.equal(again.container.querySelector('[data-testid="window-gone"]'), null, 'nothing below the bar before an answer');
  } finally {
    await again.unmount();
  }
  answer = false;
  const told = await render(createElement(TerminalArea, { ...props, why }));
  try {
    await settle();
    const gone = told.container.querySelector('[data-testid="window-gone"]')!;
    assert.equal(gone.querySelector('p')!.textContent, 'The tests failed.');
    assert.equal(gone.querySelector('pre')!.textContent, 'exit 1\nsee above');
  } finally {
    await told.unmount();
  }
  setHost(nodeHost({ home: '/home/me' }));
});

test('history walker on a text field: the caret goes to the end; leaving starts over from the draft', async () => {
  const field = document.createElement('textarea');
  document.body.appendChild(field);
  field.value = 'draft';
  field.setSelectionRange(2, 2);
  const walker = historyWalker(
    () => ['first', 'second'],
    () => field.value,
    (t) => (field.value = t),
    () => field,
  );
  const up = { key: 'ArrowUp', ctrlKey: false, shiftKey: false, altKey: false, metaKey: false };
  assert.equal(walker.walk(up), true);
  assert.equal(field.value, 'second');
  await new Promise((r) => setTimeout(r, 5));
  assert.equal(field.selectionStart, 'second'.length);
  assert.equal(walker.walk({ ...up, key: 'ArrowDown' }), true);
  assert.equal(field.value, 'draft');
  assert.equal(walker.walk({ ...up, key: 'Enter' }), false);
  walker.walk(up);
  walker.leave();
  field.value = 'new';
  assert.equal(walker.walk({ ...up, key: 'ArrowDown' }), false, 'after leaving there is nothing below the draft');
  assert.equal(walker.walk(up), true);
  assert.equal(field.value, 'second');
  field.remove();
});

// What the first screen does not draw comes in modules of its own: the built page leaves them out and its style sheet
// holds their styles; a module that cannot load shows its sentence in place of its view and is tried again on the next
// use; Markdown shows as text until its renderer is in.
import { render } from '../../support/dom';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { act, createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { setHost } from '../../../web/base/host';
import { lazy, lazyFailedText, lazyView } from '../../../web/ui/lazy';
import { MarkdownView, markdownRenderer } from '../../../web/ui/MarkdownView';
import { nodeHost } from '../../support/host';

setHost(nodeHost({ home: '/home/me' }));

const dist = join(process.env.MORVEX_BUILD!, 'web', 'dist');
interface Built {
  js: string;
  css?: string;
  imports: string[];
}
const built = () => JSON.parse(readFileSync(join(dist, '..', 'entries.json'), 'utf8')) as { main: Built; panel: Built; lazy: Record<string, Built> };
const read = (file: string) => readFileSync(join(dist, file), 'utf8');
const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 10))));

test("the main page's scripts leave each library and each lazily loaded view to its own module", () => {
  const { main, lazy: modules } = built();
  const atStart = [main.js, ...main.imports];
  // A string each module carries in its own code.
  const table: [string, string][] = [
    ['sessions/view/xterm.ts', 'xterm-helper-textarea'],
    ['review/view/ReviewPane.tsx', 'refractor'],
    // The diff parser stays in the page; the package's views do not.
    ['review/view/ReviewPane.tsx', 'diff-code-edit'],
    ['ui/markdownRenderer.ts', 'ALLOWED_URI_REGEXP'],
    ['ui/markdownRenderer.ts', 'linkify'],
    ['cardForm/view/TaskEditor.tsx', 'task-links'],
    ['cardForm/view/NewTaskSheet.tsx', 'sheet-title'],
    ['pane/view/TerminalArea.tsx', 'window has ended'],
    ['pane/view/SessionPanel.tsx', '"dock-handle"'],
    ['frame/LegalDialog.tsx', 'Morvex legal documents'],
    // The card engine: the card log, slots, the merge queue and review rounds come after the first board.
    ['frame/engine.ts', 'Could not confirm the session had ended: '],
    ['frame/engine.ts', 'Could not start what was waiting for a slot: '],
    ['frame/engine.ts', 'Morvex picks up from the end of this turn'],
    ['frame/engine.ts', 'Line numbers drift as you edit'],
    ['pane/view/CardPane.tsx', 'pane-tabs'],
    // The agents' adapters come with the engine; the prerequisite check at boot reads only their needs.
    ['frame/engine.ts', 'provider/model'],
    // Rules only forms and the dock use stay out, though the first screen reaches their stores and controls.
    ['settings/sheet.ts', 'changed in project.json while the sheet was open'],
    ['cardForm/cardForm.ts', 'Started while you were editing, so the branch name was not saved.'],
    ['assistant/view/AssistantDock.tsx', 'Split a ticket into cards'],
    ['assistant/view/AssistantDock.tsx', 'Auto mode applied it.'],
    // Moves, clean-up and the agents' scripts run only after the board is drawn; the board view, the start and the
    // launch's toasts reach them through dynamic imports.
    ['board/moves.ts', 'A move interrupted your last turn and ended your session.'],
    ['board/cleanup.ts', 'Could not list the commits: '],
    ['board/cleanup.ts', 'that no card owns. '],
    ['agents/files.ts', 'MORVEX_TASK is not set'],
    ['pane/view/DropBranch.tsx', 'notice-drop-confirm'],
    ['frame/HeldFolders.tsx', 'held-remove'],
    // A tile's ask presses and the billing notice show only on some cards or settings.
    ['actions/view/ActionButtons.tsx', 'Ask the project assistant why it failed.'],
    ['boardView/view/BillingNotice.tsx', 'Each session bills per token.'],
  ];
  for (const [source, marker] of table) {
    const mod = modules[source];
    assert.ok(mod, `${source} is loaded lazily`);
    assert.ok(
      [mod.js, ...mod.imports].some((f) => read(f).includes(marker)),
      `${marker} in ${source}`,
    );
    for (const f of atStart) assert.ok(!read(f).includes(marker), `${marker} not in ${f}, which the main page loads at start`);
  }
});

test("the main page's style sheet holds the lazily loaded views' styles, and no module brings a sheet of its own", () => {
  const { main, panel } = built();
  const css = read(main.css!);
  for (const rule of ['.xterm-helper-textarea', '.diff-code-insert', '.window-gone', '.tx-fold', '.legal-dialog'])
    assert.ok(css.includes(rule), rule);
  const sheets = readdirSync(join(dist, 'assets')).filter((f) => f.endsWith('.css') && !f.startsWith('test-'));
  assert.deepEqual(sheets.map((f) => `/assets/${f}`).sort(), [main.css, panel.css].sort());
});

test('every built script is ASCII text, so WebKit parses it as 8-bit text', () => {
  const scripts = readdirSync(join(dist, 'assets')).filter((f) => f.endsWith('.js'));
  assert.ok(scripts.length > Object.keys(built().lazy).length);
  for (const file of scripts) {
    const text = read(join('assets', file));
    const at = text.search(/[^\x00-\x7f]/);
    assert.equal(at, -1, `${file} has ${JSON.stringify(text.slice(at - 20, at + 20))}`);
  }
});

test('a module that cannot load shows its sentence in place of its view, and the next use tries again', async () => {
  let calls = 0;
  let fails = true;
  const mod = lazy('sample', async () => {
    calls++;
    if (fails) throw new Error('Importing a module script failed.');
    return { Sample: ({ word }: { word: string }) => createElement('b', null, word) };
  });
  const Sample = lazyView(mod, (m) => m.Sample);
  const sentence = lazyFailedText('sample', 'Importing a module script failed.');
  assert.equal(sentence, 'Could not load the sample view: Importing a module script failed.');

  await assert.rejects(mod.load(), { message: sentence });
  const first = await render(createElement('div', null, createElement(Sample, { word: 'hi' }), createElement('i', null, 'beside')));
  try {
    await settle();
    assert.equal(first.container.querySelector('.lazy-failed[data-lazy=sample]')?.textContent, sentence);
    assert.equal(first.container.querySelector('i')?.textContent, 'beside', 'the rest still draws');
  } finally {
    await first.unmount();
  }
  assert.equal(calls, 2, 'each use tried to load it');

  fails = false;
  const again = await render(createElement(Sample, { word: 'hi' }));
  try {
    await settle();
    assert.equal(again.container.querySelector('b')?.textContent, 'hi');
    assert.equal(again.container.querySelector('.lazy-failed'), null);
  } finally {
    await again.unmount();
  }
  assert.equal(calls, 3);
  assert.equal(mod.now()?.Sample !== undefined, true);
  await mod.load();
  assert.equal(calls, 3, 'loaded once, kept');
});

test('Markdown shows as text until its renderer is in', async () => {
  assert.equal(markdownRenderer.now(), null);
  const container = document.createElement('div');
  document.body.append(container);
  const root = createRoot(container);
  try {
    // The first frame, drawn before the renderer's module has answered.
    act(() => root.render(createElement(MarkdownView, { children: '**green**' })));
    assert.equal(container.querySelector('strong'), null);
    assert.equal(container.textContent, '**green**');
    await settle();
    assert.equal(container.querySelector('strong')?.textContent, 'green');
  } finally {
    await act(async () => root.unmount());
    container.remove();
  }
});

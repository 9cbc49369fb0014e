// The Library's appliers as the assistant's proposals and log reach them: set_document, set_page and edit_library
// applied or refused with the store's sentence and nothing written; an assistant's new page is announced and opens in
// the Library only on the person's press.
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, test } from 'node:test';
import * as board from '../../../web/board/board';
import { handleProposal, pressProposal, resetProposals, conversationService, resetAppliers } from '../../../web/proposals/proposals';
import { readProject, resetProjects } from '../../../web/project/project';
import { openItem, resetLogParts, writeNewFile } from '../../../web/proposals/assistantLog';
import { badPageName, PAGE_NOT_TEXT, pageWrittenWhileWaiting } from '../../../web/library/pages';
import { libraryState } from '../../../web/library/shown';
import { bindLibrary } from '../../../web/libraryView/bind';
import { contentRev } from '../../../web/library/content';
import { kindOps } from '../../../web/library/kinds';
import { badDocumentName, NOT_TEXT } from '../../../web/library/documents';
import { STALE_LIBRARY, badFolderEntry, noLongerHas } from '../../../web/library/layout';
import { decisions, resetNotices } from '../../../web/ui/notices';
import { announcedKind, NEW_PAGE, OPEN, SHOW_PAGE } from '../../../web/library/frames/announce';
import { useTempHome } from '../../support/host';
import { onNotice } from '../../support/notices';
import { resetServices } from '../../support/services';

/** Presses a button of the decision notice of `kind`; answers its text. */
function press(kind: string, label: string): string {
  const d = decisions.get().find((x) => x.kind === kind);
  assert.ok(d, `no notice ${kind}`);
  d.buttons.find((b) => b.label === label)!.run();
  return d.text;
}
const settle = () => new Promise((r) => setTimeout(r, 50));
/** Waits for the board's mode to be written (the press's write runs on its own). */
async function modeWritten(folder: string, want: string): Promise<string | undefined> {
  let mode: string | undefined;
  for (let i = 0; i < 100 && mode !== want; i++, await settle()) mode = JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8')).mode;
  return mode;
}

beforeEach(() => {
  board.resetBoards();
  resetServices();
  resetProposals();
  resetProjects();
});
afterEach(() => {
  board.closeBoard();
  conversationService.reset();
  resetAppliers();
  resetLogParts();
});

async function setUp() {
  const { root } = await useTempHome({ commands: { asks_queued: () => null } });
  const folder = join(root, 'projects', 'p1');
  mkdirSync(join(folder, 'events'), { recursive: true });
  mkdirSync(join(folder, 'docs'), { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'P', repos: [] }));
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks: [], assistant: { tabs: [{ id: '1' }] } }));
  conversationService.bind({ live: () => false, takeTyped: () => false, working: () => false, send: async () => {} });
  problems.length = 0;
  onNotice((n) => void problems.push(n.text));
  bindLibrary();
  return { folder };
}

const problems: string[] = [];
let n = 0;
/** Puts the proposal to the person and presses Yes; answers the problem shown, or null. */
async function accept(tool: string, args: Record<string, unknown>): Promise<string | null> {
  const id = `bb${String(++n).padStart(6, '0')}`;
  await handleProposal('p1', { type: 'propose', id, tool, args }, Date.now() / 1000);
  const seen = problems.length;
  // A notice still shown is not shown again: each press starts with none.
  resetNotices();
  const pressed = await pressProposal('p1', id, true);
  return problems.slice(seen).join('\n') || pressed;
}

test('set_document: a fresh rev writes; forged names, non-text and stale revs write nothing', async () => {
  const { folder } = await setUp();
  const plan = join(folder, 'docs', 'plan.md');
  writeFileSync(plan, '# Plan\n');
  const rev = contentRev('# Plan\n');
  const refused: [Record<string, unknown>, string][] = [
    [{ name: '../board', text: 'x', rev }, badDocumentName('../board')],
    [{ name: 'Plan', text: 'x', rev }, badDocumentName('Plan')],
    [{ name: 'plan', text: 42, rev }, NOT_TEXT],
    [{ name: 'plan', text: 'x', rev: 7 }, NOT_TEXT],
    [{ name: 'plan', text: 'x', rev: contentRev('old') }, 'plan has changed on disk since it was read, so nothing was written.'],
  ];
  for (const [document, sentence] of refused) {
    const problem = await accept('set_document', { document });
    assert.ok(problem?.includes(sentence), `${JSON.stringify(document)}: ${problem}`);
    assert.equal(readFileSync(plan, 'utf8'), '# Plan\n');
  }
  assert.equal(existsSync(join(folder, 'board.md')), false);
  assert.equal(await accept('set_document', { document: { name: 'plan', text: '# Plan\n\nMore.\n', rev } }), null);
  assert.equal(readFileSync(plan, 'utf8'), '# Plan\n\nMore.\n');
});

test('edit_library: forged edits and a non-JSON file leave library.json byte-identical; a fresh rev moves', async () => {
  const { folder } = await setUp();
  writeFileSync(join(folder, 'docs', 'plan.md'), '# Plan\n');
  const path = join(folder, 'library.json');
  const start = '{"folders": ["Specs"], "places": {}}\n';
  writeFileSync(path, start);
  const rev = contentRev(start);
  const forged: [Record<string, unknown>, string][] = [
    [{ rev, folders: ['a//b'], moves: [] }, badFolderEntry('a//b')],
    [
      {
        rev,
        folders: [],
        moves: [
          { kind: 'tile', name: 't', folder: '' },
          { kind: 'document', name: '../x', folder: 'Specs' },
        ],
      },
      noLongerHas(['the tile t', 'the document ../x']),
    ],
    [{ rev: contentRev(''), folders: ['X'], moves: [] }, STALE_LIBRARY],
  ];
  for (const [args, sentence] of forged) {
    const problem = await accept('edit_library', args);
    assert.ok(problem?.includes(sentence), `${JSON.stringify(args)}: ${problem}`);
    assert.equal(readFileSync(path, 'utf8'), start);
  }
  writeFileSync(path, '{not json');
  assert.match((await accept('edit_library', { rev: contentRev('{not json'), folders: ['X'], moves: [] })) ?? '', /library\.json: /);
  assert.equal(readFileSync(path, 'utf8'), '{not json');
  writeFileSync(path, start);
  assert.equal(await accept('edit_library', { rev, folders: ['Plans'], moves: [{ kind: 'document', name: 'plan', folder: 'Plans' }] }), null);
  assert.deepEqual(JSON.parse(readFileSync(path, 'utf8')), { folders: ['Plans', 'Specs'], places: { 'document:plan': 'Plans' } });
});

test('set_page: a fresh rev writes and tells the page view; forged names, non-text and stale revs write nothing', async () => {
  const { folder } = await setUp();
  mkdirSync(join(folder, 'pages'), { recursive: true });
  board.openBoard('p1', await board.boardOf('p1'));
  libraryState.set((st) => ({ ...st, show: null, drew: null }));
  const plan = join(folder, 'pages', 'plan.html');
  writeFileSync(plan, '<title>Plan</title>');
  const rev = contentRev('<title>Plan</title>');
  const refused: [Record<string, unknown>, string][] = [
    [{ name: '../x', html: 'x', rev }, badPageName('../x')],
    [{ name: 'Plan', html: 'x', rev }, badPageName('Plan')],
    [{ name: 'plan', html: 42, rev }, PAGE_NOT_TEXT],
    [{ name: 'plan', html: 'x', rev: 7 }, PAGE_NOT_TEXT],
    [{ name: 'plan', html: 'x', rev: contentRev('old') }, 'plan has changed on disk since it was read, so nothing was written.'],
  ];
  for (const [page, sentence] of refused) {
    const problem = await accept('set_page', { page });
    assert.ok(problem?.includes(sentence), `${JSON.stringify(page)}: ${problem}`);
    assert.equal(readFileSync(plan, 'utf8'), '<title>Plan</title>');
  }
  assert.equal(existsSync(join(folder, 'x.html')), false);
  assert.equal(libraryState.get().drew, null);
  assert.equal(await accept('set_page', { page: { name: 'plan', html: '<title>Plan 2</title>', rev } }), null);
  assert.equal(readFileSync(plan, 'utf8'), '<title>Plan 2</title>');
  assert.equal(libraryState.get().drew?.name, 'plan');
  // A redraw opens nothing.
  assert.equal(libraryState.get().show, null);
});

test("the assistant's new page: written, answered, announced and opened on a press; a bad one refused with the store's sentence, nothing written", async () => {
  const { folder } = await setUp();
  board.openBoard('p1', await board.boardOf('p1'));
  libraryState.set((st) => ({ ...st, show: null, drew: null }));
  decisions.set([]);
  const record = await readProject('p1');
  const answer = (id: string) => JSON.parse(readFileSync(join(folder, 'answers', `${id}.json`), 'utf8'));
  const how = { quiet: false, actor: 'assistant' } as const;
  const at = Date.now() / 1000;
  assert.equal(
    await writeNewFile(record, 'design', { type: 'design', id: 'aa000001', design: { name: 'q3', html: '<title>Q3</title>' } }, at, how),
    null,
  );
  assert.deepEqual(answer('aa000001'), { status: 'written' });
  assert.equal(readFileSync(join(folder, 'pages', 'q3.html'), 'utf8'), '<title>Q3</title>');
  // Nothing shows until the person presses Open on the notice that names the page.
  await settle();
  assert.equal(libraryState.get().show, null);
  assert.equal(JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8')).mode, undefined);
  assert.equal(press(announcedKind('p1', 'page', 'q3'), OPEN), NEW_PAGE('Q3'));
  await settle();
  assert.deepEqual(libraryState.get().show && { kind: libraryState.get().show!.kind, name: libraryState.get().show!.name }, {
    kind: 'page',
    name: 'q3',
  });
  assert.equal(decisions.get().length, 0);
  const refused: [unknown, string][] = [
    [{ name: '../x', html: 'x' }, badPageName('../x')],
    [{ name: 'Plan', html: 'x' }, badPageName('Plan')],
    [{ name: 'notes', html: ['x'] }, PAGE_NOT_TEXT],
    [{ name: 'q3', html: '<title>Other</title>' }, pageWrittenWhileWaiting('q3')],
  ];
  problems.length = 0;
  for (const [i, [design, why]] of refused.entries()) {
    const id = `aa00010${i}`;
    assert.equal(await writeNewFile(record, 'design', { type: 'design', id, design }, at, how), why);
    assert.deepEqual(answer(id), { status: 'refused', reason: `Could not save the page the assistant drew: ${why}` });
  }
  assert.equal(problems.length, refused.length);
  assert.deepEqual(readdirSync(join(folder, 'pages')).sort(), ['q3.html']);
  assert.equal(readFileSync(join(folder, 'pages', 'q3.html'), 'utf8'), '<title>Q3</title>');
});

test('a "screen" line names the page in a notice, and its Open shows it in the Library of the open project', async () => {
  const { folder } = await setUp();
  mkdirSync(join(folder, 'pages'), { recursive: true });
  writeFileSync(join(folder, 'pages', 'q3.html'), '<title>Third quarter</title>');
  board.openBoard('p1', await board.boardOf('p1'));
  libraryState.set((st) => ({ ...st, show: null, drew: null }));
  decisions.set([]);
  await openItem('screen', 'q3');
  await settle();
  assert.equal(libraryState.get().show, null);
  assert.equal(JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8')).mode, undefined);
  assert.equal(press(announcedKind('p1', 'page', 'q3'), OPEN), SHOW_PAGE('Third quarter'));
  await settle();
  assert.deepEqual(libraryState.get().show && { kind: libraryState.get().show!.kind, name: libraryState.get().show!.name }, {
    kind: 'page',
    name: 'q3',
  });
  assert.equal(await modeWritten(folder, 'library'), 'library');
});

test('a sketch proposal with no sketch binding is refused as a wiring fault, nothing applied', async () => {
  await setUp();
  assert.ok((await accept('set_sketch', { name: 'x' }))?.includes('The set_sketch applier was called before start-up bound it.'));
});

test('sketches in the Library: listed by title, made under a free name, renamed by title with the name kept, removed', async () => {
  const { folder } = await setUp();
  const ops = kindOps('sketch')!;
  const made = await ops.make!('p1', 'Flow chart', ['flow-chart']);
  assert.deepEqual(made, { name: 'flow-chart-2', title: 'Flow chart' });
  assert.equal(await ops.rename('p1', made.name, 'Checkout flow', []), 'flow-chart-2');
  assert.deepEqual(await ops.list('p1'), [{ name: 'flow-chart-2', title: 'Checkout flow' }]);
  await ops.remove('p1', made.name);
  assert.equal(existsSync(join(folder, 'sketches', 'flow-chart-2.json')), false);
  assert.deepEqual(await ops.list('p1'), []);
});

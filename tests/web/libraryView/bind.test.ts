// The Library's appliers as the assistant's proposals reach them: set_document and edit_library applied or refused
// with the store's sentence and nothing written; sketches and pages still refuse.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, test } from 'node:test';
import * as board from '../../../web/board/board';
import { handleProposal, pressProposal, resetProposals, setConversations, CONTENT_NOT_BUILT, setAppliers } from '../../../web/proposals/proposals';
import { resetSeams, setSeams } from '../../../web/board/seams';
import { resetProjects } from '../../../web/project/project';
import { setLogParts } from '../../../web/proposals/assistantLog';
import { bindLibrary } from '../../../web/libraryView/bind';
import { contentRev } from '../../../web/library/content';
import { kindOps } from '../../../web/library/kinds';
import { badDocumentName, NOT_TEXT } from '../../../web/library/documents';
import { STALE_LIBRARY, badFolderEntry, noLongerHas } from '../../../web/library/layout';
import { useTempHome } from '../../support/host';

beforeEach(() => {
  board.resetBoards();
  resetSeams();
  resetProposals();
  resetProjects();
});
afterEach(() => {
  setConversations(null);
  setAppliers(null);
  setLogParts(null);
});

async function setUp() {
  const { root } = await useTempHome({ commands: { asks_queued: () => null } });
  const folder = join(root, 'projects', 'p1');
  mkdirSync(join(folder, 'events'), { recursive: true });
  mkdirSync(join(folder, 'docs'), { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'P', repos: [] }));
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks: [], assistant: { tabs: [{ id: '1' }] } }));
  setConversations({ live: () => false, takeTyped: () => false, working: () => false, send: async () => {} });
  problems.length = 0;
  setSeams({ notice: (t) => void problems.push(t), cardProblem: (_p, _c, t) => void problems.push(t) });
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
    [{ rev, folders: [], moves: [{ kind: 'tile', name: 't', folder: '' }, { kind: 'document', name: '../x', folder: 'Specs' }] }, noLongerHas(['the tile t', 'the document ../x'])],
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

test('sketch and page proposals still refuse with their sentence', async () => {
  await setUp();
  for (const tool of ['set_sketch', 'set_page']) assert.ok((await accept(tool, { name: 'x' }))?.includes(CONTENT_NOT_BUILT), tool);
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

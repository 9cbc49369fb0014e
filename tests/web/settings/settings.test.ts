// The open settings sheet over real files in a temp state root: opening reads the board's counts, Save merges with the
// file and closes only once it is written, a failed write keeps the sheet, and deleting counts what the project made.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, test } from 'node:test';
import { loadProjects, resetProjects, saveProject } from '../../../web/project/project';
import { savedRecord, workingOf } from '../../../web/settings/sheet';
import * as settings from '../../../web/settings/settings';
import { useTempHome } from '../../support/host';

let root = '';
const folder = () => join(root, 'projects', 'p1');
const jsonPath = () => join(folder(), 'project.json');

beforeEach(async () => {
  ({ root } = await useTempHome());
  resetProjects();
  settings.sheet.set(null);
  mkdirSync(folder(), { recursive: true });
  writeFileSync(jsonPath(), JSON.stringify({ name: 'Shop', repos: [{ name: 'web', path: '/src/web' }] }));
  writeFileSync(join(folder(), 'board.json'), JSON.stringify({ version: 2, tasks: [{ id: 'c1', title: 'A', column: 'plan' }], notesUnread: 2 }));
  await loadProjects();
  settings.settingsIoService.bind({ save: saveProject });
});

test('opening reads the counts; Save merges, writes and closes; a failed write keeps the sheet', async () => {
  await settings.openSettings('p1', ['mcp__x']);
  const open = settings.sheet.get()!;
  assert.deepEqual(open.counts, { plan: 1 });
  assert.equal(open.notesUnread, 2);
  assert.deepEqual(open.add, ['mcp__x']);
  const edited = savedRecord(open.project, { ...workingOf(open.project), taskInstructions: 'Check it.' });
  // A proposal renamed the project meanwhile.
  writeFileSync(jsonPath(), JSON.stringify({ name: 'Store', repos: [{ name: 'web', path: '/src/web' }] }));
  await settings.saveSettings(open.project, edited);
  assert.deepEqual(JSON.parse(readFileSync(jsonPath(), 'utf8')), {
    name: 'Store',
    repos: [{ name: 'web', path: '/src/web' }],
    taskInstructions: 'Check it.',
  });
  assert.equal(settings.sheet.get(), null);

  await settings.openSettings('p1');
  const again = settings.sheet.get()!;
  rmSync(jsonPath());
  mkdirSync(jsonPath());
  await assert.rejects(settings.saveSettings(again.project, savedRecord(again.project, { ...workingOf(again.project), name: 'Mine' })));
  assert.equal(settings.sheet.get(), again, 'the sheet stays open with its edits');
});

test('an unreadable board opens no sheet', async () => {
  writeFileSync(join(folder(), 'board.json'), '{ not json');
  await settings.openSettings('p1');
  assert.equal(settings.sheet.get(), null);
});

test('delete counts: worktrees, event lines, reviews, sketches and documents', async () => {
  const dirs = [
    'work/c1/web',
    'work/c1/api',
    'work/_actions/ship/web',
    'work/_merge/web',
    'work/_project/lint/web',
    'work/_project/_scratch/x',
    'work/_x/y',
    'assistant/web',
    'reviews/c1',
    'sketches',
    'docs',
    'events',
  ];
  for (const d of dirs) mkdirSync(join(folder(), d), { recursive: true });
  writeFileSync(join(folder(), 'events', 'c1.jsonl'), '{}\n{}\n\n');
  writeFileSync(join(folder(), 'events', 'assistant.jsonl'), '{}\n');
  writeFileSync(join(folder(), 'reviews', 'c1', 'review-1.md'), '');
  writeFileSync(join(folder(), 'reviews', 'c1', 'notes.md'), '');
  writeFileSync(join(folder(), 'sketches', 'flow.json'), '{}');
  writeFileSync(join(folder(), 'docs', 'plan.md'), '');
  assert.deepEqual(await settings.deleteCounts('p1'), { worktrees: 6, events: 3, reviews: 1, sketches: 1, documents: 1 });
});

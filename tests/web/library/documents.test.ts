// The document store: titles, listing, making and renaming under free names, and the guarded write.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import {
  applyAgentDocument,
  badDocumentName,
  ChangedOnDisk,
  createDocument,
  documentRemoved,
  documentTitle,
  failureText,
  listDocuments,
  NOT_TEXT,
  renameDocument,
  writtenWhileWaiting,
} from '../../../web/library/documents';
import { contentRev } from '../../../web/library/content';
import { slugify } from '../../../web/base/names';
import { host } from '../../../web/base/host';
import { firstExistsLast, useTempHome } from '../../support/host';

async function docs(): Promise<string> {
  const { root } = await useTempHome();
  const folder = join(root, 'projects', 'p1', 'docs');
  mkdirSync(join(folder, 'comments'), { recursive: true });
  return folder;
}

test('a title is the first non-blank line when it is a level-one heading', () => {
  const cases: [string, string][] = [
    ['# Release plan\n', 'Release plan'],
    ['\n  \n#\tTabbed  \t\nbody', 'Tabbed'],
    ['#  Release notes \nbody', 'Release notes'],
    ['## Sub\n', 'plan'],
    ['#NoSpace\n', 'plan'],
    ['# \n', 'plan'],
    ['# Windows\r\nbody', 'plan'],
    ['text\n# Later', 'plan'],
    ['', 'plan'],
  ];
  for (const [text, want] of cases) assert.equal(documentTitle('plan', text), want, JSON.stringify(text));
});

test('content names drop accents, give "untitled" for nothing and count up past taken names', () => {
  const cases: [string, string[], string][] = [
    ['Release plan', [], 'release-plan'],
    ['Crème brûlée', [], 'creme-brulee'],
    ['!!!', [], 'untitled'],
    ['Plan', ['plan', 'plan-2'], 'plan-3'],
  ];
  for (const [text, taken, want] of cases) assert.equal(slugify(text, taken), want, text);
});

test('listing sorts by title then name; a document that is not UTF-8 fails the list', async () => {
  const folder = await docs();
  writeFileSync(join(folder, 'b.md'), '# Alpha\n');
  writeFileSync(join(folder, 'a.md'), '# Alpha\n');
  writeFileSync(join(folder, 'c.md'), 'no heading\n');
  writeFileSync(join(folder, 'notes.txt'), 'not a document');
  assert.deepEqual(await listDocuments('p1'), [
    { name: 'a', title: 'Alpha' },
    { name: 'b', title: 'Alpha' },
    { name: 'c', title: 'c' },
  ]);
  writeFileSync(join(folder, 'd.md'), Buffer.from([0x23, 0x20, 0xff]));
  await assert.rejects(listDocuments('p1'), /d\.md: stream did not contain valid UTF-8/);
});

test('a document made between listing and creating survives; the new one takes the next name', async () => {
  const folder = await docs();
  // The view listed no documents; an agent wrote release-plan since.
  writeFileSync(join(folder, 'release-plan.md'), "# Release plan\nthe agent's\n");
  assert.deepEqual(await createDocument('p1', 'Release plan', []), { name: 'release-plan-2', title: 'Release plan' });
  assert.equal(readFileSync(join(folder, 'release-plan.md'), 'utf8'), "# Release plan\nthe agent's\n");
  assert.equal(readFileSync(join(folder, 'release-plan-2.md'), 'utf8'), '# Release plan\n');
});

test('renaming moves the file and its comments to a free slug, leaving the text', async () => {
  const folder = await docs();
  writeFileSync(join(folder, 'notes.md'), '# Notes\n');
  writeFileSync(join(folder, 'plan.md'), '# Plan\n');
  writeFileSync(join(folder, 'comments', 'notes.json'), '{"comments": []}\n');
  assert.equal(await renameDocument('p1', 'notes', 'Plan', ['notes']), 'plan-2');
  assert.equal(readFileSync(join(folder, 'plan-2.md'), 'utf8'), '# Notes\n');
  assert.equal(readFileSync(join(folder, 'plan.md'), 'utf8'), '# Plan\n');
  assert.ok(existsSync(join(folder, 'comments', 'plan-2.json')));
  assert.ok(!existsSync(join(folder, 'notes.md')));
  assert.equal(await renameDocument('p1', 'plan-2', 'Plan 2', []), 'plan-2');
});

test('the guarded write: its refusals write nothing, a matching rev writes, equal text is answered unwritten', async () => {
  const folder = await docs();
  const path = join(folder, 'plan.md');
  const cases: {
    name: string;
    before: string | null;
    doc: { name: unknown; text: unknown; rev?: unknown };
    error?: string | RegExp;
    after: string | null;
  }[] = [
    { name: 'bad name', before: null, doc: { name: '../board', text: 'x' }, error: badDocumentName('../board'), after: null },
    { name: 'upper case', before: null, doc: { name: 'Plan', text: 'x' }, error: badDocumentName('Plan'), after: null },
    { name: 'text not text', before: '# a\n', doc: { name: 'plan', text: 5 }, error: NOT_TEXT, after: '# a\n' },
    { name: 'rev not text', before: '# a\n', doc: { name: 'plan', text: 'b', rev: 7 }, error: NOT_TEXT, after: '# a\n' },
    { name: 'new over existing', before: '# a\n', doc: { name: 'plan', text: 'b' }, error: writtenWhileWaiting('plan'), after: '# a\n' },
    {
      name: 'removed meanwhile',
      before: null,
      doc: { name: 'plan', text: 'b', rev: contentRev('# a\n') },
      error: documentRemoved('plan'),
      after: null,
    },
    {
      name: 'stale rev',
      before: '# new\n',
      doc: { name: 'plan', text: 'b', rev: contentRev('# a\n') },
      error: 'plan has changed on disk since it was read, so nothing was written.',
      after: '# new\n',
    },
    { name: 'same text, no rev', before: '# a\n', doc: { name: 'plan', text: '# a\n' }, after: '# a\n' },
    { name: 'new', before: null, doc: { name: 'plan', text: '# b\n' }, after: '# b\n' },
    { name: 'fresh rev', before: '# a\n', doc: { name: 'plan', text: '# c\n', rev: contentRev('# a\n') }, after: '# c\n' },
  ];
  for (const c of cases) {
    if (c.before === null) {
      rmSync(path, { force: true });
    } else writeFileSync(path, c.before);
    const run = applyAgentDocument('p1', c.doc);
    if (c.error) await assert.rejects(run, (e: Error) => (typeof c.error === 'string' ? e.message === c.error : c.error!.test(e.message)), c.name);
    else assert.equal((await run).rev, contentRev(c.doc.text as string), c.name);
    assert.equal(existsSync(path) ? readFileSync(path, 'utf8') : null, c.after, c.name);
  }
  assert.ok(!existsSync(join(folder, '..', 'board.md')));
});

test('two writes made against one rev: the second is refused, not silently lost', async () => {
  const folder = await docs();
  // The first write's folder check is answered last: the writes still apply in the order they were made.
  firstExistsLast(host());
  writeFileSync(join(folder, 'plan.md'), '# a\n');
  const rev = contentRev('# a\n');
  const [first, second] = await Promise.allSettled([
    applyAgentDocument('p1', { name: 'plan', text: '# agent\n', rev }),
    applyAgentDocument('p1', { name: 'plan', text: '# human\n', rev }),
  ]);
  assert.equal(first.status, 'fulfilled');
  assert.equal(second.status, 'rejected');
  assert.ok((second as PromiseRejectedResult).reason instanceof ChangedOnDisk);
  assert.equal(failureText((second as PromiseRejectedResult).reason), 'plan: plan has changed on disk since it was read, so nothing was written.');
  assert.equal(readFileSync(join(folder, 'plan.md'), 'utf8'), '# agent\n');
});

test('a document that is not UTF-8 is never saved over', async () => {
  const folder = await docs();
  const bytes = Buffer.from([0x23, 0x20, 0xe9, 0x0a]);
  writeFileSync(join(folder, 'plan.md'), bytes);
  await assert.rejects(
    applyAgentDocument('p1', { name: 'plan', text: '# x\n', rev: contentRev('# \ufffd\n') }),
    /stream did not contain valid UTF-8/,
  );
  assert.deepEqual(readFileSync(join(folder, 'plan.md')), bytes);
});

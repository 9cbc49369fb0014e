// The page store: titles, listing, making and renaming under free names, the guarded write of agents' pages, the
// export to the browser and to a chosen file, and the comments agents leave on pages.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import {
  badPageName,
  deletePage,
  listPages,
  newPage,
  NO_PAGE_ANCHOR,
  notAPage,
  openPageInBrowser,
  PAGE_NOT_TEXT,
  pageRemoved,
  pageTitle,
  pageWrittenWhileWaiting,
  readPage,
  renamePage,
  savePageAs,
  writeAgentPage,
  writePageComment,
  writePageReply,
} from '../../../web/library/pages';
import { addComment, contentRev, queueOnFile } from '../../../web/library/content';
import { ChangedOnDisk } from '../../../web/library/documents';
import { NO_BODY, NO_TIME, notACommentId } from '../../../web/library/documentComments';
import { firstExistsLast, tempDir, useTempHome } from '../../support/host';

async function pages() {
  const { host, root } = await useTempHome();
  const folder = join(root, 'projects', 'p1', 'pages');
  mkdirSync(join(folder, 'comments'), { recursive: true });
  return { host, folder, comments: join(folder, 'comments') };
}

const POLICY_META = `<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; font-src data:; media-src data:">`;

test('a page title is its first title element outside comments, scripts, styles and textareas, else the name', () => {
  const cases: [string, string][] = [
    ['<title>Q3  report\n draft</title>', 'Q3 report draft'],
    ['<TITLE lang="en">Loud</TiTlE>', 'Loud'],
    ['<title>   </title><title>Later</title>', 'home'],
    ['<title>Unclosed to the end', 'Unclosed to the end'],
    ['<!-- <title>Hidden</title> --><title>Shown</title>', 'Shown'],
    ['<!-- never closed <title>Hidden</title>', 'home'],
    ['<script>document.title = "<title>No</title>"</script ><title>Yes</title>', 'Yes'],
    ['<style>p::after { content: "<title>No</title>" }</STYLE><title>Yes</title>', 'Yes'],
    ['<textarea><title>No</title></textarea><title>Yes</title>', 'Yes'],
    ['<script>"<!--"</script><title>After a script</title>', 'After a script'],
    ['<scripted>x</scripted><title>A custom element is no script</title>', 'A custom element is no script'],
    ['<titles>x</titles><p>no title</p>', 'home'],
    ['', 'home'],
  ];
  for (const [html, want] of cases) assert.equal(pageTitle('home', html), want, html);
});

test('listing sorts by title then name and skips folders; a page that is not UTF-8 fails the list', async () => {
  const { folder } = await pages();
  writeFileSync(join(folder, 'b.html'), '<title>Alpha</title>');
  writeFileSync(join(folder, 'a.html'), '<title>Alpha</title>');
  writeFileSync(join(folder, 'c.html'), '<p>none</p>');
  writeFileSync(join(folder, 'notes.txt'), 'not a page');
  mkdirSync(join(folder, 'dir.html'));
  assert.deepEqual(await listPages('p1'), [
    { name: 'a', title: 'Alpha' },
    { name: 'b', title: 'Alpha' },
    { name: 'c', title: 'c' },
  ]);
  writeFileSync(join(folder, 'd.html'), Buffer.from([0x3c, 0xff]));
  await assert.rejects(listPages('p1'), /d\.html: stream did not contain valid UTF-8/);
});

test('a new page drops "<" and ">" from its title and takes a free name; a page made meanwhile survives', async () => {
  const { folder } = await pages();
  assert.deepEqual(await newPage('p1', 'Q3 <draft>', []), { name: 'q3-draft', title: 'Q3 draft' });
  assert.equal(
    readFileSync(join(folder, 'q3-draft.html'), 'utf8'),
    '<!doctype html>\n<html>\n<head>\n<meta charset="utf-8">\n<title>Q3 draft</title>\n</head>\n<body>\n</body>\n</html>\n',
  );
  // The view listed nothing; an agent wrote q3-draft since.
  assert.deepEqual(await newPage('p1', 'Q3 draft', []), { name: 'q3-draft-2', title: 'Q3 draft' });
});

test('renaming moves the page and its comments to a free name and leaves the title inside; the same name changes nothing', async () => {
  const { folder, comments } = await pages();
  writeFileSync(join(folder, 'plan.html'), '<title>Plan</title>');
  writeFileSync(join(folder, 'roadmap.html'), '<title>Roadmap</title>');
  writeFileSync(join(comments, 'plan.json'), '{"comments": []}\n');
  assert.equal(await renamePage('p1', 'plan', 'Plan', ['plan', 'roadmap']), 'plan');
  assert.equal(await renamePage('p1', 'plan', 'Roadmap', ['plan', 'roadmap']), 'roadmap-2');
  assert.equal(readFileSync(join(folder, 'roadmap-2.html'), 'utf8'), '<title>Plan</title>');
  assert.equal(existsSync(join(folder, 'plan.html')), false);
  assert.equal(existsSync(join(comments, 'plan.json')), false);
  assert.ok(existsSync(join(comments, 'roadmap-2.json')));
  await deletePage('p1', 'roadmap-2');
  assert.equal(existsSync(join(folder, 'roadmap-2.html')), false);
  assert.equal(existsSync(join(comments, 'roadmap-2.json')), false);
});

test('a comment queued for the old name lands before a rename moves the file, and is not written back under the old name', async () => {
  const { folder, comments } = await pages();
  writeFileSync(join(folder, 'plan.html'), '<title>Plan</title>');
  const old = join(comments, 'plan.json');
  // Hold the comments file's queue, as a slow write would, with a comment waiting behind it.
  let release!: () => void;
  const held = queueOnFile(old, () => new Promise<void>((r) => (release = r)));
  const added = addComment(old, { id: 'abcd1234', at: 1, from: 'you', anchor: { kind: 'page' }, body: 'Tighter', replies: [] });
  const renamed = renamePage('p1', 'plan', 'Roadmap', ['plan']);
  await new Promise((r) => setTimeout(r, 50));
  release();
  await Promise.all([held, added, renamed]);
  assert.equal(existsSync(old), false);
  assert.deepEqual(
    JSON.parse(readFileSync(join(comments, 'roadmap.json'), 'utf8')).comments.map((c: { body: string }) => c.body),
    ['Tighter'],
  );
});

test("an agent's page: bad names and non-text refused, a new page over another refused, stale and missing revs refused", async () => {
  const { folder } = await pages();
  const plan = join(folder, 'plan.html');
  const start = '\ufeff<!doctype html><title>Plan</title>\r\n';
  writeFileSync(plan, start);
  const rev = contentRev(start);
  const refused: [{ name: unknown; html: unknown; rev?: unknown }, string][] = [
    [{ name: '../x', html: 'x' }, badPageName('../x')],
    [{ name: 'Plan', html: 'x' }, badPageName('Plan')],
    [{ name: 'plan', html: 42, rev }, PAGE_NOT_TEXT],
    [{ name: 'plan', html: 'x', rev: 7 }, PAGE_NOT_TEXT],
    [{ name: 'plan', html: 'x' }, pageWrittenWhileWaiting('plan')],
    [{ name: 'gone', html: 'x', rev }, pageRemoved('gone')],
    [{ name: 'plan', html: 'x', rev: contentRev('<title>Plan</title>\r\n') }, 'plan has changed on disk since it was read, so nothing was written.'],
  ];
  for (const [page, sentence] of refused) {
    await assert.rejects(writeAgentPage('p1', page), (e: Error) => e.message === sentence, JSON.stringify(page));
    assert.equal(readFileSync(plan, 'utf8'), start);
  }
  assert.equal(existsSync(join(folder, 'gone.html')), false);
  assert.equal(existsSync(join(folder, '..', 'x.html')), false);
  // The rev counts the byte-order mark, as the MCP side's does.
  assert.equal((await readPage('p1', 'plan')).rev, rev);
  const written = await writeAgentPage('p1', { name: 'plan', html: '<title>Plan 2</title>', rev });
  assert.deepEqual(written, { name: 'plan', title: 'Plan 2', rev: contentRev('<title>Plan 2</title>'), html: '<title>Plan 2</title>' });
  assert.equal(readFileSync(plan, 'utf8'), '<title>Plan 2</title>');
});

test('two writes of one page against one rev apply in the order made, even when the first is answered last', async () => {
  const { host, folder } = await pages();
  firstExistsLast(host);
  writeFileSync(join(folder, 'plan.html'), '<p>a');
  const rev = contentRev('<p>a');
  const [first, second] = await Promise.allSettled([
    writeAgentPage('p1', { name: 'plan', html: '<p>agent', rev }),
    writeAgentPage('p1', { name: 'plan', html: '<p>human', rev }),
  ]);
  assert.equal(first.status, 'fulfilled');
  assert.ok(second.status === 'rejected' && second.reason instanceof ChangedOnDisk);
  assert.equal(readFileSync(join(folder, 'plan.html'), 'utf8'), '<p>agent');
});

test("an agent's new page already written is accepted again without a write; a page that is not UTF-8 is never written over", async () => {
  const { folder } = await pages();
  const html = '<title>Q3</title>';
  await writeAgentPage('p1', { name: 'q3', html });
  const path = join(folder, 'q3.html');
  const before = statSync(path).mtimeMs;
  await new Promise((r) => setTimeout(r, 20));
  assert.equal((await writeAgentPage('p1', { name: 'q3', html })).rev, contentRev(html));
  assert.equal(statSync(path).mtimeMs, before);

  const bad = Buffer.from([0x3c, 0x70, 0x3e, 0xff]);
  writeFileSync(join(folder, 'raw.html'), bad);
  await assert.rejects(
    writeAgentPage('p1', { name: 'raw', html: 'x', rev: contentRev('<p>\ufffd') }),
    /raw\.html: stream did not contain valid UTF-8/,
  );
  assert.deepEqual(readFileSync(join(folder, 'raw.html')), bad);
});

test('open in browser writes the page with the frame policy after its doctype into the temp folder, and opens it', async () => {
  const { host } = await pages();
  const temp = tempDir('morvex-temp-');
  host.tempFolder = async () => temp;
  await openPageInBrowser('plan', '\ufeff\n<!-- made by an agent -->\n<!DOCTYPE html>\n<title>Plan</title>');
  const path = join(temp, 'morvex-pages', 'plan.html');
  assert.equal(readFileSync(path, 'utf8'), `\ufeff\n<!-- made by an agent -->\n<!DOCTYPE html>${POLICY_META}\n<title>Plan</title>`);
  assert.deepEqual(host.openedFiles, [path]);
  // Again, over the first export.
  await openPageInBrowser('plan', '<p>no doctype</p>');
  assert.equal(readFileSync(path, 'utf8'), `${POLICY_META}<p>no doctype</p>`);
});

test('save HTML writes the chosen path byte-identical to the page; a cancelled dialog writes nothing', async () => {
  const { host } = await pages();
  const out = join(tempDir('morvex-out-'), 'out.html');
  const html = '\ufeff<!doctype html>\r\n<title>Plan</title>\r\n';
  await savePageAs('plan', html);
  assert.equal(existsSync(out), false);
  assert.deepEqual(host.saveAsked, { defaultPath: 'plan.html', filters: [{ name: 'HTML', extensions: ['html'] }] });
  host.saveAs = out;
  await savePageAs('plan', html);
  assert.deepEqual(readFileSync(out), Buffer.from(html, 'utf8'));
});

test("agents' page comments: the old whole-page kind is stored as the page's; bad ids, anchors and names write nothing", async () => {
  const { comments } = await pages();
  const path = join(comments, 'plan.json');
  const line = (anchor: unknown, extra: Record<string, unknown> = {}) => ({
    type: 'designComment',
    id: 'abcd0001',
    design: 'plan',
    anchor,
    body: 'Why?',
    ...extra,
  });
  const refused: [Record<string, unknown>, number | undefined, string][] = [
    [line({ kind: 'page' }, { id: 'ABCD0001' }), 5, notACommentId('ABCD0001')],
    [line({ kind: 'page' }, { id: 'abcd001' }), 5, notACommentId('abcd001')],
    [line({ kind: 'page' }, { design: '../x' }), 5, notAPage('../x')],
    [line({ kind: 'line', line: 1 }), 5, NO_PAGE_ANCHOR],
    [line(null), 5, NO_PAGE_ANCHOR],
    [line({ kind: 'id', id: 'Bad Id' }), 5, NO_PAGE_ANCHOR],
    [line({ kind: 'path', path: 'ul:0', tag: 'li' }), 5, NO_PAGE_ANCHOR],
    [line({ kind: 'path', path: 'ul:1', tag: 'LI' }), 5, NO_PAGE_ANCHOR],
    [line({ kind: 'path', path: 'ul:1', tag: 'li', under: '../x' }), 5, NO_PAGE_ANCHOR],
    [line({ kind: 'page' }, { body: 7 }), 5, NO_BODY],
    [line({ kind: 'page' }), undefined, NO_TIME],
  ];
  for (const [event, at, why] of refused) {
    await assert.rejects(writePageComment('p1', event, at), (e: Error) => e.message === why, JSON.stringify(event));
    assert.equal(existsSync(path), false);
  }
  await writePageComment('p1', line({ kind: 'design' }), 5);
  await writePageComment('p1', line({ kind: 'id', id: 'plans' }, { id: 'abcd0002' }), 6);
  await writePageComment('p1', line({ kind: 'path', under: 'plans', path: 'ul:1>li:2', tag: 'li', extra: 1 }, { id: 'abcd0003' }), 7);
  await writePageReply('p1', { type: 'designReply', comment: 'abcd0001', design: 'plan', body: 'Because.' }, 8);
  const stored = JSON.parse(readFileSync(path, 'utf8')).comments;
  assert.deepEqual(
    stored.map((c: { anchor: unknown }) => c.anchor),
    [{ kind: 'page' }, { kind: 'id', id: 'plans' }, { kind: 'path', under: 'plans', path: 'ul:1>li:2', tag: 'li' }],
  );
  assert.deepEqual(stored[0].replies, [{ at: 8, from: 'assistant', body: 'Because.' }]);
});

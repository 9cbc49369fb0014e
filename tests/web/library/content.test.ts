// The content revision, strict reads of content files, and the comment store on real temp folders.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import {
  addComment,
  addReply,
  anchorLine,
  commentsText,
  contentRev,
  deleteComments,
  isCommentId,
  isLineAnchor,
  markCarded,
  onCommentsFile,
  pendingCount,
  queueOnFile,
  readComments,
  readContent,
  readContentInPieces,
  removeComment,
  renameComments,
  sendPending,
  setResolved,
  withoutKeys,
  type ContentComment,
  type LineAnchor,
} from '../../../web/library/content';
import { splitLines } from '../../../web/library/repo';
import { writeAtomic } from '../../../web/base/atomicWrite';
import { docCommentsFilePath } from '../../../web/base/paths';
import { writeDocumentComment, writeDocumentReply } from '../../../web/library/documentComments';
import { writePageComment, writePageReply } from '../../../web/library/pages';
import { markRepoCommentCarded, writeRepoComment } from '../../../web/library/repoComments';
import { sketchComments, writeSketchComment, writeSketchReply } from '../../../web/sketches/store';
import type { ProjectRecord } from '../../../web/project/project';
import { firstExistsLast, tempDir, useTempHome } from '../../support/host';

const comment = (id: string, extra: Partial<ContentComment> = {}): ContentComment => ({
  id,
  at: 100,
  from: 'assistant',
  anchor: { kind: 'document' },
  body: `about ${id}`,
  replies: [],
  ...extra,
});
const reply = (body: string, extra: Record<string, unknown> = {}) => ({ at: 200, from: 'you', body, ...extra });

test('a file read in pieces reads as in one call at every piece size: characters cut across pieces, a byte-order mark, bytes that are not UTF-8', async () => {
  await useTempHome();
  const dir = tempDir();
  const files: [string, Buffer][] = [
    ['two, three and four bytes', Buffer.from('aé€😀b{"x":"ü"}😀')],
    ['a byte-order mark', Buffer.from([0xef, 0xbb, 0xbf, ...Buffer.from('€ plan')])],
    ['empty', Buffer.alloc(0)],
    ['a bad byte last', Buffer.concat([Buffer.from('aé€😀'), Buffer.from([0xff])])],
    ['a character cut short at the end', Buffer.concat([Buffer.from('aé€'), Buffer.from('😀').subarray(0, 3)])],
    ['a bad byte first', Buffer.concat([Buffer.from([0xc3, 0x28]), Buffer.from('€€€')])],
  ];
  const outcome = (read: Promise<string | null>) =>
    read.then(
      (text) => ({ text }),
      (e: Error) => ({ error: e.message }),
    );
  for (const [what, bytes] of files) {
    const path = join(dir, 'f.txt');
    writeFileSync(path, bytes);
    const whole = await outcome(readContent(path));
    for (let size = 1; size <= bytes.length + 1; size++)
      assert.deepEqual(await outcome(readContentInPieces(path, size)), whole, `${what}, pieces of ${size}`);
  }
  assert.equal(await readContentInPieces(join(dir, 'missing.md')), null);
  mkdirSync(join(dir, 'folder.md'));
  await assert.rejects(readContentInPieces(join(dir, 'folder.md')));
});

test('a file replaced between its pieces is read again from the start; one that keeps changing is read in one call', async () => {
  const { host } = await useTempHome();
  const dir = tempDir();
  const path = join(dir, 'f.txt');
  // Versions of one size that differ in their first and their later pieces.
  const version = (n: number) => `${n}${'ab'.repeat(8)}${n}${'é'.repeat(4)}`;
  let written = 0;
  const read = host.readPiece;
  const wholes: string[] = [];
  const readBytes = host.readBytes;
  host.readBytes = async (p) => (wholes.push(p), readBytes(p));
  for (const changes of [1, 2, 100]) {
    written = 0;
    wholes.length = 0;
    writeFileSync(path, version(0));
    // Each change lands after the first piece of a read, through a new file put in its place, as writers do.
    host.readPiece = async (p, offset, length) => {
      const piece = await read(p, offset, length);
      if (offset === 0 && written < changes) {
        written++;
        writeFileSync(`${path}.new`, version(written));
        renameSync(`${path}.new`, path);
      }
      return piece;
    };
    const text = await readContentInPieces(path, 5);
    assert.equal(text, version(written), `${changes} changes`);
    assert.equal(wholes.length, changes >= 3 ? 1 : 0, `${changes} changes`);
  }
  host.readPiece = read;
  host.readBytes = readBytes;
});

test("contentRev gives the native side's revs for the shared table", () => {
  const cases = JSON.parse(readFileSync(join(process.cwd(), 'tests', 'fixtures', 'rev_cases.json'), 'utf8')) as {
    name: string;
    text: string;
    rev: string;
  }[];
  assert.ok(cases.length >= 6);
  for (const c of cases) assert.equal(contentRev(c.text), c.rev, c.name);
});

test('content files read strictly: a byte-order mark stays, bytes that are not UTF-8 fail naming the file', async () => {
  await useTempHome();
  const dir = tempDir();
  const bom = join(dir, 'bom.md');
  writeFileSync(bom, Buffer.from([0xef, 0xbb, 0xbf, ...Buffer.from('# Plan\n')]));
  const text = await readContent(bom);
  assert.equal(text, '\ufeff# Plan\n');
  assert.equal(contentRev(text!), '0f6e617ab399fe23');

  assert.equal(await readContent(join(dir, 'missing.md')), null);
  writeFileSync(join(dir, 'empty.md'), '');
  assert.equal(await readContent(join(dir, 'empty.md')), '');
  writeFileSync(join(dir, 'latin1.md'), Buffer.from('caf\xe9', 'latin1'));
  await assert.rejects(readContent(join(dir, 'latin1.md')), { message: `${join(dir, 'latin1.md')}: stream did not contain valid UTF-8` });
  mkdirSync(join(dir, 'folder.md'));
  await assert.rejects(readContent(join(dir, 'folder.md')));
});

test('splitLines drops only the empty piece a final newline leaves', () => {
  const cases: [string, string[]][] = [
    ['', ['']],
    ['\n', ['']],
    ['a', ['a']],
    ['a\n', ['a']],
    ['a\n\n', ['a', '']],
    ['a\r\nb', ['a\r', 'b']],
  ];
  for (const [text, lines] of cases) assert.deepEqual(splitLines(text), lines, JSON.stringify(text));
});

test('each comment operation rewrites the whole file with what it changed', async () => {
  await useTempHome();
  const dir = tempDir();
  const a = comment('aaaaaaaa', { pending: true, replies: [reply('earlier')] });
  const b = comment('bbbbbbbb', { resolved: true });
  const cases: { name: string; op: (path: string) => Promise<unknown>; want: ContentComment[] }[] = [
    { name: 'add a new comment', op: (p) => addComment(p, comment('cccccccc')), want: [a, b, comment('cccccccc')] },
    { name: 'add a comment whose id is there', op: (p) => addComment(p, comment('aaaaaaaa', { body: 'other' })), want: [a, b] },
    { name: 'reply', op: (p) => addReply(p, 'bbbbbbbb', reply('yes')), want: [a, { ...b, replies: [reply('yes')] }] },
    { name: 'reply to an unknown id', op: (p) => addReply(p, 'ffffffff', reply('lost')), want: [a, b] },
    { name: 'resolve', op: (p) => setResolved(p, 'aaaaaaaa', true), want: [{ ...a, resolved: true }, b] },
    { name: 'reopen', op: (p) => setResolved(p, 'bbbbbbbb', false), want: [a, { ...b, resolved: false }] },
    { name: 'turned into a card', op: (p) => markCarded(p, 'bbbbbbbb', 'c7'), want: [a, { ...b, card: 'c7' }] },
    { name: 'remove', op: (p) => removeComment(p, 'aaaaaaaa'), want: [b] },
  ];
  for (const [i, c] of cases.entries()) {
    const path = join(dir, `${i}.json`);
    // Written compact, so the rewrite shows even when the list stays the same.
    writeFileSync(path, JSON.stringify({ comments: [a, b] }));
    await c.op(path);
    assert.equal(readFileSync(path, 'utf8'), commentsText(c.want), c.name);
  }
  // The keys a comment gains later follow its first six in the order they were first set.
  const carded = JSON.parse(readFileSync(join(dir, '6.json'), 'utf8')).comments[1];
  assert.deepEqual(Object.keys(carded), ['id', 'at', 'from', 'anchor', 'body', 'replies', 'resolved', 'card']);
  const marked = join(dir, 'marked.json');
  await addComment(marked, comment('dddddddd'));
  await markCarded(marked, 'dddddddd', 'c8');
  assert.deepEqual(Object.keys((await readComments(marked))[0]!), ['id', 'at', 'from', 'anchor', 'body', 'replies', 'card', 'resolved']);

  // A missing file, and one without "comments", hold none.
  const fresh = join(dir, 'fresh.json');
  assert.deepEqual(await readComments(fresh), []);
  const small = { id: 'aaaaaaaa', at: 1, from: 'you', anchor: { kind: 'document' }, body: 'hi', replies: [] };
  assert.deepEqual(await addComment(fresh, small), [small]);
  assert.equal(
    readFileSync(fresh, 'utf8'),
    '{\n  "comments": [\n    {\n      "id": "aaaaaaaa",\n      "at": 1,\n      "from": "you",\n      "anchor": {\n        "kind": "document"\n      },\n      "body": "hi",\n      "replies": []\n    }\n  ]\n}\n',
  );
  writeFileSync(join(dir, 'keyless.json'), '{"other": 1}');
  assert.deepEqual(await readComments(join(dir, 'keyless.json')), []);
});

test('a comments file the store cannot read as a list fails the update and is kept as it was', async () => {
  await useTempHome();
  const dir = tempDir();
  const cases: [string, string | Buffer, string][] = [
    ['not JSON', '{"comments": [', ''],
    ['comments not a list', '{"comments": {"id": "aaaaaaaa"}}', '"comments" is not a list'],
    ['comments null', '{"comments": null}', '"comments" is not a list'],
    ['not an object', '[]', 'the file does not hold a JSON object'],
    ['not UTF-8', Buffer.from('{"comments": ["caf\xe9"]}', 'latin1'), 'stream did not contain valid UTF-8'],
  ];
  for (const [name, bytes, error] of cases) {
    const path = join(dir, `${name}.json`);
    writeFileSync(path, bytes);
    await assert.rejects(addComment(path, comment('aaaaaaaa')), (e: Error) => {
      assert.ok(e.message.startsWith(`${path}: `), `${name}: ${e.message}`);
      if (error) assert.equal(e.message, `${path}: ${error}`, name);
      return true;
    });
    assert.deepEqual(readFileSync(path), Buffer.from(bytes), name);
  }
  assert.deepEqual(
    readdirSync(dir).filter((f) => f.endsWith('.tmp')),
    [],
  );
});

test('operations queued on one file run one at a time; a failure reaches only its own caller', async () => {
  await useTempHome();
  const path = join(tempDir(), 'plan.json');
  const order: string[] = [];
  let release!: () => void;
  const gate = new Promise<void>((r) => (release = r));
  // The first writes, then fails; the second must see what it wrote.
  const first = queueOnFile(path, async () => {
    order.push('first starts');
    await gate;
    await writeAtomic(path, commentsText([comment('aaaaaaaa')]));
    order.push('first ends');
    throw new Error('the first failed');
  });
  const second = addReply(path, 'aaaaaaaa', reply('seen'));
  const elsewhere = queueOnFile(`${path}.other`, async () => void order.push('another file'));
  await elsewhere;
  release();
  await assert.rejects(first, { message: 'the first failed' });
  assert.deepEqual(await second, [comment('aaaaaaaa', { replies: [reply('seen')] })]);
  assert.deepEqual(order, ['first starts', 'another file', 'first ends']);
});

test('a comment and the write after it, asked back to back, land in that order even when the first is answered last', async () => {
  const project = { id: 'p1', name: 'Alpha', repos: [{ name: 'web', path: '/nowhere' }] } as unknown as ProjectRecord;
  const id = 'abcdef01';
  const said = { at: 2, from: 'assistant', body: 'r' };
  const mine = { at: 2, from: 'you', body: 'r', pending: true };
  const docs = () => docCommentsFilePath('p1', 'plan');
  const cases: { name: string; file: string[]; first: () => Promise<unknown>; then: () => Promise<unknown>; want: Partial<ContentComment> }[] = [
    {
      name: "the assistant's document comment and reply",
      file: ['docs', 'comments', 'plan.json'],
      first: () => writeDocumentComment(project, { document: 'plan', id, anchor: { kind: 'document' }, body: 'b' }, 1),
      then: () => writeDocumentReply(project, { document: 'plan', comment: id, body: 'r' }, 2),
      want: { replies: [said] },
    },
    {
      name: "the assistant's page comment and reply",
      file: ['pages', 'comments', 'home.json'],
      first: () => writePageComment('p1', { design: 'home', id, anchor: { kind: 'page' }, body: 'b' }, 1),
      then: () => writePageReply('p1', { design: 'home', comment: id, body: 'r' }, 2),
      want: { replies: [said] },
    },
    {
      // A reply to a comment not there yet is refused here, not dropped.
      name: "the assistant's sketch comment and reply",
      file: ['sketches', 'comments', 'flow.json'],
      first: () => writeSketchComment('p1', { sketch: 'flow', id, anchor: { kind: 'sketch' }, body: 'b' }, 1),
      then: () => writeSketchReply('p1', { sketch: 'flow', comment: id, body: 'r' }, 2),
      want: { replies: [said] },
    },
    {
      name: "the assistant's repo comment and the card filed from it",
      file: ['comments', 'web', 'main.json'],
      first: () => writeRepoComment(project, { anchor: { repo: 'web', branch: 'main', path: 'a.ts', line: 1, context: 'x' }, id, body: 'b' }, 1),
      then: () => markRepoCommentCarded(project, { repo: 'web', branch: 'main', comment: id }, 'c1'),
      want: { card: 'c1', resolved: true },
    },
    {
      name: "a person's document comment and a quick reply, as the document view stores them",
      file: ['docs', 'comments', 'plan.json'],
      first: () => onCommentsFile(docs, (f) => addComment(f, comment(id))),
      then: () => onCommentsFile(docs, (f) => addReply(f, id, mine)),
      want: { replies: [mine] },
    },
    {
      name: "a person's sketch comment and a quick resolve",
      file: ['sketches', 'comments', 'flow.json'],
      first: () => sketchComments.add('p1', 'flow', comment(id)),
      then: () => sketchComments.setResolved('p1', 'flow', id, true),
      want: { resolved: true },
    },
  ];
  for (const c of cases) {
    const { host, root } = await useTempHome();
    mkdirSync(join(root, 'projects', 'p1'), { recursive: true });
    // The first call's folder check is answered after the second call's.
    firstExistsLast(host);
    const [first, then] = await Promise.allSettled([c.first(), c.then()]);
    assert.equal(first.status, 'fulfilled', c.name);
    assert.deepEqual(then.status === 'rejected' ? String(then.reason) : 'landed', 'landed', c.name);
    const list = JSON.parse(readFileSync(join(root, 'projects', 'p1', ...c.file), 'utf8')).comments as ContentComment[];
    assert.equal(list.length, 1, c.name);
    assert.deepEqual({ ...list[0], ...c.want }, list[0], c.name);
  }
});

test('sendPending marks what it adds, then clears the pending marks of every unresolved comment that holds any', async () => {
  await useTempHome();
  const dir = tempDir();
  const open = comment('aaaaaaaa', { from: 'you', pending: true });
  const answered = comment('bbbbbbbb', { replies: [reply('old', { pending: true }), reply('sent')] });
  const quiet = comment('cccccccc');
  const resolved = comment('dddddddd', { resolved: true, replies: [reply('kept', { pending: true })] });
  const thread = comment('eeeeeeee', { from: 'you', anchor: { kind: 'line', context: 'x', line: 3 } });
  const cases: { name: string; list: ContentComment[]; send: Parameters<typeof sendPending>[1]; all: ContentComment[]; ids: string[] }[] = [
    {
      name: 'replies, one to an unknown id, and a thread',
      list: [open, answered, quiet, resolved],
      send: {
        replies: [
          { comment: 'cccccccc', reply: reply('new') },
          { comment: 'ffffffff', reply: reply('dropped') },
          { comment: 'dddddddd', reply: reply('late') },
        ],
        thread,
      },
      all: [
        comment('aaaaaaaa', { from: 'you' }),
        comment('bbbbbbbb', { replies: [reply('old'), reply('sent')] }),
        comment('cccccccc', { replies: [reply('new')] }),
        comment('dddddddd', { resolved: true, replies: [reply('kept', { pending: true }), reply('late', { pending: true })] }),
        thread,
      ],
      ids: ['aaaaaaaa', 'bbbbbbbb', 'cccccccc', 'eeeeeeee'],
    },
    {
      name: 'nothing new: the older pending items still go',
      list: [open, answered, quiet],
      send: { replies: [] },
      all: [comment('aaaaaaaa', { from: 'you' }), comment('bbbbbbbb', { replies: [reply('old'), reply('sent')] }), quiet],
      ids: ['aaaaaaaa', 'bbbbbbbb'],
    },
    { name: 'nothing pending anywhere', list: [quiet, resolved], send: { replies: [] }, all: [quiet, resolved], ids: [] },
    {
      name: 'a thread whose id is there already',
      list: [quiet],
      send: { replies: [], thread: comment('cccccccc', { body: 'twice' }) },
      all: [quiet],
      ids: [],
    },
  ];
  for (const [i, c] of cases.entries()) {
    const path = join(dir, `${i}.json`);
    writeFileSync(path, commentsText(c.list));
    const got = await sendPending(path, c.send);
    assert.deepEqual({ all: got.all, ids: got.ids }, { all: c.all, ids: c.ids }, c.name);
    assert.equal(readFileSync(path, 'utf8'), commentsText(c.all), c.name);
  }
});

test('pendingCount counts pending comments and replies of unresolved comments', () => {
  const list = [
    comment('aaaaaaaa', { pending: true, replies: [reply('r', { pending: true })] }),
    comment('bbbbbbbb', { replies: [reply('r'), reply('r', { pending: true })] }),
    comment('cccccccc', { pending: true, resolved: true }),
    comment('dddddddd', { pending: false }),
    'not a comment' as unknown as ContentComment,
  ];
  assert.deepEqual(pendingCount(list), { count: 3, ids: ['aaaaaaaa', 'bbbbbbbb'] });
  assert.deepEqual(pendingCount([]), { count: 0, ids: [] });
});

test('delete and rename act on the file when there is one, and succeed quietly without', async () => {
  await useTempHome();
  const dir = tempDir();
  const from = join(dir, 'old.json');
  const to = join(dir, 'new.json');
  await deleteComments(from);
  await renameComments(from, to);
  assert.deepEqual(readdirSync(dir), []);

  writeFileSync(from, commentsText([comment('aaaaaaaa')]));
  writeFileSync(to, commentsText([]));
  await renameComments(from, to);
  assert.deepEqual(readdirSync(dir), ['new.json']);
  assert.deepEqual(await readComments(to), [comment('aaaaaaaa')]);
  await deleteComments(to);
  assert.equal(existsSync(to), false);
});

test('anchorLine finds a line anchor again by its context, nearest the recorded line', () => {
  const lines = Array.from({ length: 14 }, (_, i) => `line ${i + 1}`);
  lines[7] = 'target';
  lines[11] = 'target';
  lines[4] = 'not the target';
  const text = lines.join('\n') + '\n';
  const cases: [string, string, LineAnchor, number | null][] = [
    ['between two, nearer the first (a tie goes to the earlier)', text, { kind: 'line', context: 'target', line: 10 }, 8],
    ['nearer the second', text, { kind: 'line', context: 'target', line: 11 }, 12],
    ['gone', text, { kind: 'line', context: 'vanished', line: 3 }, null],
    ['only whole lines count for a line anchor', 'a target\nb\n', { kind: 'line', context: 'target', line: 1 }, null],
    ['the whole document', text, { kind: 'document' }, null],
    ['a span inside a line', text, { kind: 'span', context: 'the targ', line: 1 }, 5],
    ['a span over two lines', 'a\nb\nc\n', { kind: 'span', context: 'b\nc', line: 1 }, 2],
    // Occurrences at 0 and 2 overlap; the second starts on line 2.
    ['overlapping spans', 'a\na\na', { kind: 'span', context: 'a\na', line: 2 }, 2],
    ['an empty span', text, { kind: 'span', context: '', line: 1 }, null],
  ];
  for (const [name, t, anchor, want] of cases) assert.equal(anchorLine(t, anchor), want, name);
});

test('the checks an applier runs on comment ids and line anchors', () => {
  const ids: [unknown, boolean][] = [
    ['0a1b2c3d', true],
    ['0A1B2C3D', false],
    ['0a1b2c3', false],
    ['0a1b2c3d4', false],
    ['../board', false],
    [12345678, false],
  ];
  for (const [id, ok] of ids) assert.equal(isCommentId(id), ok, String(id));
  const anchors: [unknown, boolean][] = [
    [{ kind: 'document' }, true],
    [{ kind: 'line', context: 'x', line: 1 }, true],
    [{ kind: 'span', context: 'x\ny', line: 4 }, true],
    [{ kind: 'line', context: 'x', line: 0 }, false],
    [{ kind: 'line', context: 'x', line: 1.5 }, false],
    [{ kind: 'span', line: 1 }, false],
    [{ kind: 'page' }, false],
    ['document', false],
    [null, false],
  ];
  for (const [anchor, ok] of anchors) assert.equal(isLineAnchor(anchor), ok, JSON.stringify(anchor));
});

test('withoutKeys copies the object without the named keys', () => {
  const drafts = { aaaaaaaa: 'one', bbbbbbbb: 'two', cccccccc: 'three' };
  assert.deepEqual(withoutKeys(drafts, ['aaaaaaaa', 'cccccccc', 'ffffffff']), { bbbbbbbb: 'two' });
  assert.deepEqual(drafts, { aaaaaaaa: 'one', bbbbbbbb: 'two', cccccccc: 'three' });
});

// Strict reads, the comment store and the notes against the real native file operations, through morvex-ctl.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test, type TestContext } from 'node:test';
import { addComment, addReply, commentsText, contentRev, readContent, readContentInPieces } from '../../../web/library/content';
import { appendAgentNote } from '../../../web/library/notes';
import { useCtlHome } from '../../support/ctl-host';

/** A morvex-ctl on a fresh state root with project p1, bound as the host; answers the project folder. */
async function withCtl(t: TestContext): Promise<string> {
  const folder = join((await useCtlHome(t)).root, 'projects', 'p1');
  mkdirSync(folder, { recursive: true });
  return folder;
}

test('the bytes come over as stored: a byte-order mark stays, ill-formed bytes fail naming the file', async (t) => {
  const folder = await withCtl(t);
  const bom = join(folder, 'bom.md');
  writeFileSync(bom, Buffer.from([0xef, 0xbb, 0xbf, ...Buffer.from('# Plan\n')]));
  assert.equal(contentRev((await readContent(bom))!), '0f6e617ab399fe23');
  const mixed = 'Café — naïve 日本語 🚀';
  writeFileSync(join(folder, 'mixed.md'), mixed);
  assert.equal(await readContent(join(folder, 'mixed.md')), mixed);
  assert.equal(await readContent(join(folder, 'none.md')), null);

  const latin1 = join(folder, 'notes.md');
  writeFileSync(latin1, Buffer.from('- caf\xe9\n', 'latin1'));
  await assert.rejects(appendAgentNote('p1', '- x (card c1, 2025-01-02)'), { message: `${latin1}: stream did not contain valid UTF-8` });
  assert.deepEqual(readFileSync(latin1), Buffer.from('- caf\xe9\n', 'latin1'));

  mkdirSync(join(folder, 'folder.md'));
  await assert.rejects(readContent(join(folder, 'folder.md')), { message: `${join(folder, 'folder.md')}: Is a directory (os error 21)` });

  // Read in pieces through the native ranged read, cut inside characters: the same text, or the same sentence.
  for (const file of ['bom.md', 'mixed.md', 'notes.md', 'none.md']) {
    const path = join(folder, file);
    const whole = await readContent(path).then(
      (text) => ({ text }),
      (e: Error) => ({ error: e.message }),
    );
    for (const size of [1, 2, 3, 5, 64])
      assert.deepEqual(
        await readContentInPieces(path, size).then(
          (text) => ({ text }),
          (e: Error) => ({ error: e.message }),
        ),
        whole,
        `${file} in pieces of ${size}`,
      );
  }
  await assert.rejects(readContentInPieces(join(folder, 'folder.md')), { message: `${join(folder, 'folder.md')}: Is a directory (os error 21)` });
});

test('a comment and its reply land in the file through the native writes, and no temporary file is left', async (t) => {
  const folder = await withCtl(t);
  const comments = join(folder, 'docs', 'comments');
  mkdirSync(comments, { recursive: true });
  const path = join(comments, 'plan.json');
  const comment = {
    id: '0a1b2c3d',
    at: 1700000000,
    from: 'assistant',
    anchor: { kind: 'line', context: '## Steps', line: 3 },
    body: 'Say why.',
    replies: [],
  };
  await addComment(path, comment);
  await addReply(path, '0a1b2c3d', { at: 1700000060, from: 'assistant', body: 'Done.' });
  assert.equal(readFileSync(path, 'utf8'), commentsText([{ ...comment, replies: [{ at: 1700000060, from: 'assistant', body: 'Done.' }] }]));
  assert.deepEqual(readdirSync(comments), ['plan.json']);
});

// The assistant's document comment and reply lines: what a forged or malformed line is refused with, touching nothing.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import type { ProjectRecord } from '../../../web/project/project';
import {
  NO_ANCHOR,
  NO_BODY,
  NO_TIME,
  notACommentId,
  notADocument,
  writeDocumentComment,
  writeDocumentReply,
} from '../../../web/library/documentComments';
import { useTempHome } from '../../support/host';

const project = { id: 'p1', name: 'Alpha', repos: [] } as unknown as ProjectRecord;
const good = { document: 'plan', id: 'abcdef01', anchor: { kind: 'document' }, body: 'Why?' };

test('a malformed documentComment or documentReply line is refused with its reason, and no file is touched', async () => {
  const { root } = await useTempHome();
  mkdirSync(join(root, 'projects', 'p1', 'docs'), { recursive: true });
  const cases: [string, Record<string, unknown>, number | undefined, string][] = [
    ['a document climbing out', { ...good, document: '../board' }, 1, notADocument('../board')],
    ['a document breaking the name rule', { ...good, document: 'Plan' }, 1, notADocument('Plan')],
    ['an id that is not 8 hex', { ...good, id: 'ABCDEF01' }, 1, notACommentId('ABCDEF01')],
    ['an anchor of no known kind', { ...good, anchor: { kind: 'paragraph' } }, 1, NO_ANCHOR],
    ['a line anchor without its line', { ...good, anchor: { kind: 'line', context: 'x' } }, 1, NO_ANCHOR],
    ['a body that is not text', { ...good, body: { text: 'x' } }, 1, NO_BODY],
    ['a line without a time', good, undefined, NO_TIME],
  ];
  for (const [what, event, at, reason] of cases) {
    await assert.rejects(writeDocumentComment(project, event, at), { message: reason }, what);
  }
  const replies: [string, Record<string, unknown>, string][] = [
    ['a reply naming a forged document', { document: '../x', comment: 'abcdef01', body: 'b' }, notADocument('../x')],
    ['a reply naming no comment id', { document: 'plan', comment: 7, body: 'b' }, notACommentId(7)],
    ['a reply without text', { document: 'plan', comment: 'abcdef01' }, NO_BODY],
    ['a reply whose own id is not 8 hex', { document: 'plan', comment: 'abcdef01', id: '../x', body: 'b' }, notACommentId('../x')],
  ];
  for (const [what, event, reason] of replies) await assert.rejects(writeDocumentReply(project, event, 1), { message: reason }, what);
  assert.equal(existsSync(join(root, 'projects', 'p1', 'docs', 'comments')), false);
  assert.deepEqual(readdirSync(join(root, 'projects', 'p1')), ['docs']);
});

test('a reply line read again (the app stopped before it counted the line) is not added twice; lines without an id are added as they come', async () => {
  const { root } = await useTempHome();
  mkdirSync(join(root, 'projects', 'p1', 'docs'), { recursive: true });
  await writeDocumentComment(project, good, 1);
  const reply = { type: 'documentReply', document: 'plan', comment: 'abcdef01', body: 'Because.' };
  for (const line of [{ ...reply, id: '0000aaaa' }, { ...reply, id: '0000aaaa' }, { ...reply, id: '0000bbbb' }, reply, reply])
    await writeDocumentReply(project, line, 2);
  const file = JSON.parse(readFileSync(join(root, 'projects', 'p1', 'docs', 'comments', 'plan.json'), 'utf8')) as {
    comments: { replies: unknown[] }[];
  };
  assert.deepEqual(file.comments[0]!.replies, [
    { at: 2, from: 'assistant', body: 'Because.', id: '0000aaaa' },
    { at: 2, from: 'assistant', body: 'Because.', id: '0000bbbb' },
    { at: 2, from: 'assistant', body: 'Because.' },
    { at: 2, from: 'assistant', body: 'Because.' },
  ]);
});

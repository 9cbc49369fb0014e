// A comments list read for a file: a change noted on the same file is read in place, so the rail never shows empty
// (and Send never goes disabled) while the read is out; another file's list never shows beside this one.
import '../../support/dom';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { act, createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { useComments } from '../../../web/comments/view/useComments';
import type { ContentComment } from '../../../web/library/content';

const comment = (id: string): ContentComment => ({ id, at: 1, from: 'you', anchor: { kind: 'document' }, body: id, replies: [] }) as ContentComment;

// Reads that answer only when the test says so.
function reads() {
  const out: { key: string | null; answer: (list: ContentComment[]) => Promise<void>; fail: (e: Error) => Promise<void> }[] = [];
  return {
    out,
    read: (key: string | null) => () =>
      new Promise<ContentComment[]>((resolve, reject) => {
        out.push({ key, answer: (list) => act(async () => resolve(list)), fail: (e) => act(async () => reject(e)) });
      }),
  };
}

// Each render's setter is kept, as a send's handler keeps the one of the render it was made in.
const setters: ((list: ContentComment[]) => void)[] = [];

function Rail(p: {
  file: string | null;
  noted: number;
  read: (key: string | null) => () => Promise<ContentComment[]>;
  failed: (e: unknown) => void;
}) {
  const [comments, setComments] = useComments(p.file, p.noted, p.read(p.file), p.failed);
  setters.push(setComments);
  return createElement('span', { className: 'count' }, comments.map((c) => c.id).join(','));
}

test('a noted change keeps the list while it is read again; a new file empties it at once and a late read of the old one is dropped', async () => {
  const r = reads();
  const failures: unknown[] = [];
  const props = { read: r.read, failed: (e: unknown) => failures.push(e) };
  const container = document.createElement('div');
  const root = createRoot(container);
  const draw = (file: string | null, noted: number) => act(async () => root.render(createElement(Rail, { file, noted, ...props })));
  const shown = () => container.querySelector('.count')!.textContent;
  await draw('plan', 0);
  try {
    assert.equal(shown(), '');
    await r.out[0]!.answer([comment('a')]);
    assert.equal(shown(), 'a');

    // The file changed on disk: the list stays as it was until the new read answers.
    await draw('plan', 1);
    assert.equal(r.out.length, 2);
    assert.equal(shown(), 'a');
    await r.out[1]!.answer([comment('a'), comment('b')]);
    assert.equal(shown(), 'a,b');

    // Another file: empty at once, and a read of the old file answering late shows nothing of it, nor does a send
    // made on the old file answering late.
    await draw('plan', 2);
    const onPlan = setters.at(-1)!;
    await draw('notes', 2);
    assert.equal(shown(), '');
    await act(async () => onPlan([comment('sent')]));
    assert.equal(shown(), '');
    assert.deepEqual(
      r.out.map((o) => o.key),
      ['plan', 'plan', 'plan', 'notes'],
    );
    await r.out[2]!.answer([comment('old')]);
    assert.equal(shown(), '');
    await r.out[3]!.answer([comment('n')]);
    assert.equal(shown(), 'n');

    // A failed read is told and keeps the list; no file reads nothing and shows nothing.
    await draw('notes', 3);
    await r.out[4]!.fail(new Error('EISDIR'));
    assert.deepEqual(failures.map(String), ['Error: EISDIR']);
    assert.equal(shown(), 'n');
    await draw(null, 3);
    assert.equal(r.out.length, 5);
    assert.equal(shown(), '');
  } finally {
    await act(async () => root.unmount());
  }
});

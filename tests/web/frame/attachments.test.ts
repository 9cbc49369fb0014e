// Pasted images become files in a scratch folder: kinds, refusals, free names, one save at a time, and the message.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import * as fs from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';
import {
  attachmentStore,
  displayBody,
  notAnImage,
  NOT_HANDED_OVER,
  pastedStem,
  type AttachmentIo,
  type PasteLike,
} from '../../../web/ui/attachments';
import { tempDir } from '../../support/host';

const at = new Date(2026, 0, 5, 9, 7, 3);

function io(fail?: string): AttachmentIo {
  return {
    writeBytes: async (path, bytes) => {
      if (fail) throw fail;
      await fs.writeFile(path, bytes);
    },
    fileExists: (path) =>
      fs.stat(path).then(
        () => true,
        () => false,
      ),
    removeFile: (path) => fs.unlink(path),
    previewOf: () => 'blob:preview',
    forget: () => {},
    now: () => at,
  };
}

type Item = { kind: string; type: string; data?: string; handsOver?: boolean };
function paste(types: string[], items: Item[]): PasteLike & { prevented: boolean } {
  const e = {
    prevented: false,
    preventDefault() {
      e.prevented = true;
    },
    clipboardData: {
      types,
      items: items.map((i) => ({
        kind: i.kind,
        type: i.type,
        getAsFile: () => (i.handsOver === false ? null : (new Blob([i.data ?? 'img'], { type: i.type }) as Blob & { type: string })),
      })),
    },
  };
  return e;
}

test('pasted images: names, kinds, refusals', async () => {
  const dir = tempDir('morvex-paste-');
  const store = attachmentStore(async () => dir, 'c1', io());
  assert.equal(pastedStem(at), 'pasted-20260105-090703');

  // Plain text is the field's own business.
  const text = paste(['text/plain'], [{ kind: 'string', type: 'text/plain' }]);
  await store.paste(text);
  assert.equal(text.prevented, false);
  assert.deepEqual(store.items(), []);

  // Two PNGs in the same second: the second name gets "-2". Started together, they still take one name each.
  await Promise.all([
    store.paste(paste(['Files'], [{ kind: 'file', type: 'image/png', data: 'one' }])),
    store.paste(paste(['Files'], [{ kind: 'file', type: 'image/png', data: 'two' }])),
  ]);
  assert.deepEqual(
    store.items().map((a) => a.name),
    ['pasted-20260105-090703.png', 'pasted-20260105-090703-2.png'],
  );
  assert.equal(readFileSync(join(dir, 'pasted-20260105-090703-2.png'), 'utf8'), 'two');
  await store.paste(paste(['Files'], [{ kind: 'file', type: 'image/jpeg' }]));
  assert.equal(store.items()[2]!.name, 'pasted-20260105-090703.jpg');

  const cases: [Item[], string][] = [
    [[{ kind: 'file', type: 'application/pdf' }], notAnImage('application/pdf')],
    [[{ kind: 'file', type: '' }], 'That file cannot be attached. Images only: PNG, JPEG, GIF, WebP.'],
    [[{ kind: 'file', type: 'image/webp', handsOver: false }], NOT_HANDED_OVER],
  ];
  for (const [items, note] of cases) {
    const e = paste(['Files'], items);
    await store.paste(e);
    assert.equal(e.prevented, true);
    assert.equal(store.note(), note);
  }
  assert.equal(store.items().length, 3);

  // The message: one reference line per image, then the body; empty parts left out.
  const [a, b] = store.items();
  await store.drop(store.items()[2]!);
  assert.equal(store.note(), null);
  assert.equal(store.message(''), `Pasted image: ${a!.path}\n\nPasted image: ${b!.path}`);
  assert.equal(displayBody(store.message('Do it.\nNow.')), 'Do it.\nNow.');
  assert.equal(readdirSync(dir).length, 2);

  // Sent keeps the files; discard deletes them.
  store.sent();
  assert.deepEqual(store.items(), []);
  assert.equal(readdirSync(dir).length, 2);
  await store.paste(paste(['Files'], [{ kind: 'file', type: 'image/gif' }]));
  await store.discard();
  assert.ok(!existsSync(join(dir, 'pasted-20260105-090703.gif')));
});

test('two pastes in one second take one time, however long the first save takes', async () => {
  const dir = tempDir('morvex-paste-');
  // The clock passes the second while the first image is being written.
  let now = at;
  const slow: AttachmentIo = {
    ...io(),
    now: () => now,
    writeBytes: async (path, bytes) => {
      now = new Date(at.getTime() + 1000);
      await fs.writeFile(path, bytes);
    },
  };
  const store = attachmentStore(async () => dir, 'c1', slow);
  await Promise.all([
    store.paste(paste(['Files'], [{ kind: 'file', type: 'image/png' }])),
    store.paste(paste(['Files'], [{ kind: 'file', type: 'image/png' }])),
  ]);
  assert.deepEqual(
    store.items().map((a) => a.name),
    ['pasted-20260105-090703.png', 'pasted-20260105-090703-2.png'],
  );
});

test('a failed save is the note', async () => {
  const store = attachmentStore(async () => tempDir('morvex-paste-'), 'c1', io('disk full'));
  await store.paste(paste(['Files'], [{ kind: 'file', type: 'image/png' }]));
  assert.equal(store.note(), 'The image could not be saved: disk full');
  assert.deepEqual(store.items(), []);
});

// What an agent can leave in the project folder in place of a file, through a real `morvex --mcp`:
// a FIFO would block a plain open for good, a link to /dev/zero never ends, a huge file would be
// read whole. Each read answers at once, naming the file, and the server goes on.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, symlinkSync, truncateSync, unlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { mcpServer } from '../support/mcp';

function project() {
  const dir = mkdtempSync(join(tmpdir(), 'morvex-unreadable-'));
  for (const folder of ['events', 'docs', 'files']) mkdirSync(join(dir, folder));
  writeFileSync(join(dir, 'project.json'), JSON.stringify({ name: 'Shop', repos: [] }));
  writeFileSync(join(dir, 'board.json'), JSON.stringify({ tasks: [] }));
  writeFileSync(join(dir, 'docs', 'plan.md'), '# Plan\n');
  return dir;
}

/** A call that must answer within seconds, where a blocked read would never answer at all. */
async function soon<T>(what: string, call: Promise<T>): Promise<T> {
  let timer: NodeJS.Timeout | undefined;
  const late = new Promise<never>((_, reject) => (timer = setTimeout(() => reject(new Error(`${what} did not answer`)), 10000)));
  try {
    return await Promise.race([call, late]);
  } finally {
    clearTimeout(timer);
  }
}

test('a FIFO, a link to /dev/zero or a huge file is named, never read for good', async () => {
  const dir = project();
  const docs = join(dir, 'docs');
  execFileSync('mkfifo', [join(docs, 'x.md')]);
  symlinkSync('/dev/zero', join(docs, 'z.md'));
  writeFileSync(join(docs, 'zbig.md'), '');
  truncateSync(join(docs, 'zbig.md'), 65 * 1024 * 1024);
  const mcp = mcpServer(dir);
  try {
    const notRegular = (name: string) => `${join(docs, name)}: not a regular file`;
    assert.deepEqual(await soon('list_documents', mcp.call('list_documents')), { isError: true, text: notRegular('x.md') });
    // A link out of the folder is no document of the project's, and is never read.
    const linked = await soon('get_document z', mcp.call('get_document', { name: 'z' }));
    assert.equal(linked.isError, true);
    assert.match(linked.text, /^This project has no document called z\./);
    assert.deepEqual(await soon('get_document zbig', mcp.call('get_document', { name: 'zbig' })), {
      isError: true,
      text: `${join(docs, 'zbig.md')}: larger than 64 MiB`,
    });
    unlinkSync(join(docs, 'x.md'));
    unlinkSync(join(docs, 'z.md'));
    unlinkSync(join(docs, 'zbig.md'));
    assert.equal(JSON.parse((await mcp.call('list_documents')).text).count, 1);

    const board = join(dir, 'board.json');
    unlinkSync(board);
    execFileSync('mkfifo', [board]);
    assert.deepEqual(await soon('list_tasks', mcp.call('list_tasks')), { isError: true, text: `${board}: not a regular file` });

    // A FIFO among the uploaded files is no file to read.
    execFileSync('mkfifo', [join(dir, 'files', 'pipe.txt')]);
    const got = await soon('get_file', mcp.call('get_file', { name: 'pipe.txt' }));
    assert.equal(got.isError, true);
    assert.match(got.text, /^This project has no file called pipe\.txt\./);
  } finally {
    await mcp.close();
  }
});

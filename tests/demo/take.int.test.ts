// The take commands through morvex-ctl: the take file and the adopted PATH, the refusals without a take, and the
// recorded steps beside the take.
import assert from 'node:assert/strict';
import { lstatSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { Ctl } from '../support/ctl';

const root = realpathSync(mkdtempSync(join(tmpdir(), 'morvex-take-')));

async function withCtl(take: string | undefined, run: (ctl: Ctl) => Promise<void>): Promise<void> {
  const env: NodeJS.ProcessEnv = { ...process.env, MORVEX_HOME: join(root, 'home') };
  if (take === undefined) delete env.MORVEX_TAKE;
  else env.MORVEX_TAKE = take;
  const ctl = new Ctl(env);
  try {
    await run(ctl);
  } finally {
    assert.equal(await ctl.close(), 0);
  }
}

test('no take: demo_take is null and the other two refuse', async () => {
  for (const take of [undefined, '']) {
    await withCtl(take, async (ctl) => {
      assert.equal(await ctl.call('demo_take'), null);
      await assert.rejects(ctl.call('place_window', { x: 0, y: 0, width: 900, height: 600 }), { message: 'No take is running.' });
      await assert.rejects(ctl.call('write_recorded_steps', { text: 'scenes:\n' }), { message: 'No take is running.' });
    });
  }
});

test('a take through a link answers the canonical file, its text and the PATH', async () => {
  const dir = join(root, 'takes');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'demo.yaml'), 'repo: ./repo\n');
  symlinkSync(join(dir, 'demo.yaml'), join(root, 'link.yaml'));
  await withCtl(join(root, 'link.yaml'), async (ctl) => {
    const take = await ctl.call<{ file: string; text: string; path: string }>('demo_take');
    assert.deepEqual(Object.keys(take), ['file', 'text', 'path']);
    assert.equal(take.file, join(dir, 'demo.yaml'));
    assert.equal(take.text, 'repo: ./repo\n');
    // The adopted PATH keeps what the process inherited.
    for (const dir of (process.env.PATH ?? '').split(':').filter(Boolean)) assert.ok(take.path.split(':').includes(dir), dir);
  });
});

test('a take that cannot be read answers the path and the system error', async () => {
  await withCtl(root, async (ctl) => {
    await assert.rejects(ctl.call('demo_take'), { message: `${root}: Is a directory (os error 21)` });
  });
  await withCtl(join(root, 'missing.yaml'), async (ctl) => {
    await assert.rejects(ctl.call('demo_take'), { message: `${join(root, 'missing.yaml')}: No such file or directory (os error 2)` });
  });
});

test('with a take, recorded steps land beside it and a link there is replaced, not followed', async () => {
  const dir = join(root, 'rec');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'take.yaml'), 'agent:\n  record: true\n');
  const outside = join(root, 'outside.txt');
  writeFileSync(outside, 'keep');
  symlinkSync(outside, join(dir, 'recorded.yaml'));
  await withCtl(join(dir, 'take.yaml'), async (ctl) => {
    assert.equal(await ctl.call('write_recorded_steps', { text: 'scenes:\n' }), null);
    assert.equal(lstatSync(join(dir, 'recorded.yaml')).isFile(), true);
    assert.equal(readFileSync(join(dir, 'recorded.yaml'), 'utf8'), 'scenes:\n');
    assert.equal(readFileSync(outside, 'utf8'), 'keep');
    assert.equal(await ctl.call('write_recorded_steps', { text: 'scenes:\n  - name: repo\n' }), null);
    assert.equal(readFileSync(join(dir, 'recorded.yaml'), 'utf8'), 'scenes:\n  - name: repo\n');
    // No window in a headless host; a bad geometry is refused before any window is looked up.
    await assert.rejects(ctl.call('place_window', { x: 40, y: 30, width: 900, height: 600 }), { message: 'no main window' });
    for (const bad of [
      { x: 0, y: 0, width: 0, height: 600 },
      { x: 40000, y: 0, width: 900, height: 600 },
      { x: 0, y: 0, width: 900, height: 1e9 },
    ])
      await assert.rejects(ctl.call('place_window', bad), /invalid args `(width|x|height)` for command `place_window`/);
  });
});

// The page's file wrappers (web/shell/fs.ts) through the real bridge code, with morvex-ctl standing in
// for the app: the wrappers' argument shapes, Base64 bytes and watch channels meet the native side.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, test } from 'node:test';

import * as shell from '../../web/shell';

const ctl = spawn(join(process.env.MORVEX_BUILD!, 'morvex-ctl'), [], { stdio: ['pipe', 'pipe', 'inherit'] });
const doc = new EventTarget();
(globalThis as { document?: unknown }).document = doc;
const deliver = (batch: unknown[]) => doc.dispatchEvent(new CustomEvent('morvex:deliver', { detail: JSON.stringify(batch) }));
// As the bridge's script does: the call's JSON up to the first newline, then its raw body, which goes on counted.
doc.addEventListener('morvex:call', (e) => {
  const detail = (e as CustomEvent<string>).detail;
  const nl = detail.indexOf('\n');
  const call = JSON.parse(nl < 0 ? detail : detail.slice(0, nl)) as { id: string; cmd: string; args: unknown };
  if (nl < 0) return void ctl.stdin.write(JSON.stringify({ ...call, window: 'main' }) + '\n');
  const body = Buffer.from(detail.slice(nl + 1));
  ctl.stdin.write(JSON.stringify({ ...call, window: 'main', bytes: body.length }) + '\n');
  ctl.stdin.write(body);
});
createInterface({ input: ctl.stdout }).on('line', (text) => {
  const line = JSON.parse(text) as Record<string, unknown>;
  if ('id' in line) deliver([{ reply: line.id, ...('error' in line ? { err: line.error } : { ok: line.ok }) }]);
  else deliver([line]);
});

const refusal = (p: Promise<unknown>) =>
  p.then(
    () => 'resolved',
    (e: unknown) => String(e),
  );
let root: string;

before(async () => {
  root = (await shell.invoke<string>('morvex_home'))!;
});
after(() => {
  ctl.stdin.end();
});

test('text, bytes and folders round-trip through the wrappers', async () => {
  const dir = await shell.joinPath(root, 'wrappers', 'a');
  await shell.makeFolder(dir, true);
  await shell.makeFolder(dir, true);
  const note = await shell.joinPath(dir, 'note.md');
  await shell.writeText(note, 'héllo\n');
  await shell.appendText(note, 'more\n');
  assert.equal(await shell.readText(note), 'héllo\nmore\n');
  assert.equal(await shell.fileSize(note), 12);

  const every = new Uint8Array(256).map((_, i) => i);
  const bin = join(dir, 'all.bin');
  await shell.writeBytes(bin, every);
  assert.deepEqual(await shell.readBytes(bin), every);
  assert.deepEqual(readFileSync(bin), Buffer.from(every));

  await shell.copyFile(note, join(dir, 'copy.md'));
  await shell.renameFile(join(dir, 'copy.md'), join(dir, 'moved.md'));
  const names = (await shell.listFolder(dir)).map((e) => `${e.name}:${e.isFile ? 'file' : 'folder'}`).sort();
  assert.deepEqual(names, ['all.bin:file', 'moved.md:file', 'note.md:file']);
  await shell.removeFile(join(dir, 'moved.md'));
  assert.equal(await shell.fileExists(join(dir, 'moved.md')), false);
  assert.equal(await shell.tempFolder(), (process.env.TMPDIR ?? '/tmp').replace(/\/$/, ''));
  assert.equal(await shell.homeFolder(), process.env.HOME);
});

test('a secret file is written with its mode', async () => {
  const path = join(root, 'active.json');
  await shell.writeText(path, '{}', { mode: 0o600 });
  const { mode } = await shell.fileInfo(path);
  assert.equal(mode, 0o600);
});

test('refusals reach the page as the sentence', async () => {
  assert.equal(await refusal(shell.readText('/etc/hostname')), 'forbidden path: /etc/hostname');
  assert.equal(await refusal(shell.writeBytes('/tmp/x.bin', new Uint8Array([1]))), 'forbidden path: /tmp/x.bin');
});

test('a watch reports a burst of writes once and stops when asked', async () => {
  const dir = join(root, 'watched-page');
  mkdirSync(dir);
  const seen: string[][] = [];
  const stop = await shell.watchPaths(dir, (paths) => seen.push(paths), { delayMs: 200 });
  for (let i = 0; i < 3; i++) writeFileSync(join(dir, 'board.json'), String(i));
  for (let waited = 0; seen.length === 0 && waited < 5000; waited += 20) await new Promise((r) => setTimeout(r, 20));
  await new Promise((r) => setTimeout(r, 500));
  assert.deepEqual(seen, [[join(dir, 'board.json')]]);
  await stop();
  writeFileSync(join(dir, 'other.json'), 'x');
  await new Promise((r) => setTimeout(r, 400));
  assert.equal(seen.length, 1);
});

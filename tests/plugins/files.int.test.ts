// The file plug-in through morvex-ctl: the same grants and scopes a page meets, on real folders.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { joinedText, type FileText } from '../../web/base/host';
import { Ctl } from '../support/ctl';

const home = process.env.HOME!;
let ctl: Ctl;
let root: string;

before(async () => {
  ctl = new Ctl();
  // The state root named by MORVEX_HOME is granted by morvex_home, as the page does at boot.
  root = (await ctl.call<string>('morvex_home'))!;
});
after(async () => {
  assert.equal(await ctl.close(), 0);
});

test('paths outside every scope are refused before anything runs', async () => {
  await assert.rejects(ctl.call('plugin:fs|read_text_file', { path: '/etc/hostname' }), {
    message: 'forbidden path: /etc/hostname',
  });
  symlinkSync('/etc', join(root, 'etc-link'));
  await assert.rejects(ctl.call('plugin:fs|read_text_file', { path: join(root, 'etc-link/hostname') }), {
    message: `forbidden path: ${join(root, 'etc-link/hostname')}`,
  });
  await assert.rejects(ctl.call('plugin:fs|write_text_file', { path: join(root, 'etc-link/new'), data: 'x' }), {
    message: `forbidden path: ${join(root, 'etc-link/new')}`,
  });
});

test("the agents' settings are read as text only, and only from main", async () => {
  writeFileSync(join(home, '.claude.json'), '{"hasCompletedOnboarding":true}');
  const path = join(home, '.claude.json');
  assert.equal(await ctl.call('plugin:fs|read_text_file', { path }), '{"hasCompletedOnboarding":true}');
  assert.equal(await ctl.call('plugin:fs|exists', { path }), true);
  await assert.rejects(ctl.call('plugin:fs|read_file', { path }), { message: `forbidden path: ${path}` });
  await assert.rejects(ctl.call('plugin:fs|exists', { path }, 'panel'), { message: `forbidden path: ${path}` });
});

test('each window gets its own grants', async () => {
  const file = join(root, 'attachment.txt');
  await assert.rejects(ctl.call('plugin:fs|write_text_file', { path: file, data: 'x' }, 'panel'), {
    message: 'plugin:fs|write_text_file not allowed on window "panel"',
  });
  await ctl.call('plugin:fs|write_file', { path: file, data: Buffer.from('hi').toString('base64') }, 'panel');
  assert.equal(readFileSync(file, 'utf8'), 'hi');
  await assert.rejects(ctl.call('plugin:fs|exists', { path: file }, 'stranger'), {
    message: 'plugin:fs|exists not allowed on window "stranger"',
  });
});

test("allow_dir opens a repository's .git folder and nothing else", async () => {
  const repo = mkdtempSync(join(tmpdir(), 'morvex-repo-'));
  assert.equal(spawnSync('git', ['init', '-q', '-b', 'main', repo]).status, 0);
  writeFileSync(join(repo, 'README.md'), 'hello\n');
  const head = join(repo, '.git/HEAD');
  await assert.rejects(ctl.call('plugin:fs|read_text_file', { path: head }), { message: `forbidden path: ${head}` });
  await assert.rejects(ctl.call('allow_dir', { path: '/' }), { message: "not a repository's .git folder: /" });
  await assert.rejects(ctl.call('allow_dir', { path: repo }), {
    message: `not a repository's .git folder: ${repo}`,
  });
  assert.equal(await ctl.call('allow_dir', { path: join(repo, '.git') }), null);
  assert.equal(await ctl.call('plugin:fs|read_text_file', { path: head }), 'ref: refs/heads/main\n');
  await assert.rejects(ctl.call('plugin:fs|read_text_file', { path: join(repo, 'README.md') }));
});

test('a watch delivers a burst of writes once, after its settling delay', async () => {
  const dir = join(root, 'watched');
  mkdirSync(dir);
  const rid = await ctl.call<number>('plugin:fs|watch', {
    paths: [dir],
    options: { delayMs: 250 },
    onEvent: { $channel: 41 },
  });
  for (let i = 0; i < 3; i++) writeFileSync(join(dir, 'board.json'), String(i));
  const first = await ctl.line((l) => 'channel' in l && l.channel === 41);
  assert.deepEqual((first as { message: { paths: string[] } }).message.paths, [join(dir, 'board.json')]);
  await new Promise((r) => setTimeout(r, 600));
  assert.equal(ctl.lines.filter((l) => 'channel' in l && l.channel === 41).length, 1);
  assert.equal(await ctl.call('plugin:resources|close', { rid }), null);
});

// The host killed at random points while it replaces a board: the file is always one whole board, and what a cut
// write leaves is only its "<name>.<8 hex>.tmp", the name the app's start-up sweep removes.
test('an atomic write survives kill -9 of its host: old board or new, never torn', async () => {
  const dir = join(root, 'projects', 'kill9');
  mkdirSync(dir, { recursive: true });
  const board = join(dir, 'board.json');
  // Large enough that a write is caught in the middle now and then.
  const version = (n: number) => JSON.stringify({ n, cards: Array.from({ length: 4000 }, (_, i) => ({ id: `c${i}`, title: `card ${i} of ${n}` })) });
  writeFileSync(board, version(0));
  let written = 0;
  let kills = 0;
  while (written < 200) {
    const host = new Ctl();
    const writes: Promise<unknown>[] = [];
    for (let i = 0; i < 20 && written < 200; i++) {
      written += 1;
      writes.push(host.call('plugin:fs|write_text_file', { path: board, data: version(written), options: { atomic: true } }).catch(() => undefined));
    }
    await new Promise((r) => setTimeout(r, Math.random() * 40));
    host.proc.kill('SIGKILL');
    kills += 1;
    await Promise.all(writes);
    if (host.proc.exitCode === null && host.proc.signalCode === null) await new Promise((r) => host.proc.once('close', r));
    const n = (JSON.parse(readFileSync(board, 'utf8')) as { n: number }).n;
    assert.ok(n >= 0 && n <= written, `board ${n} after ${written} writes`);
  }
  assert.ok(kills >= 10);
  for (const name of readdirSync(dir)) assert.match(name, /^board\.json(\.[0-9a-f]{8}\.tmp)?$/);
});

test('the atomic form refuses what the scope refuses and replaces the file whole, keeping its mode', async () => {
  await assert.rejects(ctl.call('plugin:fs|write_text_file', { path: '/tmp/atomic-x', data: 'x', options: { atomic: true } }), {
    message: 'forbidden path: /tmp/atomic-x',
  });
  await assert.rejects(ctl.call('plugin:fs|write_text_file', { path: join(root, 'etc-link/atomic'), data: 'x', options: { atomic: true } }), {
    message: `forbidden path: ${join(root, 'etc-link/atomic')}`,
  });
  const dir = join(root, 'atomic');
  mkdirSync(dir, { recursive: true });
  const file = join(dir, 'board.json');
  writeFileSync(file, 'old', { mode: 0o640 });
  chmodSync(file, 0o640);
  await ctl.call('plugin:fs|write_text_file', { path: file, data: 'new', options: { atomic: true } });
  assert.equal(readFileSync(file, 'utf8'), 'new');
  assert.equal(statSync(file).mode & 0o777, 0o640);
  await ctl.call('plugin:fs|write_text_file', { path: file, data: 'secret', options: { atomic: true, mode: 0o600 } });
  assert.equal(statSync(file).mode & 0o777, 0o600);
  await assert.rejects(
    ctl.call('plugin:fs|write_text_file', { path: join(dir, 'no', 'x.json'), data: 'x', options: { atomic: true } }),
    /No such file or directory/,
  );
  assert.deepEqual(readdirSync(dir), ['board.json']);
});

test('a text sent raw after its request is written byte for byte, and a bad body is refused without losing the next request', async () => {
  const dir = join(root, 'raw');
  mkdirSync(dir, { recursive: true });
  const file = join(dir, 'board.json');
  const texts: [string, FileText][] = [
    ['empty', ''],
    ['NUL', 'a\0b'],
    ['newlines, as a board has them', '{\n  "a": "x\\ny"\n}\n'],
    ['beyond ASCII', 'é \u2028 \u{1F600} \uFEFF'],
    ['large, mostly quotes', '"'.repeat(3_000_000) + 'end'],
    ['pieces, after a larger text', ['{\n  ', 'é', '', '\u{1F600}', '"'.repeat(1000), '\n}\n']],
  ];
  for (const atomic of [false, true])
    for (const [what, text] of texts) {
      await ctl.callWithBody('plugin:fs|write_text_file', { path: file, options: { atomic } }, 'data', text);
      assert.equal(readFileSync(file, 'utf8'), joinedText(text), what);
    }
  // The scope refuses a raw text as it refuses an escaped one, in either form.
  for (const atomic of [false, true])
    await assert.rejects(ctl.callWithBody('plugin:fs|write_text_file', { path: '/tmp/raw-x', options: { atomic } }, 'data', 'x'), {
      message: 'forbidden path: /tmp/raw-x',
    });
  // A lone surrogate has no UTF-8 form: it is written as U+FFFD. Escaped inside a request it was refused with no id
  // to answer, so the write never settled.
  await ctl.callWithBody('plugin:fs|write_text_file', { path: file }, 'data', 'a\uD800b');
  assert.equal(readFileSync(file, 'utf8'), 'a\uFFFDb');

  writeFileSync(file, 'kept');
  const head = (extra: object) => JSON.stringify({ cmd: 'plugin:fs|write_text_file', args: { path: file }, ...extra });
  const refusals: [string, Buffer, string][] = [
    ['not UTF-8', Buffer.from([0x62, 0xff, 0x0a]), 'bad request: the body is not UTF-8'],
    ['no argument named', Buffer.from('x\ny'), 'bad request: no "body" argument name'],
  ];
  for (const [what, body, error] of refusals) {
    ctl.proc.stdin.write(head({ id: what, ...(what === 'no argument named' ? {} : { body: 'data' }), bytes: body.length }) + '\n');
    ctl.proc.stdin.write(body);
    // The body's bytes were taken: the next line is a request again.
    const refused = ctl.raw(head({ id: `${what} after`, args: { path: file, data: 'kept' } }));
    const next = ctl.raw('');
    assert.deepEqual(await refused, { id: what, error }, what);
    assert.deepEqual(await next, { id: `${what} after`, ok: null }, what);
  }
  assert.deepEqual(await ctl.raw(head({ id: 'count', body: 'data', bytes: -1 })), { id: 'count', error: 'bad request: "bytes" is not a byte count' });
  // A request without arguments gets them from its body alone.
  ctl.proc.stdin.write(JSON.stringify({ id: 'no args', cmd: 'owns_agents', body: 'data', bytes: 3 }) + '\nabc');
  assert.deepEqual(await ctl.raw(''), { id: 'no args', ok: false });
  assert.equal(readFileSync(file, 'utf8'), 'kept');
});

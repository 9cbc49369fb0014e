import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, realpathSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { App, privateDesktop, readJson, sandbox, waitFor } from '../support/desktop';

const source = process.env.MORVEX_SOURCE ?? process.cwd();
const { x, bus } = privateDesktop();

// The page script, bundled with the real web/shell and wrapped as the self-test's function body.
function selftestScript(dir: string): string {
  const r = spawnSync(
    join(source, 'node_modules', '.bin', 'esbuild'),
    [join(source, 'tests', 'shell', 'bridge-page.ts'), '--bundle', '--format=iife', '--global-name=selftest', '--target=safari16'],
    { encoding: 'utf8' },
  );
  assert.equal(r.status, 0, r.stderr);
  const file = join(dir, 'bridge-page.js');
  writeFileSync(file, `${r.stdout}\nreturn await selftest.run();\n`);
  return file;
}

test('the bridge answers only our own top frame, in order, through one outbox', async () => {
  const box = sandbox();
  symlinkSync('/etc', join(box.state, 'etc-link'));
  const repo = join(box.state, 'raw');
  spawnSync('git', ['init', '-q', repo]);
  const listing = Array.from({ length: 40_000 }, (_, i) => `src/dir${i >> 7}/file${i}.ts\0`).join('');
  const blobs = [
    Buffer.from('a\0b\0\0c\0'),
    Buffer.from([0x61, 0xff, 0x2f, 0x00, 0xe2, 0x82, 0x78]),
    Buffer.from('\ufeffbom'),
    Buffer.alloc(0),
    Buffer.from(listing),
  ].map((input) => spawnSync('git', ['-C', repo, 'hash-object', '-w', '--stdin'], { input, encoding: 'utf8' }).stdout.trim());
  writeFileSync(join(repo, 'blobs.json'), JSON.stringify(blobs));
  const app = new App({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address, MORVEX_SELFTEST: selftestScript(box.dir) });
  try {
    type Result = { value?: Record<string, unknown>; error?: string };
    const result = await waitFor(() => readJson(join(box.state, 'selftest', 'main.json')) as Result | undefined, 60000, 'self-test result');
    assert.equal(result.error, undefined, `${result.error}\n${app.stderr}`);
    const v = result.value!;
    assert.deepEqual(v.globals, { webkit: 'undefined' });
    assert.equal(v.unknown, 'Command nope not found');
    assert.equal(v.missingKey, 'invalid args `count` for command `selftest_channel`: command selftest_channel missing required key count');
    assert.deepEqual(v.channel, { count: 300, seenAtReply: 300, inOrder: true });
    assert.deepEqual(v.events, ['to-main', 'to-all']);
    // The sandboxed frame's script ran (it reported) but had no road to the shell.
    assert.deepEqual(v.sandboxed, { webkit: 'undefined', own: 'sent', parent: 'SecurityError', handler: 'TypeError' });
    assert.deepEqual(v.violations, ['frame-src data', 'frame-src morvex://app/panel.html']);
    assert.equal(v.reportsAfterRefusedFrames, 1);
    assert.deepEqual(v.marks, ['main:page']);
    assert.deepEqual(v.halfMarks, ['main:page', 'main:half \uFFFD']);
    const root = realpathSync(box.state);
    assert.deepEqual(v.files, {
      inside: 'inside',
      outside: 'forbidden path: /etc/hostname',
      throughLink: `forbidden path: ${root}/etc-link/hostname`,
    });
    // Raw texts land byte for byte, NUL and all; a lone surrogate as U+FFFD; the scope still refuses.
    const raw = ['a\0b', '{\n  "t": "x\\ny"\n}\n', 'é \u2028 \u{1F600}', 'a\uFFFDb', `${'"'.repeat(2_000_000)}é`, '{\néa\uFFFD\u{1F600}\n'];
    for (const [i, text] of raw.entries()) assert.ok(readFileSync(join(root, `raw-${i}.txt`)).equals(Buffer.from(text)), `raw text ${i}`);
    assert.equal(v.rawRefused, 'forbidden path: /etc/morvex-raw');
    assert.deepEqual(v.blobs, ['a\0b\0\0c\0', 'a\ufffd/\0\ufffdx', '\ufeffbom', '', listing]);
    assert.equal(v.hiddenOnClose, true);
    assert.equal(v.shownAgain, true);
    assert.equal(v.dockHide, null);
  } finally {
    await app.stop();
    box.cleanup();
  }
});

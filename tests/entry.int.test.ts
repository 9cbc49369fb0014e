import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { test } from 'node:test';

const build = process.env.MORVEX_BUILD!;

test('the executable links no GUI library', () => {
  const r = spawnSync('ldd', [join(build, 'morvex')], { encoding: 'utf8' });
  assert.equal(r.status, 0);
  assert.doesNotMatch(r.stdout, /gtk|gdk|webkit|javascriptcore|soup/i);
});

test('the desktop role lives in the library beside it', () => {
  const r = spawnSync('ldd', [join(build, 'libmorvex-desktop.so')], { encoding: 'utf8' });
  assert.match(r.stdout, /libwebkit2gtk-4\.1/);
  assert.match(r.stdout, /libgtk-3/);
});

test('morvex-tmux is a working tmux beside the executable', () => {
  const r = spawnSync(join(build, 'morvex-tmux'), ['-V'], { encoding: 'utf8' });
  assert.equal(r.status, 0);
  assert.match(r.stdout, /^morvex-tmux \d+\.\d+/);
});

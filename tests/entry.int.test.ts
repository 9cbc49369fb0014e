import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { test } from 'node:test';
import { budget } from './support/budget';

const build = process.env.MORVEX_BUILD!;

test('the executable links no GUI library', () => {
  const r = spawnSync('ldd', [join(build, 'morvex')], { encoding: 'utf8' });
  assert.equal(r.status, 0);
  assert.doesNotMatch(r.stdout, /gtk|gdk|webkit|javascriptcore|soup/i);
  assert.doesNotMatch(r.stdout, /qpdf|poppler/i);
});

test('PDF reading lives in the library beside it', () => {
  const r = spawnSync('ldd', [join(build, 'libmorvex-pdf.so')], { encoding: 'utf8' });
  assert.match(r.stdout, /libqpdf/);
  assert.match(r.stdout, /libpoppler-cpp/);
  assert.doesNotMatch(r.stdout, /not found/);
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

test('only an exact "--mcp" first chooses the MCP role', () => {
  // Without a display the desktop role stops at building the application, so the two roads differ.
  const env: NodeJS.ProcessEnv = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const run = (args: string[]) => spawnSync(join(build, 'morvex'), args, { env, input: '', encoding: 'utf8', timeout: budget(20000) });
  for (const args of [['--mcp'], ['--mcp', 'extra', '--x']]) {
    const r = run(args);
    assert.notEqual(r.status, 101, `${args}: ${r.stderr}`);
    assert.doesNotMatch(r.stderr, /display/);
  }
  for (const args of [[], ['--MCP'], ['x', '--mcp'], ['--mcp=1']]) {
    const r = run(args);
    assert.equal(r.status, 101, `${args}`);
    assert.equal(r.stderr, 'building the application failed: cannot open display\n', `${args}`);
  }
});

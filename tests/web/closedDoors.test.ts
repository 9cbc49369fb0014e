// No seam is left refusing with "not built" wording: every sentence of the form "This build cannot …" or "… is not
// in this build …" is gone from the sources, together with the helpers that made them.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { test } from 'node:test';

const root = process.env.MORVEX_SOURCE ?? process.cwd();
const WORDS = [/This build cannot/, /is not in this build/];

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((f) => {
    const p = join(dir, f);
    if (f === 'node_modules') return [];
    return statSync(p).isDirectory() ? files(p) : /\.(ts|tsx|cc|h|md|mjs)$/.test(f) ? [p] : [];
  });
}

test('no source says "This build cannot" or "is not in this build"', () => {
  const found = [join(root, 'web'), join(root, 'src')].flatMap(files).flatMap((f) => {
    const text = readFileSync(f, 'utf8');
    return WORDS.some((w) => w.test(text)) ? [relative(root, f)] : [];
  });
  assert.deepEqual(found, []);
});

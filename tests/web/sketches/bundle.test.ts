// The sketch modules and d3 stay out of the window's first script: only the small binding is in the entry.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { test } from 'node:test';
import { createRequire } from 'node:module';

test('d3 and the sketch modules load on first use; at most bind.ts and the wording are in the entry', async () => {
  const root = process.env.MORVEX_SOURCE!;
  // The bundler itself is loaded from the checkout, not bundled into the test.
  const esbuild = createRequire(join(root, 'package.json'))('esbuild') as typeof import('esbuild');
  const out = mkdtempSync(join(tmpdir(), 'morvex-bundle-'));
  try {
    const { metafile } = await esbuild.build({
      entryPoints: { main: join(root, 'web', 'main.tsx') },
      bundle: true,
      format: 'esm',
      splitting: true,
      platform: 'browser',
      outdir: out,
      metafile: true,
      write: false,
      jsx: 'automatic',
      logLevel: 'silent',
      loader: { '.woff2': 'file', '.woff': 'file', '.svg': 'file', '.png': 'file', '.md': 'text' },
      define: { 'process.env.NODE_ENV': '"production"', __MORVEX_LINKS__: '{}' },
    });
    const outputs = metafile.outputs;
    const entry = Object.keys(outputs).find((f) => outputs[f]!.entryPoint?.endsWith('main.tsx'))!;
    // Everything the entry pulls in before the first screen: its static imports, followed through.
    const first = new Set([entry]);
    for (const file of first) for (const i of outputs[file]!.imports) if (i.kind === 'import-statement' && i.path.endsWith('.js')) first.add(i.path);
    const inputs = [...first].flatMap((f) => Object.keys(outputs[f]!.inputs)).map((p) => relative(root, join(process.cwd(), p)).replaceAll('\\', '/'));
    const sketches = inputs.filter((p) => p.includes('web/sketches/'));
    // The binding comes with the card engine, itself loaded after the first board.
    for (const p of sketches) assert.ok(['bind.ts', 'describe.ts'].includes(p.replace(/.*web\/sketches\//, '')), p);
    assert.deepEqual(inputs.filter((p) => /node_modules\/d3-/.test(p)), []);
    // They are in the build all the same, in modules of their own.
    const all = Object.values(outputs).flatMap((o) => Object.keys(o.inputs));
    assert.ok(all.some((p) => p.includes('web/sketches/layout.ts')));
    assert.ok(all.some((p) => p.includes('d3-force')));
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});

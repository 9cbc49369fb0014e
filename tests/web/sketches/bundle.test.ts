// The sketch modules and d3 stay out of the window's first script: only the small binding is in the entry.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { bundleMeta, inCheckout } from '../../support/bundle';

test('d3 and the sketch modules load on first use; at most bind.ts and the wording are in the entry', async () => {
  const metafile = await bundleMeta({ main: 'web/main.tsx' });
  const outputs = metafile.outputs;
  const entry = Object.keys(outputs).find((f) => outputs[f]!.entryPoint?.endsWith('main.tsx'))!;
  // Everything the entry pulls in before the first screen: its static imports, followed through.
  const first = new Set([entry]);
  for (const file of first) for (const i of outputs[file]!.imports) if (i.kind === 'import-statement' && i.path.endsWith('.js')) first.add(i.path);
  const inputs = [...first].flatMap((f) => Object.keys(outputs[f]!.inputs)).map(inCheckout);
  const sketches = inputs.filter((p) => p.includes('web/sketches/'));
  // The binding comes with the card engine, itself loaded after the first board.
  for (const p of sketches) assert.ok(['bind.ts', 'describe.ts'].includes(p.replace(/.*web\/sketches\//, '')), p);
  assert.deepEqual(
    inputs.filter((p) => /node_modules\/d3-/.test(p)),
    [],
  );
  // They are in the build all the same, in modules of their own.
  const all = Object.values(outputs).flatMap((o) => Object.keys(o.inputs));
  assert.ok(all.some((p) => p.includes('web/sketches/layout.ts')));
  assert.ok(all.some((p) => p.includes('d3-force')));
});

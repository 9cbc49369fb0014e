import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

const dist = join(process.env.MORVEX_BUILD!, 'web', 'dist');

test('each window page loads its script as a module, fetches the chunks it imports at once, and refers only to files the build produced', () => {
  const entries = JSON.parse(readFileSync(join(dist, '..', 'entries.json'), 'utf8')) as Record<string, { js: string; imports: string[] }>;
  for (const [page, entry] of [
    ['index.html', 'main'],
    ['panel.html', 'panel'],
  ] as const) {
    const html = readFileSync(join(dist, page), 'utf8');
    assert.ok(html.includes(`<script type="module" src="${entries[entry]!.js}"></script>`), `${page} loads its script as a module`);
    const preloaded = [...html.matchAll(/<link rel="modulepreload" href="([^"]+)"/g)].map((m) => m[1]);
    assert.deepEqual(preloaded.sort(), [...entries[entry]!.imports].sort(), `${page} preloads what its script imports`);
    const refs = [...html.matchAll(/(?:src|href)="([^"]+)"/g)].map((m) => m[1]!);
    assert.ok(refs.some((r) => r.endsWith('.js')) && refs.some((r) => r.endsWith('.css')), `${page} has its script and style sheet`);
    for (const ref of refs) {
      assert.match(ref, /^\//, `${page}: ${ref} is not served by the app`);
      assert.ok(existsSync(join(dist, ref)), `${page}: ${ref} is missing`);
    }
  }
});

test("the main page's code comes in a few files, however many modules load later", () => {
  const entries = JSON.parse(readFileSync(join(dist, '..', 'entries.json'), 'utf8')) as Record<string, { js: string; imports: string[] }> & {
    lazy: Record<string, { js: string; imports: string[] }>;
  };
  // Each file is a round of WebKit's module loading before any of the page's code runs; split by which later modules
  // share each piece, the same code came in over fifty.
  assert.ok(Object.keys(entries.lazy).length > 20);
  assert.ok(entries.main!.imports.length <= 3, entries.main!.imports.join(' '));
  // A later module brings only what the page has not: the page's files are loaded already when one is asked for.
  const page = new Set([entries.main!.js, ...entries.main!.imports]);
  for (const [name, m] of Object.entries(entries.lazy)) assert.ok(!page.has(m.js), `${name} is loaded with the page`);
});

test('fonts are shipped, nothing is loaded from the network', () => {
  const assets = readdirSync(join(dist, 'assets'));
  assert.ok(assets.some((f) => /^space-grotesk-latin-600-normal-.*\.woff2$/.test(f)));
  assert.ok(assets.some((f) => /^jetbrains-mono-latin-400-normal-.*\.woff2$/.test(f)));
  for (const f of assets.filter((f) => f.endsWith('.css') || f.endsWith('.html'))) {
    assert.doesNotMatch(readFileSync(join(dist, 'assets', f), 'utf8'), /https?:\/\//, f);
  }
  assert.doesNotMatch(readFileSync(join(dist, 'index.html'), 'utf8'), /https?:\/\//);
});

test('the take player is a file of its own that only a take loads', () => {
  const entries = JSON.parse(readFileSync(join(dist, '..', 'entries.json'), 'utf8')) as Record<
    string,
    { js: string; css?: string; imports: string[] }
  >;
  const take = entries.take!;
  assert.match(take.js, /^\/assets\/take-[A-Z0-9]+\.js$/);
  // The page's style sheet styles it; a sheet of its own would only repeat it.
  assert.deepEqual(
    readdirSync(join(dist, 'assets')).filter((f) => f.startsWith('take-') && f.endsWith('.css')),
    [],
  );
  const marker = 'the marks use that name';
  assert.ok([take.js, ...take.imports].some((f) => readFileSync(join(dist, f), 'utf8').includes(marker)));
  for (const f of [entries.main!.js, ...entries.main!.imports]) assert.ok(!readFileSync(join(dist, f), 'utf8').includes(marker), f);
  const mainCode = [entries.main!.js, ...entries.main!.imports].map((f) => readFileSync(join(dist, f), 'utf8')).join('\n');
  assert.ok(mainCode.includes(`import("./${take.js.slice('/assets/'.length)}")`));
});

test("the sketch layout's worker is a classic script of its own, named in the page's code", () => {
  const entries = JSON.parse(readFileSync(join(dist, '..', 'entries.json'), 'utf8')) as Record<string, { js: string; imports: string[] }>;
  const worker = entries.sketchLayout!;
  assert.match(worker.js, /^\/assets\/layoutWorker-[A-Z0-9]+\.js$/);
  const text = readFileSync(join(dist, worker.js), 'utf8');
  // A worker started without { type: 'module' } cannot import: everything it runs is inside.
  assert.match(text, /^"use strict";\(\(\)=>\{/);
  assert.doesNotMatch(text, /[;}]import\s*[{*"]|\bexport\s*\{/);
  assert.ok(text.includes('distanceMax') && text.includes('velocityDecay'), 'd3-force is inside');
  const named = readdirSync(join(dist, 'assets')).filter(
    (f) => f.endsWith('.js') && readFileSync(join(dist, 'assets', f), 'utf8').includes(JSON.stringify(worker.js)),
  );
  assert.ok(named.length > 0 && !named.some((f) => f.startsWith('layoutWorker-')), named.join(' '));
});

// Bundles the web interface and writes the compressed asset table the executable embeds.
// Usage: node web/build.mjs --out <dir> --table <file.cc>
import * as esbuild from 'esbuild';
import { mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync, existsSync, copyFileSync } from 'node:fs';
import { dirname, join, relative, extname, resolve } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : dflt;
};
const webDir = dirname(new URL(import.meta.url).pathname);
const outDir = opt('--out', join(webDir, '..', 'build', 'web'));
const tableFile = opt('--table', join(outDir, 'asset_table.cc'));
const dist = join(outDir, 'dist');
const linksFile = opt('--links', undefined);
const links = linksFile ? readFileSync(linksFile, 'utf8') : 'undefined';
// Test builds add pages that mount single views for the GUI tests: <dir>/<name>.tsx is served as
// /test/<name>.html.
const pagesDir = opt('--pages', undefined);
const testPages = pagesDir ? readdirSync(pagesDir).filter((f) => f.endsWith('.tsx')).map((f) => f.slice(0, -4)) : [];

const contentTypes = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2', '.woff': 'font/woff', '.png': 'image/png', '.json': 'application/json',
  '.txt': 'text/plain',
};

rmSync(dist, { recursive: true, force: true });
mkdirSync(dist, { recursive: true });

// Every bundle: ES modules for WebKitGTK, minified. What the first screen does not draw comes through dynamic
// imports, each a file of its own, with the code they share with the entry or each other in chunks.
const bundle = {
  bundle: true,
  format: 'esm',
  splitting: true,
  platform: 'browser',
  target: ['safari16'],
  minify: true,
  outdir: join(dist, 'assets'),
  metafile: true,
  legalComments: 'none',
  jsx: 'automatic',
  logLevel: 'warning',
  entryNames: '[name]-[hash]',
  chunkNames: 'chunk-[hash]',
  assetNames: '[name]-[hash]',
  loader: { '.woff2': 'file', '.woff': 'file', '.svg': 'file', '.png': 'file', '.md': 'text' },
  define: { 'process.env.NODE_ENV': '"production"', __MORVEX_LINKS__: links },
};

const served = (file) => '/' + relative(dist, resolve(file));
const webSource = (file) => relative(webDir, resolve(file));

/** The JS files `file` imports, and those they import in turn, through the given kinds of import. */
function closure(outputs, file, kinds) {
  const seen = new Set();
  const stack = [file];
  while (stack.length) {
    for (const i of outputs[stack.pop()].imports) {
      if (!kinds.includes(i.kind) || !i.path.endsWith('.js') || i.path === file || seen.has(i.path)) continue;
      seen.add(i.path);
      stack.push(i.path);
    }
  }
  return [...seen];
}

// Entry name -> served files of its script, its style sheet and the chunks its script imports; lazily loaded module
// (its source under web/) -> its script and the chunks that imports.
const entries = {};
const lazy = {};

/**
 * The sources the page's scripts reach only through dynamic imports, for a page whose entry is `page`. esbuild puts
 * each module in a chunk by the set of entries reaching it, so the page's own code would come in dozens of files,
 * each a round of WebKit's module loading before any code runs. Once each of these modules imports the page's
 * entry (which has always run by the time one loads), the page's code shares one set and comes in a few files.
 */
async function reachedLater(entryPoints, page) {
  const { metafile } = await esbuild.build({ ...bundle, entryPoints, write: false });
  const outputs = metafile.outputs;
  const pageOut = Object.keys(outputs).find((f) => outputs[f].entryPoint && resolve(outputs[f].entryPoint) === resolve(entryPoints[page]));
  const first = new Set([pageOut, ...closure(outputs, pageOut, ['import-statement'])].flatMap((f) => Object.keys(outputs[f].inputs).map((i) => resolve(i))));
  const later = new Set(closure(outputs, pageOut, ['import-statement', 'dynamic-import']).map((f) => outputs[f].entryPoint).filter(Boolean).map((f) => resolve(f)));
  return [...later].filter((f) => !first.has(f));
}
const importing = (page, sources) => ({
  name: 'after-the-page',
  setup(b) {
    const wanted = new Set(sources);
    b.onLoad({ filter: /\.tsx?$/ }, (a) => {
      if (!wanted.has(a.path)) return undefined;
      const text = readFileSync(a.path, 'utf8');
      return { contents: `import ${JSON.stringify(page)};\n${text}`, loader: a.path.endsWith('x') ? 'tsx' : 'ts', resolveDir: dirname(a.path) };
    });
  },
});

async function build(entryPoints, recordLazy, page) {
  const later = page ? await reachedLater(entryPoints, page) : [];
  const plugins = page ? [importing(resolve(entryPoints[page]), later)] : [];
  const { metafile } = await esbuild.build({ ...bundle, entryPoints, plugins });
  const outputs = metafile.outputs;
  const named = new Set(Object.values(entryPoints).map((f) => resolve(f)));
  const cssInputs = (file) => new Set(Object.keys(outputs[file].inputs));
  for (const [file, meta] of Object.entries(outputs)) {
    if (!meta.entryPoint) continue;
    const imports = closure(outputs, file, ['import-statement']).map(served);
    if (named.has(resolve(meta.entryPoint))) {
      // Another page reaching a module that imports this page's entry would run this page's start-up in its window.
      if (page && resolve(meta.entryPoint) !== resolve(entryPoints[page]) && !later.includes(resolve(meta.entryPoint))) {
        const reached = [file, ...closure(outputs, file, ['import-statement', 'dynamic-import'])];
        if (reached.some((f) => Object.keys(outputs[f].inputs).some((i) => resolve(i) === resolve(entryPoints[page])))) {
          throw new Error(`${basenameNoHash(file)} reaches a module that imports the ${page} page's entry`);
        }
      }
      // An entry the page loads later is styled by the page's sheet, which its own would only repeat.
      const ownSheet = meta.cssBundle && !later.includes(resolve(meta.entryPoint));
      if (meta.cssBundle && !ownSheet) rmSync(resolve(meta.cssBundle), { force: true });
      entries[basenameNoHash(file)] = { js: served(file), ...(ownSheet ? { css: served(meta.cssBundle) } : {}), imports };
      // esbuild puts the styles of every module an entry can reach, dynamically imported ones too, into the entry's
      // style sheet, in the order the imports give, so a lazily loaded view is styled from the first frame. The style
      // sheets it also writes per dynamic import would repeat those rules later in the cascade: they are not served.
      const whole = meta.cssBundle ? cssInputs(meta.cssBundle) : new Set();
      for (const reached of closure(outputs, file, ['import-statement', 'dynamic-import'])) {
        const css = outputs[reached].cssBundle;
        const missing = css ? [...cssInputs(css)].filter((input) => !whole.has(input)) : [];
        if (missing.length) throw new Error(`the style sheet of ${basenameNoHash(file)} lacks ${missing.join(', ')}`);
      }
    } else {
      if (recordLazy) lazy[webSource(meta.entryPoint)] = { js: served(file), imports };
      if (meta.cssBundle) rmSync(resolve(meta.cssBundle), { force: true });
    }
  }
}
function basenameNoHash(file) {
  return file.split('/').pop().replace(/-[A-Z0-9]+\.js$/i, '');
}

// The sketch layout's worker: a classic script of its own (d3-force and the layout, nothing shared with the page's
// chunks, which a worker cannot import as the page does). The page learns its served name at build time.
{
  const { metafile } = await esbuild.build({ ...bundle, splitting: false, format: 'iife', entryPoints: { layoutWorker: join(webDir, 'sketches', 'layoutWorker.ts') } });
  const file = Object.keys(metafile.outputs).find((f) => f.endsWith('.js'));
  entries.sketchLayout = { js: served(file), imports: [] };
  bundle.define = { ...bundle.define, __MORVEX_SKETCH_WORKER__: JSON.stringify(entries.sketchLayout.js) };
}

// The take player is imported by the main page only when a take runs; as an entry of its own it is served as
// /assets/take-<hash>.js, which the page's dynamic import names.
await build({ ...Object.fromEntries(['main', 'panel'].map((n) => [n, join(webDir, `${n}.tsx`)])), take: join(webDir, 'demo', 'take.ts') }, true, 'main');
// The test pages are bundled on their own, so the app's files are the same in test builds as in packages.
if (testPages.length) await build(Object.fromEntries(testPages.map((n) => [`test-${n}`, join(pagesDir, `${n}.tsx`)])), false);

/** The page's HTML with its script, style sheet and the chunks its script imports (fetched at once, not in turn). */
function page(template, entry) {
  const preload = entry.imports.map((f) => `<link rel="modulepreload" href="${f}" />`).join('\n    ');
  return template.replaceAll('%SCRIPT%', entry.js).replaceAll('%STYLE%', entry.css ?? '').replaceAll('%PRELOAD%', preload);
}

for (const name of ['index', 'panel']) {
  writeFileSync(join(dist, `${name}.html`), page(readFileSync(join(webDir, `${name}.html`), 'utf8'), entries[name === 'index' ? 'main' : 'panel']));
}
for (const name of testPages) {
  mkdirSync(join(dist, 'test'), { recursive: true });
  writeFileSync(join(dist, 'test', `${name}.html`), page(readFileSync(join(webDir, 'index.html'), 'utf8'), entries[`test-${name}`]));
}
copyFileSync(join(webDir, 'morvex-logo.svg'), join(dist, 'morvex-logo.svg'));
const legal = join(webDir, 'legal');
if (existsSync(legal)) {
  for (const f of readdirSync(legal)) {
    mkdirSync(join(dist, 'legal'), { recursive: true });
    copyFileSync(join(legal, f), join(dist, 'legal', f));
  }
}
writeFileSync(join(outDir, 'entries.json'), JSON.stringify({ ...entries, lazy }, null, 2) + '\n');

// WebKit holds a script with a single character beyond Latin-1 as 16-bit text, which it parses
// markedly slower at start-up. esbuild escapes strings but leaves regular expressions as written,
// so whatever is left is escaped here: \uXXXX means the same character in a string, template or
// regular expression, and an identity escape before the character (\·) is folded into it.
function asciiOnly(text) {
  return text.replace(/(\\*)([\u0080-\uffff])/g, (_, slashes, c) =>
    slashes.slice(slashes.length % 2) + '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
}
for (const file of walk(dist).filter((f) => f.endsWith('.js'))) {
  const text = readFileSync(file, 'utf8');
  if (/[^\x00-\x7f]/.test(text)) writeFileSync(file, asciiOnly(text));
}

// The table: served path -> brotli bytes + content type.
function walk(dir) {
  return readdirSync(dir).flatMap((f) => {
    const p = join(dir, f);
    return statSync(p).isDirectory() ? walk(p) : [p];
  });
}
const files = walk(dist).sort();
let cc = '// Generated by web/build.mjs. Do not edit.\n#include "assets.h"\n\nnamespace {\n';
const rows = [];
files.forEach((file, i) => {
  const raw = readFileSync(file);
  const br = brotliCompressSync(raw, { params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: raw.length } });
  const type = contentTypes[extname(file)] ?? 'application/octet-stream';
  const bytes = Array.from(br, (b) => b.toString()).join(',');
  cc += `const unsigned char f${i}[] = {${bytes}};\n`;
  rows.push(`  {"/${relative(dist, file)}", "${type}", f${i}, sizeof f${i}, ${raw.length}},`);
});
cc += '}  // namespace\n\nnamespace assets {\nextern const Entry kTable[];\nextern const std::size_t kTableSize;\nconst Entry kTable[] = {\n' + rows.join('\n') + '\n};\n';
cc += 'const std::size_t kTableSize = sizeof kTable / sizeof kTable[0];\n}  // namespace assets\n';

mkdirSync(dirname(tableFile), { recursive: true });
writeFileSync(tableFile, cc);
writeFileSync(join(outDir, 'stamp'), new Date().toISOString() + '\n');

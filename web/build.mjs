// Bundles the web interface and writes the compressed asset table the executable embeds.
// Usage: node web/build.mjs --out <dir> --table <file.cc>
import * as esbuild from 'esbuild';
import { mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync, existsSync, copyFileSync } from 'node:fs';
import { dirname, join, relative, extname } from 'node:path';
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

// Every bundle: a classic script for WebKitGTK, minified.
const bundle = {
  bundle: true,
  format: 'iife',
  platform: 'browser',
  target: ['safari16'],
  minify: true,
  outdir: join(dist, 'assets'),
  metafile: true,
  legalComments: 'none',
  jsx: 'automatic',
  logLevel: 'warning',
};

// Libraries no start-up view needs: each a classic script of its own, loaded on first use (web/base/libs.ts). React
// comes from the page that loads them, so their components run on the page's React.
const fromPage = {
  name: 'from-page',
  setup(b) {
    b.onResolve({ filter: /^react(\/jsx-runtime)?$/ }, (a) => ({ path: a.path, namespace: 'from-page' }));
    b.onLoad({ filter: /.*/, namespace: 'from-page' }, (a) => ({
      contents: `module.exports = globalThis.__morvexShared[${JSON.stringify(a.path)}];`,
      loader: 'js',
    }));
  },
};
const chunkNames = ['terminal', 'diffview', 'markdown'];
const chunkResult = await esbuild.build({
  ...bundle,
  entryPoints: Object.fromEntries(chunkNames.map((n) => [n, join(webDir, 'chunks', `${n}.ts`)])),
  entryNames: 'chunk-[name]-[hash]',
  // The views that use a chunk import its style sheets.
  loader: { '.css': 'empty' },
  define: { 'process.env.NODE_ENV': '"production"' },
  plugins: [fromPage],
});
const chunks = {};
for (const [file, meta] of Object.entries(chunkResult.metafile.outputs)) {
  const name = chunkNames.find((n) => meta.entryPoint?.endsWith(`chunks/${n}.ts`));
  if (name) chunks[name] = '/' + relative(dist, file);
}

const result = await esbuild.build({
  // The demo recorder's entry joins once it exists.
  entryPoints: Object.fromEntries([
    ...['main', 'panel', 'take'].map((n) => [n, join(webDir, `${n}.tsx`)]).filter(([, f]) => existsSync(f)),
    ...testPages.map((n) => [`test-${n}`, join(pagesDir, `${n}.tsx`)]),
  ]),
  ...bundle,
  entryNames: '[name]-[hash]',
  assetNames: '[name]-[hash]',
  loader: { '.woff2': 'file', '.woff': 'file', '.svg': 'file', '.png': 'file', '.md': 'text' },
  define: { 'process.env.NODE_ENV': '"production"', __MORVEX_LINKS__: links, __MORVEX_CHUNKS__: JSON.stringify(chunks) },
});

// Entry name -> served file names of its script and style sheet.
const entries = {};
for (const [file, meta] of Object.entries(result.metafile.outputs)) {
  if (!meta.entryPoint) continue;
  const name = basenameNoHash(file);
  entries[name] ??= {};
  entries[name].js = '/' + relative(dist, file);
  if (meta.cssBundle) entries[name].css = '/' + relative(dist, meta.cssBundle);
}
function basenameNoHash(file) {
  return file.split('/').pop().replace(/-[A-Z0-9]+\.js$/i, '');
}

for (const page of ['index', 'panel']) {
  const entry = entries[page === 'index' ? 'main' : 'panel'];
  let html = readFileSync(join(webDir, `${page}.html`), 'utf8');
  html = html.replaceAll('%SCRIPT%', entry.js).replaceAll('%STYLE%', entry.css ?? '');
  writeFileSync(join(dist, `${page}.html`), html);
}
for (const name of testPages) {
  const entry = entries[`test-${name}`];
  const html = readFileSync(join(webDir, 'index.html'), 'utf8').replaceAll('%SCRIPT%', entry.js).replaceAll('%STYLE%', entry.css ?? '');
  mkdirSync(join(dist, 'test'), { recursive: true });
  writeFileSync(join(dist, 'test', `${name}.html`), html);
}
copyFileSync(join(webDir, 'morvex-logo.svg'), join(dist, 'morvex-logo.svg'));
const legal = join(webDir, 'legal');
if (existsSync(legal)) {
  for (const f of readdirSync(legal)) {
    mkdirSync(join(dist, 'legal'), { recursive: true });
    copyFileSync(join(legal, f), join(dist, 'legal', f));
  }
}
writeFileSync(join(outDir, 'entries.json'), JSON.stringify({ ...entries, chunks }, null, 2) + '\n');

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

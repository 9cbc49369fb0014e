// The web interface bundled as the build bundles it, for tests that check what a page's script reaches. Only the
// metafile is kept; the bundler comes from the checkout, not bundled into the test.
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import type { Metafile } from 'esbuild';

export const sourceRoot = () => process.env.MORVEX_SOURCE!;

/** The metafile of bundling the entries (name to path under the checkout) with splitting, nothing written. */
export async function bundleMeta(entries: Record<string, string>): Promise<Metafile> {
  const root = sourceRoot();
  const esbuild = createRequire(join(root, 'package.json'))('esbuild') as typeof import('esbuild');
  const out = mkdtempSync(join(tmpdir(), 'morvex-bundle-'));
  try {
    const { metafile } = await esbuild.build({
      entryPoints: Object.fromEntries(Object.entries(entries).map(([k, p]) => [k, join(root, p)])),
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
    return metafile;
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}

/** A metafile input path as a path in the checkout ("web/ui/x.tsx"). */
export const inCheckout = (p: string) => relative(sourceRoot(), join(process.cwd(), p)).replaceAll('\\', '/');

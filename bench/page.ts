// A benchmark's page for the app's self-test hook: its script bundled as the app's own build would (production React,
// Markdown as text, style sheets left out), as one classic script that defines the global `bench`.
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';

/** The bundled script of `page`, a path inside the source tree. */
export function benchPage(page: string): string {
  const source = process.env.MORVEX_SOURCE!;
  const built = spawnSync(
    join(source, 'node_modules', '.bin', 'esbuild'),
    [join(source, page), '--bundle', '--format=iife', '--global-name=bench', '--target=safari16', '--define:process.env.NODE_ENV="production"', '--loader:.md=text', '--loader:.css=empty'],
    // A page's bundle can be larger than spawnSync's default buffer of 1 MB.
    { encoding: 'utf8', maxBuffer: 256 * 1024 * 1024 },
  );
  if (built.status !== 0) throw new Error(built.stderr || String(built.error));
  return built.stdout;
}

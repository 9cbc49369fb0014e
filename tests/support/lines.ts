// Reading files that another process appends to while a test polls them.
import { existsSync, readFileSync } from 'node:fs';

/** The file's text; empty while there is no file. */
export const fileText = (path: string) => (existsSync(path) ? readFileSync(path, 'utf8') : '');

/** The file's complete lines: a line still being written is left for the next look. None when there is no file. */
export function wholeLines(path: string): string[] {
  if (!existsSync(path)) return [];
  const text = readFileSync(path, 'utf8');
  return text
    .slice(0, text.lastIndexOf('\n') + 1)
    .split('\n')
    .filter((l) => l !== '');
}

/** The complete lines, each parsed as JSON. */
export const jsonLines = (path: string): any[] => wholeLines(path).map((l) => JSON.parse(l));

/** The variables a fake recorded with `env -0`, by name; none while there is no file. */
export function recordedEnv(path: string): Record<string, string> {
  if (!existsSync(path)) return {};
  const pairs = readFileSync(path, 'utf8').split('\0').filter(Boolean);
  return Object.fromEntries(pairs.map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]));
}

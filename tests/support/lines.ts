// Reading files that another process appends to while a test polls them.
import { existsSync, readFileSync } from 'node:fs';

/** The file's complete lines: a line still being written is left for the next look. None when there is no file. */
export function wholeLines(path: string): string[] {
  if (!existsSync(path)) return [];
  const text = readFileSync(path, 'utf8');
  return text.slice(0, text.lastIndexOf('\n') + 1).split('\n').filter((l) => l !== '');
}

/** The complete lines, each parsed as JSON. */
export const jsonLines = (path: string): any[] => wholeLines(path).map((l) => JSON.parse(l));

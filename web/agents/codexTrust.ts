/// The folders the card sessions' Codex home trusts: read at project open for the tiles' trust waits, kept apart from
/// the agent files (./files.ts), which load with the card engine after the first board.
import { host } from '../base/host';
import { agentHomeFolder, joinPath } from '../base/paths';

/** The folders a Codex configuration lists as trusted, in file order. */
export function parseCodexTrusted(text: string): string[] {
  const out: string[] = [];
  let table: string | null = null;
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (line.startsWith('[')) {
      const m = /^\[projects\.("(?:[^"\\]|\\.)*")\]$/.exec(line);
      table = null;
      if (m) {
        try {
          table = JSON.parse(m[1]!) as string;
        } catch {
          // A key written in a form this reader does not take names nothing to keep.
        }
      }
      continue;
    }
    if (table !== null && /^trust_level\s*=\s*"trusted"$/.test(line) && !out.includes(table)) out.push(table);
  }
  return out;
}

let codexTrusted: Set<string> | null = null;

/** The folders the card sessions' Codex home trusts, as last read or written; null before the first read. */
export const codexTrustedNow = (): ReadonlySet<string> | null => codexTrusted;

/** Keeps the folders just written to the configuration. */
export function setCodexTrusted(folders: readonly string[]): void {
  codexTrusted = new Set(folders);
}

/** Reads the folders the card sessions' Codex home trusts (none when it has no configuration yet). */
export async function loadCodexTrusted(): Promise<ReadonlySet<string>> {
  const h = host();
  const path = joinPath(await agentHomeFolder('codex'), 'config.toml');
  codexTrusted = new Set((await h.fileExists(path)) ? parseCodexTrusted(await h.readText(path)) : []);
  return codexTrusted;
}

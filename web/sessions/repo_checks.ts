/// Facts about the person's repositories that other programs keep: which folders Claude Code trusts.
import { host } from '../base/host';
import { joinPath } from '../base/paths';

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/**
 * The folders whose trust prompt the person accepted in Claude Code: the keys of `projects` in `~/.claude.json` with
 * `hasTrustDialogAccepted` set. No file trusts nothing; a file that does not parse fails with "<path>: <why>".
 */
export async function claude_trusted_folders(): Promise<Set<string>> {
  const h = host();
  const path = joinPath(await h.userHome(), '.claude.json');
  if (!(await h.fileExists(path))) return new Set();
  let value: unknown;
  try {
    value = JSON.parse(await h.readText(path));
  } catch (e) {
    throw new Error(`${path}: ${(e as Error).message}`);
  }
  const projects = isObject(value) && isObject(value.projects) ? value.projects : {};
  return new Set(Object.keys(projects).filter((k) => isObject(projects[k]) && Boolean((projects[k] as Record<string, unknown>).hasTrustDialogAccepted)));
}

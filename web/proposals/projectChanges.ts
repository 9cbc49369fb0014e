/// Applying the assistant's project, repo, action and column proposals: the tool's own checks run again on the
/// project as it is, git is asked about a path, the record is taken afresh, changed and saved, then the limit follows.
import { host } from '../base/host';
import { projectReadPath } from '../base/paths';
import { unbound } from '../base/unbound';
import { projectById, readProject, saveProject, type ProjectRecord } from '../project/project';
import { checkRepo } from '../sessions/repoChecks';
import { boardOf } from '../board/board';
import type { Proposal } from './intake';
import { applyProjectChange, removedBeforeGit, type Probe } from '../project/apply';
import { applierService } from './proposals';
import { isObject } from '../base/objects';

/** What applying needs from the window. */
interface ProjectChangeIo {
  /** The working-agent limit in use. */
  limit(): number;
  /** Makes `n` the limit: saved, shown, then queued messages go and waiting cards start; throws when it was not saved. */
  setLimit(n: number): Promise<void>;
  /** The window shows a saved record (the tab's name). */
  saved(record: ProjectRecord): void;
}

let io: ProjectChangeIo = { limit: () => 3, setLimit: unbound('setLimit'), saved: () => {} };

/** The project as the window holds it, else as its file says; null when it is gone. */
async function current(project: string): Promise<ProjectRecord | null> {
  const held = projectById(project);
  if (held) return held;
  if (!(await host().fileExists(projectReadPath(project, 'project.json')))) return null;
  return readProject(project);
}

/** The path git must be asked about first, or null. */
function pathToProbe(p: { tool: string; args: Record<string, unknown> }): string | null {
  if (p.tool === 'add_repo') return typeof p.args.path === 'string' ? p.args.path : null;
  if (p.tool === 'update_repo' && isObject(p.args.fields) && typeof p.args.fields.path === 'string') return p.args.fields.path;
  return null;
}

/** Applies one proposal; runs inside the project's queue, so the record it starts from is the newest. */
async function applyProjectProposal(project: string, p: Proposal): Promise<void> {
  const first = await current(project);
  if (!first) throw new Error(`${project}: the project is gone. Nothing changed.`);
  // Lines can be written by hand: what is applied is what the tool would file now, never the line's own args.
  const args = await host().invoke<Record<string, unknown>>('recheck_proposal', { project, tool: p.tool, args: p.args });
  const checked = { tool: p.tool, args };
  const path = pathToProbe(checked);
  let probe: Probe | null = null;
  if (path !== null) {
    const found = await checkRepo(path);
    probe = found.ok ? found : { ok: false, problem: found.problem };
  }
  const record = await current(project);
  if (!record) throw new Error(removedBeforeGit(first.name));
  const cards = (await boardOf(project)).tasks;
  const next = applyProjectChange(record, cards, checked, probe, await host().userHome());
  await saveProject(next);
  io.saved(next);
  const fields = isObject(args.fields) ? args.fields : {};
  const limit = fields.maxConcurrent;
  if (p.tool !== 'update_project' || typeof limit !== 'number' || limit === io.limit()) return;
  try {
    await io.setLimit(limit);
  } catch (e) {
    // The change is refused whole: the project goes back to what it was.
    await saveProject(record);
    io.saved(record);
    throw e;
  }
}

/** Binds the project applier with the window's limit and tab names. */
export function bindProjectProposals(window: ProjectChangeIo): void {
  io = window;
  applierService.bind({ project: (p, proposal) => applyProjectProposal(p.id, proposal) });
}

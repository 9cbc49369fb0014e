/// The project assistant's checkouts of the project's repos, kept on their default branches, one refresh at a time per
/// project.
import { assistantCheckoutFolder, assistantCheckoutPath } from '../base/paths';
import { inChain } from '../base/chain';
import { errorMessage } from '../base/errors';
import { projectById, readProject, type ProjectRecord } from '../project/project';
import { resetCheckouts } from '../engine/cardStart';
import { services } from './conversation';

const worktreesFailed = (error: string) => `Could not refresh the project assistant's worktrees: ${error}`;

/** A project's record: the listed one, else read from its file. */
export async function projectRecord(project: string): Promise<ProjectRecord> {
  return projectById(project) ?? (await readProject(project));
}

const checkoutsChain = (project: string) => `assistant-checkouts\n${project}`;

// Projects whose deletion has begun: their checkouts are going, so a refresh that comes after moves nothing.
const deleting = new Set<string>();

/**
 * The project's assistant checkouts on their default branches; `force` makes missing or stale ones anew. Without it
 * nothing is created, so a refresh still running as its project is deleted brings no folder back.
 */
export function refreshCheckouts(p: ProjectRecord, force: boolean): Promise<void> {
  const pathOf = force ? (name: string) => assistantCheckoutPath(p.id, name) : async (name: string) => assistantCheckoutFolder(p.id, name);
  return inChain(checkoutsChain(p.id), async () => {
    if (!deleting.has(p.id)) await resetCheckouts(p.repos ?? [], pathOf, force);
  });
}

/** The project is being deleted: settles once its checkouts are no longer being moved, and none is moved after. */
export function checkoutsGoing(project: string): Promise<void> {
  deleting.add(project);
  return inChain(checkoutsChain(project), async () => {});
}

/** Moves the open project's existing checkouts to their default branches; a failure is shown, never thrown. */
export async function refreshAssistantWorktrees(project: string): Promise<void> {
  try {
    await refreshCheckouts(await projectRecord(project), false);
  } catch (e) {
    services().notice(worktreesFailed(errorMessage(e)));
  }
}

/// A project's shell tabs as the window keeps them: the tabs tmux holds for the project, opening one in a folder under
/// the next free number, and closing one. The dock draws them; cards open them in their worktrees.
import { store } from '../base/store';
import { closeShell, listShells, openShell, type Shell } from './sessions';

/** Each project's shell tabs as last read, by project id. */
export const shellTabs = store<ReadonlyMap<string, readonly Shell[]>>(new Map());

const put = (project: string, tabs: readonly Shell[]) => shellTabs.set((m) => new Map(m).set(project, tabs));

/** Reads the project's tabs from tmux (which also tidies them). */
export async function refreshShells(project: string): Promise<readonly Shell[]> {
  const tabs = await listShells(project);
  put(project, tabs);
  return tabs;
}

/** The number a new tab takes: one past both the highest used this run and the highest open one, so a closed
 * tab's number is not handed to a new shell while the person may still take it for the old one. */
export const nextTab = (tabs: readonly Shell[], used = 0) => tabs.reduce((n, s) => Math.max(n, s.tab), used) + 1;

/** The highest tab number each project used in this run. */
const usedTabs = new Map<string, number>();

/** Whether any shell was asked for in the project during this run. */
export const shellsAsked = (project: string) => usedTabs.has(project);

/** Opens a new shell tab of the project in the folder; answers its number. */
export async function openShellTab(project: string, folder: string): Promise<number> {
  const tab = nextTab(await listShells(project), usedTabs.get(project) ?? 0);
  usedTabs.set(project, tab);
  await openShell(project, tab, folder);
  await refreshShells(project);
  return tab;
}

/** Closes one tab and its shell. */
export async function closeShellTab(project: string, tab: number): Promise<void> {
  await closeShell(project, tab);
  await refreshShells(project);
}

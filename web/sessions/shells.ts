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

/** The number a new tab takes: one past the highest open one. */
export const nextTab = (tabs: readonly Shell[]) => tabs.reduce((n, s) => Math.max(n, s.tab), 0) + 1;

/** Opens a new shell tab of the project in the folder; answers its number. */
export async function openShellTab(project: string, folder: string): Promise<number> {
  const tab = nextTab(await listShells(project));
  await openShell(project, tab, folder);
  await refreshShells(project);
  return tab;
}

/** Closes one tab and its shell. */
export async function closeShellTab(project: string, tab: number): Promise<void> {
  await closeShell(project, tab);
  await refreshShells(project);
}

/// A project's shell tabs as the window keeps them: the tabs tmux holds for the project, opening one in a folder under
/// the next free number, and closing one. The dock draws them; cards open them in their worktrees.
import { store } from '../base/store';
import { close_shell, list_shells, open_shell, type Shell } from './sessions';

/** Each project's shell tabs as last read, by project id. */
export const shellTabs = store<ReadonlyMap<string, readonly Shell[]>>(new Map());

const put = (project: string, tabs: readonly Shell[]) => shellTabs.set((m) => new Map(m).set(project, tabs));

/** Reads the project's tabs from tmux (which also tidies them). */
export async function refresh_shells(project: string): Promise<readonly Shell[]> {
  const tabs = await list_shells(project);
  put(project, tabs);
  return tabs;
}

/** The number a new tab takes: one past the highest open one. */
export const nextTab = (tabs: readonly Shell[]) => tabs.reduce((n, s) => Math.max(n, s.tab), 0) + 1;

/** Opens a new shell tab of the project in the folder; answers its number. */
export async function open_shell_tab(project: string, folder: string): Promise<number> {
  const tab = nextTab(await list_shells(project));
  await open_shell(project, tab, folder);
  await refresh_shells(project);
  return tab;
}

/** Closes one tab and its shell. */
export async function close_shell_tab(project: string, tab: number): Promise<void> {
  await close_shell(project, tab);
  await refresh_shells(project);
}

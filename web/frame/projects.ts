/// Creating, saving and deleting projects in the board window, and the init notice of a folder that is not a repo yet.
import { service } from '../base/service';
import { ASSISTANT_INTRODUCTION } from '../assistant/intro';
import { runGit } from '../base/git';
import { host } from '../base/host';
import { homePath, setCurrentProject } from '../base/paths';
import { askIntroduced, setActiveProjectId, setOpenProjectIds } from '../base/settings';
import { decide, errorText, hideDecision, notify } from '../ui/notices';
import { newProject, projectById, projects, saveProject, setProjects, type ProjectRecord, type RepoRecord } from '../project/project';
import { checkRepo, folderName, gitErrorText, initRepo, type RepoCheck } from '../sessions/repoChecks';
import { forgetProjectHooks } from '../project/repoGit';
import { killSession } from '../sessions/sessions';
import { boardOf, closeBoard, isoNow, openBoard, readBoard, setBoard, updateBoard, type Board } from '../board/board';
import { loadTrusted } from '../board/attention';
import { addTab, openProject, showNoProject, showProjects } from './start';
import { cleanUp, countBroughtUp, forgetProject } from './bringUp';
import { patchWindow, windowState } from '../board/windowState';

export const NEW_PROJECT_TITLE = 'New project';
export const INIT_NOTICE = 'init';
const couldNotRead = (path: string, error: string) => `Could not read ${path} as a git repo: ${error}`;
const couldNotDelete = (name: string, error: string) => `Could not delete ${name}: ${error}`;
const initText = (problem: string) => `${problem} Morvex can run git in the folder you picked.`;
const DELETED_BEFORE_ANSWER = 'The project was deleted before this was answered.';

/** What other parts of the window do when a project comes or goes; each is bound by its owner. */
interface ProjectHooks {
  /** Answers the project assistant's open questions with the text (the assistant's log and queue). */
  answerQueued(project: string, text: string): Promise<void>;
  /** Releases the project's assistant chats; settles once nothing of the assistant works in the project's folder. */
  releaseChats(project: string): Promise<void>;
  /** Closes the project configuration sheet (when it shows that project, or any when null). */
  closeSheet(project: string | null): void;
}

/** What project operations ask of the assistant and the sheet: harmless without them. */
export const projectHookService = service<ProjectHooks>('projectHooks', {
  // Without the assistant there is no question to answer and no chat to release.
  answerQueued: async () => {},
  releaseChats: async () => {},
  closeSheet: () => {},
});

/** The folder dialog, bound by the app to the shell's dialog plug-in. */
export interface FolderDialog {
  choose(title: string): Promise<string | null>;
}
export const folderDialogService = service<FolderDialog>('folderDialog', {
  choose: async () => {
    throw new Error('This window has no folder dialog.');
  },
});

/** The first-run introduction: the first entry of chat "1", and the dock opened to show it. */
async function introduce(id: string): Promise<void> {
  await updateBoard(id, (b) => {
    const assistant = (b.assistant ?? {}) as Record<string, unknown>;
    const tabs = Array.isArray(assistant.tabs) ? (assistant.tabs as Record<string, unknown>[]) : [];
    const rest = tabs.filter((t) => t.id !== '1');
    const first = { ...(tabs.find((t) => t.id === '1') ?? { id: '1', at: isoNow() }), intro: ASSISTANT_INTRODUCTION };
    return { ...b, dockOpen: true, assistant: { ...assistant, tabs: [first, ...rest] } };
  });
}

/** The start screen's repository becomes the window's first project. */
export async function createFirstProject(repo: RepoRecord): Promise<void> {
  try {
    const introduced = await askIntroduced();
    const record = await newProject(repo, repo.name);
    setProjects([record]);
    showProjects();
    await setActiveProjectId(record.id);
    await setOpenProjectIds([record.id]);
    setCurrentProject(record.id);
    countBroughtUp(record.id);
    const board: Board = { version: 2, tasks: [] };
    openBoard(record.id, board);
    patchWindow({ tabs: [record.id], openId: record.id, board, loaded: true, selected: null });
    await setBoard(record.id, board);
    // The trust prompt of the first card's agent is told only with the folders Claude Code trusts read.
    void loadTrusted();
    if (introduced) await introduce(record.id);
  } catch (e) {
    notify(errorText(e));
  }
}

/** "New project…": a folder from the dialog, checked, then added or explained. */
export async function startNewProject(): Promise<void> {
  let path: string | null;
  try {
    path = await folderDialogService.get().choose(NEW_PROJECT_TITLE);
  } catch (e) {
    notify(errorText(e));
    return;
  }
  if (!path) return;
  let check: RepoCheck;
  try {
    check = await checkRepo(path);
  } catch (e) {
    notify(couldNotRead(path, errorText(e)));
    return;
  }
  if (!check.ok) {
    if (check.fix) showInitNotice(path, check.problem, check.fix);
    else notify(check.problem);
    return;
  }
  await addProject(check);
}

/** Shows the init notice for a folder that can become a repo; a new one replaces the shown one. */
function showInitNotice(path: string, problem: string, fix: string): void {
  decide({
    kind: INIT_NOTICE,
    text: initText(problem),
    pre: `${path}\n${fix}`,
    buttons: [
      { label: 'Initialise repository', primary: true, run: () => void initAndAdd(path) },
      { label: 'Cancel', run: () => hideDecision(INIT_NOTICE) },
    ],
  });
}

/** "Initialise repository": git init and an empty commit, then the project. */
export async function initAndAdd(path: string): Promise<void> {
  hideDecision(INIT_NOTICE);
  try {
    await initRepo(path);
  } catch (e) {
    notify(gitErrorText(e));
    return;
  }
  let check: RepoCheck;
  try {
    check = await checkRepo(path);
  } catch (e) {
    notify(couldNotRead(path, errorText(e)));
    return;
  }
  if (!check.ok) {
    notify(check.problem);
    return;
  }
  await addProject(check);
}

/** A checked repository becomes a new project in a new tab, opened. */
async function addProject(check: { repo: string; base: string }): Promise<void> {
  try {
    const introduced = await askIntroduced();
    const name = folderName(check.repo);
    const record = await newProject({ name, path: check.repo, defaultBranch: check.base }, name);
    setProjects([...projects(), record]);
    showProjects();
    await addTab(record.id);
    if (introduced) await introduce(record.id);
  } catch (e) {
    notify(errorText(e));
  }
}

/** Saves a changed project record; failures go to the caller, and the sheet stays open with the edits. */
export async function saveEditedProject(record: ProjectRecord): Promise<void> {
  await saveProject(record);
  showProjects();
}

/**
 * Deletes a project with what its cards made in the repositories. The cards' sessions end first: a worktree that an
 * agent still works in must not be taken from under it.
 */
export async function deleteProject(p: ProjectRecord): Promise<void> {
  try {
    projectHookService.get().closeSheet(null);
    await projectHookService.get().answerQueued(p.id, DELETED_BEFORE_ANSWER);
    await projectHookService.get().releaseChats(p.id);
    const { openId, tabs } = windowState.get();
    const board = openId === p.id ? await boardOf(p.id) : await readBoard(p.id);
    for (const card of board.tasks) await killSession(card.id).catch(() => {});
    const { deleteCardBranch, removeCardWorktree } = await cleanUp.load();
    for (const card of board.tasks) {
      const repos = p.repos.filter((r) => (card.repos ?? []).includes(r.name));
      if (card.started) for (const r of repos) await removeCardWorktree(p, r.name, card.id);
      await deleteCardBranch(repos, card).catch(() => []);
    }
    for (const r of p.repos) {
      await runGit(r.path, ['worktree', 'remove', '--force', homePath('projects', p.id, 'assistant', r.name)]).catch(() => null);
    }
    // The window lets go of the project before its folder goes, so no follower or refresh reads a half-removed one.
    forgetProject(p.id);
    if (openId === p.id) closeBoard();
    const folder = homePath('projects', p.id);
    // A write already on its way can land inside the folder as it goes; once it is gone, no late make brings it back.
    await host()
      .removeTree(folder)
      .catch(async (e) => {
        if (await host().fileExists(folder)) await host().removeTree(folder);
        else throw e;
      });
    await forgetProjectHooks(p.id);
    setProjects(projects().filter((x) => x.id !== p.id));
    showProjects();
    const left = tabs.filter((t) => t !== p.id);
    if (openId !== p.id) {
      patchWindow({ tabs: left });
      await setOpenProjectIds(left);
      return;
    }
    const at = tabs.indexOf(p.id);
    const next = tabs[at + 1] ?? tabs[at - 1] ?? projects()[0]?.id ?? null;
    if (!next || !projectById(next)) {
      await setOpenProjectIds([]);
      showNoProject();
      return;
    }
    const open = left.includes(next) ? left : [...left, next];
    patchWindow({ tabs: open });
    await setOpenProjectIds(open);
    await openProject(next);
  } catch (e) {
    notify(couldNotDelete(p.name, errorText(e)));
  }
}

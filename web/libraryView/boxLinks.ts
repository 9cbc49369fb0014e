/// Opening a sketch box's link on the human's press. Links are written by agents: each name is checked before
/// anything is looked up, and one that fails the check counts as gone; files open only through Files mode.
import { checkId } from '../base/paths';
import { boardOf, openProject, updateBoard } from '../board/board';
import { projectById } from '../project/project';
import { showInFiles } from '../library/repoComments';
import type { BoxLink } from '../sketches/store';
import { sketchStore } from '../sketches/bind';
import { showInLibrary } from './bind';
import { appWindow } from '../board/services/appWindow';

const validId = (id: string) => {
  try {
    checkId('card id', id);
    return true;
  } catch {
    return false;
  }
};

/**
 * Shows what the link points at and answers nothing, or answers the sentence saying it is gone. Without an open
 * project it answers nothing and shows nothing.
 */
export async function openBoxLink(link: BoxLink): Promise<string | null> {
  const project = openProject();
  const record = project ? projectById(project) : null;
  if (!project || !record) return null;
  const board = await boardOf(project);
  // A card id that could not be one is looked up nowhere.
  const tasks = 'task' in link && !validId(link.task) ? [] : board.tasks;
  const gone = await (await sketchStore.load()).checkBoxLink(project, link, { tasks, repos: record.repos });
  if (gone !== null) return gone;
  if ('task' in link) {
    await appWindow.get().showCard(project, link.task);
    await updateBoard(project, (b) => (b.mode === undefined || b.mode === 'board' ? b : { ...b, mode: 'board' }));
  } else if ('file' in link) {
    const f = link.file;
    showInFiles(project, f.repo, f.path, f.line, f.endLine);
    await updateBoard(project, (b) => (b.mode === 'files' ? b : { ...b, mode: 'files' }));
  } else if ('document' in link) await showInLibrary(project, 'document', link.document);
  else if ('page' in link) await showInLibrary(project, 'page', link.page);
  else await showInLibrary(project, 'sketch', link.sketch);
  return null;
}

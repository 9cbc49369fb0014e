/// The open project settings sheet: which project it edits and what it was opened with, opening it (from the picker's
/// cog, the mode bar, or a denied run's "Edit allowed tools"), saving it in the project's queue and counting a deletion.
import { service } from '../base/service';
import { host } from '../base/host';
import { homePath, joinPath, projectReadPath } from '../base/paths';
import { store } from '../base/store';
import { boardOf, updateBoard, type Board } from '../board/board';
import { inProjectQueue, readProject, type ProjectRecord } from '../project/project';
import type { DeleteCounts } from './sheet';
import type { CardLike } from '../project/rules';
import { errorText, notify } from '../ui/notices';
import { lazy } from '../ui/lazy';

// The sheet's rules come with the sheet's view: the first screen does not load them.
const sheetRules = lazy('project settings', () => import('./sheet'));

/** What the sheet was opened with. */
export interface OpenSheet {
  project: ProjectRecord;
  /** Patterns to add to the allowed tools; the sheet then opens on the Agent tab. */
  add: string[];
  path: string;
  cards: CardLike[];
  /** Cards per column id. */
  counts: Record<string, number>;
  notesUnread: number;
}

export const sheet = store<OpenSheet | null>(null);

/** What the sheet reaches in the frame: the save and delete of `project.json`, and the folder dialog. */
interface SettingsIo {
  save(record: ProjectRecord): Promise<void>;
  remove(record: ProjectRecord): Promise<void>;
  chooseFolder(title: string): Promise<string | null>;
}
export const settingsIoService = service<SettingsIo>('settingsIo');
export const settingsIo = () => settingsIoService.get();

const cardsOf = (b: Board): CardLike[] =>
  b.tasks.map((c) => ({
    title: String(c.title ?? ''),
    column: String(c.column ?? ''),
    repos: c.repos,
    started: c.started === true,
    ranAt: c.ranAt as string | undefined,
  }));

/** Opens the sheet on a project; the board is read first (for the cards' counts), and a failure is told, no sheet. */
export async function openSettings(project: string, add: readonly string[] = []): Promise<void> {
  try {
    const record = await readProject(project);
    const board = await boardOf(project);
    const counts: Record<string, number> = {};
    for (const c of board.tasks) counts[c.column] = (counts[c.column] ?? 0) + 1;
    const unread = typeof board.notesUnread === 'number' && board.notesUnread > 0 ? board.notesUnread : 0;
    sheet.set({ project: record, add: [...add], path: projectReadPath(project, 'project.json'), cards: cardsOf(board), counts, notesUnread: unread });
  } catch (e) {
    notify(errorText(e));
  }
}

/** Closes the sheet (when it shows that project, or any when null). */
export function closeSettings(project: string | null): void {
  const s = sheet.get();
  if (s && (project === null || s.project.id === project)) sheet.set(null);
}

/**
 * Saves the sheet's record in the project's queue of changes, merged with what changed on disk since it opened.
 * Throws why it could not; the sheet closes only once the file is written.
 */
export async function saveSettings(opened: ProjectRecord, edited: ProjectRecord): Promise<void> {
  const { mergeSaved } = await sheetRules.load();
  await inProjectQueue(opened.id, async () => {
    const current = await readProject(opened.id);
    await settingsIo().save(mergeSaved(opened, edited, current));
  });
  closeSettings(opened.id);
}

/** Marks the project's agent notes read. */
export async function markNotesRead(project: string): Promise<void> {
  await updateBoard(project, (b) => (b.notesUnread ? { ...b, notesUnread: 0 } : b));
  const s = sheet.get();
  if (s?.project.id === project) sheet.set({ ...s, notesUnread: 0 });
}

async function entries(path: string): Promise<{ name: string; isDirectory: boolean }[]> {
  try {
    return await host().listFolder(path);
  } catch {
    return [];
  }
}
const dirs = async (path: string) => (await entries(path)).filter((e) => e.isDirectory && !e.name.startsWith('_')).map((e) => e.name);

/** Counts what deleting the project removes. */
export async function deleteCounts(project: string): Promise<DeleteCounts> {
  const root = homePath('projects', project);
  const work = joinPath(root, 'work');
  let worktrees = 0;
  for (const card of await dirs(work)) worktrees += (await dirs(joinPath(work, card))).length;
  for (const x of await dirs(joinPath(work, '_actions'))) worktrees += (await dirs(joinPath(work, '_actions', x))).length;
  worktrees += (await dirs(joinPath(work, '_merge'))).length;
  for (const e of await entries(joinPath(work, '_project')))
    if (e.isDirectory && e.name !== '_scratch') worktrees += (await dirs(joinPath(work, '_project', e.name))).length;
  worktrees += (await dirs(joinPath(root, 'assistant'))).length;
  let events = 0;
  for (const e of await entries(joinPath(root, 'events'))) {
    if (e.isDirectory || !e.name.endsWith('.jsonl')) continue;
    const text = await host()
      .readText(joinPath(root, 'events', e.name))
      .catch(() => '');
    events += text.split('\n').filter((l) => l.trim()).length;
  }
  let reviews = 0;
  for (const card of await entries(joinPath(root, 'reviews')))
    if (card.isDirectory) reviews += (await entries(joinPath(root, 'reviews', card.name))).filter((f) => /^review-\d+\.md$/.test(f.name)).length;
  const sketches = (await entries(joinPath(root, 'sketches'))).filter((f) => !f.isDirectory && f.name.endsWith('.json')).length;
  const documents = (await entries(joinPath(root, 'docs'))).filter((f) => !f.isDirectory && f.name.endsWith('.md')).length;
  return { worktrees, events, reviews, sketches, documents };
}

/** The folder dialog's answer, or null; a failing dialog is told. */
export async function askFolder(title: string): Promise<string | null> {
  try {
    return await settingsIo().chooseFolder(title);
  } catch (e) {
    notify(errorText(e));
    return null;
  }
}

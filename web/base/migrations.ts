/// One-time moves of state older versions wrote: the single board into a project, designs into pages, and the
/// agent notes out of the Library. Each does nothing when there is nothing to move, so boot runs them every time.
import { errorLine } from './errors';
import { gitSucceeds, runGit } from './git';
import { host, type FolderEntry } from './host';
import { checkId, homeFolder, homePath, joinPath, legacyBoardKeptPath, legacyBoardPath, newProjectFolder, setCurrentProject } from './paths';
import { plural } from './plural';
import { jsonText, writeAtomic } from './atomicWrite';
import { setActiveProjectId, setMaxConcurrent } from './settings';

type LegacyMove = { done: true; projectId: string; moved: string[] } | { done: false; reason: string };

const NOTHING_TO_MIGRATE = 'nothing to migrate';
const ALREADY_MIGRATED = 'already migrated';
const NO_REPOSITORY = 'the old board has no repository';
const sessionsRunning = (n: number) =>
  `${plural(n, 'session is', 'sessions are')} still running. Migration moves the worktrees they are working in, so let them finish first.`;
const couldNotMove = (worktree: string, stderr: string) => `could not move ${worktree}: ${stderr.trim()}`;

const LAYOUT_FAILED = 'Could not move to the project layout: ';
const DESIGNS_FAILED = 'Could not move designs to pages: ';
const NOTES_FAILED = 'Could not move the agent notes out of the Library: ';
const bothDesignsAndPages = (folder: string) => `${folder} holds both designs/ and pages/. Move the designs into pages/ by hand.`;

// Sessions on the shared tmux server that belong to no card.
const SHARED_SESSIONS = new Set(['morvex-actions', 'morvex-shell']);

type Card = Record<string, unknown> & { id?: unknown; worktree?: unknown; base?: unknown; started?: unknown };

/** Turns the legacy single board at the root into a project and moves its cards' worktrees into the project. */
export async function migrateLegacyBoard(): Promise<LegacyMove> {
  const h = host();
  const legacy = legacyBoardPath();
  if (!(await h.fileExists(legacy))) return { done: false, reason: NOTHING_TO_MIGRATE };
  const old = JSON.parse(await h.readText(legacy)) as Record<string, unknown>;
  if (old.version !== 1) return { done: false, reason: ALREADY_MIGRATED };

  const sessions = (await h.invoke<string[]>('list_sessions')).filter((s) => !SHARED_SESSIONS.has(s));
  if (sessions.length > 0) return { done: false, reason: sessionsRunning(sessions.length) };
  const repo = typeof old.repo === 'string' ? old.repo : '';
  if (!repo) return { done: false, reason: NO_REPOSITORY };
  const tasks = (Array.isArray(old.tasks) ? old.tasks : []) as Card[];
  // Card ids become folder names; a bad one must not reach the disk.
  for (const card of tasks) {
    try {
      checkId('card id', typeof card.id === 'string' ? card.id : '');
    } catch (e) {
      return { done: false, reason: (e as Error).message };
    }
  }

  const projectId = crypto.randomUUID().slice(0, 8);
  const name =
    repo
      .split('/')
      .filter((p) => p !== '')
      .pop() ?? 'project';
  const projectDir = await newProjectFolder(projectId);
  setCurrentProject(projectId);

  const head = await runGit(repo, ['symbolic-ref', '--short', 'HEAD']);
  const defaultBranch = head.code === 0 && head.stdout.trim() ? head.stdout.trim() : 'main';
  await h.writeText(joinPath(projectDir, 'project.json'), jsonText({ name, repos: [{ name, path: repo, defaultBranch }] }));

  const moved: string[] = [];
  const notStarted = new Set<Card>();
  for (const card of tasks) {
    const worktree = typeof card.worktree === 'string' ? card.worktree : '';
    // Old worktrees may lie outside the page's file scope; git can still tell whether one is there.
    if (!worktree || !(await gitSucceeds(worktree, ['rev-parse', '--git-dir']))) {
      notStarted.add(card);
      continue;
    }
    const id = String(card.id);
    const target = joinPath(await homeFolder('projects', projectId, 'work', id), name);
    const ran = await runGit(repo, ['worktree', 'move', worktree, target]);
    if (ran.code !== 0) return { done: false, reason: couldNotMove(worktree, ran.stderr) };
    moved.push(`${id}/${name}`);
  }

  for (const folder of ['events', 'reviews', 'hooks']) {
    const from = homePath(folder);
    if (await h.fileExists(from)) await h.renameFile(from, joinPath(projectDir, folder));
  }

  const board: Record<string, unknown> = {
    version: 2,
    boardWidth: old.boardWidth,
    tasks: tasks.map((card) => {
      const { worktree: _w, base, repo: _r, started, ...rest } = card;
      return {
        ...rest,
        repos: [name],
        baseByRepo: { [name]: typeof base === 'string' && base ? base : defaultBranch },
        started: !notStarted.has(card) && started !== false,
      };
    }),
  };
  await h.writeText(joinPath(projectDir, 'board.json'), jsonText(board));
  if (typeof old.maxConcurrent === 'number') await setMaxConcurrent(old.maxConcurrent);
  await h.renameFile(legacy, legacyBoardKeptPath());
  await setActiveProjectId(projectId);
  return { done: true, projectId, moved };
}

/** The names of the project folders; none while there is no projects folder. */
async function projectFolders(): Promise<string[]> {
  const h = host();
  const projects = homePath('projects');
  const names = async () => (await h.listFolder(projects)).filter((e) => e.isDirectory).map((e) => e.name);
  try {
    return await names();
  } catch {
    // Not there: nothing to move. Made since (the layout's move makes it): listed again.
    if (!(await h.fileExists(projects))) return [];
    return await names();
  }
}

/** Renames each project's `designs/` to `pages/` and rewrites what pointed at designs. */
export async function migrateDesigns(folders: Promise<string[]> = projectFolders()): Promise<void> {
  const h = host();
  const projects = homePath('projects');
  for (const name of await folders) {
    const dir = joinPath(projects, name);
    const designs = joinPath(dir, 'designs');
    if (!(await h.fileExists(designs))) continue;
    if (await h.fileExists(joinPath(dir, 'pages'))) throw new Error(bothDesignsAndPages(dir));

    await rewriteJsonFiles(joinPath(dir, 'sketches'), (sketch) => {
      let changed = false;
      for (const node of asList(sketch.nodes)) {
        const data = asObject(asObject(node)?.data);
        const link = asObject(data?.link);
        if (data && link && typeof link.design === 'string') {
          data.link = { page: link.design };
          changed = true;
        }
      }
      if (changed) sketch.rev = (typeof sketch.rev === 'number' ? sketch.rev : 0) + 1;
      return changed;
    });
    await rewriteJsonFiles(joinPath(designs, 'comments'), (file) => {
      let changed = false;
      for (const comment of asList(file.comments)) {
        const c = asObject(comment);
        if (c && asObject(c.anchor)?.kind === 'design') {
          c.anchor = { kind: 'page' };
          changed = true;
        }
      }
      return changed;
    });
    const boardFile = joinPath(dir, 'board.json');
    if (await h.fileExists(boardFile)) {
      const board = JSON.parse(await h.readText(boardFile)) as Record<string, unknown>;
      if (asObject(board)?.mode === 'designs') {
        board.mode = 'pages';
        await writeAtomic(boardFile, jsonText(board));
      }
    }
    await h.renameFile(designs, joinPath(dir, 'pages'));
  }
}

/** Moves each project's `docs/agent-notes.md` to `notes.md` unless notes already exist. */
export async function moveAgentNotes(folders: Promise<string[]> = projectFolders()): Promise<void> {
  const h = host();
  const projects = homePath('projects');
  for (const name of await folders) {
    const from = joinPath(projects, name, 'docs', 'agent-notes.md');
    const to = joinPath(projects, name, 'notes.md');
    if ((await h.fileExists(from)) && !(await h.fileExists(to))) await h.renameFile(from, to);
  }
}

function asObject(v: unknown): Record<string, unknown> | null {
  return typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
}
const asList = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

/** Every `.json` file directly in the folder whose rewrite says it changed is written back atomically. */
async function rewriteJsonFiles(folder: string, rewrite: (value: Record<string, unknown>) => boolean): Promise<void> {
  const h = host();
  if (!(await h.fileExists(folder))) return;
  for (const e of await h.listFolder(folder)) {
    if (!e.isFile || !e.name.endsWith('.json')) continue;
    const path = joinPath(folder, e.name);
    const value = JSON.parse(await h.readText(path)) as unknown;
    const obj = asObject(value);
    if (obj && rewrite(obj)) await writeAtomic(path, jsonText(obj));
  }
}

let boot: Promise<string[]> | null = null;
let layout: Promise<boolean> | null = null;

/**
 * The three moves, once per window; answers the messages to show, in boot order. The layout moves first; the other
 * two each touch their own files inside the project folders, so they run side by side. A second call gets the first
 * call's answer.
 */
export function runMigrations(listed?: Promise<FolderEntry[] | null>): Promise<string[]> {
  boot ??= (async () => {
    const notices: string[] = [];
    // The other two moves go by the project folders listed beside the layout's move: a project that move makes is
    // new, with nothing of theirs to move. A start hands in the listing its project list reads too.
    const folders = listed ? listed.then((entries) => (entries ?? []).filter((e) => e.isDirectory).map((e) => e.name)) : projectFolders();
    folders.catch(() => {});
    const moved = (async () => {
      try {
        const legacy = await migrateLegacyBoard();
        if (!legacy.done && legacy.reason !== NOTHING_TO_MIGRATE && legacy.reason !== ALREADY_MIGRATED) {
          notices.push(LAYOUT_FAILED + legacy.reason);
        }
        return legacy.done || legacy.reason !== NOTHING_TO_MIGRATE;
      } catch (e) {
        notices.push(LAYOUT_FAILED + errorLine(e));
        return true;
      }
    })();
    layout = moved;
    await moved;
    const [designs, notes] = await Promise.all([
      migrateDesigns(folders).then(() => null, errorLine),
      moveAgentNotes(folders).then(() => null, errorLine),
    ]);
    if (designs !== null) notices.push(DESIGNS_FAILED + designs);
    if (notes !== null) notices.push(NOTES_FAILED + notes);
    return notices;
  })();
  return boot;
}

/**
 * Resolves once the projects have their folders (the first move is done): project records and boards may be read
 * from then on, while the other moves, which touch neither, still run. Answers whether there was an old board to move:
 * only then can what was read of the projects before it have changed.
 */
export async function layoutMigrated(): Promise<boolean> {
  void runMigrations();
  return (await layout)!;
}

/** Forgets that the moves ran, so that the next start runs them again (tests). */
export function resetMigrations(): void {
  boot = null;
  layout = null;
}

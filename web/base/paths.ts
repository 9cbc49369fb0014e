/// The state root's layout as the web interface builds it: the root, the current project and one helper per file.
/// Asking for a file's path creates the folders above it, except where a helper says it creates nothing.
import { host, listFolderIfAny } from './host';

const NOT_RESOLVED = 'A path was built before resolveHome() had run.';
const NO_PROJECT = 'No project is open.';

let root: string | null = null;
let project: string | null = null;

/** Joins path parts with "/", dropping empty parts and doubled separators. */
export function joinPath(...parts: string[]): string {
  const joined = parts.filter((p) => p !== '').join('/');
  return joined.replace(/\/{2,}/g, '/');
}

/** Learns the state root: the one `morvex_home` names, else `<home>/.morvex`. Run before the first path is built. */
export async function resolveHome(): Promise<string> {
  const h = host();
  const named = await h.invoke<string | null>('morvex_home');
  root = named ?? joinPath(await h.userHome(), '.morvex');
  rootMade.clear();
  return root;
}

/** The root joined with the parts; nothing is created. */
export function homePath(...parts: string[]): string {
  if (root === null) throw new Error(NOT_RESOLVED);
  return joinPath(root, ...parts);
}

/**
 * Like `homePath`, and the folder is created with its parents when missing. A project's folder and the folders inside
 * it are made only while the project's own folder is there (`newProjectFolder` makes that one), so a make or a write
 * landing late never brings back a deleted project.
 */
export async function homeFolder(...parts: string[]): Promise<string> {
  const path = homePath(...parts);
  await makeHomeFolder(path);
  return path;
}

/** Makes a folder of the state root given by its path, by the rule of `homeFolder`. */
export async function makeHomeFolder(path: string): Promise<void> {
  // One round trip: a recursive make of a folder that is there already succeeds.
  await host().makeFolder(path, true, projectFolderOf(path) ?? undefined);
}

/** The project folder a path lies in (or is), when it lies in one. */
function projectFolderOf(path: string): string | null {
  const projects = homePath('projects') + '/';
  if (!path.startsWith(projects)) return null;
  const id = path.slice(projects.length).split('/')[0];
  return id ? projects + id : null;
}

/** Makes a project's own folder: a new project, or one whose files are moved in. */
export async function newProjectFolder(p: string): Promise<string> {
  const path = homePath('projects', checkId('project id', p));
  await host().makeFolder(path, true);
  return path;
}

// Project folders this window has made or found: every board write asks for its folder, and a host call per write
// is a round trip people wait for. Only files written through `writeAtomic` use it, which makes a folder that went
// away again while its project's folder is there.
const made = new Set<string>();

async function madeFolder(parts: string[], file: string): Promise<string> {
  const folder = homePath(...parts);
  if (!made.has(folder)) {
    await homeFolder(...parts);
    made.add(folder);
  }
  return joinPath(folder, file);
}

// Folders of the state root outside the projects that this run has made: `bin` and the root itself are asked for by
// every agent start, once for each file written there. A failed make is forgotten, so the next ask tries again.
const rootMade = new Map<string, Promise<void>>();

async function rootFolder(parts: string[]): Promise<string> {
  const path = homePath(...parts);
  let made = rootMade.get(path);
  if (!made) {
    const making = makeHomeFolder(path);
    made = making;
    rootMade.set(path, making);
    making.catch(() => rootMade.get(path) === making && rootMade.delete(path));
  }
  await made;
  return path;
}

/** Forgets that the folder was made; true when it had been remembered. */
export const forgetFolder = (path: string) => made.delete(path);

export function setCurrentProject(id: string | null): void {
  project = id === null ? null : checkId('project id', id);
}

export function currentProject(): string | null {
  return project;
}

export function requireProject(): string {
  if (project === null) throw new Error(NO_PROJECT);
  return project;
}

/**
 * Checks an id before it becomes a path part: non-empty, no leading "-" or ".", only ASCII letters, digits, "-", "."
 * and "_", and no "..". The same rule as the native side's (tests/fixtures/ids.json holds both sides' cases).
 */
export function checkId(what: string, text: string): string {
  if (!/^[A-Za-z0-9._-]+$/.test(text) || text.startsWith('-') || text.startsWith('.') || text.includes('..')) {
    throw new Error(`not a ${what}: ${text}`);
  }
  return text;
}

/** Whether the text passes the id rule. */
export const isId = (text: string) => {
  try {
    checkId('id', text);
    return true;
  } catch {
    return false;
  }
};

/** Checks a name that becomes one path part (content names, repo names, slugs): it may not climb or nest. */
function part(what: string, text: string): string {
  if (text === '' || text === '.' || text === '..' || text.includes('/') || text.includes('\0')) {
    throw new Error(`not a ${what}: ${text}`);
  }
  return text;
}

const pid = (p?: string | null) => (p == null ? requireProject() : checkId('project id', p));
const cid = (c: string) => checkId('card id', c);

async function inFolder(folder: string[], file: string): Promise<string> {
  return joinPath(await homeFolder(...folder), file);
}

// ---- State root ----

export const activePath = () => homePath('active.json');
export const runningFolder = async () => homeFolder('running');
export const projectsFolder = async () => homeFolder('projects');
/** `bin/`, made once a run. */
export const binFolder = async () => rootFolder(['bin']);
/** A script or program in `bin/` (morvex-tmux, morvex-died, morvex-hook, morvex-stops-<agent>, morvex-done, …). */
export const binPath = async (name: string) => joinPath(await binFolder(), part('file name', name));
export const tmuxConfPath = async () => inFolder([], 'tmux.conf');
export const agentInstructionsPath = async () => joinPath(await rootFolder([]), 'agent-instructions.md');
export const mcpJsonPath = async () => joinPath(await rootFolder([]), 'mcp.json');
/** An application-owned agent home: codex, codex-action, grok, grok-action, agy-action, opencode-action. */
export const agentHomeFolder = async (name: string) => homeFolder(part('agent home', name));
/** An agent's home under the state root; creates nothing. */
export const agentHomePath = (name: string) => homePath(part('agent home', name));
export const takeFolder = async () => homeFolder('take');
/** The legacy single board; creates nothing. */
export const legacyBoardPath = () => homePath('board.json');
export const legacyBoardKeptPath = () => homePath('board.json.pre-projects');

// ---- Project folder ----

const P = (p: string | null | undefined, ...rest: string[]) => ['projects', pid(p), ...rest];

export const projectFolder = async (p?: string | null) => homeFolder(...P(p));
/** The project's `project.json`: its folder is made (a new project's) every time, as writing it is rare. */
export const projectJsonPath = async (p?: string | null) => joinPath(await newProjectFolder(pid(p)), 'project.json');
export const boardPath = async (p?: string | null) => madeFolder(P(p), 'board.json');
export const attentionPath = async (p?: string | null) => madeFolder(P(p), 'attention.json');
/** A file of the project folder for reading; creates nothing, so a reader never brings back a deleted project. */
export const projectReadPath = (p: string | null | undefined, file: string) => homePath(...P(p), part('file name', file));
/** A project's board file for reading; creates nothing. */
export const boardReadPath = (p: string | null | undefined) => projectReadPath(p, 'board.json');

export const eventsFolder = async (p?: string | null) => homeFolder(...P(p, 'events'));
export const eventLogPath = async (p: string | null | undefined, log: string) => inFolder(P(p, 'events'), `${checkId('log name', log)}.jsonl`);
/** A card's event log; creates nothing. */
export const cardLogPath = (p: string | null | undefined, card: string) => homePath(...P(p, 'events'), `${cid(card)}.jsonl`);
export const answersFolder = async (p?: string | null) => homeFolder(...P(p, 'answers'));
export const hooksFolder = async (p?: string | null) => homeFolder(...P(p, 'hooks'));
/**
 * The hooks of a project's repo that the app's git runs: copies of the bytes the person approved, outside every
 * folder an agent may write. Creates nothing.
 */
export const approvedHooksFolder = (p: string | null | undefined, repoName: string) => homePath('hooks', pid(p), part('repo name', repoName));
/** A card's hook file; creates nothing. */
export const hookPath = (p: string | null | undefined, card: string) => homePath(...P(p, 'hooks'), `${cid(card)}.json`);
/** A card's review folder; creates nothing. */
export const cardReviewsFolder = (p: string | null | undefined, card: string) => homePath(...P(p, 'reviews', cid(card)));
export const reviewPath = async (p: string | null | undefined, card: string, round: number) =>
  inFolder(P(p, 'reviews', cid(card)), `review-${round}.md`);

const item = (name: string) => part('name', name);
export const docsFolder = async (p?: string | null) => homeFolder(...P(p, 'docs'));
/** A document's path, its folder left as it is: a write queues on it in the order it was called, with no round trip. */
export const docFilePath = (p: string | null | undefined, name: string) => homePath(...P(p, 'docs'), `${item(name)}.md`);
export async function docPath(p: string | null | undefined, name: string): Promise<string> {
  // The name is checked before the folder is made.
  const path = docFilePath(p, name);
  await docsFolder(p);
  return path;
}
/**
 * A document's comments file, its folder left as it is: a write queues on it in the order it was called, with no round
 * trip, and the comment store makes the folder once queued. The other comments files below are built the same way.
 */
export const docCommentsFilePath = (p: string | null | undefined, name: string) => homePath(...P(p, 'docs', 'comments'), `${item(name)}.json`);
export const pagesFolder = async (p?: string | null) => homeFolder(...P(p, 'pages'));
/** A page's path, its folder left as it is: a write queues on it in the order it was called, with no round trip. */
export const pageFilePath = (p: string | null | undefined, name: string) => homePath(...P(p, 'pages'), `${item(name)}.html`);
export async function pagePath(p: string | null | undefined, name: string): Promise<string> {
  // The name is checked before the folder is made.
  const path = pageFilePath(p, name);
  await pagesFolder(p);
  return path;
}
export const pageCommentsFilePath = (p: string | null | undefined, name: string) => homePath(...P(p, 'pages', 'comments'), `${item(name)}.json`);
export const sketchesFolder = async (p?: string | null) => homeFolder(...P(p, 'sketches'));
export const sketchPath = async (p: string | null | undefined, name: string) => inFolder(P(p, 'sketches'), `${item(name)}.json`);
export const sketchCommentsFilePath = (p: string | null | undefined, name: string) => homePath(...P(p, 'sketches', 'comments'), `${item(name)}.json`);
export const dashboardFolder = async (p?: string | null) => homeFolder(...P(p, 'dashboard'));
export const tilesPath = async (p?: string | null) => inFolder(P(p, 'dashboard'), 'tiles.json');
export const tilePath = async (p: string | null | undefined, name: string) => inFolder(P(p, 'dashboard'), `${item(name)}.html`);
export const tileLastPath = async (p: string | null | undefined, name: string) => inFolder(P(p, 'dashboard'), `${item(name)}.last.json`);
export const tileNotesFilePath = async (p: string | null | undefined, name: string) => inFolder(P(p, 'dashboard'), `${item(name)}.notes.md`);
/** The project-relative path of a tile's notes; no disk access. */
export const tileNotesPath = (name: string) => `dashboard/${item(name)}.notes.md`;
export const filesFolder = async (p?: string | null) => homeFolder(...P(p, 'files'));
/** A Library folder of the project (docs, pages, sketches, files), or one file in it, for reading; creates nothing. */
export const libraryReadPath = (p: string | null | undefined, folder: string, file?: string) =>
  homePath(...P(p, part('folder', folder)), ...(file === undefined ? [] : [item(file)]));
export const uploadPath = async (p: string | null | undefined, name: string) => inFolder(P(p, 'files'), item(name));
export const libraryPath = async (p?: string | null) => inFolder(P(p), 'library.json');
export const notesPath = async (p?: string | null) => inFolder(P(p), 'notes.md');

/** One part of a repo-comments path: "%" as "%25", then "/" as "%2F". */
function commentsPart(text: string): string {
  return text.replaceAll('%', '%25').replaceAll('/', '%2F');
}
/** The comments file of a repo at a branch, built as the other comments files: it creates nothing. */
export const repoCommentsFilePath = (p: string | null | undefined, repo: string, branch: string) =>
  homePath(...P(p, 'comments', part('repo name', commentsPart(repo))), `${part('branch', commentsPart(branch))}.json`);

export const actionsFolder = async (p?: string | null) => homeFolder(...P(p, 'actions'));
export const actionScriptPath = async (p: string | null | undefined, slug: string) => inFolder(P(p, 'actions'), `${part('action slug', slug)}.sh`);
export const actionApprovedPath = async (p: string | null | undefined, slug: string) =>
  inFolder(P(p, 'actions'), `${part('action slug', slug)}.approved.sh`);
export const actionNotesPath = async (p: string | null | undefined, slug: string) =>
  inFolder(P(p, 'actions'), `${part('action slug', slug)}.notes.md`);
/**
 * The app's own copy of an approved kept script, the one that runs: beside the projects, never in a folder an agent is
 * given (its worktrees, scratch and events lie in the project folder).
 */
export const approvedCopyPath = async (p: string | null | undefined, slug: string) =>
  inFolder(['approved', pid(p)], `${part('action slug', slug)}.sh`);

export const assistantFolder = async (p?: string | null) => homeFolder(...P(p, 'assistant'));
export const assistantScratchFolder = async (p?: string | null) => homeFolder(...P(p, 'assistant', '_scratch'));
export const assistantSettingsPath = async (p?: string | null) => inFolder(P(p), 'assistant-settings.json');
export const assistantInstructionsPath = async (p?: string | null) => inFolder(P(p), 'assistant-instructions.md');
/** The turn file of one chat tab; the tab id passes the id rule first. */
export const assistantTurnPath = async (p: string | null | undefined, tab: string) => inFolder(P(p), `assistant-turn-${checkId('tab id', tab)}`);
/** The assistant's read-only checkout of a repo; creates nothing. */
export const assistantCheckoutFolder = (p: string | null | undefined, repoName: string) =>
  homePath(...P(p, 'assistant', part('repo name', repoName)));
/** The assistant's checkout of a repo; the `assistant/` folder is created. */
export const assistantCheckoutPath = async (p: string | null | undefined, repoName: string) =>
  inFolder(P(p, 'assistant'), part('repo name', repoName));
export const projectCodexFolder = async (p?: string | null) => homeFolder(...P(p, 'codex'));

/** A file of the project folder named by its project-relative "<folder>/<file>" path. */
export async function projectFilePath(p: string | null | undefined, relative: string): Promise<string> {
  const parts = relative.split('/');
  parts.forEach((x) => part('project file', x));
  const file = parts.pop()!;
  return inFolder(P(p, ...parts), file);
}

// ---- Work folders ----

/** The project's `work/` folder; creates nothing. */
export const workFolder = (p?: string | null) => homePath(...P(p, 'work'));
/** A card's work folder; creates nothing. */
export const cardWorkFolder = (p: string | null | undefined, card: string) => homePath(...P(p, 'work', cid(card)));
const W = (p: string | null | undefined, card: string, ...rest: string[]) => P(p, 'work', cid(card), ...rest);
const repo = (name: string) => part('repo name', name);
/** A card's worktree in a repo; the card's work folder is created. */
export const worktreePath = async (p: string | null | undefined, card: string, repoName: string) => inFolder(W(p, card), repo(repoName));
/** A card's worktree in a repo, for reading: nothing is created. */
export const worktreeFolder = (p: string | null | undefined, card: string, repoName: string) => homePath(...W(p, card, repo(repoName)));
export const setupMarkerPath = async (p: string | null | undefined, card: string, repoName: string) =>
  inFolder(W(p, card), `.setup-${repo(repoName)}`);
export const promptPath = async (p: string | null | undefined, card: string) => inFolder(W(p, card), '.prompt');
export const agentFolder = async (p: string | null | undefined, card: string, n: number | string) =>
  homeFolder(...W(p, card, `_agent-${part('agent folder', String(n))}`));
export const scratchFolder = async (p: string | null | undefined, card: string) => homeFolder(...W(p, card, '_scratch'));
export const readCopyFolder = async (p: string | null | undefined, card: string, refSlug: string) =>
  homeFolder(...W(p, card, '_read', part('ref slug', refSlug)));
/** The checkout of a project-level action in a repo; its action folder is created. */
export const actionCheckoutPath = async (p: string | null | undefined, slug: string, repoName: string) =>
  inFolder(P(p, 'work', '_actions', part('action slug', slug)), repo(repoName));
/** The merge queue's worktree in a repo; `work/_merge` is created. */
export const mergeWorktreePath = async (p: string | null | undefined, repoName: string) => inFolder(P(p, 'work', '_merge'), repo(repoName));
export const projectScratchFolder = async (p?: string | null) => homeFolder(...P(p, 'work', '_project', '_scratch'));
export const projectRunPath = async (p: string | null | undefined, slug: string, repoName: string) =>
  inFolder(P(p, 'work', '_project', part('action slug', slug)), repo(repoName));
export const projectRepoPath = async (p: string | null | undefined, repoName: string) => inFolder(P(p, 'work', '_project', '_repos'), repo(repoName));
export const projectSetupMarkerPath = async (p: string | null | undefined, repoName: string) =>
  inFolder(P(p, 'work', '_project', '_repos'), `.setup-${repo(repoName)}`);

/** Ids of the projects: folders under `projects/` that hold a `project.json`, in listing order. */
export const listProjects = () => listProjectsWith(async (id) => id);

/**
 * What `each` answers for every project, in listing order. `each` runs beside the check that a folder holds a
 * project, so a scan of the projects' files costs no extra round trip; what it answers for other folders is dropped.
 */
export async function listProjectsWith<T>(each: (id: string) => Promise<T>): Promise<T[]> {
  const h = host();
  const folder = homePath('projects');
  const entries = await listFolderIfAny(folder);
  if (!entries) return [];
  // A folder the id rule refuses holds no project: its name would become paths and tmux names.
  const found = await Promise.all(
    entries
      .filter((e) => isId(e.name) && e.isDirectory)
      .map(async (e) => {
        const [held, value] = await Promise.all([h.fileExists(joinPath(folder, e.name, 'project.json')), each(e.name)]);
        return { held, value };
      }),
  );
  return found.filter((f) => f.held).map((f) => f.value);
}

/** Entries of `work/` that are not card work folders. */
export const isCardWorkEntry = (name: string) => !name.startsWith('_') && !name.startsWith('.');

// Claude Code keeps a longer folder slug to this many characters, then "-" and a hash of the path.
const SLUG_MAX = 200;

/** Claude Code's transcript of a session run in a folder; outside the root, nothing is created. */
export async function transcriptPath(folder: string, session: string): Promise<string> {
  const h = host();
  const projects = joinPath(await h.userHome(), '.claude', 'projects');
  const file = `${part('session id', session)}.jsonl`;
  const slug = folder.replace(/[^A-Za-z0-9]/g, '-');
  if (slug.length <= SLUG_MAX) return joinPath(projects, slug, file);
  // The hash is Claude Code's own: find the folder by its kept prefix, the one holding the session.
  const prefix = `${slug.slice(0, SLUG_MAX)}-`;
  const found = (await h.fileExists(projects)) ? (await h.listFolder(projects)).filter((e) => e.isDirectory && e.name.startsWith(prefix)) : [];
  for (const e of found) {
    if (await h.fileExists(joinPath(projects, e.name, file))) return joinPath(projects, e.name, file);
  }
  return joinPath(projects, found[0]?.name ?? slug, file);
}

/// The project file `project.json`: the in-memory list of projects, and the one writer every change goes through.
import { host, listFolderIfAny, type FolderEntry } from '../base/host';
import { wordSlug, actionSlug } from '../base/names';
import { actionNotesPath, checkId, homePath, joinPath, projectJsonPath, projectReadPath } from '../base/paths';
import { jsonText, writeAtomic } from '../base/atomicWrite';
import { inChain } from '../base/chain';
import { isObject } from '../base/objects';
import { errorMessage } from '../base/errors';
import { bindRepoPins } from '../base/git';
import { forgetRepo, pinsIn, recordRepos, tellHookChanges } from './repoGit';

/** A repository a project's cards work in. */
export interface RepoRecord {
  name: string;
  path: string;
  defaultBranch?: string;
  displayName?: string;
  setup?: string;
  readOnly?: boolean;
  /** Where fetches and pushes go: a URL or an absolute path; none, no fetch or push. */
  origin?: string;
  [key: string]: unknown;
}

/** A card field the project declares. */
export interface FieldRecord {
  name: string;
  kind?: string;
  perRepo?: boolean;
  onCard?: boolean;
  [key: string]: unknown;
}

/** One of the project's own columns. */
export interface ColumnRecord {
  id: string;
  name?: string;
  after: string;
  runs?: string;
  gate?: string;
  gateRuns?: string;
  [key: string]: unknown;
}

/** One of the project's buttons. */
export interface ActionRecord {
  name: string;
  kind?: string;
  exits?: boolean;
  needsWorktree?: boolean;
  answers?: string;
  keepScript?: unknown;
  once?: string;
  repo?: string;
  showIn?: string[];
  [key: string]: unknown;
}

/** A project as the interface holds it: the file's record plus `id`, the folder's name. */
export interface ProjectRecord {
  id: string;
  name: string;
  repos: RepoRecord[];
  ticketBranch?: string;
  ticketBranches?: Record<string, string>;
  ticketUrl?: string;
  fields?: FieldRecord[];
  actions?: ActionRecord[];
  columns?: ColumnRecord[];
  reviewRuns?: string;
  readyGate?: string;
  readyGateRuns?: string;
  approvedGate?: string;
  approvedGateRuns?: string;
  [key: string]: unknown;
}

/** The six fixed columns, in board order. */
const FIXED_COLUMNS = ['backlog', 'ready', 'development', 'review', 'approved', 'done'] as const;

// ---- Reading ----

/** A project's `project.json` with `id` set from the folder; a corrupt file throws "<path>: <why>". */
export async function readProject(id: string): Promise<ProjectRecord> {
  const path = projectReadPath(id, 'project.json');
  const text = await host().readText(path);
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (e) {
    throw new Error(`${path}: ${(e as Error).message}`);
  }
  if (!isObject(value)) throw new Error(`${path}: the project is not a JSON object.`);
  const { id: _stored, ...rest } = value;
  const { record, dropped } = validProject(path, { id, ...rest });
  droppedByProject.set(id, dropped);
  return record;
}

// ---- What a read left out ----

/** The sentence that names a part of a file left out on reading. */
export const droppedText = (path: string, what: string) => `${path}: ${what}, so it is not shown; the file is kept as it is.`;

/** True for a name an object answers without holding it ("__proto__", "toString"): never an id or a column. */
export const inheritedName = (name: string) => name in Object.prototype;

const droppedByProject = new Map<string, string[]>();

/** The sentences naming what the last read of the project's file left out (none when it kept everything). */
export const projectFileNotes = (id: string): string[] => droppedByProject.get(id) ?? [];

/** True for a string usable as an id: it passes `checkId` and is no inherited name. */
export const idLike = (v: unknown): v is string => {
  if (typeof v !== 'string' || inheritedName(v)) return false;
  try {
    checkId('id', v);
    return true;
  } catch {
    return false;
  }
};

/**
 * The record with the entries that no view could draw left out, and a sentence for each: repos, fields and actions
 * that are not objects with a text name (a repo also needs a text path), and columns that are not objects with a
 * usable id, hold a fixed column's id or "project", or repeat an earlier column's id. Nothing is written because of it.
 */
function validProject(path: string, record: Record<string, unknown>): { record: ProjectRecord; dropped: string[] } {
  const dropped: string[] = [];
  const out: Record<string, unknown> = { ...record };
  if (!Array.isArray(record.repos)) {
    dropped.push(droppedText(path, 'its "repos" is not a list of repos'));
    out.repos = [];
  }
  const named = (v: unknown) => isObject(v) && typeof v.name === 'string';
  const lists: [key: string, kind: string, ok: (v: unknown, seen: Set<string>) => string | null][] = [
    ['repos', 'repo', (v) => (named(v) && typeof (v as RepoRecord).path === 'string' ? null : 'is not a repo')],
    ['fields', 'field', (v) => (named(v) ? null : 'is not a field')],
    ['actions', 'action', (v) => (named(v) ? null : 'is not an action')],
    [
      'columns',
      'column',
      (v, seen) => {
        if (!isObject(v) || !idLike(v.id)) return 'is not a column';
        if ((FIXED_COLUMNS as readonly string[]).includes(v.id) || v.id === 'project') return `has the id ${v.id}, which is the board's own`;
        if (seen.has(v.id)) return `repeats the id ${v.id}`;
        seen.add(v.id);
        return null;
      },
    ],
  ];
  for (const [key, kind, ok] of lists) {
    const list = out[key];
    if (list === undefined) continue;
    if (!Array.isArray(list)) {
      dropped.push(droppedText(path, `its "${key}" is not a list`));
      delete out[key];
      continue;
    }
    const seen = new Set<string>();
    out[key] = list.filter((v, i) => {
      const why = ok(v, seen);
      if (why) dropped.push(droppedText(path, `${kind} ${i + 1} ${why}`));
      return !why;
    });
  }
  if (typeof out.name !== 'string') out.name = String(out.id);
  return { record: out as ProjectRecord, dropped };
}

/** The projects on disk, sorted by name, and "<folder>: <error>" for each folder that could not be read. */
export async function listProjectRecords(listed?: Promise<FolderEntry[] | null>): Promise<{ projects: ProjectRecord[]; skipped: string[] }> {
  const h = host();
  const folder = homePath('projects');
  const projects: ProjectRecord[] = [];
  const skipped: string[] = [];
  // A window's start waits on this list before its first board: the folders are read side by side, each before
  // asking whether it holds a project file, which only a failed read needs to know. A start hands in its one listing
  // of the folder, which the moves of older layouts go by too.
  const entries = await (listed ?? listFolderIfAny(folder));
  if (!entries) return { projects, skipped };
  const read = await Promise.all(
    entries.map(async (e) => {
      if (!e.isDirectory) return null;
      try {
        return { project: await readProject(e.name) };
      } catch (err) {
        // A folder without a project file is not a project.
        if (!(await h.fileExists(joinPath(folder, e.name, 'project.json')))) return null;
        return { skip: `${e.name}: ${errorMessage(err)}` };
      }
    }),
  );
  for (const r of read) {
    if (r?.project) projects.push(r.project);
    else if (r?.skip) skipped.push(r.skip);
  }
  projects.sort((a, b) => String(a.name).localeCompare(String(b.name)));
  return { projects, skipped };
}

// ---- Field and column rules ----

/** A field's environment name without its prefix: upper case, other runs "_", no "_" at either end. */
export const fieldKey = (name: string) =>
  name
    .toUpperCase()
    .replace(/[^A-Z0-9]+/g, '_')
    .replace(/^_+|_+$/g, '');

/** Why a list of declared fields cannot be written, or null. */
export function fieldsProblem(fields: FieldRecord[]): string | null {
  const seen = new Set<string>();
  for (const f of fields) {
    const name = typeof f.name === 'string' ? f.name.trim() : '';
    if (!name) return 'A field is missing its name.';
    const key = fieldKey(name);
    if (!key) return `${name} has no letter or digit, so a command cannot read it.`;
    if (seen.has(key)) return `Two fields make MORVEX_FIELD_${key}. Rename one.`;
    seen.add(key);
  }
  return null;
}

/**
 * A new column's id from its name: lower case, other runs "-", no "-" at either end, "column" when nothing is left;
 * then "-2", "-3" … until it differs from the fixed ids, "project" and every id in `taken`.
 */
export function columnId(name: string, taken: readonly string[]): string {
  const base = wordSlug(name) || 'column';
  const used = new Set<string>([...FIXED_COLUMNS, 'project', ...taken]);
  if (!used.has(base)) return base;
  for (let n = 2; ; n++) if (!used.has(`${base}-${n}`)) return `${base}-${n}`;
}

// ---- Writing ----

// Written only when set: an empty text, list or object, or false, is left out of the file.
const isEmpty = (v: unknown) =>
  v === undefined || v === null || v === '' || v === false || (Array.isArray(v) && v.length === 0) || (isObject(v) && Object.keys(v).length === 0);

/** The record as the file holds it: without `id`, its keys in their order, empty values left out. */
function fileForm(record: ProjectRecord): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(record)) {
    if (key === 'id' || isEmpty(value)) continue;
    out[key] = value;
  }
  return out;
}

/** Writes the record to its `project.json` in the file's chain; refuses declared fields that cannot be written. */
export async function writeProject(record: ProjectRecord): Promise<void> {
  const problem = fieldsProblem(record.fields ?? []);
  if (problem) throw new Error(problem);
  const id = checkId('project id', record.id);
  const text = jsonText(fileForm(record));
  // Keyed by a name known at once, so writes queue in the order they were issued.
  await inChain(`${id}/project.json`, async () => writeAtomic(await projectJsonPath(id), text));
}

/**
 * A project of one repository: a fresh id, the given name or the repo's, ticket branches from "{ticket}"; the repo
 * recorded as the person adds it (its origin, its hooks).
 */
export async function newProject(repo: RepoRecord, name?: string): Promise<ProjectRecord> {
  const id = crypto.randomUUID().slice(0, 8);
  const record = await recordRepos({ id, name: name?.trim() || repo.name, repos: [repo], ticketBranch: '{ticket}' });
  await writeProject(record);
  return record;
}

// ---- The window's list ----

let known: ProjectRecord[] = [];
// The app's git finds a folder's repo, its origin and its approved hooks, among the projects the window holds.
bindRepoPins((dir) => pinsIn(known, dir));
let afterSave: (project: ProjectRecord) => Promise<void> | void = () => {};

/** The projects the window holds. */
export const projects = (): readonly ProjectRecord[] => known;

/** Reads the projects from disk into the window's list; answers the folders that could not be read. */
export async function loadProjects(listed?: Promise<FolderEntry[] | null>): Promise<string[]> {
  const { projects: read, skipped } = await listProjectRecords(listed);
  known = read;
  return skipped;
}

/** Replaces the window's list (a first project, a deletion). */
export function setProjects(list: ProjectRecord[]): void {
  known = list;
}

/** The project with that id in the window's list, or null. */
export const projectById = (id: string) => known.find((p) => p.id === id) ?? null;

/** What runs after every save: waiting cards start where slots allow (the slot filler hooks in here). */
export function onProjectSaved(hook: (project: ProjectRecord) => Promise<void> | void): void {
  afterSave = hook;
}

/**
 * Saves a changed project: records repos the person added (their origin, their hooks), writes it, and only once the
 * write succeeded replaces the window's record; then removes the notes of actions and the hooks of repos the record
 * no longer has and lets waiting cards start.
 */
export async function saveProject(given: ProjectRecord): Promise<void> {
  const before = projectById(given.id);
  const record = await recordRepos(given);
  await writeProject(record);
  const at = known.findIndex((p) => p.id === record.id);
  known = at < 0 ? [...known, record] : known.map((p, i) => (i === at ? record : p));
  const kept = new Set((record.actions ?? []).map((a) => actionSlug(String(a.name))));
  const h = host();
  for (const a of before?.actions ?? []) {
    const slug = actionSlug(String(a.name));
    if (kept.has(slug)) continue;
    const notes = await actionNotesPath(record.id, slug);
    if (await h.fileExists(notes)) await h.removeFile(notes);
  }
  const names = new Set(record.repos.map((r) => r.name));
  for (const r of before?.repos ?? []) if (!names.has(r.name)) await forgetRepo(record.id, r.name);
  await afterSave(record);
}

/**
 * As a project opens: its repos recorded where they were not yet (a project made before origins and hooks were
 * kept takes them from its checkouts now, the best that can be known), then the person told of each hook a checkout
 * runs that the app's git does not.
 */
export async function settleProject(id: string): Promise<void> {
  const p = projectById(id);
  if (!p) return;
  const next = await recordRepos(p);
  if (next !== p) await saveProject(next);
  for (const r of next.repos) await tellHookChanges(id, r);
}

/** Forgets the window's list (tests). */
export function resetProjects(): void {
  known = [];
  afterSave = () => {};
}

/** The project's queue of project and repo changes: each starts once the one before settled, a failure stops nothing. */
const projectQueues = new Map<string, Promise<unknown>>();
export function inProjectQueue<T>(project: string, job: () => Promise<T>): Promise<T> {
  const before = projectQueues.get(project) ?? Promise.resolve();
  const run = before.then(job, job);
  projectQueues.set(
    project,
    run.catch(() => {}),
  );
  return run;
}

/// The only writer of sketch files: reads, lists, new sketches, titles, removals, edits, undo and redo, and what agents
/// draw. Every read-check-write of one sketch runs on that file's queue, so an accepted edit and a position write can
/// never both pass the check on one rev and lose a change.
import { host } from '../base/host';
import { isSlug, slugify } from '../base/names';
import { libraryReadPath, sketchCommentsFilePath, sketchPath, sketchesFolder } from '../base/paths';
import { writeAtomic } from '../base/atomicWrite';
import { runGit } from '../base/git';
import { inChain } from '../base/chain';
import type { RepoRecord } from '../project/project';
import { collator } from '../library/repo';
import * as comments from '../library/content';
import type { ContentComment, CommentReply, PendingSend } from '../library/content';
import { NO_BODY, NO_TIME, agentReply, notACommentId } from '../library/documentComments';
import { isObject } from '../base/objects';
import { nextTurn, runInSlices } from '../base/steps';
import { parseJsonSteps } from '../base/jsonSteps';
import { parseSketch, parseSketchInSlices, sketchText, type SketchDoc } from './format';
import { applySketchOps } from './ops';
import { arrangeSketch } from './layout';
import { SKETCH_THEME } from './scene';
import { errorMessage } from '../base/errors';

/** The failure of a write whose sketch moved on since the change was made. */
export class StaleRevError extends Error {
  override name = 'StaleRevError';
  constructor(
    readonly doc: SketchDoc,
    readonly expectedRev: number,
  ) {
    super(
      `\`${doc.name}\` is at rev ${doc.rev}, and this change was made against rev ${expectedRev}. Nothing was written: read it again and redo the change on what is there now.`,
    );
  }
}

interface EditResult {
  before: SketchDoc;
  after: SketchDoc;
}

/** Characters of JSON from which parsing takes about a slice of the window's time. */
const PARSE_APART = 1 << 20;

/** Content names reach a path only through the content name rule. */
function checkSketchName(name: unknown): string {
  if (!isSlug(name)) throw new Error(`${JSON.stringify(name)} is not a sketch name: lower-case letters, digits and dashes.`);
  return name;
}

const pathOf = (project: string, name: string) => sketchPath(project, checkSketchName(name));

/**
 * Runs one read-check-write of a sketch after every earlier one on the same sketch, in the order they were asked for:
 * queued before its path is worked out, as that takes host calls whose answers may come in any order.
 */
async function onSketch<T>(project: string, name: string, job: (path: string) => Promise<T>): Promise<T> {
  const checked = checkSketchName(name);
  return inChain(`sketch\n${project}\n${checked}`, async () => job(await sketchPath(project, checked)));
}

async function readAt(path: string): Promise<{ doc: SketchDoc; text: string } | null> {
  const text = await comments.readContentInPieces(path);
  if (text === null) return null;
  let value: unknown;
  try {
    // A huge file is parsed in slices, starting on a turn of its own, not the one that brought the file.
    if (text.length >= PARSE_APART) {
      await nextTurn();
      value = await runInSlices(parseJsonSteps(text));
    } else value = JSON.parse(text);
  } catch (e) {
    throw new Error(`${path}: ${errorMessage(e)}`);
  }
  // A huge sketch is checked in slices: reading it never holds the window.
  return { doc: await parseSketchInSlices(value), text };
}

async function mustRead(path: string): Promise<SketchDoc> {
  const got = await readAt(path);
  if (!got) throw new Error(`${path}: there is no such file.`);
  return got.doc;
}

/** The sketch, read strictly; a missing file, bad JSON or a sketch breaking the format fails with its sentence. */
export async function readSketch(project: string, name: string): Promise<SketchDoc> {
  return mustRead(await pathOf(project, name));
}

/** Writes the document as the file holds it. */
export async function writeSketch(project: string, name: string, doc: SketchDoc): Promise<void> {
  await writeAtomic(await pathOf(project, name), sketchText(doc));
}

/** The names of the project's sketches, in the order the folder gives them. */
async function sketchNames(project: string): Promise<string[]> {
  const folder = await sketchesFolder(project);
  if (!(await host().fileExists(folder))) return [];
  return (await host().listFolder(folder)).filter((e) => e.isFile && e.name.endsWith('.json')).map((e) => e.name.slice(0, -'.json'.length));
}

/**
 * Every sketch's name and title, by title then name; one unreadable sketch fails the list, unless `byName` lists it
 * under its name (the Library, so that one broken file hides no other and opens to its reason).
 */
export async function listSketches(project: string, unreadable: 'fail' | 'byName' = 'fail'): Promise<{ name: string; title: string }[]> {
  const out: { name: string; title: string }[] = [];
  for (const name of await sketchNames(project)) {
    if (!isSlug(name)) continue;
    try {
      out.push({ name, title: (await readSketch(project, name)).title });
    } catch (e) {
      if (unreadable === 'fail') throw e;
      out.push({ name, title: name });
    }
  }
  return out.sort((a, b) => collator.compare(a.title, b.title) || collator.compare(a.name, b.name));
}

/**
 * A new, empty sketch at rev 0 under a name free both in `taken` and on disk now: the Library's list may be stale,
 * and a sketch an agent drew meanwhile is never written over.
 */
export function newSketch(project: string, title: string, taken: readonly string[]): Promise<{ name: string; title: string }> {
  return inChain(`sketch-names\n${project}`, async () => {
    const used = new Set([...taken, ...(await sketchNames(project))]);
    for (;;) {
      const name = slugify(title, used);
      const made = await onSketch(project, name, async (path) => {
        if (await host().fileExists(path)) return false;
        await writeAtomic(path, sketchText({ version: 1, name, title, rev: 0, nodes: [], edges: [], groups: [], positions: {} }));
        return true;
      });
      if (made) return { name, title };
      used.add(name);
    }
  });
}

/** The sketch under a new title, one rev on; no rev check. */
export async function retitleSketch(project: string, name: string, title: string): Promise<SketchDoc> {
  return onSketch(project, name, async (path) => {
    const doc = await mustRead(path);
    const next = { ...doc, title, rev: doc.rev + 1 };
    await writeAtomic(path, sketchText(next));
    return next;
  });
}

/** Removes the sketch file, then its comments. */
export async function deleteSketch(project: string, name: string): Promise<void> {
  await onSketch(project, name, async (path) => {
    if (await host().fileExists(path)) await host().removeFile(path);
  });
  await comments.deleteComments(sketchCommentsFilePath(project, name));
}

/** The arrange op's layout, with the sketch theme's character width. */
const arrangeWithTheme = (doc: SketchDoc, options: Parameters<typeof arrangeSketch>[1]) => arrangeSketch(doc, options, SKETCH_THEME.characterWidth);

/** Applies ops made against `rev`: a moved sketch fails with `StaleRevError`, a failing op with its sentence. */
export async function applySketchEdit(project: string, name: string, ops: readonly unknown[], rev: number): Promise<EditResult> {
  return onSketch(project, name, async (path) => {
    const before = await mustRead(path);
    if (before.rev !== rev) throw new StaleRevError(before, rev);
    const changed = applySketchOps(before, ops, { arrange: arrangeWithTheme });
    const after = { ...changed, rev: before.rev + 1 };
    await writeAtomic(path, sketchText(after));
    return { before, after };
  });
}

/** Writes a whole earlier state (undo, redo) one rev on, when the sketch is still at `expectedRev`. */
async function writeSketchState(project: string, name: string, state: SketchDoc, expectedRev: number): Promise<SketchDoc> {
  return onSketch(project, name, async (path) => {
    const now = await mustRead(path);
    if (now.rev !== expectedRev) throw new StaleRevError(now, expectedRev);
    const next = { ...state, rev: now.rev + 1 };
    await writeAtomic(path, sketchText(next));
    return next;
  });
}

interface SketchHistory {
  record(edit: EditResult): void;
  undo(): Promise<SketchDoc | null>;
  redo(): Promise<SketchDoc | null>;
  readonly sizes: { undo: number; redo: number };
}

/** The undo and redo of one open sketch in one view; steps run one after another in the order asked. */
export function sketchHistory(project: string, name: string): SketchHistory {
  let undoStack: SketchDoc[] = [];
  let redoStack: SketchDoc[] = [];
  let current: SketchDoc | null = null;
  let chain: Promise<unknown> = Promise.resolve();
  const step = (from: () => SketchDoc[], to: () => SketchDoc[]) => {
    const run = chain.then(async () => {
      const stack = from();
      const top = stack[stack.length - 1];
      if (!top || !current) return null;
      let written: SketchDoc;
      try {
        written = await writeSketchState(project, name, top, current.rev);
      } catch (e) {
        if (e instanceof StaleRevError) {
          undoStack = [];
          redoStack = [];
        }
        throw e;
      }
      stack.pop();
      to().push(current);
      current = written;
      return written;
    });
    chain = run.catch(() => {});
    return run;
  };
  return {
    record({ before, after }) {
      if (current && before.rev !== current.rev) undoStack = [];
      undoStack.push(before);
      redoStack = [];
      current = after;
    },
    undo: () =>
      step(
        () => undoStack,
        () => redoStack,
      ),
    redo: () =>
      step(
        () => redoStack,
        () => undoStack,
      ),
    get sizes() {
      return { undo: undoStack.length, redo: redoStack.length };
    },
  };
}

/**
 * An agent's sketch: a new-file request (no rev) or an accepted set_sketch (the rev it was drawn over). A request
 * already written succeeds without writing again; anything else that finds the file moved on writes nothing.
 */
export async function writeAgentSketch(project: string, sketch: unknown): Promise<SketchDoc> {
  if (!isObject(sketch)) throw new Error('The request holds no sketch.');
  const name = checkSketchName(sketch.name);
  const hasRev = sketch.rev !== undefined;
  if (hasRev && (typeof sketch.rev !== 'number' || !Number.isInteger(sketch.rev) || sketch.rev < 0))
    throw new Error(`The sketch's rev is ${JSON.stringify(sketch.rev)}, not a whole number.`);
  return onSketch(project, name, async (path) => {
    const existing = await readAt(path);
    if (existing && !hasRev) {
      const fresh = parseSketch({ ...sketch, version: 1, rev: 0 });
      if (existing.text === sketchText(fresh)) return existing.doc;
      throw new Error(
        `${existing.doc.title} was drawn while this waited to be written, so there is a picture here now that this was never made against. Nothing was written.`,
      );
    }
    if (!existing && hasRev) throw new Error(`${name} has been removed, so there is nothing left to draw over.`);
    if (existing && existing.doc.rev !== sketch.rev) throw new StaleRevError(existing.doc, sketch.rev as number);
    const doc = parseSketch({ ...sketch, version: 1, rev: existing ? existing.doc.rev + 1 : 0 });
    await writeAtomic(path, sketchText(doc));
    return doc;
  });
}

// ---- Box links ----

export type BoxLink =
  | { task: string }
  | { document: string }
  | { page: string }
  | { sketch: string }
  | { file: { repo: string; path: string; line?: number; endLine?: number } };

const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v !== '';
const above0 = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v) && v > 0;

/** The link a box's data bag carries, or null. */
export function readBoxLink(data: unknown): BoxLink | null {
  if (!isObject(data) || !isObject(data.link)) return null;
  const link = data.link;
  const keys = Object.keys(link);
  if (keys.length !== 1) return null;
  const key = keys[0]!;
  const v = link[key];
  if (key === 'task' && nonEmpty(v)) return { task: v };
  if ((key === 'document' || key === 'page' || key === 'sketch') && nonEmpty(v)) return { [key]: v } as BoxLink;
  if (key === 'file' && isObject(v) && nonEmpty(v.repo) && nonEmpty(v.path)) {
    const file: { repo: string; path: string; line?: number; endLine?: number } = { repo: v.repo, path: v.path };
    if (above0(v.line)) {
      file.line = v.line;
      if (above0(v.endLine)) file.endLine = v.endLine;
    }
    return { file };
  }
  return null;
}

async function libraryHas(project: string, folder: 'docs' | 'pages' | 'sketches', name: string, ext: string): Promise<boolean> {
  if (!isSlug(name)) return false;
  return host().fileExists(libraryReadPath(project, folder, name + ext));
}

/** Nothing when what the link opens is there; else the sentence saying what is gone. */
export async function checkBoxLink(
  project: string,
  link: BoxLink,
  known: { tasks: readonly { id: string }[]; repos: readonly RepoRecord[] },
): Promise<string | null> {
  if ('task' in link) return known.tasks.some((c) => c.id === link.task) ? null : `This box links to card ${link.task}. The board no longer has it.`;
  if ('document' in link)
    return (await libraryHas(project, 'docs', link.document, '.md'))
      ? null
      : `This box links to the document ${link.document}. The project no longer has it.`;
  if ('page' in link)
    return (await libraryHas(project, 'pages', link.page, '.html')) ? null : `This box links to the page ${link.page}. The project no longer has it.`;
  if ('sketch' in link)
    return (await libraryHas(project, 'sketches', link.sketch, '.json'))
      ? null
      : `This box links to the sketch ${link.sketch}. The project no longer has it.`;
  const { repo, path } = link.file;
  const record = known.repos.find((r) => r.name === repo);
  if (!record) return `This box links to ${path} in ${repo}. The project no longer has that repo.`;
  const branch = record.defaultBranch ?? 'main';
  const ran = await runGit(record.path, ['cat-file', '-t', `${branch}:${path}`]);
  return ran.code === 0 && ran.stdout.trim() === 'blob' ? null : `This box links to ${path}. ${repo} no longer has it at ${branch}.`;
}

// ---- Comments ----

// No round trip: each operation below joins the file's queue the moment it is asked for (a bad name rejects).
const commentsOf = (project: string, name: string) => sketchCommentsFilePath(project, checkSketchName(name));

/** The comment store's operations on one sketch's comments file. */
export const sketchComments = {
  /** The comments file, for the rail's send-then-ask; creates nothing. */
  path: (project: string, name: string) => commentsOf(project, name),
  read: async (project: string, name: string) => comments.readComments(commentsOf(project, name)),
  add: async (project: string, name: string, comment: ContentComment) => comments.addComment(commentsOf(project, name), comment),
  reply: async (project: string, name: string, id: string, reply: CommentReply) => comments.addReply(commentsOf(project, name), id, reply),
  setResolved: async (project: string, name: string, id: string, resolved: boolean) => comments.setResolved(commentsOf(project, name), id, resolved),
  sendPending: async (project: string, name: string, send: PendingSend) => comments.sendPending(commentsOf(project, name), send),
  remove: async (project: string, name: string, id: string) => comments.removeComment(commentsOf(project, name), id),
  deleteAll: async (project: string, name: string) => comments.deleteComments(commentsOf(project, name)),
};

/** The Library's "sketch" kind: what its list, New, rename and delete call. */
export const sketchKind = {
  list: listSketches,
  make: newSketch,
  retitle: retitleSketch,
  remove: deleteSketch,
};

// ---- The assistant's comment lines ----

const NO_SKETCH_ANCHOR = 'The comment is anchored to nothing a sketch has.';
const noSuchComment = (sketch: string, id: string) => `The sketch ${sketch} has no comment ${id} to reply to.`;

const isAnchor = (v: unknown): boolean =>
  isObject(v) && (v.kind === 'sketch' || (v.kind === 'node' && isSlug(v.id)) || (v.kind === 'edge' && isSlug(v.from) && isSlug(v.to)));

function commentLine(event: Record<string, unknown>, at: number | undefined, id: unknown): { sketch: string; id: string; body: string; at: number } {
  const sketch = checkSketchName(event.sketch);
  if (!comments.isCommentId(id)) throw new Error(notACommentId(id));
  if (typeof event.body !== 'string') throw new Error(NO_BODY);
  if (typeof at !== 'number' || !Number.isFinite(at)) throw new Error(NO_TIME);
  return { sketch, id, body: event.body, at };
}

/** A "sketchComment" line: the assistant's comment added to the sketch's comments (an id already there is kept). */
export async function writeSketchComment(project: string, event: Record<string, unknown>, at: number | undefined): Promise<string> {
  const c = commentLine(event, at, event.id);
  if (!isAnchor(event.anchor)) throw new Error(NO_SKETCH_ANCHOR);
  const anchor = event.anchor as ContentComment['anchor'];
  await sketchComments.add(project, c.sketch, { id: c.id, at: c.at, from: 'assistant', anchor, body: c.body, replies: [] });
  return c.sketch;
}

/** A "sketchReply" line: the assistant's reply under a comment the sketch has; a reply to no comment writes nothing. */
export async function writeSketchReply(project: string, event: Record<string, unknown>, at: number | undefined): Promise<string> {
  const c = commentLine(event, at, event.comment);
  const path = commentsOf(project, c.sketch);
  await comments.queueOnFile(path, async () => {
    const list = await comments.readComments(path);
    if (!list.some((x) => isObject(x) && x.id === c.id)) throw new Error(noSuchComment(c.sketch, c.id));
  });
  await comments.addReply(path, c.id, agentReply(event, c.at, c.body));
  return c.sketch;
}

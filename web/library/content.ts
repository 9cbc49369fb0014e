/// What every kind of Library content shares: the content revision `rev`, strict reads of content files, and the
/// comment store, the only writer of the comments files, which runs the writes to one file one at a time.
import { host } from '../base/host';
import { jsonText, writeAtomic } from '../base/atomicWrite';
import { inChain } from '../base/chain';
import { makeHomeFolder } from '../base/paths';
import { splitLines } from './repo';
import { isObject } from '../base/objects';
import { errorMessage } from '../base/errors';

// ---- Content revision ----

const encoder = new TextEncoder();

function fnv1a(bytes: Uint8Array, basis: number): number {
  let h = basis;
  for (const b of bytes) h = Math.imul(h ^ b, 16777619) >>> 0;
  return h;
}

const hex8 = (v: number) => v.toString(16).padStart(8, '0');

/**
 * The 16 lower-case hex digits fingerprinting the text's UTF-8 bytes: FNV-1a 32 with the standard basis, then again with
 * the basis's two halves swapped. The MCP server computes the same for the same bytes.
 */
export function contentRev(text: string): string {
  const bytes = encoder.encode(text);
  return hex8(fnv1a(bytes, 0x811c9dc5)) + hex8(fnv1a(bytes, 0x9dc5811c));
}

// ---- Strict reads ----

/** The decode failure, worded as the MCP server words it. */
const NOT_UTF8 = 'stream did not contain valid UTF-8';

// A byte-order mark stays in the text: the rev and any rewrite must see the bytes as stored.
const strict = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });

/**
 * A content file's text, or null when nothing is there. Bytes that are not UTF-8 fail with "<path>: <error>" rather
 * than turning into U+FFFD, so a file read here and written back never loses what the human put in it.
 */
export async function readContent(path: string): Promise<string | null> {
  const h = host();
  if (!(await h.fileExists(path))) return null;
  const bytes = await h.readBytes(path);
  try {
    return strict.decode(bytes);
  } catch {
    throw new Error(`${path}: ${NOT_UTF8}`);
  }
}

/** Bytes of one piece: its answer and decoding take a few milliseconds of the window. */
const PIECE_BYTES = 1 << 19;

/** Times a file that changes while it is read in pieces is read again, before it is read in one call instead. */
const PIECE_TRIES = 3;

/**
 * `readContent` for files that may be megabytes: read in pieces, so no one answer holds the window, and decoded as
 * they come. A file that fits one piece is one read. Pieces of two versions of a file are never joined: a change
 * between pieces starts the read again.
 */
export async function readContentInPieces(path: string, pieceBytes = PIECE_BYTES): Promise<string | null> {
  const h = host();
  if (!(await h.fileExists(path))) return null;
  for (let tries = 0; tries < PIECE_TRIES; tries++) {
    const decoder = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
    const parts: string[] = [];
    let version: string | null = null;
    let offset = 0;
    for (;;) {
      const piece = await h.readPiece(path, offset, pieceBytes);
      if (version !== null && piece.version !== version) break;
      version = piece.version;
      offset += piece.bytes.length;
      const last = offset >= piece.size || piece.bytes.length === 0;
      try {
        parts.push(decoder.decode(piece.bytes, { stream: !last }));
      } catch {
        throw new Error(`${path}: ${NOT_UTF8}`);
      }
      if (last) return parts.join('');
    }
  }
  // Still changing: one read gives one version.
  return readContent(path);
}

// ---- Comment records ----

/** Where a comment on a document or a repo file sits: the whole item, one line, or a quoted piece of text. */
export type LineAnchor = { kind: 'document' } | { kind: 'line' | 'span'; context: string; line: number };

/** One reply under a comment. */
export interface CommentReply {
  at: number;
  from: string;
  body: string;
  pending?: boolean;
  /** An agent's reply: the id its log line carries, so a line read again after a stop is not applied twice. */
  id?: string;
}

/** One comment on a document, page, sketch or repo file, as its comments file stores it. */
export interface ContentComment {
  id: string;
  at: number;
  /** "you" for the human, "assistant" for any agent. */
  from: string;
  /** Its kinds depend on the item. */
  anchor: { kind: string; [key: string]: unknown };
  body: string;
  replies: CommentReply[];
  /** The human's comment not yet sent to an agent. */
  pending?: boolean;
  resolved?: boolean;
  /** The card this comment was turned into. */
  card?: string;
}

/** True for a comment id: 8 lower-case hex digits. */
export const isCommentId = (v: unknown): v is string => typeof v === 'string' && /^[0-9a-f]{8}$/.test(v);

/** True for a well-formed line anchor of one of the three kinds. */
export function isLineAnchor(v: unknown): v is LineAnchor {
  if (!isObject(v)) return false;
  if (v.kind === 'document') return true;
  return (
    (v.kind === 'line' || v.kind === 'span') && typeof v.context === 'string' && typeof v.line === 'number' && Number.isInteger(v.line) && v.line >= 1
  );
}

// ---- The comment store ----

/** The text of a comments file holding the list. */
export const commentsText = (list: readonly ContentComment[]) => jsonText({ comments: list });

/**
 * Runs `operation` after every operation queued earlier on the same path, and answers its result. A failure reaches
 * only its own caller; the next operation runs after it as after a success.
 */
export function queueOnFile<T>(path: string, operation: () => Promise<T>): Promise<T> {
  return inChain(path, operation);
}

const NOT_AN_OBJECT = 'the file does not hold a JSON object';
const NOT_A_LIST = '"comments" is not a list';

/**
 * The comments as stored, oldest first; none when the file or its "comments" key is missing. A file that cannot be
 * read, is not JSON, or whose "comments" is no list fails with "<path>: <error>". It does not queue.
 */
export async function readComments(path: string): Promise<ContentComment[]> {
  const text = await readContent(path);
  if (text === null) return [];
  let file: unknown;
  try {
    file = JSON.parse(text);
  } catch (e) {
    throw new Error(`${path}: ${errorMessage(e)}`);
  }
  if (!isObject(file)) throw new Error(`${path}: ${NOT_AN_OBJECT}`);
  if (!Object.hasOwn(file, 'comments')) return [];
  if (!Array.isArray(file.comments)) throw new Error(`${path}: ${NOT_A_LIST}`);
  return file.comments as ContentComment[];
}

/**
 * Runs `op` on the comments file now: the path is worked out with no round trip, so a write `op` makes joins the file's
 * queue in the order it was asked for. A path that cannot be built rejects.
 */
export const onCommentsFile = <T>(path: () => string, op: (path: string) => Promise<T>): Promise<T> => new Promise<T>((done) => done(op(path())));

/**
 * On the path's queue: reads the list, applies `change`, writes the result whole (even when nothing changed) and
 * answers it. A file that cannot be read as a list fails, and is left as it is.
 */
function updateComments(path: string, change: (list: ContentComment[]) => ContentComment[]): Promise<ContentComment[]> {
  return queueOnFile(path, async () => {
    const next = change(await readComments(path));
    await makeFolderOf(path);
    await writeAtomic(path, commentsText(next));
    return next;
  });
}

// Comments paths are worked out with no round trip, so a write joins its queue the moment it is asked for; the folder
// is made here, once queued, and only for a write.
const makeFolderOf = (path: string): Promise<void> => makeHomeFolder(path.slice(0, path.lastIndexOf('/')));

// A hand-edited file may hold entries that are not comments: they are kept as they are and never match an id.
const hasId = (c: unknown, id: string) => isObject(c) && c.id === id;
const repliesOf = (c: ContentComment): CommentReply[] => (Array.isArray(c.replies) ? c.replies : []);
const withChange = (list: ContentComment[], id: string, change: (c: ContentComment) => ContentComment) =>
  list.map((c) => (hasId(c, id) ? change(c) : c));

/** Appends the comment, unless one with its id is there already. */
export const addComment = (path: string, comment: ContentComment) =>
  updateComments(path, (list) => (list.some((c) => hasId(c, comment.id)) ? list : [...list, comment]));

const hasReply = (c: ContentComment, id: string | undefined) => id !== undefined && repliesOf(c).some((r) => isObject(r) && r.id === id);

/** Appends the reply to the comment with that id; an unknown id changes nothing, nor does a reply whose id is there. */
export const addReply = (path: string, id: string, reply: CommentReply) =>
  updateComments(path, (list) => withChange(list, id, (c) => (hasReply(c, reply.id) ? c : { ...c, replies: [...repliesOf(c), reply] })));

export const setResolved = (path: string, id: string, resolved: boolean) =>
  updateComments(path, (list) => withChange(list, id, (c) => ({ ...c, resolved })));

/** Records the card a comment was turned into; that resolves it. */
export const markCarded = (path: string, id: string, card: string) =>
  updateComments(path, (list) => withChange(list, id, (c) => ({ ...c, card, resolved: true })));

export const removeComment = (path: string, id: string) => updateComments(path, (list) => list.filter((c) => !hasId(c, id)));

/** What a send adds: replies to comments in the file, and at most one new comment. */
export interface PendingSend {
  replies: { comment: string; reply: CommentReply }[];
  thread?: ContentComment;
}

/**
 * Adds the replies (to comments in the file; others are dropped) and the thread (unless its id is there) as pending,
 * then clears the pending marks of every unresolved comment that holds anything pending, older items included.
 * Answers the list and the ids of those comments, which the caller asks the agent to answer.
 */
export async function sendPending(path: string, send: PendingSend): Promise<{ all: ContentComment[]; ids: string[]; cleared: Cleared[] }> {
  let ids: string[] = [];
  const cleared: Cleared[] = [];
  const all = await updateComments(path, (list) => {
    let next = list.map((c) => {
      if (!isObject(c)) return c;
      const mine = send.replies.filter((r) => r.comment === c.id).map((r) => ({ ...r.reply, pending: true }));
      return mine.length ? { ...c, replies: [...repliesOf(c), ...mine] } : c;
    });
    const thread = send.thread;
    if (thread && !next.some((c) => hasId(c, thread.id))) next.push({ ...thread, pending: true });
    ids = pendingCount(next).ids;
    const sent = new Set(ids);
    next = next.map((c) => {
      if (!isObject(c) || !sent.has(c.id)) return c;
      const replies = repliesOf(c);
      cleared.push({ id: c.id, comment: c.pending === true, replies: replies.flatMap((r, i) => (isObject(r) && r.pending === true ? [i] : [])) });
      const { pending: _p, ...rest } = c;
      return { ...rest, replies: replies.map((r) => (isObject(r) ? withoutKeys(r, ['pending']) : r)) as CommentReply[] };
    });
    return next;
  });
  return { all, ids, cleared };
}

/** What a send asks of the assistant: whether it can take a question now, and asking it. */
export interface AssistantAsk {
  refusal(): string | null;
  ask(text: string): Promise<void>;
}

/**
 * Stores the send, clears the pending marks and asks the assistant the question made of the sent ids. A send the
 * assistant cannot take (`refusal` says why, or throws) changes nothing and answers that reason as `failed`. An ask
 * that fails after the marks are cleared puts them back, so nothing looks sent that nobody got, and answers its reason
 * as `failed`; a store that fails throws.
 */
export async function sendThenAsk(
  path: string,
  send: PendingSend,
  question: (ids: string[]) => string,
  assistant: AssistantAsk,
): Promise<{ all: ContentComment[]; ids: string[]; failed?: string }> {
  let refused: string | null;
  try {
    refused = assistant.refusal();
  } catch (e) {
    refused = errorMessage(e);
  }
  if (refused !== null) return { all: await readComments(path), ids: [], failed: refused };
  const sent = await sendPending(path, send);
  if (!sent.ids.length) return { all: sent.all, ids: sent.ids };
  try {
    await assistant.ask(question(sent.ids));
  } catch (e) {
    const all = await restorePending(path, sent.cleared);
    return { all, ids: sent.ids, failed: errorMessage(e) };
  }
  return { all: sent.all, ids: sent.ids };
}

/** The pending marks a send cleared on one comment: its own, and those of its replies by position. */
interface Cleared {
  id: string;
  comment: boolean;
  replies: number[];
}

/** Puts back the pending marks a send cleared, when what it was for did not happen. */
function restorePending(path: string, cleared: readonly Cleared[]): Promise<ContentComment[]> {
  return updateComments(path, (list) =>
    list.map((c) => {
      const was = isObject(c) ? cleared.find((x) => x.id === c.id) : undefined;
      if (!was) return c;
      const replies = repliesOf(c).map((r, i) => (isObject(r) && was.replies.includes(i) ? { ...r, pending: true } : r));
      return { ...c, ...(was.comment ? { pending: true } : {}), replies };
    }),
  );
}

/** On the path's queue, removes the comments file when there is one. */
export function deleteComments(path: string): Promise<void> {
  return queueOnFile(path, async () => {
    const h = host();
    if (await h.fileExists(path)) await h.removeFile(path);
  });
}

/** On the queue of `from`, moves the comments file to `to` (replacing a file there) when there is one. */
export function renameComments(from: string, to: string): Promise<void> {
  return queueOnFile(from, async () => {
    const h = host();
    if (await h.fileExists(from)) await h.renameFile(from, to);
  });
}

/** How many items wait to be sent, and the ids of the unresolved comments that hold them, in list order. */
export function pendingCount(list: readonly ContentComment[]): { count: number; ids: string[] } {
  let count = 0;
  const ids: string[] = [];
  for (const c of list) {
    if (!isObject(c) || c.resolved === true) continue;
    const n = (c.pending === true ? 1 : 0) + repliesOf(c).filter((r) => isObject(r) && r.pending === true).length;
    if (n > 0) {
      count += n;
      ids.push(c.id);
    }
  }
  return { count, ids };
}

/**
 * The 1-based line a line anchor is on in the text now, or null: found again by its context, the place nearest the
 * recorded line winning (the earlier one on a tie). Spans may start inside a line and overlap each other.
 */
export function anchorLine(text: string, anchor: LineAnchor): number | null {
  if (anchor.kind === 'document') return null;
  const candidates: number[] = [];
  if (anchor.kind === 'line') {
    splitLines(text).forEach((line, i) => {
      if (line === anchor.context) candidates.push(i + 1);
    });
  } else if (anchor.kind === 'span') {
    if (anchor.context === '') return null;
    let line = 1;
    let counted = 0;
    for (let at = text.indexOf(anchor.context); at >= 0; at = text.indexOf(anchor.context, at + 1)) {
      for (; counted < at; counted++) if (text.charCodeAt(counted) === 10) line++;
      candidates.push(line);
    }
  } else {
    return null;
  }
  let best: number | null = null;
  for (const c of candidates) {
    if (best === null || Math.abs(c - anchor.line) < Math.abs(best - anchor.line)) best = c;
  }
  return best;
}

/** A copy of the object without those keys. */
export function withoutKeys<V>(object: Readonly<Record<string, V>>, keys: Iterable<string>): Record<string, V> {
  const drop = new Set(keys);
  return Object.fromEntries(Object.entries(object).filter(([k]) => !drop.has(k)));
}

/// The assistant's comments and replies on documents, as its log carries them, written to the document's comments file.
import { docCommentsFilePath } from '../base/paths';
import { isSlug } from '../base/names';
import { store } from '../base/store';
import type { ProjectRecord } from '../project/project';
import { addComment, addReply, isCommentId, isLineAnchor, type CommentReply } from './content';

export const notADocument = (name: unknown) => `${JSON.stringify(name)} is not a document name.`;
export const notACommentId = (id: unknown) => `${JSON.stringify(id)} is not a comment id.`;
export const NO_ANCHOR = 'The comment is anchored to nothing a document has.';
export const NO_BODY = 'The comment has no text.';
export const NO_TIME = 'The line has no time.';

/** Moves when the assistant's comments on a project's documents were written: project id -> a running count. */
export const commentsNoted = store<ReadonlyMap<string, number>>(new Map());
const noted = (project: string) => commentsNoted.set((m) => new Map(m).set(project, (m.get(project) ?? 0) + 1));

function checked(event: Record<string, unknown>, at: number | undefined, id: unknown): { document: string; id: string; body: string; at: number } {
  if (!isSlug(event.document)) throw new Error(notADocument(event.document));
  if (!isCommentId(id)) throw new Error(notACommentId(id));
  if (typeof event.body !== 'string') throw new Error(NO_BODY);
  if (typeof at !== 'number' || !Number.isFinite(at)) throw new Error(NO_TIME);
  return { document: event.document, id, body: event.body, at };
}

/**
 * An agent's reply as its log line gives it, with the line's own id, by which a line read again after a stop is not
 * added twice. Older lines carry none and are added as they come.
 */
export function agentReply(event: Record<string, unknown>, at: number, body: string): CommentReply {
  if (event.id === undefined) return { at, from: 'assistant', body };
  if (!isCommentId(event.id)) throw new Error(notACommentId(event.id));
  return { at, from: 'assistant', body, id: event.id };
}

/** A "documentComment" line: the comment added to the document's comments file (an id already there is kept). */
export async function writeDocumentComment(project: ProjectRecord, event: Record<string, unknown>, at: number | undefined): Promise<void> {
  const c = checked(event, at, event.id);
  if (!isLineAnchor(event.anchor)) throw new Error(NO_ANCHOR);
  await addComment(docCommentsFilePath(project.id, c.document), {
    id: c.id,
    at: c.at,
    from: 'assistant',
    anchor: event.anchor,
    body: c.body,
    replies: [],
  });
  noted(project.id);
}

/** A "documentReply" line: the reply appended to the named comment of the document's comments file. */
export async function writeDocumentReply(project: ProjectRecord, event: Record<string, unknown>, at: number | undefined): Promise<void> {
  const c = checked(event, at, event.comment);
  await addReply(docCommentsFilePath(project.id, c.document), c.id, agentReply(event, c.at, c.body));
  noted(project.id);
}

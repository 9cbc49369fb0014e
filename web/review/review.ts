/// Review comments and rounds: the comment record, the round file the agent reads, sending one comment at once,
/// replies, the agents' and tiles' comments, action resolutions, and the Approve warning and status texts.
import type { ChangeData } from 'react-diff-view';
import { getChangeKey } from 'react-diff-view/esm/utils/diff/getChangeKey';
import type { Sender } from '../agents/registry';
import { gitOutput } from '../base/git';
import { host } from '../base/host';
import { columnName } from '../board/cardRules';
import { cardReviewsFolder, joinPath, reviewPath, worktreeFolder } from '../base/paths';
import type { ProjectRecord } from '../project/project';
import { boardOf, cardIn, hasRun, isoNow, patchCard, patched, setBoard, stamp, type Card } from '../board/board';
import { cardDiff, changeLine, diffFilePath, findChange } from './diffs';
import { onBranchRead } from '../merge/gitFacts';
import { lineHandler, registerLineHandler, type LineWork } from '../board/handlers';
import { moveCard } from '../board/moves';
import { cannotHold, NO_ROOM, CANNOT_HOLD, queueMessage, roundRefusal, sendToAgent } from '../engine/send';
import { logService } from '../proposals/assistantLog';
import { followedInTurn, turnNotes } from '../engine/cardLog';
import type { Numbered } from '../events/log';
import { isObject } from '../base/objects';
import { draftOf, readyToSend, type ReviewComment } from './drafts';
import { plural } from '../base/plural';
import { cardProblem } from '../board/problems';
import { runner } from '../board/services/runner';
import { notice } from '../ui/notices';

export { approveWarning, draftOf, readyToSend, type ReviewComment } from './drafts';

/** The last round sent and each worktree's HEAD at that moment. */
interface ReviewedAt {
  round: number;
  shaByRepo: Record<string, string>;
}

// ---- Texts ----

export const ALL_SENT = 'Every comment has already been sent.';
export const ROUND_NOTE = (path: string) =>
  `Review comments are in ${path}. Address each one, and reply to every comment with the reply tool — including any you decide not to act on. Then call complete: a reply moves nothing, and the round is finished once every comment has an answer.`;
const COMMENT_SAVED_UNSENT = 'Every slot is taken, so the comment was saved unsent. Press Submit Review when a slot frees.';
const REPLY_NOT_SENT = `Every slot is taken, so the reply did not reach the agent. ${CANNOT_HOLD}`;
const followUpText = (id: string, text: string) => `Follow-up on review comment ${id}:\n\n${text}`;
const CARD_GONE = 'The card it names is no longer on the board.';
const repoGoneText = (repo: string) => `The project no longer has the repo ${repo}.`;
const CARD_REMOVED_WHILE = 'The card was removed while Morvex placed the comment.';
const notFiledText = (file: string, reason: string) => `Morvex did not file the agent's review comment on ${file}. ${reason}`;
export const fileOutsideText = (file: string) => `It names ${file}, which is not a path inside the card's worktree, so Morvex did not read it.`;
const noCommentText = (id: string) => `There is no comment ${id} on this card.`;
const humansCommentText = (id: string) => `Comment ${id} is the human's. Only the human resolves it.`;
const resolveRefusedText = (action: string, reason: string) => `${action} could not resolve a review comment. ${reason}`;
const noCardText = (id: string) => `There is no card ${id} on this board.`;
const IN_DONE = 'This card is in Done. It has no agent left. File a new card instead.';
const NOT_STARTED = 'This card has not started. It has no agent to send to.';
const notSpannedText = (repo: string) => `This card does not span ${repo}.`;
const noRepoNamedText = (n: number) => `The comment names no repo, and this card spans ${n}.`;
export const roundCapText = (action: string, n: number) =>
  `${action} has sent ${plural(n, 'round')} of review on this card, which is its cap. The comments it just filed are in the review pane, unsent.`;
export const neverRanRoundText = (action: string) =>
  `${action} sent a round, and this card has not started. The comments stay in the review pane, unsent.`;

const ROUND_HEAD = (n: number) =>
  [
    `# Review ${n}`,
    '',
    'Reply to every comment you act on, and to any you decide not to act on.',
    'Replies show up under the comment; they do not close it.',
    '',
    'When every comment has an answer, call the complete tool.',
    'A reply moves nothing. The round is finished once every comment is answered,',
    'whether or not answering them changed any code.',
  ].join('\n');
const DRIFT_NOTE = 'Line numbers drift as you edit.\nThe quoted line above each comment identifies it.';

// ---- The comments ----

/** A fresh comment id: the first 8 characters of a random UUID. */
export const newCommentId = () => crypto.randomUUID().slice(0, 8);

/** The list with that comment's `resolved` flipped and its `resolvedBy` dropped. */
export function toggleResolved(comments: ReviewComment[], id: string): ReviewComment[] {
  return comments.map((c) => {
    if (c.id !== id) return c;
    const { resolvedBy: _, ...rest } = c;
    return { ...rest, resolved: !c.resolved };
  });
}

/** One comment as the agent reads it. */
function commentBlock(c: ReviewComment): string {
  const where = c.file ? `${c.repo ?? ''}/${c.file}${c.line !== undefined ? `:${c.line}` : ''}` : 'all the changes';
  const lines = [`### ${c.id} — ${where}`, ''];
  if (c.file && c.context) lines.push('```', c.context, '```', '');
  lines.push(c.body, '', `Reply with the reply tool, comment ${c.id}.`);
  return lines.join('\n');
}

/** The round file: the heading, the comments on all the changes, then each file's comments in first-seen order. */
function reviewRoundText(comments: ReviewComment[], n: number): string {
  const parts = [ROUND_HEAD(n), ...comments.filter((c) => !c.file).map(commentBlock)];
  const onFiles = comments.filter((c) => c.file);
  if (onFiles.length) {
    parts.push(DRIFT_NOTE);
    const order: string[] = [];
    for (const c of onFiles) {
      const key = `${c.repo ?? ''}\n${c.file}`;
      if (!order.includes(key)) order.push(key);
    }
    for (const key of order)
      parts.push(
        onFiles
          .filter((c) => `${c.repo ?? ''}\n${c.file}` === key)
          .map(commentBlock)
          .join('\n\n'),
      );
  }
  return `${parts.join('\n\n')}\n`;
}

/** One comment sent on its own. */
export function reviewCommentMessage(c: ReviewComment): string {
  return (
    [
      'A review comment on this task:',
      '',
      commentBlock(c),
      '',
      'A reply moves nothing. This is one comment, not a round of review.',
      '',
      'If you changed a file to answer it, commit the change, the same as a round.',
      'Then call the complete tool. The card comes back to Review.',
      '',
      'If you only replied, the card has not moved. Do not call complete.',
    ].join('\n') + '\n'
  );
}

/** One more than the largest n of the card's `review-<n>.md` files, or 1. */
async function nextRound(project: string, card: string): Promise<number> {
  const folder = cardReviewsFolder(project, card);
  const h = host();
  if (!(await h.fileExists(folder))) return 1;
  let top = 0;
  for (const e of await h.listFolder(folder)) {
    const m = /^review-(\d+)\.md$/.exec(e.name);
    if (m && e.isFile) top = Math.max(top, Number(m[1]));
  }
  return top + 1;
}

/** The HEAD of each of the card's worktrees that answers. */
async function headsOf(p: ProjectRecord, card: Card): Promise<Record<string, string>> {
  const out: Record<string, string> = {};
  for (const repo of card.repos ?? []) {
    try {
      const dir = worktreeFolder(p.id, card.id, repo);
      if (!(await host().fileExists(dir))) continue;
      out[repo] = await gitOutput(dir, ['rev-parse', 'HEAD']);
    } catch {
      // A worktree that does not answer is left out.
    }
  }
  return out;
}

interface WrittenRound {
  path: string;
  round: number;
  reviewedAt: ReviewedAt;
  comments: ReviewComment[];
}

/**
 * Writes the card's next round file over the ready comments (only those among `ids` when given), sends the agent its
 * pointer, and answers the comments with the sent ones marked. A failed send leaves the file and the comments open.
 */
export async function writeReviewRound(
  p: ProjectRecord,
  card: Card,
  comments: ReviewComment[],
  send: (text: string) => Promise<void>,
  ids?: string[],
): Promise<WrittenRound> {
  const ready = readyToSend(comments).filter((c) => !ids || ids.includes(c.id));
  if (ready.length === 0) throw new Error(ALL_SENT);
  const round = await nextRound(p.id, card.id);
  const reviewedAt: ReviewedAt = { round, shaByRepo: await headsOf(p, card) };
  const path = await reviewPath(p.id, card.id, round);
  await host().writeText(path, reviewRoundText(ready, round));
  await send(ROUND_NOTE(path));
  const sent = new Set(ready.map((c) => c.id));
  return { path, round, reviewedAt, comments: comments.map((c) => (sent.has(c.id) ? { ...c, status: 'sent' as const, sentRound: round } : c)) };
}

async function cardOf(project: string, id: string): Promise<Card> {
  const c = cardIn(await boardOf(project), id);
  if (!c) throw new Error(noCardText(id));
  return c;
}

/** One change of a card's comments, applied by id to whatever list the board holds when it is written. */
type CommentAction =
  | { kind: 'add'; comment: ReviewComment }
  | { kind: 'edit'; id: string; body: string }
  | { kind: 'resolve'; id: string }
  | { kind: 'remove'; id: string }
  | { kind: 'reply'; id: string; reply: { at: number; from: 'you' | 'agent'; body: string }; sent: boolean }
  | { kind: 'sent'; ids: string[]; round: number };

/** The comments with the action applied; an action naming a comment that is gone changes nothing. */
export function applyCommentAction(comments: ReviewComment[], a: CommentAction): ReviewComment[] {
  switch (a.kind) {
    case 'add':
      // A comment already there (a "Send now" after a save) is replaced in place.
      return comments.some((c) => c.id === a.comment.id) ? comments.map((c) => (c.id === a.comment.id ? a.comment : c)) : [...comments, a.comment];
    case 'edit':
      return comments.map((c) => (c.id === a.id ? { ...c, body: a.body, from: 'you' as const } : c));
    case 'resolve':
      return toggleResolved(comments, a.id);
    case 'remove':
      return comments.filter((c) => c.id !== a.id);
    case 'reply':
      return comments.map((c) =>
        c.id === a.id
          ? { ...c, replies: [...(Array.isArray(c.replies) ? c.replies : []), a.reply], ...(a.sent ? { status: 'sent' as const } : {}) }
          : c,
      );
    case 'sent':
      return comments.map((c) => (a.ids.includes(c.id) ? { ...c, status: 'sent' as const, sentRound: a.round } : c));
  }
}

/**
 * Changes the card's comments inside the board's write, so what the card engine wrote meanwhile (an agent's reply, a
 * filed comment, a round's marks) is kept. Answers the stored list, or null when the card is gone.
 */
async function changeDraft(
  project: string,
  id: string,
  change: (comments: ReviewComment[]) => ReviewComment[],
  actor: string | null = 'you',
  extra: (card: Card) => Partial<Card> = () => ({}),
): Promise<ReviewComment[] | null> {
  let stored: ReviewComment[] | null = null;
  const now = isoNow();
  await setBoard(project, (old) => ({
    ...old,
    tasks: old.tasks.map((c) => {
      if (c.id !== id) return c;
      const draft = change(draftOf(c));
      stored = draft;
      return patched(c, { draft, comments: draft.length, ...extra(c), ...(actor ? stamp(actor, now) : {}) });
    }),
  }));
  return stored;
}

/** Applies one action of the human's to the card's comments. */
export const actOnComments = (project: string, id: string, a: CommentAction) => changeDraft(project, id, (list) => applyCommentAction(list, a));

/**
 * The board-level round: writes it, stores the comments, `reviewedAt` (and the action's round count), and moves the
 * card to Development, by the agent for an action's round and by the human otherwise.
 */
async function submitRound(p: ProjectRecord, cardId: string, ids?: string[], action?: string): Promise<WrittenRound> {
  const card = await cardOf(p.id, cardId);
  const sender: Sender = action ? 'app' : 'you';
  const done = await writeReviewRound(p, card, draftOf(card), (text) => sendToAgent(p, cardId, text, sender), ids);
  // Only the sent ones change: comments filed or answered while the round was written stay as they are.
  const sentIds = done.comments.filter((c) => c.sentRound === done.round).map((c) => c.id);
  await changeDraft(
    p.id,
    cardId,
    (list) => applyCommentAction(list, { kind: 'sent', ids: sentIds, round: done.round }),
    action ? null : 'you',
    (now) => {
      const patch: Partial<Card> = { reviewedAt: done.reviewedAt };
      if (action) {
        const rounds = isObject(now.roundsByAction) ? (now.roundsByAction as Record<string, number>) : {};
        patch.roundsByAction = { ...rounds, [action]: (Number(rounds[action]) || 0) + 1 };
      }
      return patch;
    },
  );
  const refused = await moveCard(p, cardId, 'development', action ? 'agent' : 'you');
  if (refused && refused !== 'working') cardProblem(p.id, cardId, refused);
  return done;
}

/**
 * A review-run action's round: sent unless the card never started or the action has reached its cap, in which case
 * the comments stay unsent and the reason is stored as the card's `gateBlocked`. Answers that reason, or null.
 */
export async function submitActionRound(p: ProjectRecord, cardId: string, ids: string[], action: string, maxRounds = 3): Promise<string | null> {
  const card = await cardOf(p.id, cardId);
  const rounds = isObject(card.roundsByAction) ? Number((card.roundsByAction as Record<string, unknown>)[action]) || 0 : 0;
  const kept = !hasRun(card) ? neverRanRoundText(action) : rounds >= maxRounds ? roundCapText(action, rounds) : null;
  if (kept) {
    await patchCard(p.id, cardId, { gateBlocked: kept });
    return kept;
  }
  await submitRound(p, cardId, ids, action);
  return null;
}

/** The human's Submit Review: refused before anything when the card has no session and no slot. */
export async function submitReview(p: ProjectRecord, cardId: string, ids?: string[]): Promise<WrittenRound> {
  const refused = await roundRefusal(p, cardId);
  if (refused) throw new Error(refused);
  return submitRound(p, cardId, ids);
}

/** Stores a new comment and sends it at once; with no room it stays open and the answer is the notice to show. */
export async function sendCommentNow(p: ProjectRecord, cardId: string, comment: ReviewComment): Promise<string | null> {
  const card = await cardOf(p.id, cardId);
  const held = cannotHold(p.id, card);
  const stored: ReviewComment = { ...comment, status: held ? 'open' : 'sent' };
  await actOnComments(p.id, cardId, { kind: 'add', comment: stored });
  if (held) return COMMENT_SAVED_UNSENT;
  await queueMessage(p, cardId, reviewCommentMessage(stored));
  return null;
}

/** The human's reply under a comment; with no room it is stored but not sent, and the answer is the notice. */
export async function replyToComment(p: ProjectRecord, cardId: string, commentId: string, text: string): Promise<string | null> {
  const card = await cardOf(p.id, cardId);
  const held = cannotHold(p.id, card);
  const at = Math.floor(host().now() / 1000);
  if (!draftOf(card).some((c) => c.id === commentId)) throw new Error(noCommentText(commentId));
  await actOnComments(p.id, cardId, { kind: 'reply', id: commentId, reply: { at, from: 'you', body: text }, sent: !held });
  if (held) return REPLY_NOT_SENT;
  await queueMessage(p, cardId, followUpText(commentId, text));
  return null;
}

// ---- Comments from actions, the assistant and tiles ----

/** What an agent's "comment" event carries. */
interface CommentEvent {
  id: string;
  repo: string;
  file: string;
  context?: string;
  line?: number;
  body: string;
}

/**
 * A relative path that stays inside its folder: no absolute path, no "..", no empty or "." parts. Links are checked
 * against the disk where the file is read.
 */
export function insidePath(file: string): boolean {
  if (!file || file.startsWith('/') || file.includes('\0') || file.includes('\\')) return false;
  return file.split('/').every((part) => part !== '' && part !== '.' && part !== '..');
}

/** Whether any part of the path inside the folder is a symbolic link. */
async function throughLink(folder: string, file: string): Promise<boolean> {
  const h = host();
  let at = folder;
  for (const part of file.split('/')) {
    if (!(await h.fileExists(at))) return false;
    const entry = (await h.listFolder(at)).find((e) => e.name === part);
    if (!entry) return false;
    if (entry.isSymlink) return true;
    at = joinPath(at, part);
  }
  return false;
}

const changesOf = (files: { hunks: { changes: ChangeData[] }[] }[]) => files.flatMap((f) => f.hunks.flatMap((h) => h.changes));

/**
 * Turns an agent's comment event into a comment record, a refusal sentence, or null for a comment already filed.
 * The comment is pinned to the nearest matching change of the card's fork diff, else to the worktree file's line.
 */
export async function placeAgentComment(
  p: ProjectRecord,
  card: Card | null,
  event: CommentEvent,
): Promise<{ record: ReviewComment } | { refusal: string } | null> {
  if (!card) return { refusal: CARD_GONE };
  const repo = p.repos.find((r) => r.name === event.repo);
  if (!repo) return { refusal: repoGoneText(event.repo) };
  if (draftOf(card).some((c) => c.id === event.id)) return null;
  if (!insidePath(event.file)) return { refusal: fileOutsideText(event.file) };
  const tree = worktreeFolder(p.id, card.id, repo.name);
  if (await throughLink(tree, event.file)) return { refusal: fileOutsideText(event.file) };

  const diff = await cardDiff(card, repo, 'fork', p.id);
  const changes = changesOf(diff.files.filter((f) => diffFilePath(f) === event.file));
  const found = findChange(changes, event.context, event.line);
  let changeKey = '';
  let line: number | undefined;
  let context = event.context;
  if (found) {
    changeKey = getChangeKey(found);
    line = changeLine(found);
    context = found.content;
  } else {
    const path = joinPath(tree, ...event.file.split('/'));
    if (event.context !== undefined && (await host().fileExists(path))) {
      const lines = (await host().readText(path)).split('\n');
      const at = event.line !== undefined && lines[event.line - 1] === event.context ? event.line : lines.indexOf(event.context) + 1;
      if (at > 0) line = at;
    }
  }
  const record: ReviewComment = {
    id: event.id,
    from: 'agent',
    status: 'open',
    replies: [],
    repo: repo.name,
    file: event.file,
    changeKey,
    ...(line !== undefined ? { line } : {}),
    ...(context !== undefined ? { context } : {}),
    body: event.body,
  };
  return { record };
}

/** Places an agent's comment and appends it to the card's draft; a refusal shows against the card. */
export async function fileAgentComment(p: ProjectRecord, cardId: string, event: CommentEvent): Promise<void> {
  const card = cardIn(await boardOf(p.id), cardId);
  const placed = await placeAgentComment(p, card, event);
  if (!placed) return;
  if ('refusal' in placed) {
    cardProblem(p.id, cardId, notFiledText(event.file, placed.refusal));
    return;
  }
  const now = cardIn(await boardOf(p.id), cardId);
  if (!now) {
    cardProblem(p.id, cardId, notFiledText(event.file, CARD_REMOVED_WHILE));
    return;
  }
  if (draftOf(now).some((c) => c.id === event.id)) return;
  await changeDraft(p.id, cardId, (list) => (list.some((c) => c.id === event.id) ? list : [...list, placed.record]), null);
  // An action turn's comments count towards what its run filed.
  if (followedInTurn(p.id, cardId)) turnNotes(p.id, cardId).filed += 1;
}

/** The card's comments after an action resolved one, or the refusal. An already resolved comment stays as it is. */
export function resolveByAction(
  comments: ReviewComment[],
  id: string,
  reason: string,
  by: { action: string; round: number },
  at: number,
): { comments: ReviewComment[] } | { refusal: string } {
  const c = comments.find((x) => x.id === id);
  if (!c) return { refusal: noCommentText(id) };
  if (c.from !== 'agent') return { refusal: humansCommentText(id) };
  if (c.resolved) return { comments };
  return {
    comments: comments.map((x) =>
      x.id === id
        ? {
            ...x,
            resolved: true,
            resolvedBy: by,
            replies: [...(Array.isArray(x.replies) ? x.replies : []), { at, from: 'agent' as const, body: reason }],
          }
        : x,
    ),
  };
}

/** The round an action's resolution counts in: one after the last round sent. */
const lastRound = (card: Card) => (isObject(card.reviewedAt) && typeof card.reviewedAt.round === 'number' ? card.reviewedAt.round : 0);

/** Applies an action's "resolve" event; a refusal shows against the card. */
async function applyResolve(p: ProjectRecord, cardId: string, action: string, id: string, reason: string): Promise<void> {
  const card = await cardOf(p.id, cardId);
  const by = { action, round: lastRound(card) + 1 };
  const at = Math.floor(host().now() / 1000);
  const done = resolveByAction(draftOf(card), id, reason, by, at);
  if ('refusal' in done) {
    cardProblem(p.id, cardId, resolveRefusedText(action, done.refusal));
    return;
  }
  if (done.comments === draftOf(card)) return;
  await changeDraft(
    p.id,
    cardId,
    (list) => {
      const again = resolveByAction(list, id, reason, by, at);
      return 'refusal' in again ? list : again.comments;
    },
    null,
  );
}

/** A dashboard tile's comment on a card. */
export interface TileComment {
  card: string;
  body: string;
  repo?: string;
  file?: string;
  line?: number;
}

/** The refusal a tile's comment meets for what the card is, or null. */
export function tileRefusal(card: Card, c: Pick<TileComment, 'repo' | 'file'>): string | null {
  const repos = card.repos ?? [];
  if (card.column === 'done') return IN_DONE;
  if (!card.started) return NOT_STARTED;
  if (c.repo && !repos.includes(c.repo)) return notSpannedText(c.repo);
  if (c.file && !c.repo && repos.length > 1) return noRepoNamedText(repos.length);
  return null;
}

/** For a tile: the card's title, its column's label and the refusal its comment would meet; null when not on the board. */
async function tileCardFacts(
  p: ProjectRecord,
  c: TileComment,
  columnLabel: (column: string) => string,
): Promise<{ title: string; column: string; refused: string | null } | null> {
  const card = cardIn(await boardOf(p.id), c.card);
  if (!card) return null;
  return { title: card.title, column: columnLabel(card.column), refused: tileRefusal(card, c) };
}

/** Files a tile's comment on the card and sends it at once as its own round. */
export async function tileComment(p: ProjectRecord, c: TileComment): Promise<WrittenRound> {
  const card = cardIn(await boardOf(p.id), c.card);
  if (!card) throw new Error(noCardText(c.card));
  const refused = tileRefusal(card, c) ?? (await roundRefusal(p, card.id));
  if (refused) throw new Error(refused);
  const onFile = c.file
    ? { repo: c.repo ?? (card.repos ?? [])[0], file: c.file, changeKey: '', ...(c.line !== undefined ? { line: c.line } : {}) }
    : {};
  const record: ReviewComment = { id: newCommentId(), from: 'tile', status: 'open', replies: [], ...onFile, body: c.body };
  await changeDraft(p.id, card.id, (list) => applyCommentAction(list, { kind: 'add', comment: record }), null);
  return submitRound(p, card.id, [record.id]);
}

// ---- What the views say ----

/** One of the agent's completion notes. */
export interface Handoff {
  at: string;
  summary?: string;
  howToTest?: string;
  risks?: string;
}

// Columns where the agent is (again) at work, or waits to be: a note it handed over earlier is no longer its word.
const BEFORE_REVIEW = ['backlog', 'ready', 'development'];

/**
 * The card's current handoff (the last one, while its `at` is the card's `reviewSince` and the card has not gone back
 * to work since) and the others, newest first.
 */
export function handoffsOf(card: Card): { current: Handoff | null; earlier: Handoff[] } {
  const all = (Array.isArray(card.handoffs) ? (card.handoffs as unknown[]) : []).filter((h): h is Handoff => isObject(h) && typeof h.at === 'string');
  const last = all.at(-1) ?? null;
  const current = last && last.at === card.reviewSince && !BEFORE_REVIEW.includes(card.column) ? last : null;
  return { current, earlier: (current ? all.slice(0, -1) : all).reverse() };
}

/** The review view's status: a label (or a press to the first unresolved comment) and a hint. */
interface ReviewStatus {
  label: string;
  hint: string;
  /** The label is a press that scrolls to the first unresolved comment. */
  goToUnresolved?: boolean;
}

export const GO_TO_UNRESOLVED = 'Go to the first unresolved comment';

export function reviewStatus(column: string, comments: ReviewComment[]): ReviewStatus {
  const n = readyToSend(comments).length;
  const k = comments.length - n;
  const unresolved = comments.filter((c) => !c.resolved).length;
  const label = `${plural(n, 'comment')} ready`;
  if (column === 'review' && unresolved > 0 && n === 0) {
    return { label: `${unresolved} unresolved`, hint: `resolve ${unresolved === 1 ? 'it' : 'them'} to approve`, goToUnresolved: true };
  }
  if (column === 'review' && unresolved === 0) {
    return { label, hint: k > 0 ? `${k} already with the agent · Approve is in the header` : 'nothing to send · Approve is in the header' };
  }
  return { label, hint: k > 0 ? `${k} already with the agent · sent as one message` : 'sent as one message · task returns to Development' };
}

// ---- Card-log lines ----

const eventOf = (m: Record<string, unknown>): CommentEvent | null => {
  if (typeof m.id !== 'string' || typeof m.repo !== 'string' || typeof m.file !== 'string' || typeof m.body !== 'string') return null;
  return {
    id: m.id,
    repo: m.repo,
    file: m.file,
    body: m.body,
    ...(typeof m.context === 'string' ? { context: m.context } : {}),
    ...(typeof m.line === 'number' ? { line: m.line } : {}),
  };
};

async function onComment(project: ProjectRecord, cardId: string, line: Numbered): Promise<void> {
  const event = eventOf(line.morvex!);
  if (!event) throw new Error('the comment line lacks its id, repo, file or body');
  await fileAgentComment(project, cardId, event);
}

async function onResolve(work: LineWork): Promise<void> {
  const m = work.line.morvex!;
  // Resolving belongs to an action's run: a line with none going changes nothing.
  if (!work.card || typeof m.comment !== 'string' || !runner.get().isRunning(work.card.id)) return;
  const action = turnNotes(work.project.id, work.card.id).action ?? runner.get().runningActions(work.card.id)[0] ?? 'The review run';
  await applyResolve(work.project, work.card.id, action, m.comment, typeof m.reason === 'string' ? m.reason : '');
}

/** Registers the card log's "comment" and "resolve" lines and the assistant log's comments on cards. */
// ---- The tile's line counts ----

/** The card's line counts over its repos' fork diffs, the totals the Files tab shows. */
async function cardStats(p: ProjectRecord, card: Card): Promise<{ added: number; removed: number }> {
  let added = 0;
  let removed = 0;
  for (const name of card.repos ?? []) {
    const repo = p.repos.find((r) => r.name === name);
    if (!repo) continue;
    const d = await cardDiff(card, repo, 'fork', p.id);
    added += d.added;
    removed += d.removed;
  }
  return { added, removed };
}

const counting = new Map<string, boolean>();

/** Counts the card's lines again and stores them when they changed; one count per card at a time, one more when asked meanwhile. */
async function refreshStats(p: ProjectRecord, id: string): Promise<void> {
  const key = `${p.id}\n${id}`;
  if (counting.has(key)) {
    counting.set(key, true);
    return;
  }
  counting.set(key, false);
  try {
    do {
      counting.set(key, false);
      const card = cardIn(await boardOf(p.id), id);
      if (!card) return;
      const stats = await cardStats(p, card);
      const was = card.stats as { added?: number; removed?: number } | undefined;
      if (was?.added !== stats.added || was?.removed !== stats.removed) await patchCard(p.id, id, { stats });
    } while (counting.get(key));
  } finally {
    counting.delete(key);
  }
}

let countsFollowed = false;

export function bindReview(): void {
  // The merge queue's facts read a card's branch whenever it moves: its line counts follow.
  if (!countsFollowed) {
    countsFollowed = true;
    onBranchRead((p, card) => void refreshStats(p, card.id).catch(() => {}));
  }
  if (!lineHandler('comment'))
    registerLineHandler('comment', async (w) => {
      const task = w.card?.id ?? (typeof w.line.morvex?.task === 'string' ? w.line.morvex.task : null);
      if (task) return onComment(w.project, task, w.line);
      const file = typeof w.line.morvex?.file === 'string' ? w.line.morvex.file : '';
      notice(notFiledText(file, CARD_GONE));
    });
  if (!lineHandler('resolve')) registerLineHandler('resolve', onResolve);
  logService.bind({ cardComment: onComment });
}

// ---- The names other parts of the application use ----
export { NO_ROOM, roundRefusal };
export const cardForComment = (p: ProjectRecord, c: TileComment) => tileCardFacts(p, c, (column) => columnName(p, column));

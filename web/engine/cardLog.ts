/// The card engine's reading of the card logs: each line applied once (hooks move the live state, events change the
/// card), the applied count stored on the card, catch-up when a project comes up, settling open requests, and the
/// start of the engine's live side.
import type { Hook } from '../events/hookPayloads';
import { sessionIdOf, sessionIdPatch } from '../agents/registry';
import { host } from '../base/host';
import { effectiveConsumed, alreadyApplied, CREATING_TYPES } from '../events/guard';
import { badTimeText, logFile, numbered, rawLines, usableAt, type Numbered } from '../events/log';
import { blockedFields, hookState, isEdit, agentStopped } from '../events/state';
import { installHook } from '../events/hook';
import { projectById, readProject, type ProjectRecord } from '../project/project';
import { capture, hasSession, isDead } from '../sessions/sessions';
import { boardOf, cardIn, isoNow, patchCard, patched, setBoard, type Board, type Card } from '../board/board';
import { inChain } from '../base/chain';
import { boardOrder, labelOf } from '../board/columns';
import { setFieldValues, type FieldValue } from '../board/cards';
import { attentionChanged, startAttention } from '../board/attention';
import { followed, resync, resyncOnFocus, watchOtherProjects } from './tmuxSync';
import { lineOverLimit } from '../base/lineLimits';
import { notBound } from '../base/unbound';
import { HANDLED_TYPES, lineHandler, turnHandlers, LineRefused, LineSkipped } from '../board/handlers';
import {
  cancelIdleTimer,
  expectsPrompt,
  expectsResumeNotice,
  forgetPrompt,
  forgetResumeNotice,
  liveOf,
  markLanded,
  onIdleTimer,
  setLive,
  startIdleTimer,
} from '../board/live';
import { moveCard, startArrivalRuns } from '../board/moves';
import { isObject } from '../base/objects';
import { errorMessage } from '../base/errors';
import { cardProblem } from '../board/problems';
import { runner } from '../board/services/runner';
import { notice } from '../ui/notices';

// ---- Texts ----

export const completeElsewhereText = (column: string) =>
  `Signalled complete from ${column} while Morvex had a request open on it, so it stayed there. The request settles when the agent's turn ends. Open its terminal to see what the agent did.`;
export const EDIT_MOVE_FAILED = "Could not move back to Development after the agent's edit: ";
export const CONFIRM_END_FAILED = 'Could not confirm the session had ended: ';
export const SEND_QUEUED_FAILED = 'Could not send the queued message: ';
export const TURN_READ_FAILED = 'Could not read what the turn asked for: ';
export const PROJECT_DIED_FAILED = "Could not record a project run's line dying: ";
export const CONVERSATION_GONE = " Its conversation is gone. The next start takes the card's last good one, or begins a fresh conversation.";
export const PRINTED_NOTHING = 'It printed nothing.';
export const interruptedText = (kind: 'rebase' | 'commit', approved: boolean) =>
  `The ${kind} the agent was asked for was interrupted, and its session is gone. ${approved ? 'Retry asks again.' : 'Ask again to finish it.'}`;
export const skippedLineText = (n: number, error: string) => `Morvex skipped line ${n + 1} of the card's log, which it cannot apply: ${error}`;

/** What each handled line type's failure is shown as. */
const FAILURES: Record<string, string> = {
  comment: 'Could not file the review comment the agent left: ',
  create: 'Could not file the task the agent asked for: ',
  resolve: 'Could not resolve the review comment the agent named: ',
  note: 'Could not save the note the agent added: ',
  window: 'Could not open the window the turn asked for: ',
  fields: 'Could not save the fields the agent set: ',
  died: 'Could not record a line dying: ',
  sketch: 'Could not save the sketch the action drew: ',
  design: 'Could not save the page the action drew: ',
  propose: "Could not put the action's rewrite to you: ",
};

/** Passes a refused line is retried before it is skipped and counted. */
export const REFUSED_PASSES = 3;

const key = (project: string, card: string) => `${project}\n${card}`;
const isoOf = (seconds: number) => new Date(seconds * 1000).toISOString();

/** A failure already shown: the batch stops without showing it again. */
class Shown extends Error {}

/** The project record the window holds, else its file. */
async function projectOf(id: string): Promise<ProjectRecord> {
  return projectById(id) ?? readProject(id);
}

function problem(project: string, card: string, t: string): void {
  cardProblem(project, card, t);
}

// ---- Chains ----

/** Work on one card's log runs one batch at a time: the follower, the catch-up and the turn follower share it. */
export const inCardChain = <T>(project: string, card: string, job: () => Promise<T>) => inChain(`card-log\n${project}\n${card}`, job);
/** The handlers that file or save things run one at a time for the whole window. */
export const inHandlerChain = <T>(job: () => Promise<T>) => inChain('card-log-handlers', job);

// ---- In-turn notes ----

/** What an action turn on the card said so far, for the action runner. */
export interface TurnNotes {
  comments?: unknown;
  decision?: { open: unknown; because: unknown };
  failed?: unknown;
  filed: number;
  action?: string;
}
const notes = new Map<string, TurnNotes>();
export const turnNotes = (project: string, card: string): TurnNotes => {
  let n = notes.get(key(project, card));
  if (!n) notes.set(key(project, card), (n = { filed: 0 }));
  return n;
};
export const clearTurnNotes = (project: string, card: string) => void notes.delete(key(project, card));

const inTurn = new Set<string>();
/** Whether an action turn on the card is being followed. */
export const followedInTurn = (project: string, card: string) => inTurn.has(key(project, card));
/** Marks an action turn on the card as followed (`on`), or no longer. */
export function markFollowedInTurn(project: string, card: string, on: boolean): void {
  if (on) inTurn.add(key(project, card));
  else inTurn.delete(key(project, card));
}

/** Forgets the turn notes, the turns followed and the refusals counted (tests, the window's end). */
export function resetCardLog(): void {
  notes.clear();
  inTurn.clear();
  refusals.clear();
}

// ---- Applying lines ----

interface Batch {
  p: ProjectRecord;
  card: string;
  total: number;
  mark: number | null;
  /** The board as this batch last wrote or read it: a closed project's board is not read again for every line. */
  board: Board;
}

// Refusals of a line's content, per project, card and line index: how many passes refused it.
const refusals = new Map<string, number>();

/** The stored conversation id of the card for the agent. */
function storedSession(card: Card, agent: string): string | undefined {
  return sessionIdOf(card, agent) ?? undefined;
}

/** The board change storing a conversation id for the agent, with the count. */
function conversationPatch(card: Card, agent: string, id: string): Partial<Card> {
  return sessionIdPatch(card, agent, id) as Partial<Card>;
}

const atOf = (line: Numbered) => (typeof line.at === 'number' ? line.at : Math.floor(host().now() / 1000));

/** The at-or-after-Review test of the board order. */
function atOrAfterReview(p: ProjectRecord, board: Board, column: string): boolean {
  const order = boardOrder(p, board.tasks);
  const at = order.indexOf(column);
  const review = order.indexOf('review');
  return at >= 0 && review >= 0 && at >= review;
}

/**
 * Applies a hook line: the live state at once; the board work (a conversation id to store, an edit's move back, the
 * end of a requested turn, queued messages) only when the line asks for some, so most hooks cost no await.
 */
function applyHook(b: Batch, line: Numbered & { hook: Hook }): Promise<void> | void {
  const { p, card: id } = b;
  const h = line.hook;
  const event = h.hook_event_name ?? '';
  const s = hookState(h);
  const fields = blockedFields(h);
  const live = liveOf(p.id, id);
  let graced = false;
  let promptStart = false;

  if (event === 'SessionStart' && h.source === 'resume' && expectsResumeNotice(p.id, id)) {
    forgetResumeNotice(p.id, id);
    startIdleTimer(p.id, id, atOf(line) * 1000);
    graced = true;
  } else {
    cancelIdleTimer(p.id, id);
  }
  if (event === 'SessionStart' && expectsPrompt(p.id, id)) promptStart = true;
  else if (event !== 'SessionStart') forgetPrompt(p.id, id);

  if (s && s !== 'gone' && !graced && !promptStart && (s !== live.sub || (fields.blockedBy ?? undefined) !== live.blockedBy)) {
    setLive(p.id, id, { sub: s, since: atOf(line) * 1000, blockedBy: fields.blockedBy, blockedDetail: fields.blockedDetail });
  }
  if (s === 'gone') void confirmEnd(p.id, id);
  if (typeof h.transcript_path === 'string' && h.transcript_path !== '' && h.transcript_path !== liveOf(p.id, id).transcript) {
    setLive(p.id, id, { transcript: h.transcript_path });
  }

  const card = cardIn(b.board, id);
  if (!card) return;
  const agent = typeof line.agent === 'string' ? line.agent : 'claude';
  const session = typeof h.session_id === 'string' && h.session_id !== '' && event !== 'SessionEnd' && storedSession(card, agent) !== h.session_id;
  const edit = isEdit(h) && !card.asked && card.column !== 'done' && atOrAfterReview(p, b.board, card.column);
  const asked = event === 'Stop' && (card.asked === 'rebase' || card.asked === 'commit-merge' || card.asked === 'commit-done');
  const queued = s === 'idle' && !card.asked && !graced && !promptStart && Array.isArray(card.queued) && card.queued.length > 0;
  if (!session && !edit && !asked && !queued) return;
  return hookBoardWork(b, line, card, { agent, session, edit, queued });
}

async function hookBoardWork(
  b: Batch,
  line: Numbered & { hook: Hook },
  card: Card,
  w: { agent: string; session: boolean; edit: boolean; queued: boolean },
): Promise<void> {
  const { p, card: id } = b;
  const h = line.hook;
  if (w.session) b.board = await patchWithCount(p.id, id, line.n, conversationPatch(card, w.agent, h.session_id!));
  if (w.edit) {
    let refusal: string | null;
    try {
      refusal = await moveCard(p, id, 'development', 'agent');
    } catch (e) {
      refusal = errorMessage(e);
    }
    if (refusal) {
      problem(p.id, id, EDIT_MOVE_FAILED + refusal);
      throw new Shown(refusal);
    }
    b.board = await patchWithCount(p.id, id, line.n, {});
  }
  if (h.hook_event_name === 'Stop' && card.asked === 'rebase') {
    setLive(p.id, id, { rebasing: undefined });
    await turnHandlers().afterRebaseTurn(p, id);
  } else if (h.hook_event_name === 'Stop' && (card.asked === 'commit-merge' || card.asked === 'commit-done')) {
    setLive(p.id, id, { committing: undefined });
    await turnHandlers().afterCommitTurn(p, id, card.asked === 'commit-merge' ? 'merge' : 'done');
  } else if (w.queued) {
    try {
      await turnHandlers().sendQueued(p, id);
    } catch (e) {
      problem(p.id, id, SEND_QUEUED_FAILED + errorMessage(e));
      throw new Shown(errorMessage(e));
    }
  }
}

/** Patches the card together with the applied count up to and including line `n`. */
function patchWithCount(project: string, id: string, n: number, patch: Partial<Card>): Promise<Board> {
  return patchCard(project, id, { ...patch, consumedEvents: n + 1 });
}

/** Up to three tries, ever further apart, to see the session gone from tmux. */
async function confirmEnd(project: string, card: string): Promise<void> {
  try {
    for (let attempt = 1; attempt <= 3; attempt++) {
      await new Promise<void>((r) => host().setTimer(500 * attempt, r));
      await resync();
      if (!liveOf(project, card).session) return;
    }
  } catch (e) {
    problem(project, card, CONFIRM_END_FAILED + errorMessage(e));
  }
}

// The last lines a dead pane printed.
function lastLines(captured: string): string {
  const lines = captured
    .split('\n')
    .map((l) => l.replace(/\s+$/, ''))
    .filter((l) => l !== '' && !l.startsWith('Pane is dead ('));
  return lines.slice(-20).join('\n');
}

// Signals that end an agent on purpose: an interrupt, a kill, a closed terminal (tmux may print the number).
const QUIET_SIGNALS = ['int', 'term', 'hup', '2', '15', '1', 'sigint', 'sigterm', 'sighup'];

/** The agent's own pane died: record why, with what it printed, unless it ended cleanly or was ended. */
async function agentPaneDied(b: Batch, line: Numbered): Promise<void> {
  const m = line.morvex!;
  const pane = typeof m.pane === 'string' ? m.pane : '';
  const status = typeof m.status === 'string' ? m.status : m.status === undefined || m.status === null ? '' : String(m.status);
  const signal = typeof m.signal === 'string' ? m.signal : '';
  let captured = '';
  if (pane) {
    try {
      if (await isDead(pane)) captured = await capture({ run: { id: pane } });
    } catch {
      // The pane is gone with its session: nothing to show from it.
    }
  }
  if (status === '0' || QUIET_SIGNALS.includes(signal.toLowerCase())) return;
  const how = status !== '' ? `exited ${status}` : `died (${signal || 'no status'})`;
  const gone = captured.includes('No conversation found with session ID') ? CONVERSATION_GONE : '';
  const shown = `The agent ${how}.${gone}\n${lastLines(captured) || PRINTED_NOTHING}`;
  b.board = await patchWithCount(b.p.id, b.card, line.n, { agentDied: shown });
  problem(b.p.id, b.card, shown);
  if (liveOf(b.p.id, b.card).session) await resync();
}

function trimmed(v: unknown): string | undefined {
  if (typeof v !== 'string') return undefined;
  const t = v.trim();
  return t === '' ? undefined : t;
}

/** The card the agent sent to Review. */
async function complete(b: Batch, line: Numbered, card: Card, board: Board): Promise<void> {
  const { p, card: id } = b;
  const m = line.morvex!;
  const fits =
    card.column === 'development' || card.column === 'review' || (!card.asked && card.column !== 'done' && atOrAfterReview(p, board, card.column));
  if (!fits) {
    if (card.asked) problem(p.id, id, completeElsewhereText(labelOf(p, card.column)));
    return;
  }
  const at = isoOf(atOf(line));
  const handoff = { at, summary: trimmed(m.summary), howToTest: trimmed(m.howToTest), risks: trimmed(m.risks) };
  const hasText = handoff.summary !== undefined || handoff.howToTest !== undefined || handoff.risks !== undefined;
  const from = card.column;
  b.board = await setBoard(p.id, (old) => ({
    ...old,
    tasks: old.tasks.map((c) => {
      if (c.id !== id) return c;
      const patch: Partial<Card> = {
        column: 'review',
        reachedReviewBy: 'agent',
        reviewSeen: false,
        reviewSince: at,
        lastActor: 'agent',
        lastActedAt: at,
        consumedEvents: line.n + 1,
      };
      if (from !== 'review') {
        const states = Object.fromEntries(Object.entries(c.mergeStateByRepo ?? {}).filter(([, v]) => v !== 'blocked'));
        Object.assign(patch, {
          resumed: undefined,
          mergeStateByRepo: Object.keys(states).length ? states : undefined,
          mergeBlocked: undefined,
          commitAskedByRepo: undefined,
          doneBlocked: undefined,
          doneRefused: undefined,
          gateBlocked: undefined,
        });
      }
      const kept = Array.isArray(c.handoffs) ? (c.handoffs as { at?: string }[]) : [];
      if (hasText && !kept.some((k) => k.at === at)) {
        patch.handoffs = [...kept, Object.fromEntries(Object.entries(handoff).filter(([, v]) => v !== undefined))];
      }
      return patched(c, patch);
    }),
  }));
  startArrivalRuns(p, id, 'review');
}

/** The agent answered a review comment. */
async function reply(b: Batch, line: Numbered, card: Card): Promise<void> {
  const m = line.morvex!;
  if (typeof m.comment !== 'string' || typeof m.body !== 'string') throw new LineRefused('a reply names no comment or has no body');
  const draft = Array.isArray(card.draft) ? (card.draft as Record<string, unknown>[]) : [];
  if (!draft.some((d) => isObject(d) && d.id === m.comment)) return;
  const at = atOf(line);
  b.board = await setBoard(b.p.id, (old) => ({
    ...old,
    tasks: old.tasks.map((c) => {
      if (c.id !== b.card) return c;
      const entries = (Array.isArray(c.draft) ? c.draft : []) as Record<string, unknown>[];
      const next = entries.map((d) =>
        isObject(d) && d.id === m.comment
          ? { ...d, status: 'answered', replies: [...(Array.isArray(d.replies) ? d.replies : []), { at, from: 'agent', body: m.body }] }
          : d,
      );
      return patched(c, { draft: next, lastActor: 'agent', lastActedAt: isoOf(at), consumedEvents: line.n + 1 });
    }),
  }));
}

/**
 * What a "fields" line may carry by its writer, as the writer's tools write it: the card's agent the project's fields
 * alone; an action run also the ticket, the feature and the base, and the links of its `set_task_links`.
 */
export const FIELDS_BY_WRITER: Record<'agent' | 'action', readonly string[]> = {
  agent: ['values'],
  action: ['ticket', 'feature', 'base', 'values', 'links'],
};

/** Why the writer may not write the line's card fields, or null when its tool would have taken them. */
export function fieldsRefusal(writer: 'agent' | 'action', m: Record<string, unknown>): string | null {
  const refused = FIELDS_BY_WRITER.action.filter((k) => m[k] !== undefined && !FIELDS_BY_WRITER[writer].includes(k));
  return refused.length ? `a card's agent writes the project's fields alone, not its ${refused.join(', ')}` : null;
}

/** Field values the agent or a running action set, and the card fields handed to their owner. */
async function fields(b: Batch, line: Numbered): Promise<void> {
  const m = line.morvex!;
  const values = m.values;
  if (
    values !== undefined &&
    !(Array.isArray(values) && values.every((v) => isObject(v) && typeof v.field === 'string' && typeof v.value === 'string'))
  ) {
    throw new LineRefused('its values are not a list of fields and values');
  }
  const action = runner.get().isRunning(b.card) ? turnNotes(b.p.id, b.card).action : undefined;
  const refusal = fieldsRefusal(action ? 'action' : 'agent', m);
  if (refusal) throw new LineSkipped(refusal);
  const setter = action ? { by: 'action', action, at: isoNow() } : { by: 'agent', at: isoNow() };
  if (Array.isArray(values) && values.length) await setFieldValues(b.p, b.card, values as FieldValue[], setter);
  const cardFields = Object.fromEntries(['ticket', 'feature', 'base', 'links'].filter((k) => m[k] !== undefined).map((k) => [k, m[k]]));
  const from = action ? { action, line: `${line.n}\n${String(line.at)}` } : undefined;
  if (Object.keys(cardFields).length) await turnHandlers().updateCardFields(b.p, b.card, cardFields, from);
  b.board = await boardOf(b.p.id);
}

// Event types with no effect on the card: session lines and whatever this engine does not apply.
const WORK_TYPES = new Set(['complete', 'reply', 'submit', 'decide', 'fail', 'fields', 'died', ...HANDLED_TYPES]);

/** Applies an event line; throws why it could not (the batch stops there). Lines without an effect cost no await. */
function applyEvent(b: Batch, line: Numbered): Promise<void> | void {
  const type = String(line.morvex!.type ?? '');
  if (!WORK_TYPES.has(type)) return;
  const over = lineOverLimit(line.morvex!);
  if (over) throw new LineSkipped(over);
  return applyWork(b, line, type);
}

async function applyWork(b: Batch, line: Numbered, type: string): Promise<void> {
  const { p, card: id } = b;
  const board = b.board;
  const card = cardIn(board, id);
  if (!card && type !== 'comment') return;
  const failure = FAILURES[type];
  const wrap = async (job: () => Promise<void>) => {
    try {
      await job();
    } catch (e) {
      if (e instanceof LineRefused || e instanceof LineSkipped || e instanceof Shown) throw e;
      const t = failure ? failure + errorMessage(e) : errorMessage(e);
      problem(p.id, id, t);
      throw new Shown(t);
    }
  };
  switch (type) {
    case 'complete':
      return complete(b, line, card!, board);
    case 'reply':
      return reply(b, line, card!);
    case 'submit':
      turnNotes(p.id, id).comments = line.morvex!.comments;
      return;
    case 'decide':
      turnNotes(p.id, id).decision = { open: line.morvex!.open, because: line.morvex!.because };
      return;
    case 'fail':
      turnNotes(p.id, id).failed = line.morvex!.because;
      return;
    case 'fields':
      return wrap(() => inHandlerChain(() => fields(b, line)));
    case 'died':
      return wrap(() =>
        inHandlerChain(async () => {
          if (line.morvex!.window === 'agent') await agentPaneDied(b, line);
          else await turnHandlers().windowDied(p, id, line);
        }),
      );
  }
  if (!(HANDLED_TYPES as readonly string[]).includes(type)) return;
  const handler = lineHandler(type);
  // A type nobody bound a handler for never holds up the lines behind it.
  if (!handler) throw new LineSkipped(notBound(`The ${type} line handler`).message);
  if (CREATING_TYPES.includes(type)) {
    const stored = Number(cardIn(await boardOf(p.id), id)?.consumedEvents ?? 0);
    if (await alreadyApplied(id, p.id, stored, b.total, b.mark, line)) return;
  }
  const saving = type === 'sketch' || type === 'design';
  try {
    await wrap(() => inHandlerChain(() => handler({ project: p, card, line, inTurn: followedInTurn(p.id, id) })));
  } catch (e) {
    // A failed save still counts: the turn was told what became of it.
    if (!(saving && e instanceof Shown)) throw e;
  }
  b.board = await boardOf(p.id);
  if (cardIn(b.board, id)) b.board = await patchWithCount(p.id, id, line.n, {});
}

/**
 * Applies the lines (from the card's stored count on; the follower's batch) and stores the count; answers the index
 * where it stopped, or true when all were applied. `hooks` false applies only event lines (a catch-up: hook lines then
 * only lend their conversation id).
 */
async function batch(project: string, id: string, lines: Numbered[], total: number, mark: number | null, hooks: boolean): Promise<number | true> {
  const p = await projectOf(project);
  const b: Batch = { p, card: id, total, mark, board: await boardOf(project) };
  const card = cardIn(b.board, id);
  const consumed = Number(card?.consumedEvents ?? 0) || 0;
  const start = await effectiveConsumed(id, project, consumed, total, mark);
  let stop: number | null = null;
  let last: Numbered | null = null;
  let conversation: { agent: string; id: string } | null = null;
  for (const line of lines) {
    if (line.n < start) continue;
    try {
      if (line.at !== undefined && !usableAt(line.at)) throw new LineSkipped(badTimeText(line.at));
      if (isObject(line.morvex)) {
        const work = applyEvent(b, line);
        if (work) await work;
      } else if (line.hook && hooks) {
        const work = applyHook(b, line as Numbered & { hook: Hook });
        if (work) await work;
      } else if (line.hook && typeof line.hook.session_id === 'string' && line.hook.session_id && line.hook.hook_event_name !== 'SessionEnd') {
        conversation = { agent: typeof line.agent === 'string' ? line.agent : 'claude', id: line.hook.session_id };
      }
      if (refusals.size) refusals.delete(`${key(project, id)}\n${line.n}`);
    } catch (e) {
      if (e instanceof LineSkipped) {
        problem(project, id, skippedLineText(line.n, e.message));
        last = line;
        continue;
      }
      if (e instanceof LineRefused) {
        const k = `${key(project, id)}\n${line.n}`;
        const passes = (refusals.get(k) ?? 0) + 1;
        refusals.set(k, passes);
        if (passes >= REFUSED_PASSES) {
          refusals.delete(k);
          problem(project, id, skippedLineText(line.n, e.message));
          last = line;
          continue;
        }
      } else if (!(e instanceof Shown)) {
        problem(project, id, errorMessage(e));
      }
      stop = line.n;
      break;
    }
    last = line;
  }
  const end = stop ?? total;
  const now = cardIn(b.board, id);
  if (now) {
    const patch: Partial<Card> = {};
    if (now.consumedEvents !== end) patch.consumedEvents = end;
    if (conversation && storedSession(now, conversation.agent) !== conversation.id)
      Object.assign(patch, conversationPatch(now, conversation.agent, conversation.id));
    const lastAt = last && usableAt(last.at) ? isoOf(last.at) : null;
    if (lastAt && (hooks || !now.lastActedAt || lastAt > now.lastActedAt)) Object.assign(patch, { lastActor: 'agent', lastActedAt: lastAt });
    if (Object.keys(patch).length) await patchCard(project, id, patch);
  }
  attentionChanged();
  return stop ?? true;
}

/** The follower's consumer for a card's log. */
export function applyBatch(project: string, card: string, lines: Numbered[], total: number, mark: number | null): Promise<number | true> {
  return inCardChain(project, card, () => batch(project, card, lines, total, mark, true));
}

/**
 * Applies the card's unread event lines once (hook lines only lend their conversation id); with `skipWhenLive` it does
 * nothing while the card has a live session, whose follower does the work.
 */
export function catchUp(project: string, card: string, skipWhenLive = false): Promise<void> {
  return inCardChain(project, card, async () => {
    if (skipWhenLive && liveOf(project, card).session) return;
    const c = cardIn(await boardOf(project), card);
    if (!c) return;
    const texts = await rawLines(logFile(card, project));
    if (!texts) return;
    const consumed = Number(c.consumedEvents ?? 0) || 0;
    const from = texts.length < consumed ? 0 : consumed;
    if (from >= texts.length && from === consumed) return;
    await batch(project, card, numbered(texts, from), texts.length, texts.length < consumed ? consumed : null, false);
  });
}

// ---- Settling open requests ----

/** A request to the agent left open at project open: finished when the turn ended, kept while the session lives. */
export async function settleRequest(project: string, card: string): Promise<void> {
  const p = await projectOf(project);
  const c = cardIn(await boardOf(project), card);
  if (!c || !c.asked) return;
  const asked = String(c.asked);
  if (await agentStopped(card, project)) {
    if (asked === 'rebase') await turnHandlers().afterRebaseTurn(p, card);
    else if (asked === 'commit-merge' || asked === 'commit-done')
      await turnHandlers().afterCommitTurn(p, card, asked === 'commit-merge' ? 'merge' : 'done');
    return;
  }
  if (await hasSession(card)) return;
  const kind = asked === 'rebase' ? 'rebase' : 'commit';
  const patch: Partial<Card> = { asked: undefined };
  if (kind === 'commit') patch.commitAskedByRepo = undefined;
  if (c.column === 'approved') patch.mergeBlocked = interruptedText(kind, true);
  await patchCard(project, card, patch);
  if (c.column !== 'approved') problem(project, card, interruptedText(kind, false));
}

// ---- Session ends and resumed sessions ----

/**
 * Binds what a resumed session's grace period does when it ends: the card turns idle without a notification, and its
 * queue is sent.
 */
export function bindCardEngine(): void {
  onIdleTimer((project, card, at) => {
    setLive(project, card, { sub: 'idle', since: at });
    markLanded(card, (_c, live) => live.sub === 'idle');
    void (async () => {
      const p = await projectOf(project);
      const c = cardIn(await boardOf(project), card);
      if (!c || !Array.isArray(c.queued) || c.queued.length === 0) return;
      await turnHandlers().sendQueued(p, card);
    })().catch((e) => problem(project, card, SEND_QUEUED_FAILED + errorMessage(e)));
  });
}

export const HOOK_SCRIPT_FAILED = 'Could not write the hook script: ';

/**
 * Starts the card engine's live side for this window: the resumed sessions' grace period, the agents' hook script, tmux re-syncs
 * when the running headless turns change and when the window gains the focus (`onFocus` subscribes to that), other
 * projects' live states, and the attention passes over the followed projects. Answers the function that stops it.
 */
export async function startCardEngine(onFocus?: (listener: () => void) => () => void): Promise<() => void> {
  bindCardEngine();
  try {
    await installHook();
  } catch (e) {
    notice(HOOK_SCRIPT_FAILED + errorMessage(e));
  }
  const offTurns = await host().listen('turns', () => void resync());
  const offOthers = watchOtherProjects();
  const offAttention = await startAttention(() => followed);
  const offFocus = onFocus?.(() => void resyncOnFocus()) ?? (() => {});
  return () => {
    offFocus();
    offTurns();
    offOthers();
    offAttention();
  };
}

/// Sending to a card's agent: typed into its live session, or the agent resumed with the text; messages that cannot
/// go now wait on the card and go out joined when the agent is idle or a slot frees. Also interrupting, re-sending a
/// changed task description, and the composer's hints and keys.
import { adapterOf, defaultAgent, sessionIdOf, sessionIdPatch, type Sender } from '../agents/registry';
import { host } from '../base/host';
import { resumableSession } from '../events/state';
import { projectById, projects, readProject, type ProjectRecord } from '../project/project';
import { resumeCardAgent } from './cardStart';
import { interruptSession } from '../sessions/sessions';
import { boardOf, cardIn, openProject, patchCard, stamp, isoNow, type Card } from '../board/board';
import { SEND_QUEUED_FAILED } from './cardLog';
import { isResting } from '../board/columns';
import { turnHandlerService } from '../board/handlers';
import { expectPrompt, liveOf, markLanded, markSessionLive, setLive, type Live } from '../board/live';
import { countsOrFree } from './slots';
import { portFor } from './ports';
import { shortcutDisplay } from '../ui/shortcut';
import { errorMessage } from '../base/errors';
import { cardProblem } from '../board/problems';
import { slots } from '../board/services/slots';
import { dismissCard, notice } from '../ui/notices';

// ---- Texts ----

export const NO_ROOM = 'Every slot is taken, so nothing was sent. Try again when a slot frees.';
export const CANNOT_HOLD = "This card's agent would not come back when a slot frees. Press Resume, then send it again.";
const BRIEF_NOT_SENT = `Every slot is taken, so the prompt was not sent. ${CANNOT_HOLD}`;
const BRIEF_CHANGED = 'The task description changed. This replaces the one you were given:';
const sentNotLoggedText = (reason: string) => `The message was sent, but its line in the card's log was not: ${reason}`;
const interruptNotLoggedText = (reason: string) => `The agent was interrupted, but its line in the card's log was not: ${reason}`;
const INTERRUPT_FAILED = 'Could not interrupt the agent: ';

// ---- Pure tests ----

const agentOf = (card: Card) => card.agent || defaultAgent();
const queueOf = (card: Card): string[] => (Array.isArray(card.queued) ? (card.queued as string[]) : []);

/** Started, not stopped, with a conversation to resume, and in Development or Review or asked or resumed. */
function resumable(card: Card): boolean {
  if (!card.started || card.stopped || !sessionIdOf(card, agentOf(card))) return false;
  return card.column === 'development' || card.column === 'review' || Boolean(card.asked) || Boolean(card.resumed);
}

/** Resumable once a send cleared `stopped` and, in a resting column, set `resumed`. */
const wouldResume = (card: Card) => resumable({ ...card, stopped: false, resumed: card.resumed || isResting(card.column) });

/** With a live session the agent is idle; without one the card is resumable. */
const canSendNow = (card: Card, live: Live) => (live.session ? live.sub === 'idle' : resumable(card));

/** No session and no working-agent slot for it. */
const noRoom = (project: string, card: Card) => !liveOf(project, card.id).session && !countsOrFree(project, card.id);

/** No room, and the card would not come back when a slot frees. */
export const cannotHold = (project: string, card: Card) => noRoom(project, card) && !wouldResume(card);

/** The queue without the messages sent (each once, wherever a removal moved it); messages queued meanwhile stay. */
export function withoutSent(queued: readonly string[], sent: readonly string[]): string[] {
  const left = [...queued];
  for (const m of sent) {
    const at = left.indexOf(m);
    if (at >= 0) left.splice(at, 1);
  }
  return left;
}

type Held = { unstopped?: number; resumed?: number };
const heldOf = (card: Card): Held => (typeof card.heldPress === 'object' && card.heldPress !== null ? (card.heldPress as Held) : {});

/** The card's changes when its queued message at `index` is removed: held presses it made are undone. */
export function droppedPatch(card: Card, index: number): Partial<Card> {
  const queued = queueOf(card);
  if (index < 0 || index >= queued.length) return {};
  const held = heldOf(card);
  const patch: Partial<Card> = { queued: queued.filter((_, i) => i !== index) };
  const next: Held = {};
  for (const k of ['unstopped', 'resumed'] as const) {
    const v = held[k];
    if (v === undefined) continue;
    if (v === index) {
      if (k === 'unstopped') patch.stopped = true;
      else patch.resumed = undefined;
    } else next[k] = v > index ? v - 1 : v;
  }
  patch.heldPress = Object.keys(next).length ? next : undefined;
  return patch;
}

// ---- The composer ----

export const HINT_SEND = 'Send a message…';
export const HINT_SLOT = 'Queue a message until a slot frees…';
export const HINT_TURN = 'Queue a message for the next turn…';
export const HINT_RESUME = 'Queue a message until you press Resume…';

/** What the composer sees of the card and the slots. */
interface ComposerState {
  card: Card;
  live: Live;
  working: number;
  limit: number;
}

/** Whether the card pane shows the composer: a started card with a live session or in Development or Review. */
export const composerShown = ({ card, live }: ComposerState) =>
  Boolean(card.started) && (live.session || card.column === 'development' || card.column === 'review');

/** The message box's hint. */
export function composerHint({ card, live, working, limit }: ComposerState): string {
  if (working < limit && (!live.session || live.sub === 'idle')) return HINT_SEND;
  if (live.session ? live.sub === 'idle' : wouldResume(card)) return HINT_SLOT;
  return live.session ? HINT_TURN : HINT_RESUME;
}

/** The key hint under the box. */
export function composerKeys(s: ComposerState): string {
  const enter = shortcutDisplay('Enter');
  return (
    (composerHint(s) === HINT_SEND ? `${enter} send` : `${enter} queue`) + (s.live.session ? ` · ${shortcutDisplay('Control+C')} interrupt` : '')
  );
}

/** A key in the box. */
interface ComposerKey {
  key: string;
  shift?: boolean;
  ctrl?: boolean;
  /** Text is selected in the box. */
  selection?: boolean;
}

/** What a key does: queue the trimmed text, interrupt the agent, or nothing the composer handles. */
export function composerKey(k: ComposerKey, textNow: string, live: Live): { queue: string } | 'interrupt' | null {
  if (k.key === 'Enter' && !k.shift && !k.ctrl) {
    const t = textNow.trim();
    return t ? { queue: t } : null;
  }
  if (live.session && (k.key === 'Escape' || (k.ctrl && k.key.toLowerCase() === 'c' && !k.selection))) return 'interrupt';
  return null;
}

// ---- Live marks ----

// ---- Sending ----

async function projectOf(id: string): Promise<ProjectRecord> {
  return projectById(id) ?? readProject(id);
}

async function current(project: string, id: string): Promise<Card> {
  const c = cardIn(await boardOf(project), id);
  if (!c) throw new Error(`No card with ID ${id} exists on this board.`);
  return c;
}

/** Types the text into the card's live session, or resumes (or starts) its agent with it. */
export async function sendToAgent(p: ProjectRecord, id: string, message: string, sender: Sender = 'you'): Promise<void> {
  let card = await current(p.id, id);
  const agent = agentOf(card);
  const setsResumed = sender === 'you' && isResting(card.column);
  const unhold = async () => {
    if (card.stopped || card.heldPress || setsResumed) {
      await patchCard(p.id, id, { stopped: undefined, heldPress: undefined, ...(setsResumed ? { resumed: true } : {}) });
    }
  };
  if (liveOf(p.id, id).session) {
    await unhold();
    const unlogged = await adapterOf(agent).send(id, p.id, message, sender);
    setLive(p.id, id, { sub: 'working', since: host().now() });
    if (unlogged) notice(sentNotLoggedText(unlogged));
    return;
  }
  if (sender === 'you' && !countsOrFree(p.id, id)) throw new Error(NO_ROOM);
  try {
    await unhold();
    expectPrompt(p.id, id);
    let resume = sessionIdOf(card, agent);
    if (resume) {
      const corrected = await resumableSession(id, resume, p.id);
      if (corrected !== resume) {
        await patchCard(p.id, id, sessionIdPatch(card, agent, corrected));
        resume = corrected;
      }
    }
    const port = await portFor(p, id);
    card = { ...(await current(p.id, id)), port };
    const transcriptBefore = liveOf(p.id, id).transcript;
    const allow = Array.isArray(p.assistantAllow) ? (p.assistantAllow as string[]) : [];
    const own = typeof p.taskInstructions === 'string' ? p.taskInstructions : '';
    const warning = await resumeCardAgent(p.id, card, allow, own, resume, message);
    if (warning) notice(warning);
    markSessionLive(p.id, id, !resume, transcriptBefore);
  } catch (e) {
    const now = cardIn(await boardOf(p.id), id);
    if (now?.asked) {
      await patchCard(p.id, id, { asked: undefined, mergeBlocked: errorMessage(e) });
      setLive(p.id, id, { committing: undefined, rebasing: false });
    }
    throw e;
  }
}

/** Adds the message to the card's queue and sends the queue at once when the agent is idle or has no session. */
export async function queueMessage(p: ProjectRecord, id: string, message: string): Promise<void> {
  const card = await current(p.id, id);
  const queued = [...queueOf(card), message];
  const live = liveOf(p.id, id);
  const patch: Partial<Card> = { queued, ...stamp('you', isoNow()) };
  if (!live.session) {
    patch.stopped = undefined;
    const setsResumed = isResting(card.column) && !card.resumed;
    if (setsResumed) patch.resumed = true;
    if (!countsOrFree(p.id, id)) {
      const held: Held = { ...heldOf(card) };
      if (card.stopped) held.unstopped = queued.length - 1;
      if (setsResumed) held.resumed = queued.length - 1;
      if (Object.keys(held).length) patch.heldPress = held;
    }
  }
  await patchCard(p.id, id, patch);
  if (!live.session || live.sub === 'idle') {
    try {
      await sendQueued(p, id);
    } catch (e) {
      cardProblem(p.id, id, SEND_QUEUED_FAILED + errorMessage(e));
    }
  }
}

/** Removes the queued message at the index, undoing the held press it made. */
export async function dropQueued(project: string, id: string, index: number): Promise<void> {
  const card = await current(project, id);
  const patch = droppedPatch(card, index);
  if (Object.keys(patch).length) await patchCard(project, id, patch);
}

const draining = new Set<string>();

/** Sends the card's queued messages joined as one; nothing while they are being sent or without room. */
export async function sendQueued(p: ProjectRecord, id: string): Promise<void> {
  const key = `${p.id}\n${id}`;
  const card = cardIn(await boardOf(p.id), id);
  if (!card || draining.has(key) || noRoom(p.id, card)) return;
  const sent = queueOf(card);
  if (sent.length === 0) return;
  draining.add(key);
  try {
    await sendToAgent(p, id, sent.join('\n\n'), 'you');
    const now = cardIn(await boardOf(p.id), id);
    if (now) await patchCard(p.id, id, { queued: withoutSent(queueOf(now), sent) });
  } finally {
    draining.delete(key);
  }
}

/** Sends every queue that can go now: the open project's cards first, then every other project the window holds. */
export async function sendAllQueued(): Promise<void> {
  const open = openProject();
  const ids = [
    ...(open ? [open] : []),
    ...projects()
      .map((x) => x.id)
      .filter((id) => id !== open),
  ];
  for (const pid of ids) {
    let board;
    try {
      board = await boardOf(pid);
    } catch {
      continue;
    }
    for (const c of board.tasks) {
      if (queueOf(c).length === 0 || !canSendNow(c, liveOf(pid, c.id))) continue;
      await sendQueued(await projectOf(pid), c.id);
    }
  }
}

/** Interrupts the agent; the card turns idle at once and its queue goes out. */
export async function interruptAgent(p: ProjectRecord, id: string): Promise<void> {
  try {
    const card = await current(p.id, id);
    dismissCard(id);
    const unlogged = await interruptSession(id, p.id, agentOf(card));
    markLanded(id, (_c, live) => live.sub === 'idle');
    setLive(p.id, id, { sub: 'idle', since: host().now() });
    if (unlogged) notice(interruptNotLoggedText(unlogged));
    await sendQueued(p, id);
  } catch (e) {
    notice(INTERRUPT_FAILED + errorMessage(e));
  }
}

/** The "Send to agent" press of a changed brief: the new body goes out as a queued message. */
export async function sendBrief(p: ProjectRecord, id: string): Promise<void> {
  const card = await current(p.id, id);
  if (cannotHold(p.id, card)) {
    notice(BRIEF_NOT_SENT);
    return;
  }
  const body = typeof card.body === 'string' ? card.body : '';
  await patchCard(p.id, id, { sentBody: body, ...stamp('you', isoNow()) });
  await queueMessage(p, id, `${BRIEF_CHANGED}\n\n${body}`);
}

/** Sends queued messages when the card-log consumer asks (a turn's Stop, a resumed session's grace period). */
export function bindSending(): void {
  slots.bind({ sendBrief });
  turnHandlerService.bind({ sendQueued: (p, card) => sendQueued(p, card), sendAllQueued });
}

/** Forgets the draining marks (tests). */
export function resetSending(): void {
  draining.clear();
}

/** The no-room sentence when the card has no session and no working-agent slot is free, else null. */
export async function roundRefusal(p: ProjectRecord, id: string): Promise<string | null> {
  return noRoom(p.id, await current(p.id, id)) ? NO_ROOM : null;
}

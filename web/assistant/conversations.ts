/// The project assistant's conversations: one per project and chat tab, each turning messages into turns of the
/// assistant's process and its streamed lines back into transcript entries, with queueing, interruption, clearing and
/// closing, the questions other parts ask it, the note about the board in front of a typed message, the cards each
/// conversation touched, and the restoring of a tab's stored transcript. Its shape and services are ./conversation.ts.
import { host } from '../base/host';
import { assistantTurnPath } from '../base/paths';
import { reportStep, takeEnv } from '../base/take';
import { adapterOf, defaultAgent, sessionIdOf } from '../agents/registry';
import type { AssistantMember } from '../agents/assistant/start';
import type { Entry } from '../agents/transcript/entries';
import { closeTranscript, lastReply, NO_REPLY, replyPreview } from '../agents/transcript/fold';
import { projectById } from '../project/project';
import { labelOf } from '../project/rules';
import { assistantTabs, boardOf, updateBoard, withTab, type AssistantTab, type Board } from '../board/board';
import type { ChatRef } from '../proposals/assistantLog';
import { boardChanges, boardNote, caughtUp, chatName, nextExempt, tabTitle, toolRecords, touch, type Touched } from './chat';
import { errorMessage } from '../base/errors';
import { chatService, services, type Child, type Conversation, type Message } from './conversation';
import { checkoutsGoing, projectRecord, refreshCheckouts } from './checkouts';

export const CLOSED_BEFORE = 'The conversation was closed before this was answered.';
export const CLEARED_BEFORE = 'The conversation was cleared before this was answered.';
const INTERRUPTED = 'The turn was interrupted.';
const INTERRUPTED_NOTE = 'Interrupted. The turn is gone, the conversation is not.';
const transcriptUnreadable = (error: string) => `Could not read the assistant's transcript: ${error}`;
const endedText = (how: string, midTurn: boolean) =>
  midTurn ? `The project assistant ${how} mid-turn. Whatever it was about to say is gone.` : `The project assistant ${how}.`;

const STDERR_KEPT = 8;

const chats = new Map<string, Conversation>();
const active = new Map<string, string>();
const touched = new Map<string, ReadonlyMap<string, Touched>>();
const subscribers = new Map<string, Set<() => void>>();
const restored = new Map<string, string>();
let mirror: { line(c: Conversation, line: string): void; changed(c: Conversation): void } | null = null;
let quitting = false;

const key = (project: string, tab: string) => `${project}\n${tab}`;
const touchedKey = (c: Pick<Conversation, 'project' | 'tab' | 'agent'>) => `${c.project}\n${c.tab}\n${c.agent}`;
const ref = (c: Conversation): ChatRef => ({ project: c.project, tab: c.tab, agent: c.agent });
const note = (text: string): Entry => ({ kind: 'note', text });

const member = (agent: string): AssistantMember => {
  const a = adapterOf(agent).assistant;
  if (!a) throw new Error(`${agent} runs no project assistant`);
  return a;
};

/** The project's assistant agent: its `assistantAgent`, else the default agent that can be the assistant. */
export function assistantAgentOf(project: string): string {
  const chosen = projectById(project)?.assistantAgent;
  if (typeof chosen === 'string' && chosen !== '') {
    try {
      if (adapterOf(chosen).assistant) return chosen;
    } catch {
      // An agent this build does not know falls back to the default.
    }
  }
  return defaultAgent('assistant');
}

// ---- Changes ----

function changed(c: Conversation): void {
  c.version++;
  for (const s of [...(subscribers.get(c.project) ?? [])]) s();
  mirror?.changed(c);
}

/** Hears every change of a project's conversations (the dock); answers the function that stops it. */
export function subscribe(project: string, listener: () => void): () => void {
  let set = subscribers.get(project);
  if (!set) subscribers.set(project, (set = new Set()));
  set.add(listener);
  return () => set!.delete(listener);
}

/** The one listener of every raw output line and every change (remote viewing). */
export function setMirror(m: typeof mirror): void {
  mirror = m;
}

/** The entries a view draws: the tab's welcome first. */
export const shownEntries = (c: Conversation): Entry[] => (c.intro ? [{ kind: 'text', text: c.intro, open: false }, ...c.entries] : c.entries);

/** Adds proposals to the transcript as proposal entries, each once, in the order given. */
export function showProposals(c: Conversation, ids: readonly string[]): void {
  const have = new Set(c.entries.flatMap((e) => (e.kind === 'proposal' ? [e.id] : [])));
  const add = ids.filter((id) => !have.has(id));
  if (add.length === 0) return;
  c.entries = [...c.entries, ...add.map((id): Entry => ({ kind: 'proposal', id }))];
  changed(c);
}

/** The human's earlier messages in this chat, oldest first (the message box walks them). */
export const sentTexts = (c: Conversation): string[] => c.entries.flatMap((e) => (e.kind === 'user' ? [e.text] : []));

// ---- Conversations ----

/** The conversation of a project's tab, made when missing; the tab record is read in the background. */
export function conversationOf(project: string, tab: string): Conversation {
  const found = chats.get(key(project, tab));
  if (found) return found;
  const agent = assistantAgentOf(project);
  const c: Conversation = {
    project,
    tab,
    agent,
    sessionId: null,
    entries: [],
    intro: null,
    state: 'idle',
    pending: [],
    sending: [],
    child: null,
    starting: null,
    remote: null,
    exempt: null,
    turnRan: false,
    titled: false,
    unread: true,
    stderr: [],
    dropped: false,
    version: 0,
    turns: 0,
    epoch: 0,
    loaded: Promise.resolve(),
  };
  chats.set(key(project, tab), c);
  c.loaded = loadRecord(c);
  return c;
}

/** The conversation of a tab when one exists. */
export const existing = (project: string, tab: string): Conversation | null => chats.get(key(project, tab)) ?? null;

/** Reads the tab's record (adding the tab when the board lacks it), then sends what waited for it. */
async function loadRecord(c: Conversation): Promise<void> {
  let record: AssistantTab | undefined;
  try {
    const board = await boardOf(c.project);
    record = assistantTabs(board).find((t) => t.id === c.tab);
    if (!record) {
      const now = new Date(host().now()).toISOString();
      const written = await updateBoard(c.project, (b) =>
        assistantTabs(b).some((t) => t.id === c.tab) ? b : withTab(b, c.tab, (t) => ({ ...t, at: now })),
      );
      record = assistantTabs(written).find((t) => t.id === c.tab) ?? { id: c.tab };
    }
  } catch (e) {
    services().onProblem(ref(c), errorMessage(e));
    record = { id: c.tab };
  }
  takeRecord(c, record);
}

function takeRecord(c: Conversation, record: AssistantTab): void {
  if (!c.unread || c.dropped) return;
  c.unread = false;
  c.sessionId = sessionIdOf(record, c.agent);
  c.titled = typeof record.title === 'string' && record.title !== '';
  c.intro = typeof record.intro === 'string' && record.intro !== '' ? record.intro : null;
  // A message that waited for the record names an untitled tab now.
  const first = c.entries.find((e) => e.kind === 'user');
  if (!c.titled && first) titleFrom(c, first.text);
  changed(c);
  sendNext(c);
}

/** The board changed (the open project's): a welcome written into a tab after its conversation was made shows. */
export function boardChanged(project: string, b: Board): void {
  for (const t of assistantTabs(b)) {
    const c = chats.get(key(project, t.id));
    if (!c || c.unread) continue;
    const intro = typeof t.intro === 'string' && t.intro !== '' ? t.intro : null;
    if (intro === c.intro) continue;
    c.intro = intro;
    changed(c);
  }
}

const busy = (c: Conversation, ignore?: Message) => c.child !== null || c.starting !== null || c.sending.some((m) => m !== ignore);

/** A conversation that runs nothing moves to the project's assistant agent when that changed. */
async function followAgent(c: Conversation, sending?: Message): Promise<void> {
  const agent = assistantAgentOf(c.project);
  if (agent === c.agent || busy(c, sending) || c.unread) return;
  const record = assistantTabs(await boardOf(c.project)).find((t) => t.id === c.tab) ?? { id: c.tab };
  if (agent !== assistantAgentOf(c.project) || busy(c, sending)) return;
  c.agent = agent;
  c.sessionId = sessionIdOf(record, agent);
  c.entries = [];
  c.pending = [];
  c.state = 'idle';
  changed(c);
}

// ---- Sending ----

/**
 * Sends a message: typed by the human, an application message (`morvex`), or an ask (a question asked elsewhere,
 * answered when its turn ends).
 */
export async function send(c: Conversation, text: string, ask?: string, origin: 'typed' | 'morvex' | 'ask' = ask ? 'ask' : 'typed'): Promise<void> {
  if (quitting) return;
  const msg: Message = { text, ...(ask ? { ask } : {}), ...(origin === 'morvex' ? { morvex: true } : {}) };
  c.sending.push(msg);
  changed(c);
  try {
    if (origin === 'typed') reportStep({ kind: 'assistant', text });
    await followAgent(c, msg).catch(() => {});
    let advice: string | null;
    try {
      advice = await services().ready(c.agent);
    } catch (e) {
      advice = errorMessage(e);
    }
    if (c.dropped) {
      if (ask) answer(c, ask, CLOSED_BEFORE, true);
      return;
    }
    if (advice) {
      c.entries = [...c.entries, { kind: 'user', text }, note(advice)];
      if (ask) answer(c, ask, advice, true);
      return;
    }
    const queued = c.unread || (member(c.agent).oneTurnPerProcess && turnRunning(c));
    if (queued) {
      c.pending.push(msg);
      c.state = 'working';
    } else begin(c, msg);
    c.entries = [...c.entries, { kind: 'user', text }];
    void services()
      .onActivity(ref(c))
      .catch(() => {});
    if (!c.titled && !c.unread) titleFrom(c, text);
    if (!queued) await deliver(c, msg);
  } finally {
    c.sending = c.sending.filter((m) => m !== msg);
    changed(c);
    pumpAsks(c.project);
  }
}

/** The first message of an untitled conversation names its tab. */
function titleFrom(c: Conversation, text: string): void {
  c.titled = true;
  void services()
    .onTitle(ref(c), tabTitle(text))
    .catch(() => {});
}

function turnRunning(c: Conversation): boolean {
  if (c.starting) return true;
  if (!c.child) return false;
  return member(c.agent).oneTurnPerProcess ? !c.child.finished : c.turns > 0;
}

/** A turn begins: an ask becomes the turn's `remote`; a typed message allows the first move. */
function begin(c: Conversation, msg: Message): void {
  if (msg.ask) c.remote = msg.ask;
  if (!msg.morvex) c.exempt = msg.ask ? null : 'typed';
  c.turnRan = true;
  c.state = 'working';
  c.stderr = [];
}

/** The next queued message, as a turn of its own. */
function sendNext(c: Conversation): void {
  if (c.unread || c.dropped || quitting || c.pending.length === 0) return;
  if (member(c.agent).oneTurnPerProcess && turnRunning(c)) return;
  const msg = c.pending.shift()!;
  begin(c, msg);
  changed(c);
  void deliver(c, msg);
}

/** The text as it reaches the agent: a typed message leads with the board's changes since the last turn. */
function withNote(c: Conversation, text: string): string {
  const cards = services().cards(c.project);
  if (!cards) return text;
  const record = touched.get(touchedKey(c)) ?? new Map<string, Touched>();
  const p = projectById(c.project);
  const changes = boardChanges(record, cards, (col) => (p ? labelOf(p, col) : col));
  touched.set(touchedKey(c), caughtUp(record, cards));
  const head = boardNote(changes);
  return head ? `${head}\n\n${text}` : text;
}

async function deliver(c: Conversation, msg: Message): Promise<void> {
  const epoch = c.epoch;
  const current = () => c.epoch === epoch && !c.dropped && !quitting;
  if (!current()) return;
  const text = msg.ask ? msg.text : withNote(c, msg.text);
  try {
    const m = member(c.agent);
    if (m.oneTurnPerProcess) {
      await startProcess(c, text, current);
    } else {
      await host().writeText(await turnFile(c), crypto.randomUUID());
      if (!current()) return;
      if (!c.child || c.child.finished) await startProcess(c, null, current);
      else if (c.starting) await c.starting;
      if (!current()) return;
      const child = c.child as Child | null;
      if (!child?.handle) throw new Error(endedText('ended', false));
      c.turns++;
      const line = { type: 'user', message: { role: 'user', content: [{ type: 'text', text }] } };
      await child.handle.write(JSON.stringify(line) + '\n');
    }
  } catch (e) {
    if (!current()) return;
    const error = errorMessage(e);
    c.state = 'blocked';
    c.turns = 0;
    c.entries = [...c.entries, note(error)];
    if (msg.ask && c.remote === msg.ask) c.remote = null;
    if (msg.ask) answer(c, msg.ask, error, true);
    services().onProblem(ref(c), error);
    changed(c);
  }
}

const turnFile = (c: Conversation) => assistantTurnPath(c.project, c.tab);

// ---- The process ----

/**
 * Starts the process (Claude Code, waiting for a start in progress) or the turn (Codex, with the prompt). A turn whose
 * message was interrupted or dropped while it started is killed at once.
 */
async function startProcess(c: Conversation, prompt: string | null, current: () => boolean): Promise<void> {
  if (c.starting) {
    await c.starting.catch(() => {});
    if (prompt === null && c.child && !c.child.finished) return;
  }
  if (!current()) return;
  const child: Child = { agent: c.agent, handle: null, killed: false, finished: false, names: new Map() };
  const run = (async () => {
    const p = await projectRecord(c.project);
    await refreshCheckouts(p, true);
    if (!current()) return;
    c.child = child;
    try {
      child.handle = await member(child.agent).start(
        { project: p, tab: c.tab, prompt, resume: c.sessionId, extraEnv: takeEnv() },
        {
          line: (l) => onLine(c, child, l),
          stderr: (l) => onStderr(c, child, l),
          ended: (e) => onEnded(c, child, e),
        },
      );
    } catch (e) {
      if (c.child === child) c.child = null;
      throw e;
    }
    if (c.dropped || (prompt !== null && !current())) {
      if (c.child === child) c.child = null;
      await kill(child);
    }
  })();
  c.starting = run;
  changed(c);
  try {
    await run;
  } finally {
    if (c.starting === run) c.starting = null;
    changed(c);
  }
}

async function kill(child: Child | null): Promise<void> {
  if (!child) return;
  child.killed = true;
  await child.handle?.kill().catch(() => {});
}

function onLine(c: Conversation, child: Child, line: string): void {
  if (quitting || child.killed || c.dropped) return;
  mirror?.line(c, line);
  const m = member(child.agent);
  const step = m.reading(c.entries, line);
  c.entries = [...step.entries];
  const cards = services().cards(c.project);
  if (cards) {
    const before = touched.get(touchedKey(c)) ?? new Map<string, Touched>();
    const after = touch(before, toolRecords(child.agent, line, child.names), cards);
    if (after !== before) touched.set(touchedKey(c), after);
  }
  for (const call of step.called ?? []) {
    c.exempt = nextExempt(c.exempt, call);
    const name = chatName(call);
    if (name)
      void services()
        .onTitle(ref(c), name, 'assistant')
        .catch(() => {});
  }
  if (step.sessionId && step.sessionId !== c.sessionId) {
    c.sessionId = step.sessionId;
    void services()
      .onSession(ref(c), step.sessionId)
      .catch(() => {});
  }
  if (step.done) turnEnded(c, child, step.error);
  changed(c);
}

function turnEnded(c: Conversation, child: Child, error: string | undefined): void {
  const m = member(child.agent);
  if (m.oneTurnPerProcess) child.finished = true;
  else c.turns = Math.max(0, c.turns - 1);
  const ask = c.remote;
  if (!ask) {
    const cards = services().cards(c.project);
    const record = touched.get(touchedKey(c));
    if (cards && record) touched.set(touchedKey(c), caughtUp(record, cards));
  }
  const more = !m.oneTurnPerProcess && c.turns > 0;
  c.state = error ? 'blocked' : more ? 'working' : 'idle';
  const reply = lastReply(c.entries);
  if (ask) {
    c.remote = null;
    const last = c.entries[c.entries.length - 1];
    answer(c, ask, error ? (last?.kind === 'note' ? last.text : error) : (reply ?? NO_REPLY), Boolean(error));
  }
  if (reply)
    void services()
      .onActivity(ref(c), replyPreview(reply))
      .catch(() => {});
  else if (!error)
    void services()
      .onActivity(ref(c), NO_REPLY)
      .catch(() => {});
  if (!more)
    queueMicrotask(() => {
      sendNext(c);
      pumpAsks(c.project);
    });
}

function onStderr(c: Conversation, child: Child, line: string): void {
  if (child.killed || c.dropped) return;
  c.stderr = [...c.stderr, line].slice(-STDERR_KEPT);
}

function onEnded(c: Conversation, child: Child, ended: { code: number | null; error: string | null }): void {
  const running = member(child.agent).oneTurnPerProcess ? !child.finished : c.child === child && c.turns > 0;
  if (c.child === child) c.child = null;
  if (ended.error) services().onProblem(ref(c), ended.error);
  if (quitting || child.killed || c.dropped || child.finished || (ended.code === 0 && !running)) {
    changed(c);
    return;
  }
  const text = endedText(ended.code === null ? 'was killed' : `exited ${ended.code}`, running);
  c.state = 'blocked';
  c.turns = 0;
  c.entries = [...c.entries, note(text)];
  const ask = c.remote;
  c.remote = null;
  if (ask) answer(c, ask, text, true);
  services().onProblem(ref(c), c.stderr.length ? `${text}\n${c.stderr.join('\n')}` : text);
  changed(c);
  queueMicrotask(() => {
    sendNext(c);
    pumpAsks(c.project);
  });
}

// ---- Asks ----

/** Answers an ask that is still queued; one answered elsewhere (a deleted project, quitting) is left alone. */
function answer(c: Conversation, ask: string, text: string, failed: boolean): void {
  if (
    !services()
      .asks(c.project)
      .some((q) => q.id === ask)
  )
    return;
  void services()
    .onAnswered(ref(c), ask, text, failed)
    .catch((e) => services().onProblem(ref(c), errorMessage(e)));
}

/** Every ask the conversation holds: the one its turn answers, then the queued ones. */
const heldAsks = (c: Conversation) => [c.remote, ...c.pending.map((m) => m.ask)].filter((a): a is string => Boolean(a));

/**
 * While no conversation of the project answers or holds an ask, the first queued one goes to the active tab: a new
 * tab of its own when it asks for one, else the active conversation once that is free.
 */
export function pumpAsks(project: string): void {
  if (quitting) return;
  const mine = [...chats.values()].filter((c) => c.project === project);
  if (mine.some((c) => heldAsks(c).length > 0 || c.sending.some((m) => m.ask))) return;
  const ask = services().asks(project)[0];
  if (!ask) return;
  if (ask.newTab && activeTab(project) !== ask.id) {
    setActiveTab(project, ask.id);
    void services()
      .openDock(project)
      .catch(() => {});
  }
  const c = conversationOf(project, activeTab(project));
  if (c.state === 'working' || c.sending.length > 0) return;
  void send(c, ask.text, ask.id, 'ask');
}

// ---- Active tabs ----

/** The tab the dock shows for a project ("1" until another is chosen). */
export const activeTab = (project: string) => active.get(project) ?? '1';

export function setActiveTab(project: string, tab: string): void {
  if (activeTab(project) === tab) return;
  active.set(project, tab);
  for (const s of [...(subscribers.get(project) ?? [])]) s();
  // A viewer follows the active chat: the new one goes out whole.
  mirror?.changed(conversationOf(project, tab));
  pumpAsks(project);
}

/** The conversation of the project's active tab. */
export const activeConversation = (project: string) => conversationOf(project, activeTab(project));

// ---- Interrupting, clearing, closing ----

/** Ctrl+C: the turn and every queued message go; the next message resumes the conversation in a new process. */
export async function interrupt(c: Conversation): Promise<void> {
  if (c.state !== 'working') return;
  // A delivery still under way goes no further, and a start in progress is waited for so that its process is killed.
  c.epoch++;
  if (c.starting) await c.starting.catch(() => {});
  const asks = heldAsks(c);
  c.pending = [];
  c.remote = null;
  for (const a of asks) answer(c, a, INTERRUPTED, true);
  const child = c.child;
  c.child = null;
  c.turns = 0;
  c.exempt = null;
  c.state = 'idle';
  c.entries = [...closeTranscript(c.entries), note(INTERRUPTED_NOTE)];
  changed(c);
  await kill(child);
  pumpAsks(c.project);
}

/** Clear: the conversation starts over; its session, entries, welcome and touched cards are forgotten. */
export async function clear(c: Conversation): Promise<void> {
  const asks = heldAsks(c);
  c.epoch++;
  c.pending = [];
  c.remote = null;
  for (const a of asks) answer(c, a, CLEARED_BEFORE, true);
  const child = c.child;
  c.child = null;
  c.sessionId = null;
  c.entries = [];
  c.intro = null;
  c.turns = 0;
  c.exempt = null;
  c.state = 'idle';
  c.turnRan = false;
  c.titled = false;
  touched.delete(touchedKey(c));
  restored.delete(c.project);
  changed(c);
  await kill(child);
  await services()
    .onSession(ref(c), '')
    .catch(() => {});
  await services()
    .onTitle(ref(c), '')
    .catch(() => {});
  await updateBoard(c.project, (b) =>
    assistantTabs(b).some((t) => t.id === c.tab && 'intro' in t)
      ? withTab(b, c.tab, (t) => {
          const { intro: _gone, ...rest } = t;
          return rest as AssistantTab;
        })
      : b,
  ).catch((e) => services().onProblem(ref(c), errorMessage(e)));
  pumpAsks(c.project);
}

/** Closes a tab's conversation: its asks are answered, its process ends, its touched cards are forgotten. */
export async function close(c: Conversation): Promise<void> {
  const asks = heldAsks(c);
  c.pending = [];
  c.remote = null;
  for (const a of asks) answer(c, a, CLOSED_BEFORE, true);
  for (const k of [...touched.keys()]) if (k.startsWith(`${c.project}\n${c.tab}\n`)) touched.delete(k);
  await drop(c);
  pumpAsks(c.project);
}

async function drop(c: Conversation): Promise<void> {
  c.dropped = true;
  c.epoch++;
  if (chats.get(key(c.project, c.tab)) === c) chats.delete(key(c.project, c.tab));
  const child = c.child;
  c.child = null;
  changed(c);
  await kill(child);
}

/** Leaving a project: its conversations that run nothing, start nothing and send nothing are dropped. */
export function releaseIdleChats(project: string): void {
  for (const c of [...chats.values()]) if (c.project === project && c.state !== 'working' && !c.starting && c.sending.length === 0) void drop(c);
}

/** A deleted project: every conversation goes, with what they touched. */
export function releaseChats(project: string): Promise<void> {
  for (const c of [...chats.values()]) if (c.project === project) void drop(c);
  for (const k of [...touched.keys()]) if (k.startsWith(`${project}\n`)) touched.delete(k);
  active.delete(project);
  restored.delete(project);
  // Settles once the project's checkouts are no longer being moved, so its folder can go.
  return checkoutsGoing(project);
}

/** The window unloads: every conversation goes and its process is killed. */
export function dropAll(): void {
  for (const c of [...chats.values()]) void drop(c);
}

/** Quitting began: no line is read and nothing is sent from now on. */
export function stopChats(): void {
  quitting = true;
}

// ---- Stored transcripts ----

/** The dock shows a tab: a conversation with a stored session and nothing else replays its transcript. */
export async function showTab(project: string, tab: string): Promise<void> {
  const c = conversationOf(project, tab);
  await c.loaded;
  await followAgent(c).catch(() => {});
  const session = c.sessionId;
  if (!session || c.child || c.starting || c.entries.length > 0 || c.dropped) return;
  const seen = `${tab}\n${c.agent}\n${session}`;
  if (restored.get(project) === seen) return;
  restored.set(project, seen);
  try {
    const m = member(c.agent);
    const path = await m.transcript(await projectRecord(project), session);
    const h = host();
    if (!path || !(await h.fileExists(path))) return;
    const lines = (await h.readText(path)).split('\n').filter((l) => l.trim() !== '');
    const entries = m.replay(lines);
    if (c.sessionId !== session || c.dropped) return;
    c.entries = [...entries, ...c.entries];
    changed(c);
  } catch (e) {
    services().onProblem(ref(c), transcriptUnreadable(errorMessage(e)));
  }
}

// ---- Reading ----

/** The cards a conversation touched (the dock draws them). */
export const touchedCards = (c: Pick<Conversation, 'project' | 'tab' | 'agent'>): ReadonlyMap<string, Touched> =>
  touched.get(touchedKey(c)) ?? new Map();

/** Forgets every conversation without killing anything (tests). */
export function resetConversations(): void {
  chats.clear();
  active.clear();
  touched.clear();
  subscribers.clear();
  restored.clear();
  mirror = null;
  quitting = false;
  chatService.reset();
}

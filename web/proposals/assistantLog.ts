/// The project assistant's log as the card engine applies it: one follower per open project applying each line once
/// (the count stored right after each once-only line), cards filed from "create" lines, proposals and their answers,
/// questions queued for the panel, and what opens something on screen.
import { notBound } from '../base/unbound';
import { service } from '../base/service';
import { host } from '../base/host';
import { store } from '../base/store';
import { checkBranch } from '../base/names';
import { checkId } from '../base/paths';
import { alreadyApplied, CREATING_TYPES } from '../events/guard';
import { appendEvent, badTimeText, readLines, signedLine, usableAt, type Line, type Numbered } from '../events/log';
import { sessionIdPatch } from '../agents/registry';
import { tail } from '../events/tail';
import { normalizeProposal, writeAnswer, type Proposal } from './intake';
import { setOpenQuestions } from './questions';
import { projectById, readProject, type ProjectRecord } from '../project/project';
import { assistantTabs, boardOf, cardIn, openProject, setBoard, withTab, type AssistantTab, type Board, type Card } from '../board/board';
import { inChain } from '../base/chain';
import { newCardBranches, normalizeLinks, setFieldValues, type FieldValue } from '../board/cards';
import { resolveGate } from '../board/columns';
import { lineOverLimit } from '../base/lineLimits';
import { LineSkipped, registerLineHandler, type LineWork } from '../board/handlers';
import { moveCard } from '../board/moves';
import { confirmationLine } from './describe';
import { dockOf, proposalsChanged, handleProposal, closeAnswered, proposeFromAction } from './proposals';
import { markRepoCommentCarded } from '../library/repoComments';
import { isObject } from '../base/objects';
import { errorMessage } from '../base/errors';
import { runner } from '../board/services/runner';
import { slots } from '../board/services/slots';
import { notice } from '../ui/notices';

const FILE_FAILED = 'Could not file the task the assistant asked for: ';
const MARK_FAILED = 'Could not resolve the comment the card was filed from: ';
const START_FAILED = 'Could not start: ';
const WAITING_FAILED = 'Could not start what was waiting for a slot: ';
const TELL_WRITE_FAILED = 'Could not tell the turn what became of its write: ';
const skippedText = (n: number, error: string) => `Morvex skipped line ${n + 1} of the assistant's log, which it cannot apply: ${error}`;
const NOT_ITS_OWN = 'neither the assistant nor Morvex wrote it.';

/** What anyone may write to the assistant's log: a question for it (`morvex-ask`) and the answer it got. */
const ANYONE_WRITES = ['ask', 'said'];

/** Whether the line is the assistant's or the app's own: signed with this run's key, whatever it says of itself. */
const ownLine = async (line: Line): Promise<boolean> => ANYONE_WRITES.includes(String(line.morvex?.type)) || (await signedLine(line));

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

type OpenLine = 'drawing' | 'page' | 'screen';
/** Shows a sketch ("drawing"), document ("page") or page ("screen") of the open project in the Library. */
type LogOpener = (name: string) => Promise<void>;
const openers = new Map<OpenLine, LogOpener>();

/** The owner of a kind registers how its "show" line opens it at start-up. */
export function registerLogOpener(type: OpenLine, open: LogOpener): void {
  openers.set(type, open);
}

/** What the log opens on screen; each is bound by its owner at start-up. */
interface LogParts {
  /** Selects a card of the open project. */
  select(card: string): void;
  /** Shows a repo file in Files mode. */
  showFile(repo: string, path: string, line?: number, endLine?: number): Promise<void>;
  /** Applies a "comment" line naming a card (the card log's per-line handler). */
  cardComment(project: ProjectRecord, card: string, line: Numbered): Promise<void>;
}

/** The Library lines of the log, each with the start of its failure notice. */
const LIBRARY_FAILED = {
  tile: 'Could not save the tile the assistant drew: ',
  tileRules: "Could not save the tile's rules: ",
  sketchComment: 'Could not save the comment the assistant left on a sketch: ',
  sketchReply: "Could not save the assistant's reply on a sketch: ",
  documentComment: 'Could not save the comment the assistant left on a document: ',
  documentReply: "Could not save the assistant's reply on a document: ",
  designComment: 'Could not save the comment the assistant left on a page: ',
  designReply: "Could not save the assistant's reply on a page: ",
  repoComment: 'Could not save the comment the assistant left on a file: ',
} as const;
type LibraryLine = keyof typeof LIBRARY_FAILED;

/** Saves one Library line of the log (a tile, a tile's rules, a comment or reply on a Library item or a repo file). */
type LibraryWriter = (project: ProjectRecord, event: Record<string, unknown>, at: number | undefined) => Promise<void>;
const libraryWriters = new Map<LibraryLine, LibraryWriter>();

/** The owner of a Library line type registers its writer; a type without one keeps its notice. */
export function registerLibraryWriter(type: LibraryLine, writer: LibraryWriter): void {
  libraryWriters.set(type, writer);
}

/** A new sketch, document or page an agent made, by the kind of its line. */
type NewFileKind = 'sketch' | 'document' | 'design';
/** Saves one; `quiet` when an action made it (nothing opens), `actor` who did. */
type NewFileWriter = (
  project: ProjectRecord,
  event: Record<string, unknown>,
  how: { quiet: boolean; actor: 'assistant' | 'action' },
) => Promise<void>;
const newFileWriters = new Map<NewFileKind, NewFileWriter>();

/** The owner of a kind registers its writer; a kind without one refuses with its notice. */
export function registerNewFileWriter(kind: NewFileKind, writer: NewFileWriter): void {
  newFileWriters.set(kind, writer);
}

/** The log's parts: selecting a card is harmless before start-up; the others throw until their owners bind them. */
export const logService = service<LogParts>('logParts', { select: () => {} });

/** Back to no parts and no registered writers or openers (tests). */
export function resetLogParts(): void {
  logService.reset();
  libraryWriters.clear();
  openers.clear();
  newFileWriters.clear();
}

/** Opens a sketch, document or page on screen: the one opener the log and the dock's links share. */
export async function openItem(type: OpenLine, name: string): Promise<void> {
  const open = openers.get(type);
  if (!open) throw notBound(`The ${type} opener`);
  await open(name);
}

const projectRecord = async (project: string): Promise<ProjectRecord> => projectById(project) ?? (await readProject(project));
const consumedOf = (board: Board) => Number((board.assistant as { consumedEvents?: unknown } | undefined)?.consumedEvents ?? 0) || 0;

// The lines of the proposals taken as the assistant's own, by project and proposal id. A run's key goes with it, so the
// board keeps which of the open proposals were the assistant's (`ownOpen`, their line numbers) for the next run.
const ownProposals = new Map<string, Map<string, number>>();
const ownProposalsOf = (project: string) => ownProposals.get(project) ?? ownProposals.set(project, new Map()).get(project)!;
const ownOpenOf = (board: Board): number[] => {
  const v = (board.assistant as { ownOpen?: unknown } | undefined)?.ownOpen;
  return Array.isArray(v) ? v.filter((n): n is number => Number.isInteger(n)) : [];
};

/** The line numbers of the assistant's own proposals still open, ascending; answered ones are forgotten. */
function ownOpen(project: string): number[] {
  const own = ownProposalsOf(project);
  const open = dockOf(project).open;
  for (const id of [...own.keys()]) if (!open.get(id)) own.delete(id);
  return [...own.values()].sort((a, b) => a - b);
}

/** Stores the count and the open proposals that were the assistant's own; `raise` only ever raises the count. */
function storeCount(project: string, count: number, raise = false): Promise<Board> {
  const kept = ownOpen(project);
  return setBoard(project, (old) => {
    const assistant = isObject(old.assistant) ? old.assistant : {};
    const now = Number(assistant.consumedEvents ?? 0) || 0;
    const sameOwn = ownOpenOf(old).join() === kept.join();
    if ((now === count || (raise && now >= count)) && sameOwn) return old;
    const next = raise && now >= count ? now : count;
    return { ...old, assistant: { ...assistant, consumedEvents: next, ...(kept.length || !sameOwn ? { ownOpen: kept } : {}) } };
  });
}

// ---- Filing a card ----

const ALLOWED_START = ['user', 'none'];
const GATE_QUEUED_TAIL = ' first. The card moves when it opens.';

/**
 * Files a card from a "create" line; nothing when a card with its id is already on the board. Branch names from the
 * line are checked by git's rules before anything is written, and a bad id writes nothing.
 */
async function fileCard(project: string, event: Record<string, unknown>, at: number | undefined, actor: 'assistant' | 'agent'): Promise<void> {
  const id = checkId('card id', String(event.id ?? ''));
  const board = await boardOf(project);
  if (cardIn(board, id)) return;
  const p = await projectRecord(project);
  const title = typeof event.title === 'string' ? event.title : '';
  const repos = strings(event.repos);
  const base = typeof event.base === 'string' && event.base !== '' ? checkBranch('The base', event.base) : undefined;
  const target = typeof event.target === 'string' ? event.target.trim() : undefined;
  if (target) checkBranch('The target', target);
  const startsAfter = strings(event.startsAfter).filter((s) => cardIn(board, s));
  const ticket = typeof event.ticket === 'string' && event.ticket !== '' ? event.ticket : undefined;
  const feature = typeof event.feature === 'string' && event.feature.trim() !== '' ? event.feature.trim() : undefined;
  // The ticket branch is checked by its own maker.
  const branches = await newCardBranches(p, board, { repos, startsAfter, ticket, feature }, { base, target });
  const start = event.start === true;
  const gate = start ? resolveGate(p, 'ready') : null;
  const column = gate && ALLOWED_START.includes(gate.kind) ? 'ready' : 'backlog';
  const when = new Date(typeof at === 'number' ? at * 1000 : host().now()).toISOString();
  const card: Card = { id, title, body: typeof event.body === 'string' ? event.body : '', repos, column };
  if (ticket) card.ticket = ticket;
  if (feature) card.feature = feature;
  if (startsAfter.length) card.startsAfter = startsAfter;
  const links = normalizeLinks(event.links);
  if (links.length) card.links = links;
  Object.assign(card, branches, { createdAt: when, lastActor: actor, lastActedAt: when, moves: [{ column, at: when, by: actor }] });
  await setBoard(project, (old) => (cardIn(old, id) ? old : { ...old, tasks: [...old.tasks, card] }));
  const values = Array.isArray(event.values) ? (event.values.filter(isObject) as unknown as FieldValue[]) : [];
  for (const v of values) {
    try {
      await setFieldValues(p, id, [v], { by: actor, at: when });
    } catch {
      // A value the project's fields refuse is dropped.
    }
  }
  if (start && column === 'backlog') {
    try {
      const refused = await moveCard(p, id, 'ready', actor);
      // A gate queued for a slot is the move under way, not a failure.
      if (refused && !refused.endsWith(GATE_QUEUED_TAIL)) notice(START_FAILED + refused);
    } catch (e) {
      notice(START_FAILED + errorMessage(e));
    }
  } else {
    try {
      await slots.get().startWaiting(p);
    } catch (e) {
      notice(WAITING_FAILED + errorMessage(e));
    }
  }
}

// ---- Questions ----

export interface Ask {
  id: string;
  text: string;
  newTab?: boolean;
}
const questions = new Map<string, Ask[]>();
// Asks answered or dropped: a log read again after a failed pass offers their lines again, and they must not return.
const settledAsks = new Set<string>();
const questionListeners = new Set<(project: string) => void>();

/** The project's queued questions. */
export const queuedQuestions = (project: string): readonly Ask[] => questions.get(project) ?? [];

/** Hears every new queued question (the conversations take them); answers the function that stops it. */
export function onQuestion(listener: (project: string) => void): () => void {
  questionListeners.add(listener);
  return () => questionListeners.delete(listener);
}

/** Ask ids become chat tab ids, turn file names and arguments: eight lower-case hex digits, as every asker makes them. */
function checkAskId(id: unknown): string {
  if (typeof id !== 'string' || !/^[0-9a-f]{8}$/.test(id)) throw new Error(`not an ask id: ${String(id)}`);
  return id;
}

/** Keeps a question of the assistant for the panel and tells the native side (the quit flow answers them). */
export async function queueQuestion(project: string, ask: Ask): Promise<void> {
  const list = questions.get(project) ?? [];
  if (settledAsks.has(ask.id) || list.some((q) => q.id === ask.id)) return;
  questions.set(project, [...list, ask]);
  try {
    await setOpenQuestions(
      project,
      questions.get(project)!.map((q) => q.id),
    );
  } catch {
    // A host without the quit flow has no list to keep.
  }
  for (const l of [...questionListeners]) l(project);
}

// ---- The consumer ----

/** The open proposals of a project (those applied without asking left out). */
export function openProposals(project: string): Proposal[] {
  const dock = dockOf(project);
  const applied = new Set(dock.applied.map((a) => a.proposal.id));
  return dock.open.list().filter((p) => !applied.has(p.id));
}

async function applyLine(project: string, line: Numbered): Promise<void> {
  const m = line.morvex!;
  const at = typeof line.at === 'number' ? line.at : undefined;
  const onScreen = openProject() === project;
  switch (m.type) {
    case 'create':
      try {
        await fileCard(project, m, at, 'assistant');
      } catch (e) {
        notice(FILE_FAILED + errorMessage(e));
        return;
      }
      if (isObject(m.repoComment)) {
        const { repo, branch, comment } = m.repoComment;
        try {
          await markRepoCommentCarded(
            await projectRecord(project),
            { repo: String(repo), branch: String(branch), comment: String(comment) },
            String(m.id),
          );
        } catch (e) {
          notice(MARK_FAILED + errorMessage(e));
        }
      }
      return;
    case 'propose':
      return handleProposal(project, m, at);
    case 'answer':
      return closeAnswered(project, m);
    case 'ask':
      if (typeof m.text === 'string') await queueQuestion(project, { id: checkAskId(m.id), text: m.text, ...(m.newTab ? { newTab: true } : {}) });
      return;
    case 'show':
      // `show_task` names the card by "id".
      if (onScreen && typeof m.id === 'string' && cardIn(await boardOf(project), m.id)) logService.get().select(m.id);
      return;
    case 'file':
      if (
        onScreen &&
        typeof m.repo === 'string' &&
        typeof m.path === 'string' &&
        (await projectRecord(project)).repos.some((r) => r.name === m.repo)
      ) {
        await logService
          .get()
          .showFile(m.repo, m.path, typeof m.line === 'number' ? m.line : undefined, typeof m.endLine === 'number' ? m.endLine : undefined);
        await setBoard(project, (old) => (old.mode === 'files' ? old : { ...old, mode: 'files' }));
      }
      return;
    case 'drawing':
    case 'page':
    case 'screen':
      if (onScreen && typeof m.name === 'string') await openItem(m.type, m.name);
      return;
    case 'sketch':
    case 'document':
    case 'design':
      await writeNewFile(await projectRecord(project), m.type, m, at, { quiet: false, actor: 'assistant' });
      return;
    case 'comment':
      if (typeof m.task === 'string') await logService.get().cardComment(await projectRecord(project), checkId('card id', m.task), line);
      return;
  }
  const type = String(m.type);
  if (Object.hasOwn(LIBRARY_FAILED, type)) {
    try {
      const writer = libraryWriters.get(type as LibraryLine);
      if (!writer) throw notBound(`The ${type} writer`);
      await writer(await projectRecord(project), m, at);
    } catch (e) {
      notice(LIBRARY_FAILED[type as LibraryLine] + errorMessage(e));
    }
  }
}

const NEW_FILE_FAILED: Record<'assistant' | 'action', Record<NewFileKind, string>> = {
  assistant: {
    sketch: 'Could not save the sketch the assistant drew: ',
    document: 'Could not save the document the assistant wrote: ',
    design: 'Could not save the page the assistant drew: ',
  },
  action: {
    sketch: 'Could not save the sketch the action drew: ',
    document: 'Could not save the document the action wrote: ',
    design: 'Could not save the page the action drew: ',
  },
};

/**
 * Saves a new file an agent asked for and answers its turn {status "written"} or {status "refused", reason}. A failed
 * save is shown by `shown` (a notice unless the caller shows it itself); answers the failure's own message, or null
 * when the file was written. Either way the turn was told, so the line counts.
 */
export async function writeNewFile(
  project: ProjectRecord,
  kind: NewFileKind,
  event: Record<string, unknown>,
  at: number | undefined,
  how: { quiet: boolean; actor: 'assistant' | 'action' },
  shown: (text: string) => void = (t) => notice(t),
): Promise<string | null> {
  let error: string | null = null;
  let reason = '';
  try {
    const writer = newFileWriters.get(kind);
    if (!writer) throw notBound(`The new ${kind} writer`);
    await writer(project, event, how);
  } catch (e) {
    error = errorMessage(e);
    reason = NEW_FILE_FAILED[how.actor][kind] + error;
    shown(reason);
  }
  if (typeof event.id === 'string') {
    try {
      await writeAnswer(project.id, event.id, error === null ? { status: 'written' } : { status: 'refused', reason }, at);
    } catch (e) {
      notice(TELL_WRITE_FAILED + errorMessage(e));
    }
  }
  return error;
}

/** One batch of new lines of a project's assistant log. */
async function batch(project: string, all: Numbered[], total: number, mark: number | null, stopped: () => boolean): Promise<number | true> {
  const lines: Numbered[] = [];
  for (const l of all) {
    if (await ownLine(l)) {
      lines.push(l);
      const m = l.morvex;
      if (m?.type === 'propose' && typeof m.id === 'string') ownProposalsOf(project).set(m.id, l.n);
    } else if (isObject(l.morvex)) notice(skippedText(l.n, NOT_ITS_OWN));
  }
  // A proposal answered further down was handled before a restart cut the batch short: it is closed, not applied again.
  const answeredAt = new Map<string, number>();
  for (const l of lines) if (l.morvex?.type === 'answer' && typeof l.morvex.proposal === 'string') answeredAt.set(l.morvex.proposal, l.n);
  // Likewise a question whose reply is already in the log is not asked again.
  const saidAt = new Map<string, number>();
  for (const l of lines) if (l.morvex?.type === 'said' && typeof l.morvex.ask === 'string') saidAt.set(l.morvex.ask, l.n);
  for (const line of lines) {
    if (stopped()) {
      await storeCount(project, line.n, true);
      return line.n;
    }
    const m = line.morvex;
    if (!isObject(m) || typeof m.type !== 'string') continue;
    if (m.type === 'propose' && typeof m.id === 'string' && (answeredAt.get(m.id) ?? -1) > line.n) continue;
    if (m.type === 'ask' && typeof m.id === 'string' && (saidAt.get(m.id) ?? -1) > line.n) continue;
    const once = CREATING_TYPES.includes(m.type);
    if (once && (await alreadyApplied('assistant', project, consumedOf(await boardOf(project)), total, mark, line))) continue;
    try {
      if (line.at !== undefined && !usableAt(line.at)) throw new Error(badTimeText(line.at));
      const over = lineOverLimit(m);
      if (over) throw new Error(over);
      await applyLine(project, line);
    } catch (e) {
      notice(skippedText(line.n, errorMessage(e)));
    }
    if (once) await storeCount(project, line.n + 1, true);
  }
  if (stopped()) {
    await storeCount(project, total, true);
    return true;
  }
  await storeCount(project, total);
  return true;
}

const followers = new Map<string, () => void>();

/** Each followed project's assistant-log line count at the last read (the dock's "Syncing" line). */
export const logCounts = store<ReadonlyMap<string, number>>(new Map());

/** Follows the assistant log of every open project; stops the followers of projects no longer open. */
export async function followAssistantLogs(projects: readonly string[]): Promise<void> {
  for (const [p, stop] of followers) {
    if (!projects.includes(p)) {
      stop();
      followers.delete(p);
    }
  }
  for (const project of projects) {
    if (followers.has(project)) continue;
    checkId('project id', project);
    let stopped = false;
    let stopTail: (() => void) | null = null;
    followers.set(project, () => {
      stopped = true;
      stopTail?.();
    });
    const board = await boardOf(project);
    const count = consumedOf(board);
    const before = (await readLines('assistant', project)).slice(0, count);
    // Proposals filed before the count are open until an answer closes them; they wait for the human. Only the
    // assistant's own come back: signed with this run's key, or kept on the board as open by an earlier run, whose key
    // is gone with it.
    const dock = dockOf(project);
    const kept = new Set(ownOpenOf(board));
    for (const [n, line] of before.entries()) {
      const m = line.morvex;
      if (!isObject(m)) continue;
      if (m.type === 'propose') {
        if (!kept.has(n) && !(await signedLine(line))) continue;
        const p = normalizeProposal(m);
        if (p) {
          dock.open.add(p);
          ownProposalsOf(project).set(p.id, n);
        }
      } else if (m.type === 'answer' && typeof m.proposal === 'string' && (await signedLine(line))) dock.open.close(m.proposal);
    }
    proposalsChanged();
    if (stopped) continue;
    stopTail = tail(
      'assistant',
      project,
      (lines, total, mark) => inChain(`assistant-log\n${project}`, () => batch(project, lines, total, mark, () => stopped)),
      (t) => notice(t),
      count,
      (n) => logCounts.set((m) => (m.get(project) === n ? m : new Map(m).set(project, n))),
    );
  }
}

/** Stops following one project's assistant log (a project being deleted: its folder goes next). */
export function unfollowAssistantLog(project: string): void {
  followers.get(project)?.();
  followers.delete(project);
  ownProposals.delete(project);
}

/** Stops every follower and forgets the questions and the shown log (tests, the window's end). */
export function stopAssistantLogs(): void {
  for (const stop of followers.values()) stop();
  followers.clear();
  ownProposals.clear();
  questions.clear();
  settledAsks.clear();
}

// ---- Card-log handlers ----

/** A card agent's "create" line files a card with actor "agent". */
async function onCreate(work: LineWork): Promise<void> {
  const m = work.line.morvex!;
  // An id that can never name a card is not retried: the lines behind it must not wait on it.
  try {
    checkId('card id', typeof m.id === 'string' ? m.id : '');
  } catch (e) {
    throw new LineSkipped(errorMessage(e));
  }
  await fileCard(work.project.id, m, typeof work.line.at === 'number' ? work.line.at : undefined, 'agent');
}

/** An action turn's "propose" line: answered only while the turn runs. */
async function onPropose(work: LineWork): Promise<void> {
  if (!work.inTurn || !work.card) return;
  const m = work.line.morvex!;
  const action = runner.get().runningActions(work.card.id)[0] ?? null;
  const record = await proposeFromAction(work.project.id, work.card.id, action, m, () => readLines('assistant', work.project.id));
  if (!record || typeof m.id !== 'string') return;
  await writeAnswer(work.project.id, m.id, record, typeof work.line.at === 'number' ? work.line.at : undefined);
}

/** Registers the card log's "create" and "propose" handlers. */
export function bindAssistantLog(): void {
  registerLineHandler('create', onCreate);
  registerLineHandler('propose', onPropose);
}

// ---- The assistant panel's handlers ----

/** A chat of the assistant panel: its project, tab and agent. */
export interface ChatRef {
  project: string;
  tab: string;
  agent: string;
}

/** The tab the panel shows for the open project (the panel binds it). */
let shownTab: () => string | null = () => null;
export const setShownTab = (f: () => string | null) => void (shownTab = f);

/** Changes one existing tab of the chat's project; a tab not in the list changes nothing. */
function changeTab(chat: ChatRef, change: (tab: AssistantTab) => AssistantTab): Promise<Board> {
  return setBoard(chat.project, (old) => (assistantTabs(old).some((t) => t.id === chat.tab) ? withTab(old, chat.tab, change) : old));
}

/** A chat's conversation changed; an empty id (a new conversation) also drops that tab's applied proposals. */
export async function onSession(chat: ChatRef, sessionId: string): Promise<void> {
  if (sessionId === '' && openProject() === chat.project) {
    const dock = dockOf(chat.project);
    dock.applied = dock.applied.filter((a) => (a.proposal.tab ?? '1') !== chat.tab);
  }
  await changeTab(chat, (t) => {
    const next: Record<string, unknown> = { ...t, ...sessionIdPatch(t, chat.agent, sessionId) };
    for (const [k, v] of Object.entries(next)) if (v === undefined) delete next[k];
    return next as AssistantTab;
  });
}

/** A chat's title: a named tab keeps its title unless the human gives one. */
export async function onTitle(chat: ChatRef, title: string, by?: string): Promise<void> {
  await changeTab(chat, (t) => {
    if (!title) {
      const { title: _t, named: _n, last: _l, unread: _u, ...rest } = t;
      return rest as AssistantTab;
    }
    if (t.named && by !== 'human') return t;
    return by ? { ...t, title, named: by } : { ...t, title };
  });
}

/** A chat's activity: the time, and the last message with its unread mark. */
export async function onActivity(chat: ChatRef, last?: string): Promise<void> {
  const at = new Date(host().now()).toISOString();
  const seen = openProject() === chat.project && shownTab() === chat.tab;
  await changeTab(chat, (t) => {
    if (last === undefined) {
      const { unread: _u, ...rest } = t;
      return { ...(rest as AssistantTab), at };
    }
    const next: AssistantTab = { ...t, at, last };
    if (seen) delete next.unread;
    else next.unread = true;
    return next;
  });
}

/** What the one who asked gets: the reply, or why there is none. */
export type AskAnswer = { reply: string } | { error: string };

/** Callers waiting for the answer to a question, by question id. */
const waiting = new Map<string, (answer: AskAnswer) => void>();

/** The answer to a question once its turn ends, or once the question is dropped on the way (as an error). */
export const awaitAnswer = (ask: string) => new Promise<AskAnswer>((resolve) => waiting.set(ask, resolve));

/** Stops waiting for a question that was never filed. */
export const forgetAnswer = (ask: string) => void waiting.delete(ask);

function tellWaiter(ask: string, text: string, failed: boolean): void {
  const resolve = waiting.get(ask);
  waiting.delete(ask);
  resolve?.(failed ? { error: text } : { reply: text });
}

function unqueue(project: string, ask: string): readonly Ask[] {
  settledAsks.add(ask);
  const list = (questions.get(project) ?? []).filter((q) => q.id !== ask);
  if (list.length > 0) questions.set(project, list);
  else questions.delete(project);
  return list;
}

/**
 * A queued question was answered (a turn's reply) or dropped (`failed`: interrupted, cleared, closed, refused): it
 * leaves the queue, the answer goes to the log as a "said" line, and the one who asked gets the reply or the error.
 */
export async function onAnswered(chat: ChatRef, ask: string, text: string, failed = false): Promise<void> {
  const list = unqueue(chat.project, ask);
  try {
    await setOpenQuestions(
      chat.project,
      list.map((q) => q.id),
    );
  } catch {
    // A host without the quit flow has no list to keep.
  }
  try {
    // The `what` sentences read no live counts.
    const ctx = { board: await boardOf(chat.project), project: await projectRecord(chat.project), working: 0, limit: 0 };
    const confirm = confirmationLine(openProposals(chat.project), ctx);
    const line = confirm ? `${text}\n\n${confirm}` : text;
    await appendEvent('assistant', { type: 'said', ask, text: line }, chat.project);
  } finally {
    tellWaiter(ask, text, failed);
  }
}

/** A question answered on the way out (quitting, a deleted project): it leaves the queue and its waiter gets the text as an error. */
export function settleQuestion(project: string, ask: string, text: string): void {
  unqueue(project, ask);
  tellWaiter(ask, text, true);
}

/** A chat's problem, named by its project when that is not the open one. */
export function onProblem(chat: ChatRef, text: string): void {
  const name = projectById(chat.project)?.name ?? chat.project;
  notice(openProject() === chat.project ? text : `In ${name}: ${text}`);
}

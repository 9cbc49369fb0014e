/// The board store: `board.json` read and written whole, the open project's board in memory, and the one entry
/// (`setBoard`) every card change passes through, with the base-follow rewrite and the move history applied.
import { host, readTextIfAny } from '../base/host';
import { attentionPath, boardPath, boardReadPath, projectReadPath } from '../base/paths';
import { jsonPieces, jsonText, writeAtomic } from '../base/atomicWrite';
import { inChain } from '../base/chain';
import { droppedText, idLike, inheritedName } from '../project/project';
import { freezeData, isObject } from '../base/objects';

/** Who acted on a card. The merge queue moves cards without an actor. */
export type Actor = 'you' | 'agent' | 'assistant' | 'gate';

/** One entry of a card's column history. */
interface Move {
  column: string;
  at: string;
  by?: string;
}

/** A run record of an action on a card or the project, per repo or key (the action runner writes it); times are ms. */
export interface RunRecord {
  startedAt?: number;
  /** When it ended; absent while it runs, and after a restart mid-run (abandoned). */
  at?: number;
  error?: string;
  /** The failure happened in the human's own checkout: no agent may be asked. */
  inCheckout?: boolean;
  sha?: string;
  reply?: string;
  stopped?: boolean;
  denied?: string[];
  /** Why a borrowed worktree was not given back. */
  kept?: string;
  session?: string;
  window?: string;
  pane?: string;
  decision?: { open: boolean; because?: string };
  filed?: number;
  held?: string;
  skipped?: string;
  via?: string;
  scriptError?: string;
  fixed?: boolean;
  [key: string]: unknown;
}

/** A card of the board; keys the engine does not know are kept as read. */
export interface Card {
  id: string;
  title: string;
  body?: string;
  column: string;
  createdAt?: string;
  columnSince?: string;
  lastActor?: string;
  lastActedAt?: string;
  moves?: Move[];
  archivedAt?: string;
  repos?: string[];
  mergeOrder?: string[];
  baseByRepo?: Record<string, string>;
  targetByRepo?: Record<string, string>;
  branch?: string;
  agent?: string;
  model?: string;
  ticket?: string;
  feature?: string;
  startsAfter?: string[];
  fields?: Record<string, string | Record<string, string>>;
  fieldsSetBy?: Record<string, Setter | Record<string, Setter>>;
  port?: number;
  started?: boolean;
  ranAt?: string;
  stopped?: boolean;
  lent?: string[];
  doneBlocked?: string;
  doneRefused?: string;
  gateBlocked?: string;
  mergeStateByRepo?: Record<string, string>;
  pushFailedByRepo?: Record<string, string>;
  ranByAction?: Record<string, Record<string, RunRecord>>;
  [key: string]: unknown;
}

/** The board file; unknown top-level keys are kept as read and written back unchanged. */
export interface Board {
  version: number;
  tasks: Card[];
  selected?: string;
  [key: string]: unknown;
}

/** Who set a card field value. */
export interface Setter {
  by: string;
  action?: string;
  at: string;
}

/** The board of a project without a board file. */
const emptyBoard = (): Board => ({ version: 2, tasks: [] });

/** Times on the board: ISO-8601 with milliseconds, UTC. */
export const isoNow = () => new Date(host().now()).toISOString();

/**
 * The project's `board.json`: the empty board when the file is missing, else the parsed object (without the legacy
 * `maxConcurrent`) laid over the empty board. A file that does not parse, is not an object or holds a `tasks` that is
 * not a list throws "<path>: <why>"; nothing is ever written over such a file.
 */
export async function readBoard(project: string): Promise<Board> {
  const path = boardReadPath(project);
  const text = await readTextIfAny(path);
  if (text === null) return emptyBoard();
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (e) {
    throw new Error(`${path}: ${(e as Error).message}`);
  }
  if (!isObject(value)) throw new Error(`${path}: the board is not a JSON object.`);
  if ('tasks' in value && !Array.isArray(value.tasks)) throw new Error(`${path}: its "tasks" is not a list.`);
  delete value.maxConcurrent;
  const board = Object.assign(emptyBoard(), value) as Board;
  const { tasks, left, notes } = validCards(path, board.tasks as unknown[]);
  leftOut.set(project, left);
  droppedByBoard.set(project, notes);
  return freezeData({ ...board, tasks });
}

// ---- What a read left out ----

// Per project: the entries of `tasks` the last read left out, with their places, so every write puts them back and
// the person's file never loses them; and the sentences naming them.
const leftOut = new Map<string, { at: number; value: unknown }[]>();
const droppedByBoard = new Map<string, string[]>();

/** The sentences naming the cards the last read of the project's board left out. */
export const boardFileNotes = (project: string): string[] => droppedByBoard.get(project) ?? [];

/**
 * The cards a board can draw, the entries left out with their places, and a sentence for each: an entry that is not
 * an object with a usable id, or whose column is a name every object answers to. Mistyped keys of a card are the
 * views' to read as their defaults (`drawable`).
 */
function validCards(path: string, list: unknown[]): { tasks: Card[]; left: { at: number; value: unknown }[]; notes: string[] } {
  const tasks: Card[] = [];
  const left: { at: number; value: unknown }[] = [];
  const notes: string[] = [];
  list.forEach((value, at) => {
    let why: string | null = null;
    if (!isObject(value) || !idLike(value.id)) why = 'is not a card';
    else if (typeof value.column === 'string' && inheritedName(value.column)) why = `is in a column called ${value.column}, which no board has`;
    if (why === null) tasks.push(value as Card);
    else {
      left.push({ at, value });
      notes.push(droppedText(path, `card ${at + 1} ${why}`));
    }
  });
  return { tasks, left, notes };
}

/** The board as its file holds it: the entries the read left out back in their places. */
function withLeftOut(project: string, board: Board): Board {
  const left = leftOut.get(project) ?? [];
  if (left.length === 0) return board;
  const tasks: unknown[] = board.tasks.slice();
  for (const { at, value } of left) tasks.splice(Math.min(at, tasks.length), 0, value);
  return { ...board, tasks: tasks as Card[] };
}

// ---- The window's boards ----

// The open project and its board in memory; boards last given to `writeBoard`, per project, without `selected`.
// Every board the store reads or holds is frozen all the way down (`freezeData`): a change made in place, which would
// reach views and the file unseen, throws instead, and the writer may keep each card's text by the card's identity.
let openId: string | null = null;
let memory: Board | null = null;
const cache = new Map<string, Board>();
const drawers = new Set<(project: string, board: Board) => void>();

/** Makes a project the open one, with its board in memory (drawn at once). */
export function openBoard(project: string, board: Board): void {
  openId = project;
  memory = freezeData(board);
  draw(project, board);
}

/** No project is open any more; its board stays in the cache. */
export function closeBoard(): void {
  openId = null;
  memory = null;
}

/** The open project's id, or null. */
export const openProject = () => openId;

/** The board last written for a project, with `selected` removed; null when none was written in this window. */
export function cachedBoard(project: string): Board | null {
  return cache.get(project) ?? null;
}

/** Calls the listener with every board that becomes the open board; answers the function that removes it. */
export function onBoardDrawn(listener: (project: string, board: Board) => void): () => void {
  drawers.add(listener);
  return () => drawers.delete(listener);
}

function draw(project: string, board: Board): void {
  for (const d of drawers) d(project, board);
}

/** Forgets every board of the window (tests). */
export function resetBoards(): void {
  closeBoard();
  cache.clear();
  drawers.clear();
  leftOut.clear();
  droppedByBoard.clear();
}

function remember(project: string, board: Board): void {
  const { selected: _selected, ...rest } = board;
  cache.set(project, freezeData(rest) as Board);
}

async function store(project: string, path: string, board: Board): Promise<void> {
  await writeAtomic(path, jsonPieces(withLeftOut(project, board)));
}

/**
 * Records the board as the project's cached board, then writes it whole in the file's chain. A failed write rejects
 * this call only; the chain goes on.
 */
export async function writeBoard(project: string, board: Board): Promise<void> {
  freezeData(board);
  remember(project, board);
  return inFileChain(project, 'board.json', boardPath, (path) => store(project, path, board));
}

/**
 * Runs a job in the chain of one project file. The chain is keyed by a name known at once, so jobs queue in the order
 * they were issued even though finding the file's folder takes a turn of I/O.
 */
function inFileChain<T>(project: string, file: string, pathOf: (project: string) => Promise<string>, job: (path: string) => Promise<T>): Promise<T> {
  return inChain(`${project}/${file}`, async () => job(await pathOf(project)));
}

/** A new board, or how to make it from the board before the change. */
type Change = Board | ((old: Board) => Board);

const apply = (change: Change, old: Board) => (typeof change === 'function' ? change(old) : change);

/**
 * The engine's single entry for changes. The open project's change applies to the board in memory at once (so the
 * next change sees it before its write lands) and is drawn; another project's change reads, changes and writes inside
 * the file's chain, on the board its turn sees, so concurrent changes to a closed project are never lost. The
 * base-follow rewrite and the move history are applied before each write. Answers the new board.
 */
export function setBoard(project: string, change: Change, now?: string): Promise<Board> {
  return changeBoard(project, (old) => finish(old, apply(change, old), now));
}

/**
 * Changes applied in turn, each as `setBoard` applies one (the move history sees each step, with its own stamp), and
 * written once.
 */
export function setBoardInTurn(project: string, changes: readonly ((old: Board) => Board)[], now?: string): Promise<Board> {
  return changeBoard(project, (old) => changes.reduce((board, change) => finish(board, change(board), now), old));
}

async function changeBoard(project: string, step: (old: Board) => Board): Promise<Board> {
  if (project === openId && memory) {
    const old = memory;
    const next = freezeData(step(old));
    memory = next;
    draw(project, next);
    await writeBoard(project, next);
    return next;
  }
  return inFileChain(project, 'board.json', boardPath, async (path) => {
    const old = cache.get(project) ?? (await readBoard(project));
    const next = freezeData(step(old));
    remember(project, next);
    await store(project, path, next);
    return next;
  });
}

function finish(old: Board, next: Board, now?: string): Board {
  return recordMoves(old, baseFollow(old, next), now);
}

/** The open project's board in memory, else the project's file. */
export async function boardOf(project: string): Promise<Board> {
  if (project === openId && memory) return memory;
  return readBoard(project);
}

/**
 * Changes a board by a function without the move history or the base-follow rewrite (for records that move no card,
 * such as the assistant's tabs). A closed project's change runs inside the file's chain like `setBoard`'s. A change
 * that answers the board it was given is no change: nothing is drawn or written.
 */
export async function updateBoard(project: string, change: (old: Board) => Board): Promise<Board> {
  if (project === openId && memory) {
    const old = memory;
    const next = freezeData(change(old));
    // Rewriting the whole file for nothing costs as much as a real change on a large board.
    if (next === old) return old;
    memory = next;
    draw(project, next);
    await writeBoard(project, next);
    return next;
  }
  return inFileChain(project, 'board.json', boardPath, async (path) => {
    const old = cache.get(project) ?? (await readBoard(project));
    const next = freezeData(change(old));
    if (next === old) return old;
    remember(project, next);
    await store(project, path, next);
    return next;
  });
}

/** The card with that id, or null. */
export const cardIn = (board: Board, id: string): Card | null => board.tasks.find((c) => c.id === id) ?? null;

/** The card with the patch merged in; a key given as undefined is removed. */
export function patched(card: Card, patch: Partial<Card>): Card {
  const next: Card = { ...card };
  for (const [key, value] of Object.entries(patch)) {
    if (value === undefined) delete next[key];
    else next[key] = value;
  }
  return next;
}

/** Shallow-merges the patch into the card with that id (a key given as undefined removes it); answers the new board. */
export function patchCard(project: string, id: string, patch: Partial<Card>, now?: string): Promise<Board> {
  return setBoard(project, (old) => ({ ...old, tasks: old.tasks.map((c) => (c.id === id ? patched(c, patch) : c)) }), now);
}

/** `lastActor` and `lastActedAt` of an act; nothing without an actor. */
export function stamp(actor: string | null | undefined, now: string): Partial<Card> {
  return actor ? { lastActor: actor, lastActedAt: now } : {};
}

/** Appends the card to the board and selects it. */
export function addCard(project: string, card: Card): Promise<Board> {
  return setBoard(project, (old) => ({ ...old, tasks: [...old.tasks, card], selected: card.id }));
}

// ---- Move history ----

/**
 * The card a board held before under the same id, or undefined; `wasOf(card, i)` for the card at place i of the new
 * board. A change keeps most cards as they were and where they were, so the old board is indexed only when needed.
 */
function formerCards(old: Board): (card: Card, i: number) => Card | undefined {
  let byId: Map<string, Card> | null = null;
  return (card, i) => {
    const same = old.tasks[i];
    if (same?.id === card.id) return same;
    byId ??= new Map(old.tasks.map((c) => [c.id, c]));
    return byId.get(card.id);
  };
}

/** Appends a move entry to every card whose column changed between the boards; the new board when nothing moved. */
export function recordMoves(old: Board, next: Board, now?: string): Board {
  const wasOf = formerCards(old);
  let moved = false;
  const tasks = next.tasks.map((card, i) => {
    // A card the change left as it was cannot have moved.
    if (card === old.tasks[i]) return card;
    const was = wasOf(card, i);
    if (!was || was.column === card.column) return card;
    moved = true;
    const stamped = card.lastActedAt && card.lastActedAt !== was.lastActedAt;
    const entry: Move = stamped
      ? { column: card.column, at: card.lastActedAt!, ...(card.lastActor ? { by: card.lastActor } : {}) }
      : { column: card.column, at: now ?? isoNow() };
    return { ...card, moves: [...(card.moves ?? []), entry] };
  });
  return moved ? { ...next, tasks } : next;
}

// ---- Branches ----

const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v !== '';

/** The branch a card lands on in a repo: its target there, else its base; null when neither. */
export function landingBranch(card: Card, repo: string): string | null {
  const target = card.targetByRepo?.[repo];
  if (nonEmpty(target)) return target;
  const base = card.baseByRepo?.[repo];
  return nonEmpty(base) ? base : null;
}

/** True when the card's `started` or `ranAt` is set. */
export const hasRun = (card: Card) => Boolean(card.started) || Boolean(card.ranAt);

/** The landing branch of the last card among `ids` (in that order) that works in the repo and has one. */
export function lastLanding(ids: readonly string[], cards: { get(id: string): Card | undefined }, repo: string): string | null {
  let found: string | null = null;
  for (const id of ids) {
    const c = cards.get(id);
    if (!c || !(c.repos ?? []).includes(repo)) continue;
    found = landingBranch(c, repo) ?? found;
  }
  return found;
}

/**
 * Cards that wait for others and have never run follow their predecessors' landing branch: when a predecessor's
 * landing branch changes in a repo, the waiting card's base there moves along, down whole chains in one write. A card
 * and repo are rewritten at most once per write.
 */
export function baseFollow(old: Board, next: Board): Board {
  const wasOf = formerCards(old);
  const changedLanding = next.tasks.some((c, i) => {
    if (c === old.tasks[i]) return false;
    const was = wasOf(c, i);
    if (!was) return false;
    const repos = new Set([...(c.repos ?? []), ...(was.repos ?? [])]);
    return [...repos].some((r) => landingBranch(c, r) !== landingBranch(was, r));
  });
  if (!changedLanding) return next;

  const before = new Map(old.tasks.map((c) => [c.id, c]));
  const tasks = next.tasks.slice();
  const rewritten = new Set<string>();
  for (let changed = true; changed;) {
    changed = false;
    const now = new Map(tasks.map((c) => [c.id, c]));
    const then = new Map([...now].map(([id, c]) => [id, before.get(id) ?? c]));
    tasks.forEach((card, i) => {
      if (!before.has(card.id) || hasRun(card) || card.column === 'done') return;
      const ids = card.startsAfter ?? [];
      for (const repo of card.repos ?? []) {
        const key = `${card.id}\n${repo}`;
        if (rewritten.has(key)) continue;
        const was = lastLanding(ids, then, repo);
        const is = lastLanding(ids, now, repo);
        const current = tasks[i]!;
        if (!was || !is || was === is || current.baseByRepo?.[repo] !== was) continue;
        const baseByRepo = { ...current.baseByRepo, [repo]: is };
        let targetByRepo: Record<string, string> | undefined = { ...(current.targetByRepo ?? {}) };
        if (targetByRepo[repo] === is) delete targetByRepo[repo];
        if (Object.keys(targetByRepo).length === 0) targetByRepo = undefined;
        const nextCard: Card = { ...current, baseByRepo };
        if (targetByRepo) nextCard.targetByRepo = targetByRepo;
        else delete nextCard.targetByRepo;
        tasks[i] = nextCard;
        rewritten.add(key);
        changed = true;
      }
    });
  }
  return { ...next, tasks };
}

// ---- Lent worktrees ----

/** The repos whose worktree a card lent to action runs: lend adds once, repay removes (the key goes when empty). */
export function lentList(card: Card) {
  return {
    lend: (repo: string): Card => ((card.lent ?? []).includes(repo) ? card : { ...card, lent: [...(card.lent ?? []), repo] }),
    repay: (repo: string): Card => {
      const left = (card.lent ?? []).filter((r) => r !== repo);
      const next: Card = { ...card, lent: left };
      if (left.length === 0) delete next.lent;
      return next;
    },
    owed: (repo: string): boolean => (card.lent ?? []).includes(repo),
  };
}

// ---- Archive ----

/** Why a card's clean-up did not finish, or null. `cleaning` says a clean-up runs now. */
export function cleanUpProblem(card: Card, cleaning = false): string | null {
  if (card.doneBlocked) return card.doneBlocked;
  if (!cleaning && card.column === 'done' && card.started) return 'Cleanup did not finish. The app stopped before the worktree was removed.';
  return null;
}

/** A Done card on the board without a clean-up problem and without push failures. */
export function archivable(card: Card, cleaning = false): boolean {
  return (
    card.column === 'done' && !card.archivedAt && cleanUpProblem(card, cleaning) === null && Object.keys(card.pushFailedByRepo ?? {}).length === 0
  );
}

/** Archives every archivable card of the board at once, with one time. */
export function archiveDone(project: string, cleaning: (id: string) => boolean = () => false, now?: string): Promise<Board> {
  const at = now ?? isoNow();
  return setBoard(project, (old) => ({
    ...old,
    tasks: old.tasks.map((c) => (archivable(c, cleaning(c.id)) ? { ...c, archivedAt: at } : c)),
  }));
}

/** Brings an archived card back onto the board. */
export const unarchive = (project: string, id: string) => patchCard(project, id, { archivedAt: undefined });

// ---- Assistant tabs ----

/** One chat tab of the project assistant. */
export interface AssistantTab {
  id: string;
  title?: string;
  named?: string;
  last?: string;
  unread?: boolean;
  at?: string;
  claudeSessionId?: string;
  codexSessionId?: string;
  sessionIds?: Record<string, string>;
  [key: string]: unknown;
}

const CONVERSATION_KEYS = ['claudeSessionId', 'codexSessionId', 'sessionIds'] as const;

/**
 * The assistant's tabs as the board holds them. An older board keeps the conversation ids on the `assistant` record
 * itself; it reads as one tab "1" carrying them. An empty `tabs` reads as one tab "1" without a conversation.
 */
export function assistantTabs(board: Board): AssistantTab[] {
  const assistant = isObject(board.assistant) ? board.assistant : {};
  const tabs = Array.isArray(assistant.tabs) ? (assistant.tabs.filter(isObject) as AssistantTab[]) : null;
  if (tabs && tabs.length > 0) return tabs;
  const first: AssistantTab = { id: '1' };
  if (!tabs) for (const k of CONVERSATION_KEYS) if (assistant[k] !== undefined) first[k] = assistant[k] as never;
  return [first];
}

/**
 * The board with one tab changed (added when missing). The tabs are written out, so ids an older board kept on the
 * `assistant` record move into tab "1" and leave that record. Clearing a tab's title also clears `named`, `last` and
 * `unread`.
 */
export function withTab(board: Board, id: string, change: (tab: AssistantTab) => AssistantTab): Board {
  const assistant: Record<string, unknown> = { ...(isObject(board.assistant) ? board.assistant : {}) };
  let tabs = assistantTabs(board);
  if (!tabs.some((t) => t.id === id)) tabs = [...tabs, { id }];
  tabs = tabs.map((t) => {
    if (t.id !== id) return t;
    const next = change(t);
    if (t.title && !next.title) for (const k of ['title', 'named', 'last', 'unread']) delete next[k];
    return next;
  });
  for (const k of CONVERSATION_KEYS) delete assistant[k];
  assistant.tabs = tabs;
  return { ...board, assistant };
}

// ---- Attention file ----

/** `attention.json`: the cards that need the person, by card id. */
interface Attention {
  cards: Record<string, { reason: string; since: string }>;
  [key: string]: unknown;
}

/** The project's attention file; a missing one holds no card, an unreadable one throws "<path>: <why>". */
export async function readAttention(project: string): Promise<Attention> {
  const path = projectReadPath(project, 'attention.json');
  const h = host();
  if (!(await h.fileExists(path))) return { cards: {} };
  let value: unknown;
  try {
    value = JSON.parse(await h.readText(path));
  } catch (e) {
    throw new Error(`${path}: ${(e as Error).message}`);
  }
  if (!isObject(value) || ('cards' in value && !isObject(value.cards))) throw new Error(`${path}: the attention file is not an object of cards.`);
  return { cards: {}, ...value } as Attention;
}

/** Writes the attention file whole (pretty-printed, a trailing newline) inside its write chain. */
export function writeAttention(project: string, attention: Attention): Promise<void> {
  return inFileChain(project, 'attention.json', attentionPath, (path) => writeAtomic(path, jsonText(attention)));
}

/** Changes the attention file inside its write chain, on the file its turn sees; answers what was written. */
export async function updateAttention(project: string, change: (old: Attention) => Attention): Promise<Attention> {
  return inFileChain(project, 'attention.json', attentionPath, async (path) => {
    const next = change(await readAttention(project));
    await writeAtomic(path, jsonText(next));
    return next;
  });
}

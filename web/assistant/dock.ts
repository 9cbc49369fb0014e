/// The assistant dock's side of the board: its controls (./dockControls.ts) and the rules its view draws.
import type { AssistantTab, Card } from '../board/board';
import { labelOf, nextColumn } from '../board/columns';
import type { ProjectRecord } from '../project/project';
import { ASK_ALWAYS, autoApplicable, namedCards, type Proposal } from '../proposals/intake';
import { approveWarning, draftOf } from '../review/drafts';
import type { Touched } from './chat';
import { plural } from '../base/plural';

export * from './dockControls';

// ---- The dock's rules: chat rows and groups, ages, counts, the proposal notes, touched cards, next steps ----

const NEW_NAME = 'New';
const WORKING_LAST = 'Working…';
export const CHATS_HEAD = 'Chats';
export const NEW_CONVERSATION = 'New conversation';
export const CLOSE_WORKING = 'Ends the running turn.';
export const AUTO_ON_TITLE = 'Auto-apply is on. Done and delete still need approval.';
export const AUTO_OFF_TITLE = 'Ask before applying proposals.';
export const PICKER_TITLE = 'Agent and model for the project assistant. A running conversation keeps its current choice.';
export const GIVE_INSTRUCTIONS = 'Give instructions…';
export const EXAMPLES = ["What's waiting on me?", 'Split a ticket into cards', "Why hasn't 8f21 landed?"];
export const SUGGEST_FIRST = 'Suggest a first card';
export const WHAT_CAN_I_ASK = 'What can I ask you?';
export const SUGGEST_FIRST_TEXT =
  'Read the repo and suggest three small first cards, each with what it changes and why. File none of them until I pick one; then file it and start it. If the repo is nearly empty, suggest a sketch or a document to start from instead.';
export const HINT_WORKING = '⏎ send · ⌃C stop · ⎋ collapse';
export const HINT_IDLE = '⏎ send · ⎋ collapse';
const REQUIRED_MISSING = 'Complete the required fields on the Task tab first.';
const NO_TITLE_DOCK = 'The card has no title. Open it and give it one.';

/** "Syncing <n> board change…": the log's lines the board has not applied yet; null when none. */
export const syncingText = (n: number) => (n > 0 ? `Syncing ${plural(n, 'board change', 'board changes')}…` : null);

type ChatState = 'waiting' | 'broken' | 'running' | 'unread' | 'idle';

/** A chat as the list draws it. */
export interface ChatRow {
  id: string;
  name: string;
  state: ChatState;
  /** Distinct cards waiting in the tab's proposals; 0 for none. */
  count: number;
  at: number | null;
  last: string;
}

/** What the conversation of a tab says about it now (absent when the tab has none in this window). */
interface ChatLive {
  state: 'idle' | 'working' | 'blocked';
  /** While working: the last line of the reply so far, or null. */
  reply: string | null;
}

/** The tab of a proposal; a card action's proposal has none and counts as tab "1". */
export const tabOf = (p: Proposal) => p.tab ?? '1';

/** The distinct cards named by the open proposals. */
function waitingCards(open: readonly Proposal[], stepped: (p: Proposal) => ReadonlySet<string> = () => new Set()): string[] {
  const out: string[] = [];
  for (const p of open) for (const id of namedCards(p)) if (!stepped(p).has(id) && !out.includes(id)) out.push(id);
  return out;
}

export function chatRow(tab: AssistantTab, live: ChatLive | null, open: readonly Proposal[]): ChatRow {
  const mine = open.filter((p) => tabOf(p) === tab.id);
  const at = typeof tab.at === 'string' ? Date.parse(tab.at) : NaN;
  const state: ChatState =
    mine.length > 0
      ? 'waiting'
      : live?.state === 'blocked'
        ? 'broken'
        : live?.state === 'working'
          ? 'running'
          : tab.unread === true
            ? 'unread'
            : 'idle';
  return {
    id: tab.id,
    name: typeof tab.title === 'string' && tab.title !== '' ? tab.title : NEW_NAME,
    state,
    count: waitingCards(mine).length,
    at: Number.isFinite(at) ? at : null,
    last: state === 'running' ? (live?.reply ?? WORKING_LAST) : typeof tab.last === 'string' ? tab.last : '',
  };
}

/** "now" while running or under a minute, then minutes, hours, days. */
export function ageText(at: number | null, now: number, running: boolean): string {
  if (running || at === null) return running ? 'now' : '';
  const s = Math.max(0, now - at) / 1000;
  if (s < 60) return 'now';
  if (s < 3600) return `${Math.floor(s / 60)}m`;
  if (s < 86400) return `${Math.floor(s / 3600)}h`;
  return `${Math.floor(s / 86400)}d`;
}

type GroupName = 'Waiting on you' | 'Running' | 'Recent' | 'Older';
const DAY_MS = 24 * 3600 * 1000;

/** The list's groups in order, each newest first (rows without a time last); empty groups left out. */
export function chatGroups(rows: readonly ChatRow[], now: number): { name: GroupName; rows: ChatRow[] }[] {
  const groupOf = (r: ChatRow): GroupName =>
    r.state === 'waiting' || r.state === 'broken'
      ? 'Waiting on you'
      : r.state === 'running'
        ? 'Running'
        : r.at !== null && now - r.at < DAY_MS
          ? 'Recent'
          : 'Older';
  const order: GroupName[] = ['Waiting on you', 'Running', 'Recent', 'Older'];
  const newest = (a: ChatRow, b: ChatRow) => (b.at ?? -Infinity) - (a.at ?? -Infinity);
  return order.map((name) => ({ name, rows: rows.filter((r) => groupOf(r) === name).sort(newest) })).filter((g) => g.rows.length > 0);
}

/** "<n> chats · <k> wait on you". */
export function chatsHead(rows: readonly ChatRow[]): string {
  const k = rows.filter((r) => r.state === 'waiting' || r.state === 'broken').length;
  const head = plural(rows.length, 'chat', 'chats');
  return k > 0 ? `${head} · ${plural(k, 'waits', 'wait')} on you` : head;
}

/** What auto mode's reach is judged by: the project as stored, the working-agent limit in use, the board's cards. */
type Reach = [project: ProjectRecord | null, limit?: number | null, cards?: readonly Card[] | null];

/** Why the person is asked: the "Morvex · <why>" line of an open proposal card. */
export function whyAsked(p: Proposal, auto: boolean, ...reach: Reach): string {
  if (p.task !== undefined) return "a card's action asked";
  if (autoApplicable(p, ...reach)) {
    if (auto) return 'no turn behind this one';
    return p.tool === 'move_task' ? 'not the move you asked for' : 'asked every time';
  }
  return p.tool === 'move_task' && p.args.column === 'done' ? 'Done is always asked' : 'always asked';
}

/** Whether auto mode applies to the proposal, as the card's note says. */
export function autoNote(p: Proposal, auto: boolean, ...reach: Reach): string {
  if (p.task !== undefined || ASK_ALWAYS.includes(p.tool) || !autoApplicable(p, ...reach)) return 'auto mode never covers this';
  return auto ? 'auto mode is on' : 'auto mode is off';
}

const VERB: Record<string, string> = { move_task: 'move', update_task: 'edit', reorder_task: 'reorder', reset_task: 'reset', delete_task: 'delete' };

/** A row of "Waiting on you": a card named by an open proposal, and the move that steps it alone. */
interface WaitingRow {
  card: string;
  title: string;
  column: string;
  verb: string;
  /** The `move_task` naming the card, for its "Move to <column>" button. */
  move: Proposal | null;
  moveTo: string | null;
}

/**
 * One row per card named in the tab's open proposals (the first proposal naming it gives the verb), cards a move
 * already stepped left out of that move; a row takes the button of a `move_task` that names its card.
 */
export function waitingRows(
  open: readonly Proposal[],
  stepped: (p: Proposal) => ReadonlySet<string>,
  cards: readonly Card[],
  project: ProjectRecord,
): WaitingRow[] {
  const rows: WaitingRow[] = [];
  for (const p of open) {
    const verb = VERB[p.tool];
    if (!verb) continue;
    const move = p.tool === 'move_task' && typeof p.args.column === 'string' ? p : null;
    for (const id of namedCards(p)) {
      if (stepped(p).has(id)) continue;
      const had = rows.find((r) => r.card === id);
      if (had) {
        if (move && !had.move) Object.assign(had, { move, moveTo: labelOf(project, String(move.args.column)) });
        continue;
      }
      const card = cards.find((c) => c.id === id);
      rows.push({
        card: id,
        title: card?.title || id,
        column: card ? labelOf(project, card.column) : '',
        verb,
        move,
        moveTo: move ? labelOf(project, String(move.args.column)) : null,
      });
    }
  }
  return rows;
}

type TouchedGroup = 'Filed' | 'Commented' | 'Changed' | 'Read';
const GROUP_OF: Record<string, TouchedGroup> = { filed: 'Filed', commented: 'Commented', changed: 'Changed', read: 'Read' };

/** A row of the touched-cards groups. */
interface TouchedRow {
  card: string;
  title: string;
  /** The column label now, or "deleted". */
  column: string;
  /** "· filed", "· 2 comments", "· moved from Ready", joined. */
  notes: string[];
  gone: boolean;
}

/** The touched cards by group (Filed, Commented, Changed, Read), waiting cards and cards gone without a column left out. */
export function touchedGroups(
  map: ReadonlyMap<string, Touched>,
  cards: readonly Card[],
  waiting: ReadonlySet<string>,
  project: ProjectRecord,
): { name: TouchedGroup; rows: TouchedRow[] }[] {
  const groups = new Map<TouchedGroup, TouchedRow[]>();
  for (const [id, t] of map) {
    if (waiting.has(id) || !t.did) continue;
    const card = cards.find((c) => c.id === id);
    if (!card && t.column === undefined) continue;
    const notes: string[] = [];
    if (card) {
      if (t.did === 'commented') notes.push(`· ${plural(t.comments, 'comment', 'comments')}`);
      if (t.did === 'filed') notes.push('· filed');
      if (t.column !== undefined && t.column !== card.column) notes.push(`· moved from ${labelOf(project, t.column)}`);
    }
    const row: TouchedRow = {
      card: id,
      title: card?.title || t.title || id,
      column: card ? labelOf(project, card.column) : 'deleted',
      notes,
      gone: !card,
    };
    const g = GROUP_OF[t.did]!;
    groups.set(g, [...(groups.get(g) ?? []), row]);
  }
  return (['Filed', 'Commented', 'Changed', 'Read'] as const).filter((g) => groups.has(g)).map((name) => ({ name, rows: groups.get(name)! }));
}

/** The one press offered for a card (the dock's next steps, remote viewing). */
interface Press {
  to: string;
  label: string;
  /** Why the press is off, or absent. */
  off?: string;
  note?: string;
  warn?: boolean;
}

const NO_TITLE = 'The card has no title. Give it one on the desktop.';
const STILL_WORKING = 'The agent is still working. Interrupt it first.';
const ARCHIVE_NOTE = 'Remove this card from Done. Unarchive restores it.';

/** The press for a card, or null: by column, as the card's state allows. */
export function primaryPress(card: Card, working: boolean, project: ProjectRecord, cards: Card[] = []): Press | null {
  switch (card.column) {
    case 'backlog':
      return { to: 'ready', label: 'Start', ...(card.title.trim() === '' ? { off: NO_TITLE } : {}) };
    case 'development':
      return { to: 'review', label: 'Move to Review', ...(working ? { off: STILL_WORKING } : {}) };
    case 'review': {
      const warning = approveWarning(draftOf(card));
      return { to: 'approved', label: 'Approve', ...(warning ? { note: warning, warn: true } : {}) };
    }
    case 'done':
      if (card.archivedAt || card.doneBlocked || card.started || Object.keys(card.pushFailedByRepo ?? {}).length > 0) return null;
      return { to: 'archived', label: 'Archive', note: ARCHIVE_NOTE };
    case 'ready':
    case 'approved':
      return null;
    default: {
      const next = nextColumn(project, card.column, cards);
      return next ? { to: next, label: `Move to ${labelOf(project, next)}` } : null;
    }
  }
}

/** What the open Task tab tells about its form: the card it edits and whether the form can be saved. */
interface EditorFacts {
  project: string;
  card: string;
  ready: boolean;
}

/**
 * The dock's next step: the press, with "Start" said the dock's way. The card open in the Task tab while the board view
 * shows is judged by its form (a title typed there counts before it is saved); any other card by its saved title.
 */
export function nextStep(
  card: Card,
  working: boolean,
  project: ProjectRecord,
  cards: Card[],
  editor: EditorFacts | null,
  boardShown: boolean,
): Press | null {
  const p = primaryPress(card, working, project, cards);
  if (!p || p.label !== 'Start') return p;
  if (boardShown && editor?.project === project.id && editor.card === card.id) {
    const { off: _saved, ...press } = p;
    return editor.ready ? press : { ...press, off: REQUIRED_MISSING };
  }
  if (card.title.trim() === '') return { ...p, off: NO_TITLE_DOCK };
  return p;
}

/** A new tab record: the first 8 characters of a random UUID, made now. */
export const newTabRecord = (now: number): AssistantTab => ({ id: crypto.randomUUID().slice(0, 8), at: new Date(now).toISOString() });

/** Ctrl+T reuses the active tab when it has no title and nothing in it. */
export const reusesActive = (tab: AssistantTab | undefined, empty: boolean) =>
  tab !== undefined && !(typeof tab.title === 'string' && tab.title !== '') && empty;

/** After closing a tab: the tab that took its place, else the one before it. */
export function afterClose(ids: readonly string[], closed: string): string | null {
  const i = ids.indexOf(closed);
  const rest = ids.filter((id) => id !== closed);
  if (rest.length === 0) return null;
  return rest[Math.min(Math.max(i, 0), rest.length - 1)]!;
}

/** Walks a chat's earlier messages with Up and Down; the text being typed comes back past the newest. */
export function historyWalker(messages: readonly string[]) {
  let at = messages.length;
  let draft = '';
  return {
    up(current: string): string | null {
      if (at === 0) return null;
      if (at === messages.length) draft = current;
      at--;
      return messages[at]!;
    },
    down(): string | null {
      if (at >= messages.length) return null;
      at++;
      return at === messages.length ? draft : messages[at]!;
    },
  };
}

/** The text with a reference appended after a blank. */
export const withReference = (text: string, ref: string) => (text === '' ? ref : /\s$/.test(text) ? text + ref : `${text} ${ref}`);

/** The refusal a press on "No, give instructions" turns the next message into. */
export const instructionsMessage = (tool: string, text: string) => `No — I did not allow ${tool}. ${text}`;

/**
 * A shell tab's name: the title of the card whose worktree holds its folder, else the display name of the repo whose
 * folder holds it (the longest match), else the folder's last name.
 */
export function shellTabName(folder: string, cards: readonly Card[], workFolder: (card: string) => string, project: ProjectRecord): string {
  const inside = (root: string) => folder === root || folder.startsWith(root.endsWith('/') ? root : `${root}/`);
  const card = cards.find((c) => inside(workFolder(c.id)));
  if (card) return card.title || card.id;
  const repo = [...project.repos].filter((r) => inside(r.path)).sort((a, b) => b.path.length - a.path.length)[0];
  if (repo) return typeof repo.displayName === 'string' && repo.displayName !== '' ? repo.displayName : repo.name;
  return folder.replace(/\/+$/, '').split('/').pop() || folder;
}

/** The terminal head without a folder to show. */
export const NO_REPO = 'no repo';
export const NO_REPO_SHELL = 'Add a repo to the project to open a shell in it.';
export const listShellsFailed = (e: string) => `Could not list the shells: ${e}`;
export const openShellFailed = (e: string) => `Could not open the shell: ${e}`;
export const closeShellFailed = (e: string) => `Could not close the shell: ${e}`;

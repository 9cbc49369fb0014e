/// What happens to an agent's proposal: applied at once (auto mode, or the human's typed ask) or put to the human, the
/// card tools applied to the board, the answer line that closes it, and what the assistant's chat hears of it.
import { service } from '../base/service';
import { notBound } from '../base/unbound';
import { store } from '../base/store';
import { appendEvent, readLines, signedLine, type Line } from '../events/log';
import { contentRev } from '../library/content';
import {
  APPLY_FAILED,
  TELL_FAILED,
  ACTION_TOOLS,
  actionCannotPropose,
  allowedMessage,
  answerRecord,
  changesLanding,
  decideProposal,
  lateMessage,
  markApplying,
  missingCards,
  namedCards,
  normalizeProposal,
  remoteNo,
  writeAnswer,
  ProposalTracker,
  type ApplyResult,
  type Proposal,
} from './intake';
import { checkId } from '../base/paths';
import { getMaxConcurrent } from '../base/settings';
import { inProjectQueue, projectById, readProject, type ProjectRecord } from '../project/project';

export { inProjectQueue } from '../project/project';
import { assistantTabs, boardOf, cardIn, hasRun, openProject, setBoard, type Card } from '../board/board';
import { checkBranch } from '../base/names';
import { moveCard, reorder } from '../board/moves';
import { updateCardFields } from '../board/cards';
import { resetCardOrThrow } from '../board/cleanup';
import { turnHandlerService } from '../board/handlers';
import { stillRunningText } from '../board/selection';
import { errorMessage } from '../base/errors';
import { cardProblem } from '../board/problems';
import { runner } from '../board/services/runner';
import { notice } from '../ui/notices';

const WORKING_STAYED = 'The agent is working, so this card did not move. Interrupt it or stop it, then move it again.';
export const QUESTION_CLOSED = 'That question is closed. It was answered on the desktop, or it went away.';
const otherProjectOpen = (project: string) => `The desktop app has another project open. Open ${project} there to answer.`;
const PUT_TO_YOU_FAILED = "Could not put the action's rewrite to you: ";

/** The assistant's chat tabs as the conversation module knows them. */
interface Conversations {
  /** The tab's conversation has run a turn in this window. */
  live(project: string, tab: string): boolean;
  /** Reads and clears the tab's one-shot flag: the human's last typed message asked for a move. */
  takeTyped(project: string, tab: string): boolean;
  /** The tab's turn is running now. */
  working(project: string, tab: string): boolean;
  /** Sends a message to the tab's conversation, from Morvex itself or as the human's. */
  send(project: string, tab: string, text: string, from: 'morvex' | 'human'): Promise<void>;
}

/** The conversations, bound by the assistant at start-up; until then no tab has run a turn, and a send throws. */
export const conversationService = service<Conversations>('conversations', {
  live: () => false,
  takeTyped: () => false,
  working: () => false,
});

/** Appliers of proposals another part owns; each refuses until it is bound. */
interface Appliers {
  /** Project and repo proposals, run one at a time; it reads the record afresh (`project` names the project only). */
  project(project: ProjectRecord, p: Proposal): Promise<void>;
  /** A card's fields (`update_task`), with the actor. */
  cardFields(project: ProjectRecord, card: string, fields: Record<string, unknown>, actor: string): Promise<void>;
  /** Resets a card that has run. */
  reset(project: ProjectRecord, card: string): Promise<void>;
}

/** A service member's default: refuses with the sentence until its owner binds it. */
export const refuse = (text: string) => async () => {
  throw new Error(text);
};
/** Applies one content tool's proposals (set_sketch, set_document…); registered by the feature that owns the kind. */
type ContentApplier = (project: ProjectRecord, p: Proposal) => Promise<void>;
const contentAppliers = new Map<string, ContentApplier>();
export function registerContentApplier(tool: string, apply: ContentApplier): void {
  contentAppliers.set(tool, apply);
}

/** The appliers, each bound by its owner; every one throws until bound. */
export const applierService = service<Appliers>('appliers');

/** Back to no appliers, the content ones too (tests). */
export function resetAppliers(): void {
  applierService.reset();
  contentAppliers.clear();
}

const PROJECT_TOOLS = ['add_repo', 'update_repo', 'remove_repo', 'update_project', 'set_action', 'delete_action', 'set_column', 'delete_column'];
const CONTENT_TOOLS = ['set_sketch', 'edit_sketch', 'set_document', 'set_page', 'remove_tile', 'edit_library'];

// ---- Per-project proposal state ----

interface Dock {
  open: ProposalTracker;
  /** Applied without asking, with whether auto mode did it, until dismissed. */
  applied: { proposal: Proposal; auto: boolean }[];
  /** Results whose answer line could not be written, by proposal id. */
  unsaved: Map<string, { stayed: string[] }>;
  /** Problems shown per proposal. */
  problems: Map<string, string>;
  /** The cards of a `move_task` the human stepped one at a time, by proposal id. */
  stepped: Map<string, Set<string>>;
  /** The dock's own echo of an answer given in it, by proposal id. */
  echoes: Map<string, string>;
}
const docks = new Map<string, Dock>();

export function dockOf(project: string): Dock {
  let d = docks.get(project);
  if (!d)
    docks.set(
      project,
      (d = { open: new ProposalTracker(), applied: [], unsaved: new Map(), problems: new Map(), stepped: new Map(), echoes: new Map() }),
    );
  return d;
}

/** Bumped whenever a project's open, applied or answered proposals change, so the dock redraws. */
export const proposalChanges = store(0);
export const proposalsChanged = () => proposalChanges.set((n) => n + 1);

/** Forgets every project's proposals (tests; a project closing rebuilds them from its log). */
export function resetProposals(): void {
  docks.clear();
}

function problem(project: string, id: string, text: string): void {
  dockOf(project).problems.set(id, text);
  proposalsChanged();
  notice(text);
}

async function projectRecord(project: string): Promise<ProjectRecord> {
  return projectById(project) ?? (await readProject(project));
}

/** The project record for the auto-mode decision; null when it cannot be read (the decision then asks). */
async function storedProject(project: string): Promise<ProjectRecord | null> {
  try {
    return await projectRecord(project);
  } catch {
    return null;
  }
}

/** The working-agent limit auto mode compares a raised one with; null when unreadable (then a new limit is asked). */
async function limitInUse(): Promise<number | null> {
  try {
    return await getMaxConcurrent();
  } catch {
    return null;
  }
}

const titleLookup = async (project: string) => {
  const board = await boardOf(project);
  return (id: string) => cardIn(board, id)?.title ?? null;
};

// ---- Applying ----

/** Moves each card in order; a card that stays gives "<title>: <reason>". */
async function applyMove(p: ProjectRecord, ids: string[], column: string): Promise<string[]> {
  const stayed: string[] = [];
  for (const id of ids) {
    const card = cardIn(await boardOf(p.id), id);
    if (!card) continue;
    let reason: string | null;
    const running = runner.get().runningActions(id);
    if (running.length > 0) {
      reason = stillRunningText(running[0]!);
      notice(reason);
    } else {
      try {
        reason = await moveCard(p, id, column, 'assistant');
      } catch (e) {
        reason = errorMessage(e);
      }
      if (reason === 'working') {
        reason = WORKING_STAYED;
        notice(reason);
      }
    }
    if (reason) stayed.push(`${card.title}: ${reason}`);
  }
  return stayed;
}

export const ONE_CARD_FIELDS =
  "A list sets the base, the target, the ticket, the feature and the repos. The title, the body, the branch, the links and what a card starts after are one card's own.";
const startedAfterText = (title: string) => `${title} has already started. Starts after cannot be changed.`;
const hadSessionText = (title: string, landed: boolean) =>
  `${title} has already had a session.${landed ? ' It has landed, and its body is the record of what it was told.' : ' Its repos hold worktrees and its branch is cut in git.'}`;

/**
 * The checks of an edit, all before any change: one card's own fields on a list, what a card that has run keeps, and
 * branch names by git's rules (they reach `git branch` and pushes).
 */
export function checkCardFields(cards: Card[], fields: Record<string, unknown>): void {
  const given = (k: string) => fields[k] !== undefined;
  if (cards.length > 1 && ['title', 'body', 'branch', 'links', 'startsAfter'].some(given)) throw new Error(ONE_CARD_FIELDS);
  for (const k of ['base', 'target', 'branch']) {
    if (typeof fields[k] === 'string' && fields[k] !== '')
      checkBranch(k === 'base' ? 'The base' : k === 'target' ? 'The target' : 'The branch', (fields[k] as string).trim());
  }
  for (const c of cards) {
    if (!hasRun(c)) continue;
    if (given('startsAfter')) throw new Error(startedAfterText(c.title));
    const landed = (c.repos ?? []).length > 0 && (c.repos ?? []).every((r) => c.mergeStateByRepo?.[r] === 'merged');
    if (given('repos') || given('branch') || (given('body') && landed)) throw new Error(hadSessionText(c.title, landed));
  }
}

/** Applies one proposal to the board or the project: the cards that stayed (for `move_task`); throws a sentence. */
export async function applyProposal(project: string, p: Proposal): Promise<string[]> {
  const board = await boardOf(project);
  const missing = missingCards(p, board.tasks);
  if (missing) throw new Error(missing);
  const record = await projectRecord(project);
  const a = p.args;
  switch (p.tool) {
    case 'move_task': {
      if (typeof a.column !== 'string' || a.column === '') throw new Error('The move names no column. Nothing changed.');
      return applyMove(record, namedCards(p), a.column);
    }
    case 'reorder_task': {
      const id = String(a.id);
      const card = cardIn(board, id)!;
      const position = Number(a.position);
      if (!Number.isInteger(position) || position < 1) throw new Error('The position is not a whole number from 1. Nothing changed.');
      const others = board.tasks.filter((c) => c.column === card.column && c.id !== id);
      await reorder(project, id, others[position - 1]?.id ?? '', 'assistant');
      return [];
    }
    case 'delete_task': {
      const id = String(a.id);
      if (cardIn(board, id)?.column !== 'backlog') return [];
      await setBoard(project, (old) => (cardIn(old, id)?.column === 'backlog' ? { ...old, tasks: old.tasks.filter((c) => c.id !== id) } : old));
      return [];
    }
    case 'reset_task': {
      await applierService.get().reset(record, String(a.id));
      return [];
    }
    case 'update_task': {
      const fields = typeof a.fields === 'object' && a.fields !== null && !Array.isArray(a.fields) ? (a.fields as Record<string, unknown>) : null;
      if (!fields) throw new Error('The change names no fields. Nothing changed.');
      const ids = namedCards(p);
      checkCardFields(
        ids.map((id) => cardIn(board, id)!),
        fields,
      );
      for (const id of ids) await applierService.get().cardFields(record, id, fields, 'assistant');
      return [];
    }
    default:
      if (PROJECT_TOOLS.includes(p.tool)) {
        // The applier takes the record inside the queue: one read before it would let a second change undo the first.
        await inProjectQueue(project, () => applierService.get().project(record, p));
        return [];
      }
      if (CONTENT_TOOLS.includes(p.tool)) {
        const apply = contentAppliers.get(p.tool);
        if (!apply) throw notBound(`The ${p.tool} applier`);
        await apply(record, p);
        return [];
      }
      throw new Error(`Morvex does not know the tool ${p.tool}. Nothing changed.`);
  }
}

/**
 * The human's accept or refuse, or the automatic path with `by` "applied": applies when accepted (reusing a result
 * whose answer line failed before), appends the answer line and closes the proposal.
 */
export async function answerProposal(project: string, p: Proposal, ok: boolean, note?: string, by?: 'applied'): Promise<ApplyResult> {
  const dock = dockOf(project);
  dock.problems.delete(p.id);
  let stayed: string[] = [];
  if (ok) {
    const kept = dock.unsaved.get(p.id);
    if (kept) stayed = kept.stayed;
    else {
      try {
        stayed = await applyProposal(project, p);
      } catch (e) {
        const failed = errorMessage(e);
        problem(project, p.id, APPLY_FAILED + failed);
        if (by === 'applied') {
          try {
            await appendEvent('assistant', { type: 'answer', proposal: p.id, ok: false, note: failed, by }, project);
            dock.open.close(p.id);
            dock.applied = dock.applied.filter((x) => x.proposal.id !== p.id);
          } catch (e2) {
            problem(project, p.id, APPLY_FAILED + errorMessage(e2));
          }
        }
        return { failed };
      }
    }
  }
  const wholly = by === 'applied' && p.tool === 'move_task' && stayed.length > 0 && stayed.length >= namedCards(p).length;
  const line: Record<string, unknown> = { type: 'answer', proposal: p.id, ok: ok && !wholly };
  const text = wholly ? stayed.join(' ') : note;
  if (text) line.note = text;
  if (by) line.by = by;
  try {
    await appendEvent('assistant', line, project);
  } catch (e) {
    const error = errorMessage(e);
    problem(project, p.id, APPLY_FAILED + error);
    if (ok) dock.unsaved.set(p.id, { stayed });
    return { stayed, unsaved: error };
  }
  dock.unsaved.delete(p.id);
  dock.open.close(p.id);
  dock.stepped.delete(p.id);
  if (wholly) dock.applied = dock.applied.filter((x) => x.proposal.id !== p.id);
  proposalsChanged();
  return { stayed };
}

/** A "propose" line of the assistant log: decided and applied in the background, or put to the human. */
export async function handleProposal(project: string, event: Record<string, unknown>, at?: number): Promise<void> {
  const p = normalizeProposal(event);
  if (!p) return;
  checkId('proposal id', p.id);
  const dock = dockOf(project);
  if (p.task !== undefined) {
    dock.open.add(p);
    proposalsChanged();
    return;
  }
  const tab = p.tab ?? '1';
  const live = conversationService.get().live(project, tab);
  const board = await boardOf(project);
  const assistant = board.assistant as { auto?: unknown } | undefined;
  const auto = assistant?.auto === true && live;
  const typed = conversationService.get().takeTyped(project, tab);
  const record = auto || typed ? await storedProject(project) : null;
  const decision = decideProposal(p, typed, auto, record, auto ? await limitInUse() : null, board.tasks);
  // Shown only once decided: a proposal applied without asking never flashes up as a question with Yes and No.
  dock.open.add(p);
  if (decision && openProject() === project) dock.applied.push({ proposal: p, auto: decision === 'auto' });
  proposalsChanged();
  if (!decision) {
    if (live) await writeAnswer(project, p.id, { status: 'asked' });
    return;
  }
  track(applyDecided(project, p, tab, decision, live, at));
}

async function applyDecided(project: string, p: Proposal, tab: string, decision: 'auto' | 'typed', live: boolean, at?: number): Promise<void> {
  if (live) {
    try {
      await markApplying(project, p.id);
    } catch (e) {
      problem(project, p.id, TELL_FAILED + errorMessage(e));
    }
  }
  const result = await answerProposal(project, p, true, undefined, 'applied');
  const record = answerRecord(p, decision, result);
  let late = !live;
  if (live) {
    try {
      late = await writeAnswer(project, p.id, record, at);
    } catch (e) {
      problem(project, p.id, TELL_FAILED + errorMessage(e));
      late = true;
    }
  }
  if (!late) return;
  const board = await boardOf(project);
  if (!assistantTabs(board).some((t) => String(t.id) === tab)) return;
  try {
    await conversationService.get().send(project, tab, lateMessage(p, record), 'morvex');
  } catch (e) {
    problem(project, p.id, TELL_FAILED + errorMessage(e));
  }
}

const background = new Set<Promise<void>>();
function track(run: Promise<void>): void {
  background.add(run);
  void run.finally(() => background.delete(run));
}

/** Resolves once the proposals applied in the background have settled (tests, quitting). */
export async function proposalsSettled(): Promise<void> {
  while (background.size > 0) await Promise.allSettled([...background]);
}

/**
 * An "answer" line of the app's own: closes its proposal. Nothing is applied for a line, whatever its `by` says: a
 * remote viewer's answer comes through remote viewing's own path (`pressProposal`).
 */
export function closeAnswered(project: string, event: Record<string, unknown>): void {
  if (typeof event.proposal !== 'string') return;
  dockOf(project).open.close(event.proposal);
  proposalsChanged();
}

/** The human's press on a proposal in the dock (also used by remote viewing); answers a refusal sentence or null. */
export async function pressProposal(project: string, id: string, ok: boolean, note?: string): Promise<string | null> {
  if (openProject() !== null && openProject() !== project) return otherProjectOpen(projectById(project)?.name ?? project);
  const p = dockOf(project).open.get(id);
  if (!p) return QUESTION_CLOSED;
  const result = await answerProposal(project, p, ok, note);
  if (p.task !== undefined || 'failed' in result) return null;
  const tab = p.tab ?? '1';
  try {
    if (!ok && note) await conversationService.get().send(project, tab, remoteNo(p, note), 'human');
    else if (ok && conversationService.get().working(project, tab)) {
      const text = allowedMessage(p, result, await titleLookup(project));
      if (text) await conversationService.get().send(project, tab, text, 'morvex');
    }
  } catch (e) {
    problem(project, p.id, TELL_FAILED + errorMessage(e));
  }
  return null;
}

/**
 * Applies a `move_task` proposal to one of its cards; true when that card moved. Once every card is stepped the
 * proposal is accepted without applying it again, so a card moved by hand after its step stays where it was put.
 */
export async function stepProposal(project: string, p: Proposal, card: string): Promise<boolean> {
  if (p.tool !== 'move_task') return false;
  const dock = dockOf(project);
  dock.problems.delete(p.id);
  try {
    const stayed = await applyProposal(project, { ...p, args: { ...p.args, tasks: [card] } });
    if (stayed.length > 0) {
      problem(project, p.id, stayed.join(' '));
      return false;
    }
  } catch (e) {
    problem(project, p.id, APPLY_FAILED + errorMessage(e));
    return false;
  }
  const stepped = dock.stepped.get(p.id) ?? new Set<string>();
  stepped.add(card);
  dock.stepped.set(p.id, stepped);
  proposalsChanged();
  if (namedCards(p).every((id) => stepped.has(id))) {
    // Every card is where it was asked to go: record the acceptance, reusing the (empty) result instead of applying.
    if (!dock.unsaved.has(p.id)) dock.unsaved.set(p.id, { stayed: [] });
    await pressProposal(project, p.id, true);
  }
  return true;
}

/** The assistant panel's own move of a card; "archived" archives it. Answers the refusal text or null. */
export async function moveFromPanel(project: string, card: string, column: string): Promise<string | null> {
  if (column === 'archived') {
    await setBoard(project, (old) => ({ ...old, tasks: old.tasks.map((c) => (c.id === card ? { ...c, archivedAt: new Date().toISOString() } : c)) }));
    return null;
  }
  return moveCard(await projectRecord(project), card, column, 'you');
}

/** Files an action's proposal into the assistant log for the person, once: a log that holds it or its answer is left alone. */
async function fileForPerson(project: string, card: string, action: string | null, p: Proposal, assistantLines: () => Promise<Line[]>) {
  for (const l of await assistantLines()) {
    const m = l.morvex as Record<string, unknown> | undefined;
    // Only the app's own lines count: one a card's agent wrote with this id must not keep it from the person.
    if (((m?.type === 'propose' && m.id === p.id) || (m?.type === 'answer' && m.proposal === p.id)) && (await signedLine(l))) return;
  }
  const filed: Record<string, unknown> = { type: 'propose', id: p.id, tool: p.tool, args: p.args, task: card };
  if (action) filed.action = action;
  try {
    await appendEvent('assistant', filed, project);
  } catch (e) {
    cardProblem(project, card, PUT_TO_YOU_FAILED + errorMessage(e));
    throw e;
  }
}

/**
 * A "propose" line of an action turn: only the tools an action may propose are filed, once, into the assistant log for
 * the human. Answers the record for the waiting turn.
 */
export async function proposeFromAction(
  project: string,
  card: string,
  action: string | null,
  event: Record<string, unknown>,
  assistantLines: () => Promise<Line[]>,
) {
  const p = normalizeProposal(event);
  if (!p) return null;
  checkId('proposal id', p.id);
  if (!ACTION_TOOLS.includes(p.tool)) return { status: 'refused' as const, reason: actionCannotPropose(p.tool) };
  await fileForPerson(project, card, action, p, assistantLines);
  return { status: 'asked' as const };
}

const LABELS = ['ticket', 'feature', 'base'];

/**
 * The card fields an agent or a running action set. An action's ticket, feature and base that move where the card
 * lands are put to the person as an edit of the card, named by the line that set them; the rest applies at once.
 */
async function fieldsFromLog(p: ProjectRecord, card: string, fields: Record<string, unknown>, from?: { action: string; line: string }) {
  let rest = fields;
  if (from) {
    const labels = Object.fromEntries(Object.entries(fields).filter(([k]) => LABELS.includes(k)));
    const edit: Proposal = { id: contentRev(`${card}\n${from.line}`).slice(0, 8), tool: 'update_task', args: { tasks: [card], fields: labels } };
    if (Object.keys(labels).length && changesLanding(edit, p, (await boardOf(p.id)).tasks)) {
      await fileForPerson(p.id, card, from.action, edit, () => readLines('assistant', p.id));
      rest = Object.fromEntries(Object.entries(fields).filter(([k]) => !LABELS.includes(k)));
    }
  }
  if (Object.keys(rest).length) await updateCardFields(p, card, rest, 'agent');
}

/** Binds the card-fields writer for the assistant's edits and the agent's own "fields" lines, and the assistant's reset. */
export function bindCardFields(): void {
  applierService.bind({
    cardFields: (p, card, fields, actor) => updateCardFields(p, card, fields, actor),
    // Only a card that has run is reset; any other is left as it is.
    reset: async (p, id) => {
      const card = cardIn(await boardOf(p.id), id);
      if (card && hasRun(card)) await resetCardOrThrow(p, id, 'assistant');
    },
  });
  turnHandlerService.bind({ updateCardFields: fieldsFromLog });
}

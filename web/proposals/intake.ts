/// The intake of agents' requests: proposals normalised and tracked, the decision to apply one without asking, the answer
/// records and answer files the waiting MCP server reads, and the chat texts that tell the assistant what became of a
/// proposal once its call has returned.
import { host } from '../base/host';
import { answersFolder, checkId, joinPath } from '../base/paths';
import type { Line } from '../events/log';
import type { ProjectRecord } from '../project/project';
import { gateOf, kindOf } from '../project/rules';
import { isObject } from '../base/objects';
import { ticketBranchName } from '../base/names';

/** A proposal as the interface keeps it: a "propose" line's object without its `type`, normalised. */
export interface Proposal {
  id: string;
  tool: string;
  args: Record<string, unknown>;
  /** The chat tab of the proposing turn. */
  tab?: string;
  /** The card of an action turn that proposed it (an action's proposal). */
  task?: string;
  /** The running action's name, when known. */
  action?: string;
}

type Decision = 'typed' | 'auto' | null;

/** The content of `answers/<id>.json`. */
export type AnswerRecord =
  | { status: 'applied'; by: 'auto' | 'typed'; stayed?: string }
  | { status: 'refused'; reason: string }
  | { status: 'asked' }
  | { status: 'written' }
  | { status: 'started'; window: string }
  | { status: 'exited' }
  | { status: 'failed'; error: string };

/** What an applier gives: the cards that did not get there, or the failure. */
export type ApplyResult = { stayed: string[]; unsaved?: string } | { failed: string };

/** A request line 40 s old or older gets no answer file: the server has long stopped waiting and sweeps the folder. */
const ANSWER_MAX_AGE_S = 40;

/** Tools never applied without asking (besides `move_task` to "done"). */
export const ASK_ALWAYS: readonly string[] = ['delete_task', 'reset_task', 'remove_repo', 'set_sketch', 'edit_sketch', 'set_document'];
/** Tools an action turn may propose. */
export const ACTION_TOOLS: readonly string[] = ['set_sketch', 'edit_sketch', 'set_page'];

export const TELL_FAILED = 'Could not tell the assistant what became of its proposal: ';
export const APPLY_FAILED = "Could not apply the assistant's proposal: ";
export const actionCannotPropose = (tool: string) => `An action turn cannot propose ${tool}.`;

const text = (v: unknown): string | undefined => (typeof v === 'string' && v !== '' ? v : undefined);

/**
 * The proposal of a "propose" line's object, or null when it has no text id and tool. `set_design` with a `design`
 * becomes `set_page` with `page`; `update_task` keeps only {tasks, fields}, an id alone becoming `tasks`.
 */
export function normalizeProposal(event: Record<string, unknown>): Proposal | null {
  const { type: _type, ...rest } = event;
  if (typeof rest.id !== 'string' || typeof rest.tool !== 'string') return null;
  const p = { ...rest, args: isObject(rest.args) ? { ...rest.args } : {} } as Proposal;
  if (p.tool === 'set_design' && 'design' in p.args) {
    const { design, ...others } = p.args;
    p.tool = 'set_page';
    p.args = { ...others, page: design };
  } else if (p.tool === 'update_task') {
    const tasks = Array.isArray(p.args.tasks) ? p.args.tasks : p.args.id !== undefined ? [p.args.id] : [];
    p.args = { tasks, fields: p.args.fields };
  }
  return p;
}

const GATE_KEYS = ['readyGate', 'readyGateRuns', 'approvedGate', 'approvedGateRuns'];
const INSTRUCTION_KEYS = ['assistantInstructions', 'taskInstructions'];
/** The tools that change the project record: with the record unknown, each counts as changing what runs. */
const PROJECT_TOOLS = ['add_repo', 'update_repo', 'update_project', 'set_action', 'delete_action', 'set_column', 'delete_column'];
/** Action keys that only name a button and say where it is drawn; every other key is part of what it runs. */
const ACTION_LOOKS = ['name', 'showIn'];
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
const trimmed = (v: unknown) => (typeof v === 'string' ? v.trim() : '');
const same = (a: unknown, b: unknown) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);

/** Whether the set action differs from the stored button of its name in anything it runs; a new button always does. */
function actionRunsOtherwise(given: Record<string, unknown>, project: ProjectRecord): boolean {
  const stored = project.actions?.find((x) => x.name === given.name);
  if (!stored) return true;
  const kind = (r: Record<string, unknown>) => r.kind ?? 'merge';
  if (kind(given) !== kind(stored)) return true;
  const keys = new Set([...Object.keys(given), ...Object.keys(stored)].filter((k) => k !== 'kind' && !ACTION_LOOKS.includes(k)));
  return [...keys].some((k) => !same(given[k], stored[k]));
}

/** Whether a column that runs something (on arrival or at its gate) would sit elsewhere: another slot or place in it. */
function runningColumnMoves(c: Record<string, unknown>, at: unknown, project: ProjectRecord): boolean {
  const columns = project.columns ?? [];
  const stored = columns.find((x) => x.id === trimmed(c.id));
  if (!stored) return false;
  const runs = (x: Record<string, unknown>) => trimmed(x.runs) !== '' || x.gate === 'action';
  if (!runs(stored) && !runs(c)) return false;
  if (c.after !== stored.after) return true;
  if (typeof at !== 'number') return false;
  return columns.filter((x) => x.after === stored.after).findIndex((x) => x.id === stored.id) !== at - 1;
}

/**
 * Whether a proposal changes what runs without a press, or widens what an agent may touch: a repo registered or
 * repointed, a set-up line, a read-only repo made writable, a button new or changed in what it runs (its line, check,
 * prompt, merge target, source, repos, conflict agent), a button or column removed, a gate, an arrival or review run,
 * a column that runs something moved, the instructions agents get, a tool pattern the project did not allow, or a
 * working-agent limit above `limit`. What narrows (a repo made read-only, a lower limit) does not count. `project` is
 * the record as stored and `limit` the limit in use; null when unknown, and then every project proposal counts.
 */
function changesWhatRuns(p: Proposal, project: ProjectRecord | null, limit: number | null = null): boolean {
  if (!PROJECT_TOOLS.includes(p.tool)) return false;
  if (!project) return true;
  const a = p.args;
  const f = isObject(a.fields) ? a.fields : {};
  switch (p.tool) {
    case 'update_repo': {
      const repo = project.repos.find((r) => r.name === a.repo);
      if ('path' in f) return true;
      if (trimmed(f.setup) !== '' && trimmed(f.setup) !== trimmed(repo?.setup)) return true;
      return 'readOnly' in f && f.readOnly !== true && repo?.readOnly === true;
    }
    case 'update_project': {
      if (GATE_KEYS.some((k) => k in f)) return true;
      if (trimmed(f.reviewRuns) !== '') return true;
      if (INSTRUCTION_KEYS.some((k) => k in f && trimmed(f[k]) !== trimmed(project[k]))) return true;
      if ('maxConcurrent' in f && (limit === null || !(typeof f.maxConcurrent === 'number' && f.maxConcurrent <= limit))) return true;
      if (!('assistantAllow' in f)) return false;
      const allowed = new Set(texts(project.assistantAllow));
      return texts(f.assistantAllow).some((x) => !allowed.has(x.trim()));
    }
    case 'set_action':
      return actionRunsOtherwise(isObject(a.action) ? a.action : {}, project);
    case 'set_column': {
      const c = isObject(a.column) ? a.column : {};
      const stored = project.columns?.find((x) => typeof c.id === 'string' && x.id === c.id.trim());
      if (['runs', 'gate', 'gateRuns'].some((k) => (c[k] ?? '') !== ((stored as Record<string, unknown> | undefined)?.[k] ?? ''))) return true;
      return runningColumnMoves(c, a.position, project);
    }
    default:
      // A repo registered; a button or column removed.
      return true;
  }
}

/** What the decision reads of a card: whether it started on a branch, and what names its ticket branch. */
export type CardFacts = { id: string; started?: unknown; branch?: unknown; ticket?: string; feature?: string };

/** Whether a card's arrival in the column, or its gate, runs a merge; with the project unknown, any column that could. */
function columnMerges(column: string, project: ProjectRecord | null): boolean {
  if (column === 'approved') return true;
  // Before Ready only a prompt runs, and Development is entered through Ready.
  if (['backlog', 'ready', 'development'].includes(column)) return false;
  if (!project) return true;
  const merges = (name: unknown) => {
    const action = project.actions?.find((a) => a.name === name);
    return action !== undefined && kindOf(action) === 'merge';
  };
  const arrival = column === 'review' ? project.reviewRuns : project.columns?.find((c) => c.id === column)?.runs;
  const gate = gateOf(project, column);
  return merges(arrival) || (gate?.gate === 'action' && merges(gate.runs));
}

/** Whether a ticket or feature edit moves where a started card lands: its ticket branch becomes another, non-empty one. */
function ticketRetargets(card: CardFacts, f: Record<string, unknown>, project: ProjectRecord): boolean {
  if (!card.started || !card.branch) return false;
  const given = (k: 'ticket' | 'feature') => (f[k] !== undefined ? String(f[k]) : card[k]);
  try {
    const next = ticketBranchName(project, { ticket: given('ticket'), feature: given('feature') });
    return next !== null && next !== ticketBranchName(project, card);
  } catch {
    // A branch git would refuse is refused when applied; until then it counts as a move.
    return true;
  }
}

/**
 * Whether a proposal changes where a card's work lands: a move into Approved or into a column whose arrival or gate
 * merges, a card's base or target, or a ticket or feature that moves where a started card lands. `cards` are the
 * board's; with the project or a named card unknown, a ticket or feature counts.
 */
export function changesLanding(p: Proposal, project: ProjectRecord | null, cards: readonly CardFacts[] | null): boolean {
  if (p.tool === 'move_task') return columnMerges(String(p.args.column ?? ''), project);
  if (p.tool !== 'update_task') return false;
  const f = isObject(p.args.fields) ? p.args.fields : {};
  if (f.base !== undefined || f.target !== undefined) return true;
  if (f.ticket === undefined && f.feature === undefined) return false;
  return namedCards(p).some((id) => {
    const card = cards?.find((c) => c.id === id);
    return !card || !project || ticketRetargets(card, f, project);
  });
}

/**
 * False for the tools never applied without asking, `move_task` to "done", a change of what runs or of what an
 * agent may touch (`changesWhatRuns`), and a change of where a card's work lands (`changesLanding`).
 */
export function autoApplicable(
  p: Proposal,
  project: ProjectRecord | null = null,
  limit: number | null = null,
  cards: readonly CardFacts[] | null = null,
): boolean {
  if (ASK_ALWAYS.includes(p.tool)) return false;
  if (changesWhatRuns(p, project, limit)) return false;
  if (changesLanding(p, project, cards)) return false;
  return !(p.tool === 'move_task' && p.args.column === 'done');
}

/**
 * "typed", "auto" or null (ask the human). An action's proposal never gets a decision, and the typed flag never
 * covers a move that changes where work lands.
 */
export function decideProposal(
  p: Proposal,
  typed: boolean,
  auto: boolean,
  project: ProjectRecord | null = null,
  limit: number | null = null,
  cards: readonly CardFacts[] | null = null,
): Decision {
  if (p.task !== undefined) return null;
  if (typed && p.tool === 'move_task' && p.args.column !== 'done' && !changesLanding(p, project, cards)) return 'typed';
  if (auto && autoApplicable(p, project, limit, cards)) return 'auto';
  return null;
}

/** The card ids a proposal names. */
export function namedCards(p: Proposal): string[] {
  const ids = (v: unknown) => (Array.isArray(v) ? v.map(String) : []);
  if (p.tool === 'move_task' || p.tool === 'update_task') return ids(p.args.tasks);
  if (['reorder_task', 'delete_task', 'reset_task'].includes(p.tool)) return p.args.id === undefined ? [] : [String(p.args.id)];
  return [];
}

/** The refusal when a card the proposal names is not on the board, else null. */
export function missingCards(p: Proposal, cards: readonly { id: string }[]): string | null {
  const on = new Set(cards.map((c) => c.id));
  const gone = namedCards(p).filter((id) => !on.has(id));
  if (gone.length === 0) return null;
  if (gone.length === 1) return `No card with ID ${gone[0]} is on the board. Nothing changed.`;
  return `No cards with IDs ${gone.join(', ')} are on the board. Nothing changed.`;
}

/** The open proposals of a log, in log order; `add` replaces a proposal with the same id in place. */
export class ProposalTracker {
  private readonly open = new Map<string, Proposal>();

  add(p: Proposal): void {
    this.open.set(p.id, p);
  }

  /** Closes the proposal; gives it, or null when none was open. */
  close(id: string): Proposal | null {
    const p = this.open.get(id) ?? null;
    this.open.delete(id);
    return p;
  }

  get(id: string): Proposal | null {
    return this.open.get(id) ?? null;
  }

  list(): Proposal[] {
    return [...this.open.values()];
  }
}

/** A tracker of the lines' proposals: "propose" lines add, "answer" lines close. */
export function proposalTracker(lines: readonly Line[]): ProposalTracker {
  const t = new ProposalTracker();
  for (const line of lines) {
    const m = line.morvex;
    if (!isObject(m)) continue;
    if (m.type === 'propose') {
      const p = normalizeProposal(m);
      if (p) t.add(p);
    } else if (m.type === 'answer' && typeof m.proposal === 'string') t.close(m.proposal);
  }
  return t;
}

/** The answer record of a proposal applied without asking, from the applier's result. */
export function answerRecord(p: Proposal, decision: 'auto' | 'typed', result: ApplyResult): AnswerRecord {
  if ('failed' in result) return { status: 'refused', reason: result.failed };
  const stayed = result.stayed.join(' ');
  if (p.tool === 'move_task' && result.stayed.length > 0 && result.stayed.length >= namedCards(p).length) {
    return { status: 'refused', reason: stayed };
  }
  return result.stayed.length > 0 ? { status: 'applied', by: decision, stayed } : { status: 'applied', by: decision };
}

const answerFile = async (project: string, id: string, suffix: string) =>
  joinPath(await answersFolder(project), `${checkId('request id', id)}${suffix}`);

/**
 * Writes the answer file for a waiting server. The record goes to `<id>.json.part` and is renamed over `<id>.json`, so
 * the server, which polls for `<id>.json`, never reads half a file; the `.gone` check follows the rename so a server
 * that gave up just before it is still noticed. Gives true when the answer reached nobody.
 */
export async function writeAnswer(project: string, id: string, record: AnswerRecord, at?: number): Promise<boolean> {
  const h = host();
  if (at !== undefined && h.now() / 1000 - at >= ANSWER_MAX_AGE_S) return true;
  const file = await answerFile(project, id, '.json');
  await h.writeText(`${file}.part`, JSON.stringify(record));
  await h.renameFile(`${file}.part`, file);
  const gone = await answerFile(project, id, '.gone');
  if (!(await h.fileExists(gone))) return false;
  for (const f of [file, gone]) {
    try {
      await h.removeFile(f);
    } catch (e) {
      // The server's sweep may have taken it first.
      if (await h.fileExists(f)) throw e;
    }
  }
  return true;
}

/** Tells a waiting server the proposal is being applied without asking, so it keeps waiting. */
export async function markApplying(project: string, id: string): Promise<void> {
  await host().writeText(await answerFile(project, id, '.applying'), '');
}

/** The card's title, or null when no card has the id (the id then stands for itself). */
type TitleOf = (id: string) => string | null | undefined;

const named = (v: unknown, ...keys: string[]): string | undefined => {
  if (!isObject(v)) return undefined;
  for (const k of keys) if (text(v[k])) return v[k] as string;
  return undefined;
};

/** What a proposal is about, as the chat names it; undefined when it has no subject. */
function subjectOf(p: Proposal, titleOf: TitleOf): string | undefined {
  const a = p.args;
  const card = (id: unknown) => (id === undefined ? undefined : (titleOf(String(id)) ?? String(id)));
  switch (p.tool) {
    case 'move_task':
    case 'update_task': {
      const ids = namedCards(p);
      return ids.length === 1 ? card(ids[0]) : `${ids.length} cards`;
    }
    case 'reorder_task':
    case 'delete_task':
    case 'reset_task':
      return card(a.id);
    case 'add_repo':
      return named(a, 'name', 'path');
    case 'update_repo':
    case 'remove_repo':
      return text(a.repo);
    case 'set_action':
      return named(a.action, 'name');
    case 'set_column':
      return named(a.column, 'name');
    case 'delete_action':
      return text(a.name);
    case 'delete_column':
      return text(a.id);
    case 'set_sketch':
      return named(a.sketch, 'title', 'name') ?? named(a, 'title', 'name');
    case 'edit_sketch':
      return named(a, 'title', 'name');
    case 'set_document':
      return named(a.document, 'name') ?? named(a, 'name');
    case 'set_page':
      return named(a.page, 'name') ?? named(a, 'name');
    case 'remove_tile':
      return text(a.title);
    case 'edit_library':
      return 'the Library';
    default:
      return undefined;
  }
}

/** "the change to the <name> page" for `set_page`, else "your <tool>". */
function thing(p: Proposal): string {
  const page = p.tool === 'set_page' ? (named(p.args.page, 'name') ?? named(p.args, 'name')) : undefined;
  return page !== undefined ? `the change to the ${page} page` : `your ${p.tool}`;
}

/** "<tool> on <subject>", or the tool alone. */
function toolOn(p: Proposal, titleOf: TitleOf): string {
  const s = subjectOf(p, titleOf);
  return s === undefined ? p.tool : `${p.tool} on ${s}`;
}

/** The chat text for a proposal applied or refused after the MCP call had returned. */
export function lateMessage(p: Proposal, record: AnswerRecord): string {
  if (record.status === 'refused') return `Morvex could not apply ${thing(p)} after your call returned. ${record.reason}`;
  const how = record.status === 'applied' && record.by === 'typed' ? "The human's last message asked for it." : 'Auto mode applied it.';
  const stayed = record.status === 'applied' && record.stayed ? ` These cards did not get there. ${record.stayed}` : '';
  return `Morvex applied ${thing(p)} after your call returned. ${how}${stayed}`;
}

/** The chat text when the human allowed a proposal while the turn still runs; null for a failed apply. */
export function allowedMessage(p: Proposal, result: ApplyResult, titleOf: TitleOf): string | null {
  if ('failed' in result) return null;
  const head = `The human allowed ${toolOn(p, titleOf)}.`;
  const stayed = result.stayed.join(' ');
  if (p.tool === 'move_task' && result.stayed.length > 0 && result.stayed.length >= namedCards(p).length) {
    return `${head} No card got there. ${stayed}`;
  }
  return `${head} It is applied.${result.stayed.length > 0 ? ` These cards did not get there. ${stayed}` : ''}`;
}

/** The dock's own echo of the human's answer. */
export const youAllowed = (p: Proposal, titleOf: TitleOf) => `You allowed ${toolOn(p, titleOf)}.`;

/** The chat text of a remote refusal. */
export const remoteNo = (p: Proposal, note?: string) => `No — I did not allow ${p.tool}.${note ? ` ${note}` : ''}`;

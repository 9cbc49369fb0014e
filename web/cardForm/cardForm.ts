/// The card form's rules and its two writers: the heading and branch a prompt gives, filing a new card and saving the
/// edits of an existing one. The sheet, the Task tab and the capture panel all save through here.
import { defaultAgent } from '../agents/services';
import { cardBranch, cardBranchPrefix, checkBranch, shortSlug, ticketBranchMissing, ticketBranchName } from '../base/names';
import type { ProjectRecord } from '../project/project';
import { boardOf, cardIn, hasRun, isoNow, lastLanding, setBoard, stamp, type Board, type Card } from '../board/board';
import { newCardBranches, repoDefault, same, updateCardFields } from '../board/cards';
import { unfinishedBefore } from '../board/cardRules';
import { resolveGate } from '../board/columns';
import { moveCard } from '../board/moves';
import { patchWindow, windowState } from '../board/windowState';
import { errorMessage } from '../base/errors';
import { plural } from '../base/plural';
import { openNewCardSheet } from './stores';
import { liveOf } from '../board/live';
import { slots } from '../board/services/slots';

export const TITLE_FOLLOWS = "Follows the prompt's first line until you type here.";
export const BRANCH_NOT_SAVED = 'Started while you were editing, so the branch name was not saved.';
export const saveFailed = (e: string) => `Could not save the card: ${e}`;

/** The title a prompt gives: its first line, trimmed, without a leading Markdown heading mark. */
export function headingOf(body: string): string {
  const first = (body.split('\n')[0] ?? '').trim();
  return first.replace(/^#{1,6}\s+/, '').trim();
}

/** The title that will be saved: the typed one once typed (or once the card has run), else the prompt's heading. */
export function heading(form: { title: string; titleTyped: boolean; body: string }, ran = false): string {
  return form.titleTyped || ran ? form.title.trim() : headingOf(form.body);
}

/** The branch slug: the typed one, else the heading's. */
const slugOf = (typed: string | null, title: string) => (typed !== null ? typed.trim() : shortSlug(title));

/** The branch a project's ticket settings give the card, or null (a name git would refuse counts as none). */
export function ticketBranchOf(p: ProjectRecord, card: Pick<Card, 'ticket' | 'feature'>): string | null {
  try {
    return ticketBranchName(p, card);
  } catch {
    return null;
  }
}

/** Why a typed branch part cannot be saved, or null. */
export function branchProblem(what: string, value: string): string | null {
  if (!value.trim()) return null;
  try {
    checkBranch(what, value.trim());
    return null;
  } catch (e) {
    return (e as Error).message;
  }
}

export { relativeTime } from '../base/time';
export * from './stores';

/** What a new card is filed with. */
interface NewCardFields {
  title: string;
  body: string;
  repos: string[];
  baseByRepo?: Record<string, string>;
  targetByRepo?: Record<string, string>;
  branch?: string;
  agent?: string;
  model?: string;
  ticket?: string;
  feature?: string;
  startsAfter?: string[];
}

/**
 * Files a new card at the end of the board and selects it: in Ready when Start was pressed and Ready opens without an
 * action, else in Backlog. Start behind an action gate moves it to Ready through the gate; any other Start starts
 * waiting cards.
 */
export async function fileNewCard(p: ProjectRecord, id: string, fields: NewCardFields, start = false): Promise<Card> {
  const card = await storeNewCard(p, id, fields, start);
  if (start) await startFiled(p, id);
  return card;
}

/** Stores a new card (the first half of `file_new_card`). */
export async function storeNewCard(p: ProjectRecord, id: string, fields: NewCardFields, start: boolean): Promise<Card> {
  const board = await boardOf(p.id);
  const { baseByRepo, targetByRepo } = fields.baseByRepo
    ? { baseByRepo: fields.baseByRepo, targetByRepo: fields.targetByRepo }
    : await newCardBranches(p, board, { repos: fields.repos, startsAfter: fields.startsAfter, ticket: fields.ticket, feature: fields.feature });
  const gate = resolveGate(p, 'ready');
  const column = start && (gate.kind === 'user' || gate.kind === 'none') ? 'ready' : 'backlog';
  const at = isoNow();
  const card: Card = {
    id,
    title: fields.title.trim(),
    body: fields.body,
    repos: fields.repos,
    baseByRepo,
    ...(fields.branch ? { branch: fields.branch } : {}),
    ...(targetByRepo && Object.keys(targetByRepo).length ? { targetByRepo } : {}),
    agent: fields.agent || defaultAgent(),
    ...(fields.model ? { model: fields.model } : {}),
    ...(fields.ticket?.trim() ? { ticket: fields.ticket.trim() } : {}),
    ...(fields.feature?.trim() ? { feature: fields.feature.trim() } : {}),
    ...(fields.startsAfter?.length ? { startsAfter: fields.startsAfter } : {}),
    column,
    createdAt: at,
    ...stamp('you', at),
    moves: [{ column, at, by: 'you' }],
  };
  await setBoard(p.id, (old) => ({ ...old, tasks: [...old.tasks, card], selected: id }));
  if (windowState.get().openId === p.id) patchWindow({ selected: id });
  return card;
}

/** Starts a filed card: through Ready's gate when an action keeps it, else by starting waiting cards. */
export async function startFiled(p: ProjectRecord, id: string): Promise<void> {
  if (resolveGate(p, 'ready').kind === 'action') {
    const refused = await moveCard(p, id, 'ready', 'you');
    if (refused) throw new Error(refused);
  } else await slots.get().startWaiting(p);
}

/** The form's values for an existing card, as the Task tab edits them. */
interface CardEdits {
  title?: string;
  body?: string;
  ticket?: string;
  feature?: string;
  agent?: string;
  model?: string;
  repos?: string[];
  baseByRepo?: Record<string, string>;
  targetByRepo?: Record<string, string>;
  startsAfter?: string[];
  branch?: string;
}

/**
 * Saves what changed of a card's edits with the human's stamp. A started card takes only its body of the git-moving
 * values; the branch only while the card has not run (else the answer says it was not saved). A change of the bases or
 * of `startsAfter` starts waiting cards. Answers a note for the person, or null.
 */
export async function saveCardEdits(p: ProjectRecord, id: string, edits: CardEdits): Promise<string | null> {
  let note: string | null = null;
  let follow = false;
  const at = isoNow();
  // Typed names are checked before anything is written.
  if (edits.branch) checkBranch('The branch', edits.branch);
  for (const [r, b] of Object.entries(edits.baseByRepo ?? {})) checkBranch(`The base of ${r}`, b);
  for (const [r, t] of Object.entries(edits.targetByRepo ?? {})) checkBranch(`The target of ${r}`, t);
  // Each new target with the repos that move to it.
  const cuts = new Map<string, string[]>();
  await setBoard(p.id, (old: Board) => {
    cuts.clear();
    const card = cardIn(old, id);
    if (!card) return old;
    const next: Card = { ...card };
    let changed = false;
    const put = (key: keyof CardEdits, value: unknown, drop: boolean) => {
      if (same(card[key], drop ? undefined : value)) return;
      if (drop) delete next[key];
      else (next as Record<string, unknown>)[key] = value;
      changed = true;
    };
    for (const key of ['title', 'ticket', 'feature'] as const) {
      const v = edits[key];
      if (v === undefined) continue;
      if (key === 'title' && !v.trim()) continue;
      put(key, v.trim(), key !== 'title' && !v.trim());
    }
    if (edits.targetByRepo !== undefined) {
      // A started card's new landing branch has to be cut in git: that goes through the target move after the rest.
      const moved = card.started ? Object.entries(edits.targetByRepo).filter(([r, t]) => card.targetByRepo?.[r] !== t) : [];
      for (const [r, t] of moved) cuts.set(t, [...(cuts.get(t) ?? []), r]);
      if (!moved.length) put('targetByRepo', edits.targetByRepo, !Object.keys(edits.targetByRepo).length);
    }
    if (edits.body !== undefined && !same(card.body, edits.body)) {
      if (card.started && next.sentBody === undefined) next.sentBody = card.body ?? '';
      put('body', edits.body, false);
    }
    if (!card.started) {
      if (edits.agent !== undefined) put('agent', edits.agent, false);
      if (edits.model !== undefined) put('model', edits.model, !edits.model);
      if (edits.repos !== undefined) put('repos', edits.repos, false);
      if (edits.baseByRepo !== undefined && !same(card.baseByRepo, edits.baseByRepo)) {
        put('baseByRepo', edits.baseByRepo, false);
        follow = true;
      }
      if (edits.startsAfter !== undefined && !same(card.startsAfter ?? [], edits.startsAfter)) {
        put('startsAfter', edits.startsAfter, !edits.startsAfter.length);
        follow = true;
      }
    }
    if (edits.branch !== undefined && !same(card.branch, edits.branch)) {
      if (hasRun(card) || liveOf(p.id, id).session) note = BRANCH_NOT_SAVED;
      else put('branch', edits.branch, !edits.branch);
    }
    if (!changed) return old;
    Object.assign(next, stamp('you', at));
    return { ...old, tasks: old.tasks.map((c) => (c.id === id ? next : c)) };
  });
  for (const [target, repos] of cuts) {
    try {
      await updateCardFields(p, id, { target }, 'you', repos);
    } catch (e) {
      throw new Error(CUT_FAILED(errorMessage(e)));
    }
  }
  if (follow) await slots.get().startWaiting(p);
  return note;
}

/** Opens the sheet seeded from a repo-file comment. */
export function newCardFromComment(project: string, c: RepoComment): void {
  openNewCardSheet(project, { ...seedFromComment(c), comment: { repo: c.repo, branch: c.branch, comment: c.id } });
}

export const DISCARD_ASK = 'Discard what you wrote?';
export const DISCARD = 'Discard';
export const KEEP_WRITING = 'Keep writing';

/** Whether closing the new-task sheet would lose what the person wrote: a prompt other than its seed, or a typed title. */
export function newTaskTyped(form: Pick<FormState, 'body' | 'title' | 'titleTyped'>, seedBody = ''): boolean {
  return form.body.trim() !== seedBody.trim() || (form.titleTyped && form.title.trim() !== '');
}

/** The new-task sheet's footer note: what Start will do. */
export function newTaskNote(cards: Card[], startsAfter: string[], slotsFree: boolean): string {
  const waiting = unfinishedBefore(cards, startsAfter);
  if (waiting.length) return `Waits for ${waiting.map((c) => c.title).join(', ')}. Start adds it to Ready.`;
  return slotsFree ? 'Starts now.' : 'No free slots. Start adds it to Ready.';
}

/** The new-task sheet's header after "New task": the chosen repos and their bases, or "no repo". */
export function newTaskWhere(repos: string[], bases: string[]): string {
  return repos.length ? `${repos.join(' · ')} · ${[...new Set(bases)].join(', ')}` : 'no repo';
}

/** A card's default branch when no slug was typed. */
export const defaultBranch = (id: string, title: string) => cardBranch(id, title);

// ---- The form's state and what it derives ----

/** How a repo's target is chosen: the ticket branch, the base (no target), or a typed branch. */
type TargetMode = 'ticket' | 'base' | 'typed';

/** The card form as the person edits it (a new card's seed or an existing card's values). */
export interface FormState {
  body: string;
  title: string;
  titleTyped: boolean;
  ticket: string;
  feature: string;
  featureTyped: boolean;
  /** The feature came from another card of the same ticket. */
  featureFromTicket: boolean;
  repos: string[];
  /** Typed bases; a repo without one takes its effective base. */
  bases: Record<string, string>;
  targets: Record<string, { mode: TargetMode; branch: string }>;
  startsAfter: string[];
  agent: string;
  model: string;
  /** The typed branch slug, or null while it follows the heading. */
  slug: string | null;
}

/** What the form reads besides its own state. */
export interface FormContext {
  project: ProjectRecord;
  cards: Card[];
  /** The card being edited; absent for a new card. */
  card?: Card | null;
  /** The card id (made beforehand for a new card). */
  id: string;
  /** Each repo's local branches once read. */
  branches?: Record<string, string[]>;
}

export const EVERY_REPO_READ_ONLY = 'Every repo on this project is read only, so this card has nowhere to work.';
export const PICK_REPO = 'Pick a repo to save.';
const NAME_BRANCH = 'Name a branch to save.';
const NOT_ON_BOARD = 'That card is not on this board.';
const NOT_ITSELF = 'A card cannot start after itself.';
const inDone = (title: string) => `${title} is in Done, so there is nothing to wait for.`;
const alreadyAfter = (title: string) => `This card already starts after ${title}.`;
const waitsOnThis = (title: string) => `${title} already starts after this card.`;
export const NO_CARD_BY_NAME = 'No card by that name.';
export const NO_FEATURE_YET = 'No feature on the board yet.';
const NEW_FEATURE = 'New feature.';
const PICK_FEATURE = 'Pick a feature or type a new one.';
const TICKET_PLAIN = 'Shown on the card and used by filters.';
export const ACTIVE_WORKTREES = 'Worktrees are active.';
export const REMOVED_WORKTREES = 'Worktrees were removed.';
export const FROM_TITLE = 'from title';
export const RESOLVE_FAILED = (e: string) => `Could not resolve the comment the card was filed from: ${e}`;
const CUT_FAILED = (e: string) => `Could not cut the branch it merges into: ${e}`;

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const writable = (p: ProjectRecord) => p.repos.filter((r) => !r.readOnly).map((r) => r.name);

/** A new card's form: the seed's values, else every writable repo and the default agent. */
export function newForm(p: ProjectRecord, seed: Partial<FormState> = {}, agent = 'claude'): FormState {
  const repos = seed.repos ?? writable(p);
  return {
    body: '',
    title: '',
    titleTyped: false,
    ticket: '',
    feature: '',
    featureTyped: false,
    featureFromTicket: false,
    bases: {},
    targets: Object.fromEntries(repos.map((r) => [r, { mode: 'ticket' as TargetMode, branch: '' }])),
    startsAfter: [],
    agent,
    model: '',
    slug: null,
    ...seed,
    repos,
  };
}

/** An existing card's form. Its title counts as typed when it differs from the heading its body gives. */
export function formOfCard(p: ProjectRecord, card: Card): FormState {
  const body = str(card.body);
  const title = str(card.title);
  const ran = hasRun(card);
  const repos = Array.isArray(card.repos) ? card.repos.filter((r): r is string => typeof r === 'string') : [];
  const tb = ticketBranchOf(p, { ticket: str(card.ticket), feature: str(card.feature) });
  const targets: FormState['targets'] = {};
  for (const r of repos) {
    const t = str(card.targetByRepo?.[r]);
    targets[r] = !t ? { mode: 'base', branch: '' } : t === tb ? { mode: 'ticket', branch: '' } : { mode: 'typed', branch: t };
  }
  const own = str(card.branch);
  const slug = own.startsWith(cardBranchPrefix(card.id)) ? own.slice(cardBranchPrefix(card.id).length) : own || null;
  return {
    body,
    title,
    titleTyped: ran || title !== headingOf(body),
    ticket: str(card.ticket),
    feature: str(card.feature),
    featureTyped: Boolean(str(card.feature)),
    featureFromTicket: false,
    repos,
    bases: ran ? {} : Object.fromEntries(repos.filter((r) => str(card.baseByRepo?.[r])).map((r) => [r, str(card.baseByRepo?.[r])])),
    targets,
    startsAfter: Array.isArray(card.startsAfter) ? card.startsAfter.filter((s): s is string => typeof s === 'string') : [],
    agent: str(card.agent) || 'claude',
    model: str(card.model),
    slug: slug !== null && slug !== shortSlug(title) ? slug : null,
  };
}

export const formRan = (ctx: FormContext) => Boolean(ctx.card && hasRun(ctx.card));

/** The ticket branch the form's ticket and feature give. */
export const formTicketBranch = (ctx: FormContext, f: FormState) =>
  ticketBranchOf(ctx.project, { ticket: f.ticket.trim(), feature: f.feature.trim() });

/** A repo's base: typed, else the landing branch of the cards it starts after, else the ticket branch it has, else its default. */
export function effectiveBase(ctx: FormContext, f: FormState, repo: string): string {
  if (formRan(ctx)) return str(ctx.card!.baseByRepo?.[repo]) || repoDefault(ctx.project, repo);
  const typed = (f.bases[repo] ?? '').trim();
  if (typed) return typed;
  const landing = lastLanding(f.startsAfter, { get: (id) => ctx.cards.find((c) => c.id === id) }, repo);
  if (landing) return landing;
  const tb = formTicketBranch(ctx, f);
  if (tb && (ctx.branches?.[repo] ?? []).includes(tb)) return tb;
  return repoDefault(ctx.project, repo);
}

/** A repo's target: the typed branch, the ticket branch for "ticket", none for "base". */
export function targetOf(ctx: FormContext, f: FormState, repo: string): string {
  const t = f.targets[repo] ?? { mode: 'ticket', branch: '' };
  if (t.mode === 'typed') return t.branch.trim();
  if (t.mode === 'ticket') return formTicketBranch(ctx, f) ?? '';
  return '';
}

/** Whether a repo's target moves the work off its base. */
export const targetMoved = (ctx: FormContext, f: FormState, repo: string) => {
  const t = targetOf(ctx, f, repo);
  return t !== '' && t !== effectiveBase(ctx, f, repo);
};

/** The rule a target follows, as its field's title says it. */
export function targetRule(ctx: FormContext, f: FormState, repo: string): string {
  const t = targetOf(ctx, f, repo);
  const tb = formTicketBranch(ctx, f);
  if (t && t === tb) return f.ticket.trim() ? `From ticket ${f.ticket.trim()}` : `From feature ${f.feature.trim()}`;
  if (!t || t === effectiveBase(ctx, f, repo)) return 'Same as base';
  return 'Typed';
}

/**
 * The note beside a repo's target while it follows the ticket: where the card now lands, and that the branch is new
 * when the repo does not have it yet. Null when the target is not the ticket's branch.
 */
export function targetNote(ctx: FormContext, f: FormState, repo: string): string | null {
  const tb = formTicketBranch(ctx, f);
  if (!tb || targetOf(ctx, f, repo) !== tb || tb === effectiveBase(ctx, f, repo)) return null;
  const known = ctx.branches?.[repo];
  return known && !known.includes(tb) ? `Lands on ${tb}, which does not exist yet.` : `Lands on ${tb}.`;
}

/** The title that will be saved. */
export const formHeading = (ctx: FormContext, f: FormState) => heading(f, formRan(ctx));

/** The slug the branch takes: the typed one, else the heading's. */
export const formSlug = (ctx: FormContext, f: FormState) => slugOf(f.slug, formHeading(ctx, f));

/** The card's branch: its own once it has run, else the prefix and the slug. */
export const formBranch = (ctx: FormContext, f: FormState) => (formRan(ctx) ? str(ctx.card!.branch) : cardBranchPrefix(ctx.id) + formSlug(ctx, f));

/** Problems shown under the fields; those under `slug`, `bases`, `targets` and `repos` block saving. */
export interface FormProblems {
  slug?: string;
  bases: Record<string, string>;
  targets: Record<string, string>;
  ticket?: string;
  feature?: string;
  /** Under the repos: the first blocks saving unless it is only a missing base's note. */
  repos: string[];
  /** Whether any problem blocks saving. */
  blocking: boolean;
}

/** The form's problems: typed names git would refuse, the branch pattern's missing part, the repos'. */
export function formProblems(ctx: FormContext, f: FormState): FormProblems {
  const ran = formRan(ctx);
  const out: FormProblems = { bases: {}, targets: {}, repos: [], blocking: false };
  if (!ran && f.slug !== null && f.slug.trim()) {
    const why = branchProblem('The branch', cardBranchPrefix(ctx.id) + f.slug.trim());
    if (why) out.slug = why;
  }
  for (const r of f.repos) {
    if (!ran) {
      const why = branchProblem(`The base of ${r}`, f.bases[r] ?? '');
      if (why) out.bases[r] = why;
    }
    const t = f.targets[r];
    if (t?.mode === 'typed') {
      const why = branchProblem(`The target of ${r}`, t.branch);
      if (why) out.targets[r] = why;
    }
  }
  const pattern = str(ctx.project.ticketBranch).trim();
  const needs = pattern ? ticketBranchMissing(pattern, { ticket: f.ticket, feature: f.feature }) : null;
  if (needs) {
    const bases = [...new Set(f.repos.map((r) => effectiveBase(ctx, f, r)))];
    const text = `Branch pattern needs a ${needs}. ${bases.length === 1 ? `Merges into ${bases[0]}.` : 'Lands where it forks.'}`;
    out[needs] = text;
  }
  const all = writable(ctx.project);
  if (!all.length && !ran) out.repos.push(EVERY_REPO_READ_ONLY);
  else if (!f.repos.length) out.repos.push(PICK_REPO);
  if (!ran && ctx.branches) {
    for (const r of f.repos) {
      const known = ctx.branches[r];
      const base = effectiveBase(ctx, f, r);
      if (!known || out.bases[r] || known.includes(base)) continue;
      const where = all.length === 1 ? '' : ` in ${r}`;
      out.repos.push(`${base} does not exist${where} yet, and is cut from ${repoDefault(ctx.project, r)} when the task starts.`);
    }
  }
  out.blocking = Boolean(out.slug) || Object.keys(out.bases).length > 0 || Object.keys(out.targets).length > 0;
  return out;
}

/** Ready to save: a heading, a repo, a branch slug before the card runs, and no typed name git would refuse. */
export function formReady(ctx: FormContext, f: FormState): boolean {
  if (!formHeading(ctx, f) || !f.repos.length) return false;
  if (!formRan(ctx) && !formSlug(ctx, f)) return false;
  return !formProblems(ctx, f).blocking;
}

/** The footer note of a form that cannot be saved for want of a title, a repo or a branch, or null. */
export function formNote(ctx: FormContext, f: FormState): string | null {
  return footNote(Boolean(formHeading(ctx, f)), f.repos.length > 0, formRan(ctx) || Boolean(formSlug(ctx, f)));
}

/** The footer note of a card that never ran and cannot be saved yet, or null. */
export function footNote(title: boolean, repo: boolean, branch: boolean): string | null {
  if (!title && !repo) return 'Add a title and pick a repo to save.';
  if (!repo) return PICK_REPO;
  if (!title) return 'Add a title to save.';
  if (!branch) return NAME_BRANCH;
  return null;
}

/** The fields a save hands on: what a card that has run keeps of its own, the rest from the form. */
export function savedFields(ctx: FormContext, f: FormState, body = f.body): CardEdits & NewCardFields {
  const ran = formRan(ctx);
  const card = ctx.card;
  const moved = f.repos.filter((r) => targetMoved(ctx, f, r));
  return {
    title: formHeading(ctx, f),
    ticket: f.ticket.trim(),
    feature: f.feature.trim(),
    agent: f.agent,
    model: f.model,
    body: ran && card && !card.started ? str(card.body) : body,
    ...(ran ? (card!.branch ? { branch: str(card!.branch) } : {}) : f.slug !== null ? { branch: cardBranchPrefix(ctx.id) + f.slug.trim() } : {}),
    repos: f.repos,
    baseByRepo: ran ? { ...(card!.baseByRepo ?? {}) } : Object.fromEntries(f.repos.map((r) => [r, effectiveBase(ctx, f, r)])),
    startsAfter: ran ? [...(card!.startsAfter ?? [])] : f.startsAfter,
    targetByRepo: Object.fromEntries(moved.map((r) => [r, targetOf(ctx, f, r)])),
  };
}

// ---- Ticket and feature ----

/** The feature another card of the same ticket has, or "". */
function ticketFeature(cards: Card[], ticket: string, self: string): string {
  const t = ticket.trim();
  if (!t) return '';
  const other = cards.find((c) => c.id !== self && str(c.ticket).trim() === t && str(c.feature).trim());
  return other ? str(other.feature).trim() : '';
}

/** The form after the ticket is typed: the feature follows the ticket's other cards unless one was typed. */
export function typeTicket(ctx: FormContext, f: FormState, ticket: string): FormState {
  let next: FormState = { ...f, ticket };
  if (!f.featureTyped) {
    const feature = ticketFeature(ctx.cards, ticket, ctx.id);
    next = { ...next, feature, featureFromTicket: Boolean(feature) };
  }
  return followTicketBranch(ctx, f, next);
}

/** The form after the feature is typed or picked. */
export function typeFeature(ctx: FormContext, f: FormState, feature: string): FormState {
  return followTicketBranch(ctx, f, { ...f, feature, featureTyped: feature.trim() !== '', featureFromTicket: false });
}

// A change of the ticket branch sets every repo's target (but merged ones) back to the ticket.
function followTicketBranch(ctx: FormContext, was: FormState, next: FormState): FormState {
  if (formTicketBranch(ctx, was) === formTicketBranch(ctx, next)) return next;
  const merged = (r: string) => Boolean((ctx.card?.mergedAtByRepo as Record<string, unknown> | undefined)?.[r]);
  const targets = { ...next.targets };
  for (const r of next.repos) if (!merged(r)) targets[r] = { mode: 'ticket', branch: '' };
  return { ...next, targets };
}

/** The ticket box's tooltip. */
export function ticketNote(ctx: FormContext, f: FormState): string {
  const tb = formTicketBranch(ctx, f);
  const p = ctx.project;
  if (tb) {
    const mapped = f.ticket.trim() && p.ticketBranches && Object.hasOwn(p.ticketBranches, f.ticket.trim());
    return `Merges into ${tb}, ${mapped ? 'mapped in settings' : 'from the branch pattern'}.`;
  }
  const pattern = str(p.ticketBranch).trim();
  return pattern ? `Cards merge into ${pattern}.` : TICKET_PLAIN;
}

/** The feature box's note. */
export function featureNote(ctx: FormContext, f: FormState): string {
  const feature = f.feature.trim();
  if (f.featureFromTicket && feature) return `From ${f.ticket.trim()}.`;
  const tb = formTicketBranch(ctx, f);
  if (tb && !f.ticket.trim()) return `Merges into ${tb}.`;
  if (feature && !ctx.cards.some((c) => c.id !== ctx.id && str(c.feature).trim() === feature)) return NEW_FEATURE;
  return PICK_FEATURE;
}

/** The features of the board's cards not in Done, sorted, each with how many cards carry it. */
export function featureChoices(cards: Card[], text = ''): { feature: string; count: string }[] {
  const n = new Map<string, number>();
  for (const c of cards) {
    const f = str(c.feature).trim();
    if (f && c.column !== 'done') n.set(f, (n.get(f) ?? 0) + 1);
  }
  const q = text.trim().toLowerCase();
  return [...n]
    .filter(([f]) => f.toLowerCase().includes(q))
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
    .map(([feature, k]) => ({ feature, count: `${plural(k, 'card')}` }));
}

// ---- Cards it starts after ----

/** Why the card cannot start after `pick`, or null. */
export function pickRefusal(cards: Card[], self: string, picked: string[], pick: string): string | null {
  const other = cards.find((c) => c.id === pick);
  if (!other) return NOT_ON_BOARD;
  if (pick === self) return NOT_ITSELF;
  const title = str(other.title) || other.id;
  if (other.column === 'done') return inDone(title);
  if (picked.includes(pick)) return alreadyAfter(title);
  if ((other.startsAfter ?? []).includes(self)) return waitsOnThis(title);
  return null;
}

/** The cards the picker offers, filtered by title, ticket or id. */
export function offeredCards(cards: Card[], self: string, picked: string[], text = ''): Card[] {
  const q = text.trim().toLowerCase();
  return cards.filter(
    (c) =>
      c.id !== self &&
      c.column !== 'done' &&
      !picked.includes(c.id) &&
      !(Array.isArray(c.startsAfter) && c.startsAfter.includes(self)) &&
      [str(c.title), str(c.ticket), c.id].some((s) => s.toLowerCase().includes(q)),
  );
}

/** A repo row's "×": whether it shows, and its title. */
export function takeOff(ctx: FormContext, f: FormState, repo: string): string | null {
  if (formRan(ctx)) return f.repos.length > 1 ? `Take ${repo} off this card. Only a repo with no changes and no commits comes off.` : null;
  return writable(ctx.project).length > 1 ? `Take ${repo} off this card` : null;
}

/** Whether the merge order can still be changed: an existing card with two or more repos none of which began merging. */
export function mergeOrderEditable(card: Card | null | undefined): boolean {
  if (!card || (card.repos ?? []).length < 2) return false;
  const began = { ...((card.mergedAtByRepo as object | undefined) ?? {}), ...(card.mergeStateByRepo ?? {}) };
  return !(card.repos ?? []).some((r) => r in began);
}

/** The order after moving `repo` to place `to` (0-based). */
export function reorder(order: string[], repo: string, to: number): string[] {
  const rest = order.filter((r) => r !== repo);
  rest.splice(Math.max(0, Math.min(to, rest.length)), 0, repo);
  return rest;
}

// ---- Seeding from a repo-file comment ----

/** A comment left on a line of a repo file. */
interface RepoComment {
  id: string;
  body: string;
  repo: string;
  branch: string;
  path: string;
  line: number;
  /** The quoted line. */
  context: string;
}

/** A new card's seed from a repo-file comment: the comment, where it sits, and the quoted line fenced. */
export function seedFromComment(c: RepoComment): { body: string; repos: string[]; bases: Record<string, string> } {
  const longest = Math.max(0, ...(c.context.match(/`+/g) ?? []).map((r) => r.length));
  const fence = '`'.repeat(Math.max(3, longest + 1));
  return {
    body: `${c.body}\n\n${c.repo} · ${c.branch} · ${c.path}:${c.line}\n\n${fence}\n${c.context}\n${fence}\n`,
    repos: [c.repo],
    bases: { [c.repo]: c.branch },
  };
}

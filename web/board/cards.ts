/// Card rules that read the project: a new card's branches, and the one writer of declared field values.
import { baseRef, runGit } from '../base/git';
import { checkBranch, normalizeCardBranch, ticketBranchName } from '../base/names';
import { fieldKey, type FieldRecord, type ProjectRecord } from '../project/project';
import { boardOf, cardIn, hasRun, isoNow, landingBranch, lastLanding, setBoard, stamp, type Board, type Card, type Setter } from './board';
import { normalizeLinks } from './links';
import { liveOf } from './live';
import { slots } from './services/slots';

export { normalizeLinks, type Link } from './links';

/** The branch a card's ticket maps to in the project, or null. */
export const ticketBranch = (p: ProjectRecord, card: Pick<Card, 'ticket' | 'feature'>) => ticketBranchName(p, card);

// Whether the branch exists in the repo, locally or as origin's. Fully qualified refs: a branch read from a file can
// never act as an option.
async function branchExists(path: string, branch: string): Promise<boolean> {
  for (const ref of [`refs/heads/${branch}`, `refs/remotes/origin/${branch}`]) {
    if ((await runGit(path, ['rev-parse', '--verify', '--quiet', ref])).code === 0) return true;
  }
  return false;
}

/** What a new card is filed with that decides its branches. */
interface NewCard {
  repos: string[];
  startsAfter?: string[];
  ticket?: string;
  feature?: string;
}

/** A repo's default branch on the project, "main" when it names none. */
export const repoDefault = (p: ProjectRecord, repo: string) => p.repos.find((r) => r.name === repo)?.defaultBranch || 'main';

/**
 * A new card's base and target per repo. Base: the given one; else the landing branch of the last card it starts after
 * that works in the repo; else its ticket branch when that exists in the repo; else the repo's default branch. Target:
 * the given one (trimmed); with neither given, the ticket branch; never equal to the base.
 */
export async function newCardBranches(
  p: ProjectRecord,
  board: Board,
  card: NewCard,
  given: { base?: string; target?: string } = {},
): Promise<{ baseByRepo: Record<string, string>; targetByRepo?: Record<string, string> }> {
  const tb = ticketBranch(p, card);
  const baseByRepo: Record<string, string> = {};
  const targetByRepo: Record<string, string> = {};
  const byId = new Map(board.tasks.map((c) => [c.id, c]));
  for (const repo of card.repos) {
    const record = p.repos.find((r) => r.name === repo);
    let base = given.base || null;
    base ||= lastLanding(card.startsAfter ?? [], byId, repo);
    if (!base && tb && record && (await branchExists(record.path, tb))) base = tb;
    base ??= repoDefault(p, repo);
    baseByRepo[repo] = base;
    const wanted = given.target !== undefined ? given.target.trim() : given.base ? '' : (tb ?? '');
    if (wanted && wanted !== base) targetByRepo[repo] = wanted;
  }
  return Object.keys(targetByRepo).length ? { baseByRepo, targetByRepo } : { baseByRepo };
}

/** One value for a declared field; `repo` names the repo of a per-repo field. */
export interface FieldValue {
  field: string;
  repo?: string;
  value: string;
}

const FIELD_PREFIX = /^MORVEX_FIELD_/i;
const ADDRESS = /^https?:\/\/\S+/i;

// The declared field a given name means: by exact name, else by its variable name.
function declaredField(fields: FieldRecord[], given: string): FieldRecord | null {
  const exact = fields.find((f) => f.name === given);
  if (exact) return exact;
  const key = fieldKey(given.replace(FIELD_PREFIX, ''));
  return key ? (fields.find((f) => fieldKey(f.name) === key) ?? null) : null;
}

/**
 * Checks values against the project's declared fields; answers them matched, or throws the sentence of the first that
 * does not fit.
 */
export function checkFieldValues(p: ProjectRecord, card: Card, values: FieldValue[]): { field: FieldRecord; repo?: string; value: string }[] {
  const fields = (p.fields ?? []).filter((f) => typeof f.name === 'string' && fieldKey(f.name));
  return values.map((v) => {
    const field = declaredField(fields, v.field);
    if (!field) {
      const has = fields.length ? `It has: ${fields.map((f) => f.name).join(', ')}.` : 'It declares none.';
      throw new Error(`${v.field} is not a field on this project. ${has}`);
    }
    if (field.perRepo && (!v.repo || !(card.repos ?? []).includes(v.repo)))
      throw new Error(`${field.name} is per repo. Name one of the card's repos: ${(card.repos ?? []).join(', ')}.`);
    const value = v.value.trim();
    if (field.kind === 'url' && value && !ADDRESS.test(value))
      throw new Error(`${field.name} takes an address that starts with http:// or https://.`);
    return field.perRepo ? { field, repo: v.repo, value } : { field, value };
  });
}

type Values = Record<string, unknown>;

// Sets or removes one value (and its setter) in a card, pruning maps left empty.
function put(card: Card, name: string, repo: string | undefined, value: string, setter: Setter): Card {
  const fields: Values = { ...(card.fields ?? {}) };
  const setBy: Values = { ...(card.fieldsSetBy ?? {}) };
  const place = (map: Values, v: unknown) => {
    if (repo === undefined) {
      if (v === undefined) delete map[name];
      else map[name] = v;
      return;
    }
    const inner: Values = { ...((map[name] as Values | undefined) ?? {}) };
    if (v === undefined) delete inner[repo];
    else inner[repo] = v;
    if (Object.keys(inner).length) map[name] = inner;
    else delete map[name];
  };
  place(fields, value ? value : undefined);
  place(setBy, value ? setter : undefined);
  const next: Card = { ...card };
  if (Object.keys(fields).length) next.fields = fields as Card['fields'];
  else delete next.fields;
  if (Object.keys(setBy).length) next.fieldsSetBy = setBy as Card['fieldsSetBy'];
  else delete next.fieldsSetBy;
  return next;
}

/**
 * The one writer of declared field values. A per-repo value also goes to the other cards of the same ticket that land
 * on the ticket's branch in that repo, when this card lands there too. All cards change in one board set; a value
 * that does not fit fails the whole call.
 */
export async function setFieldValues(p: ProjectRecord, id: string, values: FieldValue[], setter: Setter): Promise<Board | null> {
  if (values.length === 0) return null;
  // Check first, so a value that does not fit writes nothing.
  const now = (await boardOf(p.id)).tasks.find((c) => c.id === id);
  if (!now) return null;
  checkFieldValues(p, now, values);
  let failure: Error | null = null;
  const next = await setBoard(p.id, (old) => {
    const card = old.tasks.find((c) => c.id === id);
    if (!card) return old;
    let checked;
    try {
      checked = checkFieldValues(p, card, values);
    } catch (e) {
      failure = e as Error;
      return old;
    }
    const tb = ticketBranch(p, card);
    const tasks = old.tasks.map((c) => {
      let out = c;
      for (const v of checked) {
        const shares =
          c.id !== id &&
          v.repo !== undefined &&
          !!card.ticket &&
          c.ticket === card.ticket &&
          !!tb &&
          (c.repos ?? []).includes(v.repo) &&
          landingBranch(card, v.repo) === tb &&
          landingBranch(c, v.repo) === tb;
        if (c.id === id || shares) out = put(out, v.field.name, v.repo, v.value, setter);
      }
      return out;
    });
    return { ...old, tasks };
  });
  if (failure) throw failure;
  return next;
}

// ---- Changing a card's fields ----

/** What an edit of a card may carry; a key left out changes nothing. */
interface CardFieldEdits {
  title?: string;
  body?: string;
  branch?: string;
  base?: string;
  target?: string;
  ticket?: string;
  feature?: string;
  repos?: string[];
  startsAfter?: string[];
  links?: unknown;
  values?: FieldValue[];
}

type Mode = { kind: 'typed'; branch: string } | { kind: 'ticket' } | { kind: 'base' };

/** Whether two stored values are equal, a missing one counting as null. */
export const same = (a: unknown, b: unknown) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
const str = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);
const list = (v: unknown): string[] | undefined => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : undefined);

/** Reads an edit from a proposal's or a log line's fields, keeping only what has the right shape. */
function cardFieldEdits(f: Record<string, unknown>): CardFieldEdits {
  const e: CardFieldEdits = {};
  for (const k of ['title', 'body', 'branch', 'base', 'target', 'ticket', 'feature'] as const) if (str(f[k]) !== undefined) e[k] = str(f[k]);
  for (const k of ['repos', 'startsAfter'] as const) if (list(f[k]) !== undefined) e[k] = list(f[k]);
  if (f.links !== undefined) e.links = f.links;
  if (Array.isArray(f.values))
    e.values = f.values.filter(
      (v): v is FieldValue =>
        typeof v === 'object' && v !== null && typeof (v as FieldValue).field === 'string' && typeof (v as FieldValue).value === 'string',
    );
  return e;
}

// Sets or removes a key of the next card: `undefined` removes it.
function assign(next: Card, key: string, value: unknown): boolean {
  if (same(next[key], value)) return false;
  if (value === undefined) delete next[key];
  else next[key] = value;
  return true;
}

// Ticket and feature as an edit leaves them: an empty ticket or a blank feature removes it.
function ticketFeature(card: Card, e: CardFieldEdits): Pick<Card, 'ticket' | 'feature'> {
  const ticket = e.ticket !== undefined ? e.ticket || undefined : card.ticket;
  const feature = e.feature !== undefined ? e.feature.trim() || undefined : card.feature;
  return { ticket, feature };
}

// A repo's landing mode as the card stands, before the edit.
function modeOf(card: Card, repo: string, oldTicketBranch: string | null): Mode {
  if (!(card.repos ?? []).includes(repo)) return { kind: 'ticket' };
  const target = card.targetByRepo?.[repo];
  if (card.mergeStateByRepo?.[repo] === 'merged') return { kind: 'typed', branch: target ?? '' };
  if (target) return oldTicketBranch && target === oldTicketBranch ? { kind: 'ticket' } : { kind: 'typed', branch: target };
  return oldTicketBranch && card.baseByRepo?.[repo] === oldTicketBranch ? { kind: 'ticket' } : { kind: 'base' };
}

/** A move of where a started card lands in one repo. */
interface LandingMove {
  repo: string;
  from: string | null;
  to: string;
}

// Where a started card with a branch lands after the edit, per repo not yet merged (among `only` when given); null
// when it does not move.
function landingMoves(p: ProjectRecord, card: Card, e: CardFieldEdits, only?: readonly string[]): LandingMove[] | null {
  if (!card.started || !card.branch) return null;
  let to: string | null = null;
  if (e.target !== undefined) to = e.target.trim() || null;
  else if (e.base !== undefined && e.base.trim()) to = e.base.trim();
  else if (e.ticket !== undefined || e.feature !== undefined) {
    const now = ticketBranch(p, card);
    const next = ticketBranch(p, ticketFeature(card, e));
    if (next && next !== now) to = next;
  }
  if (!to) return null;
  return (card.repos ?? [])
    .filter((r) => (!only || only.includes(r)) && card.mergeStateByRepo?.[r] !== 'merged' && landingBranch(card, r) !== to)
    .map((repo) => ({ repo, from: landingBranch(card, repo), to: to! }));
}

// Cuts a moved target that is not a local branch yet at the fork of the card's branch from its base.
async function cutTarget(p: ProjectRecord, card: Card, move: LandingMove): Promise<void> {
  const repo = p.repos.find((r) => r.name === move.repo);
  const base = card.baseByRepo?.[move.repo];
  if (!repo || !base || !card.branch) return;
  checkBranch('The target', move.to);
  checkBranch('The base', base);
  checkBranch('The branch', card.branch);
  const exists = await runGit(repo.path, ['rev-parse', '--verify', '--quiet', `refs/heads/${move.to}`]);
  if (exists.code === 0) return;
  const from = await baseRef(repo.path, base);
  const fork = await runGit(repo.path, ['merge-base', '--end-of-options', from, `refs/heads/${card.branch}`]);
  if (fork.code !== 0) throw new Error(fork.stderr.trim() || `${card.branch} and ${base} share no commit.`);
  const cut = await runGit(repo.path, ['branch', '--end-of-options', move.to, fork.stdout.trim()]);
  if (cut.code !== 0) throw new Error(cut.stderr.trim() || `git could not cut ${move.to}.`);
}

/**
 * Changes a card's fields for the human, the assistant or the agent. Declared values first; a card that has run keeps
 * its repos, branch and bases and may move where it lands (targets cut in git as needed); a card that never ran has its
 * bases and targets worked out again. One board change with the actor's stamp; a change of the bases or of what the
 * card starts after starts waiting cards. `only` keeps a started card's landing move to those repos, so repos can be
 * moved to different targets one call each.
 */
export async function updateCardFields(
  p: ProjectRecord,
  id: string,
  fields: CardFieldEdits | Record<string, unknown>,
  actor: string,
  only?: readonly string[],
): Promise<void> {
  const e = cardFieldEdits(fields as Record<string, unknown>);
  const at = isoNow();
  if (e.values?.length) await setFieldValues(p, id, e.values, { by: actor, at });
  const board = await boardOf(p.id);
  const card = cardIn(board, id);
  if (!card) return;
  for (const [what, v] of [
    ['The base', e.base],
    ['The target', e.target],
  ] as const)
    if (v?.trim()) checkBranch(what, v.trim());

  const next: Card = { ...card };
  let changed = false;
  const set = (key: string, value: unknown) => {
    if (assign(next, key, value)) changed = true;
  };
  if (e.title !== undefined && e.title.trim()) set('title', e.title);
  const tf = ticketFeature(card, e);
  if (e.ticket !== undefined) set('ticket', tf.ticket);
  if (e.feature !== undefined) set('feature', tf.feature);
  if (e.links !== undefined) {
    const links = normalizeLinks(e.links);
    set('links', links.length ? links : undefined);
  }
  let moves: LandingMove[] = [];
  let follow = false;

  if (hasRun(card)) {
    if (e.body !== undefined && card.started && e.body.trim() !== (card.body ?? '').trim()) {
      if (next.sentBody === undefined) next.sentBody = card.body ?? '';
      set('body', e.body);
    }
    if (e.target !== undefined && !e.target.trim()) {
      // Back to where it forked: only merged repos keep a target.
      const kept = Object.fromEntries(
        Object.entries(card.targetByRepo ?? {}).filter(([r]) => card.mergeStateByRepo?.[r] === 'merged' || (only && !only.includes(r))),
      );
      set('targetByRepo', Object.keys(kept).length ? kept : undefined);
    } else moves = landingMoves(p, card, e, only) ?? [];
  } else {
    if (e.body !== undefined && e.body.trim()) set('body', e.body);
    if (e.branch !== undefined && e.branch.trim() && !liveOf(p.id, id).session) {
      const branch = normalizeCardBranch(id, e.branch.trim());
      checkBranch('The branch', branch);
      set('branch', branch);
    }
    if (e.repos !== undefined) set('repos', e.repos);
    if (e.startsAfter !== undefined) {
      const before = same(card.startsAfter ?? [], e.startsAfter);
      set('startsAfter', e.startsAfter.length ? e.startsAfter : undefined);
      if (!before) follow = true;
    }
    const oldTb = ticketBranch(p, card);
    const newTb = ticketBranch(p, tf);
    const ticketMoved = newTb !== oldTb;
    const base = e.base?.trim() || '';
    const reResolve =
      e.repos !== undefined || !!base || e.ticket !== undefined || e.startsAfter !== undefined || (e.feature !== undefined && ticketMoved);
    const repos = next.repos ?? [];
    if (reResolve) {
      const { baseByRepo } = await newCardBranches(
        p,
        board,
        { repos, startsAfter: next.startsAfter, ticket: tf.ticket, feature: tf.feature },
        base ? { base } : {},
      );
      if (!same(card.baseByRepo, baseByRepo)) follow = true;
      set('baseByRepo', baseByRepo);
    }
    if (reResolve || e.target !== undefined || e.feature !== undefined) {
      const target = e.target?.trim();
      const targets: Record<string, string> = {};
      for (const repo of repos) {
        let mode = modeOf(card, repo, oldTb);
        if (target !== undefined) mode = { kind: 'typed', branch: target };
        else if (base) mode = mode.kind === 'typed' && !ticketMoved ? mode : { kind: 'base' };
        else if (ticketMoved && newTb && mode.kind !== 'typed') mode = { kind: 'ticket' };
        const repoBase = (next.baseByRepo ?? {})[repo] ?? '';
        const lands = mode.kind === 'typed' ? mode.branch || repoBase : mode.kind === 'ticket' ? newTb || repoBase : repoBase;
        if (lands && lands !== repoBase) targets[repo] = lands;
      }
      set('targetByRepo', Object.keys(targets).length ? targets : undefined);
    }
  }

  if (changed) {
    Object.assign(next, stamp(actor, at));
    await setBoard(p.id, (old) => ({ ...old, tasks: old.tasks.map((c) => (c.id === id ? next : c)) }));
  }
  if (moves.length) {
    for (const move of moves) await cutTarget(p, card, move);
    await setBoard(p.id, (old) => ({
      ...old,
      tasks: old.tasks.map((c) =>
        c.id === id
          ? { ...c, targetByRepo: { ...(c.targetByRepo ?? {}), ...Object.fromEntries(moves.map((m) => [m.repo, m.to])) }, ...stamp(actor, at) }
          : c,
      ),
    }));
  }
  if (follow) await slots.get().startWaiting(p);
}

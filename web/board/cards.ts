/// Card rules that read the project: a new card's branches, and the one writer of declared field values.
import { runGit } from '../base/git';
import { ticketBranchName } from '../base/names';
import { fieldKey, type FieldRecord, type ProjectRecord } from '../project/project';
import { boardOf, landingBranch, setBoard, type Board, type Card, type Setter } from './board';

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
export interface NewCard {
  repos: string[];
  startsAfter?: string[];
  ticket?: string;
  feature?: string;
}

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
  for (const repo of card.repos) {
    const record = p.repos.find((r) => r.name === repo);
    let base = given.base || null;
    if (!base) {
      for (const id of card.startsAfter ?? []) {
        const before = board.tasks.find((c) => c.id === id);
        if (before && (before.repos ?? []).includes(repo)) base = landingBranch(before, repo) ?? base;
      }
    }
    if (!base && tb && record && (await branchExists(record.path, tb))) base = tb;
    base ??= record?.defaultBranch || 'main';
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
    if (field.kind === 'url' && value && !ADDRESS.test(value)) throw new Error(`${field.name} takes an address that starts with http:// or https://.`);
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

/// The card form's rules and its two writers: the heading and branch a prompt gives, filing a new card and saving the
/// edits of an existing one. The sheet, the Task tab and the capture panel all save through here.
import { defaultAgent } from '../agents/registry';
import { store } from '../base/store';
import { cardBranch, checkBranch, shortSlug, ticketBranchName } from '../base/names';
import type { ProjectRecord } from '../project/project';
import { boardOf, cardIn, hasRun, isoNow, setBoard, stamp, type Board, type Card } from './board';
import { newCardBranches } from './cards';
import { resolveGate } from './columns';
import { moveCard } from './moves';
import { seams } from './seams';
import { patchWindow, windowState } from './windowState';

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
export const slugOf = (typed: string | null, title: string) => (typed !== null ? typed.trim() : shortSlug(title));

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

/** "<n>s ago" under a minute, "<n>m ago" under an hour, "<n>h ago" under a day, else "<n>d ago". */
export function relativeTime(then: number, now: number): string {
  const s = Math.max(0, Math.floor((now - then) / 1000));
  if (s < 60) return `${s}s ago`;
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  return `${Math.floor(s / 86400)}d ago`;
}

/** What a new card is filed with. */
export interface NewCardFields {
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
export async function file_new_card(p: ProjectRecord, id: string, fields: NewCardFields, start = false): Promise<Card> {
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
  } else await seams().startWaiting(p);
}

/** The form's values for an existing card, as the Task tab edits them. */
export interface CardEdits {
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

const same = (a: unknown, b: unknown) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);

/**
 * Saves what changed of a card's edits with the human's stamp. A started card takes only its body of the git-moving
 * values; the branch only while the card has not run (else the answer says it was not saved). A change of the bases or
 * of `startsAfter` starts waiting cards. Answers a note for the person, or null.
 */
export async function save_card_edits(p: ProjectRecord, id: string, edits: CardEdits): Promise<string | null> {
  let note: string | null = null;
  let follow = false;
  const at = isoNow();
  await setBoard(p.id, (old: Board) => {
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
    if (edits.targetByRepo !== undefined) put('targetByRepo', edits.targetByRepo, !Object.keys(edits.targetByRepo).length);
    if (edits.body !== undefined) put('body', edits.body, false);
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
      if (hasRun(card) || seams().live(p.id, id).session) note = BRANCH_NOT_SAVED;
      else put('branch', edits.branch, !edits.branch);
    }
    if (!changed) return old;
    Object.assign(next, stamp('you', at));
    return { ...old, tasks: old.tasks.map((c) => (c.id === id ? next : c)) };
  });
  if (follow) await seams().startWaiting(p);
  return note;
}

/** The new-task sheet: open with the id of the card it files, or closed. */
export const newCardSheet = store<{ id: string; project: string } | null>(null);

/** Opens the new-task sheet with a fresh card id, unless it is already open. */
export function openNewCardSheet(project: string): void {
  if (newCardSheet.get()) return;
  newCardSheet.set({ id: crypto.randomUUID().slice(0, 8), project });
}

/** Asks the window to show a card: select it and open its Task tab. */
export const shownCard = store<string | null>(null);
export function showCard(id: string): void {
  shownCard.set(id);
}

/** A card's default branch when no slug was typed. */
export const defaultBranch = (id: string, title: string) => cardBranch(id, title);

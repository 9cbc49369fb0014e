/// What the board says about the merge queue, as pure rules and the little state they read: a card's merge and
/// staleness problems, whether the queue owes an Approved card a look, whether it is draining. Kept apart from the
/// queue itself so the board draws them without loading it.
import { store } from '../base/store';
import type { ProjectRecord } from '../project/project';
import { landingBranch, type Card } from '../board/board';
import type { Live } from '../board/live';
import { plural } from '../base/plural';

export const QUEUE_NOT_RUNNING = 'The merge queue is not running.';

// When the queue last began a pass over each project (milliseconds).
const passStarted = new Map<string, number>();

/** The queue began a pass over the project. */
export const passBegan = (project: string, at: number) => void passStarted.set(project, at);

/**
 * Whether the queue has yet to look at this Approved card: it arrived after the last pass over its project began, so a
 * pass is on its way (a move into Approved runs the queue) and the card is not stuck behind a queue that does not run.
 */
export function queueOwes(project: string, card: Card): boolean {
  if (card.column !== 'approved') return false;
  const arrived = Date.parse(card.moves?.at(-1)?.at ?? card.lastActedAt ?? '');
  return Number.isFinite(arrived) && arrived >= (passStarted.get(project) ?? 0);
}

/** Whether the queue is draining, for views that hide merge problems meanwhile. */
export const queueDraining = store(false);

/** Where a card's repos stand in the merge. */
export interface MergeSummary {
  merged: string[];
  blocked: string[];
  remaining: string[];
  complete: boolean;
  partial: boolean;
}

export function mergeSummary(card: Card): MergeSummary {
  const repos = card.repos ?? [];
  const state = card.mergeStateByRepo ?? {};
  const merged = repos.filter((r) => state[r] === 'merged');
  const blocked = repos.filter((r) => state[r] === 'blocked');
  const remaining = repos.filter((r) => state[r] !== 'merged');
  return { merged, blocked, remaining, complete: repos.length > 0 && remaining.length === 0, partial: merged.length > 0 && remaining.length > 0 };
}

// ---- What a tile says about the queue ----

/** One line of a card's problems; `title` holds the whole text when the line shows only its start. */
export interface Problem {
  level: 'bad' | 'warning' | 'info';
  text: string;
  title?: string;
}

const commits = (n: number) => plural(n, 'commit');
const distinct = (values: (string | null | undefined)[], none: string) => {
  const list = [...new Set(values.filter((v): v is string => Boolean(v)))];
  return list.length ? list.join(', ') : none;
};

/** The branches a card lands on, as one text ("main, develop"). */
export const targetsText = (card: Card) =>
  distinct(
    (card.repos ?? []).map((r) => landingBranch(card, r)),
    'the target branch',
  );

/** The merge and staleness lines of a card's problems, bad first, then warnings, then information. */
export function queueProblems(p: ProjectRecord, card: Card, live: Live, running: boolean): Problem[] {
  const repos = card.repos ?? [];
  const multi = repos.length > 1;
  const bases = distinct(
    repos.map((r) => card.baseByRepo?.[r]),
    'the base branch',
  );
  const targets = targetsText(card);
  const bad: Problem[] = [];
  const warning: Problem[] = [];
  const info: Problem[] = [];
  const approved = card.column === 'approved';
  const stopped = typeof card.mergeBlocked === 'string' ? card.mergeBlocked : '';
  if (approved && !running) {
    if (stopped) bad.push({ level: 'bad', text: stopped });
    for (const r of mergeSummary(card).blocked) {
      const why = live.blockedWhy?.[r];
      if (why && why !== stopped) bad.push({ level: 'bad', text: `${r} blocked: ${why}` });
      else if (!stopped) bad.push({ level: 'bad', text: `${r} is blocked.` });
    }
  }
  for (const [r, text] of Object.entries(card.pushFailedByRepo ?? {})) {
    bad.push({ level: 'bad', text: `${multi ? `${r}: ` : ''}${text.split('\n')[0]}`, title: text });
  }
  const ticketLines: string[] = [];
  const ticketBehind = live.ticketBehind ?? {};
  const perRepo: [string, string][] = [];
  for (const r of repos) {
    const target = landingBranch(card, r);
    const trunk = p.repos.find((x) => x.name === r)?.defaultBranch;
    if (!target || !trunk) continue;
    if (live.ticketConflicts?.[r]) perRepo.push([r, `${target} conflicts with ${trunk}.`]);
    else if ((ticketBehind[r] ?? 0) > 0) perRepo.push([r, `${target} is ${commits(ticketBehind[r]!)} behind ${trunk}.`]);
  }
  const sameEverywhere = perRepo.every(([, t]) => t === perRepo[0]?.[1]);
  if (sameEverywhere && perRepo.length) ticketLines.push(perRepo[0]![1]);
  else for (const [r, t] of perRepo) ticketLines.push(`${r}: ${t}`);
  if (live.ticketUpdateFailed && ticketLines.length) bad.push({ level: 'bad', text: live.ticketUpdateFailed });
  const behind = typeof live.behind === 'number' ? live.behind : 0;
  if (live.conflicts) {
    const text = approved
      ? `Stale. ${bases} moved ${commits(behind)} since you signed off, and no longer rebases cleanly.`
      : `${bases} moved ${commits(behind)}, and no longer rebases cleanly.`;
    warning.push({ level: 'warning', text });
  }
  for (const t of ticketLines) warning.push({ level: 'warning', text: t });
  if (approved && live.dirty && !live.committing) info.push({ level: 'info', text: 'Uncommitted changes; merging when they land.' });
  if (live.waitingOn) info.push({ level: 'info', text: `Waiting for “${live.waitingOn}” to merge first.` });
  if (live.ahead) info.push({ level: 'info', text: `This card landed, then picked up more commits. Approve it again to put them on ${targets}.` });
  if (behind > 0 && !live.conflicts && card.column !== 'done')
    info.push({ level: 'info', text: `${bases} moved ${commits(behind)}; rebases cleanly.` });
  if (approved && !running && bad.length + warning.length + info.length === 0) info.push({ level: 'info', text: QUEUE_NOT_RUNNING });
  return [...bad, ...warning, ...info];
}

/// Keeping a card current: how far each branch is behind its target and whether it still merges cleanly, ticket
/// branches against the default branch, the Rebase press and the conflicting rebase handed to the agent.
import { baseRef, fetchOrigin, runGit, type Ran } from '../base/git';
import { checkBranch } from '../base/names';
import { worktreePath } from '../base/paths';
import { errorText, toast, dismissCard, notice } from '../ui/notices';
import { projectById, readProject, type ProjectRecord, type RepoRecord } from '../project/project';
import { boardOf, cardIn, isoNow, openProject, patchCard, stamp, type Card } from '../board/board';
import { isAfterApproved } from '../board/columns';
import { countBetween, landedOn, refreshGitFacts, repoFacts, ticketBranches, ticketFacts, trackedOf, type RepoFacts } from './gitFacts';
import { turnHandlerService } from '../board/handlers';
import { liveOf, setLive } from '../board/live';
import { checkedRefs, mergeOrderOf, mergeSummary } from './mergeRepo';
import { sendToAgent } from '../engine/send';
import { errorMessage } from '../base/errors';
import { plural } from '../base/plural';
import { cardProblem } from '../board/problems';
import { mergeQueue } from './queue';
import { runner } from '../board/services/runner';

const git = (dir: string, args: string[]): Promise<Ran> => runGit(dir, args);

// ---- Texts ----

const fetchFailedText = (repo: string, git: string) => `${repo}: could not fetch origin, so this rebase may be behind the remote. ${git}`;
const landedNothingText = (target: string) => `Already on ${target}; nothing to rebase.`;
const upToDateText = (ref: string) => `Already up to date with ${ref}.`;
const localBehindText = (branch: string) => ` The local ${branch} is behind it.`;
const NO_WORKTREE = 'This task has no worktree to rebase.';
const inTheWayText = (status: string) => `Uncommitted work in the way:\n${status}`;
const rebasedText = (ref: string, n: number) => `Rebased onto ${ref}: ${plural(n, 'commit')}.`;
const couldNotRebase = (error: string) => `Could not rebase: ${error}`;
export const STILL_CONFLICTS = 'Still conflicts. Open its terminal to see what the agent said.';
const rebaseRequest = (repo: string, ref: string, detail: string) =>
  `This branch no longer rebases cleanly onto ${repo}/${ref}:\n\n${detail}\n\nRebase onto ${repo}/${ref} and resolve the conflicts, keeping what your change was meant to do. Do not force-push and do not merge. If you cannot resolve it, say why and stop. Do not signal that the task is complete: this card is past Development, and Morvex picks up from the end of this turn.`;
export const AGENT_HAS_BRANCH = 'The agent has this branch; wait for its turn to end.';
const actionRunningText = (action: string) => `${action} is still running on this card.`;
/** Catches the card's ticket branches up with their default branch, through the action engine's "Update branch" run. */
async function updateTicketBranches(p: ProjectRecord, card: Card, behind: Record<string, number>): Promise<{ said: string[]; landed: boolean }> {
  setLive(p.id, card.id, { ticketUpdateFailed: undefined });
  if (!Object.values(behind).some((n) => n > 0)) return { said: [], landed: true };
  return runner.get().updateTicketBranches(p, card, behind);
}

// ---- The Rebase press ----

/** Why the Rebase press is disabled now, or null. */
export function rebaseDisabled(project: string, card: Card, running: string[]): string | null {
  const live = liveOf(project, card.id);
  if (live.rebasing || live.committing || (live.session && (live.sub === 'working' || live.sub === 'waiting'))) return AGENT_HAS_BRANCH;
  if (running.length) return actionRunningText(running[0]!);
  return null;
}

/** Whether a card shows the Rebase press: behind, conflicting, or with a ticket branch behind. */
export function rebaseOffered(project: string, card: Card): boolean {
  const live = liveOf(project, card.id);
  return Boolean((typeof live.behind === 'number' && live.behind > 0) || live.conflicts || Object.values(live.ticketBehind ?? {}).some((n) => n > 0));
}

/** The Rebase press's hover: one line per ticket branch behind. */
export function rebaseHover(p: ProjectRecord, card: Card, tasks: Card[]): string {
  const behind = liveOf(p.id, card.id).ticketBehind ?? {};
  const landedOnward = (isAfterApproved(p, card.column) && mergeSummary(card).complete) || card.column === 'done';
  const end = landedOnward ? '.' : ', then rebases the card onto it.';
  const lines = ticketBranches(p, card, tasks)
    .filter((t) => (behind[t.repo.name] ?? 0) > 0)
    .map((t) => ({ repo: t.repo.name, text: `Catches ${t.branch} up with ${t.trunk} and pushes it${end}` }));
  if (lines.length === 0) return '';
  if (lines.every((l) => l.text === lines[0]!.text)) return lines[0]!.text;
  return lines.map((l) => `${l.repo}: ${l.text}`).join('\n');
}

class Conflict extends Error {}

/** The Rebase press on a card of the open project. */
export async function rebaseCard(card: Card): Promise<void> {
  const said: string[] = [];
  let refresh = false;
  let p: ProjectRecord | null = null;
  const multi = (card.repos ?? []).length > 1;
  const say = (repo: string, text: string) => said.push(multi ? `${repo}: ${text}` : text);
  const reply = () => {
    if (said.length) toast('Rebase', said.join(' '));
  };
  try {
    const open = openProject();
    if (!open) throw new Error('No project is open.');
    p = projectById(open) ?? (await readProject(open));
    dismissCard(card.id);
    const repos = (card.repos ?? []).map((n) => p!.repos.find((r) => r.name === n)).filter((r): r is RepoRecord => Boolean(r));
    for (const repo of repos) {
      const ran = await fetchOrigin(repo.path).catch(() => null);
      if (!ran) continue;
      if (ran.code === 0) refresh = true;
      else cardProblem(p.id, card.id, fetchFailedText(repo.name, ran.stderr.trim()));
    }
    const tasks = (await boardOf(p.id)).tasks;
    const behind = await ticketFacts(p, card, tasks);
    const ticket = await updateTicketBranches(p, card, behind);
    if (ticket.said.length) refresh = true;
    said.push(...ticket.said);
    if (!ticket.landed) {
      const failed = liveOf(p.id, card.id).ticketUpdateFailed;
      if (typeof failed === 'string') cardProblem(p.id, card.id, failed);
      reply();
      return;
    }
    if (card.column === 'done') {
      reply();
      return;
    }
    for (const name of mergeOrderOf(card)) {
      const repo = repos.find((r) => r.name === name);
      if (!repo) continue;
      const facts = await repoFacts(repo, card);
      if (!facts) continue;
      const refName = facts.tracked.ref.replace(/^refs\/remotes\//, '');
      const { branch, target } = checkedRefs(card, name);
      if (facts.behind === 0) {
        if (facts.landed && target) {
          say(name, landedNothingText(target));
          continue;
        }
        let text = upToDateText(refName);
        const b = facts.tracked.branch;
        if (
          facts.tracked.ref.startsWith('refs/remotes/') &&
          ((await countBetween(repo.path, `refs/heads/${b}`, `refs/remotes/origin/${b}`)) ?? 0) > 0
        ) {
          text += localBehindText(b);
        }
        say(name, text);
        continue;
      }
      try {
        await rebaseIn(p, card, repo, branch!, facts);
      } catch (e) {
        reply();
        if (e instanceof Conflict) {
          await patchCard(p.id, card.id, { asked: 'rebase' });
          setLive(p.id, card.id, { rebasing: true });
          await sendToAgent(p, card.id, rebaseRequest(name, refName, e.message), 'app');
          return;
        }
        cardProblem(p.id, card.id, `${name}: ${errorMessage(e)}`);
        return;
      }
      say(name, rebasedText(refName, facts.behind));
    }
    const now = cardIn(await boardOf(p.id), card.id);
    await patchCard(p.id, card.id, stamp('you', isoNow()));
    setLive(p.id, card.id, { behind: 0, conflicts: false });
    reloadDiffs(card.id);
    reply();
    if (now?.column === 'approved') await mergeQueue();
  } catch (e) {
    notice(couldNotRebase(errorText(e)));
  } finally {
    if (refresh) void refreshGitFacts().catch((e) => notice(errorText(e)));
  }
}

/** Rebases the card's branch in its worktree onto the tracked ref; a conflict throws `Conflict` with git's first lines. */
async function rebaseIn(p: ProjectRecord, card: Card, repo: RepoRecord, branch: string, facts: RepoFacts): Promise<void> {
  const dir = await worktreePath(p.id, card.id, repo.name);
  const head = await git(dir, ['symbolic-ref', '--quiet', '--short', 'HEAD']);
  if (head.code !== 0 || head.stdout.trim() !== branch) throw new Error(NO_WORKTREE);
  const status = await git(dir, ['status', '--porcelain']);
  if (status.code !== 0) throw new Error(status.stderr.trim() || NO_WORKTREE);
  if (status.stdout.trim()) throw new Error(inTheWayText(status.stdout.replace(/\n+$/, '')));
  const ran = await git(dir, ['rebase', '--end-of-options', facts.tracked.ref]);
  if (ran.code !== 0) {
    await git(dir, ['rebase', '--abort']);
    const out = ran.stdout.trim() ? ran.stdout : ran.stderr;
    throw new Conflict(out.split('\n').slice(0, 6).join('\n').trimEnd());
  }
  const base = card.baseByRepo?.[repo.name];
  if (base !== facts.tracked.branch) {
    const now = cardIn(await boardOf(p.id), card.id);
    if (now) await patchCard(p.id, card.id, { baseByRepo: { ...now.baseByRepo, [repo.name]: facts.tracked.branch } });
  }
}

// ---- After the agent's rebase turn ----

/** The agent's turn after a conflicting rebase ended. */
export async function afterRebaseTurn(p: ProjectRecord, cardId: string): Promise<void> {
  const card = cardIn(await boardOf(p.id), cardId);
  if (!card) return;
  await patchCard(p.id, cardId, { asked: undefined });
  setLive(p.id, cardId, { rebasing: undefined });
  const bases: Record<string, string> = { ...card.baseByRepo };
  let changed = false;
  for (const name of card.repos ?? []) {
    const repo = p.repos.find((r) => r.name === name);
    const base = card.baseByRepo?.[name];
    if (!repo || !base) continue;
    try {
      const { branch, target } = checkedRefs(card, name);
      const tracked = await trackedOf(repo, card);
      if (!branch || !tracked || tracked.branch === base) continue;
      if (target && (await landedOn(repo.path, branch, target))) continue;
      const forkRan = await git(repo.path, ['merge-base', '--end-of-options', `refs/heads/${branch}`, tracked.ref]);
      if (forkRan.code !== 0) continue;
      const baseFresh = await baseRef(repo.path, checkBranch(`The base of ${name}`, base));
      const onBase = await git(repo.path, ['merge-base', '--is-ancestor', '--end-of-options', forkRan.stdout.trim(), baseFresh]);
      if (onBase.code !== 0) {
        bases[name] = tracked.branch;
        changed = true;
      }
    } catch {
      continue;
    }
  }
  if (changed) await patchCard(p.id, cardId, { baseByRepo: bases });
  reloadDiffs(cardId);
  const now = cardIn(await boardOf(p.id), cardId) ?? card;
  let conflicts = false;
  if (now.column === 'approved') {
    await refreshGitFacts();
    conflicts = Boolean(liveOf(p.id, cardId).conflicts);
  } else {
    for (const name of mergeOrderOf(now)) {
      const repo = p.repos.find((r) => r.name === name);
      if (repo && (await repoFacts(repo, now))?.conflicts) conflicts = true;
    }
  }
  if (conflicts) {
    cardProblem(p.id, cardId, STILL_CONFLICTS);
    return;
  }
  if (now.column === 'approved') await mergeQueue();
}

// ---- Diff views ----

const reloads = new Map<string, number>();
const reloadListeners = new Set<(card: string) => void>();

/** Asks the card's diff views to load again: a counter per card the views watch. */
function reloadDiffs(card: string): void {
  reloads.set(card, (reloads.get(card) ?? 0) + 1);
  for (const l of reloadListeners) l(card);
}

/** How many times the card's diff views were asked to reload. */
export const diffReloads = (card: string) => reloads.get(card) ?? 0;

/** Calls the listener whenever a card's diff views are asked to reload; answers the function that removes it. */
export function onDiffReload(listener: (card: string) => void): () => void {
  reloadListeners.add(listener);
  return () => reloadListeners.delete(listener);
}

/** Binds the end of the agent's rebase turn. */
export function bindRebase(): void {
  turnHandlerService.bind({ afterRebaseTurn: afterRebaseTurn });
}

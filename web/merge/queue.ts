/// The Approved merge queue: one card at a time in board order, one repo at a time in the card's merge order, merged
/// into each repo's target and pushed to origin; then the card moves on. Also Retry, Push and the commit request.
import { host } from '../base/host';
import { checkBranch } from '../base/names';
import { boardReadPath, listProjects } from '../base/paths';
import { decide, errorText, hideDecision, notify, toast, dismissCard, notice } from '../ui/notices';
import { projectById, readProject, settleProject, type ProjectRecord, type RepoRecord } from '../project/project';
import { tellHookChanges } from '../project/repoGit';
import { boardOf, cardIn, cleanUpProblem, isoNow, landingBranch, openProject, patchCard, type Board, type Card } from '../board/board';
import { cleanUpDone } from '../board/cleanup';
import { isAfterApproved, labelOf, resolveGate } from '../board/columns';
import { singleFlight } from '../base/flight';
import { followGitFacts, refreshGitFacts, queueDoorService } from './gitFacts';
import { turnHandlerService } from '../board/handlers';
import { liveOf, setLive, type Live } from '../board/live';
import { windowState } from '../board/windowState';
import {
  behindRejection,
  carriesMore,
  checkedRefs,
  landedAlready,
  localBranch,
  mergeBlockers,
  mergeOrderOf,
  mergeRepo,
  mergeSummary,
  mergeRemoteAndPush,
  withRepoLock,
  mergesCleanly,
  pushTarget,
  uncommitted,
  workText,
  type Landing,
  pushLanding,
  pushedLateText,
} from './mergeRepo';
import { gateCheck, keptOnCard, moveCard, runSummary } from '../board/moves';
import { AGENT_HAS_BRANCH, bindRebase, rebaseCard, rebaseDisabled, rebaseHover, rebaseOffered } from './rebase';
import { sendToAgent } from '../engine/send';
import { passBegan, queueDraining } from './problems';
import { errorMessage } from '../base/errors';
import { cardProblem } from '../board/problems';
import { runner, type Results } from '../board/services/runner';
import { merging } from '../board/services/merging';
import { slots } from '../board/services/slots';

export { QUEUE_NOT_RUNNING, queueDraining, queueOwes, queueProblems, targetsText, type Problem } from './problems';

// ---- Texts ----

export const conflictsText = (target: string) => `Conflicts with ${target}. Rebase onto ${target} to continue.`;
export const ASKED_TO_COMMIT = 'Has uncommitted work. The agent was asked to commit it.';
export const STILL_UNCOMMITTED = "Still has uncommitted work after the agent's turn. Commit or discard it, then Retry.";
const notMergedText = (repos: string[]) => `${repos.join(', ')} did not merge. The merge queue is paused.`;
const couldNotMergeText = (repo: string, target: string, error: string) => `Could not merge ${repo} into ${target}: ${error}`;
const didNotFinishText = (column: string, error: string) => `Did not finish moving to ${column}: ${error}`;
const QUEUE_RUNNING = 'The merge queue is already running.';
const couldNotRetry = (error: string) => `Could not retry: ${error}`;
const couldNotPush = (error: string) => `Could not push: ${error}`;
const queueFailed = (error: string) => `The merge queue could not run: ${error}`;
const NO_OPEN_PROJECT = 'No project is open.';

export const COMMIT_REQUEST =
  'This task is approved and about to be merged, but some of your work is not committed. Commit everything that belongs to this task, with a message that describes the change. Do not push, and do not merge. If something is in the way, say so instead of forcing it. Do not signal that the task is complete: this card is past Development, and Morvex picks up from the end of this turn.';
const stillDirtyNotice = (work: string) => `Still has uncommitted work after the agent's turn:\n${work}\nOpen its terminal to see what it said.`;
const askCommitFailed = (error: string) => `Could not ask the agent to commit before Done: ${error}`;

const uncommittedDecisionText = (title: string) => `“${title}” has uncommitted work. It wasn’t moved to Done. Nothing was removed.`;
const ASK_TO_COMMIT = 'Ask the agent to commit';
const LEAVE_IT = 'Leave it';
const ASK_TO_COMMIT_NOTE = 'it reaches Done when the commit lands';

// ---- Pure rules ----

/** Where a merged card goes: the first project column placed after Approved, else Done. */
export function columnAfterApproved(p: ProjectRecord): string {
  return (p.columns ?? []).find((c) => c.after === 'approved' && isAfterApproved(p, c.id))?.id ?? 'done';
}

/** The first Approved card in board order that is not skipped and whose agent is neither rebasing nor committing. */
export function mergePick(tasks: Card[], live: (id: string) => Live, skipped: ReadonlySet<string>): Card | null {
  return tasks.find((c) => c.column === 'approved' && !skipped.has(c.id) && !live(c.id).rebasing && !live(c.id).committing) ?? null;
}

/** " a, b" on a multi-repo card, "" on a single-repo one. */
const namesOf = (card: Card, repos: string[]) => ((card.repos ?? []).length > 1 ? ` ${repos.join(', ')}` : '');

/** The "Merge" reply after a pass merged repos of a card. */
export function mergeReply(card: Card, merged: { repo: string; target: string }[], pushed: string[], failed: string[]): string {
  const targets = new Set(merged.map((m) => m.target));
  const where = targets.size === 1 ? merged[0]!.target : merged.map((m) => `${m.target} in ${m.repo}`).join(', ');
  const parts = [`Merged “${card.title}” into ${where}.`];
  if (pushed.length) parts.push(`Pushed${namesOf(card, pushed)}.`);
  if (failed.length) parts.push(`Pushing${namesOf(card, failed)} failed. git's message is on the card.`);
  return parts.join(' ');
}

/** Whether two dirty sets name the same repos with the same status texts. */
export function sameDirt(a: Record<string, string> | undefined, b: Record<string, string>): boolean {
  if (!a) return false;
  const ka = Object.keys(a);
  return ka.length === Object.keys(b).length && ka.every((k) => b[k] === a[k]);
}

// ---- The pass ----

const repoOf = (p: ProjectRecord, name: string): RepoRecord | null => p.repos.find((r) => r.name === name) ?? null;

/** The card as the project's board holds it now. */
async function fresh(projectId: string, id: string): Promise<Card | null> {
  return cardIn(await boardOf(projectId), id);
}

const record = <T>(map: Record<string, T> | undefined): Record<string, T> => ({ ...(map ?? {}) });
const orNone = <T>(map: Record<string, T>) => (Object.keys(map).length ? map : undefined);

/** Runs the git-facts refresh from inside a pass; its failure is shown, never thrown into the queue. */
async function refreshQuietly(): Promise<void> {
  try {
    await refreshGitFacts();
  } catch (e) {
    notice(errorText(e));
  }
}

/** One pass over one project's Approved cards. */
async function mergeProject(p: ProjectRecord): Promise<void> {
  const skipped = new Set<string>();
  passBegan(p.id, host().now());
  let board: Board = await boardOf(p.id);
  for (;;) {
    const card = mergePick(board.tasks, (id) => liveOf(p.id, id), skipped);
    if (!card) return;

    // A card that no longer merges cleanly anywhere stops the project's queue here.
    for (const name of card.repos ?? []) {
      const repo = repoOf(p, name);
      if (!repo) continue;
      let refs: { branch: string | null; target: string | null };
      try {
        refs = checkedRefs(card, name);
      } catch {
        continue;
      }
      const { branch, target } = refs;
      if (!branch || !target || !(await localBranch(repo.path, target)) || !(await localBranch(repo.path, branch))) continue;
      if (await mergesCleanly(repo.path, `refs/heads/${target}`, `refs/heads/${branch}`)) continue;
      await patchCard(p.id, card.id, { mergeStateByRepo: { ...card.mergeStateByRepo, [name]: 'blocked' }, mergeBlocked: conflictsText(target) });
      // The queue pauses here: the person hears of it, not only the tile.
      cardProblem(p.id, card.id, conflictsText(target));
      await refreshQuietly();
      return;
    }

    const dirty = await uncommitted(p, card);
    if (Object.keys(dirty).length > 0) {
      const blockedAll = (text: string, extra: Partial<Card> = {}) => {
        const states = record(card.mergeStateByRepo);
        for (const r of Object.keys(dirty)) states[r] = 'blocked';
        return patchCard(p.id, card.id, { mergeStateByRepo: states, mergeBlocked: text, ...extra });
      };
      if (liveOf(p.id, card.id).committing) await blockedAll(ASKED_TO_COMMIT);
      else if (sameDirt(card.commitAskedByRepo as Record<string, string> | undefined, dirty)) await blockedAll(STILL_UNCOMMITTED);
      else {
        await askCommit(p, card, 'merge');
        await blockedAll(ASKED_TO_COMMIT, { commitAskedByRepo: dirty });
      }
      skipped.add(card.id);
      await refreshQuietly();
      board = await boardOf(p.id);
      continue;
    }
    if (card.commitAskedByRepo !== undefined) await patchCard(p.id, card.id, { commitAskedByRepo: undefined });

    const states = record(card.mergeStateByRepo);
    const mergedAt = record(card.mergedAtByRepo as Record<string, string> | undefined);
    const landed = record(card.landedByRepo as Record<string, Landing> | undefined);
    const pushFailed = record(card.pushFailedByRepo);
    const mergedNow: { repo: string; target: string }[] = [];
    const pushedNow: string[] = [];
    const failedNow: string[] = [];
    let stop: string | null = null;
    const land = (name: string, l: Landing) => {
      landed[name] = { before: landed[name]?.before ?? l.before, after: l.after };
      states[name] = 'merged';
    };

    for (const name of mergeOrderOf(card)) {
      const repo = repoOf(p, name);
      if (!repo) continue;
      if (states[name] === 'merged') {
        let again = true;
        try {
          const { branch, target } = checkedRefs(card, name);
          again = !branch || !target || (await carriesMore(repo.path, target, branch));
        } catch {
          again = true;
        }
        if (!again) continue;
      }
      const found = await landedAlready(repo, card);
      if (found) {
        // Landed but perhaps never pushed (the app stopped between the two): it counts once origin has it.
        const target = landingBranch(card, name)!;
        const late = await pushLanding(repo, target, found);
        land(name, found);
        mergedAt[name] ??= isoNow();
        if (late?.pushFailed) {
          pushFailed[name] = late.pushFailed;
          failedNow.push(name);
        } else if (late?.pushed) {
          delete pushFailed[name];
          toast('Merge', pushedLateText(target, name));
        }
        continue;
      }
      const blocker = await mergeBlockers(p.id, repo, card, board.tasks);
      if (blocker?.gone) {
        states[name] = 'merged';
        continue;
      }
      if (blocker) {
        states[name] = 'blocked';
        cardProblem(p.id, card.id, blocker.why);
        stop = blocker.why;
        break;
      }
      const target = landingBranch(card, name)!;
      setLive(p.id, card.id, { merging: true });
      try {
        await tellHookChanges(p.id, repo);
        const done = await withRepoLock(repo.path, () => mergeRepo(p.id, repo, card));
        land(name, done.landed);
        mergedAt[name] = isoNow();
        if (done.pushFailed) {
          pushFailed[name] = done.pushFailed;
          failedNow.push(name);
        } else delete pushFailed[name];
        mergedNow.push({ repo: name, target });
        if (done.pushed) pushedNow.push(name);
        if (done.cut) toast('Merge', done.cut);
        if (done.recovered) toast('Merge', done.recovered);
      } catch (e) {
        states[name] = 'blocked';
        cardProblem(p.id, card.id, couldNotMergeText(name, target, errorText(e)));
        stop = errorMessage(e);
        break;
      } finally {
        setLive(p.id, card.id, { merging: undefined });
      }
    }

    board = await patchCard(p.id, card.id, {
      mergeStateByRepo: orNone(states),
      mergedAtByRepo: orNone(mergedAt),
      landedByRepo: orNone(landed),
      pushFailedByRepo: orNone(pushFailed),
      mergeBlocked: stop ?? undefined,
    });
    if (stop) return;
    const updated = cardIn(board, card.id);
    if (!updated) continue;
    const summary = mergeSummary(updated);
    if (!summary.complete) {
      await patchCard(p.id, card.id, { mergeBlocked: notMergedText(summary.remaining) });
      return;
    }
    if (mergedNow.length) toast('Merge', mergeReply(updated, mergedNow, pushedNow, failedNow));

    const now = await fresh(p.id, card.id);
    if (!now || now.column !== 'approved') {
      board = await boardOf(p.id);
      continue;
    }
    const next = columnAfterApproved(p);
    let results: Results | undefined;
    if (next !== 'done') {
      if (now.gateBlocked !== undefined) await patchCard(p.id, card.id, { gateBlocked: undefined });
      const gate = resolveGate(p, next);
      let refusal: string | null;
      if (gate.kind === 'action') {
        let got;
        try {
          got = await runner.get().runOn(p, now, gate.action, { gate: true });
        } catch (e) {
          got = { gate: { error: errorMessage(e) } };
        }
        results = { [gate.action.name]: got };
        refusal = runSummary(gate.action, got);
      } else refusal = await gateCheck(p, now, next, 'queue');
      if (refusal) {
        await patchCard(p.id, card.id, { gateBlocked: refusal });
        skipped.add(card.id);
        board = await boardOf(p.id);
        continue;
      }
      const after = await fresh(p.id, card.id);
      if (!after || after.column !== 'approved') {
        board = await boardOf(p.id);
        continue;
      }
    }
    const failed = await moveCard(p, card.id, next, 'queue', undefined, results);
    if (failed) {
      const label = labelOf(p, next);
      const prefix = `Could not move to ${label}: `;
      const error = failed.startsWith(prefix) ? failed.slice(prefix.length) : failed;
      await patchCard(p.id, card.id, { doneBlocked: error });
      cardProblem(p.id, card.id, didNotFinishText(label, error));
      return;
    }
    board = await boardOf(p.id);
  }
}

/** The open project, then every other project of the state root with a board file; none while no project is open. */
async function queueProjects(): Promise<ProjectRecord[]> {
  const open = openProject();
  if (!open) return [];
  const list: ProjectRecord[] = [];
  const first = projectById(open) ?? (await readProject(open));
  list.push(first);
  for (const id of await listProjects()) {
    if (id === open) continue;
    if (!(await host().fileExists(boardReadPath(id)))) continue;
    try {
      list.push(projectById(id) ?? (await readProject(id)));
    } catch {
      // A project whose file cannot be read is left alone; opening it says why.
    }
  }
  return list;
}

const queue = singleFlight(
  async () => {
    for (const p of await queueProjects()) await mergeProject(p);
  },
  async () => {
    const open = openProject();
    const p = open ? projectById(open) : null;
    if (p) await slots.get().startWaiting(p);
  },
);

/** Starts the queue, or joins the run under way; resolves when the run ends, and rejects with its error. */
export function mergeQueue(): Promise<void> {
  const run = queue.run();
  queueDraining.set(true);
  const settle = () => queueDraining.set(queue.running());
  void run.then(settle, settle);
  return run;
}

/** Whether the queue is running now (the board hides merge problems and Retry meanwhile). */
export const queueRunning = (): boolean => queue.running();

// ---- Presses ----

/** The Retry press. */
export async function retryMerge(p: ProjectRecord, card: Card): Promise<void> {
  try {
    dismissCard(card.id);
    if (card.column === 'done') {
      const failed = await cleanUpDone(p, card.id);
      if (failed) cardProblem(p.id, card.id, couldNotRetry(failed));
      return;
    }
    if (queue.running()) {
      notice(QUEUE_RUNNING);
      return;
    }
    await patchCard(p.id, card.id, { commitAskedByRepo: undefined });
    await mergeQueue();
  } catch (e) {
    notice(couldNotRetry(errorText(e)));
  }
}

/** The "Push" reply. */
export function pushReply(card: Card, pushed: string[], mergedIn: string[], left: string[]): string {
  const parts: string[] = [];
  if (pushed.length) parts.push(`Pushed${namesOf(card, pushed)}.`);
  if (mergedIn.length) parts.push(`Merged the remote in and pushed${namesOf(card, mergedIn)}.`);
  if (left.length) parts.push(`Still refused${namesOf(card, left)}. git's message is on the card.`);
  return parts.join(' ');
}

/** The Push press: pushes each repo whose push failed again, merging the remote in when it was rejected as behind. */
export async function pushAgain(card: Card): Promise<void> {
  try {
    const open = openProject();
    if (!open) throw new Error(NO_OPEN_PROJECT);
    const p = projectById(open) ?? (await readProject(open));
    dismissCard(card.id);
    if (queue.running()) {
      cardProblem(p.id, card.id, QUEUE_RUNNING);
      return;
    }
    const now = (await fresh(p.id, card.id)) ?? card;
    const failed = record(now.pushFailedByRepo);
    const pushed: string[] = [];
    const mergedIn: string[] = [];
    const left: string[] = [];
    setLive(p.id, card.id, { pushing: true });
    try {
      for (const name of Object.keys(failed)) {
        const repo = repoOf(p, name);
        const raw = landingBranch(now, name);
        if (!repo || !raw) continue;
        let target: string;
        try {
          target = checkBranch(`The target of ${name}`, raw);
        } catch (e) {
          failed[name] = errorMessage(e);
          left.push(name);
          continue;
        }
        const first = await pushTarget(repo.path, target);
        if (first === null) {
          delete failed[name];
          pushed.push(name);
          continue;
        }
        if (!behindRejection(first)) {
          failed[name] = first;
          left.push(name);
          continue;
        }
        const second = await withRepoLock(repo.path, () => mergeRemoteAndPush(p, repo, target));
        if (second === null) {
          delete failed[name];
          mergedIn.push(name);
        } else {
          failed[name] = second;
          left.push(name);
        }
      }
    } finally {
      setLive(p.id, card.id, { pushing: undefined });
    }
    await patchCard(p.id, card.id, { pushFailedByRepo: orNone(failed) });
    toast('Push', pushReply(now, pushed, mergedIn, left));
  } catch (e) {
    notice(couldNotPush(errorText(e)));
  }
}

// ---- Recovery offers ----

const PUSH_RUNNING = 'The push is running.';

/** One press of a card's recovery strip; `off` says why it is disabled. */
interface Recovery {
  kind: 'approve' | 'rebase' | 'retry' | 'push' | 'cleanup';
  label: string;
  off?: string;
  title?: string;
}

/** What the recovery strip offers for a card now: Approve again, Rebase, Retry, Push, Retry cleanup. */
export function recoveryOffers(p: ProjectRecord, card: Card, tasks: Card[], running: string[] = []): Recovery[] {
  const live = liveOf(p.id, card.id);
  const out: Recovery[] = [];
  const multi = (card.repos ?? []).length > 1;
  const holds = live.rebasing || live.committing || (live.session && (live.sub === 'working' || live.sub === 'waiting'));
  if (live.ahead) out.push({ kind: 'approve', label: 'Approve again' });
  if (rebaseOffered(p.id, card)) {
    const off = rebaseDisabled(p.id, card, running);
    const title = rebaseHover(p, card, tasks);
    out.push({ kind: 'rebase', label: 'Rebase', ...(off ? { off } : {}), ...(title ? { title } : {}) });
  }
  if (card.column === 'approved' && !queueRunning()) {
    const blocked = mergeSummary(card).blocked;
    if (card.mergeBlocked || blocked.length) {
      const label = multi && blocked.length === 1 ? `Retry ${blocked[0]}` : 'Retry merge';
      out.push({ kind: 'retry', label, ...(holds ? { off: AGENT_HAS_BRANCH } : {}) });
    }
  }
  const unpushed = Object.keys(card.pushFailedByRepo ?? {});
  if (unpushed.length) {
    const label = multi && unpushed.length === 1 ? `Push ${unpushed[0]}` : 'Push';
    out.push({ kind: 'push', label, ...(live.pushing ? { off: PUSH_RUNNING } : {}) });
  }
  if (card.column === 'done' && cleanUpProblem(card, Boolean(live.cleaning))) out.push({ kind: 'cleanup', label: 'Retry cleanup' });
  return out;
}

/** Runs a recovery press. */
export async function recover(p: ProjectRecord, card: Card, kind: Recovery['kind']): Promise<void> {
  switch (kind) {
    case 'approve': {
      const refused = await moveCard(p, card.id, 'approved', 'you');
      if (refused && !keptOnCard(refused)) cardProblem(p.id, card.id, refused);
      return;
    }
    case 'rebase':
      return rebaseCard(card);
    case 'push':
      return pushAgain(card);
    case 'retry':
    case 'cleanup':
      return retryMerge(p, card);
  }
}

// ---- The commit request ----

/** Asks the card's agent, as the app, to commit its work before a merge or Done; throws when the request failed. */
async function askCommit(p: ProjectRecord, card: Card, kind: 'merge' | 'done'): Promise<void> {
  await patchCard(p.id, card.id, { asked: kind === 'merge' ? 'commit-merge' : 'commit-done' });
  setLive(p.id, card.id, { committing: kind });
  try {
    await sendToAgent(p, card.id, COMMIT_REQUEST, 'app');
  } catch (e) {
    const now = await fresh(p.id, card.id);
    if (now?.asked) await patchCard(p.id, card.id, { asked: undefined, mergeBlocked: errorText(e) });
    setLive(p.id, card.id, { committing: undefined, rebasing: undefined });
    throw e;
  }
}

/** The agent's turn after a commit request ended. */
export async function afterCommitTurn(p: ProjectRecord, cardId: string, kind: 'merge' | 'done'): Promise<void> {
  const card = await fresh(p.id, cardId);
  if (!card) return;
  await patchCard(p.id, cardId, { asked: undefined });
  setLive(p.id, cardId, { committing: undefined });
  if (kind === 'merge' && card.column !== 'approved') return;
  const dirty = await uncommitted(p, card);
  if (Object.keys(dirty).length > 0) {
    if (kind === 'merge') {
      const states = record(card.mergeStateByRepo);
      for (const r of Object.keys(dirty)) states[r] = 'blocked';
      await patchCard(p.id, cardId, { mergeStateByRepo: states, mergeBlocked: STILL_UNCOMMITTED, commitAskedByRepo: dirty });
    }
    cardProblem(p.id, cardId, stillDirtyNotice(workText(card, dirty)));
    return;
  }
  if (kind === 'done') await moveCard(p, cardId, 'done', 'queue');
  else await mergeQueue();
}

// ---- Binding ----

/** The decision notice after Done was refused for uncommitted work. */
function showUncommitted(card: Card, work: string): void {
  {
    const open = openProject();
    const p = open ? projectById(open) : null;
    decide({
      kind: UNCOMMITTED_DECISION,
      text: uncommittedDecisionText(card.title),
      pre: work,
      note: ASK_TO_COMMIT_NOTE,
      buttons: [
        {
          label: ASK_TO_COMMIT,
          primary: true,
          run: () => {
            hideDecision(UNCOMMITTED_DECISION);
            if (!p) return;
            void askCommit(p, card, 'done').catch((e) => notify(askCommitFailed(errorText(e)), { task: card.id, card: card.title }));
          },
        },
        {
          label: LEAVE_IT,
          run: () => {
            hideDecision(UNCOMMITTED_DECISION);
            if (p) void patchCard(p.id, card.id, { doneRefused: undefined }).catch((e) => notify(errorText(e)));
          },
        },
      ],
    });
  }
}

const UNCOMMITTED_DECISION = 'uncommitted';

/** Binds the queue into the card engine: the merge queue's service, the dirty-Done decision and the end of commit turns. */
export function bindQueue(): void {
  merging.bind({
    mergeQueue: () => mergeQueue(),
    showUncommitted,
    closeUncommitted: () => hideDecision(UNCOMMITTED_DECISION),
  });
  turnHandlerService.bind({ afterCommitTurn: afterCommitTurn });
  queueDoorService.bind({ run: () => mergeQueue().catch((e) => notice(queueFailed(errorText(e)))), running: queueRunning });
}

/** The window's merge queue, rebase and git-facts watches, once per window; answers the function that stops the watches. */
export function startMergeQueue(): () => void {
  bindQueue();
  bindRebase();
  const stopFacts = followGitFacts();
  // As a project opens its repos are recorded where they were not yet, and the person hears of hooks not run.
  let opened: string | null = null;
  const noteOpen = () => {
    const { openId } = windowState.get();
    if (openId === opened) return;
    opened = openId;
    const p = openId ? projectById(openId) : null;
    if (p) void settleProject(p.id).catch((e) => notice(errorText(e)));
  };
  const offOpen = windowState.subscribe(noteOpen);
  noteOpen();
  return () => {
    offOpen();
    stopFacts();
  };
}

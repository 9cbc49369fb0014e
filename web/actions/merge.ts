/// Merge actions: the card's loose work committed, the merge in one repo with its check and push, the agent handed a
/// conflict or a failure, Ask agent on a failed merge, and the branch update that catches a ticket branch up with the
/// repo's default branch by rebase and force-push, or by merge.
import { pushOrigin, runGit, worktrees, type Ran } from '../base/git';
import { host } from '../base/host';
import { checkBranch } from '../base/names';
import { worktreePath } from '../base/paths';
import { checkAgentReady } from '../base/prereq';
import type { Card, RunRecord } from '../board/board';
import { followTurn } from '../engine/cardLogFollowers';
import type { ActionRecord, ProjectRecord, RepoRecord } from '../project/project';
import {
  checkedOut,
  checkoutTarget,
  gitAt,
  isAncestor,
  leaveFolder,
  localBranch,
  mergeInProgress,
  mergeSteps,
  newerOf,
  prepareMerge,
  pushStep,
  putBack,
  remoteBranch,
  resolveCommit,
  takeBranch,
  unmergedFiles,
  withRepoLock,
  inCheckoutNote,
  notPutBackText,
  type Landing,
  type MergeResult,
  type Say,
  type At,
  type Taken,
} from '../merge/mergeRepo';
import { COMMIT, READ_GIT, runPart } from './ask';
import { lastLines, type RunContext } from './context';
import { allowedTools, dropWindowAsk, ensureAgentFiles, headlessTurn, readsAllow, registerWindowAsk, type TurnResult } from './prompt';
import type { Reporter } from './rows';
import { errorMessage } from '../base/errors';
import { plural } from '../base/plural';

const errOut = (ran: { stdout: string; stderr: string }) => ran.stderr.trim() || ran.stdout.trim();

// ---- Texts ----

const commitFailedText = (repo: string, git: string) => `Committing this card's work in ${repo} failed, so nothing was merged:\n${git}`;
const checkFailedText = (check: string, code: number, repo: string, target: string, output: string) =>
  `${check} ${code === 124 ? 'timed out' : `exited ${code}`} in ${repo}, so nothing was pushed to ${target}:\n${output}`;
const WENT_BACK = (target: string) => `the check failed, so ${target} went back to where it was`;
const agentName = (action: string) => `The agent for ${action}`;
const agentCheckoutText = (target: string, path: string) =>
  `${target} is checked out in ${path}, and no agent is handed your own checkout. Merge it there yourself.`;
const didNotFinishText = (branch: string, target: string, repo: string, words: string) =>
  `The agent did not finish merging ${branch} into ${target} in ${repo}, so Morvex aborted it.\n\nThe agent says:\n${words}`;
const agentSaysText = (failure: string, words: string) => `${failure}\n\nThe agent says:\n${words}`;
const NO_WORDS = 'The agent said nothing.';
const MERGE_WINDOW_REFUSAL = "a merge's turn runs in a worktree that is reset once the turn ends.";
const badMergeText = (name: string) => `${name} names no branch to merge into.`;

export function conflictPrompt(name: string, branch: string, target: string, repo: string, run: string, check: string): string {
  return (
    `Morvex ran the action "${name}". Merging ${branch} into ${target} in ${repo} conflicts. The merge is in progress in this directory. The conflicts are in the tree.\n\n${run}\n\nResolve the conflicts, and keep what both sides meant. ` +
    (check
      ? `Run \`${check}\` in this directory before you commit, and fix what the merge broke until it passes. If it fails for a reason the merge did not cause, stop and say why. `
      : '') +
    `Then stage the files and commit the merge with git commit. Other people merge into ${target}. Do not push, force-push, reset or rebase it. If you are unsure how to resolve a conflict, stop and say why. Morvex checks the merge when this turn ends` +
    (check ? `, runs \`${check}\` again,` : '') +
    ' and pushes it.'
  );
}

const retried = (first: string, again: string) => (again && again !== first ? `Morvex tried again just now:\n${again}\n\n` : '');

function failurePrompt(name: string, target: string, repo: string, run: string, first: string, again: string): string {
  return (
    `Morvex ran the action "${name}". It merges into ${target} in ${repo}. It failed, and Morvex merged nothing. This directory has ${target} checked out.\n\n${run}\n\n` +
    retried(first, again) +
    `Find the cause and explain it. Say what a person should do next. Change nothing. Do not commit. Do not push, force-push, reset or rebase any branch. Other people merge into ${target}.`
  );
}

function checkPrompt(name: string, target: string, repo: string, check: string, run: string, first: string, again: string): string {
  return (
    `Morvex ran the action "${name}". It merges into ${target} in ${repo}. The merge went through, and then the check \`${check}\` failed. The merge is committed in this directory, and nothing was pushed. Morvex puts ${target} back where it was when this turn ends.\n\n${run}\n\n` +
    retried(first, again) +
    `Find the cause and explain it. You may run the check. Say which change breaks it, and what a person should do next. Change nothing. Do not commit. Do not push, force-push, reset or rebase any branch. Other people merge into ${target}.`
  );
}

// Branch update texts.
export const UPDATE_BRANCH = 'Update branch';
const mergingInsteadText = (reason: string) => `merging instead: ${reason}`;
const rebasedButText = (b: string, reason: string) => `Rebased ${b} and force-pushed it, but ${reason}`;

// ---- Rules ----

/** The check's tool patterns: the line split at "&&", "||", ";" and "|", each piece trimmed, as "Bash(<piece>:*)". */
export function checkPatterns(check: string): string[] {
  return check
    .split(/&&|\|\||;|\|/)
    .map((x) => x.trim())
    .filter((x) => x !== '')
    .map((x) => `Bash(${x}:*)`);
}

/** What the agent said: its reply, else its error, else that it was stopped, else that it said nothing. */
export function agentWords(name: string, t: TurnResult): string {
  return t.reply || t.error || (t.stopped ? `${name} was stopped.` : NO_WORDS);
}

/** The action's trimmed check line, or "". */
const checkOf = (a: ActionRecord) => (typeof a.check === 'string' ? a.check.trim() : '');

/** The branch the action merges into, checked: a hand-edited "--mirror" is refused before any git runs. */
export function targetOf(a: ActionRecord): string {
  const merge = typeof a.merge === 'string' ? a.merge.trim() : '';
  if (!merge) throw new Error(badMergeText(a.name));
  return checkBranch(`The branch ${a.name} merges into`, merge);
}

// ---- Committing the card's work ----

/** Commits what is loose in the card's worktree of the repo: null, or the failure. */
async function commitWork(p: ProjectRecord, repo: string, card: Card, say: Say): Promise<string | null> {
  const dir = await worktreePath(p.id, card.id, repo);
  if (!(await host().fileExists(dir))) return null;
  const status = await runGit(dir, ['status', '--porcelain']);
  if (status.code !== 0) return null;
  const n = status.stdout.split('\n').filter((l) => l.trim() !== '').length;
  if (n === 0) return null;
  say(`commit ${plural(n, 'file')}`);
  for (const args of [
    ['add', '-A'],
    ['commit', '-m', `${card.title} (morvex ${card.id})`],
  ]) {
    const ran = await runGit(dir, args);
    if (ran.code !== 0) {
      say(errOut(ran));
      return commitFailedText(repo, errOut(ran));
    }
  }
  return null;
}

// ---- One merge ----

/** What one merge works with: the action, the run's context and the branch it takes in a repo. */
export interface MergeJob {
  action: ActionRecord;
  target: string;
  ctx: RunContext;
  take(repo: RepoRecord): Promise<Taken>;
  /** Where the card's own turns go: its log is followed while the agent works. */
  card: Card | null;
}

/** The branch a card merge takes in a repo: the target once the card landed there, else the card's branch. */
export async function takenOnCard(_p: ProjectRecord, card: Card, repo: RepoRecord): Promise<Taken> {
  const branch = typeof card.branch === 'string' && card.branch ? checkBranch("The card's branch", card.branch) : '';
  const rawTarget = card.targetByRepo?.[repo.name];
  const target = typeof rawTarget === 'string' && rawTarget ? checkBranch(`The target of ${repo.name}`, rawTarget) : '';
  if (target && target !== (repo.defaultBranch || 'main') && card.mergeStateByRepo?.[repo.name] === 'merged' && branch) {
    const ran = await runGit(repo.path, ['rev-list', '--count', '--end-of-options', `refs/heads/${target}..refs/heads/${branch}`]);
    if (ran.code === 0 && ran.stdout.trim() === '0') return takeBranch(repo.path, target);
  }
  return takeBranch(repo.path, branch || target);
}

/** The branch a project merge takes: the action's `from`. */
export function takenFrom(a: ActionRecord): (repo: RepoRecord) => Promise<Taken> {
  const from = typeof a.from === 'string' ? a.from.trim() : '';
  return async (repo) => takeBranch(repo.path, from ? checkBranch(`The branch ${a.name} takes`, from) : '');
}

interface CheckRun {
  failure: string | null;
  lines: string[];
}

/** Runs the check in the folder with the run's environment. */
async function runCheck(job: MergeJob, repo: RepoRecord, dir: string, say: Say): Promise<CheckRun> {
  const check = checkOf(job.action);
  if (!check) return { failure: null, lines: [] };
  say(check);
  let ran: Ran;
  try {
    ran = await host().invoke('run_setup', { cwd: dir, command: check, env: job.ctx.envIn(repo.name) });
  } catch (e) {
    return { failure: errorMessage(e), lines: [] };
  }
  if (ran.code === 0) return { failure: null, lines: [] };
  const output = lastLines(`${ran.stdout}\n${ran.stderr}`);
  for (const l of output.split('\n')) say(l);
  return { failure: checkFailedText(check, ran.code, repo.name, job.target, output), lines: output.split('\n') };
}

/** After a failed check: T back where it was, said; the error when it could not go back. */
async function backAfterCheck(at: At, onto: string | null, target: string, failure: string, say: Say): Promise<string> {
  const why = onto ? await putBack(at, onto) : 'git could not read where it was.';
  if (why === null) {
    say(WENT_BACK(target));
    return failure;
  }
  return notPutBackText(failure, target, why);
}

const withNote = (r: MergeResult, inCheckout: boolean, path: string, target: string, name: string): MergeResult =>
  inCheckout && r.error ? { ...r, error: `${r.error}\n\n${inCheckoutNote(path, target, name)}`, inCheckout: true } : r;

/** Merges in one repo: prepare, merge, check, push, and the folder left detached; under the repo's lock. */
async function mergeOne(job: MergeJob, repo: RepoRecord, say: Say): Promise<MergeResult & { conflict?: boolean }> {
  return withRepoLock(repo.path, async () => {
    const folder = await job.ctx.mergeDir(repo.name);
    const at = await prepareMerge(repo, job.target, folder, say);
    if ('error' in at) return withNote({ error: at.error }, at.inCheckout === true, repo.path, job.target, job.action.name);
    try {
      const result = await mergeAt(job, repo, at, say);
      return withNote(result, !at.own, repo.path, job.target, job.action.name);
    } finally {
      await leaveFolder(at);
    }
  });
}

async function mergeAt(job: MergeJob, repo: RepoRecord, at: At, say: Say): Promise<MergeResult & { conflict?: boolean }> {
  const taken = await job.take(repo);
  const m = await mergeSteps(repo.name, at, job.target, taken, say);
  if (m.error) return { error: m.error, ...(m.sha ? { sha: m.sha } : {}), ...(m.merging?.conflict ? { conflict: true } : {}) };
  const check = await runCheck(job, repo, at.dir, say);
  if (check.failure) return { error: await backAfterCheck(at, m.onto, job.target, check.failure, say) };
  const pushed = await pushStep(at, job.target, say);
  return pushed ? { sha: m.sha, error: pushed } : { sha: m.sha };
}

// ---- The conflict agent ----

/** A failed run handed to the agent: its error and the lines its run row showed. */
interface Failed {
  error: string;
  lines: readonly string[];
}

/** One turn of the agent in the merge folder. */
async function agentTurn(job: MergeJob, repo: RepoRecord, dir: string, prompt: string, allow: string[], reporter: Reporter): Promise<TurnResult> {
  const p = job.ctx.project;
  const name = agentName(job.action.name);
  const env = job.ctx.envIn(repo.name);
  const run = async () => {
    await ensureAgentFiles(p);
    return headlessTurn(
      { name, agent: 'claude', model: null, folder: dir, env, prompt, allow, turn: { card: job.card?.id ?? '', action: job.action.name } },
      reporter,
    );
  };
  if (!job.card) return run();
  registerWindowAsk(p.id, job.card.id, {
    ctx: job.ctx,
    repo: repo.name,
    action: job.action.name,
    refusal: MERGE_WINDOW_REFUSAL,
    allow: readsAllow('claude') ? allow : null,
  });
  try {
    return await followTurn(p.id, job.card.id, run);
  } finally {
    dropWindowAsk(p.id, job.card.id);
  }
}

/** Whether the agent's merge is done: no unmerged file, no merge in progress, HEAD on T holding both sides. */
async function finishedMerge(dir: string, target: string, ref: string, onto: string): Promise<boolean> {
  if (await unmergedFiles(dir)) return false;
  if (await mergeInProgress(dir)) return false;
  if ((await checkedOut(dir)) !== target) return false;
  return (await isAncestor(dir, ref, 'HEAD')) && (await isAncestor(dir, onto, 'HEAD'));
}

/** T back on `onto` in the folder, whatever the turn left checked out. */
async function restore(at: At, target: string, onto: string): Promise<void> {
  if (await mergeInProgress(at.dir)) await gitAt(at, ['merge', '--abort']);
  await gitAt(at, ['checkout', '-f', target, '--']);
  await gitAt(at, ['reset', '--hard', onto]);
}

/** Hands a failed merge to the agent; answers the merge result after its turn. */
async function conflictAgent(job: MergeJob, repo: RepoRecord, failed: Failed, reporter: Reporter, say: Say = reporter.say): Promise<MergeResult> {
  const name = agentName(job.action.name);
  let problem: string | null;
  try {
    problem = await checkAgentReady('claude');
  } catch (e) {
    problem = errorMessage(e);
  }
  if (problem) return { error: `${problem}\n\n${failed.error}` };
  return withRepoLock(repo.path, async () => {
    const at = await prepareMerge(repo, job.target, await job.ctx.mergeDir(repo.name), say);
    if ('error' in at) return { error: at.error, ...(at.inCheckout ? { inCheckout: true } : {}) };
    if (!at.own) return { error: agentCheckoutText(job.target, repo.path), inCheckout: true };
    try {
      return await agentMerge(job, repo, at, failed, reporter, say, name);
    } finally {
      if (await mergeInProgress(at.dir)) await gitAt(at, ['merge', '--abort']);
      await leaveFolder(at);
    }
  });
}

async function agentMerge(job: MergeJob, repo: RepoRecord, at: At, failed: Failed, reporter: Reporter, say: Say, name: string): Promise<MergeResult> {
  const p = job.ctx.project;
  const check = checkOf(job.action);
  const extra = allowedTools(p, []);
  const run = runPart(failed.lines, failed.error);
  const taken = await job.take(repo);
  const m = await mergeSteps(repo.name, at, job.target, taken, say, true);
  if (!m.error) {
    const checked = await runCheck(job, repo, at.dir, say);
    if (!checked.failure) {
      say('merged cleanly this time, so no agent was needed');
      const pushed = await pushStep(at, job.target, say);
      return pushed ? { sha: m.sha, error: pushed } : { sha: m.sha };
    }
    const prompt = checkPrompt(job.action.name, job.target, repo.name, check, run, failed.error, checked.failure);
    const t = await agentTurn(job, repo, at.dir, prompt, [...extra, ...READ_GIT, ...checkPatterns(check)], reporter);
    if (m.onto) await restore(at, job.target, m.sha ?? m.onto);
    const back = await backAfterCheck(at, m.onto, job.target, checked.failure, say);
    return { error: agentSaysText(back, agentWords(name, t)), ...(t.reply ? { reply: t.reply } : {}) };
  }
  if (!m.merging?.conflict || !m.onto) {
    if (await mergeInProgress(at.dir)) await gitAt(at, ['merge', '--abort']);
    const t = await agentTurn(
      job,
      repo,
      at.dir,
      failurePrompt(job.action.name, job.target, repo.name, run, failed.error, m.error),
      [...extra, ...READ_GIT],
      reporter,
    );
    // Told to change nothing; a T that moved anyway goes back.
    if (m.onto && (await resolveCommit(at.dir, `refs/heads/${job.target}`)) !== m.onto) await restore(at, job.target, m.onto);
    return { error: agentSaysText(m.error, agentWords(name, t)), ...(t.reply ? { reply: t.reply } : {}) };
  }
  const prompt = conflictPrompt(job.action.name, taken.branch, job.target, repo.name, run, check);
  const t = await agentTurn(job, repo, at.dir, prompt, [...extra, ...READ_GIT, ...COMMIT, ...checkPatterns(check)], reporter);
  const words = agentWords(name, t);
  if (t.stopped || !(await finishedMerge(at.dir, job.target, m.merging.ref, m.onto))) {
    await restore(at, job.target, m.onto);
    say('the conflict is still there, so the merge was aborted');
    return { error: didNotFinishText(taken.branch, job.target, repo.name, words), ...(t.reply ? { reply: t.reply } : {}) };
  }
  say('the agent committed the merge');
  const sha = (await resolveCommit(at.dir, 'HEAD')) ?? undefined;
  const reply = t.reply ? { reply: t.reply } : {};
  const checked = await runCheck(job, repo, at.dir, say);
  if (checked.failure) return { error: agentSaysText(await backAfterCheck(at, m.onto, job.target, checked.failure, say), words), ...reply };
  const pushed = await pushStep(at, job.target, say);
  return pushed ? { sha, error: pushed, ...reply } : { sha, ...reply };
}

// ---- A merge action's run in one repo ----

/** The run of a merge action in one repo: the card's work committed first, then the merge; a conflict to the agent with `askOnConflict`. */
export async function runMerge(job: MergeJob, repoName: string, reporter: Reporter): Promise<RunRecord> {
  const p = job.ctx.project;
  const repo = p.repos.find((r) => r.name === repoName);
  if (!repo) return { error: `This project has no repo called ${repoName}.` };
  const lines: string[] = [];
  const say: Say = (line) => {
    lines.push(line);
    reporter.say(line);
  };
  try {
    if (job.card && job.card.mergeStateByRepo?.[repoName] !== 'merged') {
      const failed = await commitWork(p, repoName, job.card, say);
      if (failed) return { error: failed };
    }
    const result = await mergeOne(job, repo, say);
    const { conflict, ...record } = result;
    if (conflict && job.action.askOnConflict === true && !record.inCheckout) {
      say('conflict, so the agent is asked');
      return { ...(await conflictAgent(job, repo, { error: record.error!, lines: [...lines] }, reporter, say)) };
    }
    return record;
  } catch (e) {
    return { error: errorMessage(e) };
  }
}

/** Ask agent on a failed merge: each failed repo not in the user's checkout again, its work committed first, then the agent. */
export async function askMerge(job: MergeJob, repoName: string, failed: Failed, reporter: Reporter): Promise<RunRecord> {
  const p = job.ctx.project;
  const repo = p.repos.find((r) => r.name === repoName);
  if (!repo) return { error: `This project has no repo called ${repoName}.` };
  try {
    if (job.card && job.card.mergeStateByRepo?.[repoName] !== 'merged') {
      const fail = await commitWork(p, repoName, job.card, reporter.say);
      if (fail) return { error: fail };
    }
    return { ...(await conflictAgent(job, repo, failed, reporter)) };
  } catch (e) {
    return { error: errorMessage(e) };
  }
}

// ---- The branch update ----

/** Rebase information: the card's landing in the repo and its own branch. */
interface RebaseInfo {
  landed: Landing | null;
  cardBranch: string | null;
}

/** What an update gave: the merge result, plus the new landing when it rebased. */
type Updated = MergeResult & { rebased?: { landed: Landing | null } };

class Refusal extends Error {}

const sortedList = async (dir: string, range: string): Promise<string[] | null> => {
  const ran = await runGit(dir, ['rev-list', '--end-of-options', range]);
  return ran.code === 0 ? ran.stdout.split('\n').filter(Boolean).sort() : null;
};

/** Rebases B onto D in the merge folder and force-pushes it with a lease; a Refusal carries why it would not. */
async function rebaseBranch(repo: RepoRecord, b: string, d: Taken, folder: string, info: RebaseInfo, say: Say): Promise<Updated> {
  const at = await prepareMerge(repo, b, folder, say);
  if ('error' in at) throw new Error(at.error);
  if (!at.own) throw new Refusal(`${b} is checked out in ${repo.path}`);
  const dir = at.dir;
  try {
    const co = await checkoutTarget(at, b, say);
    if (co) throw new Error(co);
    const old = await resolveCommit(dir, 'HEAD');
    const originOld = (await remoteBranch(dir, b)) ? await resolveCommit(dir, `refs/remotes/origin/${b}`) : null;
    if (!old) throw new Error(`git could not read ${b} in ${repo.name}.`);
    if (originOld && originOld !== old) throw new Refusal(`${b} and origin/${b} are at different commits`);
    if (!d.ref) throw new Refusal(`there is no ${d.branch} to rebase onto`);
    const merges = await runGit(dir, ['rev-list', '--merges', '--end-of-options', `${d.ref}..HEAD`]);
    if (merges.code !== 0 || merges.stdout.trim()) throw new Refusal(`${b} has merge commits, and a rebase would flatten them`);
    const mine = await sortedList(dir, `${d.ref}..HEAD`);
    const landed = info.landed;
    const theirs = landed ? await sortedList(dir, `${landed.before}..${landed.after}`) : [];
    if (!mine || !theirs || mine.join('\n') !== theirs.join('\n')) throw new Refusal(`${b} has commits that are not this card's`);
    say(`rebase ${d.shown}`);
    const rb = await gitAt(at, ['rebase', '--end-of-options', d.ref]);
    if (rb.code !== 0) {
      await gitAt(at, ['rebase', '--abort']);
      throw new Refusal(`rebasing ${b} onto ${d.branch} conflicts`);
    }
    say(`push --force-with-lease ${b}`);
    let pushed: boolean;
    if (originOld) {
      // Without an origin recorded nothing is pushed, as a merge without one counts as pushed.
      const ran = await pushOrigin(dir, b, originOld);
      pushed = ran === null || ran.code === 0;
    } else pushed = (await pushStep(at, b, () => {})) === null;
    if (!pushed) {
      await gitAt(at, ['reset', '--hard', old]);
      throw new Refusal(`the force-push did not go through, so ${b} is back on ${old.slice(0, 7)}`);
    }
    const sha = (await resolveCommit(dir, 'HEAD'))!;
    if (!landed) return { sha, rebased: { landed: null } };
    const before = (await resolveCommit(dir, d.ref))!;
    const next: Landing = { before, after: sha };
    const moved = await moveCardBranch(repo, dir, info.cardBranch, landed.after, sha, say);
    return { sha, rebased: { landed: next }, ...(moved ? { error: rebasedButText(b, moved) } : {}) };
  } finally {
    await leaveFolder(at);
  }
}

/** Moves the card's own branch C onto the rebased commits (in the merge folder `dir` unless a worktree holds C); answers why it stayed, or null. */
async function moveCardBranch(repo: RepoRecord, dir: string, c: string | null, oldAfter: string, newAfter: string, say: Say): Promise<string | null> {
  if (!c || !(await localBranch(repo.path, c))) return null;
  const stays = `${c} still holds the commits the rebase replaced.`;
  if (!(await isAncestor(repo.path, oldAfter, `refs/heads/${c}`))) return `${c} no longer holds the commits that landed, so ${stays}`;
  if ((await checkedOut(repo.path)) === c) return `${c} is checked out in ${repo.path}, so ${stays}`;
  const holder = (await worktrees(repo.path)).find((w) => w.branch === `refs/heads/${c}`);
  say(`rebase --onto ${newAfter.slice(0, 7)} ${c}`);
  const ran = holder
    ? await runGit(holder.path, ['rebase', '--onto', newAfter, oldAfter])
    : await runGit(dir, ['rebase', '--onto', newAfter, oldAfter, c]);
  if (ran.code !== 0) {
    await runGit(holder ? holder.path : dir, ['rebase', '--abort']);
    return `moving ${c} onto the rebased commits failed, so ${stays}\n\n${errOut(ran)}`;
  }
  return null;
}

/**
 * Catches ticket branch B up with the repo's default branch D: rebased and force-pushed when `info` allows it and
 * nothing refuses, else D merged into B and pushed, any failure outside the user's checkout handed to the agent.
 */
export async function updateBranch(
  repo: RepoRecord,
  b: string,
  ctx: RunContext,
  reporter: Reporter,
  info: RebaseInfo | null,
  card: Card | null,
): Promise<Updated> {
  const branch = checkBranch('The branch to update', b);
  const dName = checkBranch(`The default branch of ${repo.name}`, repo.defaultBranch || 'main');
  const action: ActionRecord = { name: UPDATE_BRANCH, kind: 'merge', merge: branch };
  const job: MergeJob = { action, target: branch, ctx, take: (r) => newerOf(r.path, dName), card };
  const say = reporter.say;
  if (info) {
    try {
      return await withRepoLock(repo.path, async () =>
        rebaseBranch(repo, branch, await newerOf(repo.path, dName), await ctx.mergeDir(repo.name), info, say),
      );
    } catch (e) {
      if (!(e instanceof Refusal)) return { error: errorMessage(e) };
      say(mergingInsteadText(e.message));
    }
  }
  const lines: string[] = [];
  const merged = await mergeOne(job, repo, (l) => {
    lines.push(l);
    say(l);
  });
  const { conflict: _c, ...record } = merged;
  if (!record.error || record.inCheckout) return record;
  return conflictAgent(job, repo, { error: record.error, lines }, reporter);
}

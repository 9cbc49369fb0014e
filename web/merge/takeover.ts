/// Taking a card's work into the user's own checkout under a short branch name ("Branch and check out"), and bringing
/// commits made there back to the card ("Send back to the card").
import { baseRef, runGit, type Ran } from '../base/git';
import { BRANCH_PREFIX, cardBranchPrefix, checkBranch } from '../base/names';
import { worktreePath } from '../base/paths';
import { errorText, toast, notice } from '../ui/notices';
import { projectById, readProject, type ProjectRecord, type RepoRecord } from '../project/project';
import { openProject, type Card } from '../board/board';
import { liveOf } from '../board/live';
import { checkedBase, checkedOut, localBranch, uncommitted } from './mergeRepo';
import { workText } from './mergeRepo';
import { cardProblem } from '../board/problems';

const git = (dir: string, args: string[]): Promise<Ran> => runGit(dir, args);
const errOut = (ran: Ran) => ran.stderr.trim() || ran.stdout.trim();

// ---- Texts ----

export const TAKE_OVER = 'Branch and check out';
export const SEND_BACK = 'Send back to the card';
const NO_BRANCH_TO_CUT = 'The card has no branch to cut from.';
const cardDirtyText = (work: string) => `A branch carries commits, and this card has uncommitted work:\n${work}\nCommit it in the worktree first.`;
const noForkText = (name: string, repo: string) =>
  `${name} already exists in ${repo}, and ${repo} cannot say where the card forked. Without that there is no telling the name apart from one you already had. Rename it or delete it, then press again.`;
export const notOursText = (name: string, repo: string) =>
  `${name} already exists in ${repo}, and it does not contain the card's fork point. It is a name you already had, not one this card cut. Rename it or delete it, then press again.`;
const mustMoveText = (name: string, branch: string, changes: string) =>
  `${name} has to move onto ${branch}, and your checkout has uncommitted changes to tracked files:\n${changes}\nMoving a branch needs a clean tree. Commit or stash them first.`;
const movedInText = (name: string, repos: string[]) => `${name} moved in ${repos.join(', ')}.`;
const midRebaseText = (name: string, branch: string, repo: string) =>
  `${name} onto ${branch} conflicts in ${repo}, and that checkout is mid-rebase. Finish it there, or run \`git rebase --abort\`.`;
const carryAcrossText = (name: string, checkedOutIn: string[], changes: string) =>
  `${name} carries the card's commits in every repo. ${checkedOutIn.length ? `It is checked out in ${checkedOutIn.join(', ')}. ` : ''}Git would carry these uncommitted changes across the switch:\n${changes}\nCommit or stash them, then check ${name} out.`;
const switchFailedTail = (name: string, checkedOutIn: string[]) =>
  checkedOutIn.length
    ? `${name} carries the card's commits everywhere, and is checked out in ${checkedOutIn.join(', ')}.`
    : `${name} carries the card's commits. Check it out yourself.`;
const takenOverText = (name: string) => `${name} has the card's commits and is checked out.`;

const NO_BRANCH_TO_SEND = 'The card has no branch to send back to.';
const nothingTakenText = (name: string, repos: string[]) => `Nothing was taken over: ${name} does not exist in ${repos.join(', ')}.`;
const worktreeDirtyText = (work: string) => `This card has uncommitted work in its worktree:\n${work}\nCommit it there first.`;
const checkoutDirtyText = (name: string, changes: string) =>
  `Your checkout has uncommitted changes to tracked files:\n${changes}\nThey are not on ${name}, so sending it back would leave them behind. Commit or stash them first.`;
const nothingNewText = (name: string, branch: string) => `${name} has no commits that ${branch} does not. Nothing to send back.`;
const rebaseFirstText = (name: string, branch: string) => `Rebase ${name} onto ${branch}, then send it back.`;
const sentBackInText = (name: string, repos: string[]) => `${name} was sent back in ${repos.join(', ')}.`;
const sentBackText = (branch: string, name: string) => `${branch} now has ${name}'s commits. The agent was not told.`;
const AGENT_STILL_WORKING = 'The agent is still working. Interrupt it first.';

// ---- Rules ----

/** The branch without its "morvex/<card id>-" prefix, else without a leading "morvex/". */
export function takeOverName(card: Pick<Card, 'id' | 'branch'>): string | null {
  const branch = card.branch;
  if (typeof branch !== 'string' || branch === '') return null;
  const own = cardBranchPrefix(card.id);
  if (branch.startsWith(own) && branch.length > own.length) return branch.slice(own.length);
  if (branch.startsWith(BRANCH_PREFIX) && branch.length > BRANCH_PREFIX.length) return branch.slice(BRANCH_PREFIX.length);
  return branch;
}

/** The card's repos that the project has. */
const reposOf = (p: ProjectRecord, card: Card): RepoRecord[] =>
  (card.repos ?? []).map((n) => p.repos.find((r) => r.name === n)).filter((r): r is RepoRecord => Boolean(r));

/** Whether the card has a branch and its take-over name exists as a local branch in some repo of the card. */
export async function takenOver(p: ProjectRecord, card: Card): Promise<boolean> {
  const name = takeOverName(card);
  if (!name) return false;
  for (const repo of reposOf(p, card)) if (await localBranch(repo.path, name)) return true;
  return false;
}

/** Why "Send back to the card" is disabled now, or null. */
export function sendBackDisabled(project: string, card: Card): string | null {
  const live = liveOf(project, card.id);
  return live.session && live.sub === 'working' ? AGENT_STILL_WORKING : null;
}

/** Tracked changes of the user's checkout, or "" when clean. */
async function trackedChanges(dir: string): Promise<string> {
  const ran = await git(dir, ['status', '--porcelain', '--untracked-files=no']);
  return ran.code === 0 ? ran.stdout.replace(/\n+$/, '') : '';
}

/** Per-repo texts, each preceded by a line with its repo's name on a multi-repo card. */
const perRepo = (multi: boolean, texts: [string, string][]) => texts.map(([repo, t]) => (multi ? `${repo}:\n${t}` : t)).join('\n');

const isAncestor = async (dir: string, a: string, b: string) =>
  (await git(dir, ['merge-base', '--is-ancestor', '--end-of-options', a, b])).code === 0;

async function openRecord(): Promise<ProjectRecord> {
  const open = openProject();
  if (!open) throw new Error('No project is open.');
  return projectById(open) ?? (await readProject(open));
}

/** A refusal shown on the card; thrown to end the press. */
class Refused extends Error {}

type Move = 'cut' | 'none' | 'forward' | 'rebase';

/** The "Branch and check out" press. */
export async function takeOver(card: Card): Promise<void> {
  let p: ProjectRecord | null = null;
  try {
    p = await openRecord();
    const name = takeOverName(card);
    if (!name) throw new Refused(NO_BRANCH_TO_CUT);
    const branch = checkBranch("The card's branch", card.branch!);
    checkBranch('The branch name', name);
    const dirty = await uncommitted(p, card);
    if (Object.keys(dirty).length) throw new Refused(cardDirtyText(workText(card, dirty)));

    const repos = reposOf(p, card);
    const multi = (card.repos ?? []).length > 1;
    const plan: { repo: RepoRecord; move: Move; changes: string }[] = [];
    for (const repo of repos) {
      const dir = repo.path;
      let move: Move;
      if (!(await localBranch(dir, name))) move = 'cut';
      else {
        const base = checkedBase(card, repo.name);
        const forkRan = base ? await git(dir, ['merge-base', '--end-of-options', await baseRef(dir, base), `refs/heads/${branch}`]) : null;
        if (!forkRan || forkRan.code !== 0) throw new Refused(noForkText(name, repo.name));
        const fork = forkRan.stdout.trim();
        if (!(await isAncestor(dir, fork, `refs/heads/${name}`))) throw new Refused(notOursText(name, repo.name));
        if (await isAncestor(dir, `refs/heads/${branch}`, `refs/heads/${name}`)) move = 'none';
        else if (await isAncestor(dir, `refs/heads/${name}`, `refs/heads/${branch}`)) move = 'forward';
        else move = 'rebase';
      }
      plan.push({ repo, move, changes: await trackedChanges(dir) });
    }
    const blocking = plan.filter((x) => (x.move === 'forward' || x.move === 'rebase') && x.changes);
    if (blocking.length)
      throw new Refused(
        mustMoveText(
          name,
          branch,
          perRepo(
            multi,
            blocking.map((x) => [x.repo.name, x.changes]),
          ),
        ),
      );

    const moved: string[] = [];
    const movedLine = () => (moved.length ? `\n${movedInText(name, moved)}` : '');
    for (const x of plan) {
      if (x.move === 'none') continue;
      if (x.move === 'cut') {
        const ran = await git(x.repo.path, ['branch', '--end-of-options', name, `refs/heads/${branch}`]);
        if (ran.code !== 0) throw new Refused(`${multi ? `${x.repo.name}: ` : ''}${ran.stderr.trim()}${movedLine()}`);
      } else {
        const ran = await git(x.repo.path, ['rebase', '--end-of-options', branch, name]);
        if (ran.code !== 0) throw new Refused(`${midRebaseText(name, branch, x.repo.name)}${movedLine()}`);
      }
      moved.push(x.repo.name);
    }

    const on: string[] = [];
    for (const x of plan) if ((await checkedOut(x.repo.path)) === name) on.push(x.repo.name);
    const toSwitch = plan.filter((x) => !on.includes(x.repo.name));
    const carrying: [string, string][] = [];
    for (const x of toSwitch) {
      const changes = await trackedChanges(x.repo.path);
      if (changes) carrying.push([x.repo.name, changes]);
    }
    if (carrying.length) throw new Refused(carryAcrossText(name, on, perRepo(multi, carrying)));
    for (const x of toSwitch) {
      const ran = await git(x.repo.path, ['switch', '--end-of-options', name]);
      if (ran.code !== 0) throw new Refused(`${multi ? `${x.repo.name}: ` : ''}${errOut(ran)}\n${switchFailedTail(name, on)}`);
      on.push(x.repo.name);
    }
    toast(TAKE_OVER, takenOverText(name));
  } catch (e) {
    const text = e instanceof Refused ? e.message : errorText(e);
    if (p) cardProblem(p.id, card.id, text);
    else notice(text);
  }
}

/** The "Send back to the card" press. */
export async function sendBack(card: Card): Promise<void> {
  let p: ProjectRecord | null = null;
  try {
    p = await openRecord();
    const name = takeOverName(card);
    if (!name) throw new Refused(NO_BRANCH_TO_SEND);
    const branch = checkBranch("The card's branch", card.branch!);
    checkBranch('The branch name', name);
    const repos = reposOf(p, card);
    const multi = (card.repos ?? []).length > 1;
    const holding: RepoRecord[] = [];
    for (const repo of repos) if (await localBranch(repo.path, name)) holding.push(repo);
    if (holding.length === 0)
      throw new Refused(
        nothingTakenText(
          name,
          repos.map((r) => r.name),
        ),
      );
    const dirty = await uncommitted(p, card);
    if (Object.keys(dirty).length) throw new Refused(worktreeDirtyText(workText(card, dirty)));
    const changes: [string, string][] = [];
    for (const repo of holding) {
      const c = await trackedChanges(repo.path);
      if (c) changes.push([repo.name, c]);
    }
    if (changes.length) throw new Refused(checkoutDirtyText(name, perRepo(multi, changes)));
    let anything = false;
    for (const repo of holding) {
      const ran = await git(repo.path, ['rev-list', '--count', '--end-of-options', `refs/heads/${branch}..refs/heads/${name}`]);
      if (ran.code === 0 && ran.stdout.trim() !== '0') anything = true;
    }
    if (!anything) throw new Refused(nothingNewText(name, branch));
    const sent: string[] = [];
    for (const repo of holding) {
      const ran = await git(await worktreePath(p.id, card.id, repo.name), ['merge', '--ff-only', '--end-of-options', `refs/heads/${name}`]);
      if (ran.code !== 0) {
        const tail = sent.length ? `\n${sentBackInText(name, sent)}` : '';
        throw new Refused(`${multi ? `${repo.name}: ` : ''}${errOut(ran)}\n${rebaseFirstText(name, branch)}${tail}`);
      }
      sent.push(repo.name);
    }
    toast(SEND_BACK, sentBackText(branch, name));
  } catch (e) {
    const text = e instanceof Refused ? e.message : errorText(e);
    if (p) cardProblem(p.id, card.id, text);
    else notice(text);
  }
}

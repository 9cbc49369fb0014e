/// The interface's side of starting a card's agent: the card's worktrees, each repo's set-up run once per worktree,
/// the environments of card agents and project runs, the prompt file, and the call that starts the tmux session.
import { aheadStore } from '../base/ahead';
import { sharedNotes } from '../library/notes';
import { adapterOf, defaultAgent, installAgentFiles } from '../agents/registry';
import { fetchBegunAhead, fetchOriginAhead, gitFailure, gitOutput, runGit, worktrees, type Ran, type Worktree } from '../base/git';
import { host } from '../base/host';
import { takeEnv } from '../base/take';
import { actionSlug, cardBranch, checkBranch } from '../base/names';
import {
  cardWorkFolder,
  checkId,
  eventsFolder,
  homePath,
  joinPath,
  makeHomeFolder,
  projectFolder,
  projectRepoPath,
  projectScratchFolder,
  projectSetupMarkerPath,
  promptPath,
  scratchFolder,
  setupMarkerPath,
  worktreeFolder,
  worktreePath,
} from '../base/paths';
import { fieldKey, type FieldRecord, type ProjectRecord, type RepoRecord } from '../project/project';
import { startAgent } from '../sessions/sessions';

/** The card keys a start reads. */
interface StartCard {
  id: string;
  repos?: string[];
  ticket?: string;
  agent?: string;
  model?: string;
  port?: number;
  fields?: Record<string, string | Record<string, string>>;
  [key: string]: unknown;
}

// ---- Environments ----

/** "MORVEX_FIELD_" and the field's key: "Jira key" names MORVEX_FIELD_JIRA_KEY. */
export const fieldVar = (name: string) => `MORVEX_FIELD_${fieldKey(name)}`;

/** The card's declared field values as variables; a per-repo field needs the repo. Blank values give none. */
export function fieldEnv(card: StartCard, fields: readonly FieldRecord[], repo?: string | null): Record<string, string> {
  const out: Record<string, string> = {};
  for (const f of fields) {
    const held = card.fields?.[f.name];
    let value: unknown;
    if (!f.perRepo) value = held;
    else if (repo && typeof held === 'object' && held !== null) value = held[repo];
    if (typeof value !== 'string' || value.trim() === '') continue;
    out[fieldVar(f.name)] = value.trim();
  }
  return out;
}

/**
 * What every card agent (and every action run on a card) gets, in this order: the card, the project's events and
 * folder, the port, the scratch folder, the ticket when it has one, field values only when declarations are passed,
 * and the demo variables.
 */
export async function cardEnv(
  project: string,
  card: StartCard,
  fields?: readonly FieldRecord[] | null,
  repo?: string | null,
): Promise<Record<string, string>> {
  const task = checkId('card id', card.id);
  // Each folder is a round trip of its own on a card's start; none needs another.
  const [events, folder, scratch] = await Promise.all([eventsFolder(project), projectFolder(project), scratchFolder(project, card.id)]);
  const env: Record<string, string> = { MORVEX_TASK: task, MORVEX_EVENTS: events, MORVEX_PROJECT: folder };
  if (typeof card.port === 'number') env.MORVEX_PORT = String(card.port);
  env.MORVEX_SCRATCH = scratch;
  const ticket = typeof card.ticket === 'string' ? card.ticket : '';
  if (ticket !== '') env.MORVEX_TICKET = ticket;
  if (fields) Object.assign(env, fieldEnv(card, fields, repo));
  return Object.assign(env, takeEnv());
}

/** What a project-level run gets: the project folder, the port, its scratch folder and every repo's path. */
export async function projectEnv(p: ProjectRecord, port: number): Promise<Record<string, string>> {
  return {
    MORVEX_PROJECT: await projectFolder(p.id),
    MORVEX_PORT: String(port),
    MORVEX_SCRATCH: await projectScratchFolder(p.id),
    MORVEX_REPOS: p.repos.map((r) => r.path).join(' '),
  };
}

// ---- The prompt file ----

// One argument to a program holds at most 131072 bytes with its final NUL; some agents take the body behind an option
// in the same argument.
const ARGUMENT_MAX = 131071;
const PROMPT_PREFIX: Record<string, string> = { opencode: '--prompt=', agy: '--prompt-interactive=' };

/** The most bytes of body the agent can be handed. */
export const promptLimit = (agent = 'claude') => ARGUMENT_MAX - new TextEncoder().encode(PROMPT_PREFIX[agent] ?? '').length;

export const tooLongText = (bytes: number, limit: number) =>
  `The body is ${bytes} bytes and the most an agent can be handed is ${limit}. It is one argument to the agent's own command, which the system will not take past that. Shorten it, or put the detail in a file in the repo and name the file.`;

/** Writes `work/<card>/.prompt` with exactly the text; null (and nothing written) for an empty text. */
export async function writePromptFile(project: string, card: string, text: string | null | undefined, agent = 'claude'): Promise<string | null> {
  if (!text) return null;
  const bytes = new TextEncoder().encode(text).length;
  const limit = promptLimit(agent);
  if (bytes > limit) throw new Error(tooLongText(bytes, limit));
  const path = await promptPath(project, card);
  await host().writeText(path, text);
  return path;
}

// ---- Starting the agent ----

const notThereText = (path: string) => `${path} is not there, so no session was started.`;

/** What the start that launches an agent already did. */
interface Launch {
  /** It saw every worktree there (it made them, or looked), so they are not looked for again. */
  seen?: boolean;
  /** Its own writes, which must land before the session starts. */
  alongside?: Promise<unknown>;
  /** The project's shared notes and the shared agent files written with them, begun while the worktrees were made. */
  shared?: SharedFiles;
  /** Its probe found no live session of the card: tmux itself refuses one that came since. */
  noSession?: boolean;
}

/** The shared notes as read, and the shared agent files written with them. */
interface SharedFiles {
  notes: Promise<string>;
  written: Promise<unknown>;
}

/** Reads the project's shared notes and writes the shared agent files with them; neither needs a worktree or port. */
export function writeSharedFiles(project: string, instructions: string): SharedFiles {
  const notes = sharedNotes(project).load();
  const written = notes.then((n) => installAgentFiles(instructions, n));
  // Met where they are awaited; a start that fails before then drops them.
  written.catch(() => {});
  return { notes, written };
}

/**
 * Starts (or, with a resume id, resumes) the card's agent in its tmux session; answers a warning to show on the card,
 * or null.
 */
async function launchCardAgent(
  project: string,
  card: StartCard,
  allow: string[],
  instructions: string,
  resume: string | null,
  prompt: string | null,
  launch: Launch = {},
): Promise<string | null> {
  const h = host();
  const repos = card.repos ?? [];
  // The worktrees are there (checked below when this start has not seen them): their paths need no round trip.
  const primary = worktreeFolder(project, card.id, repos[0] ?? '');
  const others = repos.slice(1).map((r) => worktreeFolder(project, card.id, r));
  if (!launch.seen && !(await h.fileExists(primary))) throw new Error(notThereText(primary));
  const agent = card.agent || defaultAgent();
  const adapter = adapterOf(agent);
  // The shared files, the agent's own files, the environment and the prompt file do not depend on each other (an
  // adapter writes the instructions it was handed, never reading the shared ones): they are written side by side.
  const { notes, written } = launch.shared ?? writeSharedFiles(project, instructions);
  const [, prepared, vars, promptFile] = await Promise.all([
    written,
    notes.then((n) => adapter.prepare({ projectId: project, taskId: card.id, primary, others, allow, own: instructions, notes: n })),
    cardEnv(project, card),
    writePromptFile(project, card.id, prompt, agent),
    launch.alongside,
  ]);
  const env = { ...vars, MORVEX_AGENT: agent };
  return startAgent({
    task: card.id,
    project,
    agent,
    cwd: primary,
    others,
    env,
    prepared,
    model: card.model || null,
    resume: resume || null,
    promptFile,
    ...(launch.noSession ? { noSession: true } : {}),
  });
}

export const startCardAgent = (project: string, card: StartCard, allow: string[], instructions: string, prompt: string | null, launch?: Launch) =>
  launchCardAgent(project, card, allow, instructions, null, prompt, launch);

export const resumeCardAgent = (
  project: string,
  card: StartCard,
  allow: string[],
  instructions: string,
  resume: string | null,
  prompt: string | null,
  launch?: Launch,
) => launchCardAgent(project, card, allow, instructions, resume, prompt, launch);

// ---- Worktrees ----

const checkedOutText = (branch: string, path: string) => `${branch} is already checked out at ${path}, so this task cannot have it.`;

const probe = async (dir: string, args: string[]) => (await runGit(dir, args)).code === 0;

/** The commit a full ref name points at, or null when there is no such ref. */
async function tipOf(dir: string, ref: string): Promise<string | null> {
  const ran = await runGit(dir, ['rev-parse', '--verify', '--quiet', ref]);
  return ran.code === 0 ? ran.stdout.trim() : null;
}

/** origin's and the local tip of the base, fetching first (a fetch moves only origin's refs: the local one is read beside it). */
async function baseTips(dir: string, base: string): Promise<[string | null, string | null]> {
  const [fetched, local] = await Promise.all([fetchOriginAhead(dir), tipOf(dir, `refs/heads/${base}`)]);
  return [fetched !== null ? await tipOf(dir, `refs/remotes/origin/${base}`) : null, local];
}

/**
 * Removes the registered worktrees that git marks prunable and that sit at the path or hold the branch; `listed` is a
 * listing the caller already has. Answers the worktrees left (listed again only when one was removed).
 */
async function pruneStaleWorktrees(repoPath: string, path: string, branch: string, listed?: Worktree[]): Promise<Worktree[]> {
  const all = listed ?? (await worktrees(repoPath));
  const stale = all.filter((w) => w.prunable && (w.path === path || w.branch === `refs/heads/${branch}`));
  for (const w of stale) await gitOutput(repoPath, ['worktree', 'remove', '--force', w.path]);
  return stale.length ? worktrees(repoPath) : all;
}

/** Brings back a started card's worktree whose folder is gone. */
export async function readdCardWorktree(repoPath: string, path: string, branch: string): Promise<void> {
  checkBranch('The branch', branch);
  await pruneStaleWorktrees(repoPath, path, branch);
  await gitOutput(repoPath, ['worktree', 'add', path, branch]);
}

/** What a new worktree is made from: whether the branch is there, the worktrees listed, and the base's two tips. */
interface WorktreeReads {
  exists: Promise<boolean>;
  listed: Promise<Worktree[]>;
  /** origin's and the local tip, read only with a fetch begun ahead; else the new branch fetches for itself. */
  tips: Promise<[string | null, string | null]> | null;
}

function worktreeReads(dir: string, branch: string, base: string): WorktreeReads {
  // With a fetch begun ahead, the base's tips are read before it is known whether a new branch needs them (origin's
  // once the fetch has moved it).
  const begun = fetchBegunAhead(dir);
  const tips = begun
    ? Promise.all([begun.then((f) => (f !== null ? tipOf(dir, `refs/remotes/origin/${base}`) : null)), tipOf(dir, `refs/heads/${base}`)])
    : null;
  const reads = { exists: probe(dir, ['rev-parse', '--verify', '--quiet', `refs/heads/${branch}`]), listed: worktrees(dir), tips };
  // Met where they are awaited; reads nobody took fail quietly.
  for (const r of [reads.exists, reads.listed, tips]) r?.catch(() => {});
  return reads;
}

// Reads of fresh worktrees begun ahead of the start that makes them, by repo folder, branch and base.
const readsAhead = aheadStore<WorktreeReads>();
const readsKey = (dir: string, branch: string, base: string) => JSON.stringify([dir, branch, base]);

/**
 * Begins the reads each of a card's new worktrees starts from, for a start about to follow (its fetch begun ahead
 * first); until the answered function is called, `makeCardWorktree` of that repo, branch and base takes them. Names
 * git refuses begin nothing: the start refuses them.
 */
export function worktreesAhead(p: ProjectRecord, card: BranchCard): () => void {
  return readsAhead.begin(
    newWorktrees(p, card).map(({ repo, branch, base }) => [readsKey(repo.path, branch, base), () => worktreeReads(repo.path, branch, base)]),
  );
}

/** The card keys its branch and bases are read from. */
type BranchCard = StartCard & { title?: unknown; branch?: unknown; baseByRepo?: Record<string, string> };

/** The branch a card's worktrees are on: its own, else the one its id and title name. */
export const startBranch = (card: BranchCard) =>
  typeof card.branch === 'string' && card.branch ? card.branch : cardBranch(card.id, String(card.title ?? ''));

/** The base a card's worktree of the repo forks from. */
export const startBase = (card: BranchCard, repo: RepoRecord) => card.baseByRepo?.[repo.name] || repo.defaultBranch || 'main';

/** A fresh card's worktrees, one per repo of the project it names; names git refuses give none (the start refuses them). */
function newWorktrees(p: ProjectRecord, card: BranchCard): { repo: RepoRecord; branch: string; base: string; path: string }[] {
  const branch = startBranch(card);
  const out: { repo: RepoRecord; branch: string; base: string; path: string }[] = [];
  for (const repo of p.repos.filter((x) => (card.repos ?? []).includes(x.name))) {
    const base = startBase(card, repo);
    try {
      checkBranch('The branch', branch);
      checkBranch('The base', base);
      out.push({ repo, branch, base, path: worktreeFolder(p.id, card.id, repo.name) });
    } catch {
      continue;
    }
  }
  return out;
}

// Card work folders being made ahead of the start that takes them, by folder.
const foldersAhead = aheadStore<Promise<void>>();

/**
 * Makes a fresh card's work folder now, beside the move's board write; its first `makeCardWorktree` takes it. Only at
 * the drop: an empty folder left by a start that never came (a kill -9 between the two) is no fault, as the launch
 * and a later start go by the worktrees git lists, not by the folder.
 */
export function folderAhead(project: string, card: StartCard): () => void {
  if (!card.repos?.length) return () => {};
  let folder: string;
  try {
    folder = cardWorkFolder(project, card.id);
  } catch {
    return () => {};
  }
  return foldersAhead.begin([
    [
      folder,
      () => {
        const made = makeHomeFolder(folder);
        // Met by the start that takes it; one nobody took fails quietly.
        made.catch(() => {});
        return made;
      },
    ],
  ]);
}

/** A worktree as a start made it: what it added, so that one made ahead and never taken can be taken back. */
interface MadeWorktree {
  dir: string;
  path: string;
  branch: string;
  /** The worktree was added (it was not there already). */
  added: boolean;
  /** Its branch was made with it. */
  branched: boolean;
}

// Fresh cards' worktrees made at the drop, ahead of the start that takes them, by repo folder, path, branch and base.
const madeAhead = aheadStore<{ path: string; made: Promise<MadeWorktree> }>();
const madeKey = (dir: string, path: string, branch: string, base: string) => JSON.stringify([dir, path, branch, base]);
// Worktrees made ahead that nobody took, being taken back, by path: a later start there waits for that first.
const takingBack = new Map<string, Promise<void>>();

/**
 * Makes a fresh card's worktrees now, beside the drop's board write, for the start about to follow; its
 * `makeCardWorktree` of that repo, branch and base takes each. The release takes back what nobody took (the start did
 * not come: a failed move, a start refused by its checks, a slot taken meanwhile): the worktree, and its branch when
 * it was made here. Names git refuses begin nothing: the start refuses them. A kill -9 before the start leaves a
 * worktree a later start takes as its own (git lists it on the branch at the card's path).
 */
export function worktreesMadeAhead(p: ProjectRecord, card: BranchCard): () => void {
  const entries = newWorktrees(p, card).map(({ repo, branch, base, path }) => {
    const make = () => {
      const made = addCardWorktree(p.id, repo, card.id, branch, base);
      // Met by the start that takes it; one nobody took is taken back below, or was never made.
      made.catch(() => {});
      return { path, made };
    };
    return [madeKey(repo.path, path, branch, base), make] as const;
  });
  return madeAhead.begin(entries, ({ path, made }) => {
    const back: Promise<void> = made
      .then(
        async (m) => {
          // Nothing has run in it: no agent was started there.
          if (m.added) await runGit(m.dir, ['worktree', 'remove', '--force', m.path]);
          if (m.branched) await runGit(m.dir, ['branch', '-D', m.branch]);
        },
        () => {},
      )
      .catch(() => {})
      .finally(() => {
        if (takingBack.get(path) === back) takingBack.delete(path);
      });
    takingBack.set(path, back);
  });
}

/**
 * Makes the card's worktree of the repo on the branch: the branch as it is when it exists, else a new branch from the
 * base as origin has it now (a local base behind origin is moved up first). Answers the worktree's path.
 */
export async function makeCardWorktree(project: string, repo: RepoRecord, card: string, branch: string, base: string): Promise<string> {
  checkBranch('The branch', branch);
  checkBranch('The base', base);
  // A bad card id or repo name refuses here, before any git call.
  const path = worktreeFolder(project, card, repo.name);
  const ahead = madeAhead.take(madeKey(repo.path, path, branch, base));
  if (ahead) return (await ahead.made).path;
  await takingBack.get(path);
  return (await addCardWorktree(project, repo, card, branch, base)).path;
}

async function addCardWorktree(project: string, repo: RepoRecord, card: string, branch: string, base: string): Promise<MadeWorktree> {
  const dir = repo.path;
  const made = (path: string, added: boolean, branched: boolean): MadeWorktree => ({ dir, path, branch, added, branched });
  // The card's folder is made beside the reads below, which do not need it: in one call, as one already there is no fault.
  const folder = cardWorkFolder(project, card);
  const at = (foldersAhead.take(folder) ?? makeHomeFolder(folder)).then(() => worktreeFolder(project, card, repo.name));
  // Met below, unless a read fails first.
  at.catch(() => {});
  // Reads that do not depend on each other go out together (each is a process start on the start's path), or went out
  // ahead of the start; a start without a fetch begun ahead fetches only for a new branch.
  const reads = readsAhead.take(readsKey(dir, branch, base)) ?? worktreeReads(dir, branch, base);
  const { tips } = reads;
  const [exists, listed, path] = await Promise.all([reads.exists, reads.listed, at]);
  const holder = (await pruneStaleWorktrees(dir, path, branch, listed)).find((w) => w.branch === `refs/heads/${branch}`);
  if (holder) {
    if (holder.path === path) return made(path, false, false);
    throw new Error(checkedOutText(branch, holder.path));
  }
  if (exists) {
    await gitOutput(dir, ['worktree', 'add', path, branch]);
    return made(path, true, false);
  }
  const [remote, local] = tips ? await tips : await baseTips(dir, base);
  let start = base;
  // At origin's tip already: nothing to move up.
  if (local && remote && local !== remote) {
    if (await probe(dir, ['merge-base', '--is-ancestor', `refs/heads/${base}`, `refs/remotes/origin/${base}`])) {
      // The local base is behind origin's: move it up, or start from origin's when it is checked out somewhere.
      if (!(await probe(dir, ['branch', '-f', base, `origin/${base}`]))) start = `origin/${base}`;
    }
  } else if (!local) {
    if (remote) await gitOutput(dir, ['branch', base, `origin/${base}`]);
    else await gitOutput(dir, ['branch', base, checkBranch('The default branch', repo.defaultBranch || 'main')]);
  }
  await gitOutput(dir, ['worktree', 'add', '--no-track', path, '-b', branch, start]);
  return made(path, true, true);
}

/** Whether a folder lies inside a project's `work/` or `assistant/` folder: only those are ever deleted here. */
function deletable(path: string): boolean {
  const projects = homePath('projects') + '/';
  if (!path.startsWith(projects)) return false;
  const parts = path.slice(projects.length).split('/');
  return parts.length >= 3 && (parts[1] === 'work' || parts[1] === 'assistant') && parts.slice(2).every((p) => p !== '' && p !== '.' && p !== '..');
}

export const notDeletableText = (path: string) => `${path} is not inside a project's work or assistant folder, so it was not deleted.`;

/**
 * Puts each repo's detached checkout on its default branch: a checkout elsewhere is moved there (then `onMoved` is
 * told); with `force` a missing or stale one is made anew.
 */
export async function resetCheckouts(
  repos: readonly RepoRecord[],
  pathOf: (repo: string) => Promise<string>,
  force: boolean,
  onMoved?: ((repo: string) => Promise<void> | void) | null,
): Promise<void> {
  const h = host();
  for (const repo of repos) {
    const path = await pathOf(repo.name);
    const branch = checkBranch('The default branch', repo.defaultBranch || 'main');
    const entry = (await worktrees(repo.path)).find((w) => w.path === path);
    if (entry && !entry.prunable) {
      const head = await gitOutput(path, ['rev-parse', 'HEAD']);
      const want = await gitOutput(repo.path, ['rev-parse', `refs/heads/${branch}`]);
      if (head === want) continue;
      const ran = await runGit(path, ['checkout', '--detach', branch]);
      if (ran.code !== 0) {
        if (!force && ran.stderr.includes("index.lock': File exists")) continue;
        throw new Error(gitFailure(path, ['checkout', '--detach', branch], ran));
      }
      await onMoved?.(repo.name);
      continue;
    }
    if (!force) continue;
    if (await h.fileExists(path)) {
      if (!deletable(path)) throw new Error(notDeletableText(path));
      await h.removeTree(path);
    }
    if (entry) await gitOutput(repo.path, ['worktree', 'remove', '--force', path]);
    await gitOutput(repo.path, ['worktree', 'add', '--detach', path, branch]);
  }
}

/** Puts the project's own checkouts on their default branches, forgetting the set-up of each one moved. */
export const resetProjectCheckouts = (project: string, repos: readonly RepoRecord[]) =>
  resetCheckouts(
    repos,
    (name) => projectRepoPath(project, name),
    true,
    (name) => forgetProjectSetup(project, name),
  );

// ---- Set-up ----

/** A set-up command that exited non-zero. */
export class SetupFailed extends Error {
  constructor(
    message: string,
    readonly repo: string,
    readonly command: string,
  ) {
    super(message);
  }
}

const SETUP_END = 'The worktree is on disk. Fix it or the command, then try again.';
const setupFailedText = (repo: string, command: string, output: string) =>
  `${repo}: \`${command}\` exited non-zero, so nothing was started.\n\n${output}\n\n${SETUP_END}`;

async function pendingSetup(repo: RepoRecord, marker: string): Promise<string | null> {
  const command = (repo.setup ?? '').trim();
  if (!command) return null;
  return (await host().fileExists(marker)) ? null : command;
}

export const pendingCardSetup = async (project: string, repo: RepoRecord, card: string) =>
  pendingSetup(repo, await setupMarkerPath(project, card, repo.name));
export const pendingProjectSetup = async (project: string, repo: RepoRecord) => pendingSetup(repo, await projectSetupMarkerPath(project, repo.name));

const inFlight = new Map<string, Promise<void>>();

/** Runs the command in the folder once per marker at a time: a second call while one runs shares it. */
function runSetupOnce(repo: string, folder: string, marker: string, command: string): Promise<void> {
  const going = inFlight.get(marker);
  if (going) return going;
  const run = (async () => {
    const ran = await host().invoke<Ran>('run_setup', { cwd: folder, command, env: {} });
    if (ran.code === 0) {
      await host().writeText(marker, `${command}\n`);
      return;
    }
    const output = (ran.stderr.trim() || ran.stdout.trim()).split('\n').slice(-20).join('\n');
    throw new SetupFailed(setupFailedText(repo, command, output), repo, command);
  })();
  inFlight.set(marker, run);
  void run.then(
    () => inFlight.delete(marker),
    () => inFlight.delete(marker),
  );
  return run;
}

export async function runCardSetup(project: string, repo: string, card: string, command: string): Promise<void> {
  return runSetupOnce(repo, await worktreePath(project, card, repo), await setupMarkerPath(project, card, repo), command);
}

export async function runProjectSetup(project: string, repo: string, command: string): Promise<void> {
  return runSetupOnce(repo, await projectRepoPath(project, repo), await projectSetupMarkerPath(project, repo), command);
}

async function forget(marker: string): Promise<void> {
  const h = host();
  if (await h.fileExists(marker)) await h.removeFile(marker);
}

export const forgetCardSetup = async (project: string, card: string, repo: string) => forget(await setupMarkerPath(project, card, repo));
const forgetProjectSetup = async (project: string, repo: string) => forget(await projectSetupMarkerPath(project, repo));

// ---- The fields file of an action run ----

/** `fields-<action slug>.env` in the scratch folder: an action's name may hold "/", its slug never does. */
export function fieldsFile(scratch: string, action: string): string {
  return joinPath(scratch, `fields-${actionSlug(action)}.env`);
}

/** The "name=value" lines of a fields file in first-seen order; a later line for a name replaces its value. */
export function readFieldsFile(text: string): { name: string; value: string }[] {
  const found = new Map<string, string>();
  for (const raw of text.split('\n')) {
    const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    const eq = line.indexOf('=');
    if (eq < 1) continue;
    found.set(line.slice(0, eq).trim(), line.slice(eq + 1).trim());
  }
  return [...found].map(([name, value]) => ({ name, value }));
}

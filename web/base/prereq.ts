/// What cards need on this machine (the shipped tmux, git 2.38 or newer, an agent CLI new enough and logged in), turned
/// from the native probe's raw facts into issues: a sentence each, with fixes for the user's package manager.
import { runGit } from './git';
import { host } from './host';
import { joinPath } from './paths';

/** A way to fix an issue: a command to copy, a sentence, or a page to open. */
export type Fix = { command: string } | { instruction: string } | { link: string; label: string };

type Installer = 'apt' | 'dnf' | 'pacman';

/** Fixes by package-manager family, and the one for any other system. */
type Advice = Partial<Record<Installer, Fix>> & { other: Fix };

/** What a tool must be and how to get it there. */
export interface Prerequisite {
  tool: string;
  needs: string;
  install: Advice;
  upgrade: Advice;
  /** How to log in (agents). */
  login?: string;
  loginFix?: { command: string };
}

/** The native probe's answer (`versions`). */
export interface Found {
  tmux: string | null;
  tmuxPath: string;
  git: string | null;
  agents: Record<string, { version: string | null; loggedIn: boolean | null }>;
  path: string;
  unanswered: { shell: string; timedOut: boolean } | null;
  os: string;
  installer: Installer | null;
}

/** One problem found; `advice` ones inform and do not block. */
export interface Issue {
  tool: string;
  lead?: string;
  sentence: string;
  fixes?: Fix[];
  advice?: boolean;
}

/** What the check needs of an agent's adapter. */
export interface PrereqAgent {
  id: string;
  label: string;
  prerequisite: Prerequisite;
  loggedIn(found: Found): boolean | null;
  assistant?: unknown;
  turn?: unknown;
}

export const checkFailed = (error: string) => `Could not check what Morvex needs: ${error}`;
const LOGIN_SHELL_END = '. Tools a version manager installed, node included, are missing.';
const loginShellFix = (shell: string) =>
  `Run ${shell} -l -i -c 'echo $PATH' in a terminal. Whatever stops it answering is what Morvex hit. Fix that, then press Check again.`;
const anotherInstance = (home: string, pid: number) =>
  `Another Morvex is using ${home}, as process ${pid}. The two will write over each other's boards and stop each other's agents. This one needs a MORVEX_HOME of its own.`;
const TMUX_DID_NOT_RUN = 'did not run. Morvex ships its own tmux and this copy did not answer: ';
const NO_IDENTITY = 'has no user.name or user.email. Every commit Morvex or an agent makes needs one.';
const IDENTITY_FIX =
  'In a terminal, run git config --global user.name "Your Name" and git config --global user.email "you@example.com", with your own name and address.';
const CLAUDE_FIRST_RUN = 'has not finished its first-run setup. Run claude once in a terminal and follow it to the end.';

// ---- Versions ----

/** The version in a probe's output: digits, dot groups and one optional lower-case letter; null when there is none. */
export function versionText(output: string | null | undefined): string | null {
  if (output == null) return null;
  return /\d+(?:\.\d+)*[a-z]?/.exec(output)?.[0] ?? null;
}

/** Whether `found` is older than `needed`, number by number; letters do not count. */
export function olderThan(found: string, needed: string): boolean {
  const nums = (v: string) => (v.match(/\d+/g) ?? []).map(Number);
  const have = nums(found);
  const want = nums(needed);
  for (let i = 0; i < want.length; i++) {
    const h = have[i] ?? 0;
    if (h !== want[i]) return h < want[i]!;
  }
  return false;
}

/** The install and upgrade fixes of a tool every package manager ships. */
function genericAdvice(tool: string): { install: Advice; upgrade: Advice } {
  return {
    install: {
      apt: { command: `sudo apt install ${tool}` },
      dnf: { command: `sudo dnf install ${tool}` },
      pacman: { command: `sudo pacman -S ${tool}` },
      other: { instruction: `Install ${tool} with your package manager.` },
    },
    upgrade: {
      apt: { command: `sudo apt install ${tool}` },
      dnf: { command: `sudo dnf upgrade ${tool}` },
      pacman: { command: `sudo pacman -S ${tool}` },
      other: { instruction: `Upgrade ${tool} with your package manager.` },
    },
  };
}

const gitAdvice = genericAdvice('git');
export const GIT_PREREQUISITE: Prerequisite = {
  tool: 'git',
  needs: '2.38',
  install: gitAdvice.install,
  upgrade: { ...gitAdvice.upgrade, apt: { command: 'sudo add-apt-repository -y ppa:git-core/ppa && sudo apt update && sudo apt install git' } },
};

/** The fix for this machine's package manager, else the one for any system. */
const fixFor = (advice: Advice, installer: Installer | null): Fix => (installer && advice[installer]) || advice.other;

/** The issue of one tool: missing, or older than it must be; null when it is fine. */
export function adviceFor(p: Prerequisite, version: string | null, found: Found): Issue | null {
  if (version === null) {
    return { tool: p.tool, lead: p.tool, sentence: `was not found. Morvex searched: ${found.path}`, fixes: [fixFor(p.install, found.installer)] };
  }
  if (olderThan(version, p.needs)) {
    return {
      tool: p.tool,
      lead: p.tool,
      sentence: `${version} is too old. Morvex needs ${p.needs} or newer.`,
      fixes: [fixFor(p.upgrade, found.installer)],
    };
  }
  return null;
}

/** An issue's one line: its lead, a blank and its sentence. */
const issueLine = (i: Issue) => (i.lead ? `${i.lead} ${i.sentence}` : i.sentence);

/** The issues that block a start. */
export const blockingIssues = (issues: readonly Issue[]) => issues.filter((i) => !i.advice);

/** Each issue's line, one per line. */
export const issuesText = (issues: readonly Issue[]) => issues.map(issueLine).join('\n');

// ---- The agents ----

let agents: readonly PrereqAgent[] = [];
let usable: string[] = [];

/** Gives the check the agents' adapters, in registry order (the registry does, once). */
export function usePrereqAgents(list: readonly PrereqAgent[]): void {
  agents = list;
}

function agentOf(id: string): PrereqAgent {
  const a = agents.find((x) => x.id === id);
  if (!a) throw new Error(`not an agent: ${id}`);
  return a;
}

const foundVersion = (found: Found, id: string) => versionText(found.agents[id]?.version);

/** The agents the last full check found new enough, in registry order. */
export const usableAgents = (): string[] => [...usable];

/** The first usable agent that has the capability (any when none is named); Claude Code when there is none. */
export function defaultAgent(capability?: 'assistant' | 'turn'): string {
  for (const id of usable) {
    const a = agents.find((x) => x.id === id);
    if (a && (!capability || a[capability] !== undefined)) return id;
  }
  return 'claude';
}

/** Forgets what the last check found (tests). */
export function resetPrereq(): void {
  usable = [];
  sound.clear();
}

// ---- The check ----

/** The native probe; with `agent` named, that agent alone is probed (a card's start asks about its own). */
const versions = (readopt: boolean, login: boolean, agent?: string) =>
  host().invoke<Found>('versions', { readopt, login, ...(agent ? { agent } : {}) });

/**
 * The last probe, by agent, that found nothing blocking that agent's cards. Starting a process per tool costs a card's
 * start most of a second (a Node start for the real CLIs), so a window probes each agent until one answer is sound and
 * then reuses it; a probe that found a problem is never kept, so a fix shows at the next start, and a full check
 * (boot, "Check again") probes anew and replaces what is kept.
 */
const sound = new Map<string, Found>();

function keepSound(found: Found, ids: readonly string[]): void {
  for (const id of ids) {
    const a = agents.find((x) => x.id === id);
    const fine =
      a &&
      !found.unanswered &&
      found.tmux !== null &&
      !adviceFor(GIT_PREREQUISITE, versionText(found.git), found) &&
      !adviceFor(a.prerequisite, foundVersion(found, id), found);
    if (fine) sound.set(id, found);
    else sound.delete(id);
  }
}

const listed = (labels: string[]) => (labels.length < 2 ? labels.join('') : `${labels.slice(0, -1).join(', ')} or ${labels.at(-1)}`);

function allAgentsIssue(found: Found): Issue {
  const labels = listed(agents.map((a) => a.label));
  const tool = agents.map((a) => a.prerequisite.tool).join(' or ');
  const any = agents.some((a) => foundVersion(found, a.id) !== null);
  const fixes = agents.map((a) => fixFor(foundVersion(found, a.id) === null ? a.prerequisite.install : a.prerequisite.upgrade, found.installer));
  if (!any) return { tool, sentence: `Install ${labels} to run cards. Morvex searched: ${found.path}`, fixes };
  const clauses = agents.map((a) => {
    const v = foundVersion(found, a.id);
    const p = a.prerequisite;
    return v === null ? `${p.tool} was not found.` : `${p.tool} ${v} is too old, and needs ${p.needs} or newer.`;
  });
  return { tool, sentence: `Morvex runs a card with ${labels}. ${clauses.join(' ')}`, fixes };
}

async function gitIdentityMissing(): Promise<boolean> {
  const home = await host().userHome();
  const ran = await Promise.all(['user.name', 'user.email'].map((key) => runGit(home, ['config', key])));
  return ran.some((r) => r.code !== 0 || r.stdout.trim() === '');
}

async function claudeOnboarded(): Promise<boolean> {
  const h = host();
  const path = joinPath(await h.userHome(), '.claude.json');
  try {
    if (!(await h.fileExists(path))) return false;
    const doc = JSON.parse(await h.readText(path)) as { hasCompletedOnboarding?: unknown };
    return doc?.hasCompletedOnboarding === true;
  } catch {
    return false;
  }
}

function loginIssue(a: PrereqAgent): Issue {
  const p = a.prerequisite;
  const issue: Issue = { tool: p.tool, lead: p.tool, sentence: `is installed but not logged in. ${p.login ?? ''}`, advice: true };
  if (p.loginFix) issue.fixes = [{ command: p.loginFix.command }];
  return issue;
}

/**
 * The full check: the issues in the order a person fixes them. With an agent named, only that agent is checked and
 * nothing is asked about logins.
 */
export async function checkPrerequisites(agent?: string | null, options: { readopt?: boolean } = {}): Promise<Issue[]> {
  const named = agent ? agentOf(agent) : null;
  // The probes ask different programs: they run side by side. The identity is read whatever git's version; it counts
  // only when git itself raised no issue.
  const kept = named && !options.readopt ? sound.get(named.id) : undefined;
  const probed = kept ? Promise.resolve(kept) : versions(options.readopt ?? false, !named, named?.id);
  // No readable `running/` folder means no other instance is known.
  const sharing = host()
    .invoke<{ pid: number; home: string } | null>('shared_home')
    .catch(() => null);
  const identity = gitIdentityMissing().then(
    (missing) => ({ missing }),
    (error: unknown) => ({ error }),
  );
  const [found, other] = await Promise.all([probed, sharing]);
  if (!kept) keepSound(found, named ? [named.id] : agents.map((a) => a.id));
  const issues: Issue[] = [];
  if (other) issues.push({ tool: 'home', sentence: anotherInstance(other.home, other.pid), advice: true });
  if (found.unanswered) {
    const shell = found.unanswered.shell;
    const why = found.unanswered.timedOut ? 'did not answer in three seconds' : 'gave no PATH';
    issues.push({ tool: shell, lead: shell, sentence: `${why}${LOGIN_SHELL_END}`, fixes: [{ instruction: loginShellFix(shell) }] });
  }
  const fine = agents
    .filter((a) => {
      const v = foundVersion(found, a.id);
      return v !== null && !olderThan(v, a.prerequisite.needs);
    })
    .map((a) => a.id);
  if (!named) usable = fine;
  if (found.tmux === null) issues.push({ tool: 'tmux', lead: 'morvex-tmux', sentence: `${TMUX_DID_NOT_RUN}${found.tmuxPath}` });
  const gitIssue = adviceFor(GIT_PREREQUISITE, versionText(found.git), found);
  if (gitIssue) issues.push(gitIssue);
  if (named) {
    const own = adviceFor(named.prerequisite, foundVersion(found, named.id), found);
    if (own) issues.push(own);
  } else if (fine.length === 0) {
    issues.push(allAgentsIssue(found));
  }
  const known = await identity;
  if ('error' in known && !gitIssue) throw known.error;
  if (!gitIssue && 'missing' in known && known.missing) {
    issues.push({ tool: 'git identity', lead: 'git', sentence: NO_IDENTITY, fixes: [{ instruction: IDENTITY_FIX }], advice: true });
  }
  if (named) return issues;
  let firstRun = false;
  if (usable.includes('claude') && !(await claudeOnboarded())) {
    firstRun = true;
    issues.push({ tool: 'claude', lead: 'claude', sentence: CLAUDE_FIRST_RUN, advice: true });
  }
  for (const id of usable) {
    if (id === 'claude' && firstRun) continue;
    const a = agentOf(id);
    if (a.loggedIn(found) === false) issues.push(loginIssue(a));
  }
  return issues;
}

/** The line of the agent's version issue, or null. */
export async function checkAgentVersion(agent: string): Promise<string | null> {
  const a = agentOf(agent);
  const found = await versions(false, false, a.id);
  const issue = adviceFor(a.prerequisite, foundVersion(found, a.id), found);
  return issue ? issueLine(issue) : null;
}

/** The line of the agent's version issue, else of its login issue, else null. */
export async function checkAgentReady(agent: string): Promise<string | null> {
  const a = agentOf(agent);
  const found = await versions(false, true, a.id);
  const issue = adviceFor(a.prerequisite, foundVersion(found, a.id), found);
  if (issue) return issueLine(issue);
  return a.loggedIn(found) === false ? issueLine(loginIssue(a)) : null;
}

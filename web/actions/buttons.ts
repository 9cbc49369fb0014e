/// The action buttons as pure rules: which a card and the project row show, their descriptions, their marks, what a
/// press does, the parameter form, and what the run popover holds and where it sits. The views draw these.
import type { Card, RunRecord } from '../board/board';
import type { ActionRecord, ProjectRecord } from '../project/project';
import { relativeTime } from '../base/time';
import { matchValues, paramsOf } from './params';
import type { RowState, RunRow } from './rows';

type Records = Record<string, RunRecord> | undefined;

const kindOf = (a: ActionRecord) => (a.kind === 'command' || a.kind === 'prompt' ? a.kind : 'merge');
const projectWorktree = (a: ActionRecord) => kindOf(a) === 'prompt' && a.needsWorktree === false;
const keptRepo = (a: ActionRecord) => {
  const k = a.keepScript as { repo?: unknown } | undefined;
  return k && typeof k === 'object' && typeof k.repo === 'string' && k.repo.trim() ? k.repo.trim() : undefined;
};
const ran = (c: Card) => Boolean(c.started) || Boolean(c.ranAt);
const defaultOf = (p: ProjectRecord, repo: string) => p.repos.find((r) => r.name === repo)?.defaultBranch || 'main';

// ---- Which buttons ----

/** A card that has run but is not started, whose turns borrow a checkout. */
const borrowing = (card: Card) => !card.started && ran(card);

/** Whether the action can run on the card at all. */
export function runnable(p: ProjectRecord, a: ActionRecord, card: Card): boolean {
  if (projectWorktree(a)) return true;
  const spans = card.repos ?? [];
  const kind = kindOf(a);
  const merged = kind === 'merge' && (Array.isArray(a.repos) ? (a.repos as string[]) : p.repos.map((r) => r.name)).some((r) => spans.includes(r));
  if (card.started) {
    if (kind === 'merge') return merged;
    const repo = kind === 'command' ? (typeof a.repo === 'string' && a.repo.trim() ? a.repo.trim() : undefined) : keptRepo(a);
    return !repo || spans.includes(repo);
  }
  if (!ran(card)) return false;
  const branch = typeof card.branch === 'string' && card.branch !== '';
  if (kind === 'merge') return merged && branch;
  if (kind === 'prompt') {
    const first = spans[0];
    const target = first ? card.targetByRepo?.[first] : undefined;
    return branch || Boolean(first && target && target !== defaultOf(p, first));
  }
  return false;
}

const showsIn = (a: ActionRecord, column: string) => !Array.isArray(a.showIn) || a.showIn.includes(column);

/** Whether the action is one of the project's; a run the card engine performs itself ("Update branch") is not. */
export const ownAction = (p: ProjectRecord, a: ActionRecord) => (p.actions ?? []).some((x) => x.name === a.name);

/**
 * The card's buttons in button order: runnable actions shown in its column, and the live row's action. A run the card
 * engine performs itself comes last, shown while its row lives; pressing it only shows the run.
 */
export function cardButtons(p: ProjectRecord, card: Card, row: RunRow | null): ActionRecord[] {
  const own = (p.actions ?? []).filter((a) => (runnable(p, a, card) && showsIn(a, card.column)) || (row !== null && row.action.name === a.name));
  return row !== null && !ownAction(p, row.action) ? [...own, row.action] : own;
}

/** The project row's buttons: actions shown in "project", and the live row's action. */
export function projectButtons(p: ProjectRecord, row: RunRow | null): ActionRecord[] {
  return (p.actions ?? []).filter((a) => (Array.isArray(a.showIn) && a.showIn.includes('project')) || (row !== null && row.action.name === a.name));
}

// ---- Stored runs ----

/** The summary of one action's stored records. */
interface Summary {
  failed: string[];
  latest: number | null;
  window: string | null;
  error: string | null;
  abandoned: boolean;
}

export function summary(records: Records): Summary {
  const all = Object.entries(records ?? {}).filter(([, r]) => r && typeof r === 'object');
  const failed = all.filter(([, r]) => typeof r.error === 'string' && r.error);
  const times = all
    .map(([, r]) => (typeof r.at === 'number' ? r.at : typeof r.startedAt === 'number' ? r.startedAt : null))
    .filter((t): t is number => t !== null);
  const win = all.find(([, r]) => !r.error && typeof r.window === 'string')?.[1].window as string | undefined;
  const error = failed.length ? failed.map(([repo, r]) => (all.length > 1 ? `${repo}: ${r.error}` : r.error!)).join('\n') : null;
  return {
    failed: failed.map(([repo]) => repo),
    latest: times.length ? Math.max(...times) : null,
    window: win ?? null,
    error,
    abandoned: all.some(([, r]) => r.at === undefined),
  };
}

/** The stored status: "failed" when a record failed, "landed" when all ended without a stop or a skip, else none. */
function storedStatus(records: Records): 'failed' | 'landed' | null {
  const all = Object.values(records ?? {}).filter((r) => r && typeof r === 'object');
  if (all.length === 0) return null;
  if (all.some((r) => r.error)) return 'failed';
  if (all.every((r) => r.at !== undefined && !r.stopped && !r.skipped)) return 'landed';
  return null;
}

export type Mark = 'running' | 'failed' | 'landed' | 'stopped' | null;

/**
 * The state a row shows. A command left in a window of its own ended its run but not its process: it reads running
 * until the window goes, never done while the line is alive.
 */
export const shownState = (row: RunRow): RowState => (row.state === 'done' && typeof row.window === 'string' ? 'running' : row.state);

/** The button's mark: running while its row runs, else from the stored runs, else stopped when the row was stopped. */
export function markOf(records: Records, row: RunRow | null): Mark {
  if (row && (shownState(row) === 'running' || row.state === 'waiting')) return 'running';
  const stored = storedStatus(records);
  if (stored) return stored;
  return row?.state === 'stopped' ? 'stopped' : null;
}

// ---- Descriptions ----

interface AgentFacts {
  /** The agent's turns run commands of their own. */
  runsCommands: boolean;
  /** The agent's turns read the allowed tools. */
  readsAllow: boolean;
}

const allowOf = (p: ProjectRecord) =>
  Array.isArray(p.assistantAllow) ? (p.assistantAllow as unknown[]).filter((x): x is string => typeof x === 'string') : [];

/** The card button's description, with its last failure. */
export function cardTitle(p: ProjectRecord, a: ActionRecord, card: Card, agent: AgentFacts, records: Records): string {
  const lines: string[] = [];
  const first = (card.repos ?? [])[0] ?? '';
  switch (kindOf(a)) {
    case 'merge':
      lines.push(`Merge into ${String(a.merge ?? '')}.`);
      break;
    case 'command':
      lines.push(`Run ${String(a.command ?? '')} in this card's ${typeof a.repo === 'string' && a.repo ? a.repo : first} worktree.`);
      break;
    case 'prompt': {
      const inProject = projectWorktree(a);
      const repo = keptRepo(a) ?? first;
      const lends = borrowing(card) && !inProject;
      const target = card.targetByRepo?.[repo];
      const landed = lends && card.mergeStateByRepo?.[repo] === 'merged' && typeof target === 'string' && target !== '';
      const branch = landed ? target! : String(card.branch ?? '');
      if (inProject) lines.push("Send a prompt about this card to an agent in the project's worktree.");
      else if (lends) lines.push(`Check ${branch} back out in ${repo} and send a prompt to an agent there.`);
      else lines.push(`Send a prompt to an agent in this card's ${repo} worktree.`);
      if (landed) lines.push(`${branch} is the branch this card landed on, checked out detached.`);
      if (lends) lines.push('The directory goes when the turn ends.');
      if (card.started && !inProject) lines.push("The card's agent may be writing there too.");
      const allow = allowOf(p);
      if (agent.runsCommands) lines.push('The turn writes files and runs commands in the worktree without being asked.');
      else if (allow.some((x) => x === 'Bash' || x.startsWith('Bash('))) lines.push('The turn writes files without being asked.');
      else lines.push('The turn writes files without being asked, and runs no command.');
      if (agent.readsAllow && allow.length) lines.push(`It can also call ${allow.join(', ')}.`);
      break;
    }
  }
  const s = summary(records);
  return s.error ? `${lines.join('\n')}\n${s.error}` : lines.join('\n');
}

/** The project button's description: what it does, then its running, last run or abandoned note and its failure. */
export function projectTitle(p: ProjectRecord, a: ActionRecord, records: Records, running: boolean, now: number): string {
  const writable = p.repos.filter((r) => !r.readOnly).map((r) => r.name);
  let head: string;
  switch (kindOf(a)) {
    case 'merge':
      head = `Merge ${String(a.from ?? '')} into ${String(a.merge ?? '')}`;
      break;
    case 'command': {
      const repo = typeof a.repo === 'string' && a.repo ? a.repo : writable[0];
      head =
        repo && writable.includes(repo)
          ? `Run ${String(a.command ?? '')} in the project's worktree of ${repo}`
          : `${String(a.command ?? '')} names ${repo ?? ''}, which this project has no worktree of.`;
      break;
    }
    case 'prompt':
      head = 'Ask the project assistant';
      break;
  }
  const s = summary(records);
  if (running) return `${head} · running`;
  if (s.abandoned) head += ' · abandoned, the app stopped mid-run';
  else if (s.latest !== null) head += ` · last run ${relativeTime(s.latest, now)}`;
  return s.error ? `${head}\n${s.error}` : head;
}

/** The project button's colour from its stored runs. */
export function projectTone(records: Records): 'failed' | 'abandoned' | 'landed' | null {
  const s = summary(records);
  if (s.failed.length) return 'failed';
  if (s.abandoned) return 'abandoned';
  return storedStatus(records) === 'landed' ? 'landed' : null;
}

// ---- Pressing ----

/** A command or prompt with params opens the form; anything else runs at once. */
export const opensForm = (a: ActionRecord) => (kindOf(a) === 'command' || kindOf(a) === 'prompt') && paramsOf(a).length > 0;

/** The form's submit label. */
export function submitLabel(a: ActionRecord, onProject: boolean): string {
  if (kindOf(a) === 'prompt') return onProject ? 'Ask' : 'Send';
  return 'Run';
}

/** The form's fields: one per param, its default as placeholder and starting value. */
export const formFields = (a: ActionRecord) => paramsOf(a).map((x) => ({ name: x.name, placeholder: x.default, value: x.default }));

/**
 * A press from a dashboard tile on the project row: a running action shows its popover; otherwise the values are
 * matched to the params and the form opens filled with them. A tile's script is an agent's, so its press never runs
 * an action by itself: only the person's press in the form does.
 */
export function outsidePressOf(
  a: ActionRecord,
  given: Readonly<Record<string, unknown>>,
  running: boolean,
): { what: 'form' | 'popover'; values: Record<string, string> } {
  if (running) return { what: 'popover', values: {} };
  return { what: 'form', values: matchValues(a, given).values };
}

export const SHOW_RUN = 'Show the run';
export const SHOW_LAST_RUN = 'Show the last run';

// ---- Ask agent ----

const ASK_SESSION_TITLE = "Send the failure to this card's agent.";
const ASK_PROJECT_TITLE = 'Ask the project assistant why it failed.';
const ASK_TURN_TITLE = "Start an agent in this card's worktree to fix the failure. It may commit, and never pushes.";

// ---- Which failures can be asked about ----

/**
 * The repos (in record order) whose failure can be handed to an agent: a command's, outside the human's checkout. A
 * merge's follow-up retries the merge, which is the merge actions' own.
 */
export function askableRepos(action: ActionRecord | undefined, records: Record<string, RunRecord> | undefined): string[] {
  if (!action || kindOf(action) === 'prompt') return [];
  return Object.entries(records ?? {})
    .filter(([, r]) => r && typeof r.error === 'string' && r.error && !r.inCheckout)
    .map(([repo]) => repo);
}

/** Where a card's follow-up goes: its own session (in Development or Review), else a turn of its own. */
export const askWay = (card: Card | null): 'session' | 'turn' | 'assistant' =>
  !card ? 'assistant' : card.column === 'development' || card.column === 'review' ? 'session' : 'turn';

/** What pressing Ask agent on the card (or the project row, card null) will do. */
export function askTitle(a: ActionRecord, card: Card | null): string {
  if (kindOf(a) === 'merge') return mergeAskTitle(String(a.merge ?? ''), typeof a.check === 'string' && a.check ? a.check : null);
  const way = askWay(card);
  return way === 'session' ? ASK_SESSION_TITLE : way === 'turn' ? ASK_TURN_TITLE : ASK_PROJECT_TITLE;
}

/** The tile's Ask agent presses: one per action whose last run left a failure to hand over. */
export function askOffers(card: Card, actions: readonly ActionRecord[]): { action: ActionRecord; label: string }[] {
  const offers = actions.filter((a) => askableRepos(a, card.ranByAction?.[a.name]).length > 0);
  return offers.map((a) => ({ action: a, label: offers.length > 1 ? `Ask agent: ${a.name}` : 'Ask agent' }));
}

// ---- The popover ----

export const LINES_GONE = 'The lines are gone. They are kept only while the app runs.';
export const OUTPUT_NOT_CAPTURED = 'Output is not captured.';
export const IN_FLIGHT_TITLE = 'The card has a run in flight. Press again once it ends.';
export const deniedText = (patterns: readonly string[]) => `Denied: ${patterns.join(', ')}`;
export const killedText = (window: string) => `killed the ${window} window`;
export const closedText = (window: string) => `the ${window} window closed`;

export const STATE_WORDS: Record<RowState, string> = { waiting: 'WAITING', running: 'RUNNING', done: 'DONE', failed: 'FAILED', stopped: 'STOPPED' };

/** The popover's lines: the live row's, else the stored failure's (the run's own lines are gone after a restart). */
export function popoverLines(row: RunRow | null, records: Records): string[] {
  if (row) return row.lines;
  const s = summary(records);
  return s.error ? [...s.error.split('\n'), LINES_GONE] : [LINES_GONE];
}

/** "script" or "turn" when the stored run says how a kept-script prompt ran. */
export function viaOf(records: Records): string | null {
  const via = Object.values(records ?? {}).find((r) => r?.via === 'script' || r?.via === 'turn')?.via;
  return typeof via === 'string' ? via : null;
}

/** The whole seconds since the row started, up to its end while it no longer runs. */
export const elapsedText = (row: RunRow, now: number) => `${Math.max(0, Math.floor(((row.endedAt ?? now) - row.startedAt) / 1000))}s`;

const mergeAskTitle = (merge: string, check: string | null) =>
  `Try the merge again, and hand a conflict to an agent in the merge's own worktree. Morvex checks the agent's work, ${check ? `runs ${check}, ` : ''}and pushes ${merge} itself.`;

/** Where the popover sits: under the button, at most 360 wide and 320 high (120 at least), 8 pixels inside the window. */
export function popoverPlace(
  button: { left: number; bottom: number },
  win: { width: number; height: number },
): { left: number; top: number; width: number; maxHeight: number } {
  const width = Math.max(0, Math.min(360, win.width - 16));
  const left = Math.max(8, Math.min(button.left, win.width - 8 - width));
  const top = button.bottom + 4;
  const maxHeight = Math.max(120, Math.min(320, win.height - 8 - top));
  return { left, top, width, maxHeight };
}

/// Prompt actions: one headless turn of an agent with the action's prompt, its notes from earlier runs and the other
/// repos to read; what the turn's tool lines make of the run (a verdict, a failure, comments and a round, a window);
/// and the windows a turn asks for with `run_in_window`.
import { adapterOf, installAgentFiles } from '../agents/registry';
import { covers, deniedPatterns, uncoveredDenied } from '../agents/transcript/claude';
import type { Ended, Turn } from '../agents/turns';
import { host } from '../base/host';
import { actionSlug } from '../base/names';
import { assistantCheckoutPath, notesPath, projectFilePath } from '../base/paths';
import { checkAgentReady } from '../base/prereq';
import { writeAtomic } from '../base/atomicWrite';
import type { LineWork } from '../board/handlers';
import { hasRun, type Card, type RunRecord } from '../board/board';
import { turnNotes, type TurnNotes } from '../engine/cardLog';
import { followTurn } from '../engine/cardLogFollowers';
import { writeAnswer, type AnswerRecord } from '../proposals/intake';
import type { ActionRecord, ProjectRecord } from '../project/project';
import { neverRanRoundText, roundCapText } from '../review/review';
import { cardContext, ensureAssistantCheckouts, windowName, withBorrowed, type RunContext } from './context';
import { ACTIONS_SESSION, openAndWatch } from './command';
import { withParams } from './params';
import type { Reporter } from './rows';
import { showFailure } from './shown';
import { errorMessage } from '../base/errors';
import { LOG_KEY_VAR, logKey } from '../events/logKey';

const str = (v: unknown) => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));

// ---- Texts ----

const PREAMBLE =
  'Call fail when you could not do what the action asks. A denied tool needs no explanation. Say in one line what it was for. The app offers the grant.';
const NOTES_RULE =
  'Save facts the next run would otherwise look up again with remember. Each call replaces the whole notes text. Never save a secret: no token, password or key.';
export const notesPart = (notes: string) =>
  notes
    ? [
        `Your notes from earlier runs of this action follow. They may be out of date. When a fact in them fails, look it up again and save the corrected notes. ${NOTES_RULE}`,
        '<notes>',
        notes,
        '</notes>',
      ].join('\n')
    : `You have no notes from earlier runs of this action. ${NOTES_RULE}`;
const COPY_HEAD = 'This card has not started. You are in a copy of its first repo, made for this turn.';
const COPY_RULE = 'The copies have no git, and they go when the turn ends. Read them. Nothing you write in them is kept.';
const COPIED_HERE = "The project's other repos are copied here:";
const CHECKED_OUT = "The project's other repos are checked out at their default branch. Read them. Do not change them.\n";
const noTurnText = (name: string, label: string) => `${name} runs ${label}, which has no headless turn.`;
const notReadyText = (name: string, label: string, problem: string) => `${name} runs ${label}, and ${problem}`;
const couldNotStartText = (name: string, error: string) => `${name} could not start: ${error}`;
export const stillRunningText = (action: string) => `${action} is still running on this card.`;

// Window requests.
const couldNotStartLine = (line: string, why?: string) => (why ? `Could not start ${line}: ${why}` : `Could not start ${line}.`);
const COPIES_REFUSAL = 'the card has not started, and its copies go when the turn ends.';
export const BORROWED_REFUSAL = "the card's worktree is only borrowed for this turn.";
const NO_WORKTREE_REFUSAL = 'the card has no worktree of its own.';
const notARepo = (repo: string) => `${repo} is not a repo.`;
const notAllowedLine = (pattern: string) => `the turn may not run ${pattern}. The app offers the grant.`;
const WINDOW_FAILED = 'Could not open the window the turn asked for: ';

// ---- Notes ----

/** A prompt action's (or tile's) notes file, by its project-relative path. */
export function notesStore(project: string, relative: string) {
  return {
    async load(): Promise<string> {
      const path = await projectFilePath(project, relative);
      return (await host().fileExists(path)) ? (await host().readText(path)).trim() : '';
    },
    async save(notes: string): Promise<void> {
      const path = await projectFilePath(project, relative);
      const kept = notes.trim();
      if (kept) await writeAtomic(path, `${kept}\n`);
      else if (await host().fileExists(path)) await host().removeFile(path);
    },
  };
}

export const notesPathOf = (action: string) => `actions/${actionSlug(action)}.notes.md`;

// ---- The headless turn ----

/** What one turn gave. */
export interface TurnResult {
  reply?: string;
  error?: string;
  stopped?: boolean;
  denied?: string[];
  kept?: string;
}

interface TurnAsk {
  name: string;
  agent: string;
  model: string | null;
  folder: string;
  env: Record<string, string>;
  prompt: string;
  allow: string[];
  turn: Turn;
}

const KEPT_LINES = 8;

/** Runs one headless action turn: checked, started, its display lines said, its end read into a result. */
export async function headlessTurn(t: TurnAsk, reporter: Reporter): Promise<TurnResult> {
  let adapter;
  try {
    adapter = adapterOf(t.agent);
  } catch {
    return { error: noTurnText(t.name, t.agent) };
  }
  if (!adapter.turn) return { error: noTurnText(t.name, adapter.label) };
  let problem: string | null;
  try {
    problem = await checkAgentReady(adapter.id);
  } catch (e) {
    problem = errorMessage(e);
  }
  if (problem) return { error: notReadyText(t.name, adapter.label, problem) };
  const reading = adapter.turn.reading(t.model);
  const out: string[] = [];
  const err: string[] = [];
  const keep = (list: string[], line: string) => {
    list.push(line);
    if (list.length > KEPT_LINES) list.shift();
  };
  let ended: (e: Ended) => void = () => {};
  const end = new Promise<Ended>((r) => (ended = r));
  let handle;
  try {
    handle = await adapter.turn.start(
      { cwd: t.folder, env: { ...t.env, MORVEX_ROLE: 'action' }, prompt: t.prompt, allow: t.allow, model: t.model, turn: t.turn },
      {
        line: (line) => {
          keep(out, line);
          for (const shown of reading.line(line)) if (shown.trim()) reporter.say(shown);
        },
        stderr: (line) => keep(err, line),
        ended: (e) => ended(e),
      },
    );
  } catch (e) {
    return { error: couldNotStartText(t.name, errorMessage(e)) };
  }
  reporter.hold(() => void handle.kill().catch(() => {}));
  const done = await end;
  reporter.hold(null);
  const said = reading.said();
  const reply = said?.result.trim() || undefined;
  const r = (extra: TurnResult): TurnResult => ({ ...(reply ? { reply } : {}), ...extra });
  if (done.error) return r({ error: `${t.name} could not be run:\n${done.error}` });
  if (done.code === null) return r({ stopped: true });
  if (!said) {
    const kept = out.join('\n');
    return {
      ...(kept ? { reply: kept } : {}),
      error: `${t.name} exited ${done.code} without an answer Morvex could read:\n${err.length ? err.join('\n') : out.length ? out.join('\n') : 'nothing on stdout or stderr'}`,
    };
  }
  const denied = uncoveredDenied(said.denied ?? [], t.allow);
  const withDenied = denied.length ? { denied } : {};
  if (done.code !== 0 || said.is_error) {
    const what = said.is_error ? said.subtype || 'an error it did not name' : `exit ${done.code}`;
    return r({ ...withDenied, error: `${t.name} ended in ${what}${err.length ? `:\n${err.join('\n')}` : '.'}` });
  }
  return r(withDenied);
}

// ---- Window requests ----

interface WindowAsk {
  ctx: RunContext | null;
  repo: string | null;
  action: string;
  refusal: string | null;
  /** The turn's allowed tools, when its agent reads them: a line runs only when they cover it. */
  allow: string[] | null;
}

const key = (project: string, card: string) => `${project}\n${card}`;
const asks = new Map<string, WindowAsk>();
const requested = new Map<string, { session: string; window: string; pane: string }>();
const refusedLines = new Map<string, string[]>();

/** Clears what the last run left for the card (requested window, lines refused, the window-request context). */
export function clearTurnSlots(project: string, card: string): void {
  asks.delete(key(project, card));
  requested.delete(key(project, card));
  refusedLines.delete(key(project, card));
}

/** Registers what a "window" line of the card's running turn opens in, or why it is refused. */
export function registerWindowAsk(project: string, card: string, ask: WindowAsk): void {
  asks.set(key(project, card), ask);
}

export const dropWindowAsk = (project: string, card: string) => void asks.delete(key(project, card));

/** The window the card's turn asked for and got, and the tool patterns its lines were refused. */
export const turnWindow = (project: string, card: string) => requested.get(key(project, card)) ?? null;
const refusedPatterns = (project: string, card: string) => refusedLines.get(key(project, card)) ?? [];

// A line needs plain Bash when it chains, pipes, substitutes or spans lines: no prefix pattern can cover it.
const COMPOUND = /[;&|`\n\r]|\$\(/;

/** The tool pattern a shell line needs, as a denial of it would name it. */
export function linePattern(line: string): string {
  if (COMPOUND.test(line)) return 'Bash';
  return deniedPatterns([{ tool_name: 'Bash', tool_input: { command: line } }])[0] ?? 'Bash';
}

/** Answers a "window" line of the card's running turn: opens the window, or says why not. */
export async function onWindowLine(work: LineWork): Promise<void> {
  const { project: p, card, line: l } = work;
  const m = l.morvex ?? {};
  const id = str(m.id);
  if (!card || !work.inTurn || !id) return;
  const line = str(m.command);
  const k = key(p.id, card.id);
  const answer = (record: AnswerRecord) => writeAnswer(p.id, id, record, typeof l.at === 'number' ? l.at : undefined);
  try {
    const ask = asks.get(k) ?? null;
    if (ask?.refusal) return void (await answer({ status: 'failed', error: couldNotStartLine(line, ask.refusal) }));
    const repo = ask?.repo ?? card.repos?.[0] ?? '';
    if (!p.repos.some((r) => r.name === repo)) return void (await answer({ status: 'failed', error: couldNotStartLine(line, notARepo(repo)) }));
    const ctx = ask?.ctx ?? (await cardContext(p, card, ask?.action ?? str(m.name)));
    if (ctx.borrow && !card.started) return void (await answer({ status: 'failed', error: couldNotStartLine(line, NO_WORKTREE_REFUSAL) }));
    if (ask?.allow) {
      const pattern = linePattern(line);
      if (!ask.allow.some((a) => covers(a, pattern))) {
        refusedLines.set(k, [...new Set([...(refusedLines.get(k) ?? []), pattern])]);
        return void (await answer({ status: 'failed', error: couldNotStartLine(line, notAllowedLine(pattern)) }));
      }
    }
    const window = windowName(str(m.name), card.id);
    const opened = await openAndWatch(p.id, card.id, window, await ctx.dir(repo), ctx.envIn(repo), line);
    if ('error' in opened) await answer({ status: 'failed', error: opened.error || couldNotStartLine(line) });
    else if ('exited' in opened) await answer({ status: 'exited' });
    else {
      requested.set(k, { session: ACTIONS_SESSION, window, pane: opened.pane });
      await answer({ status: 'started', window });
    }
  } catch (e) {
    const shown = WINDOW_FAILED + errorMessage(e);
    showFailure(p, card.id, ask(k) ?? str(m.name), shown);
    await answer({ status: 'failed', error: shown }).catch(() => {});
  }
}

const ask = (k: string) => asks.get(k)?.action ?? null;

// ---- Prompt runs ----

/**
 * Writes the agent-side files (the MCP configuration among them) as a card start does: a turn on a fresh install
 * would otherwise name an MCP configuration that is not there yet.
 */
export async function ensureAgentFiles(p: ProjectRecord): Promise<void> {
  const h = host();
  const file = await notesPath(p.id);
  const notes = (await h.fileExists(file)) ? await h.readText(file) : '';
  await installAgentFiles(typeof p.taskInstructions === 'string' ? p.taskInstructions : '', notes);
}

/** A prompt's allowed tools: the project's, then read access to each folder of another repo. */
export function allowedTools(p: ProjectRecord, folders: readonly string[]): string[] {
  const own = Array.isArray(p.assistantAllow) ? (p.assistantAllow as unknown[]).filter((x): x is string => typeof x === 'string') : [];
  return [...own, ...folders.map(readPattern)];
}

/** "Read(/<folder>/**)": backslashes as "/", a drive letter as "/c", no trailing "/". */
export function readPattern(folder: string): string {
  const f = folder
    .replaceAll('\\', '/')
    .replace(/^([A-Za-z]):/, (_, d: string) => `/${d.toLowerCase()}`)
    .replace(/\/+$/, '');
  return `Read(/${f}/**)`;
}

/** What a prompt run on a card gives besides the turn: the round it submitted. */
interface PromptOutcome {
  record: RunRecord;
  /** The comment ids of a round to send once the records are written. */
  round?: string[];
  /** Why a submitted round stays unsent (also the card's `gateBlocked`). */
  held?: string;
}

/**
 * Runs the prompt in the repo: the other repos described (copies, or the project assistant's checkouts), the notes,
 * the prompt with its values, in a borrowed worktree when the card needs one; on a card, the card's log is read
 * while the turn runs.
 */
export async function runPrompt(
  repo: string,
  action: ActionRecord,
  ctx: RunContext,
  reporter: Reporter,
  values: Record<string, string>,
  extra: string[] = [],
  notesRel = notesPathOf(action.name),
): Promise<TurnResult> {
  const p = ctx.project;
  const card = ctx.card;
  const others = p.repos.filter((r) => r.name !== repo);
  const folders: string[] = [];
  let othersPart = '';
  if (ctx.kind === 'copy') {
    const lines = [COPY_HEAD, COPY_RULE];
    if (others.length) {
      lines.push(COPIED_HERE);
      for (const r of others) {
        const at = await ctx.dir(r.name);
        folders.push(at);
        lines.push(`- ${r.name}: ${at}`);
      }
    }
    othersPart = lines.join('\n');
  } else if (others.length) {
    await ensureAssistantCheckouts(p, others);
    const lines: string[] = [];
    for (const r of others) {
      const at = await assistantCheckoutPath(p.id, r.name);
      folders.push(at);
      lines.push(`- ${r.name}: ${at}`);
    }
    othersPart = CHECKED_OUT + lines.join('\n');
  }
  const notes = await notesStore(p.id, notesRel).load();
  const prompt = [PREAMBLE, notesPart(notes), othersPart, withParams(str(action.prompt), values), ...extra].filter((x) => x !== '').join('\n\n');
  const allow = allowedTools(p, folders);
  const agent = typeof action.agent === 'string' && action.agent ? action.agent : 'claude';
  const model = typeof action.model === 'string' && action.model ? action.model : null;
  const env: Record<string, string> = { ...ctx.env, MORVEX_NOTES: notesRel };
  // Without a card the turn's server writes the assistant's log: its lines are signed as the app's own.
  if (!env.MORVEX_TASK) env[LOG_KEY_VAR] = await logKey();

  const turn = async (borrowed: boolean): Promise<TurnResult> => {
    let result: TurnResult;
    try {
      if (card) {
        const refusal = ctx.kind === 'copy' ? COPIES_REFUSAL : borrowed ? BORROWED_REFUSAL : null;
        registerWindowAsk(p.id, card.id, { ctx, repo, action: action.name, refusal, allow: readsAllow(agent) ? allow : null });
      }
      const folder = await ctx.dir(repo);
      await ensureAgentFiles(p);
      const run = () =>
        headlessTurn(
          { name: action.name, agent, model, folder, env, prompt, allow, turn: { card: env.MORVEX_TASK ?? '', action: action.name } },
          reporter,
        );
      result = card ? await followTurn(p.id, card.id, run) : await run();
      if (card) {
        const refused = refusedPatterns(p.id, card.id);
        if (refused.length) result.denied = [...new Set([...(result.denied ?? []), ...refused])];
      }
    } catch (e) {
      result = { error: errorMessage(e) };
    } finally {
      if (card) dropWindowAsk(p.id, card.id);
    }
    return result;
  };
  return card && ctx.borrow ? withBorrowed(p, card, repo, turn) : turn(false);
}

/** Whether the agent's turns honour the allowed tools (so a window's line must be among them). */
export function readsAllow(agent: string): boolean {
  try {
    return adapterOf(agent).turn?.readsAllow === true;
  } catch {
    return false;
  }
}

/** The maximum rounds of a comments prompt: its `maxRounds`, else 3. */
export const maxRoundsOf = (a: ActionRecord) => (typeof a.maxRounds === 'number' && a.maxRounds > 0 ? a.maxRounds : 3);

/**
 * Folds what the turn's tool lines said into the record: a window it got, its last decision, a failure (which drops
 * the stop), the comments it filed, and a submitted round (held on a card that never ran or past the cap).
 */
export function foldOutcome(
  record: RunRecord,
  notes: TurnNotes,
  window: { session: string; window: string; pane: string } | null,
  action: ActionRecord,
  card: Card,
): PromptOutcome {
  const next: RunRecord = { ...record };
  if (window) Object.assign(next, window);
  if (notes.decision) next.decision = { open: notes.decision.open === true, because: str(notes.decision.because) };
  if (notes.failed !== undefined) {
    next.error = str(notes.failed) || `${action.name} failed.`;
    delete next.stopped;
  }
  if (notes.filed > 0) next.filed = notes.filed;
  if (notes.comments === undefined) return { record: next };
  const ids = Array.isArray(notes.comments) ? (notes.comments as unknown[]).filter((x): x is string => typeof x === 'string') : [];
  const rounds =
    typeof card.roundsByAction === 'object' && card.roundsByAction ? Number((card.roundsByAction as Record<string, unknown>)[action.name]) || 0 : 0;
  const held = !hasRun(card) ? neverRanRoundText(action.name) : rounds >= maxRoundsOf(action) ? roundCapText(action.name, rounds) : null;
  if (held) {
    next.held = held;
    return { record: next, held };
  }
  return { record: next, round: ids };
}

/** The turn notes of the card as the outcome reads them. */
export const notesOf = (project: string, card: string) => turnNotes(project, card);

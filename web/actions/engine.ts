/// The action engine: a run on a card or on the project, from the checks that say whether it can happen, through its
/// records on the card or the board, its context and its place in the run queue, to what it shows when it ends.
import { host } from '../base/host';
import { boardOf, cardIn, hasRun, setBoard, type Board, type Card, type RunRecord } from '../board/board';
import { clearTurnNotes, turnNotes } from '../engine/cardLog';
import type { ActionRecord, ProjectRecord } from '../project/project';
import { saveProject, projectById } from '../project/project';
import { submitActionRound } from '../review/review';
import { readFields, runCommand, syncPanes } from './command';
import {
  branchLeft,
  cardContext,
  cardInProjectContext,
  closeCopies,
  copiesFolder,
  copyContext,
  coveredOnCard,
  coveredOnProject,
  kindOf,
  openCopies,
  projectContext,
  projectWorktreePrompt,
  refreshProjectWorktrees,
  type RunContext,
} from './context';
import { paramsProblem, valuesFor, withParams } from './params';
import { clearTurnSlots, foldOutcome, maxRoundsOf, runPrompt, stillRunningText, turnWindow } from './prompt';
import { failRow, finishRow, outsidePress, projectKey, rowOf, startRow, type Reporter, type RowHandle } from './rows';
import { outsidePressOf, projectButtons } from './buttons';
import { inRunQueue, markRunning, queueOf, runningOn } from './runs';
import { showFailure, showReply, type GrantRows } from './shown';
import { assistantReply } from './assistantReply';
import { runMerge, takenFrom, takenOnCard, targetOf, type MergeJob } from './merge';
import { keptWindow, runKept } from './keptScripts';
import { errorMessage } from '../base/errors';
import { setLive } from '../board/live';

/** A merge's target, or why it cannot be one (checked before any git runs). */
function mergeRefusal(a: ActionRecord): string | null {
  if (kindOf(a) !== 'merge') return null;
  try {
    targetOf(a);
    return null;
  } catch (e) {
    return errorMessage(e);
  }
}

// ---- Texts ----

const neverStartedText = (name: string) => `The card has never started, so it has no worktree and no branch for ${name}.`;
const noWorktreeLeftText = (name: string) => `The card has no worktree left, so there is nowhere to run ${name}.`;
const noBranchLeftText = (name: string) => `The card has no branch left, so ${name} has nothing to run against.`;
const notSpannedText = (name: string, repo: string) => `${name} runs in ${repo}, which the card does not span.`;
const namesNoneText = (name: string) => `${name} names none of the repos the card spans.`;

// ---- What can run ----

/** Why the action cannot run on the card (recorded on every covered repo), or null. */
async function cannotRun(p: ProjectRecord, card: Card, a: ActionRecord, covered: readonly string[]): Promise<string | null> {
  if (projectWorktreePrompt(a)) return null;
  const kind = kindOf(a);
  const spans = card.repos ?? [];
  const reaches =
    kind === 'command' ? !(typeof a.repo === 'string' && a.repo.trim()) || spans.includes(a.repo.trim()) : covered.every((r) => spans.includes(r));
  if (!hasRun(card)) return neverStartedText(a.name);
  if (!reaches) return kind === 'command' ? notSpannedText(a.name, covered[0] ?? String(a.repo)) : namesNoneText(a.name);
  if (card.started) return null;
  let left = false;
  if (kind === 'merge') for (const r of covered) left ||= await branchLeft(p, card, r);
  else if (kind === 'prompt' && spans[0]) left = await branchLeft(p, card, spans[0]);
  if (left) return null;
  return kind === 'command' ? noWorktreeLeftText(a.name) : noBranchLeftText(a.name);
}

// ---- Records ----

type Records = Record<string, RunRecord>;

/** Writes the action's records on the card (replacing its last run's), with any other changes to the card. */
async function writeCard(project: string, id: string, action: string, records: Records, patch: Partial<Card> = {}): Promise<Board> {
  return setBoard(project, (b) => ({
    ...b,
    tasks: b.tasks.map((c) => {
      if (c.id !== id) return c;
      const next: Card = { ...c, ranByAction: { ...c.ranByAction, [action]: records }, ...patch };
      for (const [k, v] of Object.entries(patch)) if (v === undefined) delete next[k];
      return next;
    }),
  }));
}

/** Writes the action's project-level records. */
async function writeProject(project: string, action: string, records: Records): Promise<void> {
  await setBoard(project, (b) => ({
    ...b,
    ranByProjectAction: { ...(b.ranByProjectAction as Record<string, Records> | undefined), [action]: records },
  }));
}

const each = (repos: readonly string[], r: RunRecord): Records => Object.fromEntries(repos.map((x) => [x, { ...r }]));

/** The records' errors as shown: one per repo, each with the agent's reply after a blank line. */
function shownErrors(records: Records): string[] {
  return Object.values(records)
    .filter((r) => r.error && !r.stopped)
    .map((r) => (typeof r.reply === 'string' && r.reply ? `${r.error}\n\n${r.reply}` : r.error!));
}

/**
 * Shows what a run left: its errors (unless stopped, or the run answers a gate, whose refusal the card shows), the
 * first reply of a record that neither failed nor stopped, and the denied tools.
 */
function showEnd(p: ProjectRecord, card: string | null, action: ActionRecord, records: Records, again: GrantRows['again'], gate = false): void {
  if (!gate) for (const e of shownErrors(records)) showFailure(p, card, action.name, e);
  const all = Object.values(records);
  const reply = all.find((r) => !r.error && !r.stopped && typeof r.reply === 'string' && r.reply)?.reply as string | undefined;
  const denied = [...new Set(all.flatMap((r) => (Array.isArray(r.denied) ? (r.denied as string[]) : [])))];
  showReply(action.name, reply, denied.length ? { kind: 'grant', project: p.id, card, action: action.name, denied, again } : null);
}

// ---- Runs on a card ----

/** How a run was asked for; `row` is the run row a press started, else one is started here. */
interface CardRunOptions {
  values?: Record<string, string> | null;
  reading?: boolean;
  row?: RowHandle;
  /** The run answers a gate: its failure is the card's gate refusal, shown on the card and not as a notice too. */
  gate?: boolean;
}

// Prompt turns going, by project and card: the action tools' lines name no run, so one card holds one turn.
const turns = new Map<string, string>();

/** Runs the action on the card; answers its records by repo. Failures of the run itself are thrown. */
export async function runOnCard(p: ProjectRecord, given: Card, action: ActionRecord, o: CardRunOptions = {}): Promise<Records> {
  const again = { values: o.values ?? null, reading: o.reading === true };
  const row = o.row ?? startRow(given.id, action, { again });
  try {
    const records = await cardRun(p, given, action, o, row.reporter, again);
    finishRow(row, records);
    return records;
  } catch (e) {
    failRow(row, errorMessage(e));
    throw e;
  }
}

async function cardRun(
  p: ProjectRecord,
  given: Card,
  action: ActionRecord,
  o: CardRunOptions,
  reporter: Reporter,
  again: GrantRows['again'],
): Promise<Records> {
  const card = cardIn(await boardOf(p.id), given.id) ?? given;
  const covered = coveredOnCard(p, action, card);
  if (covered.length === 0) return {};
  const kind = kindOf(action);
  const turnKey = `${p.id}\n${card.id}`;
  const refusal =
    (await cannotRun(p, card, action, covered)) ??
    mergeRefusal(action) ??
    paramsProblem(action, o.values ?? null) ??
    (kind === 'prompt' && turns.has(turnKey) ? stillRunningText(turns.get(turnKey)!) : null);
  if (refusal) {
    const now = host().now();
    const records = each(covered, { startedAt: now, at: now, error: refusal });
    await writeCard(p.id, card.id, action.name, records);
    showEnd(p, card.id, action, records, again, o.gate === true);
    return records;
  }

  const done = markRunning(card.id, action.name);
  if (kind === 'prompt') turns.set(turnKey, action.name);
  let copies: string | null = null;
  try {
    const startedAt = host().now();
    await writeCard(p.id, card.id, action.name, each(covered, { startedAt }));
    const fail = async (error: string) => {
      const records = each(covered, { startedAt, at: host().now(), error });
      await writeCard(p.id, card.id, action.name, records);
      showEnd(p, card.id, action, records, again, o.gate === true);
      return records;
    };
    const say = reporter.say;
    const reading = o.reading === true;
    const inProject = projectWorktreePrompt(action) && !reading;
    if (inProject) {
      const problem = await refreshProjectWorktrees(p, [], say);
      if (problem) return await fail(problem);
    }
    let ctx: RunContext;
    try {
      if (reading) {
        copies = await copiesFolder(p, card, action);
        ctx = await copyContext(p, card, action.name, await openCopies(p, card, action, say));
      } else ctx = inProject ? await cardInProjectContext(p, card, action.name) : await cardContext(p, card, action.name);
    } catch (e) {
      return await fail(errorMessage(e));
    }
    clearTurnNotes(p.id, card.id);
    clearTurnSlots(p.id, card.id);
    turnNotes(p.id, card.id).action = action.name;

    const values = valuesFor(action, o.values ?? null);
    const first = p.repos.find((r) => r.name === covered[0]) ?? null;
    const multi = covered.length > 1;
    let round: string[] | undefined;
    let held: string | undefined;
    const records = await inRunQueue(queueOf(action, first), reporter, async () => {
      const out: Records = {};
      for (const repo of covered) {
        const r: Reporter = multi ? { ...reporter, say: (line) => reporter.say(`${repo}: ${line}`) } : reporter;
        let result: RunRecord;
        // What the turn's tool lines said (a decision, `fail`, a window, a round), read right after the turn.
        const fold = async (t: RunRecord): Promise<RunRecord> => {
          const now = cardIn(await boardOf(p.id), card.id) ?? card;
          const folded = foldOutcome(t, turnNotes(p.id, card.id), turnWindow(p.id, card.id), action, now);
          round = folded.round ?? round;
          held = folded.held ?? held;
          return folded.record;
        };
        if (kind === 'merge') {
          const job: MergeJob = { action, target: targetOf(action), ctx, take: (x) => takenOnCard(p, card, x), card };
          result = await runMerge(job, repo, r);
        } else if (kind === 'command') {
          result = { ...(await runCommand(repo, action, ctx, r, values)) };
        } else if (action.keepScript && ctx.kind !== 'copy' && !(ctx.borrow && !card.started)) {
          result = { ...(await runKept(p, repo, action, ctx, r, values, (t) => fold({ ...t }))) };
          if (!result.error && !result.stopped && result.via === 'script' && !keptWindow(action) && ctx.env.MORVEX_SCRATCH) {
            await readFields(p, card.id, action, ctx.env.MORVEX_SCRATCH, repo);
          }
        } else {
          result = await fold({ ...(await runPrompt(repo, action, ctx, r, values)) });
        }
        out[repo] = { startedAt, ...result, at: host().now() };
        if (kind === 'command' && action.exits === true && !result.error && !result.stopped && ctx.env.MORVEX_SCRATCH) {
          await readFields(p, card.id, action, ctx.env.MORVEX_SCRATCH, repo);
        }
      }
      return out;
    });

    const kept = Object.values(records).find((r) => typeof r.kept === 'string')?.kept as string | undefined;
    const now = cardIn(await boardOf(p.id), card.id);
    const patch: Partial<Card> = {};
    if (held) patch.gateBlocked = held;
    if (kept && now && !now.started && hasRun(now)) patch.doneBlocked = kept;
    await writeCard(p.id, card.id, action.name, records, patch);
    await syncPanes(p.id, card.id);
    if (patch.doneBlocked) setLive(p.id, card.id, { worktreesLeft: 1 });
    if (round) {
      try {
        await submitActionRound(p, card.id, round, action.name, maxRoundsOf(action));
      } catch (e) {
        showFailure(p, card.id, action.name, errorMessage(e));
      }
    }
    showEnd(p, card.id, action, records, again, o.gate === true);
    return records;
  } finally {
    done();
    if (turns.get(turnKey) === action.name) turns.delete(turnKey);
    if (copies) await closeCopies(copies).catch(() => {});
  }
}

// ---- Runs on the project ----

/** Runs the action on the project; answers its records by repo (none when it refused to run at all). */
export async function runOnProject(
  p: ProjectRecord,
  action: ActionRecord,
  o: { values?: Record<string, string> | null; row?: RowHandle } = {},
): Promise<Records> {
  const again = { values: o.values ?? null, reading: false };
  const row = o.row ?? startRow(projectKey(p.id), action, { again });
  try {
    const records = await projectRun(p, action, o.values ?? null, row.reporter, again);
    finishRow(row, records, true);
    return records;
  } catch (e) {
    failRow(row, errorMessage(e));
    throw e;
  }
}

async function projectRun(
  p: ProjectRecord,
  action: ActionRecord,
  typed: Record<string, string> | null,
  reporter: Reporter,
  again: GrantRows['again'],
): Promise<Records> {
  const covered = coveredOnProject(p, action);
  const kind = kindOf(action);
  if ('refusal' in covered) {
    reporter.say(covered.refusal);
    showFailure(p, null, action.name, covered.refusal);
    return {};
  }
  // A prompt without a kept script is the project assistant's to answer: nothing is recorded before it does.
  if (kind === 'prompt' && !action.keepScript) return askProject(p, action, typed, reporter, again, covered.repos);
  if (covered.repos.length === 0) return {};
  const refusal = mergeRefusal(action) ?? paramsProblem(action, typed);
  if (refusal) {
    const now = host().now();
    const records = each(covered.repos, { startedAt: now, at: now, error: refusal });
    await writeProject(p.id, action.name, records);
    showEnd(p, null, action, records, again);
    return records;
  }
  const done = markRunning(projectKey(p.id), action.name);
  try {
    const startedAt = host().now();
    await writeProject(p.id, action.name, each(covered.repos, { startedAt }));
    const fail = async (error: string) => {
      const records = each(covered.repos, { startedAt, at: host().now(), error });
      await writeProject(p.id, action.name, records);
      showEnd(p, null, action, records, again);
      return records;
    };
    if (kind === 'command' || kind === 'prompt') {
      const problem = await refreshProjectWorktrees(p, covered.repos, reporter.say);
      if (problem) return await fail(problem);
    }
    let ctx: RunContext;
    try {
      ctx = await projectContext(p, action.name);
    } catch (e) {
      return await fail(errorMessage(e));
    }
    const values = valuesFor(action, typed);
    const first = p.repos.find((r) => r.name === covered.repos[0]) ?? null;
    const multi = covered.repos.length > 1;
    const records = await inRunQueue(queueOf(action, first), reporter, async () => {
      const out: Records = {};
      for (const repo of covered.repos) {
        const r: Reporter = multi ? { ...reporter, say: (line) => reporter.say(`${repo}: ${line}`) } : reporter;
        let result: RunRecord;
        if (kind === 'merge') result = await runMerge({ action, target: targetOf(action), ctx, take: takenFrom(action), card: null }, repo, r);
        else if (kind === 'command') result = { ...(await runCommand(repo, action, ctx, r, values)) };
        else result = { ...(await runKept(p, repo, action, ctx, r, values)) };
        out[repo] = { startedAt, ...result, at: host().now() };
      }
      return out;
    });
    await writeProject(p.id, action.name, records);
    showEnd(p, null, action, records, again);
    return records;
  } finally {
    done();
  }
}

/** A project prompt asks the project assistant; its answer is the run's reply. */
async function askProject(
  p: ProjectRecord,
  action: ActionRecord,
  typed: Record<string, string> | null,
  reporter: Reporter,
  again: GrantRows['again'],
  repos: string[],
): Promise<Records> {
  const refusal = paramsProblem(action, typed);
  if (refusal) {
    reporter.say(refusal);
    showFailure(p, null, action.name, refusal);
    return {};
  }
  const done = markRunning(projectKey(p.id), action.name);
  try {
    const prompt = withParams(String(action.prompt ?? ''), valuesFor(action, typed));
    const startedAt = host().now();
    const reply = await assistantReply(p, prompt, action.newTab === true);
    const records = each(repos.length ? repos : ['project'], { startedAt, at: host().now(), ...(reply ? { reply } : {}) });
    await writeProject(p.id, action.name, records);
    showEnd(p, null, action, records, again);
    return records;
  } catch (e) {
    reporter.say(errorMessage(e));
    showFailure(p, null, action.name, errorMessage(e));
    return {};
  } finally {
    done();
  }
}

// ---- Allowed tools ----

/** Appends the patterns not yet listed to the open project's `assistantAllow` and saves the project. */
export async function grantTools(project: string, patterns: readonly string[]): Promise<ProjectRecord> {
  const p = projectById(project);
  if (!p) throw new Error(`There is no project ${project}.`);
  const held = Array.isArray(p.assistantAllow) ? (p.assistantAllow as unknown[]).filter((x): x is string => typeof x === 'string') : [];
  const add = patterns.filter((x, i) => !held.includes(x) && patterns.indexOf(x) === i);
  if (!add.length) return p;
  const next: ProjectRecord = { ...p, assistantAllow: [...held, ...add] };
  await saveProject(next);
  return next;
}

// ---- Presses from a dashboard tile ----

/** A tile pressed one of the project row's actions: its popover or its form opens on the row, filled with the values. */
export function pressFrom(p: ProjectRecord, name: string, params: Readonly<Record<string, unknown>>, tile: string): void {
  const a = projectButtons(p, null).find((x) => x.name === name);
  if (!a) return;
  const row = rowOf(projectKey(p.id));
  const running = row?.action.name === name && (row.state === 'running' || row.state === 'waiting');
  outsidePress.set({ project: p.id, action: name, tile, ...outsidePressOf(a, params, running) });
}

// ---- What the card engine reads ----

export const isRunning = (card: string) => runningOn(card).length > 0;
export const runningActions = (card: string) => [...runningOn(card)];

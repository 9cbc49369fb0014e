/// "Ask agent" after a failed command (or merge): the failure sent to the card's own agent, a fixing turn of its own
/// in the card's worktree, or the question put to the project assistant.
import { host } from '../base/host';
import { boardOf, cardIn, setBoard, type Card, type RunRecord } from '../board/board';
import { followTurn } from '../engine/cardLogFollowers';
import { cannotHold, queueMessage } from '../engine/send';
import type { ActionRecord, ProjectRecord } from '../project/project';
import { syncPanes } from './command';
import { withBorrowed } from './context';
import { askableRepos, askWay } from './buttons';
import {
  allowedTools,
  ensureAgentFiles,
  BORROWED_REFUSAL,
  clearTurnSlots,
  headlessTurn,
  registerWindowAsk,
  dropWindowAsk,
  readsAllow,
  turnWindow,
} from './prompt';
import { failRow, finishRow, patchRow, projectKey, startRow, type Reporter, type RowHandle } from './rows';
import { inRunQueue, markRunning, queueOf } from './runs';
import { showFailure, showReply } from './shown';
import { assistantReply } from './assistantReply';
import { cardContext, kindOf, projectContext } from './context';
import { askMerge, takenFrom, takenOnCard, targetOf, type MergeJob } from './merge';
import { errorMessage } from '../base/errors';
import { liveOf } from '../board/live';

// ---- Texts ----

const NO_SLOT_SAID = 'every slot is taken, so the request did not reach the agent';
const NO_SLOT_SHOWN =
  "Every slot is taken, so Ask agent did not reach the agent. This card's agent would not come back when a slot frees. Press Resume, then send it again.";
const SENT_SAID = "sent to the card's agent";
/** "What the run printed:" with its lines (when it printed any), then "Why it failed:" with the error. */
export function runPart(lines: readonly string[], error: string): string {
  const parts = lines.length ? [`What the run printed:\n${lines.join('\n')}`] : [];
  return [...parts, `Why it failed:\n${error}`].join('\n\n');
}

const cardMessage = (name: string, repo: string, line: string, run: string) =>
  `Morvex ran the action "${name}" on this card, in the ${repo} worktree, and it failed. The command was: ${line}\n\n${run}\n\nFind the cause. Fix it if the fix belongs in this card's work, and commit the fix. Do not push. If you are unsure, stop and say why.`;
const projectMessage = (name: string, repo: string, line: string, run: string) =>
  `Morvex ran the project action "${name}" in ${repo}, and it failed. The command was: ${line}\n\n${run}\n\nExplain the cause, and what a person should do next. If the fix is work for an agent, offer to file a card for it.`;

/** Patterns the fixing turn may use besides the project's: reading git, and committing. */
export const READ_GIT = ['Bash(git status:*)', 'Bash(git diff:*)', 'Bash(git log:*)', 'Bash(git show:*)'];
export const COMMIT = ['Bash(git add:*)', 'Bash(git commit:*)'];

// ---- Asking ----

/**
 * Ask agent on the card about the action's last failure. `earlier` are the lines of the failed run's row; `row` is
 * that row (marked sent when the failure goes to the card's agent).
 */
export async function askOnCard(
  p: ProjectRecord,
  cardId: string,
  action: ActionRecord,
  earlier: readonly string[],
  row: RowHandle | null = null,
): Promise<void> {
  const card = cardIn(await boardOf(p.id), cardId);
  if (!card) return;
  const records = card.ranByAction?.[action.name];
  const failed = askableRepos(action, records);
  if (!failed.length) return;
  if (kindOf(action) === 'merge') return askMergeOnCard(p, card, action, failed, earlier);
  const line = String(action.command ?? '');
  if (askWay(card) === 'session') {
    const repo = failed[0]!;
    if (!liveOf(p.id, card.id).session && cannotHold(p.id, card)) {
      row?.reporter.say(NO_SLOT_SAID);
      showFailure(p, card.id, action.name, NO_SLOT_SHOWN);
      return;
    }
    await queueMessage(p, card.id, cardMessage(action.name, repo, line, runPart(earlier, records![repo]!.error!)));
    row?.reporter.say(SENT_SAID);
    if (row) patchRow(row.key, { sent: true }, row.id);
    return;
  }
  const follow = startRow(card.id, action, { asked: true, lines: [...earlier] });
  const done = markRunning(card.id, action.name);
  try {
    const results = await inRunQueue(queueOf(action, p.repos.find((r) => r.name === failed[0]) ?? null), follow.reporter, async () => {
      const out: Record<string, RunRecord> = {};
      for (const repo of failed) out[repo] = await fixTurn(p, card, action, repo, runPart(earlier, records![repo]!.error!), follow.reporter);
      return out;
    });
    // The command's records keep their failure; a window the agent asked for is added to them.
    await setBoard(p.id, (b) => ({
      ...b,
      tasks: b.tasks.map((c) => {
        if (c.id !== card.id) return c;
        const mine = { ...(c.ranByAction?.[action.name] ?? {}) };
        for (const [repo, r] of Object.entries(results))
          if (r.window && mine[repo]) mine[repo] = { ...mine[repo]!, session: r.session, window: r.window, pane: r.pane };
        const kept = Object.values(results).find((r) => typeof r.kept === 'string')?.kept;
        const next: Card = { ...c, ranByAction: { ...c.ranByAction, [action.name]: mine } };
        if (kept) next.doneBlocked = kept;
        return next;
      }),
    }));
    await syncPanes(p.id, card.id);
    for (const r of Object.values(results))
      if (r.error) showFailure(p, card.id, action.name, typeof r.reply === 'string' && r.reply ? `${r.error}\n\n${r.reply}` : r.error);
    const reply = Object.values(results).find((r) => !r.error && typeof r.reply === 'string' && r.reply)?.reply as string | undefined;
    showReply(`${action.name} · agent`, reply, null);
    finishRow(follow, results);
  } catch (e) {
    failRow(follow, errorMessage(e));
    showFailure(p, card.id, action.name, errorMessage(e));
  } finally {
    done();
  }
}

/** One fixing turn in the card's worktree of the repo, borrowing it when needed. */
async function fixTurn(p: ProjectRecord, card: Card, action: ActionRecord, repo: string, run: string, reporter: Reporter): Promise<RunRecord> {
  const ctx = await cardContext(p, card, action.name);
  return withBorrowed(p, card, repo, async (borrowed) => {
    const allow = [...allowedTools(p, []), ...READ_GIT, ...COMMIT];
    const name = `The agent for ${action.name}`;
    let result: RunRecord;
    clearTurnSlots(p.id, card.id);
    try {
      registerWindowAsk(p.id, card.id, {
        ctx,
        repo,
        action: action.name,
        refusal: borrowed ? BORROWED_REFUSAL : null,
        allow: readsAllow('claude') ? allow : null,
      });
      const folder = await ctx.dir(repo);
      await ensureAgentFiles(p);
      const prompt = cardMessage(action.name, repo, String(action.command ?? ''), run);
      result = {
        ...(await followTurn(p.id, card.id, () =>
          headlessTurn(
            { name, agent: 'claude', model: null, folder, env: ctx.env, prompt, allow, turn: { card: card.id, action: action.name } },
            reporter,
          ),
        )),
      };
      const window = turnWindow(p.id, card.id);
      if (window) Object.assign(result, window);
    } catch (e) {
      result = { error: errorMessage(e) };
    } finally {
      dropWindowAsk(p.id, card.id);
    }
    return result;
  });
}

/** Ask agent on the project: the failure is asked of the project assistant; the project's records stay as they are. */
export async function askOnProject(p: ProjectRecord, action: ActionRecord, earlier: readonly string[]): Promise<void> {
  const records = (await boardOf(p.id)).ranByProjectAction as Record<string, Record<string, RunRecord>> | undefined;
  const failed = askableRepos(action, records?.[action.name]);
  if (!failed.length) return;
  if (kindOf(action) === 'merge') return askMergeOnProject(p, action, failed, earlier, records![action.name]!);
  const repo = failed[0]!;
  const follow = startRow(projectKey(p.id), action, { asked: true, lines: [...earlier] });
  const done = markRunning(projectKey(p.id), action.name);
  try {
    const reply = await assistantReply(
      p,
      projectMessage(action.name, repo, String(action.command ?? ''), runPart(earlier, records![action.name]![repo]!.error!)),
    );
    showReply(`${action.name} · agent`, reply, null);
    finishRow(follow, { [repo]: {} }, true);
  } catch (e) {
    failRow(follow, errorMessage(e));
    showFailure(p, null, action.name, errorMessage(e));
  } finally {
    done();
  }
}

// ---- Ask agent on a failed merge ----

/**
 * Runs the failed repos (not those in the user's checkout) again one by one in the run queue, each handed to the
 * conflict agent with the record's error and the run row's lines; the records go to {startedAt}, then the results.
 */
async function askMerges(
  key: string,
  action: ActionRecord,
  failed: string[],
  earlier: readonly string[],
  errors: Record<string, RunRecord>,
  job: () => Promise<MergeJob>,
  write: (records: Record<string, RunRecord>) => Promise<void>,
  show: (error: string) => void,
  first: { name: string; path: string } | null,
): Promise<void> {
  const follow = startRow(key, action, { asked: true, lines: [...earlier] });
  const done = markRunning(key, action.name);
  try {
    const j = await job();
    const startedAt = host().now();
    const begun: Record<string, RunRecord> = { ...errors };
    for (const repo of failed) begun[repo] = { startedAt };
    await write(begun);
    const results = await inRunQueue(queueOf(action, first), follow.reporter, async () => {
      const out: Record<string, RunRecord> = {};
      for (const repo of failed) {
        const r = await askMerge(j, repo, { error: errors[repo]!.error!, lines: earlier }, follow.reporter);
        out[repo] = { startedAt, ...r, at: host().now() };
      }
      return out;
    });
    await write({ ...begun, ...results });
    for (const r of Object.values(results))
      if (r.error) show(typeof r.reply === 'string' && r.reply && !r.error.includes(r.reply) ? `${r.error}\n\n${r.reply}` : r.error);
    const reply = Object.values(results).find((r) => !r.error && typeof r.reply === 'string' && r.reply)?.reply as string | undefined;
    showReply(`${action.name} · agent`, reply, null);
    finishRow(follow, results, key.startsWith('project/'));
  } catch (e) {
    failRow(follow, errorMessage(e));
    show(errorMessage(e));
  } finally {
    done();
  }
}

async function askMergeOnCard(p: ProjectRecord, card: Card, action: ActionRecord, failed: string[], earlier: readonly string[]): Promise<void> {
  const records = card.ranByAction?.[action.name] ?? {};
  await askMerges(
    card.id,
    action,
    failed,
    earlier,
    records,
    async () => ({ action, target: targetOf(action), ctx: await cardContext(p, card, action.name), take: (x) => takenOnCard(p, card, x), card }),
    async (next) =>
      void (await setBoard(p.id, (b) => ({
        ...b,
        tasks: b.tasks.map((c) => (c.id === card.id ? { ...c, ranByAction: { ...c.ranByAction, [action.name]: next } } : c)),
      }))),
    (error) => showFailure(p, card.id, action.name, error),
    p.repos.find((r) => r.name === failed[0]) ?? null,
  );
}

async function askMergeOnProject(
  p: ProjectRecord,
  action: ActionRecord,
  failed: string[],
  earlier: readonly string[],
  records: Record<string, RunRecord>,
): Promise<void> {
  await askMerges(
    projectKey(p.id),
    action,
    failed,
    earlier,
    records,
    async () => ({ action, target: targetOf(action), ctx: await projectContext(p, action.name), take: takenFrom(action), card: null }),
    async (next) => {
      await setBoard(p.id, (b) => ({
        ...b,
        ranByProjectAction: { ...(b.ranByProjectAction as Record<string, Record<string, RunRecord>> | undefined), [action.name]: next },
      }));
    },
    (error) => showFailure(p, null, action.name, error),
    p.repos.find((r) => r.name === failed[0]) ?? null,
  );
}

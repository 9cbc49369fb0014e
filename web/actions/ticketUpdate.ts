/// Catching a card's ticket branches up with their repo's default branch: one "Update branch" run on the card, shown
/// like any action run, each branch rebased and force-pushed when only this card uses it, else merged.
import { host } from '../base/host';
import { boardOf, cardIn, setBoard, type Card, type RunRecord } from '../board/board';
import { setLive } from '../board/live';
import { ticketBranches } from '../merge/gitFacts';
import type { Landing } from '../merge/mergeRepo';
import type { ActionRecord, ProjectRecord } from '../project/project';
import { projectContext } from './context';
import { UPDATE_BRANCH, updateBranch } from './merge';
import { failRow, finishRow, startRow, type Reporter } from './rows';
import { inRunQueue, markRunning, takeText } from './runs';
import { errorMessage } from '../base/errors';
import { plural } from '../base/plural';
import { appWindow } from '../board/services/appWindow';

// ---- Texts ----

const sharedText = (title: string, branch: string) => `merges, because "${title}" is on ${branch} too`;
const rebasedBranchText = (branch: string, trunk: string, n: number) =>
  `Rebased ${branch} onto ${trunk} and force-pushed it: ${plural(n, 'commit')}.`;
const mergedBranchText = (trunk: string, branch: string, n: number) => `Merged ${trunk} into ${branch} and pushed it: ${plural(n, 'commit')}.`;

/** The pseudo-action every branch update runs and queues under. */
const updateAction = (branch: string): ActionRecord => ({ name: UPDATE_BRANCH, kind: 'merge', merge: branch });

// ---- Tracked runs ----

type Records = Record<string, RunRecord>;

/**
 * Shows a run the card engine performs itself as the action's run row on the card: marked running meanwhile, its
 * records written on the card, its row ended by them.
 */
async function trackOn(project: string, cardId: string, action: ActionRecord, work: (r: Reporter) => Promise<Records>): Promise<Records> {
  const row = startRow(cardId, action);
  const done = markRunning(cardId, action.name);
  try {
    const records = await work(row.reporter);
    await setBoard(project, (b) => ({
      ...b,
      tasks: b.tasks.map((c) => (c.id === cardId ? { ...c, ranByAction: { ...c.ranByAction, [action.name]: records } } : c)),
    }));
    finishRow(row, records);
    return records;
  } catch (e) {
    failRow(row, errorMessage(e));
    throw e;
  } finally {
    done();
  }
}

// ---- The update ----

// Ticket branches being updated, window-wide: "<repo path>\n<branch>" -> the card updating it.
const updating = new Map<string, string>();

const firstParagraph = (t: string) => t.split('\n\n')[0]!;

/** Whether another card of the board works in the repo with the branch as its target or base. */
function otherOn(tasks: Card[], card: Card, repo: string, branch: string): Card | null {
  return (
    tasks.find((c) => c.id !== card.id && (c.repos ?? []).includes(repo) && (c.targetByRepo?.[repo] === branch || c.baseByRepo?.[repo] === branch)) ??
    null
  );
}

/** Catches up the card's ticket branches whose count in `behind` (by repo) is above 0. */
export async function updateTicketBranches(
  p: ProjectRecord,
  given: Card,
  behind: Record<string, number>,
): Promise<{ said: string[]; landed: boolean }> {
  setLive(p.id, given.id, { ticketUpdateFailed: undefined });
  const tasks = (await boardOf(p.id)).tasks;
  const card = cardIn({ tasks } as never, given.id) ?? given;
  const due = ticketBranches(p, card, tasks).filter((t) => (behind[t.repo.name] ?? 0) > 0);
  if (!due.length) return { said: [], landed: true };
  const keys = due.map((t) => `${t.repo.path}\n${t.branch}`);
  const holder = keys.map((k) => updating.get(k)).find((id) => id !== undefined && id !== card.id);
  if (holder) {
    await appWindow
      .get()
      .showCard(p.id, holder)
      .catch(() => {});
    return { said: [], landed: false };
  }
  for (const k of keys) updating.set(k, card.id);
  const said: string[] = [];
  const failures: string[] = [];
  const multi = (card.repos ?? []).length > 1;
  try {
    const ctx = await projectContext(p, UPDATE_BRANCH);
    await trackOn(p.id, card.id, updateAction(due[0]!.branch), async (reporter) => {
      const records: Records = {};
      for (const t of due) {
        const r: Reporter = multi ? { ...reporter, say: (l) => reporter.say(`${t.repo.name}: ${l}`) } : reporter;
        const startedAt = host().now();
        const other = otherOn(tasks, card, t.repo.name, t.branch);
        if (other) r.say(sharedText(other.title, t.branch));
        const landed = (card.landedByRepo as Record<string, Landing> | undefined)?.[t.repo.name] ?? null;
        const info = other ? null : { landed, cardBranch: typeof card.branch === 'string' && card.branch ? card.branch : null };
        const q = { key: `merge\n${UPDATE_BRANCH}`, waiting: takeText(UPDATE_BRANCH, t.branch) };
        const result = await inRunQueue(q, r, async () => {
          try {
            return await updateBranch(t.repo, t.branch, ctx, r, info, card);
          } catch (e) {
            return { error: errorMessage(e) };
          }
        });
        const { rebased, ...record } = result;
        records[`${t.repo.name}/${t.branch}`] = { startedAt, ...record, at: host().now() };
        if (rebased?.landed) {
          const next = rebased.landed;
          await setBoard(p.id, (b) => ({
            ...b,
            tasks: b.tasks.map((c) =>
              c.id === card.id ? { ...c, landedByRepo: { ...(c.landedByRepo as object | undefined), [t.repo.name]: next } } : c,
            ),
          }));
        }
        const n = behind[t.repo.name] ?? 0;
        const prefix = multi ? `${t.repo.name}: ` : '';
        if (record.error) failures.push(firstParagraph(record.error));
        else said.push(prefix + (rebased ? rebasedBranchText(t.branch, t.trunk, n) : mergedBranchText(t.trunk, t.branch, n)));
      }
      return records;
    });
  } catch (e) {
    failures.push(errorMessage(e));
  } finally {
    for (const k of keys) if (updating.get(k) === card.id) updating.delete(k);
  }
  if (failures.length) setLive(p.id, card.id, { ticketUpdateFailed: failures.join(' ') });
  return { said, landed: failures.length === 0 };
}

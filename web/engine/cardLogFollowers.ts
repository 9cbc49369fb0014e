/// Following the card logs: a follower for each card with a live session or a window's pane, the project's run log,
/// and the log of an action turn while it runs.
import { errorMessage } from '../base/errors';
import { host } from '../base/host';
import { checkId, makeHomeFolder } from '../base/paths';
import { logFile, rawLines } from '../events/log';
import { tail, watchUnavailable } from '../events/tail';
import { projectById, readProject, type ProjectRecord } from '../project/project';
import { boardOf, cardIn, setBoard, type Card } from '../board/board';
import { attentionChanged } from '../board/attention';
import { turnHandlers } from '../board/handlers';
import { liveOf, livesOf, onLive } from '../board/live';
import { isObject } from '../base/objects';
import { followed } from './tmuxSync';
import { applyBatch, catchUp, inCardChain, inHandlerChain, markFollowedInTurn, PROJECT_DIED_FAILED, resetCardLog, TURN_READ_FAILED } from './cardLog';
import { cardProblem } from '../board/problems';
import { notice } from '../ui/notices';

const key = (project: string, card: string) => `${project}\n${card}`;

/** The project record the window holds, else its file. */
async function projectOf(id: string): Promise<ProjectRecord> {
  return projectById(id) ?? readProject(id);
}

function problem(project: string, card: string, t: string): void {
  cardProblem(project, card, t);
}

const followers = new Map<string, () => void>();
const projectFollowers = new Map<string, () => void>();
let unlisten: (() => void) | null = null;

/** Follows a project's card logs (for cards with a live session) and its run log from now on. */
export function followProject(project: string): void {
  checkId('project id', project);
  followed.add(project);
  unlisten ??= onLive((p, c) => syncFollower(p, c));
  for (const c of livesOf(project).keys()) syncFollower(project, c);
  void boardOf(project)
    .then((b) => b.tasks.forEach((c) => holdsPane(c) && followPanes(project, c.id, true)))
    .catch(() => {});
  if (!projectFollowers.has(project)) void startProjectFollower(project);
  // The first pass over it remembers what its cards need, so that a later turn notifies.
  attentionChanged();
}

// Cards whose action records hold a window's pane: their log is followed without a live session too, or a "died"
// line of that window would go unread until the project is opened again.
const paneCards = new Set<string>();

/** Whether a card's action records hold a running window's pane. */
export const holdsPane = (c: Card) =>
  Object.values(c.ranByAction ?? {}).some((byRepo) => Object.values(byRepo ?? {}).some((r) => typeof r?.pane === 'string' && r.pane !== ''));

/** Follows the card's log while its records hold a pane (`on`), whether or not it has a session. */
export function followPanes(project: string, card: string, on: boolean): void {
  const k = key(project, card);
  if (on === paneCards.has(k)) return;
  if (on) paneCards.add(k);
  else paneCards.delete(k);
  syncFollower(project, card);
}

const wantsFollower = (project: string, card: string) => {
  const live = liveOf(project, card);
  return followed.has(project) && ((live.session && 'sub' in live) || paneCards.has(key(project, card)));
};

/** Starts or stops the card's follower as its live state asks. */
function syncFollower(project: string, card: string): void {
  const k = key(project, card);
  if (!wantsFollower(project, card)) {
    followers.get(k)?.();
    followers.delete(k);
    return;
  }
  if (followers.has(k)) return;
  // Held at once so that a second change does not start a second follower while the board is read.
  let stop: (() => void) | null = null;
  let cancelled = false;
  followers.set(k, () => {
    cancelled = true;
    stop?.();
  });
  void (async () => {
    let start = 0;
    try {
      start = Number(cardIn(await boardOf(project), card)?.consumedEvents ?? 0) || 0;
    } catch {
      // The board could not be read: start from the top; the batch re-reads the stored count.
    }
    if (cancelled) return;
    stop = tail(
      card,
      project,
      (lines, total, mark) => applyBatch(project, card, lines, total, mark),
      (t) => problem(project, card, t),
      start,
    );
  })();
}

/** Follows the project's run log: only "died" lines matter, ending the project-level run of that pane. */
async function startProjectFollower(project: string): Promise<void> {
  let start = 0;
  try {
    start = Number((await boardOf(project)).projectEvents ?? 0) || 0;
  } catch {
    // Read from the top: the count is written again after the first batch.
  }
  // Unfollowed (deleted) while the board was read: a follower started now would never be stopped.
  if (!followed.has(project) || projectFollowers.has(project)) return;
  const stop = tail(
    '_project',
    project,
    async (lines, total) => {
      let end: number = total;
      for (const line of lines) {
        if (!isObject(line.morvex) || line.morvex.type !== 'died') continue;
        try {
          await inHandlerChain(async () => turnHandlers().windowDied(await projectOf(project), null, line));
        } catch (e) {
          notice(PROJECT_DIED_FAILED + errorMessage(e));
          end = line.n;
          break;
        }
      }
      await setBoard(project, (old) => (old.projectEvents === end ? old : { ...old, projectEvents: end }));
      return end;
    },
    (t) => notice(t),
    start,
  );
  projectFollowers.set(project, stop);
}

/** Stops following a project's logs (a deleted project). */
export function unfollowProject(project: string): void {
  followed.delete(project);
  for (const k of [...paneCards]) if (k.startsWith(`${project}\n`)) paneCards.delete(k);
  for (const [k, stop] of followers) {
    if (!k.startsWith(`${project}\n`)) continue;
    stop();
    followers.delete(k);
  }
  projectFollowers.get(project)?.();
  projectFollowers.delete(project);
}

/** Stops every follower and forgets the followed projects (tests, the window's end). */
export function stopFollowing(): void {
  for (const s of followers.values()) s();
  for (const s of projectFollowers.values()) s();
  followers.clear();
  projectFollowers.clear();
  followed.clear();
  paneCards.clear();
  unlisten?.();
  unlisten = null;
  resetCardLog();
}

// ---- Following a turn ----

/**
 * Runs `body` (an action turn on the card) while following the card's log: each change is caught up (skipped while the
 * card's live session follows it), and the turn's window and proposal lines get answers. One last catch-up after it.
 */
export async function followTurn<T>(project: string, card: string, body: () => Promise<T>): Promise<T> {
  markFollowedInTurn(project, card, true);
  const catchUpLive = () =>
    catchUp(project, card, true).catch((e) => {
      problem(project, card, TURN_READ_FAILED + errorMessage(e));
    });
  let stop: (() => Promise<void>) | null = null;
  try {
    try {
      stop = await host().watch([await logPathMade(project, card)], () => void catchUpLive(), { delayMs: 50 });
    } catch (e) {
      notice(watchUnavailable(errorMessage(e)));
    }
    return await body();
  } finally {
    await stop?.().catch(() => {});
    await catchUpLive();
    // A live session's follower applies the lines: the turn's outcome is read once it has caught up.
    if (wantsFollower(project, card)) await followerCaughtUp(project, card).catch(() => {});
    markFollowedInTurn(project, card, false);
  }
}

// How long the end of a turn waits for a live session's follower to apply the turn's last lines: tries, apart.
const CATCH_UP_TRIES = 100;
const CATCH_UP_PAUSE_MS = 50;

async function followerCaughtUp(project: string, card: string): Promise<void> {
  for (let i = 0; i < CATCH_UP_TRIES; i++) {
    const total = (await rawLines(logFile(card, project)))?.length ?? 0;
    await inCardChain(project, card, async () => {});
    const consumed = Number(cardIn(await boardOf(project), card)?.consumedEvents ?? 0) || 0;
    if (consumed >= total) return;
    // Real time: the follower's watch reports in real time whatever clock the window runs on.
    await new Promise<void>((r) => setTimeout(r, CATCH_UP_PAUSE_MS));
  }
}

async function logPathMade(project: string, card: string): Promise<string> {
  const path = logFile(card, project);
  const h = host();
  if (!(await h.fileExists(path))) {
    await makeHomeFolder(path.slice(0, path.lastIndexOf('/')));
    await h.appendText(path, '');
  }
  return path;
}

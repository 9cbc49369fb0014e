/// Keeping the live states true to tmux: the re-sync of the sessions this window shows, on the running turns' changes
/// and on focus, and the live states of the projects it does not follow.
import { errorMessage } from '../base/errors';
import { host } from '../base/host';
import { checkId, listProjects } from '../base/paths';
import { logFile } from '../events/log';
import { sessionState } from '../events/state';
import { watchUnavailable } from '../events/tail';
import { hasSession, listSessions } from '../sessions/sessions';
import { boardOf } from '../board/board';
import { forgetTimers, liveOf, liveProjects, livesOf, setLive } from '../board/live';
import { refreshCounts } from './slots';
import { notice } from '../ui/notices';

export const TMUX_LIST_FAILED = 'Could not ask tmux which sessions are running: ';
export const OTHER_PROJECTS_FAILED = "Could not read what the other projects' agents are doing: ";

/** The projects whose logs this window follows: the followers keep it; their sessions are re-synced, not polled. */
export const followed = new Set<string>();

// ---- Tmux re-sync ----

/**
 * Checks every card the window shows with a session against tmux: a session not listed and not there when asked once
 * more is gone. Then the agents and counts are refreshed.
 */
export async function resync(): Promise<void> {
  let listed: Set<string>;
  try {
    listed = new Set(await listSessions());
  } catch (e) {
    notice(TMUX_LIST_FAILED + errorMessage(e));
    return;
  }
  lastListed = listed;
  for (const project of new Set([...followed, ...liveProjects()])) {
    for (const [card, live] of livesOf(project)) {
      if (!live.session || listed.has(`morvex-${card}`)) continue;
      try {
        if (await hasSession(card)) continue;
      } catch (e) {
        notice(TMUX_LIST_FAILED + errorMessage(e));
        continue;
      }
      forgetTimers(project, card);
      setLive(project, card, { session: false, sub: 'gone', since: host().now(), committing: undefined, rebasing: undefined });
    }
  }
  await refreshCounts().catch(() => {});
}

let lastListed: Set<string> | null = null;

let focusPass: Promise<void> | null = null;
let focusAgain = false;

/** The re-sync when the window gains the focus: one at a time, and a focus during one asks for exactly one more. */
export function resyncOnFocus(): Promise<void> {
  if (focusPass) {
    focusAgain = true;
    return focusPass;
  }
  focusPass = (async () => {
    try {
      do {
        focusAgain = false;
        await resync();
      } while (focusAgain);
    } finally {
      focusPass = null;
    }
  })();
  return focusPass;
}

// ---- Other projects ----

/** Live states of projects this window does not follow, from the last tmux list and the newest states of their logs. */
export async function refreshOtherProjects(): Promise<void> {
  try {
    const listed = lastListed ?? new Set(await listSessions());
    lastListed = listed;
    for (const project of await listProjects()) {
      if (followed.has(project)) continue;
      const board = await boardOf(project);
      for (const c of board.tasks) {
        let id: string;
        try {
          id = checkId('card id', c.id);
        } catch {
          continue;
        }
        const session = listed.has(`morvex-${id}`);
        const was = liveOf(project, id);
        if (!session) {
          if (was.session) setLive(project, id, { session: false, sub: null });
          continue;
        }
        const r = await sessionState(id, project);
        setLive(project, id, {
          session: true,
          sub: r?.state ?? null,
          since: r?.since ?? undefined,
          blockedBy: r?.blockedBy ?? undefined,
          blockedDetail: r?.blockedDetail ?? undefined,
          transcript: r?.transcript ?? undefined,
        });
      }
    }
    await refreshCounts();
  } catch (e) {
    notice(OTHER_PROJECTS_FAILED + errorMessage(e));
  }
}

export const OTHERS_POLL_MS = 15_000;
export const OTHERS_DELAY_MS = 400;

/** Keeps other projects' live states fresh: every 15 s, and 400 ms after a change in their events folders. */
export function watchOtherProjects(): () => void {
  const h = host();
  let stopped = false;
  let cancel: (() => void) | null = null;
  const watches: (() => Promise<void>)[] = [];
  const tick = () => {
    cancel = h.setTimer(OTHERS_POLL_MS, () => {
      void refreshOtherProjects().then(() => {
        if (!stopped) tick();
      });
    });
  };
  void (async () => {
    await refreshOtherProjects();
    if (stopped) return;
    tick();
    try {
      for (const project of await listProjects()) {
        if (followed.has(project)) continue;
        const folder = logFile('x', project).replace(/\/x\.jsonl$/, '');
        if (!(await h.fileExists(folder))) continue;
        const stop = await h.watch([folder], () => void refreshOtherProjects(), { delayMs: OTHERS_DELAY_MS });
        if (stopped) await stop();
        else watches.push(stop);
      }
    } catch (e) {
      if (!stopped) notice(watchUnavailable(errorMessage(e)));
    }
  })();
  return () => {
    stopped = true;
    cancel?.();
    for (const w of watches) void w().catch(() => {});
  };
}

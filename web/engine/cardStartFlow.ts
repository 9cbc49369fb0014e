/// A card's start from its probes to the write that marks it started: an adopted session, the agent's check, the
/// worktrees, the set-up, the port and the agent's session.
import { blockingIssues, checkPrerequisites, defaultAgent, issuesText, sessionIdOf, sessionIdPatch } from '../agents/registry';
import type { Issue } from '../base/prereq';
import { host } from '../base/host';
import { cardBranch, checkBranch } from '../base/names';
import { checkId, worktreePath } from '../base/paths';
import { resumableSession } from '../events/state';
import type { ProjectRecord, RepoRecord } from '../project/project';
import {
  forgetCardSetup,
  makeCardWorktree,
  pendingCardSetup,
  readdCardWorktree,
  resumeCardAgent,
  runCardSetup,
  SetupFailed,
  startCardAgent,
  worktreesAhead,
  worktreesMadeAhead,
  folderAhead,
  startBase,
  startBranch,
  writeSharedFiles,
} from './cardStart';
import { hasSession } from '../sessions/sessions';
import { boardOf, cardIn, isoNow, patchCard, patched, setBoardInTurn, stamp, type Board, type Card } from '../board/board';
import { isResting } from '../board/columns';
import { expectPrompt, expectResumeNotice, liveOf, markSessionLive, setLive } from '../board/live';
import { waitsFor } from '../board/cardRules';
import { listingForPorts, portChosen } from './ports';
import { cardProblem } from '../board/problems';

export const notARepoText = (repo: string) => `${repo} is not a repo in this project.`;

const inFlight = new Set<string>();
const flightKey = (project: string, card: string) => `${project}\n${card}`;

/** What a start asks before anything is made: whether tmux holds the card's session, and its agent's check. */
interface Probes {
  agent: string;
  session: Promise<boolean>;
  checked: Promise<{ issues: Issue[] } | { error: unknown }>;
}

const probesOf = (agent: string, id: string): Probes => {
  // Both are reads: the check goes out beside the session probe, and its answer is dropped when tmux has the session.
  const checked = checkPrerequisites(agent).then(
    (issues) => ({ issues }),
    (error: unknown) => ({ error }),
  );
  return { agent, session: hasSession(id), checked };
};

// Start probes begun ahead of the start that takes them, by card.
const probed = new Map<string, Probes>();

/**
 * Begins a start's own work beside a move that is about to start the card: with `probe` its start probes and its
 * worktree reads, and at the drop (not `overDrag`) its work folder, the listing its port is chosen from and, for a
 * card that waits for no other, its worktrees. The start takes them instead of asking again; the release drops what
 * nobody took.
 */
export function startPartsAhead(p: ProjectRecord, card: Card, probe: boolean, overDrag: boolean, board?: Board): () => void {
  const key = flightKey(p.id, card.id);
  let mine: Probes | null = null;
  if (probe && !probed.has(key)) {
    mine = probesOf(card.agent || defaultAgent(), card.id);
    // The start that takes them meets a failure; probes nobody took fail quietly.
    mine.session.catch(() => {});
    probed.set(key, mine);
  }
  // A fresh card's worktree reads go out with them: none of them waits for the move's board write.
  const trees = probe ? worktreesAhead(p, card) : () => {};
  // Its work folder and worktrees too, but only at the drop (a drag makes nothing), and worktrees only for a card that
  // waits for no other: one that waits stays in Ready.
  const folder = probe && !overDrag ? folderAhead(p.id, card) : () => {};
  // The listing its port is chosen from, at the drop.
  const listing = overDrag ? () => {} : listingForPorts();
  const made = probe && !overDrag && board && !waitsFor(p, board, card) ? worktreesMadeAhead(p, card) : () => {};
  return () => {
    if (mine && probed.get(key) === mine) probed.delete(key);
    made();
    trees();
    folder();
    listing();
  };
}

/** The card's agent should come back when its project opens. */
export function bringBack(card: Card): boolean {
  const agent = card.agent || defaultAgent();
  if (!card.started || card.stopped || !sessionIdOf(card, agent)) return false;
  return card.column === 'development' || card.column === 'review' || Boolean(card.asked) || Boolean(card.resumed);
}

export interface StartOptions {
  /** Leave queued messages for later (a Resume with no slot for them). */
  withoutQueued?: boolean;
  /** Move the card to Development with the start's own last write, stamped by this actor (none for null). */
  enter?: { actor: string | null };
}

/**
 * Starts the card's agent, or adopts a session that tmux already has. `actor` is null only when agents are brought
 * back at project open. Answers false when nothing was done (a session or a start already there).
 */
export async function startCard(p: ProjectRecord, id: string, actor: string | null, options: StartOptions = {}): Promise<boolean> {
  return (await startOrEnter(p, id, actor, options)) !== 'none';
}

/** `startCard`, telling apart a start whose last write also moved the card to Development (`options.enter`). */
async function startOrEnter(p: ProjectRecord, id: string, actor: string | null, options: StartOptions): Promise<'none' | 'started' | 'entered'> {
  checkId('card id', id);
  const key = flightKey(p.id, id);
  if (liveOf(p.id, id).session || inFlight.has(key)) return 'none';
  inFlight.add(key);
  try {
    return (await runCardStart(p, id, actor, options)) ? 'entered' : 'started';
  } finally {
    inFlight.delete(key);
  }
}

/** Answers whether the start's last write moved the card to Development as `options.enter` asked. */
async function runCardStart(p: ProjectRecord, id: string, actor: string | null, options: StartOptions): Promise<boolean> {
  const fresh = async () => {
    const c = cardIn(await boardOf(p.id), id);
    if (!c) throw new Error(`No card with ID ${id} exists on this board.`);
    return c;
  };
  let card = await fresh();
  const resting = actor !== null && actor !== 'agent' && isResting(card.column);
  const agent = card.agent || defaultAgent();
  const key = flightKey(p.id, id);
  const ahead = probed.get(key);
  probed.delete(key);
  const { session, checked } = ahead?.agent === agent ? ahead : probesOf(agent, id);
  if (await session) {
    setLive(p.id, id, { session: true, sub: null, since: host().now() });
    if (card.stopped || card.heldPress || resting) {
      await patchCard(p.id, id, { stopped: undefined, heldPress: undefined, ...(resting ? { resumed: true } : {}) });
    }
    return false;
  }
  if (liveOf(p.id, id).setupFailed) setLive(p.id, id, { setupFailed: undefined });
  const check = await checked;
  if ('error' in check) throw check.error;
  const blocking = blockingIssues(check.issues);
  if (blocking.length) throw new Error(issuesText(blocking));

  const stored = sessionIdOf(card, agent);
  if (stored) {
    const corrected = await resumableSession(id, stored, p.id);
    if (corrected !== stored) card = cardIn(await patchCard(p.id, id, sessionIdPatch(card, agent, corrected)), id) ?? card;
  }
  if (actor === null && !bringBack(card)) return false;

  // Worktrees: the names are checked before anything is made.
  const repos = (card.repos ?? []).map((name) => {
    const r = p.repos.find((x) => x.name === name);
    if (!r) throw new Error(notARepoText(name));
    return r;
  });
  const branch = startBranch(card);
  const baseOf = (r: RepoRecord) => startBase(card, r);
  // A name git refuses stops the start before a port is stored.
  if (!card.started) {
    for (const r of repos) {
      checkBranch('The branch', branch);
      checkBranch('The base', baseOf(r));
    }
  }
  const allow = Array.isArray(p.assistantAllow) ? (p.assistantAllow as string[]) : [];
  const own = typeof p.taskInstructions === 'string' ? p.taskInstructions : '';
  // The shared agent files do not depend on the worktrees: written while they are made, unless a set-up runs first
  // (the notes are read when the agent starts, not minutes before).
  const shared = repos.some((r) => (r.setup ?? '').trim()) ? undefined : writeSharedFiles(p.id, own);
  const h = host();
  // Whether this start has seen every worktree there: the agent's start then need not look again.
  let seen = repos.length > 0;
  // A fresh card's old set-up markers are removed beside the agent's files; they land before its session.
  let recorded: Promise<unknown> = Promise.resolve();
  // The port does not depend on the worktrees: it is chosen while they are made, and stored with a fresh card's branch
  // once they are (one board write: a branch is recorded only for worktrees that were made).
  let branchPatch!: (patch: Partial<Card>) => void;
  const along = new Promise<Partial<Card>>((resolve) => (branchPatch = resolve));
  const chosen = portChosen(p, id, along);
  let madePatch: Partial<Card> = {};
  try {
    if (card.started) {
      if (!liveOf(p.id, id).worktree) {
        for (const r of repos) {
          const path = await worktreePath(p.id, id, r.name);
          if (await h.fileExists(path)) continue;
          await readdCardWorktree(r.path, path, String(card.branch ?? cardBranch(id, card.title)));
          await forgetCardSetup(p.id, id, r.name);
        }
      } else seen = false;
    } else {
      const writes: Promise<unknown>[] = [];
      for (const r of repos) {
        await makeCardWorktree(p.id, r, id, branch, baseOf(r));
        writes.push(forgetCardSetup(p.id, id, r.name));
      }
      if (card.branch !== branch) madePatch = { branch };
      recorded = Promise.all(writes);
      // Met below, before the set-up or the session.
      recorded.catch(() => {});
    }
  } finally {
    // The port's write waits for this, whatever became of the worktrees.
    branchPatch(madePatch);
  }
  setLive(p.id, id, { worktree: true });

  for (const r of repos) {
    if (!(r.setup ?? '').trim()) continue;
    // A marker of an earlier worktree must be gone before it is asked about.
    await recorded;
    const command = await pendingCardSetup(p.id, r, id);
    if (!command) continue;
    setLive(p.id, id, { settingUp: `${command} · ${r.name}` });
    try {
      await runCardSetup(p.id, r.name, id, command);
    } catch (e) {
      if (e instanceof SetupFailed) setLive(p.id, id, { setupFailed: `${command} failed in ${r.name}` });
      throw e;
    } finally {
      setLive(p.id, id, { settingUp: undefined });
    }
  }

  const port = await chosen.port;
  card = { ...(await fresh()), port };
  const resume = sessionIdOf(card, agent);
  const transcriptBefore = liveOf(p.id, id).transcript;
  // The session probe above found none live: tmux's own refusal of a duplicate stands for a listing before the session.
  const launch = { seen, alongside: Promise.all([recorded, chosen.stored]), shared, noSession: true };
  let warning: string | null;
  if (resume) {
    const queued = options.withoutQueued ? [] : ((card.queued as string[] | undefined) ?? []);
    if (queued.length) {
      await patchCard(p.id, id, { queued: [] });
      try {
        warning = await resumeCardAgent(p.id, card, allow, own, resume, queued.join('\n\n'), launch);
      } catch (e) {
        await patchCard(p.id, id, { queued });
        throw e;
      }
      expectPrompt(p.id, id);
    } else {
      warning = await resumeCardAgent(p.id, card, allow, own, resume, null, launch);
      expectResumeNotice(p.id, id);
    }
  } else {
    const body = typeof card.body === 'string' ? card.body : '';
    warning = await startCardAgent(p.id, card, allow, own, body, launch);
    if (body) expectPrompt(p.id, id);
  }
  if (warning) cardProblem(p.id, id, warning);

  const now = isoNow();
  const patch: Partial<Card> = {
    ...stamp(actor, now),
    started: true,
    ranAt: card.ranAt ?? now,
    stopped: undefined,
    heldPress: undefined,
    agentDied: undefined,
  };
  if (!resume) patch.sentBody = card.body ?? '';
  if (resting) patch.resumed = true;
  const enter = options.enter;
  const patchOf = (more: (c: Card) => Partial<Card>) => (old: Board) => ({
    ...old,
    tasks: old.tasks.map((c) => (c.id === id ? patched(c, more(c)) : c)),
  });
  // With the move to Development in the same write: one board write after the agent runs, not two.
  await setBoardInTurn(p.id, [
    patchOf(() => patch),
    ...(enter ? [patchOf((c) => (c.column !== 'development' ? { column: 'development', ...stamp(enter.actor, now) } : {}))] : []),
  ]);
  markSessionLive(p.id, id, !resume, transcriptBefore, { worktree: true });
  return Boolean(enter);
}

/** Starts the card with actor "you", then moves it to Development stamped by the actor (no stamp without one). */
export async function startAndEnter(p: ProjectRecord, id: string, actor: string | null): Promise<void> {
  const done = await startOrEnter(p, id, 'you', { enter: { actor } });
  if (done !== 'started') return;
  // A session adopted, or nothing brought back: the start wrote no move.
  const c = cardIn(await boardOf(p.id), id);
  if (c && c.column !== 'development') await patchCard(p.id, id, { column: 'development', ...stamp(actor, isoNow()) });
}

/** Forgets the probes begun ahead and the starts under way (tests). */
export function resetStarts(): void {
  probed.clear();
  inFlight.clear();
}

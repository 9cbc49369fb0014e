/// Each agent's transcript reading as its adapter offers it: `transcript` (watch, and for Codex find)
/// and `turn.reading`.
import { host } from '../../base/host';
import { cardLogPath, homePath, requireProject, worktreePath } from '../../base/paths';
import { agyReading, reduceAgy } from './antigravity';
import { claudeReading, reduceClaude } from './claude';
import { codexReading, lastStart, reduceCodex, rolloutFinder } from './codex';
import { EMPTY_TRANSCRIPT, type Reading, type TranscriptState } from './entries';
import { follow, hostIo, POLL_MS, type FollowIo } from './follow';
import { grokCwd, grokReading, reduceGrok } from './grok';
import { opencodeReading, reduceOpencode } from './opencode';

type SetState = (state: TranscriptState) => void;
type OnProblem = (text: string) => void;

/** An adapter's `transcript` member. */
export interface TranscriptReader {
  watch(path: string, set: SetState, problem: OnProblem): Promise<() => void>;
  /** Finds the card's transcript when no hook names it. */
  find?(card: string, repo: string, set: SetState, problem: OnProblem): Promise<() => void>;
}

/**
 * Finds the card's Codex rollout (its worktree of the repo is the working folder; a session started
 * at or after the card's last start), trying at once and every 1500 ms, then follows it.
 */
async function findCodex(card: string, repo: string, set: SetState, problem: OnProblem, io: FollowIo = hostIo()): Promise<() => void> {
  const h = host();
  const project = requireProject();
  const cwd = await worktreePath(project, card, repo);
  const log = cardLogPath(project, card);
  const since = (await h.fileExists(log)) ? lastStart(await h.readText(log)) : 0;
  const find = rolloutFinder(h, homePath('codex', 'sessions'), cwd, since);
  let stopped = false;
  let stopFollow: (() => void) | null = null;
  let busy = false;
  let stopPolling: () => void = () => {};
  const attempt = async () => {
    if (busy || stopFollow || stopped) return;
    busy = true;
    try {
      const path = await find();
      if (!path || stopped) return;
      stopPolling();
      stopFollow = await follow(path, set, problem, reduceCodex, io);
      if (stopped) stopFollow();
    } finally {
      busy = false;
    }
  };
  await attempt();
  if (!stopFollow) stopPolling = io.every(POLL_MS, () => void attempt().catch((e: unknown) => problem(String(e))));
  return () => {
    stopped = true;
    stopPolling();
    stopFollow?.();
  };
}

/** The transcript readers by agent id. */
export const TRANSCRIPTS: Record<string, TranscriptReader> = {
  claude: { watch: (path, set, problem) => follow(path, set, problem, reduceClaude) },
  codex: { watch: (path, set, problem) => follow(path, set, problem, reduceCodex), find: findCodex },
  grok: { watch: (path, set, problem) => follow(path, set, problem, reduceGrok, hostIo(), { ...EMPTY_TRANSCRIPT, cwd: grokCwd(path) }) },
  agy: { watch: (path, set, problem) => follow(path, set, problem, reduceAgy) },
  opencode: { watch: (path, set, problem) => follow(path, set, problem, reduceOpencode) },
};

/** A fresh streamed-output reader of a prompt action, by agent id. */
export const READINGS: Record<string, (model?: string | null) => Reading> = {
  claude: () => claudeReading(),
  codex: codexReading,
  grok: () => grokReading(),
  agy: agyReading,
  opencode: opencodeReading,
};

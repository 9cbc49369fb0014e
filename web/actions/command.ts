/// Command actions: a shell line run to its end (`exits`) or left in a tmux window of its own, the port it is given,
/// the fields file it may write, and what happens when its window's pane dies.
import type { Ran } from '../base/git';
import { host } from '../base/host';
import { actionSlug, shortSlug } from '../base/names';
import { scratchFolder } from '../base/paths';
import type { Numbered } from '../events/log';
import { appendEvent } from '../events/log';
import type { ActionRecord, ProjectRecord } from '../project/project';
import { boardOf, cardIn, isoNow, setBoard, type Board, type RunRecord } from '../board/board';
import { setFieldValues } from '../board/cards';
import { fieldsFile, readFieldsFile } from '../engine/cardStart';
import { followPanes, holdsPane } from '../engine/cardLogFollowers';
import { capture, isDead, killWindow, openWindow, watchWindow } from '../sessions/sessions';
import { lastLines, type RunContext } from './context';
import { pairsLead } from './params';
import { projectKey, rowOf, windowGone, type Reporter } from './rows';
import { closedText, killedText } from './buttons';
import { showFailure } from './shown';
import { errorMessage } from '../base/errors';

const sleep = (ms: number) => new Promise<void>((r) => host().setTimer(ms, r));

/** The tmux session every action window lives in. */
export const ACTIONS_SESSION = 'morvex-actions';

// ---- Texts ----

const straightAwayText = (line: string, how: string, output: string) => `Running ${line} ${how} straight away:\n${output}`;
const leftoverPortText = (port: string) =>
  `Port ${port} is this run's alone. Nothing else on the board is given it, so what holds it is a leftover of an earlier run.`;
const wroteBadFieldText = (action: string, error: string) => `${action} wrote a field the card cannot take. ${error}`;

// ---- Windows ----

/** What opening a window gave: a live pane, a line that exited 0 at once, or why it failed. */
type Opened = { pane: string } | { exited: true } | { error: string };

// tmux 3.3a can list a pane as dead before it has its status: asked again this many times, this far apart.
const STATUS_TRIES = 10;
const STATUS_PAUSE_MS = 100;
const SETTLE_MS = 300;

const IN_USE = /port \d+ is already in use|EADDRINUSE/i;

/**
 * Opens the window (a window of that name is replaced), waits 300 ms and watches it: a live pane, or a pane that died
 * at once (captured, its window killed; status "0" is success), or none at all.
 */
export async function openAndWatch(
  project: string,
  log: string,
  window: string,
  folder: string,
  env: Record<string, string>,
  line: string,
): Promise<Opened> {
  const refused = await openWindow(window, folder, env, line);
  if (refused) return { error: refused };
  await sleep(SETTLE_MS);
  let run = await watchWindow(window, project, log);
  for (let i = 0; run && run.dead && run.status === '' && i < STATUS_TRIES; i++) {
    await sleep(STATUS_PAUSE_MS);
    run = await watchWindow(window, project, log);
  }
  if (run && !run.dead) return { pane: run.id };
  let captured = '';
  if (run) {
    captured = await capture({ run: { id: run.id } }).catch(() => '');
    await killWindow({ window: { card: null, window } }).catch(() => {});
  }
  if (run?.status === '0') return { exited: true };
  let shown = straightAwayText(line, run && run.status !== '' ? `exited ${run.status}` : 'died', lastLines(captured));
  const port = env.MORVEX_PORT;
  if (port && IN_USE.test(captured)) shown += `\n${leftoverPortText(port)}`;
  return { error: shown };
}

// ---- Command runs ----

/** What a command run left: nothing (success), an error, a stop, or a window still running. */
interface CommandResult {
  error?: string;
  stopped?: boolean;
  session?: string;
  window?: string;
  pane?: string;
}

/** Frees the run's port; processes that held it are logged as a "freed" line of the run's log. */
async function freePort(ctx: RunContext, env: Record<string, string>): Promise<void> {
  const port = env.MORVEX_PORT;
  if (!port || !/^\d+$/.test(port)) return;
  const pids = await host().invoke<string[]>('free_port', { port: Number(port) });
  if (Array.isArray(pids) && pids.length) await appendEvent(ctx.log, { type: 'freed', port: Number(port), pids: pids.map(String) }, ctx.project.id);
}

/** Runs the action's line in the repo of the context with the parameter values. */
export async function runCommand(
  repo: string,
  action: ActionRecord,
  ctx: RunContext,
  reporter: Reporter,
  values: Record<string, string>,
): Promise<CommandResult> {
  const h = host();
  const line = String(action.command ?? '');
  const env: Record<string, string> = { ...ctx.envIn(repo), ...values };
  if (env.MORVEX_TASK && env.MORVEX_SCRATCH) {
    const fields = fieldsFile(env.MORVEX_SCRATCH, action.name);
    if (await h.fileExists(fields)) await h.removeFile(fields);
    env.MORVEX_FIELDS = fields;
  }
  await freePort(ctx, env);
  const folder = await ctx.dir(repo);
  if (action.exits === true) return runToEnd(line, folder, env, reporter, values);

  const window = ctx.windowName(action.name);
  const bare = shortSlug(action.name) || 'action';
  const own = ctx.card?.id ?? ctx.project.id;
  if (bare !== actionSlug(action.name) && !(ctx.project.actions ?? []).some((a) => actionSlug(String(a.name)) === bare)) {
    await killWindow({ window: { card: null, window: `${bare}-${own}` } }).catch(() => {});
  }
  const opened = await openAndWatch(ctx.project.id, ctx.log, window, folder, env, line);
  if ('error' in opened) return { error: opened.error };
  if ('exited' in opened) return {};
  reporter.say(`${pairsLead(values)}${line} · ${window} window`);
  return { session: ACTIONS_SESSION, window, pane: opened.pane };
}

/** A line with `exits`: run to its end; its exit code decides. The Stop press kills it. */
async function runToEnd(
  line: string,
  folder: string,
  env: Record<string, string>,
  reporter: Reporter,
  values: Record<string, string>,
): Promise<CommandResult> {
  const h = host();
  const id = `action-${crypto.randomUUID()}`;
  let stopped = false;
  reporter.hold(() => {
    stopped = true;
    void h.invoke('stop_streamed', { id }).catch(() => {});
  });
  const began = h.now();
  let ran: Ran;
  try {
    ran = await h.invoke<Ran>('run_streamed', { id, cwd: folder, command: line, env });
  } catch (e) {
    return { error: errorMessage(e) };
  } finally {
    reporter.hold(null);
  }
  reporter.say(`${pairsLead(values)}${line} · ${((h.now() - began) / 1000).toFixed(1)}s`);
  if (stopped) return { stopped: true };
  // Both streams: a tool like make names the failing step on standard output and says only "Error 1" on standard error.
  const printed = `${ran.stdout}\n${ran.stderr}`;
  if (ran.code === 0) {
    // A success shows what it printed too: a passing test run's summary is what the person pressed it for.
    if (printed.trim()) reporter.say(lastLines(printed));
    return {};
  }
  const what = ran.code === 124 ? 'timed out' : `exited ${ran.code}`;
  return { error: `Running ${line} ${what}:\n${lastLines(printed)}` };
}

// ---- The fields file ----

/** Reads the run's fields file once (then removes it) and sets the values as set by the action. */
export async function readFields(p: ProjectRecord, cardId: string, action: ActionRecord, scratch: string, repo: string): Promise<void> {
  const h = host();
  const path = fieldsFile(scratch, action.name);
  if (!(await h.fileExists(path))) return;
  const written = await h.readText(path);
  await h.removeFile(path);
  const values = readFieldsFile(written).map(({ name, value }) => ({ field: name, repo, value }));
  try {
    await setFieldValues(p, cardId, values, { by: 'action', action: action.name, at: isoNow() });
  } catch (e) {
    showFailure(p, cardId, action.name, wroteBadFieldText(action.name, errorMessage(e)));
  }
}

// ---- Window deaths ----

/** Follows the card's log exactly while its records hold a window's pane. */
export async function syncPanes(project: string, cardId: string): Promise<void> {
  const c = cardIn(await boardOf(project), cardId);
  followPanes(project, cardId, c ? holdsPane(c) : false);
}

// Signals that end a line on purpose: an interrupt, a kill, a closed terminal (tmux may give the number).
const QUIET_SIGNALS = new Set(['int', 'term', 'hup', 'sigint', 'sigterm', 'sighup', '2', '15', '1']);

/** Whole seconds under a minute, whole minutes under an hour, else whole hours. */
function duration(ms: number): string {
  const s = Math.round(ms / 1000);
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m`;
  return `${Math.floor(s / 3600)}h`;
}

/** The error of a dead window: nothing for a clean end or an ending on purpose. */
export function diedText(action: string, status: string, signal: string, elapsedMs: number | null, output: string): string | null {
  if (status === '0' || QUIET_SIGNALS.has(signal.toLowerCase())) return null;
  const how = status !== '' ? `exited ${status}` : `died (${signal || 'no status'})`;
  const after = elapsedMs !== null && elapsedMs > 0 ? ` after ${duration(elapsedMs)}` : '';
  return `${action} ${how}${after}:\n${lastLines(output)}`;
}

const str = (v: unknown) => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));

type Records = Record<string, Record<string, RunRecord>>;

/**
 * A "died" line of an action window in a card's log (or the project's run log, `card` null): the run whose records
 * hold the pane takes the error, its pane dropped. A pane no record holds, or one tmux does not call dead, changes
 * nothing.
 */
export async function windowDied(p: ProjectRecord, cardId: string | null, line: Numbered): Promise<void> {
  const m = line.morvex ?? {};
  const pane = str(m.pane);
  if (!pane) return;
  const board = await boardOf(p.id);
  const records = recordsOf(board, cardId);
  const hit = Object.entries(records ?? {}).find(([, byRepo]) => Object.values(byRepo ?? {}).some((r) => r?.pane === pane));
  if (!hit) return;
  if (!(await isDead(pane))) return;
  const [name, byRepo] = hit;
  const captured = await capture({ run: { id: pane } }).catch(() => '');
  await killWindow({ run: { id: pane } }).catch(() => {});
  const startedAt = Object.values(byRepo).find((r) => r?.pane === pane)?.startedAt;
  const diedAt = typeof line.at === 'number' ? line.at * 1000 : host().now();
  const error = diedText(name, str(m.status), str(m.signal), typeof startedAt === 'number' ? diedAt - startedAt : null, captured);
  const repos = Object.entries(byRepo)
    .filter(([, r]) => r?.pane === pane)
    .map(([repo]) => repo);
  await setBoard(p.id, (b) => {
    const now = recordsOf(b, cardId);
    const mine = now?.[name];
    if (!mine) return b;
    const next = { ...mine };
    for (const repo of repos) {
      if (next[repo]?.pane !== pane) continue;
      const { pane: _gone, ...rest } = next[repo]!;
      next[repo] = error ? { ...rest, error } : rest;
    }
    const all: Records = { ...now, [name]: next };
    if (cardId === null) return { ...b, ranByProjectAction: all };
    return { ...b, tasks: b.tasks.map((c) => (c.id === cardId ? { ...c, ranByAction: all } : c)) };
  });
  if (cardId) await syncPanes(p.id, cardId);
  const action = (p.actions ?? []).find((a) => a.name === name);
  const window = str(Object.values(byRepo).find((r) => r?.pane === pane)?.window);
  windowGone(cardId ?? projectKey(p.id), pane, closedText(window), error);
  if (error) showFailure(p, cardId, name, error);
  else if (cardId && action && str(m.status) === '0' && repos[0]) await readFields(p, cardId, action, await scratchFolder(p.id, cardId), repos[0]);
}

/** Drops a pane from the action's records (its window was ended on purpose). */
async function dropPane(p: ProjectRecord, cardId: string | null, name: string, pane: string): Promise<void> {
  await setBoard(p.id, (b) => {
    const now = recordsOf(b, cardId);
    const mine = now?.[name];
    if (!mine || !Object.values(mine).some((r) => r?.pane === pane)) return b;
    const next = Object.fromEntries(
      Object.entries(mine).map(([repo, r]) => {
        if (r?.pane !== pane) return [repo, r];
        const { pane: _gone, ...rest } = r;
        return [repo, rest];
      }),
    );
    const all: Records = { ...now, [name]: next };
    if (cardId === null) return { ...b, ranByProjectAction: all };
    return { ...b, tasks: b.tasks.map((c) => (c.id === cardId ? { ...c, ranByAction: all } : c)) };
  });
}

/** "Stop process": kills the row's window; the row says so and drops it, and the records drop its pane. */
export async function stopProcess(p: ProjectRecord, cardId: string | null, name: string): Promise<void> {
  const key = cardId ?? projectKey(p.id);
  const row = rowOf(key);
  if (!row?.window) return;
  const { window, pane } = row;
  // The records let go of the pane first: its death on the way out is then nobody's failure.
  if (pane) {
    await dropPane(p, cardId, name, pane);
    windowGone(key, pane, killedText(window), null);
  }
  await killWindow({ window: { card: null, window } });
  if (cardId) await syncPanes(p.id, cardId);
}

function recordsOf(b: Board, cardId: string | null): Records | undefined {
  if (cardId === null) return b.ranByProjectAction as Records | undefined;
  return cardIn(b, cardId)?.ranByAction;
}

/// The interface's side of the tmux server: one function per session command, taking its arguments in order, and the
/// small helpers built on them.
import { host } from '../base/host';
import { checkId } from '../base/paths';

/** A tmux address: a named window (of a card's session, or of "morvex-actions" without a card), or one pane. */
type At = { window: { card?: string | null; window: string } } | { run: { id: string } };

/** A shell tab's address. */
export type ShellAt = { project: string; tab: number } | [string, number];

/** A watched window's pane. */
interface Run {
  id: string;
  dead: boolean;
  status: string;
}

/** One shell tab. */
export interface Shell {
  tab: number;
  folder: string;
}

/** The arguments of `start_agent`. */
interface StartAgent {
  task: string;
  project: string;
  agent: string;
  cwd: string;
  others: string[];
  env: Record<string, string>;
  prepared: Record<string, unknown>;
  model: string | null;
  resume: string | null;
  promptFile: string | null;
  /** The caller found no live session of the card a moment ago: no listing before the session. */
  noSession?: boolean;
}

const call = <T>(cmd: string, args: Record<string, unknown> = {}) => host().invoke<T>(cmd, args);

export const startAgent = (args: StartAgent) => call<string | null>('start_agent', { ...args });
const sendText = (task: string, project: string, text: string, lead: string | null) =>
  call<string | null>('send_text', { task, project, text, lead });
const interrupt = (task: string, project: string, agent: string | null) => call<string | null>('interrupt', { task, project, agent });
export const hasSession = (task: string) => call<boolean>('has_session', { task });
export const killSession = (task: string) => call<null>('kill_session', { task });
export const listSessions = () => call<string[]>('list_sessions');
export const workingElsewhere = (known: string[]) => call<number>('working_elsewhere', { known });
export const tmuxBinary = () => call<string>('tmux_binary');
export const openWindow = (window: string, cwd: string, env: Record<string, string>, command: string) =>
  call<string | null>('open_window', { window, cwd, env, command });
export const watchWindow = (window: string, project: string, log: string) => call<Run | null>('watch_window', { window, project, log });
const hasWindow = (card: string | null, window: string | null) => call<boolean>('has_window', { card, window });
export const listWindows = () => call<string[]>('list_windows');
export const killWindow = (at: At) => call<null>('kill_window', { at });
export const capture = (at: At) => call<string>('capture', { at });
export const isDead = (run: string) => call<boolean>('is_dead', { run });
export const listShells = (project: string) => call<Shell[]>('list_shells', { project });
export const openShell = (project: string, tab: number, cwd: string) => call<null>('open_shell', { project, tab, cwd });
export const closeShell = (project: string, tab: number) => call<null>('close_shell', { project, tab });

/** "morvex-<card id>". */
export const sessionName = (card: string) => `morvex-${card}`;

/** The card of a session name; null for the shared sessions and for names that hold no card id. */
export function cardOfSession(session: string): string | null {
  if (!session.startsWith('morvex-') || session === 'morvex-actions' || session === 'morvex-shell') return null;
  // The name comes from the tmux server, which anyone may add sessions to; the id becomes a path.
  try {
    return checkId('card id', session.slice('morvex-'.length));
  } catch {
    return null;
  }
}

export const windowExists = (session: string, window: string | null) => hasWindow(cardOfSession(session), window);
export const interruptSession = (card: string, project: string, agent: string | null) => interrupt(card, project, agent);

const NO_LIVE_SESSION = 'No live session for this task, so there is nothing to send the review to. Move it back to Development to start one.';

/** Sends text to the card's agent; fails when the card has no live session. */
export async function sendToSession(card: string, project: string, text: string, lead: string | null): Promise<string | null> {
  if (!(await hasWindow(card, null))) throw new Error(NO_LIVE_SESSION);
  return sendText(card, project, text, lead);
}

const endsWithOwner = (window: string, id: string) => window.endsWith(`-${id}`);

/** Whether the card has a session, or any action window of the card (the project without a card) runs. */
export async function runsAnything(target: { card?: string | null; project: string }): Promise<boolean> {
  if (target.card && (await hasSession(target.card))) return true;
  const id = target.card || target.project;
  return (await listWindows()).some((w) => endsWithOwner(w, id));
}

/** Ends every action window whose name ends in "-<id>". */
export async function closeActionWindows(id: string): Promise<void> {
  for (const w of await listWindows()) {
    if (endsWithOwner(w, id)) await killWindow({ window: { card: null, window: w } });
  }
}

/** True when the path is the folder or inside it. */
const isInside = (path: string, folder: string) => path === folder || path.startsWith(`${folder}/`) || path.startsWith(`${folder}\\`);

const shellsClosed = new Set<(project: string, folder: string) => void>();

/** Calls the listener whenever shells under a folder were closed; answers the function that removes it. */
export function onShellsClosed(listener: (project: string, folder: string) => void): () => void {
  shellsClosed.add(listener);
  return () => shellsClosed.delete(listener);
}

/** Closes the project's shell tabs whose folder is inside the folder, before a worktree or work folder goes. */
export async function closeShellsUnder(project: string, folder: string): Promise<void> {
  for (const s of await listShells(project)) if (isInside(s.folder, folder)) await closeShell(project, s.tab);
  for (const l of shellsClosed) l(project, folder);
}

/** Lead sentences for `send_text`, by who sends. */
export const LEADS = {
  you: 'Follow the pasted text below. It is my message, sent through Morvex. ',
  app: 'Follow the pasted text below. Morvex, the app that runs this task, sent it for me. ',
} as const;

/// The interface's side of the tmux server: one function per session command, taking its arguments in order, and the
/// small helpers built on them.
import { host } from '../base/host';

/** A tmux address: a named window (of a card's session, or of "morvex-actions" without a card), or one pane. */
export type At = { window: { card?: string | null; window: string } } | { run: { id: string } };

/** A shell tab's address. */
export type ShellAt = { project: string; tab: number } | [string, number];

/** A watched window's pane. */
export interface Run {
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
export interface StartAgent {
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
}

const call = <T>(cmd: string, args: Record<string, unknown> = {}) => host().invoke<T>(cmd, args);

export const start_agent = (args: StartAgent) => call<string | null>('start_agent', { ...args });
export const send_text = (task: string, project: string, text: string, lead: string | null) =>
  call<string | null>('send_text', { task, project, text, lead });
export const interrupt = (task: string, project: string, agent: string | null) => call<string | null>('interrupt', { task, project, agent });
export const has_session = (task: string) => call<boolean>('has_session', { task });
export const kill_session = (task: string) => call<null>('kill_session', { task });
export const list_sessions = () => call<string[]>('list_sessions');
export const working_elsewhere = (known: string[]) => call<number>('working_elsewhere', { known });
export const tmux_binary = () => call<string>('tmux_binary');
export const open_window = (window: string, cwd: string, env: Record<string, string>, command: string) =>
  call<string | null>('open_window', { window, cwd, env, command });
export const watch_window = (window: string, project: string, log: string) => call<Run | null>('watch_window', { window, project, log });
export const has_window = (card: string | null, window: string | null) => call<boolean>('has_window', { card, window });
export const list_windows = () => call<string[]>('list_windows');
export const kill_window = (at: At) => call<null>('kill_window', { at });
export const capture = (at: At) => call<string>('capture', { at });
export const is_dead = (run: string) => call<boolean>('is_dead', { run });
export const list_shells = (project: string) => call<Shell[]>('list_shells', { project });
export const open_shell = (project: string, tab: number, cwd: string) => call<null>('open_shell', { project, tab, cwd });
export const close_shell = (project: string, tab: number) => call<null>('close_shell', { project, tab });

/** "morvex-<card id>". */
export const session_name = (card: string) => `morvex-${card}`;

/** The card of a session name; null for the shared sessions. */
export function card_of_session(session: string): string | null {
  if (session === 'morvex-actions' || session === 'morvex-shell') return null;
  return session.slice('morvex-'.length);
}

export const window_exists = (session: string, window: string | null) => has_window(card_of_session(session), window);
export const session_exists = (card: string) => has_session(card);
export const sessions_now = async () => new Set(await list_sessions());
export const interrupt_session = (card: string, project: string, agent: string | null) => interrupt(card, project, agent);
export const end_session = (card: string) => kill_session(card);

export const NO_LIVE_SESSION =
  'No live session for this task, so there is nothing to send the review to. Move it back to Development to start one.';

/** Sends text to the card's agent; fails when the card has no live session. */
export async function send_to_session(card: string, project: string, text: string, lead: string | null): Promise<string | null> {
  if (!(await has_window(card, null))) throw new Error(NO_LIVE_SESSION);
  return send_text(card, project, text, lead);
}

const endsWithOwner = (window: string, id: string) => window.endsWith(`-${id}`);

/** Whether the card has a session, or any action window of the card (the project without a card) runs. */
export async function runs_anything(target: { card?: string | null; project: string }): Promise<boolean> {
  if (target.card && (await has_session(target.card))) return true;
  const id = target.card || target.project;
  return (await list_windows()).some((w) => endsWithOwner(w, id));
}

/** Ends one named window of the shared actions session (a run on the card). */
export const kill_action_window = (_card: string | null, window: string) => kill_window({ window: { card: null, window } });

/** Ends every action window whose name ends in "-<id>". */
export async function close_action_windows(id: string): Promise<void> {
  for (const w of await list_windows()) {
    if (endsWithOwner(w, id)) await kill_window({ window: { card: null, window: w } });
  }
}

/** The card whose work folder holds the path: ".../projects/<project>/work/<card>/<one more>"; else null. */
export function card_of_path(project: string, path: string): string | null {
  const parts = path.split(/[/\\]/);
  const n = parts.length;
  if (n < 5 || parts[n - 5] !== 'projects' || parts[n - 4] !== project || parts[n - 3] !== 'work') return null;
  return parts[n - 2] || null;
}

/** True when the path is the folder or inside it. */
export const is_inside = (path: string, folder: string) => path === folder || path.startsWith(`${folder}/`) || path.startsWith(`${folder}\\`);

const shellsClosed = new Set<(project: string, folder: string) => void>();

/** Calls the listener whenever shells under a folder were closed; answers the function that removes it. */
export function on_shells_closed(listener: (project: string, folder: string) => void): () => void {
  shellsClosed.add(listener);
  return () => shellsClosed.delete(listener);
}

/** Closes the project's shell tabs whose folder is inside the folder, before a worktree or work folder goes. */
export async function close_shells_under(project: string, folder: string): Promise<void> {
  for (const s of await list_shells(project)) if (is_inside(s.folder, folder)) await close_shell(project, s.tab);
  for (const l of shellsClosed) l(project, folder);
}

/** Lead sentences for `send_text`, by who sends. */
export const LEADS = {
  you: 'Follow the pasted text below. It is my message, sent through Morvex. ',
  app: 'Follow the pasted text below. Morvex, the app that runs this task, sent it for me. ',
} as const;

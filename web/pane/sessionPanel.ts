/// What the session panel decides, apart from drawing: the state label, the banner, the empty text,
/// the dock's height and its two board keys.
import type { TranscriptState } from '../agents/transcript/entries';
import { updateBoard, type Board } from '../board/board';
import { isTrusted } from '../sessions/repoChecks';
import { homeShort } from '../agents/transcript/text';

type Tone = 'working' | 'idle' | 'waiting' | 'stopped';

/** The label and tone of a card's session state. */
export function sessionLabel(running: boolean, sub: string | null | undefined): { label: string; tone: Tone } {
  if (!running) return { label: 'stopped', tone: 'stopped' };
  switch (sub) {
    case 'working':
      return { label: 'working', tone: 'working' };
    case 'idle':
      return { label: 'idle', tone: 'idle' };
    case 'waiting':
      return { label: 'waiting on you', tone: 'waiting' };
    case 'blocked':
      return { label: 'blocked', tone: 'waiting' };
  }
  return { label: 'starting', tone: 'working' };
}

/** The agent as the panel needs it; an agent adapter fits. */
export interface SessionAgent {
  id: string;
  label: string;
  /** The agent asks in its terminal to trust a new folder. */
  trustDialog?: boolean;
  transcript?: {
    watch(path: string, set: (s: TranscriptState) => void, problem: (text: string) => void): Promise<() => void>;
    find?(card: string, repo: string, set: (s: TranscriptState) => void, problem: (text: string) => void): Promise<() => void>;
  };
}

/** What the panel knows of the card's session. */
export interface PanelFacts {
  agent: SessionAgent;
  running: boolean;
  sub: string | null | undefined;
  development: boolean;
  transcriptPath: string | null | undefined;
  repoPath: string | null | undefined;
  /** Folders Claude Code trusts; null while unknown. */
  trusted: readonly string[] | null | undefined;
  state: TranscriptState;
  /** The user's home folder, for short paths. */
  home?: string;
}

const WAITING_ON_PROMPT = 'The agent is waiting on a prompt. It exists only in the terminal.';
const STOPPED_UNFINISHED = 'The agent stopped without finishing. Send it more, or move the card to Review yourself.';
const SESSION_STOPPED = 'This session stopped.';
const NOTHING_SAID = 'Nothing said yet in this session.';
const WAITING_FIRST_HOOK = "Waiting for the session's first hook.";
const trustWaitText = (folder: string) => `The session is waiting for you to trust ${folder}. Claude Code asks in the terminal.`;
const noTranscriptText = (label: string) => `${label} writes no transcript. The session shows in the terminal.`;
export const transcriptFailed = (error: unknown) => `Could not read the session transcript: ${String(error)}`;

/** True while a new folder waits for the human to trust it in the agent's terminal. */
export function trustWait(f: PanelFacts): boolean {
  return !!(f.running && f.agent.trustDialog && f.repoPath && !f.transcriptPath && f.trusted && !isTrusted(f.trusted, f.repoPath));
}

/** The banner over the transcript, the first that applies, with its button. */
export function banner(f: PanelFacts): { text: string; action: 'terminal' | 'resume' | null } | null {
  if (f.running && f.sub === 'waiting') return { text: WAITING_ON_PROMPT, action: 'terminal' };
  if (trustWait(f)) return { text: trustWaitText(homeShort(f.repoPath!, f.home)), action: 'terminal' };
  if (f.running && f.development && f.sub === 'idle' && f.state.entries.some((e) => e.kind === 'text' || e.kind === 'tool')) {
    return { text: STOPPED_UNFINISHED, action: null };
  }
  if (!f.running) return { text: SESSION_STOPPED, action: 'resume' };
  return null;
}

/** The line in place of an empty transcript, or null when there is none to show. */
export function emptyText(f: PanelFacts): string | null {
  if (!f.agent.transcript) return noTranscriptText(f.agent.label);
  if (f.state.entries.length > 0 || trustWait(f)) return null;
  return f.transcriptPath || f.agent.transcript.find ? NOTHING_SAID : WAITING_FIRST_HOOK;
}

/** The transcript keeps to its bottom while the reader is this close to it. */
export const STICK_PX = 40;

const MIN_HEIGHT = 90;
/** Room kept above the dock: the card's header and the start of its work area. */
const KEEP_ABOVE = 120 + 160;

/** The dock's height while its handle is dragged: from the pointer to the dock's bottom, within bounds. */
export function dragHeight(pointerY: number, dockBottom: number, containerTop: number): number {
  const most = dockBottom - containerTop - KEEP_ABOVE;
  return Math.max(MIN_HEIGHT, Math.min(Math.round(dockBottom - pointerY), most));
}

/** Cmd+I or Ctrl+I without Alt or Shift: folds or opens the dock. */
export const isFoldKey = (e: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean }) =>
  (e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'i';

/** Whether the session panel is folded: the board key `sessionFolded`. */
export const sessionFolded = (board: Board) => board.sessionFolded === true;
/** The session panel's stored height in pixels, or null for its natural height. */
export const sessionHeight = (board: Board) =>
  typeof board.sessionHeight === 'number' && Number.isFinite(board.sessionHeight) ? board.sessionHeight : null;

/** Stores the folding through the board writer. */
/**
 * The panel's fold as drawn, and what a fold or unfold press does. While the Files tab shows, the panel yields the pane
 * to the diff: it folds to its bar and message box unless the person opened it there, and that choice is the tab's
 * alone (the stored fold changes only when a stored-folded panel is opened).
 */
export function dockFold(stored: boolean, reviewing: boolean, openedOverDiff: boolean): boolean {
  return stored || (reviewing && !openedOverDiff);
}

export function foldPress(stored: boolean, reviewing: boolean, folded: boolean): { store: boolean | null; openedOverDiff: boolean | null } {
  if (!reviewing) return { store: folded, openedOverDiff: null };
  return { store: !folded && stored ? false : null, openedOverDiff: !folded };
}

export const storeSessionFolded = (project: string, folded: boolean) => updateBoard(project, (b) => ({ ...b, sessionFolded: folded }));
/** Stores the height through the board writer. */
export const storeSessionHeight = (project: string, height: number) => updateBoard(project, (b) => ({ ...b, sessionHeight: height }));

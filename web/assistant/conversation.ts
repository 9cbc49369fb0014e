/// One conversation's shape (its messages and its running process or turn) and the services the conversations call
/// on the rest of the window.
import { service } from '../base/service';
import { checkAgentReady } from '../base/prereq';
import type { TurnHandle } from '../agents/turns';
import type { Entry } from '../agents/transcript/entries';
import { windowState } from '../board/windowState';
import { onActivity, onAnswered, onProblem, onSession, onTitle, queuedQuestions, type Ask, type ChatRef } from '../proposals/assistantLog';
import type { BoardCard, Exempt } from './chat';

/** A message to the assistant: typed by the human, sent by the application, or a question asked elsewhere. */
export interface Message {
  text: string;
  ask?: string;
  morvex?: boolean;
}

/** A running process or turn of a conversation. */
export interface Child {
  agent: string;
  handle: TurnHandle | null;
  /** The application killed it (interrupt, clear, close, drop). */
  killed: boolean;
  /** A Codex turn that ended. */
  finished: boolean;
  /** Claude Code names a result only by its call's id: the calls' tool names by id. */
  names: Map<string, string>;
}

/** One conversation: a project's chat tab. */
export interface Conversation {
  readonly project: string;
  readonly tab: string;
  agent: string;
  sessionId: string | null;
  entries: Entry[];
  /** The welcome the tab's record keeps, shown in front of the entries until the chat is cleared. */
  intro: string | null;
  state: 'idle' | 'working' | 'blocked';
  pending: Message[];
  sending: Message[];
  child: Child | null;
  starting: Promise<void> | null;
  /** The ask the running turn answers. */
  remote: string | null;
  exempt: Exempt;
  turnRan: boolean;
  titled: boolean;
  /** True while the tab record is not known yet. */
  unread: boolean;
  stderr: string[];
  dropped: boolean;
  version: number;
  /** Messages written to a Claude Code process whose turn has not ended. */
  turns: number;
  /** Bumped by an interrupt, a clear or a close: a delivery still under way from before it goes no further. */
  epoch: number;
  loaded: Promise<void>;
}

/** What the conversations need from the rest of the window; tests replace parts. */
export interface ChatServices {
  /** The agent's advice line when it cannot run (missing, too old, logged out), else null. */
  ready(agent: string): Promise<string | null>;
  /** The open project's cards, or null for any other project. */
  cards(project: string): BoardCard[] | null;
  /** The card engine's handlers of a chat's changes. */
  onSession(chat: ChatRef, id: string): Promise<void>;
  onTitle(chat: ChatRef, title: string, by?: string): Promise<void>;
  onActivity(chat: ChatRef, last?: string): Promise<void>;
  onAnswered(chat: ChatRef, ask: string, text: string, failed: boolean): Promise<void>;
  onProblem(chat: ChatRef, text: string): void;
  /** The project's queued questions. */
  asks(project: string): readonly Ask[];
  /** Opens the dock of a project. */
  openDock(project: string): Promise<void>;
  /** Shows a notice to the person. */
  notice(text: string): void;
}

/** The conversations' services: the window's own by default; start-up binds the dock and notices, tests doubles. */
export const chatService = service<ChatServices>('chatServices', {
  ready: (agent) => checkAgentReady(agent),
  cards: (project) => {
    const s = windowState.get();
    return s.openId === project && s.board ? s.board.tasks.map((c) => ({ id: c.id, column: c.column, title: c.title })) : null;
  },
  onSession,
  onTitle,
  onActivity,
  onAnswered,
  onProblem,
  asks: queuedQuestions,
  openDock: async () => {},
  notice: () => {},
});
export const services = () => chatService.get();

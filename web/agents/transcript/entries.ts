/// The conversation of an agent session as the transcript readers hand it to the views.

/** One tool call, or several equal ones folded: running while `done` is below `count`. */
export interface ToolEntry {
  kind: 'tool';
  name: string;
  args: string;
  count: number;
  done: number;
  ids: string[];
  results: string[];
}

/** What the human said. */
interface UserEntry {
  kind: 'user';
  text: string;
}

/** What the agent said; `open` while it is still being written. */
interface TextEntry {
  kind: 'text';
  text: string;
  open: boolean;
}

/** A line of the app's own, such as advice about logging in. */
interface NoteEntry {
  kind: 'note';
  text: string;
}

/** A proposal the agent made; its caller draws it. */
interface ProposalEntry {
  kind: 'proposal';
  id: string;
}

export type Entry = ToolEntry | UserEntry | TextEntry | NoteEntry | ProposalEntry;

/** Token counts the agent reported. */
export interface Usage {
  input: number;
  output: number;
  cacheRead: number;
  cacheWrite: number;
}

export interface TranscriptState {
  entries: Entry[];
  usage: Usage | null;
  model: string | null;
  working: boolean;
  cwd: string | null;
  /** Claude Code: the message whose usage was counted last, taken off again when the file repeats it. */
  counted?: { id: string; usage: Usage } | null;
  /** Grok Build: the kind of the last streamed chunk, so the next one of that kind extends its entry. */
  chunk?: 'user' | 'text' | null;
  /** Antigravity: results by call id that came before their call. */
  pending?: Readonly<Record<string, string>>;
}

export const EMPTY_TRANSCRIPT: TranscriptState = { entries: [], usage: null, model: null, working: false, cwd: null };

/** Tools whose calls are shell commands, drawn in the shell style. */
export const SHELL_TOOLS = new Set(['Bash', 'exec']);

export const isRunning = (e: ToolEntry) => e.done < e.count;

/** Reduces one line of an agent's transcript file onto a state; never changes the state it got. */
export type Reducer = (state: TranscriptState, line: string) => TranscriptState;

/** A tool call an assistant turn started. */
export interface Called {
  name: string;
  input: unknown;
}

/** What one line of an assistant's stream gives. */
export interface StreamStep {
  entries: readonly Entry[];
  sessionId?: string;
  called?: Called[];
  /** The turn ended. */
  done?: boolean;
  error?: string;
}

/** The final answer of a headless turn. */
export interface Said {
  result: string;
  is_error: boolean;
  subtype: string;
  /** Claude Code only: tool patterns the turn was refused. */
  denied?: string[];
}

/** Reads a headless turn's output: display lines per output line, and the final answer once seen. */
export interface Reading {
  line(text: string): string[];
  said(): Said | null;
}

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
export interface UserEntry {
  kind: 'user';
  text: string;
}

/** What the agent said; `open` while it is still being written. */
export interface TextEntry {
  kind: 'text';
  text: string;
  open: boolean;
}

/** A line of the app's own, such as advice about logging in. */
export interface NoteEntry {
  kind: 'note';
  text: string;
}

/** A proposal the agent made; its caller draws it. */
export interface ProposalEntry {
  kind: 'proposal';
  id: string;
}

export type Entry = ToolEntry | UserEntry | TextEntry | NoteEntry | ProposalEntry;

/** Token counts the agent reported. */
export type Usage = Record<string, number>;

export interface TranscriptState {
  entries: Entry[];
  usage: Usage | null;
  model: string | null;
  working: boolean;
  cwd: string | null;
}

export const EMPTY_TRANSCRIPT: TranscriptState = { entries: [], usage: null, model: null, working: false, cwd: null };

/** Tools whose calls are shell commands, drawn in the shell style. */
export const SHELL_TOOLS = new Set(['Bash', 'exec']);

export const isRunning = (e: ToolEntry) => e.done < e.count;

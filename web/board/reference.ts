/// Text other views hand to the project assistant's message box: a Shift-clicked card, a Library item. The dock takes
/// each one once, appends it after a blank and focuses the box.
import { store } from '../base/store';

interface Reference {
  project: string;
  text: string;
  /** Tells two equal references apart. */
  seq: number;
}

export const assistantReference = store<Reference | null>(null);
let seq = 0;

/** Puts a reference into the project's assistant message box. */
export function referToAssistant(project: string, text: string): void {
  assistantReference.set({ project, text, seq: ++seq });
}

/** A card as the message box refers to it: its id and its quoted title. */
export const cardReference = (id: string, title: string) => `${id} "${title}"`;

/** Asks the open project's dock for a new chat (Ctrl+T, the board head's "New chat"); the dock counts the asks. */
export const newChatAsks = store<{ project: string; n: number } | null>(null);
export const askNewChat = (project: string) => newChatAsks.set((a) => ({ project, n: (a?.n ?? 0) + 1 }));

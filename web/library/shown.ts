/// The window's Library state, which the project window owns: the item to show next, the counters agents' writes move,
/// and the unsaved document edits, kept here so an edit survives switching documents or modes.
import { store } from '../base/store';
import type { ItemKind } from './layout';

export interface EditBuffer {
  /** The text the edit is based on. */
  was: string;
  text: string;
}

export interface LibraryState {
  /** The item to show, with when it was asked for. */
  show: { project: string; kind: ItemKind; name: string; at: number } | null;
  /** An agent wrote this document of the project. */
  wrote: { project: string; name: string; at: number } | null;
  /** An agent's write of this page of the project landed. */
  drew: { project: string; name: string; at: number } | null;
  /** Move when the project's documents were written, or its layout changed by an applied edit. */
  documents: number;
  sketches: number;
  pages: number;
  layout: number;
  /** Unsaved document edits by "<project id>:<document name>". */
  edits: ReadonlyMap<string, EditBuffer>;
}

export const libraryState = store<LibraryState>({
  show: null,
  wrote: null,
  drew: null,
  documents: 0,
  sketches: 0,
  pages: 0,
  layout: 0,
  edits: new Map(),
});

export const editKey = (project: string, name: string) => `${project}:${name}`;

export function setEdit(project: string, name: string, buffer: EditBuffer | null): void {
  libraryState.set((s) => {
    const edits = new Map(s.edits);
    if (buffer) edits.set(editKey(project, name), buffer);
    else edits.delete(editKey(project, name));
    return { ...s, edits };
  });
}

/** Carries an unsaved edit to a document's new name. */
export function moveEdit(project: string, from: string, to: string): void {
  const had = libraryState.get().edits.get(editKey(project, from));
  if (!had) return;
  setEdit(project, from, null);
  setEdit(project, to, had);
}

export const bump = (key: 'documents' | 'sketches' | 'pages' | 'layout') => libraryState.set((s) => ({ ...s, [key]: s[key] + 1 }));

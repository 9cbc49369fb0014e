/// Messages shown to the person at the top of the window until dismissed: plain notices and titled toasts.

export interface Notice {
  id: number;
  title?: string;
  text: string;
}

let next = 1;
let shown: Notice[] = [];
const listeners = new Set<(n: Notice[]) => void>();

function changed(): void {
  for (const fn of [...listeners]) fn(shown);
}

/** Shows a message. */
export function notice(text: string, title?: string): void {
  shown = [...shown, { id: next++, text, ...(title ? { title } : {}) }];
  changed();
}

/** Removes one message. */
export function dismiss(id: number): void {
  shown = shown.filter((n) => n.id !== id);
  changed();
}

/** The messages shown now. */
export const notices = (): Notice[] => shown;

/** Calls `fn` on every change; answers the unsubscriber. */
export function onNotices(fn: (n: Notice[]) => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

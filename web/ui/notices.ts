/// The board window's notice list (every failure, one sentence, tied to a card where one is named) and its toasts
/// (short results of a press, titled by the action).
import { store } from '../base/store';

export interface Notice {
  id: number;
  text: string;
  /** The card the notice is about. */
  task?: string;
  /** The card's label: its title, prefixed "<project> · " when the card is on another project's board. */
  card?: string;
  action?: string;
  proposal?: string;
  /** Repos whose branch a deletion left unmerged. */
  unmerged?: string[];
}

/** A notice that asks for a decision: a mark, its text, a preformatted block and buttons. */
interface Decision {
  /** Replaces a shown decision of the same kind. */
  kind: string;
  text: string;
  pre?: string;
  /** A quiet line beside the buttons. */
  note?: string;
  buttons: { label: string; primary?: boolean; run: () => void }[];
}

export interface Toast {
  id: number;
  title: string;
  text?: string;
  /** Rows of its own, drawn by the caller. */
  rows?: unknown;
}

/** How many notices the list keeps: the newest. */
export const NOTICES_KEPT = 6;
/** A toast goes this long after it appears while the pointer is not over it. */
export const TOAST_MS = 9000;

let next = 1;
export const notices = store<Notice[]>([]);
export const decisions = store<Decision[]>([]);
export const toasts = store<Toast[]>([]);

/** Shows a notice; one whose text and card equal a shown one is not added again. Answers its id. */
export function notify(text: string, about: Omit<Notice, 'id' | 'text'> = {}): number {
  const same = notices.get().find((n) => n.text === text && n.task === about.task);
  if (same) return same.id;
  const notice: Notice = { id: next++, text, ...about };
  notices.set((list) => [...list, notice].slice(-NOTICES_KEPT));
  return notice.id;
}

export const dismissNotice = (id: number) => notices.set((list) => list.filter((n) => n.id !== id));
export const dismissAll = () => notices.set([]);
/** Drops the notices about one card. */
export const dismissCard = (task: string) => notices.set((list) => list.filter((n) => n.task !== task));

/** Shows a decision notice, replacing a shown one of its kind. */
export function decide(d: Decision): void {
  decisions.set((list) => [...list.filter((x) => x.kind !== d.kind), d]);
}
export const hideDecision = (kind: string) => decisions.set((list) => list.filter((x) => x.kind !== kind));

/** Shows a toast; answers its id. */
export function toast(title: string, text?: string, rows?: unknown): number {
  const t: Toast = { id: next++, title, ...(text === undefined ? {} : { text }), ...(rows === undefined ? {} : { rows }) };
  toasts.set((list) => [...list, t]);
  return t.id;
}
export const dismissToast = (id: number) => toasts.set((list) => list.filter((t) => t.id !== id));

/** A message of the frame's flows: a toast when it has a title, else a notice. */
export function notice(text: string, title?: string): void {
  if (title) toast(title, text);
  else notify(text);
}

/** The text of a failure as messages embed it: a command's sentence as it came, else "Error: <message>". */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return String(e);
  return String(e);
}

/** Forgets every notice, decision and toast (tests). */
export function resetNotices(): void {
  notices.set([]);
  decisions.set([]);
  toasts.set([]);
}

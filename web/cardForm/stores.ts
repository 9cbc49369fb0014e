/// What the board view and the frame reach of the card form before any form is drawn: the new-task sheet's and the
/// shown card's stores, and the "After" picker's hand-off. Apart from the form's rules, which the first screen does not
/// load.
import { store } from '../base/store';

/** What the new-task sheet starts from: a repo-file comment's seed and the comment it resolves once filed. */
export interface NewTaskSeed {
  body?: string;
  repos?: string[];
  bases?: Record<string, string>;
  /** The repo comment the card is filed from, marked with the card once it is filed. */
  comment?: { repo: string; branch: string; comment: string };
}

/** The new-task sheet: open with the id of the card it files (and its seed), or closed. */
export const newCardSheet = store<{ id: string; project: string; seed?: NewTaskSeed } | null>(null);

/** Opens the new-task sheet with a fresh card id, unless it is already open. */
export function openNewCardSheet(project: string, seed?: NewTaskSeed): void {
  if (newCardSheet.get()) return;
  newCardSheet.set({ id: crypto.randomUUID().slice(0, 8), project, ...(seed ? { seed } : {}) });
}

/** Asks the window to show a card: select it and open its Task tab. */
export const shownCard = store<string | null>(null);
export function showCard(id: string): void {
  shownCard.set(id);
}

/** While the "After" picker is open, a Shift-click on a board card picks it through here. */
export const afterPicker = store<((card: string) => void) | null>(null);

/** Hands a Shift-clicked card to an open "After" picker; answers whether one took it. */
export function pickFromBoard(card: string): boolean {
  const pick = afterPicker.get();
  if (!pick) return false;
  pick(card);
  return true;
}

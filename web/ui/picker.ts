/// The drop-down picker's rules: where its menu opens and how typing moves its active row.

export interface Choice {
  value: string;
  label: string;
  meta?: string;
}

export interface ChoiceGroup {
  label?: string;
  choices: Choice[];
  extra?: unknown;
}

/** A flat list counts as one group without a heading. */
export function groupsOf(choices: Choice[] | ChoiceGroup[]): ChoiceGroup[] {
  if (choices.length === 0) return [];
  return 'choices' in (choices[0] as object) ? (choices as ChoiceGroup[]) : [{ choices: choices as Choice[] }];
}

export const DEFAULT_MIN_WIDTH = 170;
const MAX_HEIGHT = 300;
const GAP = 4;
const MARGIN = 12;

interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
}

export interface Placement {
  left: number;
  width: number;
  /** Top edge when the menu opens below, bottom edge measured from the window's top when above. */
  top?: number;
  bottom?: number;
  maxHeight: number;
  above: boolean;
}

/** Where the menu of a button at `r` opens in a window of `winWidth` × `winHeight`. */
export function placeMenu(r: Rect, winWidth: number, winHeight: number, minWidth = DEFAULT_MIN_WIDTH, maxHeight = MAX_HEIGHT): Placement {
  const width = Math.max(minWidth, r.width);
  const left = r.left + width <= winWidth ? r.left : r.right - width;
  const below = winHeight - r.bottom - MARGIN;
  const aboveRoom = r.top - MARGIN;
  if (below > maxHeight || below >= aboveRoom) return { left, width, top: r.bottom + GAP, maxHeight: Math.min(maxHeight, below), above: false };
  return { left, width, bottom: winHeight - r.top + GAP, maxHeight: Math.min(maxHeight, aboveRoom), above: true };
}

/** Characters typed this close together build one search. */
const TYPE_AHEAD_MS = 900;

interface TypeAhead {
  text: string;
  at: number;
}

export const NO_SEARCH: TypeAhead = { text: '', at: -Infinity };

/** Whether a search is under way at `now` (Space then types instead of picking). */
export const searching = (s: TypeAhead, now: number) => s.text !== '' && now - s.at <= TYPE_AHEAD_MS;

/**
 * The active row after typing `char` at `now`. One letter repeated cycles through the rows starting with it, after
 * the active one; otherwise the first row from the active one on whose label starts with the search text.
 */
export function typeAhead(labels: string[], active: number, s: TypeAhead, char: string, now: number): { active: number; search: TypeAhead } {
  const text = (searching(s, now) ? s.text : '') + char.toLowerCase();
  const search = { text, at: now };
  const n = labels.length;
  if (n === 0) return { active, search };
  const lower = labels.map((l) => l.toLowerCase());
  const repeated = [...text].every((c) => c === text[0]);
  const from = Math.max(0, active);
  if (repeated) {
    for (let i = 1; i <= n; i++) {
      const at = (from + i) % n;
      if (lower[at]!.startsWith(text[0]!)) return { active: at, search };
    }
    return { active, search };
  }
  for (let i = 0; i < n; i++) {
    const at = (from + i) % n;
    if (lower[at]!.startsWith(text)) return { active: at, search };
  }
  return { active, search };
}

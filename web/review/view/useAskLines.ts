// Lines the person selects in the Files tab, to hand to the agent with a button or Ctrl+K.
import { useEffect, useState, type RefObject } from 'react';
import type { HunkData } from 'react-diff-view';
import * as R from '../reviewPane';
import type { Lines } from '../../sessions/text';

interface Selected {
  lines: Lines;
  top: number;
  keys: string[];
}

interface AskArgs {
  area: RefObject<HTMLDivElement | null>;
  canAsk: boolean;
  repo: string | null;
  path: string | null;
  diff: boolean;
  shownHunks: HunkData[];
  onLines?: (lines: Lines) => void;
}

export function useAskLines(a: AskArgs) {
  const [selection, setSelection] = useState<Selected | null>(null);
  function checkSelection() {
    const area = a.area.current;
    const { repo, path } = a;
    if (!a.canAsk || !area || !repo || !path) return setSelection(null);
    const sel = window.getSelection();
    const active = document.activeElement;
    if (!sel || sel.isCollapsed || sel.rangeCount === 0 || (active && (active.tagName === 'TEXTAREA' || active.tagName === 'INPUT')))
      return setSelection(null);
    const range = sel.getRangeAt(0);
    if (!area.contains(range.commonAncestorContainer)) return setSelection(null);
    const numbers: number[] = [];
    const keys: string[] = [];
    let first: HTMLElement | null = null;
    if (!a.diff) {
      for (const row of area.querySelectorAll<HTMLElement>('.src-row')) {
        if (!sel.containsNode(row, true)) continue;
        first ??= row;
        numbers.push(Number(row.dataset.line));
      }
    } else {
      const lines = R.newSideLines(a.shownHunks);
      for (const row of area.querySelectorAll<HTMLElement>('tr.diff-line')) {
        if (!sel.containsNode(row, true)) continue;
        const key = row.querySelector<HTMLElement>('[data-change-key]')?.dataset.changeKey;
        if (!key) continue;
        first ??= row;
        keys.push(key);
        numbers.push(lines.get(key) ?? 0);
      }
    }
    const got = R.selectedRange(numbers);
    if (!got || !first) return setSelection(null);
    const box = area.getBoundingClientRect();
    setSelection({ lines: { repo, path, ...got }, keys, top: first.getBoundingClientRect().top - box.top + area.scrollTop });
  }
  const ask = () => {
    if (!selection || !a.onLines) return;
    a.onLines(selection.lines);
    window.getSelection()?.removeAllRanges();
    setSelection(null);
  };
  useEffect(() => {
    if (!selection) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key.toLowerCase() !== 'k' || !(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey) return;
      e.preventDefault();
      ask();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });
  return { selection, setSelection, checkSelection, ask };
}

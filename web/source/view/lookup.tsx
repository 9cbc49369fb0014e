// Cmd/Ctrl-click on a name in source or diff cells: a menu of where it is defined and used; and the back stack that
// returns from a jump.
import '../../styles/source.css';
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type MouseEvent, type ReactNode, type RefObject } from 'react';
import { shortcutDisplay } from '../../ui/shortcut';
import {
  countText,
  grepWord,
  MAX_HITS,
  sourceKey,
  splitDefinitions,
  wordAt,
  type DefinitionSplit,
  type GrepHit,
  type RepoSource,
} from '../../library/repo';
import { errorMessage } from '../../base/errors';

const MENU_WIDTH = 420;
const SEARCHING = 'Searching…';
const NO_FILE_HOLDS_IT = 'No file holds it.';
const DEFINED_HERE = 'Defined here';
const USED_HERE = 'Used here';
const NONE = 'None.';
const firstOf = (shown: number, total: number) => `The first ${shown} of ${countText(total)} lines.`;
const BACK = '← Back';
// Key hints are shown in the desktop's words ("Alt+←" here).
const BACK_TITLE = `Back to where you were (${shortcutDisplay('Alt+←')})`;

interface Menu {
  word: string;
  top: number;
  left: number;
  found?: DefinitionSplit;
  failed?: string;
}

/** Where a point of the page falls in the text: the caret's node and offset, from either form the engine offers. */
function caretAt(x: number, y: number): { node: Node; offset: number } | null {
  const d = document as Document & { caretPositionFromPoint?(x: number, y: number): { offsetNode: Node; offset: number } | null };
  if (typeof d.caretPositionFromPoint === 'function') {
    const p = d.caretPositionFromPoint(x, y);
    return p ? { node: p.offsetNode, offset: p.offset } : null;
  }
  const r = document.caretRangeFromPoint?.(x, y);
  return r ? { node: r.startContainer, offset: r.startOffset } : null;
}

function HitRow({ hit, pick }: { hit: GrepHit; pick(hit: GrepHit): void }) {
  const where = `${hit.path}:${hit.line}`;
  return (
    // No focus on press: focusing a row low in the area would scroll it, and the way back would keep that position.
    <button type="button" className="ref-hit" title={where} onMouseDown={(e) => e.preventDefault()} onClick={() => pick(hit)}>
      <span className="ref-where">{where}</span>
      <span className="ref-text">{Array.from(hit.text.trim()).slice(0, 200).join('')}</span>
    </button>
  );
}

/** The click handler for a scrolling area of source or diff cells, and the menu to draw inside that area. */
export function referenceLookup(
  source: RepoSource | null,
  onPick: (hit: GrepHit) => void,
): { onClick(e: MouseEvent<HTMLElement>): void; menu: ReactNode } {
  const [menu, setMenu] = useState<Menu | null>(null);
  const asked = useRef(0);
  const box = useRef<HTMLDivElement>(null);
  const key = source ? sourceKey(source) : null;

  useEffect(() => {
    asked.current++;
    setMenu(null);
  }, [key]);

  useEffect(() => {
    if (!menu) return;
    const keys = (e: KeyboardEvent) => e.key === 'Escape' && setMenu(null);
    const press = (e: globalThis.MouseEvent) => {
      if (!box.current?.contains(e.target as Node)) setMenu(null);
    };
    document.addEventListener('keydown', keys);
    document.addEventListener('mousedown', press);
    return () => {
      document.removeEventListener('keydown', keys);
      document.removeEventListener('mousedown', press);
    };
  }, [menu !== null]);

  const onClick = useCallback(
    (e: MouseEvent<HTMLElement>) => {
      if (!(e.metaKey || e.ctrlKey) || !source) return;
      const cell = (e.target as HTMLElement).closest<HTMLElement>('.src-code, .diff-code');
      const caret = caretAt(e.clientX, e.clientY);
      if (!cell || !caret || !cell.contains(caret.node)) return;
      const range = document.createRange();
      range.setStart(cell, 0);
      range.setEnd(caret.node, caret.offset);
      const word = wordAt(cell.textContent ?? '', Array.from(range.toString()).length);
      if (!word) return;
      e.preventDefault();
      const area = e.currentTarget;
      const a = area.getBoundingClientRect();
      const c = cell.getBoundingClientRect();
      const top = c.bottom - a.top + area.scrollTop;
      const most = area.scrollLeft + area.clientWidth - MENU_WIDTH - 8;
      const left = Math.max(8, Math.min(e.clientX - a.left + area.scrollLeft, most));
      const mine = ++asked.current;
      setMenu({ word, top, left });
      grepWord(source, word).then(
        (hits) => mine === asked.current && setMenu((m) => m && { ...m, found: splitDefinitions(hits, word, MAX_HITS) }),
        (err: unknown) => mine === asked.current && setMenu((m) => m && { ...m, failed: errorMessage(err) }),
      );
    },
    [key],
  );

  const pick = (hit: GrepHit) => {
    setMenu(null);
    onPick(hit);
  };

  let body: ReactNode = <p className="ref-note">{SEARCHING}</p>;
  if (menu?.failed !== undefined) body = <pre className="ref-failed">{menu.failed}</pre>;
  else if (menu?.found && menu.found.total === 0) body = <p className="ref-note">{NO_FILE_HOLDS_IT}</p>;
  else if (menu?.found) {
    const f = menu.found;
    const shown = f.defined.length + f.used.length;
    body = (
      <>
        <div className="ref-section">{DEFINED_HERE}</div>
        {f.defined.length ? f.defined.map((h, i) => <HitRow key={`d${i}`} hit={h} pick={pick} />) : <p className="ref-note">{NONE}</p>}
        <div className="ref-section">{USED_HERE}</div>
        {f.used.length ? f.used.map((h, i) => <HitRow key={`u${i}`} hit={h} pick={pick} />) : <p className="ref-note">{NONE}</p>}
        {shown < f.total ? <p className="ref-note">{firstOf(shown, f.total)}</p> : null}
      </>
    );
  }
  const drawn = menu ? (
    <div className="ref-menu" ref={box} style={{ top: menu.top, left: menu.left, width: MENU_WIDTH }}>
      <div className="ref-word">{menu.word}</div>
      {body}
    </div>
  ) : null;
  return { onClick, menu: drawn };
}

// About a second of frames: long enough for a drawn file's rows to settle, short of fighting a person's own scroll.
const RESTORE_FRAMES = 60;

/**
 * Places to go back to after jumps, each with the area's scroll position, restored once `ready` (what the view
 * loaded) changes; `onBack` answers true when the place is already loaded, and the position is restored at once.
 */
export function backStack<At>(
  scrollArea: RefObject<HTMLElement | null>,
  ready: unknown,
  onBack: (at: At) => boolean | void,
): { push(at: At): void; button: ReactNode; clear(): void } {
  const [stack, setStack] = useState<{ at: At; scrollTop: number }[]>([]);
  const restore = useRef<number | null>(null);

  // Restored before the drawn file is painted, and again on the next frames while the area is still too short to
  // reach the position (rows laid out after the first draw), so the place back never lands at the top.
  useLayoutEffect(() => {
    const want = restore.current;
    const el = scrollArea.current;
    if (want === null || ready === null || ready === undefined || !el) return;
    restore.current = null;
    let frame = 0;
    let tries = 0;
    const apply = () => {
      el.scrollTop = want;
      if (Math.abs(el.scrollTop - want) > 1 && ++tries < RESTORE_FRAMES) frame = requestAnimationFrame(apply);
    };
    apply();
    return () => cancelAnimationFrame(frame);
  }, [ready]);

  const back = () => {
    const last = stack[stack.length - 1];
    if (!last) return;
    setStack(stack.slice(0, -1));
    restore.current = last.scrollTop;
    // Going back within what is loaded leaves nothing to wait for.
    if (onBack(last.at) === true && scrollArea.current) {
      scrollArea.current.scrollTop = last.scrollTop;
      restore.current = null;
    }
  };

  useEffect(() => {
    if (!stack.length) return;
    const keys = (e: KeyboardEvent) => {
      if (e.key !== 'ArrowLeft' || !e.altKey || e.metaKey || e.ctrlKey || e.shiftKey) return;
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.isContentEditable)) return;
      e.preventDefault();
      back();
    };
    window.addEventListener('keydown', keys);
    return () => window.removeEventListener('keydown', keys);
  });

  return {
    push: (at) => {
      const scrollTop = scrollArea.current?.scrollTop ?? 0;
      setStack((s) => [...s, { at, scrollTop }]);
    },
    clear: () => setStack([]),
    button: stack.length ? (
      <button type="button" className="src-back" title={BACK_TITLE} onClick={back}>
        {BACK}
      </button>
    ) : null,
  };
}

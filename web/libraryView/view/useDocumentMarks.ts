// A document's comment marks in the margin, placed against the rendered lines and kept in step with the text, the
// comments and the page's size, and the scroll to the line a comment is on, in read or edit mode.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import type { ContentComment } from '../../library/content';
import * as R from '../documentRail';

export interface DocumentBoxes {
  page: RefObject<HTMLDivElement | null>;
  scroll: RefObject<HTMLDivElement | null>;
  area: RefObject<HTMLTextAreaElement | null>;
}

export function useDocumentMarks(
  { page, scroll, area }: DocumentBoxes,
  name: string,
  shown: string,
  comments: ContentComment[],
  editing: boolean,
  hasPage: boolean,
) {
  const [marks, setMarks] = useState<{ top: number; ids: string[] }[]>([]);
  const showOn = (line: number) => {
    const pane = scroll.current;
    if (!pane) return;
    if (editing && area.current) {
      const ta = area.current;
      const at =
        shown
          .split('\n')
          .slice(0, line - 1)
          .join('\n').length + (line > 1 ? 1 : 0);
      ta.setSelectionRange(at, at);
      ta.focus({ preventScroll: true });
      const probe = document.createElement('div');
      probe.className = ta.className;
      Object.assign(probe.style, { position: 'absolute', visibility: 'hidden', width: `${ta.clientWidth}px`, whiteSpace: 'pre-wrap' });
      probe.textContent = shown.slice(0, at);
      const marker = document.createElement('span');
      marker.textContent = '\u200b';
      probe.appendChild(marker);
      ta.parentElement!.appendChild(probe);
      const caretTop = ta.getBoundingClientRect().top + marker.offsetTop - ta.scrollTop;
      probe.remove();
      const box = pane.getBoundingClientRect();
      pane.scrollBy({ top: caretTop - box.top - box.height / 3 });
      return;
    }
    const el = elementFor(line);
    if (!el) return;
    const box = pane.getBoundingClientRect();
    pane.scrollBy({ top: el.getBoundingClientRect().top - box.top - box.height / 3 });
    el.animate(
      [
        { background: 'rgba(31, 127, 204, 0.16)', boxShadow: '0 0 0 4px rgba(31, 127, 204, 0.16)' },
        { background: 'transparent', boxShadow: 'none' },
      ],
      { duration: 1200, easing: 'ease-out' },
    );
  };
  const rendered = () => [...(page.current?.querySelectorAll<HTMLElement>('[data-line]') ?? [])];
  const elementFor = (line: number) => {
    const all = rendered();
    return (
      all.find((e) => Number(e.dataset.line) <= line && line <= Number(e.dataset.end ?? e.dataset.line)) ??
      all.find((e) => Number(e.dataset.line) > line) ??
      null
    );
  };

  // Marks follow the text, the comments and the page's size.
  const measure = () => {
    const box = page.current;
    if (!box || editing) return setMarks([]);
    const top = box.getBoundingClientRect().top;
    const els: R.Rendered[] = rendered().map((e) => {
      const lh = parseFloat(getComputedStyle(e).lineHeight);
      return {
        line: Number(e.dataset.line),
        end: Number(e.dataset.end ?? e.dataset.line),
        top: e.getBoundingClientRect().top - top,
        lineHeight: Number.isFinite(lh) ? lh : null,
      };
    });
    setMarks(R.placeMarks(shown, comments, els));
  };
  const latest = useRef(measure);
  latest.current = measure;
  useLayoutEffect(measure, [shown, comments, editing]);
  useEffect(() => {
    const box = page.current;
    if (!box) return;
    const again = () => latest.current();
    const seen = new ResizeObserver(again);
    seen.observe(box);
    // The Markdown renderer loads after the first paint.
    const changed = new MutationObserver(again);
    changed.observe(box, { childList: true, subtree: true });
    return () => {
      seen.disconnect();
      changed.disconnect();
    };
  }, [hasPage, name]);

  return { marks, showOn };
}

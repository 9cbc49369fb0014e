// One text file as numbered, highlighted rows, with widgets under lines, a clickable gutter and a marked range.
import '../../styles/source.css';
import { Fragment, useLayoutEffect, useMemo, useRef, type ReactNode } from 'react';
import { splitLines } from '../../library/repo';
import { highlightLines, type SourceToken } from '../highlight';

/** A range an agent asked to show; `at` makes a repeated request distinct. */
export interface SourceMark {
  line: number;
  endLine?: number | null;
  at: number;
}

function Tokens({ tokens }: { tokens: SourceToken[] }) {
  return (
    <>
      {tokens.map((t, i) =>
        typeof t === 'string' ? (
          <Fragment key={i}>{t}</Fragment>
        ) : (
          <span key={i} className={t.classes.join(' ')}>
            <Tokens tokens={t.children} />
          </span>
        ),
      )}
    </>
  );
}

/** The nearest ancestor that scrolls vertically, or null. */
export function scrollingAncestor(el: HTMLElement | null): HTMLElement | null {
  for (let at = el?.parentElement ?? null; at; at = at.parentElement) {
    const y = getComputedStyle(at).overflowY;
    if ((y === 'auto' || y === 'scroll') && at.scrollHeight > at.clientHeight) return at;
  }
  return null;
}

export function SourceView({
  text,
  language,
  widgets,
  onLine,
  mark,
}: {
  text: string;
  language: string | null;
  widgets?: ReadonlyMap<number, ReactNode>;
  onLine?: (line: number, lineText: string) => void;
  mark?: SourceMark | null;
}) {
  const lines = useMemo(() => splitLines(text), [text]);
  const tokens = useMemo(() => highlightLines(text, language), [text, language]);
  const box = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    if (!mark || !box.current) return;
    const row = box.current.querySelector<HTMLElement>(`.src-row[data-line="${mark.line}"]`);
    const area = scrollingAncestor(box.current);
    if (!row || !area) return;
    const r = row.getBoundingClientRect();
    const a = area.getBoundingClientRect();
    area.scrollTop += r.top - a.top - a.height / 2 + r.height / 2;
  }, [mark?.line, mark?.endLine, mark?.at, lines]);

  const end = mark?.endLine ?? null;
  return (
    <div className="src-view" ref={box}>
      {lines.map((line, i) => {
        const n = i + 1;
        const marked = mark && end !== null && mark.line <= n && n <= end;
        const widget = widgets?.get(n);
        return (
          <Fragment key={n}>
            <div className={`src-row${marked ? ' marked' : ''}`} data-line={n}>
              <button type="button" className="src-gutter" disabled={!onLine} onClick={() => onLine?.(n, line)}>
                {n}
              </button>
              <div className="src-code">{tokens?.[i]?.length ? <Tokens tokens={tokens[i]!} /> : line === '' ? ' ' : line}</div>
            </div>
            {widget !== undefined ? <div className="src-widget">{widget}</div> : null}
          </Fragment>
        );
      })}
    </div>
  );
}

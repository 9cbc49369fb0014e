// One text file as numbered, highlighted rows, with widgets under lines, a clickable gutter and a marked range. A long
// file draws only the rows in its scrolled view and a margin around them, coloured as they come into view.
import '../../styles/source.css';
import { Fragment, memo, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState, type ReactNode } from 'react';
import { splitLines } from '../../library/repo';
import { drawnRange, indexAt } from '../../base/listWindow';
import { lineColours, type SourceToken } from '../highlight';
import { DRAW_ALL_BELOW, lineTops, MARGIN_PX, ROW_PX, WIDGET_ESTIMATE_PX, widestColumns } from '../rows';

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

const Row = memo(function Row({
  n,
  line,
  tokens,
  marked,
  onLine,
}: {
  n: number;
  line: string;
  tokens: SourceToken[] | undefined;
  marked: boolean;
  onLine?: ((line: number, lineText: string) => void) | undefined;
}) {
  return (
    <div className={`src-row${marked ? ' marked' : ''}`} data-line={n}>
      <button type="button" className="src-gutter" disabled={!onLine} onClick={() => onLine?.(n, line)}>
        {n}
      </button>
      <div className="src-code">{tokens?.length ? <Tokens tokens={tokens} /> : line === '' ? ' ' : line}</div>
    </div>
  );
});

/** The nearest ancestor that scrolls vertically, or null. */
function scrollingAncestor(el: HTMLElement | null): HTMLElement | null {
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
  const colours = useMemo(() => lineColours(lines, language), [lines, language]);
  // Without an area that scrolls it there is no view to follow, and every row is drawn.
  const [unscrolled, setUnscrolled] = useState<readonly string[] | null>(null);
  const windowed = lines.length >= DRAW_ALL_BELOW && unscrolled !== lines;
  const widest = useMemo(() => (windowed ? widestColumns(lines) : 0), [lines, windowed]);
  const box = useRef<HTMLDivElement>(null);
  const [, coloured] = useReducer((v: number) => v + 1, 0);
  const [rowPx, setRowPx] = useState(ROW_PX);
  const [measured, setMeasured] = useState<ReadonlyMap<number, number>>(new Map());
  // What of the view its scrolling area shows, in the view's own coordinates; a new range of rows redraws.
  const view = useRef({ top: 0, height: typeof window === 'undefined' ? 800 : window.innerHeight });
  const [, moved] = useReducer((v: number) => v + 1, 0);

  const widgetKey = widgets ? [...widgets.keys()].sort((a, b) => a - b).join(',') : '';
  const tops = useMemo(() => lineTops(lines.length, rowPx, widgets?.keys() ?? [], measured), [lines.length, rowPx, widgetKey, measured]);
  const topsRef = useRef(tops);
  topsRef.current = tops;

  // Where the view sits in its scrolling area: what of it is visible, in the view's own coordinates.
  const place = (area: HTMLElement) => {
    const b = box.current!.getBoundingClientRect();
    const a = area.getBoundingClientRect();
    return { top: a.top - b.top, height: area.clientHeight };
  };
  const areaRef = useRef<HTMLElement | null>(null);
  const areaOf = () => {
    if (!areaRef.current?.contains(box.current)) areaRef.current = scrollingAncestor(box.current);
    return areaRef.current;
  };

  // Follows the area's scrolling and size; the drawn range changes only when whole rows come into or leave it.
  useEffect(() => {
    if (!windowed) return;
    const area = areaOf();
    if (!area) return setUnscrolled(lines);
    const follow = () => {
      const now = place(area);
      const t = topsRef.current;
      const was = drawnRange(t, 0, view.current.top, view.current.height, MARGIN_PX);
      const is = drawnRange(t, 0, now.top, now.height, MARGIN_PX);
      view.current = now;
      keepEnd.current = now.top > 0 && now.top + now.height >= t[t.length - 1]! - 1;
      if (was.start !== is.start || was.end !== is.end) moved();
    };
    follow();
    area.addEventListener('scroll', follow, { passive: true });
    const sized = new ResizeObserver(follow);
    sized.observe(area);
    return () => {
      area.removeEventListener('scroll', follow);
      sized.disconnect();
    };
  }, [windowed, lines]);

  // The exact colouring runs from the top in steps between frames; each step redraws the rows it reached.
  useEffect(() => {
    if (!colours) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const next = () => {
      const more = colours.step();
      coloured();
      if (more) timer = setTimeout(next, 0);
    };
    // Not before the first rows are painted.
    const frame = requestAnimationFrame(() => (timer = setTimeout(next, 0)));
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [colours]);

  useLayoutEffect(() => {
    if (!mark || !box.current) return;
    const area = areaOf();
    if (!area || mark.line < 1 || mark.line > lines.length) return;
    const a = area.getBoundingClientRect();
    if (!windowed) {
      const r = box.current.querySelector<HTMLElement>(`.src-row[data-line="${mark.line}"]`)?.getBoundingClientRect();
      if (r) area.scrollTop += r.top - a.top - a.height / 2 + r.height / 2;
      return;
    }
    // The row may not be drawn yet: its place comes from the rows' and widgets' heights.
    const rowTop = box.current.getBoundingClientRect().top + topsRef.current[mark.line - 1]!;
    area.scrollTop += rowTop - a.top - a.height / 2 + rowPx / 2;
    view.current = place(area);
    moved();
  }, [mark?.line, mark?.endLine, mark?.at, lines]);

  // Rows and widgets as drawn: the row's height once, and each widget's whenever it changes. A widget above the view
  // that grows or shrinks moves the scroll by as much, so what is in view stays put; a view at the end stays there.
  const measuredRef = useRef(measured);
  measuredRef.current = measured;
  const keepEnd = useRef(false);
  useLayoutEffect(() => {
    if (!windowed || !box.current) return;
    const el = box.current;
    // A view scrolled to the end stays at the end when a widget's height changes.
    const end = keepEnd.current ? areaOf() : null;
    if (end && end.scrollTop + end.clientHeight < end.scrollHeight - 1) end.scrollTop = end.scrollHeight;
    const h = el.querySelector<HTMLElement>('.src-row')?.getBoundingClientRect().height;
    if (h && Math.abs(h - rowPx) > 0.5) setRowPx(h);
    const measure = () => {
      const was = measuredRef.current;
      let next: Map<number, number> | null = null;
      let above = 0;
      const area = areaOf();
      const viewTop = area ? place(area).top : 0;
      for (const w of el.querySelectorAll<HTMLElement>(':scope > .src-widget')) {
        const n = Number(w.dataset.line);
        const now = w.getBoundingClientRect().height;
        const before = was.get(n);
        if (before !== undefined && Math.abs(before - now) < 0.5) continue;
        next ??= new Map(was);
        next.set(n, now);
        if (topsRef.current[n]! <= viewTop) above += now - (before ?? WIDGET_ESTIMATE_PX);
      }
      if (!next) return;
      measuredRef.current = next;
      setMeasured(next);
      if (area && above) area.scrollTop += above;
    };
    measure();
    const sized = new ResizeObserver(measure);
    for (const w of el.querySelectorAll<HTMLElement>(':scope > .src-widget')) sized.observe(w);
    return () => sized.disconnect();
  });

  const end = mark?.endLine ?? null;
  let first = 0;
  let last = lines.length;
  if (windowed) {
    const { top, height } = view.current;
    const r = drawnRange(tops, 0, top, height, MARGIN_PX);
    // A view left scrolled past the end (a longer file before) still draws the last rows.
    first = Math.min(r.start, Math.max(0, indexAt(tops, 0, tops[lines.length]! - height) - 1));
    last = Math.max(r.end, first);
  }
  colours?.want(first, last);

  const rows: ReactNode[] = [];
  for (let i = first; i < last; i++) {
    const n = i + 1;
    const widget = widgets?.get(n);
    rows.push(
      <Fragment key={n}>
        <Row
          n={n}
          line={lines[i]!}
          tokens={colours?.tokensOf(i)}
          marked={Boolean(mark && end !== null && mark.line <= n && n <= end)}
          onLine={onLine}
        />
        {widget !== undefined ? (
          <div className="src-widget" data-line={n}>
            {widget}
          </div>
        ) : null}
      </Fragment>,
    );
  }
  if (!windowed)
    return (
      <div className="src-view" ref={box}>
        {rows}
      </div>
    );
  return (
    <div className="src-view" ref={box} style={{ minWidth: `calc(${widest}ch + 68px)` }}>
      <div className="src-space" style={{ height: tops[first] }} />
      {rows}
      <div className="src-space" style={{ height: tops[lines.length]! - tops[last]! }} />
    </div>
  );
}
